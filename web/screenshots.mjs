// Screenshots of the playground for the README, in the light and the dark
// theme, at 1400 and 800 px, with Debian's Chromium: node screenshots.mjs
// (after web/build). Each shows one of the views a student works with: the
// examples menu, the grid's row cursor, size - 1's history with its
// why-lines, the parser's stop in the grammar's words, and 20,000 lines
// scrolled to their end too.
import { fileURLToPath, pathToFileURL } from "node:url";
import { mkdirSync } from "node:fs";
import { launch } from "./browser.mjs";
import { putCaret } from "./test/editor.mjs";

const root = fileURLToPath(new URL("../", import.meta.url));
const source = Buffer.from("??=include \"io\"\nvar count : 4; // size\nvar ratio : 8;\n" +
                           "y <<= 2E+10 - 1.5e-3;\nx = L'q' + a<:0:>;\nvar broken 8;\n");
const page = pathToFileURL(root + "build-web/orvanec-playground.html").href;
const url = page + "#src=" + source.toString("base64url");
const long = Array.from({ length: 20000 }, (_, i) => `var v${i} : ${i % 64}; x${i} = size - ${i} + 1.5e-3;`).join("\n") + "\n";
mkdirSync(root + "web/screenshots", { recursive: true });

function openStep(step) {
    document.getElementById("tab-passes").click();
    const select = document.getElementById("step");
    select.value = String(step);
    select.dispatchEvent(new Event("change"));
}

const shots = [
    { name: "playground-light", width: 1400, theme: "light", act: (page) => putCaret(page, "1.5e", 1) },
    { name: "playground-dark", width: 1400, theme: "dark", act: async (page) => {
        await putCaret(page, "1.5e", 1);
        await page.evaluate(openStep, 5);
    } },
    { name: "playground-800-light", width: 800, theme: "light", act: async (page) => {
        await page.click("#tab-parser");
        await page.click("#go-to-stop");
    } },
    { name: "playground-800-dark", width: 800, theme: "dark", act: (page) => page.evaluate(openStep, 7) },
    { name: "playground-examples", width: 1400, theme: "light", act: (page) => page.click("#examples-menu summary") },
    { name: "playground-grid-cursor", width: 1400, theme: "dark", act: async (page) => {
        await page.focus("#token-rows");
        for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "Enter", "ArrowDown"]) {
            await page.keyboard.press(key);
        }
    } },
    { name: "playground-size-history", width: 1400, theme: "light", act: async (page) => {
        await page.click("#examples-menu summary");
        await page.click("#examples [data-example='4']");
        await page.waitForFunction(() => document.body.dataset.state === "ready");
        await page.waitForFunction(() => document.querySelectorAll("#history-steps .why").length === 9);
        await new Promise((resolve) => setTimeout(resolve, 300)); // the history drawn anew with the steps
        await page.evaluate(() => { document.getElementById("history").scrollTop = 150; });
    } },
    { name: "playground-parser-words", width: 1400, theme: "dark", act: async (page) => {
        await page.click("#examples-menu summary");
        await page.click("#examples [data-example='7']");
        await page.waitForFunction(() => document.body.dataset.state === "ready");
    } },
    { name: "playground-20000-lines-end", width: 1400, theme: "light", link: page + "#src=" + Buffer.from(long).toString("base64url"),
      act: async (page) => {
          await page.focus("#source");
          await page.keyboard.down("Control");
          await page.keyboard.press("End");
          await page.keyboard.up("Control");
          await page.evaluate(() => {
              document.getElementById("tab-report").click();
              const report = document.getElementById("report-positions");
              report.scrollTop = report.scrollHeight;
              report.dispatchEvent(new Event("scroll"));
          });
      } },
];

const browser = await launch();
const tab = await browser.newPage();
for (const shot of shots) {
    await tab.setViewport({ width: shot.width, height: 760 });
    await tab.emulateMediaFeatures([{ name: "prefers-color-scheme", value: shot.theme }]);
    await tab.goto(shot.link ?? url);
    await tab.reload();
    await tab.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 60000 });
    await shot.act(tab);
    // A view may ask for parts of the text that come a moment later.
    await tab.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 60000 });
    await tab.screenshot({ path: root + `web/screenshots/${shot.name}.png` });
}
await browser.close();
