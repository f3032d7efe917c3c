// Screenshots of the playground for the README, in the light and the dark
// theme, at 1400 and 800 px, with Debian's Chromium: node screenshots.mjs
// (after web/build). Each shows one of the views a student works with.
import { fileURLToPath, pathToFileURL } from "node:url";
import { mkdirSync } from "node:fs";
import { launch } from "./browser.mjs";

const root = fileURLToPath(new URL("../", import.meta.url));
const source = Buffer.from("??=include \"io\"\nvar count : 4; // size\nvar ratio : 8;\n" +
                           "y <<= 2E+10 - 1.5e-3;\nx = L'q' + a<:0:>;\nvar broken 8;\n");
const url = pathToFileURL(root + "build-web/orvanec-playground.html").href + "#src=" +
            source.toString("base64url");
mkdirSync(root + "web/screenshots", { recursive: true });

// The caret on the first `text` of the source: its token's history shows.
function caretOn(text) {
    const element = document.getElementById("source");
    element.focus();
    const at = element.value.indexOf(text) + 1;
    element.setSelectionRange(at, at);
    document.dispatchEvent(new Event("selectionchange"));
}

function openStep(step) {
    document.getElementById("tab-passes").click();
    const select = document.getElementById("step");
    select.value = String(step);
    select.dispatchEvent(new Event("change"));
}

const shots = [
    { name: "playground-light", width: 1400, theme: "light", act: (page) => page.evaluate(caretOn, "1.5e") },
    { name: "playground-dark", width: 1400, theme: "dark", act: async (page) => {
        await page.evaluate(caretOn, "1.5e");
        await page.evaluate(openStep, 5);
    } },
    { name: "playground-800-light", width: 800, theme: "light", act: async (page) => {
        await page.click("#tab-parser");
        await page.click("#go-to-stop");
    } },
    { name: "playground-800-dark", width: 800, theme: "dark", act: (page) => page.evaluate(openStep, 7) },
];

const browser = await launch();
const page = await browser.newPage();
for (const shot of shots) {
    await page.setViewport({ width: shot.width, height: 760 });
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: shot.theme }]);
    await page.goto(url);
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    await shot.act(page);
    await page.screenshot({ path: root + `web/screenshots/${shot.name}.png` });
}
await browser.close();
