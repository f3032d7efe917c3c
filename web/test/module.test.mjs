// The module in node, against the golden files: the report it writes for
// each source is the program's, byte for byte, with and without positions;
// its tokens are the report's, each with its span as written, and the last
// step of its steps is its tokens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import load, { reader } from "../../build-web/package/index.js";

const root = fileURLToPath(new URL("../../", import.meta.url));
const golden = root + "tests/golden/";
const sources = readdirSync(golden).filter((name) => name.endsWith(".orv"));
const orvane = await load();
const buffer = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// The facts as the tests compare them: texts as Buffers.
function run(source) {
    const { tokens, comments, end } = orvane.tokenize(source);
    const { items, error } = orvane.parse(source);
    return { plain: buffer(orvane.report(source)), positioned: buffer(orvane.report(source, { positions: true })),
             tokens: tokens.map((t) => ({ ...t, text: buffer(t.text) })), end, comments,
             items, errorWords: error ? buffer(error.words) : Buffer.alloc(0) };
}

function steps(source) {
    const { replaced, trigraphs, steps } = orvane.steps(source);
    const lists = steps.slice(1).map((step) => step.tokens.map((t) => ({ ...t, text: buffer(t.text) })));
    return { replaced: buffer(replaced), trigraphs, lists };
}

test("the module's reports are the program's on every golden file", () => {
    assert.ok(sources.length >= 3);
    for (const name of sources) {
        const { plain, positioned } = run(readFileSync(golden + name));
        assert.deepEqual(plain, readFileSync(golden + name.replace(/\.orv$/, ".out")), name);
        const withPositions = golden + name.replace(/\.orv$/, ".positions.out");
        if (existsSync(withPositions)) {
            assert.deepEqual(positioned, readFileSync(withPositions), name + " with positions");
        }
    }
});

// The report's rows with positions: LINE:COL, the kind's name and the text,
// whose line feeds continue it on the lines after its row.
function rows(report) {
    const found = [];
    const lines = report.toString("latin1").split("\n");
    for (const line of lines.slice(4, lines.lastIndexOf("-".repeat(20)))) {
        const row = /^(\S+) +\| \[0x[0-9A-F]{4}\] \| (\S+) +\| (.*)$/s.exec(line);
        if (row) found.push(row.slice(1));
        else found[found.length - 1][2] += "\n" + line;
    }
    return found;
}

test("the tokens are the report's rows, each placed where its span begins", () => {
    for (const name of sources) {
        const { positioned, tokens } = run(readFileSync(golden + name));
        assert.deepEqual(tokens.map((t) => [`${t.line}:${t.column}`, t.kind, t.text.toString("latin1")]),
                         rows(positioned), name);
    }
});

// The fault of the old glue: a token's end as its first byte plus the
// length of its text, wrong wherever the chain joined pieces across blanks
// or a trigraph stood for a byte.
test("a token's span is the bytes it was written as", () => {
    const cases = [
        ["x = 1 . 5;", "1.5", "1 . 5"],
        ["a < < = b;", "<<=", "< < ="],
        ["size - 1;", "size-1", "size - 1"],
        ["x = y - /* m */ -z;", "--", "- /* m */ -"],
        ["??=define N", "#", "??="],
        ["a??(0??) = 'q';", "[", "??("],
        ["s = \"??!\";", "\"|\"", "\"??!\""],
    ];
    for (const [source, text, written] of cases) {
        const bytes = Buffer.from(source);
        const token = run(bytes).tokens.find((t) => t.text.toString() === text);
        assert.ok(token, `${source}: ${text}`);
        assert.equal(bytes.subarray(token.start, token.end).toString(), written, source);
        assert.equal(token.column, source.indexOf(written) + 1, source);
    }
});

test("comments and the parser's stop at the text's end", () => {
    const source = Buffer.from("var a : 4; // one\nvar /* two */ b");
    const { tokens, comments, items, end } = run(source);
    assert.deepEqual(comments.map((c) => source.subarray(c.start, c.end).toString()), ["// one", "/* two */"]);
    assert.deepEqual(items.map((item) => [item.kind, item.first, Buffer.from(item.line).toString()]), [
        ["declaration", 0, "Defined variable 'a' with size 4 bytes."],
        ["error", tokens.length, "Syntax Error: Expected ':', but found 'EOF'"],
    ]);
    assert.deepEqual(end, { offset: source.length, line: 2, column: 16 });
});

test("the parser's error in its own words, and none when it read every token", () => {
    const cases = [
        ["var a : 4;\nvar b 8;", "Expected ':', but found '8'"],
        ["var b", "Expected ':', but found 'EOF'"],
        ["var a : 4; x y", ""],
        ["", ""],
    ];
    for (const [source, words] of cases) {
        assert.equal(run(Buffer.from(source)).errorWords.toString(), words, source);
    }
});

test("the last step's tokens are the tokens, and every step's links meet", () => {
    for (const name of [...sources, "x = 1 . 5 + a < < = b; \"s\" /* c */ ??=x\n"]) {
        const source = name.endsWith(".orv") ? readFileSync(golden + name) : Buffer.from(name);
        const { lists } = steps(source);
        const last = lists[lists.length - 1];
        const { tokens } = run(source);
        assert.deepEqual(last.map(({ kind, value, start, end, line, column, text }) =>
            ({ kind, value, text, start, end, line, column })), tokens, name);
        assert.ok(last.every((t) => t.done === "kept" && t.to === -1), name);
        // Each token came from one of the step before, in order, and went
        // into one of the next: the first part of its cut, the merge that
        // absorbed it, or none when it was dropped.
        lists.forEach((list, s) => list.forEach((t, k) => {
            const where = `${name}: step ${s + 1}, token ${k}`;
            if (s > 0) {
                const was = lists[s - 1][t.from];
                assert.ok(k === 0 || list[k - 1].from <= t.from, where);
                assert.ok(was.to <= k && ["cut", "merged", "left", "relabelled"].includes(was.done), where);
            }
            if (s + 1 === lists.length) return;
            if (t.done === "dropped") assert.equal(t.to, -1, where);
            else if (t.done === "absorbed") assert.ok(lists[s + 1][t.to].from < k, where);
            else assert.equal(lists[s + 1][t.to].from, k, where);
        }));
    }
});

test("the trigraphs replaced are spans of their three bytes", () => {
    const source = Buffer.from("??=x ??( \"??!\" ???= ?? ??/\n");
    const { replaced, trigraphs } = steps(source);
    assert.deepEqual(trigraphs.map((t) => source.subarray(t.start, t.end).toString()), ["??=", "??(", "??!", "??=", "??/"]);
    assert.equal(replaced.toString(), "#x [ \"|\" ?# ?? \\\n");
});

// Texts of the characters that make the chain cut, merge and replace, with
// a zero byte now and then: every token's span lies in the text read (up to
// the zero byte), after the one before; the comments lie between tokens;
// each trigraph is three bytes "??" and one more; the last step is the tokens.
test("on any text, spans in order inside the text read, and the steps agree", () => {
    const alphabet = Buffer.from("ab1e5.+-<=:%?/*\"'L \n\\(#\0");
    let seed = 28;
    const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (let round = 0; round < 300; round++) {
        const source = Buffer.from(Array.from({ length: random(60) }, () => alphabet[random(alphabet.length)]));
        const read = source.indexOf(0) < 0 ? source.length : source.indexOf(0);
        const { tokens, comments, end } = run(source);
        const { replaced, trigraphs, lists } = steps(source);
        const where = JSON.stringify(source.toString("latin1"));
        let last = 0;
        for (const t of tokens) {
            assert.ok(last <= t.start && t.start < t.end && t.end <= read, where);
            last = t.end;
        }
        for (const c of comments) {
            const before = tokens.filter((t) => t.start < c.start).pop();
            assert.ok(c.start < c.end && c.end <= read && (!before || before.end <= c.start || before.end >= c.end), where);
        }
        assert.equal(end.line, source.subarray(0, read).toString("latin1").split("\n").length, where);
        assert.equal(replaced.length, read - 2 * trigraphs.length, where);
        for (const t of trigraphs) assert.ok(t.end - t.start === 3 && source[t.start] === 0x3f && source[t.start + 1] === 0x3f, where);
        assert.deepEqual(lists[lists.length - 1].map((t) => [t.value, t.start, t.end, t.text]),
                         tokens.map((t) => [t.value, t.start, t.end, t.text]), where);
    }
});

test("the kinds are the library's table, one bit each, and every token names its kind", () => {
    assert.ok(orvane.kinds.length > 0);
    orvane.kinds.forEach((kind, row) => assert.equal(kind.value, 1 << row, kind.name));
    assert.equal(new Set(orvane.kinds.map((kind) => kind.name)).size, orvane.kinds.length);
    const names = new Map(orvane.kinds.map((kind) => [kind.value, kind.name]));
    for (const name of sources) {
        for (const token of orvane.tokenize(readFileSync(golden + name)).tokens) {
            assert.equal(token.kind, names.get(token.value), name);
        }
    }
    for (const keyword of orvane.keywords) assert.equal(keyword.kind, names.get(keyword.value), keyword.name);
});

test("the steps are named, the first with no tokens, and a string is its UTF-8 bytes", () => {
    const source = "x = \"é\" ??( size - 1;\n";
    const { steps: list } = orvane.steps(source);
    assert.deepEqual(list.map((step) => step.name), orvane.stepNames);
    assert.equal(list[0].tokens.length, 0);
    assert.deepEqual(orvane.tokenize(source), orvane.tokenize(Buffer.from(source)));
    assert.deepEqual(orvane.report(source), orvane.report(new TextEncoder().encode(source)));
});

// A view of one step asks for that step alone: its tokens and those of the
// step before it are every step's, each token's last is where its links
// lead in the last step, and the other steps' tokens are refused, not
// given as none.
test("the steps of one step are every step's for it and the step before it, and no others", () => {
    for (const source of ["x = 1 . 5 + a < < = b; \"s\" /* c */ ??=x\n", "n = size - 1;", "", "var a 8"]) {
        const every = orvane.steps(source).steps;
        for (let s = 0; s < every.length; s++) {
            const one = orvane.steps(source, { step: s });
            assert.deepEqual(one.steps.map((step) => step.count), every.map((step) => step.count), source);
            for (let k = 0; k < every.length; k++) {
                const where = `${JSON.stringify(source)}: step ${s}, its step ${k}`;
                if (k === s || k === s - 1 || every[k].count === 0) {
                    assert.deepEqual(one.steps[k].tokens, every[k].tokens, where);
                } else {
                    assert.throws(() => one.steps[k].tokens, /another step/, where);
                }
            }
        }
        every.forEach((step, s) => step.tokens.forEach((t, k) => {
            const next = every[s + 1]?.tokens;
            const last = next === undefined ? k : t.to === -1 ? -1 : next[t.to].last;
            assert.equal(t.last, last, `${JSON.stringify(source)}: step ${s}, token ${k}`);
        }));
    }
    for (const step of [-1, 9, 1.5, "2", null]) {
        assert.throws(() => orvane.steps("x", { step }), RangeError, String(step));
    }
});

// A token's history is its forebears, found by the links step by step
// back, each with what the step before gave it: the one it was cut from or
// left as, or every piece of its merge; the trigraphs are those in its bytes.
test("a token's history is its forebears by the links and what each was made from", () => {
    for (const source of ["x = y - /* m */ -z; ??=a ??( 1.5e-3 size - 1", "a < < = b;", golden + sources[0]]) {
        const text = source.startsWith(golden) ? readFileSync(source) : source;
        const { trigraphs, steps } = orvane.steps(text);
        const last = steps[steps.length - 1].tokens;
        for (let i = 0; i < last.length; i++) {
            const history = orvane.history(text, i);
            const where = `${source}: token ${i}`;
            assert.equal(history.token, i, where);
            assert.deepEqual(history.trigraphs, trigraphs.filter((t) => t.start >= last[i].start && t.start < last[i].end), where);
            assert.deepEqual(history.steps.map((h) => [h.step, h.name]), steps.slice(1).map((step, s) => [s + 1, step.name]), where);
            for (let s = steps.length - 1, k = i; s > 0; k = steps[s].tokens[k].from, s--) {
                const { index, token, from } = history.steps[s - 1];
                assert.deepEqual([index, token], [k, steps[s].tokens[k]], `${where}, step ${s}`);
                const before = s > 1 ? steps[s - 1].tokens : [];
                let end = token.from + 1;
                while (token.made === "merged" && end < before.length && before[end].done === "absorbed") end++;
                assert.deepEqual(from, s > 1 ? before.slice(token.from, end) : [], `${where}, step ${s}`);
            }
        }
        assert.equal(orvane.history(text, last.length), null, source);
    }
    assert.ok(orvane.history("a < < = b;", 1).steps.some(({ from }) => from.length === 3), "a merge gives its pieces");
    for (const token of [-1, 0.5, "0"]) assert.throws(() => orvane.history("x", token), RangeError, String(token));
});

// Each declaration's name and size are its tokens at first + 1 and + 3,
// and the parser's items account for each one.
test("declarations as data: their tokens, and the error where the parser stopped", () => {
    // (source, the names declared, the token the parser stopped on, the
    // "var" of the declaration it cut short)
    const cases = [
        ["var a : 4; var bb : 16;\nvar c 8;", ["a", "bb"], "8", 10],
        ["var a : 4 var b : 2;", ["a"], "var", 0],
        ["var n : 2;", ["n"], null],
        ["x var y : 1;", ["y"], null],
    ];
    for (const [source, names, found, declaration] of cases) {
        const { tokens } = orvane.tokenize(source);
        const { declarations, items, error } = orvane.parse(source);
        assert.deepEqual(declarations.map((d) => Buffer.from(d.name).toString()), names, source);
        for (const d of declarations) {
            assert.deepEqual([d.name, d.size], [tokens[d.first + 1].text, tokens[d.first + 3].text], source);
            assert.ok(d.count === 4 || d.count === 5, source);
        }
        assert.deepEqual(items.filter((item) => item.kind === "declaration").map((item) => item.line),
                         declarations.map((d) => d.line), source);
        // Without its items, the same declarations, count and error.
        const bare = orvane.parse(source, { items: false });
        assert.deepEqual([bare.declarations, bare.unknown, bare.error],
                         [declarations, items.filter((item) => item.kind === "unknown").length, error], source);
        assert.throws(() => bare.items, /without its items/, source);
        if (found === null) {
            assert.equal(error, null, source);
            continue;
        }
        const stopped = items.findIndex((item) => item.kind === "error");
        assert.equal(stopped, items.length - 1, source);
        assert.equal(error.token, items[stopped].first, source);
        assert.equal(Buffer.from(tokens[error.token].text).toString(), found, source);
        assert.equal(error.declaration, declaration, source);
        assert.equal(`Syntax Error: ${Buffer.from(error.words)}`, Buffer.from(items[stopped].line).toString(), source);
        assert.ok(Buffer.from(error.words).includes(`Expected '${error.expected}'`), source);
    }
});

// The blocks as a Worker sends them: copied, and read by a reader of the
// tables block alone.
test("a call's block, sent elsewhere and read there, gives the call's records", () => {
    const read = reader(structuredClone(orvane.blocks.tables));
    const source = "var a : 4; ??=x size - 1 /* c */ \"s\" 1 . 5";
    for (const field of ["version", "kinds", "stepNames", "symbols", "operators", "keywords"]) {
        assert.deepEqual(read[field], orvane[field], field);
    }
    for (const what of ["tokenize", "parse", "steps", "report"]) {
        assert.deepEqual(read[what](structuredClone(orvane.blocks[what](source))), orvane[what](source), what);
    }
    assert.deepEqual(read.steps(structuredClone(orvane.blocks.steps(source, { step: 6 }))).steps[6].tokens,
                     orvane.steps(source).steps[6].tokens);
    assert.deepEqual(read.history(structuredClone(orvane.blocks.history(source, 5))), orvane.history(source, 5));
    assert.deepEqual(read.report(orvane.blocks.report(source, { positions: true })),
                     orvane.report(source, { positions: true }));
    // A block that a copy put at any offset is read the same.
    const block = orvane.blocks.tokenize(source);
    for (const offset of [1, 2, 3]) {
        const moved = new Uint8Array(block.length + offset);
        moved.set(block, offset);
        assert.deepEqual(read.tokenize(moved.subarray(offset)), orvane.tokenize(source), `offset ${offset}`);
    }
});

// A long text's views read its tokens as rows, a few at a time and in any
// order, and a step's acts and links alone; each step says its count
// before its tokens are read.
test("tokens and steps read as rows, in any order, are the calls' records", () => {
    const read = reader(orvane.blocks.tables);
    for (const source of ["", "var a : 4; // c\n", "??=x size - 1 /* c */ \"s\" 1 . 5", "a\0b", "/* open"]) {
        const { tokens, comments, end } = orvane.tokenize(source);
        const rows = read.tokenRows(orvane.blocks.tokenize(source));
        assert.equal(rows.tokens.length, tokens.length, source);
        for (let i = tokens.length - 1; i >= 0; i--) assert.deepEqual(rows.tokens.at(i), tokens[i], `${source}: ${i}`);
        assert.deepEqual([...rows.tokens.start], tokens.map((t) => t.start), source);
        assert.deepEqual([...rows.tokens.end], tokens.map((t) => t.end), source);
        assert.deepEqual([rows.comments, rows.end], [comments, end], source);
        const { steps } = read.steps(orvane.blocks.steps(source));
        assert.deepEqual(steps.map((step) => step.count), steps.map((step) => step.tokens.length), source);
        const rowsOf = read.stepRows(orvane.blocks.steps(source));
        for (const [s, { name, count, rows }] of rowsOf.steps.entries()) {
            assert.deepEqual([name, count, rows.length], [steps[s].name, steps[s].count, steps[s].tokens.length]);
            for (let i = count - 1; i >= 0; i--) {
                const token = steps[s].tokens[i];
                assert.deepEqual(rows.at(i), token, `${source}: step ${s}, ${i}`);
                assert.deepEqual([rows.made(i), rows.done(i), rows.from(i), rows.to(i), rows.last(i)],
                                 [token.made, token.done, token.from, token.to, token.last], `${source}: step ${s}, ${i}`);
            }
        }
    }
});

// The module keeps the document of the last text: texts of one length that
// differ in a byte, asked about in turns, each get their own answers, as a
// module that saw each alone gives them.
test("texts asked about in turns get their own answers", async () => {
    const texts = ["var a : 4;", "var b : 4;", "var a : 4;", "var a : 4\0", "var a ; 4;"];
    const answers = [];
    for (const text of texts) {
        answers.push([orvane.tokenize(text), orvane.parse(text), orvane.report(text), orvane.report(text, { positions: true })]);
    }
    for (const [k, text] of texts.entries()) {
        const alone = await load();
        assert.deepEqual(answers[k], [alone.tokenize(text), alone.parse(text), alone.report(text),
                                      alone.report(text, { positions: true })], JSON.stringify(text));
    }
});

// A value that is no text is refused before the module reads it, and the
// instance answers as before: the module would take a number or an object
// as a place in its memory, and run out of it. A Buffer, or a Uint8Array
// of another realm, is a text; options given as null are none.
test("a value that is no text is refused, and the instance goes on", async () => {
    const { runInNewContext } = await import("node:vm");
    const fresh = await load();
    const text = "var x : 4; y";
    const answers = () => [fresh.tokenize(text), fresh.report(text), fresh.parse(text), fresh.history(text, 1)];
    const before = answers();
    const detached = new Uint8Array(4);
    structuredClone(detached.buffer, { transfer: [detached.buffer] });
    const spoofed = { [Symbol.toStringTag]: "Uint8Array", length: 2 ** 31 };
    const calls = [(s) => fresh.tokenize(s), (s) => fresh.report(s, { positions: true }), (s) => fresh.parse(s),
                   (s) => fresh.steps(s, { step: 3 }), (s) => fresh.history(s, 0), (s) => fresh.blocks.tokenize(s)];
    for (const value of [null, undefined, 42, 5n, Symbol("s"), {}, [118, 97, 114], new ArrayBuffer(4),
                         new Uint16Array(2), new DataView(new ArrayBuffer(4)), spoofed, detached]) {
        for (const call of calls) {
            assert.throws(() => call(value), (error) => error instanceof TypeError && /^orvane: /.test(error.message),
                          String(value?.constructor?.name ?? typeof value));
        }
    }
    assert.deepEqual(answers(), before);
    const foreign = runInNewContext("new Uint8Array([118, 97, 114, 32, 120])");
    assert.deepEqual(fresh.tokenize(foreign), fresh.tokenize("var x"));
    assert.deepEqual(fresh.tokenize(Buffer.from(text)), before[0]);
    assert.deepEqual([fresh.report(text, null), fresh.parse(text, null)], [before[1], before[2]]);
    assert.equal(fresh.steps(text, null).steps.length, fresh.stepNames.length);
});

// Bytes handed to a reader that are no block of the module, or the block of
// another call, are refused in its words, whatever they hold.
test("a reader refuses bytes that are no block of the module, or of another call", () => {
    const read = reader(orvane.blocks.tables);
    const tokens = orvane.blocks.tokenize("var x : 4;");
    const junk = Uint8Array.from({ length: 64 }, (_, i) => (i * 2654435761) >>> 24);
    const wrong = [null, [1, 0, 0, 0], new Uint8Array(0), new Uint8Array(3), junk, tokens.subarray(0, tokens.length >> 1),
                   new Uint8Array([1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f]), orvane.blocks.report("var x : 4;")];
    const refused = (error) => /^orvane: /.test(error.message);
    for (const [k, block] of wrong.entries()) {
        assert.throws(() => read.tokenize(block), refused, `block ${k}`);
        assert.throws(() => reader(block), refused, `tables ${k}`);
    }
    assert.deepEqual(read.tokenize(tokens), orvane.tokenize("var x : 4;"));
});

// A text the module finds no room for is refused before it is copied in,
// and the instance goes on; the bytes are never touched (a zeroed buffer
// of nearly 2 GiB costs no memory until it is).
test("a text the module has no room for is refused, and the instance goes on", async () => {
    const fresh = await load();
    const before = fresh.tokenize("var x : 4;");
    const huge = new Uint8Array(2 ** 31 - 2 ** 16);
    for (const call of [(s) => fresh.tokenize(s), (s) => fresh.steps(s, { step: 2 }), (s) => fresh.blocks.report(s)]) {
        assert.throws(() => call(huge), (error) => error instanceof RangeError && /no room/.test(error.message));
    }
    assert.deepEqual(fresh.tokenize("var x : 4;"), before);
});
