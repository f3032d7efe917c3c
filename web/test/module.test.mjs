// The module in node, against the golden files: the report it writes for
// each source is the program's, byte for byte, with and without positions;
// its tokens are the report's, each with its span as written, and the last
// step of its steps is its tokens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../", import.meta.url));
const OrvaneModule = createRequire(import.meta.url)(root + "build-web/orvane-module.js");
const golden = root + "tests/golden/";
const sources = readdirSync(golden).filter((name) => name.endsWith(".orv"));
const module = await OrvaneModule({ print: () => {}, printErr: () => {} });
const NO_TOKEN = 0xffffffff;

// A reader over the block that the module's `name` makes of `source`: its
// parts as the page's script reads them (see the glue).
function call(name, source) {
    const input = module._malloc(Math.max(source.length, 1));
    module.HEAPU8.set(source, input);
    const sizeSlot = module._malloc(4);
    const block = module[name](input, source.length, sizeSlot);
    const data = module.HEAPU8.slice(block, block + module.HEAPU32[sizeSlot >> 2]);
    [input, sizeSlot, block].forEach((p) => module._free(p));
    const view = new DataView(data.buffer);
    let at = 0;
    const r = {
        word() { at += 4; return view.getUint32(at - 4, true); },
        bytes() { const size = r.word(); at += size; return Buffer.from(data.subarray(at - size, at)); },
        list(read) { return Array.from({ length: r.word() }, read); },
        place() { return { line: r.word(), column: r.word() }; },
        range() { return { start: r.word(), end: r.word() }; },
        token() { return { ctx: r.word(), start: r.word(), end: r.word(), ...r.place(), text: r.bytes() }; },
        stepToken() { return { made: r.word(), done: r.word(), from: r.word(), to: r.word(), ...r.token() }; },
    };
    return r;
}

function run(source) {
    const r = call("_PlaygroundRun", source);
    return { plain: r.bytes(), positioned: r.bytes(), tokens: r.list(r.token), end: r.place(),
             comments: r.list(r.range), items: r.list(() => ({ kind: r.word(), first: r.word(), line: r.bytes() })),
             errorWords: r.bytes() };
}

function steps(source) {
    const r = call("_PlaygroundSteps", source);
    const replaced = r.bytes();
    const trigraphs = r.list(r.range);
    const lists = Array.from({ length: module._PlaygroundStepCount() - 1 }, () => r.list(r.stepToken));
    return { replaced, trigraphs, lists };
}

const words = (pointer) => module.UTF8ToString(pointer).split(" ");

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
    const names = Object.fromEntries(Array.from({ length: module._PlaygroundKindCount() },
        (_, row) => [module._PlaygroundKindValue(row), module.UTF8ToString(module._PlaygroundKindName(row))]));
    for (const name of sources) {
        const { positioned, tokens } = run(readFileSync(golden + name));
        assert.deepEqual(tokens.map((t) => [`${t.line}:${t.column}`, names[t.ctx], t.text.toString("latin1")]),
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
    const kinds = words(module._PlaygroundItemKinds());
    assert.deepEqual(items.map((item) => [kinds[item.kind], item.first, item.line.toString()]), [
        ["declaration", 0, "Defined variable 'a' with size 4 bytes."],
        ["error", tokens.length, "Syntax Error: Expected ':', but found 'EOF'"],
    ]);
    assert.deepEqual(end, { line: 2, column: 16 });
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
    const acts = words(module._PlaygroundActs());
    for (const name of [...sources, "x = 1 . 5 + a < < = b; \"s\" /* c */ ??=x\n"]) {
        const source = name.endsWith(".orv") ? readFileSync(golden + name) : Buffer.from(name);
        const { lists } = steps(source);
        const last = lists[lists.length - 1];
        const { tokens } = run(source);
        assert.deepEqual(last.map(({ ctx, start, end, line, column, text }) => ({ ctx, start, end, line, column, text })),
                         tokens, name);
        assert.ok(last.every((t) => acts[t.done] === "kept" && t.to === NO_TOKEN), name);
        // Each token came from one of the step before, in order, and went
        // into one of the next: the first part of its cut, the merge that
        // absorbed it, or none when it was dropped.
        lists.forEach((list, s) => list.forEach((t, k) => {
            const where = `${name}: step ${s + 1}, token ${k}`;
            if (s > 0) {
                const was = lists[s - 1][t.from];
                assert.ok(k === 0 || list[k - 1].from <= t.from, where);
                assert.ok(was.to <= k && ["cut", "merged", "left", "relabelled"].includes(acts[was.done]), where);
            }
            if (s + 1 === lists.length) return;
            const act = acts[t.done];
            if (act === "dropped") assert.equal(t.to, NO_TOKEN, where);
            else if (act === "absorbed") assert.ok(lists[s + 1][t.to].from < k, where);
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
        assert.deepEqual(lists[lists.length - 1].map((t) => [t.ctx, t.start, t.end, t.text]),
                         tokens.map((t) => [t.ctx, t.start, t.end, t.text]), where);
    }
});
