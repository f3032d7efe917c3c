// The npm package as its users get it: the tarball that web/build packs,
// installed into an empty folder, imported from node by its name, and its
// declarations checked by the TypeScript compiler on a small consumer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../", import.meta.url));
const built = root + "build-web/";
const orvanec = process.env.ORVANEC ?? root + "build/orvanec";
const tarballs = readdirSync(built).filter((name) => /^orvane-.*\.tgz$/.test(name));
const folder = mkdtempSync(join(tmpdir(), "orvane-package-"));
writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "consumer", private: true, type: "module" }));

function inFolder(command, args, input) {
    return execFileSync(command, args, { cwd: folder, input, encoding: "utf8" });
}

test("the tarball installs into an empty folder and carries the program's version", () => {
    assert.equal(tarballs.length, 1, tarballs.join(" "));
    inFolder("npm", ["install", "--offline", "--no-audit", "--no-fund", "--loglevel=error", built + tarballs[0]]);
    const installed = JSON.parse(readFileSync(join(folder, "node_modules/orvane/package.json"), "utf8"));
    assert.equal(readFileSync(join(folder, "node_modules/orvane/LICENSE"), "utf8"), readFileSync(root + "LICENSE", "utf8"));
    const [, version] = /^orvanec (\S+)$/m.exec(execFileSync(orvanec, ["--version"], { encoding: "utf8" }));
    assert.equal(installed.version, version);
    assert.equal(tarballs[0], `orvane-${version}.tgz`);
});

// The consumer states a text's report, tokens, declarations and steps by
// the names that the declarations give; tsc checks it, then compiles it for
// node, where it runs from the installed package.
const consumer = `
import { load, reader } from "orvane";
import type { History, Orvane, Parsed, StepToken, StepTokenRows, Token, TokenRows } from "orvane";

const orvane: Orvane = await load();
const text = (bytes: Uint8Array): string => new TextDecoder().decode(bytes);

export function facts(source: Uint8Array) {
    const tokens: Token[] = orvane.tokenize(source).tokens;
    const parsed: Parsed = orvane.parse(source);
    const last: StepToken[] = orvane.steps(source).steps[orvane.stepNames.length - 1].tokens;
    // The same read as rows, as a page that draws only some of them would.
    const read = reader(orvane.blocks.tables);
    const rows: TokenRows = read.tokenRows(orvane.blocks.tokenize(source)).tokens;
    const lastRows: StepTokenRows = read.stepRows(orvane.blocks.steps(source)).steps[orvane.stepNames.length - 1].rows;
    // One step alone, as a view of it asks, and a token's history.
    const scanned: StepToken[] = orvane.steps(source, { step: 1 }).steps[1].tokens;
    const history: History | null = orvane.history(source, 0);
    const bare: Parsed = orvane.parse(source, { items: false });
    return {
        version: orvane.version,
        report: text(orvane.report(source, { positions: true })),
        tokens: tokens.map((t) => [t.kind, text(t.text)]),
        declared: parsed.declarations.map((d) => [d.first, text(d.name), text(d.size)]),
        stopped: parsed.error === null ? null : parsed.error.token,
        same: last.length === tokens.length && last.every((t, i) => t.start === tokens[i].start && t.done === "kept"),
        sameRows: rows.length === tokens.length && lastRows.length === tokens.length &&
            tokens.every((t, i) => rows.at(i).kind === t.kind && rows.start[i] === t.start && lastRows.done(i) === "kept"),
        scannedLast: scanned.map((t) => t.last),
        unknown: [bare.unknown, parsed.items.filter((item) => item.kind === "unknown").length],
        declaredLines: bare.declarations.map((d) => text(d.line)),
        firstHistory: history === null ? null : history.steps.map((h) => [h.step, h.token.made, h.from.length]),
    };
}
`;

const tscArgs = ["--strict", "--target", "es2022", "--module", "nodenext", "--moduleResolution", "nodenext"];
const tsc = (...args) => inFolder("node", [root + "web/node_modules/typescript/bin/tsc", ...tscArgs, ...args]);

test("a consumer in TypeScript passes tsc --strict, and from node gives the program's facts", async () => {
    writeFileSync(join(folder, "consumer.ts"), consumer);
    tsc("--noEmit", "consumer.ts");
    tsc("consumer.ts");
    const { facts } = await import(join(folder, "consumer.js"));
    const sample = root + "examples/sample.orv";
    const found = facts(readFileSync(sample));
    assert.equal(found.report, execFileSync(orvanec, ["--positions", sample], { encoding: "utf8" }));
    const rows = found.report.split("\n").filter((line) => /^\d+:\d+ /.test(line));
    assert.deepEqual(found.tokens, rows.map((row) => row.split(" | ").slice(2).map((cell, i) => i ? cell : cell.trim())));
    assert.ok(found.same);
    assert.ok(found.sameRows);
    // The scanner's pieces each become tokens from the first on, in order.
    assert.equal(found.scannedLast[0], 0);
    assert.ok(found.scannedLast.every((last, k) => k === 0 || last === -1 || last >= found.scannedLast[k - 1]));
    assert.deepEqual(found.firstHistory.map(([step]) => step), [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.deepEqual(found.firstHistory[0], [1, "scanned", 0]);
    assert.equal(found.unknown[0], found.unknown[1]);
    assert.deepEqual(found.declaredLines, found.declared.map(([, name, size]) => `Defined variable '${name}' with size ${size} bytes.`));
    assert.ok(found.declared.length > 0);
    for (const [first, name, size] of found.declared) {
        assert.deepEqual(found.tokens.slice(first, first + 4).map(([, t]) => t), ["var", name, ":", size]);
    }
});

test("a consumer whose types are wrong is refused by tsc", () => {
    const cases = [
        "const n: number = orvane.report(source);",
        "orvane.report(source, { position: true });",
        "const k: boolean = orvane.tokenize(source).tokens[0].kind;",
        "const e: string = orvane.parse(source).error.expected;",
        "const t: string = reader(orvane.blocks.tables).tokenRows(source).tokens.at(0).text;",
        "orvane.steps(source, { step: \"1\" });",
        "const h: number = orvane.history(source, 0).token;",
        "orvane.parse(source, { items: 1 });",
    ];
    for (const line of cases) {
        writeFileSync(join(folder, "wrong.ts"), `import { load, reader } from "orvane";\nconst orvane = await load();\n` +
                      `const source = new Uint8Array();\n${line}\nexport {};\n`);
        // Refused for that line's types, not for a package it cannot find.
        assert.throws(() => tsc("--noEmit", "wrong.ts"), (error) => /^wrong\.ts\(4,\d+\): error TS/m.test(error.stdout), line);
    }
});
