// The typed API over the module (see index.d.ts): web/build puts the
// module's factory, OrvaneModule, before this text. Each call hands the
// bytes to the glue, which makes a block of named columns; the reader reads
// it by name and type as the block states them, so nothing here repeats its
// layout.

const COLUMN_WORDS = 0;
const NO_TOKEN = 0xffffffff;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A value as a message names it: a number as it is, anything else by its
// type, which a hostile value cannot make throw.
const named = (value) => typeof value === "number" ? String(value)
    : `a value of type ${value === null ? "null" : typeof value !== "object" ? typeof value
                         : Object.prototype.toString.call(value).slice(8, -1)}`;

// A text as the module takes it: a string's UTF-8, or a Uint8Array (of
// this realm or another). Anything else is refused here, where the module
// would read a number or an object as a place in its memory; so is a view
// of a buffer transferred away, which has no bytes to copy. Only such a
// view fails to make another of its buffer, so only an empty one is tried.
function asBytes(source) {
    if (typeof source === "string") return encoder.encode(source);
    if (!ArrayBuffer.isView(source) || Object.prototype.toString.call(source) !== "[object Uint8Array]") {
        throw new TypeError(`orvane: a text is a Uint8Array or a string, not ${named(source)}`);
    }
    if (source.length === 0) {
        try {
            new Uint8Array(source.buffer, 0, 0);
        } catch {
            throw new TypeError("orvane: the text's buffer was transferred away (detached): it holds no bytes");
        }
    }
    return source;
}

// The block's columns by name: a Uint32Array of words, or the byte strings
// of a text column, each a view into the block made when it is asked for
// (the block copied first where its words would not stand on whole words).
// Bytes that are no block say so, as soon as a column runs past their end.
function columns(given) {
    if (!ArrayBuffer.isView(given) || Object.prototype.toString.call(given) !== "[object Uint8Array]") {
        throw new TypeError(`orvane: a block is a Uint8Array, not ${named(given)}`);
    }
    try {
        return columnsOf(given);
    } catch (error) {
        throw new Error("orvane: these bytes are not a block of the module", { cause: error });
    }
}

function columnsOf(given) {
    const block = given.byteOffset % 4 === 0 ? given : given.slice();
    const view = new DataView(block.buffer, block.byteOffset, block.byteLength);
    const words = (at, count) => new Uint32Array(block.buffer, block.byteOffset + at, count);
    const padded = (size) => (size + 3) & ~3;
    const found = new Map();
    let at = 4;
    for (let n = view.getUint32(0, true); n > 0; n--) {
        const size = view.getUint32(at, true);
        const name = decoder.decode(block.subarray(at + 4, at + 4 + size));
        at += 4 + padded(size);
        const type = view.getUint32(at, true);
        const rows = view.getUint32(at + 4, true);
        at += 8;
        if (type === COLUMN_WORDS) {
            found.set(name, words(at, rows));
            at += 4 * rows;
        } else {
            const ends = words(at, rows);
            const texts = at + 4 * rows;
            found.set(name, textColumn(block, ends, texts));
            at = texts + padded(rows > 0 ? ends[rows - 1] : 0);
        }
    }
    return (name) => {
        const column = found.get(name);
        if (column === undefined) throw new Error(`orvane: the module made no column ${name}`);
        return column;
    };
}

// A text column read row by row: a long list costs nothing until its rows
// are read, and only those that are.
const textColumn = (block, ends, texts) => ({
    length: ends.length,
    at: (i) => block.subarray(texts + (i > 0 ? ends[i - 1] : 0), texts + ends[i]),
    map: (make) => Array.from(ends, (_, i) => make(block.subarray(texts + (i > 0 ? ends[i - 1] : 0), texts + ends[i]))),
});

const text = (bytes) => decoder.decode(bytes);
const link = (value) => value === NO_TOKEN ? -1 : value;

// The rows `from` to `to` of a list whose columns are `prefix` + a name.
function rows(column, prefix, names, from, to, make) {
    const fields = names.map((name) => column(prefix + name));
    const list = new Array(to - from);
    for (let i = from; i < to; i++) list[i - from] = make(fields, i);
    return list;
}

const spans = (column, prefix) => rows(column, prefix, ["start", "end"], 0, column(prefix + "start").length,
    ([start, end], i) => ({ start: start[i], end: end[i] }));

// What the blocks of a module say, as the API's records: `tables` is the
// block of its tables, each call's block is read by the call's name. Pure,
// so that a block made where the module runs (a Worker) can be read where
// the records are wanted.
export function reader(tables) {
    const table = columns(tables);
    const kinds = Array.from(table("kind.value"), (value, i) => ({ value, name: text(table("kind.name").at(i)) }));
    const kindName = new Map(kinds.map((kind) => [kind.value, kind.name]));
    const acts = table("act.name").map(text);
    const itemKinds = table("item.name").map(text);
    const stepNames = table("step.name").map(text);
    const tokenFields = ["value", "start", "end", "line", "column", "text"];
    // The token of row `i` from the columns of tokenFields, at `k` on in `f`.
    const token = (f, i, k = 0) => ({
        kind: kindName.get(f[k][i]), value: f[k][i], text: f[k + 5].at(i), start: f[k + 1][i], end: f[k + 2][i],
        line: f[k + 3][i], column: f[k + 4][i],
    });
    // The tokens as rows read when asked for: a long text's views read the
    // spans of all and the records of the few rows they show.
    const tokenRows = (block) => {
        const column = columns(block);
        const [read, line, col] = column("end");
        const fields = tokenFields.map((name) => column("token." + name));
        const tokens = { length: fields[0].length, start: fields[1], end: fields[2], at: (i) => token(fields, i) };
        return { tokens, comments: spans(column, "comment."), end: { offset: read, line, column: col } };
    };
    // The record of a step token at row `r` of a steps or history block.
    const stepToken = (f, r) => ({ ...token(f, r, 5), made: acts[f[0][r]], done: acts[f[1][r]], from: link(f[2][r]),
                                   to: link(f[3][r]), last: link(f[4][r]) });
    const stepFields = (column) => ["made", "done", "from", "to", "last", ...tokenFields].map((name) => column("token." + name));
    // Each step's tokens as rows read when asked for, with what a view of
    // the step walks over (the acts and links) read alone, no record made;
    // a step whose tokens the block does not hold says so when they are
    // asked for.
    const stepRows = (block) => {
        const column = columns(block);
        const fields = stepFields(column);
        const [made, done, from, to, last] = fields;
        const held = column("step.held");
        let first = 0;
        const steps = Array.from(column("step.count"), (count, step) => {
            const at = first;
            first += held[step];
            const rows = {
                length: count,
                made: (i) => acts[made[at + i]],
                done: (i) => acts[done[at + i]],
                from: (i) => link(from[at + i]),
                to: (i) => link(to[at + i]),
                last: (i) => link(last[at + i]),
                at: (i) => stepToken(fields, at + i),
            };
            return { name: stepNames[step], count, get rows() {
                if (held[step] !== count) {
                    throw new Error(`orvane: these steps were read for another step: step ${step}'s tokens are not among them`);
                }
                return rows;
            } };
        });
        return { replaced: column("replaced").at(0), trigraphs: spans(column, "trigraph."), steps };
    };

    return {
        version: text(table("version").at(0)),
        kinds,
        stepNames,
        symbols: text(table("symbols").at(0)),
        operators: table("operator.text").map(text),
        keywords: Array.from(table("keyword.value"), (value, i) => ({
            name: text(table("keyword.name").at(i)), kind: kindName.get(value), value })),

        tokenize(block) {
            const { tokens, comments, end } = tokenRows(block);
            return { tokens: Array.from({ length: tokens.length }, (_, i) => tokens.at(i)), comments, end };
        },

        tokenRows,

        report(block) {
            return columns(block)("report").at(0);
        },

        parse(block) {
            const column = columns(block);
            const declarations = rows(column, "declaration.", ["first", "count", "name", "size", "line"], 0,
                column("declaration.first").length, ([first, count, name, size, line], i) =>
                    ({ first: first[i], count: count[i], name: name.at(i), size: size.at(i), line: line.at(i) }));
            const stop = column("error.token");
            const error = stop.length === 0 ? null : {
                token: stop[0], declaration: column("error.declaration")[0],
                expected: text(column("error.expected").at(0)), words: column("error.words").at(0) };
            // The items, a line for each token of a long text, are read when
            // first asked for: the error alone costs nothing more. A parse
            // made without them says so.
            let items = null;
            const made = column("items")[0] === 1;
            return { declarations, unknown: column("unknown")[0], get items() {
                if (!made) throw new Error("orvane: this parse was made without its items ({ items: false })");
                items ??= rows(column, "item.", ["kind", "first", "line"], 0, column("item.kind").length,
                    ([kind, first, line], i) => ({ kind: itemKinds[kind[i]], first: first[i], line: line.at(i) }));
                return items;
            }, error };
        },

        steps(block) {
            const { replaced, trigraphs, steps } = stepRows(block);
            // Each step's tokens are read when they are first asked for: a
            // view of one step reads the tokens of that step only.
            return { replaced, trigraphs, steps: steps.map((step) => {
                let tokens = null;
                return { name: step.name, count: step.count, get tokens() {
                    const { rows } = step;
                    tokens ??= Array.from({ length: step.count }, (_, i) => rows.at(i));
                    return tokens;
                } };
            }) };
        },

        stepRows,

        // A token's history: the block holds, for each step it was in, its
        // forebear there and the tokens of the step before it was made from.
        history(block) {
            const column = columns(block);
            const fields = stepFields(column);
            const pieces = column("history.pieces");
            const steps = [];
            let r = 0;
            column("history.index").forEach((index, step) => {
                if (index === NO_TOKEN) return;
                const token = stepToken(fields, r++);
                const from = Array.from({ length: pieces[step] }, () => stepToken(fields, r++));
                steps.push({ step, name: stepNames[step], index, token, from });
            });
            return steps.length === 0 ? null : { token: steps[steps.length - 1].index,
                                                  trigraphs: spans(column, "trigraph."), steps };
        },
    };
}

// The step that a steps call is asked for, as the glue takes it: none for
// every step.
function stepChosen(step, names) {
    if (step === undefined) return NO_TOKEN;
    if (!Number.isInteger(step) || step < 0 || step >= names.length) {
        throw new RangeError(`orvane: a step is an integer from 0 to ${names.length - 1}, not ${named(step)}`);
    }
    return step;
}

// A token's index as the glue takes it: past the last word, no token.
function tokenChosen(token) {
    if (!Number.isInteger(token) || token < 0) {
        throw new RangeError(`orvane: a token is an integer from 0 on, not ${named(token)}`);
    }
    return Math.min(token, NO_TOKEN);
}

export async function load() {
    const module = await OrvaneModule({ print: () => {}, printErr: () => {} });
    let broken = null;
    // Calls the glue's `name` on the text's bytes (a checked Uint8Array,
    // none for the tables) and the numbers after them, then a size slot,
    // and copies out its block. A text the module finds no room for is
    // refused, and the instance goes on: a growing module's malloc gives
    // null then, and nothing is copied to 0, over the module's own data.
    // Memory that runs out inside a call aborts the module: every call
    // after it fails too, and a new one is loaded.
    const call = (name, bytes = null, ...numbers) => {
        if (broken) throw broken;
        const pointers = [];
        const room = (size) => {
            const pointer = module._malloc(size);
            if (pointer === 0) {
                pointers.forEach((other) => module._free(other));
                throw new RangeError(`orvane: the module has no room for ${size} bytes more`);
            }
            pointers.push(pointer);
            return pointer;
        };
        const input = bytes === null ? [] : [room(Math.max(bytes.length, 1)), bytes.length];
        const slot = room(4);
        if (bytes !== null) module.HEAPU8.set(bytes, input[0]);
        try {
            const block = module[name](...input, ...numbers, slot);
            pointers.push(block);
            return module.HEAPU8.slice(block, block + module.HEAPU32[slot >> 2]);
        } catch (error) {
            broken = new Error("orvane: the module ran out of memory and must be loaded anew", { cause: error });
            throw broken;
        } finally {
            if (!broken) pointers.forEach((pointer) => module._free(pointer));
        }
    };
    const tables = call("_OrvaneTables");
    const read = reader(tables);
    const blocks = {
        tables,
        tokenize: (source) => call("_OrvaneTokenize", asBytes(source)),
        report: (source, options) => call("_OrvaneReport", asBytes(source), options?.positions ? 1 : 0),
        parse: (source, options) => call("_OrvaneParse", asBytes(source), options?.items === false ? 0 : 1),
        steps: (source, options) => call("_OrvaneSteps", asBytes(source), stepChosen(options?.step, read.stepNames)),
        history: (source, token) => call("_OrvaneHistory", asBytes(source), tokenChosen(token)),
    };
    return {
        ...read,
        blocks,
        tokenize: (source) => read.tokenize(blocks.tokenize(source)),
        report: (source, options) => read.report(blocks.report(source, options)),
        parse: (source, options) => read.parse(blocks.parse(source, options)),
        steps: (source, options) => read.steps(blocks.steps(source, options)),
        history: (source, token) => read.history(blocks.history(source, token)),
    };
}

export default load;
