// The playground's Worker: web/build puts the package orvane and the parts
// (web/parts.js) before this text. It answers the page's jobs ({ edit,
// bytes, parts }) with the blocks of each part, transferred ({ edit, part,
// block }), the tables first of all. A newer job abandons an older one
// between two parts: only the latest text is worth lexing; a job of no
// parts stops the work. When memory runs out the module is loaded
// anew and the job answered { edit, failed }.
let orvane = null;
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
                const block = blockOf(orvane, part, job.bytes);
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

// The lock of the worker's name, held for its life: the page, which asks
// for it once the tables came, is given it when the worker ends.
if (navigator.locks) {
    await new Promise((held) => navigator.locks.request(self.name, () => {
        held();
        return new Promise(() => {});
    }));
}
orvane = await load();
postMessage({ tables: orvane.blocks.tables });
