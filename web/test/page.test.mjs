// The page in Debian's Chromium, driven by puppeteer-core: what a user types,
// a file opened as bytes and a #src= link each give the program's own report
// for the same bytes; the source is highlighted by kind, the pass view
// counts the tokens of every step, and the page raises no error.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { deflateRawSync } from "node:zlib";
import { launch, pageRecordingErrors } from "../browser.mjs";
import { editorText, putCaret } from "./editor.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));
const pageUrl = pathToFileURL(root + "build-web/orvanec-playground.html").href;
const orvanec = process.env.ORVANEC ?? root + "build/orvanec";
const scratch = mkdtempSync(join(tmpdir(), "orvanec-page-"));
let browser;
let page;
const errors = [];

function native(bytes) {
    const file = join(scratch, "native.orv");
    writeFileSync(file, bytes);
    return execFileSync(orvanec, [file]);
}

async function ready() {
    await page.waitForFunction(() => document.body.dataset.state === "ready");
}

// The report's bytes: its text, or, where it is not UTF-8 and the text
// shows escapes, the bytes that the page keeps beside it.
// The report is built when its tab is shown: the tab is opened for it, and
// the one that was open opened again.
async function reportBytes() {
    const [text, encoded] = await page.evaluate(() => {
        const open = document.querySelector("[role=tab][aria-selected=true]");
        document.getElementById("tab-report").click();
        const report = [reportLines.text, document.getElementById("report").dataset.bytes];
        open.click();
        return report;
    });
    return encoded ? Buffer.from(encoded, "base64url") : Buffer.from(text, "utf8");
}

before(async () => {
    browser = await launch();
    page = await pageRecordingErrors(browser, errors);
    await page.setViewport({ width: 1400, height: 900 });
    await page.goto(pageUrl);
    await ready();
});

after(async () => {
    await browser?.close();
});

test("what is typed is lexed as the program lexes it", async () => {
    await page.click("#source");
    await page.keyboard.down("Control");
    await page.keyboard.press("a");
    await page.keyboard.up("Control");
    await page.keyboard.press("Backspace");
    const typed = "var count : 4;\nint y = 1.5e+3 <<= x; /* note */ \"s\"\n";
    await page.keyboard.type(typed);
    await ready();
    assert.deepEqual(await reportBytes(), native(Buffer.from(typed)));
    await page.click("#tab-report");
    assert.equal(await page.$eval("#report", (element) => element.textContent),
                 native(Buffer.from(typed)).toString("utf8"));
    await page.click("#tab-tokens");
});

test("the source is highlighted by kind", async () => {
    const spans = await page.$$eval("#source span[data-i]", (all) =>
        all.map((span) => ({ kind: span.className.split(" ")[0], text: span.textContent,
                             color: getComputedStyle(span).color })));
    const rows = native(Buffer.from(await editorText(page)))
        .toString().split("\n").filter((line) => line.startsWith("[0x"));
    assert.equal(spans.length, rows.length);
    const find = (text) => spans.find((span) => span.text === text);
    assert.equal(find("var").kind, "k-KEYWORD");
    assert.equal(find("count").kind, "k-IDENTIFIER");
    assert.equal(find("1.5e").kind, "k-NUMBER");
    assert.equal(find("\"s\"").kind, "k-STRING");
    assert.notEqual(find("var").color, find("count").color);
    assert.notEqual(find("1.5e").color, find("\"s\"").color);
});

// The bytes of a token are those it was written as, where the chain joined
// pieces across blanks too; and only a comment inside a token's bytes is
// drawn as the token.
test("each token is highlighted over the bytes it was written as", async () => {
    const source = "x = 1 . 5;\na < < = b;\nsize - 1;\nx = y - /* m */ -z;\n??=define N\n";
    await page.goto(pageUrl + "#src=" + Buffer.from(source).toString("base64url"));
    await page.reload();
    await ready();
    const spans = await page.$$eval("#source span", (all) => all.map((span) => span.textContent));
    for (const written of ["1 . 5", "< < =", "size - 1", "- /* m */ -", "??="]) {
        assert.ok(spans.includes(written), `${written} in ${spans.join(" ")}`);
    }
    assert.equal(await page.$eval("#source", (element) => [...element.querySelectorAll(".cm-line")].map((line) => line.textContent).join("\n")), source);
    await page.click("#tab-tokens");
    const places = await page.$$eval("#token-rows .row", (all) => all.map((row) => row.children[0].textContent));
    assert.deepEqual(places.slice(0, 4), ["1:1", "1:3", "1:5", "1:10"]);
});

test("every kind of the module's table has its place in the page, and its style", async () => {
    const { names, mapped, styled } = await page.evaluate(() => ({
        names: Object.keys(KIND).sort(),
        mapped: Object.keys(LEGEND).sort(),
        styled: [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
            .map((rule) => rule.selectorText).filter((selector) => /^\.k-[A-Z]+$/.test(selector ?? ""))
            .map((selector) => selector.slice(3)),
    }));
    assert.ok(names.includes("KEYWORD") && names.includes("COMMENT"), names.join(" "));
    assert.deepEqual(mapped, names);
    const legend = await page.$$eval("#legend li[class^=k-]", (all) => all.map((li) => li.textContent));
    for (const name of legend) assert.ok(styled.includes(name), `${name} has a colour`);
    assert.ok(legend.length >= 8, legend.join(" "));
});

test("the footer names the licence and the program's version", async () => {
    const footer = await page.$eval("footer", (element) => element.textContent);
    assert.match(footer, /MIT licence/);
    const version = execFileSync(orvanec, ["--version"]).toString().trim(); // "orvanec 0.1.0"
    assert.ok(footer.startsWith(version + " "), `${footer} / ${version}`);
});

test("the step view counts the tokens of every step", async () => {
    await page.click("#tab-passes");
    await ready();  // the steps are made once their view is open
    const counts = await page.$$eval("#step-counts li", (all) => all.map((li) => Number(li.dataset.count)));
    assert.equal(counts.length, 9, "trigraph replacement, the scanner and seven passes");
    const report = (await reportBytes()).toString();
    const rows = report.split("\n").filter((line) => line.startsWith("[0x")).length;
    assert.equal(counts[counts.length - 1], rows);
    assert.ok(counts[4] > counts[3], "symbol splitting makes more tokens");
    await page.select("#step", "1");
    await ready();  // the step's rows come from the worker
    const marks = await page.$$eval("#pass-rows .row", (all) => all.length);
    assert.ok(marks > 0);
    await page.click("#tab-tokens");
});

test("a file is lexed as its bytes, above 0x7f and past a zero byte", async () => {
    const bytes = Buffer.from([0x76, 0x61, 0x72, 0x20, 0xff, 0xe9, 0x3b, 0x20, 0xc3, 0xa9, 0x20,
                               0x27, 0x80, 0x27, 0x0a, 0x31, 0x2e, 0x35, 0x00, 0x76, 0x61, 0x72]);
    const file = join(scratch, "bytes.orv");
    writeFileSync(file, bytes);
    const input = await page.$("#file");
    await input.uploadFile(file);
    await page.waitForFunction(() => document.body.dataset.state === "busy" ||
                                     document.getElementById("notice").hidden === false);
    await ready();
    assert.deepEqual(await reportBytes(), native(bytes));
    assert.equal(await page.$eval("#report-note", (element) => element.hidden), false);
    await page.click("#tab-report");
    assert.match(await page.$eval("#report", (element) => element.textContent), /\\xFF/);
    await page.click("#tab-tokens");
});

test("a #src= link holds the source", async () => {
    const source = Buffer.from("??=define SIZE 4\nvar x : SIZE;\n");
    await page.goto(pageUrl + "#src=" + source.toString("base64url"));
    await page.reload();
    await ready();
    assert.deepEqual(await reportBytes(), native(source));
    assert.equal(await editorText(page), source.toString());
});

// The rows of the program's report for `text`: each its flag, kind and value.
function nativeRows(text) {
    return native(Buffer.from(text)).toString().split("\n").filter((line) => line.startsWith("[0x"))
        .map((line) => {
            const [hex, kind, ...value] = line.split(" | ");
            return { hex: hex.slice(1, -1), kind: kind.trim(), value: value.join(" | ") };
        });
}

async function open(source) {
    await page.goto(pageUrl + "#src=" + Buffer.from(source).toString("base64url"));
    await page.reload();
    await ready();
}

async function stepDescription(step) {
    await page.click("#tab-passes");
    await ready();
    await page.select("#step", String(step));
    await ready();  // the step's rows come from the worker
    return page.$eval("#step-description", (element) => element.textContent.replace(/\s+/g, " "));
}

// Each sentence that says what a text becomes names the tokens that the
// program makes of that text.
test("the steps' examples are what the program makes", async () => {
    const cases = [
        { step: 6, written: "size - 1", kinds: ["IDENTIFIER"] },
        { step: 6, written: "2E + 10", kinds: ["NUMBER"] },
        { step: 6, written: "1.5 e - 3", kinds: ["NUMBER", "IDENTIFIER"] },
        { step: 6, written: "1.5e-3", kinds: ["NUMBER", "OPERATOR", "NUMBER"] },
        { step: 8, written: ".5", kinds: ["OPERATOR", "NUMBER"] },
        { step: 8, written: "/", kinds: ["RAW"] },
        { step: 8, written: "\\", kinds: ["RAW"] },
        { step: 5, written: "1 . 5", kinds: ["NUMBER"] },
    ];
    await open("x");
    for (const { step, written, kinds } of cases) {
        const text = await stepDescription(step);
        const rows = nativeRows(written);
        assert.deepEqual(rows.map((row) => row.kind), kinds, written);
        assert.ok(text.includes(written.replace(/ /g, "")) || text.includes(written), `${written} in step ${step + 1}`);
        for (const row of rows) assert.ok(text.includes(row.value), `${row.value} of ${written} in step ${step + 1}`);
    }
});

test("the trigraph step lists the nine trigraphs the program replaces, and why they exist", async () => {
    const text = await stepDescription(0);
    const pairs = await page.evaluate(() => TRIGRAPHS);
    assert.equal(pairs.length, 9);
    const rows = nativeRows(pairs.map(([trigraph]) => trigraph).join(" "));
    assert.deepEqual(rows.map((row) => row.value), pairs.map(([, stands]) => stands));
    for (const [trigraph, stands] of pairs) assert.ok(text.includes(`${trigraph} ${stands}`), trigraph);
    assert.match(text, /keyboards and code pages that lack/);
    const intro = await page.$eval("#steps-intro", (element) => element.textContent.replace(/\s+/g, " "));
    const titles = await page.$$eval("#step option", (all) => all.map((option) => option.textContent));
    assert.match(intro, /step 1 replaces trigraphs/);
    assert.match(titles[0], /^1\. Trigraph replacement/);
    assert.match(intro, new RegExp(`the ${["", "one", "two", "three", "four", "five", "six", "seven", "eight"][titles.length - 1]} passes`));
});

test("the report's notes say how its columns stand and what the flag is", async () => {
    await open("var count : 4; \"s\" 1.5 ??=");
    await page.click("#tab-report");
    const report = (await reportBytes()).toString().split("\n");
    const header = report.find((line) => line.startsWith("HEX"));
    const row = report.find((line) => line.startsWith("[0x"));
    const note = await page.$eval("#report-columns", (element) => element.textContent);
    const shift = row.indexOf("|") - header.indexOf("|");
    assert.ok(note.includes(`${["no", "one", "two", "three"][shift]} characters right`), note);
    const flags = await page.$eval("#flag-list", (element) => element.textContent);
    for (const { hex, kind } of nativeRows("var count : 4; \"s\" 1.5 ??=")) {
        assert.ok(flags.includes(`${hex} ${kind}`), `${hex} ${kind} in ${flags}`);
    }
});

// Each step of a token's history says why; the cases are the surprises.
test("a token's history says why each step did what it did", async () => {
    const cases = [
        { source: "n = size - 1;", token: "size", step: 6, why: /"?size"? ends in e or E/ },
        { source: "y = 1.5e-3;", token: "1.5e", step: 6, why: /1\.5e is a NUMBER now, and this step joins only RAW words/ },
        { source: "y = 1.5e-3;", token: "1.5e", step: 5, why: /begins with a digit, a \. and a token that begins with a digit/ },
        { source: "a < < = b;", token: "<", step: 7, why: /they spell <<=/ },
        { source: "x = a / b;", token: "/", step: 8, why: /it fits no rule/ },
        { source: "??=define N", token: "??=", step: 0, why: /keyboards and code pages lack/ },
        { source: "var x;", token: "var", step: 8, why: /var is one of the keywords/ },
    ];
    for (const { source, token, step, why } of cases) {
        await open(source);
        await putCaret(page, token);
        await ready();  // the steps are made once a history is open
        const lines = await page.$$eval("#history-steps li .why", (all) => all.map((li) => li.textContent));
        assert.equal(lines.length, 9, source);
        assert.ok(lines.every((line) => /^why: \S/.test(line)), lines.join("\n"));
        assert.match(lines[step], why, `${source}: ${lines[step]}`);
    }
});

// The grammar's words for what was wanted, above the parser's own, and a
// declaration printed before its missing ";" marked as cut short.
test("the parser view says in the grammar's words what it wanted", async () => {
    const cases = [
        { source: "var 5 : 4;", words: /^expected a NAME \(an identifier\) after var, but found 5$/, cut: 0 },
        { source: "var b 8;", words: /^expected : after the name, but found 8$/, cut: 0 },
        { source: "var z : n;", words: /^expected a SIZE \(a number\) after :, but found n$/, cut: 0 },
        { source: "var a : 2;\nvar x : 4", words: /^expected ; to end the declaration, but found the end of the text$/, cut: 1 },
        { source: "var x : 4 z", words: /^expected ; to end the declaration, but found z$/, cut: 1 },
        { source: "var", words: /^expected a NAME \(an identifier\) after var, but found the end of the text$/, cut: 0 },
    ];
    for (const { source, words, cut } of cases) {
        await open(source);
        await page.click("#tab-parser");
        const [shown, exact, marked, declarations] = await page.evaluate(() => [
            document.getElementById("parser-error-words").textContent,
            document.getElementById("parser-error-text").textContent,
            [...document.querySelectorAll("#parser-declarations .cut-short")].map((e) => e.textContent),
            document.getElementById("parser-declarations").textContent]);
        assert.match(shown, words, source);
        assert.match(exact, /^\d+:\d+: Expected '.*', but found '.*'$/, source);
        assert.equal(marked.length, cut, source);
        if (cut) assert.ok(declarations.split("\n").at(-1).startsWith(marked[0]), declarations);
    }
});

test("the trigraph step shows its text and no table of another step", async () => {
    await open("??=define N 1\nvar x : N;\n");
    for (const [step, text, table] of [["5", false, true], ["0", true, false], ["8", false, true]]) {
        await page.click("#tab-passes");
        await ready();
        await page.select("#step", step);
        await ready();  // the step's rows come from the worker
        const shown = await page.evaluate(() => ["step-text", "pass-table"].map((id) =>
            getComputedStyle(document.getElementById(id)).display !== "none"));
        assert.deepEqual(shown, [text, table], `step ${step}`);
    }
});

// The editor scrolled by the wheel, `by` pixels down (up if negative), and
// drawn again.
async function scrollEditor(by) {
    const box = await (await page.$("#editor .cm-scroller")).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel({ deltaY: by });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// A token clicked on the last line in sight stays in sight when its
// history opens, and its row is scrolled to.
test("a selected token stays in sight, and so does its row", async () => {
    await open(Array.from({ length: 400 }, (_, i) => `var v${i} : ${i};`).join("\n"));
    await page.click("#tab-tokens");
    await scrollEditor(3000);
    const [target, x, y] = await page.evaluate(() => {
        const box = document.querySelector("#editor .cm-scroller").getBoundingClientRect();
        const span = [...document.querySelectorAll("#source span[data-i]")]
            .filter((span) => span.getBoundingClientRect().bottom <= box.bottom - 8).at(-1);
        const place = span.getBoundingClientRect();
        return [Number(span.dataset.i), place.left + 2, place.top + place.height / 2];
    });
    await page.mouse.click(x, y);
    await page.waitForFunction(() => document.querySelector("#token-rows .row.selected") !== null);
    const seen = await page.evaluate((target) => {
        const inside = (element, frame) => {
            const a = element.getBoundingClientRect();
            const b = frame.getBoundingClientRect();
            return a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
        };
        const span = document.querySelector(`#source span[data-i='${target}']`);
        const row = document.querySelector("#token-rows .row.selected");
        return { selected: row && Number(row.dataset.t),
                 span: span !== null && inside(span, document.querySelector("#editor .cm-scroller")),
                 row: row !== null && inside(row, document.getElementById("token-rows")) };
    }, target);
    assert.deepEqual(seen, { selected: target, span: true, row: true });
    // A step of its history opens the step view on its row, in sight.
    await ready();
    for (const step of [6, 9, 5]) {
        await page.click(`#history-steps li:nth-child(${step}) a`);
        await ready();  // the step's rows come from the worker
        const shown = await page.evaluate(() => {
            const row = document.querySelector("#pass-rows .row.selected");
            const a = row?.getBoundingClientRect();
            const b = document.getElementById("pass-rows").getBoundingClientRect();
            return [document.getElementById("step").value, row ? Number(row.dataset.t) : -1,
                    row !== null && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5];
        });
        assert.deepEqual(shown, [String(step - 1), target, true], `step ${step}`);
        await page.click("#tab-tokens");
    }
});

// Each line drawn, its number beside it at the same height: the line's
// text and number, and whether both sit at one place and in sight.
function linesDrawn() {
    return page.evaluate(() => {
        const frame = document.querySelector("#editor .cm-scroller").getBoundingClientRect();
        const numbers = [...document.querySelectorAll("#editor .cm-lineNumbers .cm-gutterElement")]
            .filter((element) => element.textContent !== "");
        return [...document.querySelectorAll("#source .cm-line")].map((line) => {
            const box = line.getBoundingClientRect();
            const number = numbers.find((element) => Math.abs(element.getBoundingClientRect().top - box.top) < 0.5);
            return { text: line.textContent, number: number ? Number(number.textContent) : null,
                     inSight: box.top >= frame.top - 0.5 && box.bottom <= frame.bottom + 0.5 };
        });
    });
}

test("the text sits beside its line numbers to the last line", async () => {
    for (const ending of ["\n", "", "\n\n"]) {
        const text = Array.from({ length: 3000 }, (_, i) => `x${i} = ${i};`).join("\n") + ending;
        await open(text);
        await page.focus("#source");
        await page.keyboard.down("Control");
        await page.keyboard.press("End");
        await page.keyboard.up("Control");
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const last = (await linesDrawn()).at(-1);
        const lines = text.split("\n");
        assert.deepEqual(last, { text: lines.at(-1), number: lines.length, inSight: true }, JSON.stringify(ending));
    }
});

// The editor draws the lines in sight: wherever it is scrolled to and
// whatever was typed, each line drawn holds that line of the text, beside
// its number, and a comment that goes on past a line is marked on each.
test("each line drawn is the text's line at its place, after scrolls and keys", async () => {
    const lines = Array.from({ length: 3000 }, (_, i) => i % 7 === 3 ? `/* note ${i}\n  goes on */ x${i} = 1 .` :
                                                       i % 7 === 4 ? `5 + y${i};` : `var v${i} : ${i};`);
    await open(lines.join("\n") + "\n");
    const drawn = async () => {
        const text = (await page.evaluate(() => editor.state.doc.toString())).split("\n");
        const shown = await linesDrawn();
        // A line out of sight may be kept drawn for the caret, without its number.
        const wrong = shown.filter((line) => (line.inSight || line.number !== null) &&
                                             (line.number === null || line.text !== text[line.number - 1]));
        const comments = await page.$$eval("#source .k-COMMENT", (all) => all.map((span) => span.textContent));
        return { wrong, inSight: shown.some((line) => line.inSight),
                 comments: comments.every((c) => /^\/\* note \d+$|^  goes on \*\/$/.test(c)) && comments.length > 0 };
    };
    let at = 0;
    const moves = [["the middle", 30000], ["a few lines up", 29700], ["a few lines down", 30300],
                   ["far down", 50000], ["back to the top", 0]];
    for (const [where, scrollTop] of moves) {
        await scrollEditor(scrollTop - at);
        at = await page.$eval("#editor .cm-scroller", (element) => element.scrollTop);
        assert.deepEqual(await drawn(), { wrong: [], inSight: true, comments: true }, where);
    }
    for (const [key, at] of [["z", 4], ["Enter", 95], ["Backspace", 96]]) {
        await page.focus("#source");
        await page.keyboard.down("Control");
        await page.keyboard.press("Home");
        await page.keyboard.up("Control");
        for (let k = 0; k < at; k++) await page.keyboard.press("ArrowRight");
        await page.keyboard.press(key);
        await ready();
        assert.deepEqual(await drawn(), { wrong: [], inSight: true, comments: true }, key);
    }
});

// The marks: an absorbed token looks like neither an unchanged one nor the
// mark for nothing, and the legend's samples are the table's marks.
test("the marks of absorbed and unchanged rows differ, and the legend's are the table's", async () => {
    await open("x = 1 . 5 - y;");
    await page.click("#tab-passes");
    await ready();
    await page.select("#step", "5");
    await ready();  // the step's rows come from the worker
    const look = await page.evaluate(() => {
        const style = (element, pseudo) => {
            const computed = getComputedStyle(element, pseudo);
            return [computed.textDecorationLine, computed.fontStyle, pseudo ? computed.content : ""].join(" ");
        };
        const rows = [...document.querySelectorAll("#pass-rows .row")];
        const absorbed = rows.find((row) => row.classList.contains("absorbed"));
        const left = rows.find((row) => row.children[3].textContent === "-");
        const sample = document.querySelector("#marks .mark.absorbed");
        return { absorbed: style(absorbed.children[3], "::before") + style(absorbed.children[3]),
                 left: style(left.children[3], "::before") + style(left.children[3]),
                 sample: style(sample, "::before") + style(sample),
                 none: document.getElementById("mark-none").textContent, leftMark: left.children[4].textContent };
    });
    assert.notEqual(look.absorbed, look.left);
    assert.equal(look.absorbed, look.sample);
    assert.equal(look.leftMark, look.none);
    await page.click("#tab-parser");
    await open("x");
    await page.click("#tab-parser");
    assert.equal(await page.$eval("#parser-declarations", (element) => element.textContent), look.none);
});

test("counts are in the singular for one", async () => {
    for (const source of ["x", "x y", "var x : 4; z", "var x : 4; y z"]) {
        await open(source);
        await page.click("#tab-passes");
        await ready();
        await page.click("#tab-parser");
        const text = await page.evaluate(() => document.body.innerText);
        assert.doesNotMatch(text, /(^|[^0-9])1 (token|byte)s/, source);
        const tokens = nativeRows(source).length;
        assert.match(await page.$eval("#counts", (element) => element.textContent),
                     new RegExp(`, ${tokens} token${tokens === 1 ? "" : "s"}$`), source);
    }
});

// WCAG's 3:1 for what sets a part apart: the selected row's ring against
// the background of the rows beside it, in both themes.
test("the selected row is set apart at 3:1 or more in both themes", async () => {
    await open("a b c d e");
    for (const theme of ["light", "dark"]) {
        await page.select("#theme", theme);
        await page.click("#tab-tokens");
        await page.click("#token-rows .row[data-t='2']");
        const ratio = await page.evaluate(() => {
            const rgb = (text) => text.match(/[\d.]+/g).slice(0, 4).map(Number);
            const luminance = ([r, g, b]) => [r, g, b].map((c) => {
                const v = c / 255;
                return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
            }).reduce((sum, v, k) => sum + v * [0.2126, 0.7152, 0.0722][k], 0);
            const background = (element) => {
                for (let e = element; e; e = e.parentElement) {
                    const colour = rgb(getComputedStyle(e).backgroundColor);
                    if (colour[3] !== 0) return colour;
                }
                return [255, 255, 255];
            };
            const selected = document.querySelector("#token-rows .row.selected");
            const ring = rgb(getComputedStyle(selected).boxShadow);
            const neighbours = [selected.previousElementSibling, selected.nextElementSibling]
                .filter((row) => row?.classList.contains("row"));
            return Math.min(...neighbours.map((row) => {
                const [a, b] = [luminance(ring), luminance(background(row))].sort((x, y) => y - x);
                return (a + 0.05) / (b + 0.05);
            }));
        });
        assert.ok(ratio >= 3, `${theme}: ${ratio}`);
    }
    await page.select("#theme", "system");
});

async function hashSettled() {
    await page.waitForFunction(() => /^#z=/.test(location.hash) && document.body.dataset.state === "ready");
    await new Promise((resolve) => setTimeout(resolve, 400)); // the address follows 300 ms after a change
    await page.waitForFunction(() => /^#z=/.test(location.hash));
    return page.evaluate(() => location.hash);
}

test("a link that cannot be read says so and shows the first example", async () => {
    const source = Buffer.from("var x : 4;\nvar y : 8;\n").toString("base64url");
    const cut = source.slice(0, source.length - ((source.length % 4) + 3) % 4);
    assert.equal(cut.length % 4, 1);
    for (const hash of [`#src=${cut}`, "#src=a*b", "#z=AAAA", `#z=${cut}`]) {
        await page.goto(pageUrl + hash);
        await page.reload();
        await ready();
        const [status, error, value, example] = await page.evaluate(() => [
            document.getElementById("status").textContent, document.getElementById("status").className,
            editor.state.doc.toString(), EXAMPLE]);
        assert.equal(error, "error", hash);
        assert.match(status, /cannot be read/, hash);
        assert.equal(value, example, hash);
    }
});

// A link of a few bytes that inflate past the page's bound stops inflating
// there, a paste past it is not made, and a file past it is not read: each
// says why, and the page goes on with the text it had. A compressed source that is cut or garbled says
// so in the page's words.
test("a link, a file or a paste past the page's bound says so, and a garbled link why", async () => {
    const limit = await page.evaluate(() => TEXT_LIMIT);
    const packed = (bytes) => deflateRawSync(bytes).toString("base64url");
    const source = packed(Buffer.from("var x : 4;\nvar y : 8;\n".repeat(20)));
    for (const [hash, reason] of [[`#z=${packed(Buffer.alloc(limit + 1, "x"))}`, /source is more than the [\d.]+ MiB/],
                                  ["#z=AAAA", /compressed source is cut or garbled/],
                                  [`#z=${source.slice(0, source.length >> 1)}`, /compressed source is cut or garbled/]]) {
        await page.goto("about:blank");
        await page.goto(pageUrl + hash);
        await ready();
        const [status, value, example] = await page.evaluate(() => [
            document.getElementById("status").textContent, editor.state.doc.toString(), EXAMPLE]);
        assert.match(status, reason, hash.slice(0, 40));
        assert.equal(value, example, hash.slice(0, 40));
    }
    // A paste that would make the text longer is not made.
    await page.evaluate((size) => {
        const pasted = new DataTransfer();
        pasted.setData("text/plain", "\u00e9".repeat(size >> 1));
        document.querySelector(".cm-content").focus();
        document.querySelector(".cm-content").dispatchEvent(new ClipboardEvent("paste", { clipboardData: pasted, bubbles: true }));
    }, limit);
    assert.match(await page.$eval("#status", (element) => element.textContent), /more than the [\d.]+ MiB the page reads: the edit is not made/);
    assert.deepEqual(await page.evaluate(() => [editor.state.doc.toString(), new TextDecoder().decode(bytes)]),
                     await page.evaluate(() => [EXAMPLE, EXAMPLE]));
    const file = join(scratch, "past.orv");
    writeFileSync(file, "");
    truncateSync(file, limit + 1);
    const before = await editorText(page);
    await (await page.$("#file")).uploadFile(file);
    await page.waitForFunction(() => /the page reads files of up to/.test(document.getElementById("status").textContent));
    assert.equal(await editorText(page), before);
    assert.equal(await page.evaluate(() => document.body.dataset.state), "ready");
});

// Links followed one after another open the last: a long one, still
// inflating when a short one is followed, is dropped once it is read.
test("of links followed in turn the last is opened, however long the one before", async () => {
    const long = "var first : 1;\n".repeat(1 << 20);
    const hashes = [`#z=${deflateRawSync(Buffer.from(long)).toString("base64url")}`,
                    `#src=${Buffer.from("var last : 2;").toString("base64url")}`];
    await page.evaluate(async (hashes) => {
        const read = readLink;
        window.linksRead = 0;
        readLink = async (hash) => {
            try {
                return await read(hash);
            } finally {
                window.linksRead++;
            }
        };
        location.hash = hashes[0];
        await new Promise((resolve) => setTimeout(resolve));
        location.hash = hashes[1];
    }, hashes);
    await page.waitForFunction(() => window.linksRead === 2);
    await ready();
    assert.equal(await editorText(page), "var last : 2;");
    assert.deepEqual(await reportBytes(), native(Buffer.from("var last : 2;")));
});

// A text whose link would be longer than browsers follow leaves the page's
// address without one, and Copy link says why, where the address bar took
// a link of megabytes each time it followed an edit.
test("a text whose link is too long for a browser makes none", async () => {
    const limit = await page.evaluate(() => LINK_LIMIT);
    // Bytes that deflate does not shrink, and no zero byte among them.
    let seed = 7;
    const noise = Buffer.from(Array.from({ length: limit }, () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24) || 1));
    const file = join(scratch, "noise.orv");
    writeFileSync(file, noise);
    await (await page.$("#file")).uploadFile(file);
    await page.waitForFunction((size) => bytes.length === size && document.body.dataset.state === "ready", {}, noise.length);
    await new Promise((resolve) => setTimeout(resolve, 400)); // the address follows 300 ms after a change
    const hash = () => page.evaluate(() => location.hash.slice(0, 40));
    assert.equal(await hash(), "");
    await page.click("#copy-link");
    await page.waitForFunction(() => /link would be longer than the [\d.]+ MiB browsers follow/.test(document.getElementById("status").textContent));
    assert.equal(await hash(), "");
    await open("var x : 4;");
    assert.match(await hashSettled(), /^#z=/);
});

// Of files dropped in turn the last is opened: one whose bytes come after
// those of a later one (a long file) is dropped.
test("of files dropped in turn the last is opened, whenever the bytes of each come", async () => {
    await page.evaluate(async () => {
        const drop = (file) => {
            const event = new Event("drop", { bubbles: true, cancelable: true });
            Object.defineProperty(event, "dataTransfer", { value: { files: [file] } });
            document.getElementById("editor").dispatchEvent(event);
        };
        const slow = new File(["var first : 1;"], "first.orv");
        let come;
        const bytes = slow.arrayBuffer();
        Object.defineProperty(slow, "arrayBuffer", { value: () => new Promise((resolve) => { come = () => resolve(bytes); }) });
        drop(slow);
        drop(new File(["var last : 2;"], "last.orv"));
        await new Promise((resolve) => setTimeout(resolve, 50));
        come();
        await bytes;
    });
    await ready();
    assert.equal(await editorText(page), "var last : 2;");
});

// A link that names a tab, a step or a token the page has not (cut short,
// or written by hand) opens the rest and says what it has not, its words
// as text; one that names what exists says nothing.
test("a link naming what the page has not says so and opens the rest", async () => {
    const source = Buffer.from("var x : 4;\n").toString("base64url");
    // (the link's fields, what the status says, the tab and step shown)
    const cases = [
        ["tab=passes&step=3&token=2", /^$/, "tab-passes", "3"],
        ["tab=steps&step=3", /^The link names tab "steps" \(the tabs are tokens, passes, report, parser\)/, "tab-tokens", "3"],
        ["tab=passes&step=99&token=1", /step 99 \(the steps are 0 to \d+\)/, "tab-passes", null],
        ["token=999", /token 999 \(the text has \d+ tokens\)/, "tab-tokens", null],
        ["tab=report&step=-1&token=%3Cb%3Ex%3C%2Fb%3E", /step "-1" .* and token "<b>x<\/b>"/, "tab-report", null],
    ];
    for (const [fields, status, tab, step] of cases) {
        await page.goto("about:blank");
        await page.goto(`${pageUrl}#src=${source}&${fields}`);
        await ready();
        const shown = await page.evaluate(() => [document.getElementById("status").textContent,
            document.querySelector("#status *") === null, document.querySelector("[role=tab][aria-selected=true]").id,
            document.getElementById("step").value, document.getElementById("step").options.length]);
        assert.match(shown[0], status, fields);
        assert.ok(shown[1], `${fields}: nothing of the link is put in as HTML`);
        assert.deepEqual([shown[2], shown[3]], [tab, step ?? String(shown[4] - 1)], fields);
    }
});

// A dropped file whose bytes cannot be read (removed meanwhile, or a
// folder) says so, and the page keeps its text.
test("a dropped file that cannot be read says why", async () => {
    const before = await editorText(page);
    await page.evaluate(() => {
        const file = new File(["var y : 8;"], "removed.orv");
        Object.defineProperty(file, "arrayBuffer", {
            value: () => Promise.reject(new DOMException("A requested file or directory could not be found", "NotFoundError")) });
        const drop = new Event("drop", { bubbles: true, cancelable: true });
        Object.defineProperty(drop, "dataTransfer", { value: { files: [file] } });
        document.getElementById("editor").dispatchEvent(drop);
    });
    await page.waitForFunction(() => /removed\.orv cannot be read \(A requested file/.test(document.getElementById("status").textContent));
    assert.equal(await page.$eval("#status", (element) => element.className), "error");
    assert.equal(await editorText(page), before);
});

test("the link holds the source compressed, the tab, the step and the token", async () => {
    const source = Array.from({ length: 3000 }, (_, i) => `var v${i} : ${i % 10};`).join("\n");
    await open(source);
    await page.click("#tab-passes");
    await ready();
    await page.select("#step", "6");
    await ready();  // the step's rows come from the worker
    await page.click("#pass-rows .row[data-t='3']");
    const hash = await hashSettled();
    assert.ok(hash.length < Buffer.from(source).toString("base64url").length, "compressed");
    await page.goto("about:blank");
    await page.goto(pageUrl + hash);
    await ready();
    const state = await page.evaluate(() => [editor.state.doc.toString(),
        document.querySelector("[role=tab][aria-selected=true]").id, document.getElementById("step").value,
        document.querySelector("#pass-rows .row.selected")?.dataset.t]);
    assert.deepEqual(state, [source, "tab-passes", "6", "3"]);
    assert.deepEqual(await reportBytes(), native(Buffer.from(source)));
});

// The WAI-ARIA grid pattern in both grids: a row cursor that the keys move
// and that stays in sight, Enter for the row's history, Escape back.
test("the token and step grids take the grid pattern's keys", async () => {
    await open(Array.from({ length: 100 }, (_, i) => `v${i} = ${i};`).join("\n"));
    for (const [tab, rows] of [["tokens", "token-rows"], ["passes", "pass-rows"]]) {
        await page.click(`#tab-${tab}`);
        await ready();  // the step view's rows come from the worker
        await page.focus(`#${rows}`);
        const state = () => page.evaluate((rows) => {
            const container = document.getElementById(rows);
            const cursor = container.querySelector(".row.cursor");
            const a = cursor?.getBoundingClientRect();
            const b = container.getBoundingClientRect();
            return { index: cursor ? Number(cursor.getAttribute("aria-rowindex")) : -1,
                     focused: document.activeElement === cursor && cursor !== null,
                     seen: cursor !== null && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5,
                     count: Number(container.closest("[role=grid]").getAttribute("aria-rowcount")),
                     token: cursor ? Number(cursor.dataset.t) : -1 };
        }, rows);
        const moves = [];
        for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "PageDown", "End", "PageUp", "Home"]) {
            await page.keyboard.press(key);
            moves.push({ key, ...(await state()) });
        }
        const at = (k) => moves[k].index;
        assert.ok(moves.every((move) => move.focused && move.seen), JSON.stringify(moves));
        assert.deepEqual([at(0), at(1), at(2), at(3)], [2, 3, 4, 3], tab);
        assert.ok(at(4) > at(3) + 1, "Page Down moves more than a row");
        assert.equal(at(5), moves[5].count, "End goes to the last row");
        assert.ok(at(6) < at(5) - 1, "Page Up moves more than a row");
        assert.equal(at(7), 2, "Home goes to the first row");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Enter");
        const { token } = await state();
        const [title, selectedRow] = await page.evaluate((rows) => [document.getElementById("history-title").textContent,
            document.querySelector(`#${rows} .row.selected`)?.dataset.t], rows);
        assert.equal(Number(selectedRow), token, tab);
        assert.match(title, /^History of /);
        await page.keyboard.press("Escape");
        assert.equal(await page.evaluate(() => document.activeElement.id), "source");
    }
});

// Each example opens the view that shows its surprise: the step where the
// token it names comes to be (or is left, as 1.5e is), with the token
// selected and its row shown; the first is the way back.
test("each example opens the view that shows it", async () => {
    await open("an edited text");
    const current = () => page.$$eval("#examples [aria-current=true]", (all) => all.map((b) => b.dataset.example));
    assert.deepEqual(await current(), []);
    const examples = await page.evaluate(() => EXAMPLES);
    assert.ok(examples.length >= 8);
    for (const [k, { text, view }] of [...examples.entries()].slice(1).concat([[0, examples[0]]])) {
        await page.click("#examples-menu summary");
        await page.click(`#examples [data-example='${k}']`);
        await ready();
        assert.deepEqual(await current(), [String(k)]);
        const state = await page.evaluate(() => ({
            source: editor.state.doc.toString(),
            tab: document.querySelector("[role=tab][aria-selected=true]").id.slice(4),
            step: Number(document.getElementById("step").value),
            history: document.getElementById("history-title").textContent,
            row: document.querySelector("#pass-rows .row.selected")?.children[3]?.textContent,
            lines: [...document.querySelectorAll("#history-steps li")].map((li) => li.textContent),
            stepText: document.getElementById("step-text").textContent,
            error: !document.getElementById("parser-error").hidden }));
        assert.equal(state.source, text);
        assert.equal(state.tab, view.tab);
        assert.deepEqual(await reportBytes(), native(Buffer.from(text)));
        if (view.step !== undefined) assert.equal(state.step, view.step, text);
        if (view.find !== undefined) assert.ok(state.history.startsWith(`History of "${view.find}"`), state.history);
        if (view.step === 0) assert.ok(state.stepText.includes(view.find) && !text.includes(view.find + "define"));
        else if (view.step !== undefined) {
            assert.equal(state.row, view.find, `${text}: the token's row in the step`);
            assert.ok(state.lines[view.step].includes(`"${view.find}"`), state.lines[view.step]);
        }
        if (view.tab === "parser") assert.ok(state.error, text);
    }
    await page.click("#source");
    await page.keyboard.type("x");
    assert.deepEqual(await current(), [], "an edited text is no example");
    await page.focus("#examples-menu summary");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Escape");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("examples-menu").open,
                                                document.activeElement.tagName]), [false, "SUMMARY"]);
});

// Long texts: only the rows in sight are in the page, in a spacer of the
// whole height, each with its index; the counts are the whole's.
test("the token grid, the step grid, the report and the declarations hold only the rows in sight", async () => {
    const source = Array.from({ length: 3000 }, (_, i) => `var v${i} : ${i};`).join("\n") + "\n";
    await open(source);
    const lines = native(Buffer.from(source)).toString().replace(/\n$/, "").split("\n");
    const tokens = lines.filter((line) => line.startsWith("[0x")).length;
    for (const [tab, id, count] of [["tokens", "token-rows", tokens + 1], ["passes", "pass-rows", tokens + 1],
                                    ["report", "report", lines.length], ["report", "report-positions", lines.length],
                                    ["parser", "parser-declarations", 3000]]) {
        await page.click(`#tab-${tab}`);
        await ready();
        const drawn = await page.evaluate((id) => {
            const container = document.getElementById(id);
            const rows = () => [...container.querySelectorAll("[role=row]")].map((row) =>
                [Number(row.getAttribute("aria-rowindex")), row.textContent]);
            const top = rows();
            container.scrollTop = container.scrollHeight;
            container.dispatchEvent(new Event("scroll"));
            return { top, end: rows(), count: Number(container.closest("[aria-rowcount]").getAttribute("aria-rowcount")),
                     tall: container.scrollHeight };
        }, id);
        assert.equal(drawn.count, count, id);
        assert.ok(drawn.top.length > 5 && drawn.top.length < 100, `${id}: ${drawn.top.length} rows drawn`);
        assert.equal(drawn.end.at(-1)[0], count, `${id}: the last row is drawn at the end`);
        assert.ok(drawn.tall >= (count - 1) * 20, `${id} is as tall as its rows`);
        if (id === "report") {
            for (const [index, text] of [...drawn.top, ...drawn.end]) assert.equal(text, lines[index - 1] + "\n");
        }
        if (id === "parser-declarations") {
            for (const [index, text] of [...drawn.top, ...drawn.end]) {
                assert.match(text, new RegExp(`^Defined variable 'v${index - 1}' with size ${index - 1} bytes\\.\n?$`));
            }
        }
    }
});

// A literal of megabytes took seconds to draw whole in its row, its title
// and the parser's words: each shows its first characters and an ellipsis,
// and the history its first forty.
test("a long token is shown cut, in its row, the parser's words and its history", async () => {
    const shown = await page.evaluate(() => SHOWN);
    // Each line feed is spelled in two characters: at most twice as many
    // characters as bytes shown, where the whole is eight times as many.
    await open(`var "${"ab\n".repeat(4 * shown)}`);
    await page.click("#tab-tokens");
    const cell = await page.$eval("#token-rows .row[data-t='1'] [role=gridcell]:last-child",
                                  (element) => [element.textContent, element.title]);
    for (const text of cell) {
        assert.ok(text.startsWith('"ab\\nab') && text.endsWith("\u2026") && text.length <= 2 * shown + 1, text.slice(0, 20));
    }
    await page.click("#tab-parser");
    const [found, words] = await page.evaluate(() => [document.querySelector("#parser-error-words code:last-of-type").textContent,
                                                      document.getElementById("parser-error-text").textContent]);
    assert.ok(found.startsWith('"ab\\nab') && found.endsWith("\u2026") && found.length <= 2 * shown + 1, found.slice(0, 20));
    assert.ok(words.endsWith("\u2026") && words.length < 2 * shown, words.slice(0, 40));
    await page.click("#tab-tokens");
    await page.click("#token-rows .row[data-t='1']");
    await page.waitForFunction(() => /^History of "/.test(document.getElementById("history-title").textContent));
    assert.ok((await page.$eval("#history-steps", (element) => element.textContent)).length < 4 * shown);
});

test("a view that is not shown is built when it is shown", async () => {
    await open("var a : 1;\nvar b 2;\n");
    await page.click("#tab-tokens");
    await page.click("#source");
    await page.keyboard.press("End");
    await page.keyboard.type(" x");
    await ready();
    const before = await page.evaluate(() => [document.querySelectorAll("#report [role=row]").length,
                                              document.getElementById("parser-declarations").textContent]);
    assert.deepEqual(before, [0, ""], "neither the report nor the parser view is built while hidden");
    await page.click("#tab-parser");
    assert.match(await page.$eval("#parser-declarations", (element) => element.textContent), /'a'/);
    const source = await editorText(page);
    assert.deepEqual(await reportBytes(), native(Buffer.from(source)));
});

// The module's process ends when memory runs out (its exit becomes an
// exception): the module is made anew, the page says so and lexes on,
// whether the text was lexed in the worker or on the page.
// (where, how it fails, what the views then show)
test("memory that runs out leaves the page usable", async () => {
    const failures = [
        ["in the worker", () => {
            // Every text goes to the worker, and the next text's job is
            // answered as the worker answers one that its module ran out
            // of memory on (a view may still ask for parts of the text
            // before it).
            pageLimit = 0;
            const post = worker.postMessage.bind(worker);
            const current = edit;
            worker.postMessage = (job) => {
                if (job.edit === current) return post(job);
                worker.postMessage = post;
                worker.dispatchEvent(new MessageEvent("message", { data: { edit: job.edit, failed: true } }));
            };
        }, /show the last text it lexed/],
        ["on the page", () => {
            // The page's module fails as one that ran out of memory does.
            here = { blocks: new Proxy({}, { get: () => () => { throw new Error("aborted"); } }) };
        }, /show the last text it lexed/],
        ["in the worker, after the text's tokens", () => {
            // The worker's module runs out of memory on the part after
            // the next text's tokens: the views show those.
            pageLimit = 0;
            const deliver = worker.onmessage;
            const current = edit;
            worker.onmessage = (event) => {
                deliver(event);
                if (event.data.edit === current || event.data.part !== "tokenize") return;
                worker.onmessage = deliver;
                deliver(new MessageEvent("message", { data: { edit: event.data.edit, failed: true } }));
            };
        }, /views it had not made yet stay empty/],
    ];
    const limit = await page.evaluate(() => pageLimit);
    for (const [where, fail, views] of failures) {
        await page.evaluate(fail);
        await page.click("#source");
        await page.keyboard.press("End");
        await page.keyboard.type("y");
        await ready();
        assert.equal(await page.$eval("#status", (element) => element.className), "error", where);
        assert.match(await page.$eval("#status", (element) => element.textContent), /out of memory/, where);
        assert.match(await page.$eval("#status", (element) => element.textContent), views, where);
        // What still comes for the text it failed on is dropped.
        await page.evaluate(() => worker.dispatchEvent(new MessageEvent("message",
            { data: { edit, part: "tokenize", block: new Uint8Array(4) } })));
        assert.equal(await page.$eval("#status", (element) => element.className), "error", where);
        await page.keyboard.type(" z;");
        await ready();
        const source = await editorText(page);
        assert.deepEqual(await reportBytes(), native(Buffer.from(source)), where);
        assert.equal(await page.$eval("#status", (element) => element.className), "", where);
        await page.evaluate((limit) => { pageLimit = limit; }, limit);
    }
});

test("no page error was raised", () => {
    assert.deepEqual(errors, []);
});
