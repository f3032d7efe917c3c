// The playground: the source as bytes, lexed by the front end compiled to
// WebAssembly on every edit, and the views of what it made. The page holds
// no lexing logic of its own: it lays out what the module returns. Long
// texts stay quick because only what is in sight is drawn.
"use strict";

const $ = (id) => document.getElementById(id);
const KINDS = ["KEYWORD", "IDENTIFIER", "NUMBER", "OPERATOR", "STRING", "PREPROCESS", "RAW"];
const NAMES = { 0x001: "NONE", 0x002: "RAW", 0x004: "STRING", 0x008: "LITERAL", 0x010: "OPERATOR",
                0x020: "PREPROCESS", 0x040: "COMMENT", 0x080: "KEYWORD", 0x100: "IDENTIFIER",
                0x200: "NUMBER" };
const ROW_HEIGHT = 20;  // of a table row and of a source line, in pixels (see the style)
const PADDING = 8;      // of the editor, in pixels
const EXAMPLE = "??=include \"io\"\nvar count : 4; // size\nvar ratio : 8;\n" +
                "y <<= 2E+10 - 1.5;\nx = L'q' + 0x1F;\nvar broken 8;\n";

let module = null;
let bytes = new Uint8Array();
let shown = null;   // the source as the editor shows it: text, index in it of each byte, line starts
let result = null;  // what the last run made
let ranges = [];    // for each token, the characters of the shown text that it covers
let hovered = -1;

// --- Bytes and text --------------------------------------------------------

// The character of the UTF-8 sequence at `i` and its length, or no
// character and length 1 when the byte begins none.
function utf8At(data, i) {
    const b = data[i];
    if (b > 0 && b < 0x80) return [String.fromCharCode(b), 1];
    const length = b >= 0xf0 && b < 0xf5 ? 4 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xc2 && b < 0xe0 ? 2 : 0;
    if (length === 0 || i + length > data.length) return [null, 1];
    let code = b & (0xff >> (length + 1));
    for (let k = 1; k < length; k++) {
        if ((data[i + k] & 0xc0) !== 0x80) return [null, 1];
        code = (code << 6) | (data[i + k] & 0x3f);
    }
    const least = [0, 0, 0x80, 0x800, 0x10000][length];
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return [null, 1];
    return [String.fromCodePoint(code), length];
}

// The source for the editor: UTF-8 as it is, a byte that is not part of
// UTF-8 as U+FFFD, a zero byte as U+2400. `at[i]` is the index in `text`
// of byte i (and of the end at i = length); `lines` the index of each line.
function decodeForEditor(data) {
    const parts = [];
    const at = new Uint32Array(data.length + 1);
    const lines = [0];
    let length = 0;
    for (let i = 0; i < data.length;) {
        const [char, size] = utf8At(data, i);
        const text = char ?? (data[i] === 0 ? "\u2400" : "\ufffd");
        for (let k = 0; k < size; k++) at[i + k] = length;
        parts.push(text);
        length += text.length;
        if (data[i] === 10) lines.push(length);
        i += size;
    }
    at[data.length] = length;
    return { text: parts.join(""), at, lines };
}

const controlName = (b) => b === 10 ? "\\n" : b === 9 ? "\\t" : b === 13 ? "\\r"
                                 : "\\x" + b.toString(16).toUpperCase().padStart(2, "0");

// Text for a view: UTF-8 as it is, any other byte as \xHH; `invisible`
// also spells control bytes (\n, \t, \r, \xHH). Also tells how many bytes
// were not UTF-8.
function escapeBytes(data, invisible) {
    if (!invisible) {
        try {
            return { text: new TextDecoder("utf-8", { fatal: true }).decode(data), foreign: 0 };
        } catch { /* not UTF-8: spelled byte by byte below */ }
    }
    const parts = [];
    let foreign = 0;
    for (let i = 0; i < data.length;) {
        const [char, size] = utf8At(data, i);
        const b = data[i];
        if (char === null) {
            parts.push("\\x" + b.toString(16).toUpperCase().padStart(2, "0"));
            foreign++;
        } else {
            parts.push(invisible && (b < 0x20 || b === 0x7f) ? controlName(b) : char);
        }
        i += size;
    }
    return { text: parts.join(""), foreign };
}

function toBase64Url(data) {
    let binary = "";
    for (let i = 0; i < data.length; i += 0x8000) {
        binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text) {
    const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

const escapeHtml = (text) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" })[c]);

// --- The module ------------------------------------------------------------

async function startModule() {
    module = await OrvaneModule({ print: () => {}, printErr: () => {} });
}

// Calls `name` of the module on the bytes, with `extra` arguments, and
// returns a reader over the block it makes. Memory that runs out ends the
// module's process: the caller makes it anew.
function call(name, ...extra) {
    try {
        const input = module._malloc(Math.max(bytes.length, 1));
        module.HEAPU8.set(bytes, input);
        const sizeSlot = module._malloc(4);
        const block = module[name](input, bytes.length, ...extra, sizeSlot);
        const data = module.HEAPU8.slice(block, block + module.HEAPU32[sizeSlot >> 2]);
        [sizeSlot, block, input].forEach((pointer) => module._free(pointer));
        return reader(data);
    } catch (error) {
        module = null;
        throw error;
    }
}

function reader(data) {
    const view = new DataView(data.buffer);
    let at = 0;
    const r = {
        word() { const value = view.getUint32(at, true); at += 4; return value; },
        span() { const size = r.word(); const part = data.subarray(at, at + size); at += size; return part; },
        tokens() {
            const tokens = [];
            for (let n = r.word(); n > 0; n--) {
                tokens.push({ ctx: r.word(), offset: r.word(), line: r.word(), column: r.word(),
                              lastLine: r.word(), lastColumn: r.word(), text: r.span() });
            }
            return tokens;
        },
    };
    return r;
}

function lex() {
    const r = call("_PlaygroundRun");
    return { report: r.span(), reportWithPositions: r.span(), parserLines: r.span(),
             parseError: r.word() === 1, parseStop: r.word(), tokens: r.tokens() };
}

function lexUpTo(step) {
    const r = call("_PlaygroundStep", step);
    const counts = Array.from({ length: module._PlaygroundStepCount() }, () => r.word());
    return { counts, before: r.tokens(), after: r.tokens() };
}

const stepName = (i) => module.UTF8ToString(module._PlaygroundStepName(i));

// --- Places in the source --------------------------------------------------

// The characters of the shown text that a token covers: from its first
// byte to past its last, which is three bytes long when a trigraph became
// it. Null for a token without a position.
function charRange(token, starts) {
    if (token.line === 0) return null;
    const start = starts[token.line - 1] + token.column - 1;
    const last = starts[token.lastLine - 1] + token.lastColumn - 1;
    const trigraph = bytes[last] === 0x3f && bytes[last + 1] === 0x3f && last + 2 < bytes.length &&
                     token.text[token.text.length - 1] !== 0x3f;
    return [shown.at[start], shown.at[Math.min(last + (trigraph ? 3 : 1), bytes.length)]];
}

function byteLineStarts() {
    const starts = [0];
    for (let i = 0; i < bytes.length; i++) if (bytes[i] === 10) starts.push(i + 1);
    return starts;
}

const position = (token) => token.line === 0 ? "-" : token.line + ":" + token.column;

// --- The source, highlighted -----------------------------------------------

// Draws the lines in sight (and some around them) over spacers as tall and
// as wide as the whole text, so that it scrolls with the editor.
function drawHighlight() {
    if (result === null) return;
    const source = $("source");
    const lines = shown.lines;
    const first = Math.max(0, Math.floor((source.scrollTop - PADDING) / ROW_HEIGHT) - 20);
    const end = Math.min(lines.length, first + Math.ceil(source.clientHeight / ROW_HEIGHT) + 40);
    const from = lines[first];
    const to = end < lines.length ? lines[end] : shown.text.length;
    const parts = [`<div style="height:${first * ROW_HEIGHT}px"></div>`];
    let done = from;
    for (let i = firstTokenEndingAfter(from); i < ranges.length; i++) {
        if (ranges[i] === null) continue;
        const [start, stop] = ranges[i];
        if (start >= to) break;
        if (start < done) continue;
        const token = result.tokens[i];
        const marks = (i === hovered ? " hover" : "") +
                      (result.parseError && token.offset === result.parseStop ? " stop" : "");
        parts.push(escapeHtml(shown.text.slice(done, start)),
                   `<span class="k-${NAMES[token.ctx] ?? "RAW"}${marks}" data-i="${i}">`,
                   escapeHtml(shown.text.slice(start, stop)), "</span>");
        done = stop;
    }
    parts.push(escapeHtml(shown.text.slice(done, Math.max(done, to))),
               `<div style="height:${(lines.length - end) * ROW_HEIGHT + PADDING}px;` +
               `width:${source.scrollWidth}px"></div>`);
    const highlight = $("highlight");
    highlight.innerHTML = parts.join("");
    highlight.scrollTop = source.scrollTop;
    highlight.scrollLeft = source.scrollLeft;
}

function firstTokenEndingAfter(char) {
    let low = 0;
    let high = ranges.length;
    while (low < high) {
        const mid = (low + high) >> 1;
        if (ranges[mid] !== null && ranges[mid][1] <= char) low = mid + 1; else high = mid;
    }
    return low;
}

// --- Tables ----------------------------------------------------------------

// A list of rows that draws only those in sight; `cells(row)` gives the
// texts of a row when it is drawn.
function rowList(container, columns, cells) {
    const list = { rows: [], draw() {
        if (container.offsetParent === null) return; // not shown
        const first = Math.floor(container.scrollTop / ROW_HEIGHT);
        const end = Math.min(list.rows.length, first + Math.ceil(container.clientHeight / ROW_HEIGHT) + 1);
        const parts = [`<div style="height:${list.rows.length * ROW_HEIGHT}px"></div>`];
        for (let i = first; i < end; i++) {
            const row = list.rows[i];
            const mark = (row.mark ?? "") + (row.token >= 0 && row.token === hovered ? " hover" : "");
            parts.push(`<div class="row ${columns} ${mark}" style="top:${i * ROW_HEIGHT}px" ` +
                       `data-t="${row.token}">` +
                       cells(row).map((c) => `<span>${escapeHtml(c)}</span>`).join("") + "</div>");
        }
        container.innerHTML = parts.join("");
    } };
    container.addEventListener("scroll", () => list.draw());
    return list;
}

const tokenCells = (token) => [position(token), NAMES[token.ctx] ?? "UNKNOWN",
                               "0x" + token.ctx.toString(16).toUpperCase().padStart(4, "0"),
                               escapeBytes(token.text, true).text];

let tokenList = null;
let passList = null;

// What the step did to each token of its list: a token at an offset that
// the list before did not have is a cut piece, as is a shorter one at the
// same offset; a longer one is a merge, one of another kind relabelled. A
// token that vanished was absorbed when it follows a merged token, else
// dropped, and is listed struck out where it stood.
function stepRows(before, after) {
    const old = new Map(before.map((token) => [token.offset, token]));
    const rows = after.map((token) => {
        const was = old.get(token.offset);
        const mark = was === undefined || token.text.length < was.text.length ? "cut"
                   : token.text.length > was.text.length ? "merged"
                   : token.ctx !== was.ctx ? "relabelled" : "";
        return { token, mark };
    });
    const kept = new Set(after.map((token) => token.offset));
    const vanished = [];
    let latest = null;  // the row of the last token of the new list before the vanished one
    let r = 0;
    for (const token of before) {
        while (r < rows.length && rows[r].token.offset < token.offset) latest = rows[r++];
        if (!kept.has(token.offset) && (latest === null || latest.mark !== "merged")) {
            vanished.push({ token, mark: "dropped" });
        }
    }
    return [...rows, ...vanished].sort((a, b) => a.token.offset - b.token.offset)
        .map((row) => ({ ...row, token: -1, shown: row.token }));
}

function renderPasses() {
    if ($("passes-view").hidden) return;
    const s = Number($("step").value);
    const { counts, before, after } = lexUpTo(s);
    $("step-contract").textContent = module.UTF8ToString(module._PlaygroundStepContract(s));
    $("step-counts").innerHTML = counts.map((count, i) =>
        `<li class="${i === s ? "current" : ""}" data-count="${count}">` +
        `${escapeHtml(stepName(i))}: ${count} tokens</li>`).join("");
    passList.rows = stepRows(before, after);
    passList.draw();
}

function renderReports() {
    const plain = escapeBytes(result.report, false);
    const report = $("report");
    report.textContent = plain.text;
    if (plain.foreign > 0) report.dataset.bytes = toBase64Url(result.report);
    else delete report.dataset.bytes;
    $("report-positions").textContent = escapeBytes(result.reportWithPositions, false).text;
    const note = $("report-note");
    note.hidden = plain.foreign === 0;
    note.textContent = `${plain.foreign} bytes of this report are not UTF-8 and cannot stand in a ` +
                       "page as they are: each is shown, and copied, as \\xHH.";
    $("parser").textContent = escapeBytes(result.parserLines, false).text;
}

function render() {
    const starts = byteLineStarts();
    ranges = result.tokens.map((token) => charRange(token, starts));
    drawHighlight();
    tokenList.rows = result.tokens.map((token, i) => ({ token: i, shown: token }));
    tokenList.draw();
    renderPasses();
    renderReports();
    $("status").textContent = `${bytes.length} bytes, ${result.tokens.length} tokens`;
    $("status").className = "";
}

// --- Running ---------------------------------------------------------------

let starting = null; // the module being made, while it is

async function run() {
    if (module === null) await starting;
    try {
        result = lex();
    } catch {
        // The module's process ended, out of memory: it is made anew, and
        // the views keep the last text it could lex.
        starting = startModule();
        await starting;
        $("status").textContent = "The front end ran out of memory on this text and was " +
                                  "started anew; the views show the last text it lexed.";
        $("status").className = "error";
        document.body.dataset.state = "ready";
        return;
    }
    render();
    document.body.dataset.state = "ready";
}

let pendingRun = 0;
let pendingLink = 0;
function schedule() {
    document.body.dataset.state = "busy";
    cancelAnimationFrame(pendingRun);
    pendingRun = requestAnimationFrame(run);
    clearTimeout(pendingLink);
    pendingLink = setTimeout(() => history.replaceState(null, "", "#src=" + toBase64Url(bytes)), 300);
}

function setBytes(data, fromEditor) {
    bytes = data;
    shown = decodeForEditor(bytes);
    if (!fromEditor) $("source").value = shown.text;
    const zero = bytes.indexOf(0);
    const notice = $("notice");
    notice.hidden = zero < 0 && !shown.text.includes("\ufffd");
    notice.textContent = (zero >= 0 ? `The text ends at the zero byte at index ${zero}, as in orvanec. ` : "") +
        "Shown here: bytes that are not UTF-8 as \ufffd, a zero byte as \u2400; the front end reads " +
        "the bytes themselves. Editing replaces them with the text shown.";
    schedule();
}

// --- Wiring ----------------------------------------------------------------

function markToken(i) {
    if (i === hovered) return;
    hovered = i;
    drawHighlight();
    tokenList.draw();
    const rows = $("token-rows");
    const top = i * ROW_HEIGHT;
    if (i >= 0 && (top < rows.scrollTop || top > rows.scrollTop + rows.clientHeight - ROW_HEIGHT)) {
        rows.scrollTop = top - rows.clientHeight / 2;
    }
}

function wire() {
    $("legend").innerHTML = KINDS.map((k) => `<li class="k-${k}">${k}</li>`).join("");
    tokenList = rowList($("token-rows"), "", (row) => tokenCells(row.shown));
    passList = rowList($("pass-rows"), "marked", (row) => [...tokenCells(row.shown), row.mark]);
    const source = $("source");
    source.addEventListener("input", () => setBytes(new TextEncoder().encode(source.value), true));
    source.addEventListener("scroll", drawHighlight);
    // The editor lies over the highlighted copy: the token under the mouse
    // is the span beneath the point.
    source.addEventListener("mousemove", (event) => {
        const span = document.elementsFromPoint(event.clientX, event.clientY)
            .find((element) => element.dataset && element.dataset.i !== undefined);
        markToken(span ? Number(span.dataset.i) : -1);
    });
    $("token-rows").addEventListener("mouseover", (event) => {
        const row = event.target.closest("[data-t]");
        if (row) markToken(Number(row.dataset.t));
    });
    for (const tab of document.querySelectorAll("[role=tab]")) {
        tab.addEventListener("click", () => {
            for (const other of document.querySelectorAll("[role=tab]")) {
                other.setAttribute("aria-selected", String(other === tab));
                $(other.dataset.view + "-view").hidden = other !== tab;
            }
            tokenList.draw();
            renderPasses();
        });
    }
    $("step").addEventListener("change", renderPasses);
    const open = async (file) => { if (file) setBytes(new Uint8Array(await file.arrayBuffer()), false); };
    $("file").addEventListener("change", (event) => open(event.target.files[0]));
    const editor = $("editor");
    editor.addEventListener("dragover", (event) => { event.preventDefault(); editor.classList.add("dragging"); });
    editor.addEventListener("dragleave", () => editor.classList.remove("dragging"));
    editor.addEventListener("drop", (event) => {
        event.preventDefault();
        editor.classList.remove("dragging");
        open(event.dataTransfer.files[0]);
    });
    $("copy-link").addEventListener("click", () => {
        history.replaceState(null, "", "#src=" + toBase64Url(bytes));
        copy(location.href, "link");
    });
    $("copy-report").addEventListener("click", () => copy($("report").textContent, "report"));
    window.addEventListener("hashchange", () => setBytes(sourceFromUrl() ?? bytes, false));
    window.addEventListener("resize", () => { drawHighlight(); tokenList.draw(); passList.draw(); });
}

async function copy(text, what) {
    try {
        await navigator.clipboard.writeText(text);
        $("status").textContent = `Copied the ${what}.`;
    } catch {
        $("status").textContent = `The browser did not let the page copy the ${what}.`;
    }
}

function sourceFromUrl() {
    const match = /^#src=([A-Za-z0-9_-]*)$/.exec(location.hash);
    return match ? fromBase64Url(match[1]) : null;
}

async function main() {
    wire();
    starting = startModule();
    await starting;
    const steps = module._PlaygroundStepCount();
    $("step").innerHTML = Array.from({ length: steps }, (_, i) =>
        `<option value="${i}">after ${escapeHtml(stepName(i))}</option>`).join("");
    $("step").value = String(steps - 1);
    setBytes(sourceFromUrl() ?? new TextEncoder().encode(EXAMPLE), false);
}

main();
