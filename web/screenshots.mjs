// Screenshots of the playground for the README, in the light and the dark
// theme, with Debian's Chromium: node screenshots.mjs (after web/build).
import { fileURLToPath, pathToFileURL } from "node:url";
import { mkdirSync, readFileSync } from "node:fs";
import puppeteer from "puppeteer-core";

const root = fileURLToPath(new URL("../", import.meta.url));
const source = readFileSync(root + "examples/sample.src");
const url = pathToFileURL(root + "build-web/orvanec-playground.html").href + "#src=" +
            source.toString("base64url");
mkdirSync(root + "web/screenshots", { recursive: true });

const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
                                         headless: true, args: ["--no-sandbox"] });
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 720 });
for (const theme of ["light", "dark"]) {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: theme }]);
    await page.goto(url);
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    // A token marked from the source, as a hovering user sees it.
    await page.evaluate(() => {
        const span = document.querySelectorAll("#highlight span")[3];
        const box = span.getBoundingClientRect();
        document.getElementById("source").dispatchEvent(new MouseEvent("mousemove", {
            clientX: box.x + 2, clientY: box.y + box.height / 2, bubbles: true }));
    });
    await page.screenshot({ path: root + `web/screenshots/playground-${theme}.png` });
}
await browser.close();
