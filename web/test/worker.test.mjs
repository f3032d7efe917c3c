// The page's Worker in Chromium: the latest text wins. Texts sent one after
// another faster than the worker lexes them are abandoned between parts,
// what comes for them is dropped, and the views show the last text.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, pageRecordingErrors } from "../browser.mjs";
import { editorText, typeOver } from "./editor.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));
const pageUrl = pathToFileURL(root + "build-web/orvanec-playground.html").href;
const orvanec = process.env.ORVANEC ?? root + "build/orvanec";
const scratch = mkdtempSync(join(tmpdir(), "orvanec-worker-"));
let browser;
let page;
const errors = [];

function native(text, ...options) {
    const file = join(scratch, "native.orv");
    writeFileSync(file, text);
    return execFileSync(orvanec, [...options, file], { encoding: "utf8" });
}

before(async () => {
    browser = await launch();
    page = await pageRecordingErrors(browser, errors);
    await page.goto(pageUrl);
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    // Short texts are lexed on the page: here every text goes to the worker.
    await page.evaluate(() => { pageLimit = 0; });
});

after(async () => {
    await browser?.close();
});

// The texts are sent in one go, so each reaches the worker before it has
// finished the first part of the one before: only the last is lexed whole.
// A long text goes first, so that the worker is still lexing it when the
// others come, however slowly the page's thread posts them.
test("a newer text abandons the work on an older one, and only the latest is shown", async () => {
    const long = "var v : 1;\n".repeat(20000);
    const cases = [
        [long, "var a : 4;", "var b : 8; x", "size - 1;"],
        [long, "x", "y", "z", "w", "var last : 2;"],
    ];
    for (const texts of cases) {
        const { parts, edits } = await page.evaluate(async (texts) => {
            const parts = [];
            const deliver = worker.onmessage;
            worker.onmessage = (event) => {
                parts.push([event.data.edit, event.data.part]);
                deliver(event);
            };
            const edits = [];
            document.body.dataset.state = "busy";
            for (const data of texts.map((text) => new TextEncoder().encode(text))) {
                bytes = data;
                send();
                edits.push(edit);
            }
            // The editor shows the last, as setBytes would have set it.
            shown = decodeForEditor(bytes);
            setEditorText(shown.text);
            await new Promise((resolve) => {
                const seen = () => document.body.dataset.state === "ready" ? resolve() : setTimeout(seen, 10);
                seen();
            });
            worker.onmessage = deliver;
            return { parts, edits };
        }, texts);
        const last = edits[edits.length - 1];
        const partsOf = (edit) => parts.filter(([e]) => e === edit).map(([, part]) => part);
        // The Tokens tab is shown and no history: the steps are not made.
        assert.deepEqual(partsOf(last), ["tokenize", "parse", "report", "positions"], texts.slice(1).join(" | "));
        for (const older of edits.slice(0, -1)) {
            assert.ok(!partsOf(older).includes("positions"), `${older}: ${partsOf(older)}`);
        }
        assert.ok(partsOf(edits[1]).length === 0, "the second text is never begun");
        assert.deepEqual(partsOf(edits[0]), ["tokenize"], "the long text is abandoned after its first part");
        // The report is built when its tab is shown.
        const report = await page.evaluate(() => {
            document.getElementById("tab-report").click();
            const text = reportLines.text;
            document.getElementById("tab-tokens").click();
            return text;
        });
        assert.equal(report, native(texts[texts.length - 1]));
        assert.equal(await editorText(page), texts[texts.length - 1]);
    }
    assert.deepEqual(errors, []);
});

// The steps cost more than all the other parts: they are made for a text
// only once the step view or a token's history asks for them, and then
// only the step shown or the token's history.
test("the steps are made only when a view that shows them is open", async () => {
    const ready = () => page.waitForFunction(() => document.body.dataset.state === "ready");
    const views = [
        ["the step view", () => document.getElementById("tab-passes").click(),
         () => document.getElementById("tab-tokens").click(), `steps/${await page.$eval("#step", (step) => step.value)}`],
        ["a history", () => selectToken(0), () => selectToken(-1), "history/0"],
    ];
    await page.evaluate(() => {
        window.parts = [];
        const deliver = worker.onmessage;
        worker.onmessage = (event) => {
            window.parts.push(event.data.part);
            deliver(event);
        };
    });
    for (const [k, [view, open, close, part]] of views.entries()) {
        const text = `var s${k} : 4; size - 1;`;
        await typeOver(page, text);
        await ready();
        const before = await page.evaluate(() => window.parts.splice(0));
        await page.evaluate(open);
        await ready();
        const [after, last, history] = await page.evaluate(() => [window.parts.splice(0),
            Number(document.querySelector("#step-counts li:last-child")?.dataset.count),
            document.querySelectorAll("#history-steps li").length]);
        await page.evaluate(close);
        assert.ok(!before.some((made) => /^(steps|history)\//.test(made)), `${view}: ${before}`);
        assert.deepEqual(after, [part], view);
        if (k === 0) assert.equal(last, native(text).split("\n").filter((line) => line.startsWith("[0x")).length);
        else assert.equal(history, 9);
    }
    assert.deepEqual(errors, []);
});

// On the Report tab the report is drawn as soon as its part comes, and its
// --positions form, which takes the worker longer, when that one does: the
// part is held back here to see the first pane drawn without it.
test("the report is shown before its --positions form comes", async () => {
    await page.click("#tab-report");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    await page.evaluate(() => {
        window.panes = () => ["report", "report-positions"].map((id) => document.getElementById(id).textContent);
    });
    for (const text of ["var held : 4; size - 1;", "x = 1 . 5;\n??=define N 2\n"]) {
        await page.evaluate(() => {
            window.deliver = worker.onmessage;
            window.held = null;
            worker.onmessage = (event) => {
                if (event.data.part === "positions") window.held = event; else window.deliver(event);
            };
        });
        await typeOver(page, text);
        const [whileHeld, state] = await page.evaluate(async () => {
            const deliver = window.deliver;
            await new Promise((resolve) => {
                const seen = () => window.held !== null ? resolve() : setTimeout(seen, 10);
                seen();
            });
            const shown = [window.panes(), document.body.dataset.state];
            worker.onmessage = deliver;
            deliver(window.held);
            return shown;
        });
        await page.waitForFunction(() => document.body.dataset.state === "ready");
        const done = await page.evaluate(() => window.panes());
        assert.equal(state, "busy", text);
        assert.equal(whileHeld[0], native(text), text);
        assert.notEqual(whileHeld[1], native(text, "--positions"), text);
        assert.deepEqual(done, [native(text), native(text, "--positions")], text);
    }
    await page.click("#tab-tokens");
    assert.deepEqual(errors, []);
});

// A caret moved onto another token while the history of the one before is
// on its way selects that token: the text is lexed, only a history is to
// come. The first history is held back here until the caret has moved.
test("a caret moved while a history comes selects its token", async () => {
    await typeOver(page, "alpha = beta;");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    const [chosen, heading] = await page.evaluate(async () => {
        const deliver = worker.onmessage;
        let held = null;
        worker.onmessage = (event) => {
            if (held === null && event.data.part === "history/0") held = event; else deliver(event);
        };
        const caret = (at) => editor.dispatch({ selection: { anchor: at } });
        caret(1);  // on "alpha"
        await new Promise((resolve) => {
            const seen = () => held !== null ? resolve() : setTimeout(seen, 5);
            seen();
        });
        caret(9);  // on "beta"
        worker.onmessage = deliver;
        deliver(held);
        await new Promise((resolve) => {
            const seen = () => document.body.dataset.state === "ready" ? resolve() : setTimeout(seen, 5);
            seen();
        });
        return [selected, document.getElementById("history-title").textContent];
    });
    assert.equal(chosen, 2);
    assert.match(heading, /^History of "beta"/);
    assert.deepEqual(errors, []);
});

// A long text's step runs to megabytes: the page holds only the shown
// step's rows, and a step shown again is asked of the worker again.
test("only the shown step's rows are held, and a step shown again is asked for again", async () => {
    const ready = () => page.waitForFunction(() => document.body.dataset.state === "ready");
    await typeOver(page, "x = 1 . 5 + size - 1;");
    await ready();
    await page.click("#tab-passes");
    await ready();
    await page.evaluate(() => {
        window.stepParts = [];
        const deliver = worker.onmessage;
        worker.onmessage = (event) => {
            window.stepParts.push(event.data.part);
            deliver(event);
        };
    });
    const seen = [];
    for (const step of ["5", "8", "5"]) {
        await page.select("#step", step);
        await ready();
        seen.push(await page.evaluate(() => [window.stepParts.splice(0),
            Object.keys(arrived).filter((part) => part.startsWith("steps/")),
            document.querySelectorAll("#pass-rows .row").length > 0]));
    }
    assert.deepEqual(seen, [[["steps/5"], ["steps/5"], true], [["steps/8"], ["steps/8"], true],
                            [["steps/5"], ["steps/5"], true]]);
    await page.evaluate(() => {
        const select = document.getElementById("step");
        select.value = String(select.options.length - 1);
        select.dispatchEvent(new Event("change"));
    });
    await ready();
    await page.click("#tab-tokens");
    assert.deepEqual(errors, []);
});

// A user's edit goes to the worker as the editor is handed it, before the
// editor takes it in and draws it: the worker lexes while the editor draws.
test("a user's edit reaches the worker before the editor takes it", async () => {
    const ready = () => page.waitForFunction(() => document.body.dataset.state === "ready");
    await typeOver(page, "var a : 4;");
    await ready();
    await page.evaluate(() => {
        window.posted = [];
        const post = worker.postMessage.bind(worker);
        worker.postMessage = (job, ...transfer) => {
            window.posted.push([new TextDecoder().decode(job.bytes), editor.state.doc.toString()]);
            post(job, ...transfer);
        };
    });
    const cases = [
        ["a key typed", () => page.keyboard.type("x"), "var a : 4;", "var a : 4;x"],
        ["a key deleting", () => page.keyboard.press("Backspace"), "var a : 4;x", "var a : 4;"],
        ["a text put over the whole", () => typeOver(page, "size - 1;"), "var a : 4;", "size - 1;"],
    ];
    for (const [what, act, before, after] of cases) {
        await act();
        await ready();
        const posted = await page.evaluate(() => window.posted.splice(0));
        assert.deepEqual(posted[0], [after, before], what);
        assert.ok(posted.every(([sent]) => sent === after), `${what}: ${JSON.stringify(posted)}`);
        assert.equal(await editorText(page), after, what);
    }
    await page.evaluate(() => { delete worker.postMessage; });
    assert.deepEqual(errors, []);
});

// A worker that ends mid-job (ended from the console here, as the browser
// may end it) is started anew, and the new one is asked for what the old
// one left undone: the latest text is lexed whole, and the page goes on.
// One that ends twice on the same text leaves the views with the last text
// lexed and says so, where asking again might never end.
test("a worker that ends is started anew, and the latest text is lexed", async () => {
    const ready = () => page.waitForFunction(() => document.body.dataset.state === "ready");
    const reportOf = () => page.evaluate(() => {
        document.getElementById("tab-report").click();
        const text = reportLines.text;
        document.getElementById("tab-tokens").click();
        return text;
    });
    const long = "var v : 1;\nx = 1.5e-3;\n".repeat(20000);
    const nativeLong = (text) => {
        writeFileSync(join(scratch, "long.orv"), text);
        return execFileSync(orvanec, [join(scratch, "long.orv")], { encoding: "utf8", maxBuffer: 1 << 28 });
    };
    // (what, what the page does while the worker ends)
    const cases = [
        ["mid-job", (text) => { setBytes(new TextEncoder().encode(text), null); worker.terminate(); }],
        ["idle, then a text", async (text) => {
            const ended = worker;
            ended.terminate();
            await new Promise((resolve) => {
                const started = () => worker !== ended ? resolve() : setTimeout(started, 5);
                started();
            });
            setBytes(new TextEncoder().encode(text), null);
        }],
    ];
    for (const [what, act] of cases) {
        const text = `${long}var ${what.replace(/\W/g, "_")} : 4;\n`;
        const before = await page.evaluate(() => worker);
        await page.evaluate(`(${act})(${JSON.stringify(text)})`);
        await ready();
        assert.equal(await reportOf(), nativeLong(text), what);
        assert.ok(await page.evaluate((old) => worker !== old, before), what);
        assert.equal(await page.$eval("#status", (element) => element.className), "", what);
    }
    const text = `${long}var twice : 4;\n`;
    await page.evaluate(async (text) => {
        setBytes(new TextEncoder().encode(text), null);
        const first = worker;
        first.terminate();
        await new Promise((resolve) => {
            const started = () => worker !== first ? resolve() : setTimeout(started, 0);
            started();
        });
        worker.terminate();
    }, text);
    await ready();
    assert.match(await page.$eval("#status", (element) => element.textContent), /started anew/);
    await page.evaluate(() => setBytes(new TextEncoder().encode("var after : 8;"), null));
    await ready();
    assert.equal(await reportOf(), native("var after : 8;"));
    assert.deepEqual(errors, []);
});
