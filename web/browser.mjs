// Debian's Chromium, headless, for the tests and the screenshots, and pages
// that record every error they raise.
import puppeteer from "puppeteer-core";

export function launch() {
    const args = ["--allow-file-access-from-files"];
    // Chromium does not start as root with its sandbox; users are not root.
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    return puppeteer.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
                              headless: true, args });
}

export async function pageRecordingErrors(browser, errors) {
    const page = await browser.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
        if (message.type() === "error") errors.push(message.text());
    });
    return page;
}
