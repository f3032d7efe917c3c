// Puts the style and the scripts into the page where its markers stand:
// node assemble.mjs PAGE PACKAGE EDITOR OUTPUT. The editor's bundle, the
// package, the parts and the worker (these three as texts, ORVANE_PACKAGE,
// ORVANE_PARTS and ORVANE_WORKER, of which the script makes its Worker and
// its own module from Blob URLs) and the script go in deflated, as base64,
// and a loader inflates them: so the page stays one file, small, that
// opens from disk.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { deflateRawSync } from "node:zlib";

const [page, orvane, editor, output] = process.argv.slice(2);
const here = dirname(page);
// The WebAssembly in the package is base64, which deflates badly: it goes
// in as its bytes, and the loader puts its base64 back.
const wasmPattern = /(data:application\/octet-stream;base64,)([A-Za-z0-9+/=]+)/;
const orvaneText = readFileSync(orvane, "utf8");
const wasm = Buffer.from(orvaneText.match(wasmPattern)[2], "base64");
const script = [
    readFileSync(editor, "utf8"),
    `const ORVANE_PACKAGE = ${JSON.stringify(orvaneText.replace(wasmPattern, "$1@WASM@"))};`,
    `const ORVANE_PARTS = ${JSON.stringify(readFileSync(join(here, "parts.js"), "utf8"))};`,
    `const ORVANE_WORKER = ${JSON.stringify(readFileSync(join(here, "worker.js"), "utf8"))};`,
    readFileSync(join(here, "playground.js"), "utf8"),
].join("\n");
const packed = (bytes) => deflateRawSync(bytes, { level: 9, memLevel: 9 }).toString("base64");
const html = readFileSync(page, "utf8")
    .replace("/* STYLE */", () => readFileSync(join(here, "playground.css"), "utf8"))
    .replace("/* SCRIPT */", () => packed(Buffer.from(script)))
    .replace("/* WASM */", () => packed(wasm));
writeFileSync(output, html);
