// The playground's Worker: web/build puts the package orvane before this
// text. It answers the page's jobs ({ edit, bytes, parts }) with the blocks
// of each part, transferred ({ edit, part, block }), the tables first of
// all. A part is a name, or a name and a number: "steps/S" (the tokens of
// step S and of the step before it), "history/I" (token I's). A newer job abandons an older one between two parts: only the
// latest text is worth lexing. When memory runs out the module is loaded
// anew and the job answered { edit, failed }.
let orvane = null;

// Each part's block by its name, with its number.
const PARTS = {
    tokenize: (bytes) => orvane.blocks.tokenize(bytes),
    // The parse without its items, which every view reads, and with them.
    parse: (bytes) => orvane.blocks.parse(bytes, { items: false }),
    items: (bytes) => orvane.blocks.parse(bytes),
    report: (bytes) => orvane.blocks.report(bytes),
    positions: (bytes) => orvane.blocks.report(bytes, { positions: true }),
    steps: (bytes, step) => orvane.blocks.steps(bytes, { step }),
    history: (bytes, token) => orvane.blocks.history(bytes, token),
};

const blockOf = (part, bytes) => {
    const [name, number] = part.split("/");
    return PARTS[name](bytes, Number(number));
};

let latest = null;  // the job waiting, the newest the page sent
let working = false;

// Lets the messages that came meanwhile in, so that a newer job is seen.
const messagesIn = () => new Promise((resolve) => setTimeout(resolve, 0));

async function work() {
    working = true;
    while (latest !== null) {
        const job = latest;
        latest = null;
        for (const part of job.parts) {
            try {
                const block = blockOf(part, job.bytes);
                postMessage({ edit: job.edit, part, block }, [block.buffer]);
            } catch {
                orvane = await load();
                postMessage({ edit: job.edit, failed: true });
                break;
            }
            await messagesIn();
            if (latest !== null) break;
        }
    }
    working = false;
}

onmessage = ({ data }) => {
    latest = data;
    if (!working) work();
};

orvane = await load();
postMessage({ tables: orvane.blocks.tables });
