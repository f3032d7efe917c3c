// The playground's speed on long texts in Debian's headless Chromium: the
// sample repeated to 20,000 and 3,000 lines, and for each
//   - a key typed mid-file, per tab: from the key to the frame after the
//     shown view is drawn for the new text, and to the frame after the page
//     is ready again, every part it asked for come and drawn (the median of
//     KEYS keys, and the worst); and to the frame after the editor drew the
//     key itself, before any answer of the Worker;
//   - 7 keys sent 80 ms apart (Tokens and Steps tabs): how long until all
//     were taken, and the longest that one waited to be taken;
//   - switching to the Report tab: from the click to the frame after the
//     page is ready;
//   - opening a #src= link of the whole text: from navigation until the
//     frame after the counts first show it, and until the page is ready;
//   - the floor that the browser's text area sets: the same text in a page
//     with a text area alone, styled as the editor's, a key typed mid-file
//     until the frame after it.
// [LINES=3000,20000] node bench.mjs [PAGE.html] (build-web/orvanec-playground.html by
// default).
// A benchmark, not a test: the figures go to the README by hand.
import { readFileSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch } from "./browser.mjs";

const root = fileURLToPath(new URL("../", import.meta.url));
const pageFile = process.argv[2] ?? root + "build-web/orvanec-playground.html";
const KEYS = Number(process.env.KEYS ?? 9);
const TABS = ["tokens", "passes", "report", "parser"];
const sample = readFileSync(root + "examples/sample.orv", "utf8").replace(/\n$/, "").split("\n");

const linesOf = (count) => Array.from({ length: count }, (_, i) => sample[i % sample.length]).join("\n") + "\n";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${Math.round(value)} ms`;
const pause = (wait) => new Promise((resolve) => setTimeout(resolve, wait));

async function ready(page) {
    await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 600000, polling: 5 });
}

async function open(page, text) {
    await page.goto(pathToFileURL(pageFile).href + "#src=" + Buffer.from(text).toString("base64url"));
    await page.reload();
    await ready(page);
}

// In the page: the time of the next key's keydown, of the frame after the
// shown tab's view next changes, and of the frame after the page is next
// ready; the caret put mid-file.
async function arm(page, tab) {
    await page.evaluate((tab) => {
        const source = document.getElementById("source");
        const text = editor.state.doc.toString();
        const at = text.indexOf("\n", text.length >> 1);
        editor.focus();
        editor.dispatch({ selection: { anchor: at }, scrollIntoView: true });
        window.bench = { key: 0, shown: 0, ready: 0, typed: 0 };
        source.addEventListener("keydown", () => { window.bench.key = performance.now(); }, { capture: true });
        const frameAfter = (what) => requestAnimationFrame(() => { window.bench[what] ||= performance.now(); });
        new MutationObserver(() => { if (window.bench.key > 0) frameAfter("shown"); })
            .observe(document.getElementById(`${tab}-view`), { childList: true, characterData: true, subtree: true });
        new MutationObserver(() => { if (window.bench.key > 0) frameAfter("typed"); })
            .observe(source, { childList: true, characterData: true, subtree: true });
        new MutationObserver(() => { if (window.bench.key > 0 && document.body.dataset.state === "ready") frameAfter("ready"); })
            .observe(document.body, { attributes: true, attributeFilter: ["data-state"] });
    }, tab);
}

async function keyLatency(page) {
    const shown = [];
    const done = [];
    const typed = [];
    for (let k = 0; k < KEYS; k++) {
        await page.evaluate(() => { window.bench = { key: 0, shown: 0, ready: 0, typed: 0 }; });
        // The key held until the page is ready, as a typist's is for tens of
        // milliseconds: a key's release is an input too, and Chromium holds
        // back the Worker's answer until the frame after each input.
        const letter = "abcdefghijklmnop"[k % 16];
        await page.keyboard.down(letter);
        await page.waitForFunction(() => window.bench.shown > 0 && window.bench.ready > 0,
                                   { timeout: 600000, polling: 5 });
        await page.keyboard.up(letter);
        const { key, shown: drawn, ready, typed: edited } = await page.evaluate(() => window.bench);
        shown.push(drawn - key);
        done.push(ready - key);
        typed.push(edited - key);
    }
    return { shown, done, typed };
}

// Keys sent on a fixed beat: each waits from its beat until the page takes it.
async function burst(page) {
    const start = performance.now();
    const waits = [];
    for (let k = 0; k < 7; k++) {
        const beat = start + 80 * k;
        if (performance.now() < beat) await pause(beat - performance.now());
        await page.keyboard.type("qrstuvw"[k]);
        waits.push(performance.now() - beat);
    }
    const taken = performance.now() - start;
    await ready(page);
    return { taken, longest: Math.max(...waits) };
}

async function tabSwitch(page, tab) {
    await page.click("#tab-tokens");
    await ready(page);
    const time = await page.evaluate((tab) => new Promise((resolve) => {
        const button = document.getElementById(`tab-${tab}`);
        const start = performance.now();
        button.click();
        const frame = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
        const ready = () => document.body.dataset.state === "ready" ? frame() : setTimeout(ready, 1);
        ready();
    }), tab);
    await ready(page);
    return time;
}

// From navigation until the counts first show the text, and until ready.
async function linkOpen(page, text) {
    await page.goto("about:blank");
    await page.evaluateOnNewDocument(() => {
        addEventListener("DOMContentLoaded", () => {
            new MutationObserver((_, observer) => requestAnimationFrame(() => {
                window.shownAt = performance.now();
                observer.disconnect();
            })).observe(document.getElementById("counts"), { childList: true, characterData: true, subtree: true });
        });
    });
    await page.goto(pathToFileURL(pageFile).href + "#src=" + Buffer.from(text).toString("base64url"));
    await ready(page);
    await page.waitForFunction(() => window.shownAt > 0, { polling: 5 });
    return page.evaluate(() => [window.shownAt, performance.now()]);
}

async function bareTextArea(browser, text) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await page.setContent(`<!doctype html><textarea id="source" spellcheck="false" wrap="off"
        style="width:620px;height:560px;padding:8px;font:13px/20px monospace;white-space:pre"></textarea>`);
    await page.evaluate((text) => {
        const source = document.getElementById("source");
        source.value = text;
        const at = text.indexOf("\n", text.length >> 1);
        source.focus();
        source.setSelectionRange(at, at);
        window.bench = { key: 0, shown: 0 };
        source.addEventListener("keydown", () => { window.bench.key = performance.now(); }, { capture: true });
        source.addEventListener("input", () => requestAnimationFrame(() => { window.bench.shown = performance.now(); }));
    }, text);
    const times = [];
    for (let k = 0; k < KEYS; k++) {
        await page.evaluate(() => { window.bench = { key: 0, shown: 0 }; });
        await page.keyboard.type("abcdefghijklmnop"[k % 16]);
        await page.waitForFunction(() => window.bench.shown > 0, { polling: 5 });
        times.push(await page.evaluate(() => window.bench.shown - window.bench.key));
    }
    await page.close();
    return times;
}

async function measure(browser, lines) {
    const text = linesOf(lines);
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await open(page, text);
    const tokens = await page.$eval("#counts", (element) => element.textContent);
    console.log(`\n${lines} lines (${tokens})`);
    const bare = await bareTextArea(browser, text);
    console.log(`  a key in a bare text area, until the frame after it: median ${ms(median(bare))},` +
                ` worst ${ms(Math.max(...bare))}`);
    for (const tab of TABS) {
        await page.click(`#tab-${tab}`);
        await ready(page);
        await arm(page, tab);
        const { shown, done, typed } = await keyLatency(page);
        console.log(`  key, ${tab} tab: shown median ${ms(median(shown))}, worst ${ms(Math.max(...shown))};` +
                    ` ready median ${ms(median(done))}, worst ${ms(Math.max(...done))};` +
                    ` the editor's own frame median ${ms(median(typed))}`);
    }
    if (lines >= 20000) {
        for (const tab of ["tokens", "passes"]) {
            await page.click(`#tab-${tab}`);
            await ready(page);
            await arm(page, tab);
            const { taken, longest } = await burst(page);
            console.log(`  7 keys 80 ms apart, ${tab} tab: all taken in ${ms(taken)}, longest wait ${ms(longest)}`);
        }
        console.log(`  switch to the Report tab: ${ms(await tabSwitch(page, "report"))}`);
        const [shown, done] = await linkOpen(page, text);
        console.log(`  open the link (${Math.round(Buffer.from(text).toString("base64url").length / 1024)} K` +
                    ` characters): shown in ${ms(shown)}, ready in ${ms(done)}`);
    }
    await page.close();
}

const browser = await launch();
try {
    console.log(`${pageFile}, ${readFileSync(pageFile).length} bytes`);
    for (const lines of (process.env.LINES ?? "3000,20000").split(",")) await measure(browser, Number(lines));
} finally {
    await browser.close();
}
