// Where the page lexes a text: a short one on the page, in the task of the
// edit, so that its views are drawn in the editor's own frame; a long one
// in the Worker, so that typing goes on meanwhile. Whichever lexed it, the
// latest text wins.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, pageRecordingErrors } from "../browser.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));
const pageUrl = pathToFileURL(root + "build-web/orvanec-playground.html").href;
const orvanec = process.env.ORVANEC ?? root + "build/orvanec";
const scratch = mkdtempSync(join(tmpdir(), "orvanec-thread-"));
let browser;
let page;
let limit;
const errors = [];

function native(text) {
    const file = join(scratch, "native.orv");
    writeFileSync(file, text);
    return execFileSync(orvanec, [file], { encoding: "utf8", maxBuffer: 1 << 26 });
}

const tokenCount = (text) => native(text).split("\n").filter((line) => line.startsWith("[0x")).length;

// `count` declarations and a word that step 7 joins; of `size` bytes at
// least, padded with a comment.
function declarations(count, size = 0) {
    const text = Array.from({ length: count }, (_, i) => `var v${i} : ${i};\n`).join("") + "n = size - 1;\n";
    return text.length >= size ? text : text + "/*" + "-".repeat(size - text.length) + "*/\n";
}

const ready = () => page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 60000 });

// What the shown tab states of the text, and the page's counts.
function shownFacts() {
    const rowCount = (id) => Number(document.getElementById(id).closest("[aria-rowcount]").getAttribute("aria-rowcount"));
    const tab = document.querySelector("[role=tab][aria-selected=true]").id.slice(4);
    const facts = {
        tokens: () => rowCount("token-rows") - 1,
        passes: () => Number(document.querySelector("#step-counts li:last-child").dataset.count),
        report: () => reportLines.text,
        parser: () => rowCount("parser-declarations"),
    };
    return { tab, shown: facts[tab](), counts: document.getElementById("counts").textContent,
             state: document.body.dataset.state };
}

before(async () => {
    browser = await launch();
    page = await pageRecordingErrors(browser, errors);
    await page.goto(pageUrl);
    await ready();
    limit = await page.evaluate(() => pageLimit);
    await page.evaluate((facts) => { window.shownFacts = new Function(`return (${facts})()`); }, shownFacts.toString());
});

after(async () => {
    await browser?.close();
});

// The text is put over the whole in the editor as a user's edit is, and
// what the page shows is read before any other task runs: the microtasks
// that the edit queued come first. Nothing is sent to the worker.
test("a short text's views are drawn in the task of its edit, with no word from the worker", async () => {
    const expected = (text) => ({ tokens: tokenCount(text), passes: tokenCount(text), report: native(text),
                                  parser: (text.match(/^var /gm) ?? []).length });
    for (const [tab, text] of [["tokens", declarations(3)], ["passes", declarations(40)],
                               ["report", declarations(2, limit - 100)], ["parser", declarations(7)]]) {
        await page.click(`#tab-${tab}`);
        await ready();
        const { facts, posted, later } = await page.evaluate(async (text) => {
            const posted = [];
            const post = worker.postMessage.bind(worker);
            worker.postMessage = (job, ...transfer) => {
                posted.push(job.edit);
                post(job, ...transfer);
            };
            let later = false;
            setTimeout(() => { later = true; });
            editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
            await null;
            const facts = window.shownFacts();
            const seen = { facts, posted, later };
            delete worker.postMessage;
            return seen;
        }, text);
        assert.equal(later, false, `${tab}: read in the edit's task`);
        assert.deepEqual(posted, [], tab);
        assert.equal(facts.shown, expected(text)[tab], tab);
        assert.match(facts.counts, new RegExp(`^${text.length} bytes, ${tokenCount(text)} tokens$`), tab);
        // The parts that no view shown needs come in the tasks after.
        await ready();
        assert.deepEqual({ ...await page.evaluate(() => window.shownFacts()), state: facts.state }, facts, tab);
    }
    await page.click("#tab-tokens");
    assert.deepEqual(errors, []);
});

// A text longer than the page's bound goes to the worker: right after the
// edit the page still waits, and the views come with the worker's answer.
test("a long text goes to the worker", async () => {
    for (const text of [declarations(20, limit + 1), declarations(Math.ceil(limit / 10))]) {
        assert.ok(text.length > limit);
        const { posted, state } = await page.evaluate(async (text) => {
            const posted = [];
            const post = worker.postMessage.bind(worker);
            worker.postMessage = (job, ...transfer) => {
                posted.push([job.bytes.length, job.parts]);
                post(job, ...transfer);
            };
            editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
            await null;
            const state = document.body.dataset.state;
            delete worker.postMessage;
            return { posted, state };
        }, text);
        assert.equal(state, "busy");
        assert.equal(posted.length, 1);
        assert.equal(posted[0][0], text.length);
        assert.ok(posted[0][1].includes("tokenize"), posted[0][1].join());
        await ready();
        const facts = await page.evaluate(() => window.shownFacts());
        assert.equal(facts.shown, tokenCount(text));
    }
    assert.deepEqual(errors, []);
});

// A short text of many one-byte tokens costs what a long one does: read
// once on the page, it sends the keys that edit it to the worker; a text
// put in its place is read on the page again.
test("a short text of many tokens sends the keys after it to the worker", async () => {
    const dense = ";".repeat(Math.floor(limit / 2));
    const sparse = declarations(3);
    const sentBy = async (text) => page.evaluate(async (text) => {
        const posted = [];
        const post = worker.postMessage.bind(worker);
        worker.postMessage = (job, ...transfer) => {
            posted.push(job.bytes.length);
            post(job, ...transfer);
        };
        editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
        await null;
        delete worker.postMessage;
        return posted.filter((length) => length > 0).length > 0 ? "worker" : "page";
    }, text);
    assert.ok(dense.length * 1 > await page.evaluate(() => pageTokens));
    assert.deepEqual([await sentBy(sparse), await sentBy(dense)], ["page", "page"]);
    await ready();
    assert.equal(await sentBy(dense + ";"), "worker");
    await ready();
    assert.equal(await sentBy(sparse), "page");
    await ready();
    const facts = await page.evaluate(() => window.shownFacts());
    assert.equal(facts.shown, tokenCount(sparse));
    assert.deepEqual(errors, []);
});

// Texts of both sizes one after another: the worker's answers for a long
// text that a short one followed are held back until the short one is
// shown, then let in; a short text that a long one follows in the same
// task is never drawn. Either way the views end on the last text.
test("the latest text wins across the page and the worker", async () => {
    const long = declarations(30, limit + 5000);
    const short = declarations(4);
    await page.click("#tab-report");
    await ready();
    const sequences = [[long, short], [short, long], [long, short, long.replace("v0", "w0")],
                       [short, long, short.replace("v1", "w1"), long.replace("v2", "w2"), short.replace("v3", "w3")]];
    for (const texts of sequences) {
        const { stale, last } = await page.evaluate(async (texts) => {
            const held = [];
            const deliver = worker.onmessage;
            worker.onmessage = (event) => { held.push(event); };
            const edits = [];
            for (const text of texts) {
                editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
                edits.push(edit);
            }
            // The worker answers what it began of a long text before it
            // sees that the page took a newer one.
            const longEdits = edits.filter((_, k) => new TextEncoder().encode(texts[k]).length > pageLimit);
            await new Promise((resolve) => {
                const seen = () => held.length > 0 || longEdits.length === 0 ? resolve() : setTimeout(seen, 5);
                seen();
            });
            worker.onmessage = deliver;
            held.forEach(deliver);
            return { stale: held.filter((event) => event.data.edit !== edit).length, last: edits.at(-1) };
        }, texts);
        await ready();
        const facts = await page.evaluate(() => window.shownFacts());
        const text = texts.at(-1);
        assert.equal(facts.shown, native(text), `${texts.map((t) => t.length)}: ${stale} stale answers, edit ${last}`);
        assert.match(facts.counts, new RegExp(`^${text.length} bytes, `));
        assert.equal(await page.evaluate(() => reportLines.text), native(text));
    }
    await page.click("#tab-tokens");
    assert.deepEqual(errors, []);
});
