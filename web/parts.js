// The parts of a text that the playground's views ask for, each the block
// the package makes of it, by its name: a name, or a name and a number:
// "steps/S" (the tokens of step S and of the step before it), "history/I"
// (token I's). web/build puts this after the package orvane, for the
// Worker and for the page alike, which make the same parts.
const PARTS = {
    tokenize: (orvane, bytes) => orvane.blocks.tokenize(bytes),
    // The parse without its items, which every view reads, and with them.
    parse: (orvane, bytes) => orvane.blocks.parse(bytes, { items: false }),
    items: (orvane, bytes) => orvane.blocks.parse(bytes),
    report: (orvane, bytes) => orvane.blocks.report(bytes),
    positions: (orvane, bytes) => orvane.blocks.report(bytes, { positions: true }),
    steps: (orvane, bytes, step) => orvane.blocks.steps(bytes, { step }),
    history: (orvane, bytes, token) => orvane.blocks.history(bytes, token),
};

export function blockOf(orvane, part, bytes) {
    const [name, number] = part.split("/");
    return PARTS[name](orvane, bytes, Number(number));
}
