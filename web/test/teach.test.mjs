// The playground as a teacher, in Debian's Chromium: every step explained
// in plain words, a token's history, the parser's error where it stands,
// the pass view's marks, keyboard use of every control, axe-core in both
// themes, and nothing that overflows at 800 or 1400 px.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, pageRecordingErrors } from "../browser.mjs";
import { editorText, putCaret } from "./editor.mjs";
import load from "../../build-web/package/index.js";

const root = fileURLToPath(new URL("../../", import.meta.url));
const pageUrl = pathToFileURL(root + "build-web/orvanec-playground.html").href;
const axeSource = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
let browser;
let page;
const errors = [];

async function open(source, width = 1400) {
    await page.setViewport({ width, height: 900 });
    await page.goto(pageUrl + "#src=" + Buffer.from(source).toString("base64url"));
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state === "ready");
}

// Puts the caret inside the first `text` of the source, `into` characters in.
async function caretOn(text, into = 1) {
    await putCaret(page, text, into);
    await page.waitForFunction(() => document.body.dataset.state === "ready");  // the steps come for a history
    return page.$$eval("#history-steps li", (all) => all.map((li) => li.textContent.replace(/\s+/g, " ")));
}

before(async () => {
    browser = await launch();
    page = await pageRecordingErrors(browser, errors);
    await open("var x : 4;");
});

after(async () => {
    await browser?.close();
});

test("every step has a plain description that names no code identifier", async () => {
    await page.click("#tab-passes");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    const steps = await page.$$eval("#step option", (all) => all.map((option) => option.value));
    assert.equal(steps.length, 9);
    const code = /TOK_|SYMBOLS|MUNCH_TABLE|KEYWORD_TABLE|InitialScanner|PruneWhitespace|Refine|Munch|Identify|Resolve/;
    for (const step of steps) {
        await page.select("#step", step);
        await page.waitForFunction(() => document.body.dataset.state === "ready");
        const [title, text] = await page.evaluate(() => [
            document.getElementById("step").selectedOptions[0].textContent,
            document.getElementById("step-description").textContent]);
        assert.ok(text.includes("Example") || text.includes("example"), `${title} has an example`);
        assert.doesNotMatch(title + text, code, title);
    }
    await page.select("#step", "5");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.match(await page.$eval("#step-description", (element) => element.textContent), /1\.5e-3/,
                 "the surprise is said where it arises");
});

test("a token's history: 1.5e-3, a digraph and a trigraph", async () => {
    await open("y = 1.5e-3 + a<:0:>;\n??=define N 1\n");
    const number = await caretOn("1.5e");
    assert.equal(number.length, 9);
    assert.match(number[5], /^Joining fractions merged "1", ".", "5e" into "1.5e"/);
    assert.match(number[6], /^Joining exponents left "1.5e" as it was \(NUMBER\)/);
    const digraph = await caretOn("<:");
    assert.match(digraph[4], /^Cutting out symbols cut "<" from "a<:0:>;"/);
    assert.match(digraph[7], /^Joining operators merged "<", ":" into "<:"/);
    const trigraph = await caretOn("??=", 0);
    assert.match(trigraph[0], /^Trigraph replacement replaced \?\?= in them/);
    assert.match(trigraph[8], /left "#" as it was|relabelled "#" from RAW to PREPROCESS/);
    // A step of the history opens the step view there, on the token's row.
    await page.click("#history-steps li:nth-child(8) a");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.equal(await page.$eval("#tab-passes", (tab) => tab.getAttribute("aria-selected")), "true");
    assert.equal(await page.$eval("#step", (select) => select.value), "7");
    assert.ok(await page.$("#pass-rows .row.selected"), "the token's row is marked");
});

test("the step view marks only what the step did, and absorbed tokens where they went", async () => {
    await open("x = 1 . 5 + a < < = b;");
    await page.click("#tab-passes");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    await page.select("#step", "5"); // joining fractions
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    const rows = await page.$$eval("#pass-rows .row", (all) =>
        all.map((row) => [row.children[3].textContent, row.children[4].textContent]));
    const marked = rows.filter(([, mark]) => mark !== "–");
    assert.deepEqual(marked, [["1.5", "merged"], [".", "absorbed"], ["5", "absorbed"]]);
    const counts = await page.$$eval("#step-counts li", (all) => all.map((li) => Number(li.dataset.count)));
    assert.equal(rows.length, counts[4], "every token of the list before has its row");
    await page.select("#step", "3"); // cutting into words: the stretch is cut, not dropped
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    const marks = await page.$$eval("#pass-rows .row", (all) => all.map((row) => row.children[4].textContent));
    assert.ok(marks.every((mark) => mark === "cut"), marks.join(" "));
    await page.select("#step", "2"); // whitespace pruning
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.ok((await page.$$eval("#pass-rows .row", (all) => all.length)) > 0);
    assert.equal(await page.$eval("#marks", (legend) => legend.hidden), false);
});

test("the parser's error first, at its place, and a jump to it", async () => {
    await open("var a : 4;\nvar b 8;\nz");
    await page.click("#tab-parser");
    assert.equal(await page.$eval("#parser-error-text", (element) => element.textContent),
                 "2:7: Expected ':', but found '8'");
    await page.click("#go-to-stop");
    const [start, end, focused] = await page.$eval("#source", (source) =>
        [editor.state.selection.main.from, editor.state.selection.main.to, document.activeElement === source]);
    assert.deepEqual([start, end, focused], [17, 18, true]);
    assert.match(await page.$eval("#parser-unknown-count", (element) => element.textContent), /^0 /);
    await open("var a : 4;\nvar b");
    await page.click("#tab-parser");
    assert.equal(await page.$eval("#parser-error-text", (element) => element.textContent),
                 "2:6: Expected ':', but found 'EOF'");
    await open("var a : 4; x y");
    await page.click("#tab-parser");
    assert.equal(await page.$eval("#parser-error", (element) => element.hidden), true);
    assert.match(await page.$eval("#parser-unknown-count", (element) => element.textContent), /^2 tokens/);
});

// The lines of the tokens the parser took alone come only once their fold
// is opened, and are the parser's own, in order.
test("the tokens that begin no declaration are the parser's lines once unfolded", async () => {
    const orvane = await load();
    for (const source of ["var a : 4; x \"y\" 12 var b : 2; ; ?", "z var q : 1; var r 2"]) {
        await open(source);
        await page.click("#tab-parser");
        assert.equal(await page.$eval("#parser-unknown-lines", (element) => element.textContent), "", source);
        await page.click("#parser-unknown summary");
        // The lines come from the worker once the fold is open.
        await page.waitForFunction(() => document.getElementById("parser-unknown-lines").textContent !== "");
        const lines = await page.$eval("#parser-unknown-lines", (element) => element.textContent);
        const unknown = orvane.parse(source).items.filter((item) => item.kind === "unknown");
        assert.ok(unknown.length > 0, source);
        assert.equal(lines, unknown.map((item) => Buffer.from(item.line).toString()).join("\n"), source);
        await page.click("#parser-unknown summary");
    }
    assert.deepEqual(errors, []);
});

test("comments are marked as comments, and the legend lists the keywords", async () => {
    await open("x /* note */ y // end\nvar");
    const comments = await page.$$eval("#source .k-COMMENT", (all) => all.map((span) => span.textContent));
    assert.deepEqual(comments, ["/* note */", "// end"]);
    const legend = await page.$eval("#legend", (element) => element.textContent);
    assert.match(legend, /COMMENT/);
    assert.match(legend, /where the parser stopped/);
    assert.match(await page.$eval("#word-list", (element) => element.textContent), /comptime/);
    assert.equal(await page.$eval("#notice", (element) => element.hidden), true,
                 "no notice for a text without zero bytes or foreign bytes");
});

test("the hover mark leaves with the pointer and with an edit", async () => {
    await open("alpha beta");
    const span = await page.$("#source span[data-i='1']");
    const box = await span.boundingBox();
    await page.mouse.move(box.x + 3, box.y + box.height / 2);
    assert.ok(await page.$("#source .hover"));
    await page.mouse.move(5, 5);
    // The browser sends the pointer's leaving with its next frame.
    await page.waitForFunction(() => document.querySelector("#source .hover") === null, { timeout: 2000 });
    await page.mouse.click(box.x + 3, box.y + box.height / 2);
    await page.mouse.move(box.x + 3, box.y + box.height / 2 + 1);
    await page.waitForFunction(() => document.querySelector("#token-rows .hover") !== null);
    await page.keyboard.type("x");
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.equal(await page.$("#token-rows .hover"), null);
});

test("every control is reached with Tab, and the tabs work with arrow keys", async () => {
    await open("var x : 4;");
    await page.evaluate(() => document.activeElement?.blur());
    // The history's links come between the editor and the tabs when the
    // caret stands on a token, so the walk goes on until the table.
    const order = [];
    for (let i = 0; i < 40 && !order.includes("token-rows"); i++) {
        await page.keyboard.press("Tab");
        order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName));
    }
    for (const id of ["open-file", "copy-link", "theme", "source", "tab-tokens", "token-rows"]) {
        assert.ok(order.includes(id), `${id} in ${order.join(" ")}`);
    }
    assert.ok(order.indexOf("open-file") < order.indexOf("source"));
    assert.ok(!order.includes("highlight") && !order.includes("file") && !order.includes("tab-passes"));
    await page.focus("#tab-tokens");
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id,
                                                document.getElementById("passes-view").hidden]),
                     ["tab-passes", false]);
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-parser");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tab-tokens");
    const chooser = page.waitForFileChooser();
    await page.focus("#open-file");
    await page.keyboard.press("Enter");
    await (await chooser).cancel();
});

test("the theme is remembered", async () => {
    await page.select("#theme", "dark");
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.equal(await page.$eval("#theme", (select) => select.value), "dark");
    await page.select("#theme", "system");
});

test("axe-core finds nothing serious in either theme", async () => {
    await open("??=include \"io\"\nvar count : 4; // size\nvar broken 8;\n");
    await page.addScriptTag({ path: axeSource });
    for (const theme of ["light", "dark"]) {
        await page.select("#theme", theme);
        for (const tab of ["tokens", "passes", "report", "parser"]) {
            await page.click(`#tab-${tab}`);
            const found = await page.evaluate(async () => {
                const results = await axe.run(document, { resultTypes: ["violations"] });
                return results.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
                    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`);
            });
            assert.deepEqual(found, [], `${theme}, ${tab}`);
        }
    }
    await page.select("#theme", "system");
});

test("nothing overflows or overlaps at 800 and 1400 px", async () => {
    for (const width of [800, 1400]) {
        await open("var a_rather_long_identifier_that_goes_on_and_on_and_on_and_on : 4; \"" +
                   "a long string literal ".repeat(8) + "\"\n", width);
        for (const tab of ["tokens", "passes", "report", "parser"]) {
            await page.click(`#tab-${tab}`);
            const problems = await page.evaluate(() => {
                const found = [];
                if (document.documentElement.scrollWidth > window.innerWidth) found.push("the page scrolls sideways");
                for (const row of document.querySelectorAll(".row")) {
                    const cells = [...row.children].map((cell) => cell.getBoundingClientRect());
                    for (let k = 1; k < cells.length; k++) {
                        if (cells[k].width > 0 && cells[k].left < cells[k - 1].right - 0.5) {
                            found.push("cells overlap in " + row.textContent.slice(0, 30));
                        }
                    }
                }
                for (const id of ["views", "source-pane"]) {
                    const box = document.getElementById(id).getBoundingClientRect();
                    if (box.right > window.innerWidth + 0.5) found.push(id + " runs past the window");
                }
                return found;
            });
            assert.deepEqual(problems, [], `${width} px, ${tab}`);
        }
    }
});

test("no page error was raised", () => {
    assert.deepEqual(errors, []);
});
