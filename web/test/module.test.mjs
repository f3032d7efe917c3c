// The module in node, against the golden files: the report it writes for
// each source is the program's, byte for byte, with and without positions.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../", import.meta.url));
const OrvaneModule = createRequire(import.meta.url)(root + "build-web/orvane-module.js");
const golden = root + "tests/golden/";

// The first two parts of the module's block: the report, then the report
// with positions, each a little-endian length and its bytes.
function reports(module, source) {
    const input = module._malloc(Math.max(source.length, 1));
    module.HEAPU8.set(source, input);
    const sizeSlot = module._malloc(4);
    const block = module._PlaygroundRun(input, source.length, sizeSlot);
    const data = module.HEAPU8.slice(block, block + module.HEAPU32[sizeSlot >> 2]);
    [input, sizeSlot, block].forEach((p) => module._free(p));
    const view = new DataView(data.buffer);
    const plainSize = view.getUint32(0, true);
    const plain = Buffer.from(data.subarray(4, 4 + plainSize));
    const positionedSize = view.getUint32(4 + plainSize, true);
    const positioned = Buffer.from(data.subarray(8 + plainSize, 8 + plainSize + positionedSize));
    return { plain, positioned };
}

test("the module's reports are the program's on every golden file", async () => {
    const module = await OrvaneModule({ print: () => {}, printErr: () => {} });
    const sources = readdirSync(golden).filter((name) => name.endsWith(".src"));
    assert.ok(sources.length >= 3);
    for (const name of sources) {
        const { plain, positioned } = reports(module, readFileSync(golden + name));
        assert.deepEqual(plain, readFileSync(golden + name.replace(/\.src$/, ".out")), name);
        const withPositions = golden + name.replace(/\.src$/, ".positions.out");
        if (existsSync(withPositions)) {
            assert.deepEqual(positioned, readFileSync(withPositions), name + " with positions");
        }
    }
});
