// The editor as a user works it: the caret put by its own search, the text
// read from the lines it draws (all of a short text are in sight).
async function chord(page, key) {
    await page.keyboard.down("Control");
    await page.keyboard.press(key);
    await page.keyboard.up("Control");
}

// The caret `into` characters into the first `text` of the source.
export async function putCaret(page, text, into = 0) {
    await page.click("#source");
    await chord(page, "Home");
    await chord(page, "f");
    await page.waitForSelector(".cm-search input[name=search]");
    await chord(page, "a");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    await page.keyboard.press("ArrowLeft");
    for (let k = 0; k < into; k++) await page.keyboard.press("ArrowRight");
}

export function editorText(page) {
    return page.$$eval("#source .cm-line", (lines) => lines.map((line) => line.textContent).join("\n"));
}

// The whole text replaced by `text` in one input, as a paste or an input
// method puts it; the editor reached as by Tab, so that no click puts the
// caret on a token.
export async function typeOver(page, text) {
    await page.focus("#source");
    await chord(page, "a");
    await page.keyboard.sendCharacter(text);
}
