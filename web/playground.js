// The playground: the source as bytes, lexed by the front end compiled to
// WebAssembly on every edit, and the views of what it made, each explained
// in plain words. The page holds no lexing logic of its own: it lays out
// and compares what the module returns. Long texts stay quick because only
// what is in sight is drawn.
"use strict";

const $ = (id) => document.getElementById(id);
// How the page shows each kind of the module's table, by its name: its
// place in the legend, or 0 for one that no token ends with (no step gives
// NONE or LITERAL). Every kind has its entry, as a test checks.
const LEGEND = { KEYWORD: 1, IDENTIFIER: 2, NUMBER: 3, OPERATOR: 4, STRING: 5, PREPROCESS: 6, RAW: 7,
                 COMMENT: 8, NONE: 0, LITERAL: 0 };
const ROW_HEIGHT = 20;  // of a table row, in pixels (see the style)
const EXAMPLE = "??=include \"io\"\nvar count : 4; // size\nvar ratio : 8;\n" +
                "y <<= 2E+10 - 1.5e-3;\nx = L'q' + a<:0:>;\nvar broken 8;\n";
// The examples menu: the first example, then one for each surprise, each
// with the view that shows it (a tab, a step and the token to select, by
// its text).
const EXAMPLES = [
    { name: "The first example", text: EXAMPLE, view: { tab: "tokens" } },
    { name: "Trigraphs: ??= is #", text: "??=define SIZE 4\nx = a??(0??) ??! b;\n", view: { tab: "passes", step: 0, find: "#" } },
    { name: "1 . 5 is one number", text: "x = 1 . 5;\n", view: { tab: "passes", step: 5, find: "1.5" } },
    { name: "1.5e-3 stays cut", text: "y = 1.5e-3;\n", view: { tab: "passes", step: 6, find: "1.5e" } },
    { name: "size - 1 is one word", text: "n = size - 1;\n", view: { tab: "passes", step: 6, find: "size-1" } },
    { name: "a < < = b has <<=", text: "a < < = b;\n", view: { tab: "passes", step: 7, find: "<<=" } },
    { name: "A comment inside an operator", text: "x = y - /* m */ -z;\n", view: { tab: "passes", step: 7, find: "--" } },
    { name: "A bad declaration", text: "var count : 4;\nvar size 8;\n", view: { tab: "parser", find: "8" } },
];
// The nine trigraphs and the characters they stand for.
const TRIGRAPHS = [["??=", "#"], ["??/", "\\"], ["??'", "^"], ["??(", "["], ["??)", "]"], ["??!", "|"],
                   ["??<", "{"], ["??>", "}"], ["??-", "~"]];

let orvane = null;  // the package's reader of the module's blocks, and the module's tables
const KIND = {};   // the value of each kind, by its name, from the module's table
const NAMES = {};  // the name of each kind, by its value
let bytes = new Uint8Array();
let shown = null;   // the source as the editor shows it: text, index in it of each byte, line starts
let result = null;  // what the last run made
let steps = null;   // the steps of the step view, read when it asks for them
// What the highlight draws, in text order, tokens and comments: the range
// of the shown text of each, and its token (-1 for a comment).
let marks = { length: 0, start: new Int32Array(), stop: new Int32Array(), token: new Int32Array() };
let hovered = -1;   // the token under the pointer
let selected = -1;  // the token whose history is shown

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
// of byte i (and of the end at i = length), null where each byte is its
// own character (see charAt); `lines` the index of each line; `foreign`
// how many bytes were shown as U+FFFD. `text`, when given, is what the
// editor holds, of which the bytes were made.
function decodeForEditor(data, text = null) {
    return isAscii(data) ? decodeAscii(data, text ?? utf8.decode(data)) : decodeByteByByte(data);
}

// Whether every byte is ASCII but zero (a loop: a callback per byte costs
// a long text some milliseconds a key).
function isAscii(data) {
    for (let i = 0; i < data.length; i++) {
        if (data[i] === 0 || data[i] >= 0x80) return false;
    }
    return true;
}

// An ASCII text without zero bytes is its own text, byte for character.
function decodeAscii(data, text) {
    const lines = [0];
    for (let at = data.indexOf(10); at >= 0; at = data.indexOf(10, at + 1)) lines.push(at + 1);
    return { text, at: null, lines, foreign: 0 };
}

// The index in the shown text of byte `i` of the source.
const charAt = (i) => shown.at === null ? i : shown.at[i];

function decodeByteByByte(data) {
    const parts = [];
    const at = new Uint32Array(data.length + 1);
    const lines = [0];
    let length = 0;
    let foreign = 0;
    for (let i = 0; i < data.length;) {
        const [char, size] = utf8At(data, i);
        if (char === null && data[i] !== 0) foreign++;
        const text = char ?? (data[i] === 0 ? "\u2400" : "\ufffd");
        for (let k = 0; k < size; k++) at[i + k] = length;
        parts.push(text);
        length += text.length;
        if (data[i] === 10) lines.push(length);
        i += size;
    }
    at[data.length] = length;
    return { text: parts.join(""), at, lines, foreign };
}

const controlName = (b) => b === 10 ? "\\n" : b === 9 ? "\\t" : b === 13 ? "\\r"
                                 : "\\x" + b.toString(16).toUpperCase().padStart(2, "0");

// Text for a view: UTF-8 as it is, any other byte as \xHH; `invisible`
// also spells control bytes (\n, \t, \r, \xHH). Also tells how many bytes
// were not UTF-8, and whether it stopped at `limit` characters (each byte
// spelled counts one) before the end.
const utf8 = new TextDecoder("utf-8", { fatal: true });

function escapeBytes(data, invisible, limit = Infinity) {
    if (!invisible && data.length <= limit) {
        try {
            return { text: utf8.decode(data), foreign: 0 };
        } catch { /* not UTF-8: spelled byte by byte below */ }
    }
    const parts = [];
    let foreign = 0;
    let i = 0;
    for (; i < data.length && parts.length < limit;) {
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
    return { text: parts.join(""), foreign, cut: i < data.length };
}

// A token's text, or the parser's words, as a cell or a sentence shows
// them: spelled as escapeBytes does, up to SHOWN characters and an
// ellipsis, so that a literal of megabytes is read only as far as it is
// shown.
const SHOWN = 1000;
function shownText(data, invisible = true) {
    const { text, cut } = escapeBytes(data, invisible, SHOWN);
    return cut ? text + "\u2026" : text;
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

// Bytes through a compression or decompression stream of deflate-raw.
async function throughStream(data, stream) {
    return new Uint8Array(await new Response(new Blob([data]).stream().pipeThrough(stream)).arrayBuffer());
}

// The most bytes the page takes as a text, from a file or a link: past
// them its own decoding of a text that is not UTF-8 runs out of room, and
// the module of memory long before.
const TEXT_LIMIT = 64 * 1024 * 1024;
const mebibytes = (size) => `${(size / 1048576).toFixed(1)} MiB`;
const pastLimit = () => new Error(`its source is more than the ${mebibytes(TEXT_LIMIT)} the page reads`);

// A link's compressed source inflated, piece by piece, so that a few bytes
// that inflate to gigabytes stop at the bound.
async function inflated(packed) {
    const pieces = [];
    let size = 0;
    const reader = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
    for (;;) {
        let piece;
        try {
            piece = await reader.read();
        } catch {
            throw new Error("its compressed source is cut or garbled");
        }
        if (piece.done) break;
        size += piece.value.length;
        if (size > TEXT_LIMIT) {
            reader.cancel();
            throw pastLimit();
        }
        pieces.push(piece.value);
    }
    const data = new Uint8Array(size);
    pieces.reduce((at, piece) => (data.set(piece, at), at + piece.length), 0);
    return data;
}

// The link of the page as it stands: the source compressed (z=), the tab,
// the step and the selected token; none (the page's address alone) for a
// text whose link would be longer than browsers follow, which costs the
// address bar a fifth of a second to take at 5 MB, each time it follows.
const LINK_LIMIT = 2 * 1024 * 1024;
async function linkNow() {
    const packed = await throughStream(bytes, new CompressionStream("deflate-raw"));
    if (packed.length / 3 * 4 > LINK_LIMIT) return null;
    const tab = shownTab();
    return `#z=${toBase64Url(packed)}&tab=${tab}&step=${$("step").value}` +
           (selected >= 0 ? `&token=${selected}` : "");
}

// What a link holds: the source, plain (src=) or compressed (z=), and the
// view to open; null for a link without a source; an error for one that
// cannot be read.
async function readLink(hash) {
    const fields = new URLSearchParams(hash.slice(1));
    const plain = fields.get("src");
    const packed = fields.get("z");
    if (plain === null && packed === null) return null;
    const encoded = plain ?? packed;
    if (!/^[A-Za-z0-9_-]*$/.test(encoded) || encoded.length % 4 === 1) throw new Error("its source is cut or garbled");
    const data = plain !== null ? fromBase64Url(plain) : await inflated(fromBase64Url(packed));
    if (data.length > TEXT_LIMIT) throw pastLimit();
    // A number as written in digits; anything else as it is written, for
    // the page to name as what it has not.
    const number = (name) => {
        const value = fields.get(name);
        return value === null ? undefined : /^\d+$/.test(value) ? Number(value) : value;
    };
    return { data, tab: fields.get("tab") ?? undefined, step: number("step"), token: number("token") };
}

const escapeHtml = (text) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" })[c]);

// --- The module ------------------------------------------------------------

// The module runs in a Worker made of the package, the parts and the
// page's worker script, all in the page as texts (ORVANE_PACKAGE,
// ORVANE_PARTS, ORVANE_WORKER), and on the page itself too. A text of up to
// pageLimit bytes is read here, in the task of its edit, so that a key's
// views are drawn in the editor's own frame: Chromium takes no message
// that comes after a key, a Worker's answer too, until the key's frame is
// drawn. A longer one goes to the Worker, so that typing goes on while it
// is lexed. For each edit the Worker sends the blocks of the parts the
// page asks for, transferred; the page reads them with the package's
// reader, as it does the blocks it makes itself, and draws
// each view as soon as the parts it needs have come. The shown tab's parts
// come first, then the others that cost little (the parse, which marks
// where the parser stopped in every view, and the reports); the steps,
// which cost more than all the rest, only while a view that shows them is
// open, and then only the step shown ("steps/S") and the selected token's
// history ("history/I"). A newer edit abandons an older one: the worker
// stops between two parts, and the page drops what comes for an edit that
// is no longer the latest, whichever of the two made it.
const stepsPart = () => `steps/${$("step").value}`;
const NEEDS = { tokens: () => ["tokenize"], passes: () => [stepsPart(), "tokenize"],
                report: () => ["tokenize", "report", "positions"], parser: () => ["tokenize", "parse"] };
let worker = null;
let here = null;   // the module on the page, null while it is being loaded
let pageLimit = 128 * 1024;  // a text's bytes read on the page at most
// A short text of one-byte tokens costs as much as a long one of words: a
// text of about the size of the last one (the same text, edited) goes to
// the worker when the last one held more tokens than this.
let pageTokens = 32 * 1024;
let lastRead = { bytes: 0, tokens: 0 };  // the size and tokens of the last text read
let edit = 0;      // the number of the latest text
let asked = [];    // the parts asked for that text; null once the module failed on it
let arrived = {};  // the blocks of that text, by part
let posted = false;  // whether that text went to the worker

const scriptUrl = (...texts) => URL.createObjectURL(new Blob(texts, { type: "text/javascript" }));

let made = null;  // the package and the parts, as the page imported them

async function startModule() {
    const packageUrl = scriptUrl(ORVANE_PACKAGE, "\n", ORVANE_PARTS);
    made = await import(packageUrl);
    URL.revokeObjectURL(packageUrl);
    const [tables] = await Promise.all([startWorker(), loadHere()]);
    orvane = made.reader(tables);
}

let workerUrl = null;   // the worker's script, kept to start it anew
let restartedFor = -1;  // the edit whose parts a worker started anew was last asked for

// Starts a worker, the page's once it sent its tables, which it resolves
// to. The worker holds a lock of its name for its life, which the page
// then asks for: it is given it when the worker ends, however it ends
// (from the console, or by the browser), and starts another.
async function startWorker() {
    workerUrl ??= scriptUrl(ORVANE_PACKAGE, "\n", ORVANE_PARTS, "\n", ORVANE_WORKER);
    const name = `orvane-${Math.random().toString(36).slice(2)}`;
    const started = new Worker(workerUrl, { type: "module", name });
    const { data } = await new Promise((resolve) => { started.onmessage = resolve; });
    worker = started;
    worker.onmessage = received;
    navigator.locks?.request(name, () => workerEnded(started));
    return data.tables;
}

// The worker ended: what the page posted meanwhile went nowhere, so the
// new one is asked for the latest text's parts still to come, once for a
// text; on a text a worker ended on twice, the views keep the last text
// lexed, as when memory runs out.
async function workerEnded(ended) {
    if (ended !== worker) return;
    await startWorker();
    if (!posted || asked === null) return;
    if (restartedFor === edit) return received({ data: { edit, failed: true } });
    restartedFor = edit;
    worker.postMessage({ edit, bytes, parts: asked.filter((part) => !(part in arrived)) });
}

// The module on the page, loaded anew once it ran out of memory: the texts
// go to the worker meanwhile.
async function loadHere() {
    here = null;
    here = await made.load();
}

const shownTab = () => document.querySelector("[role=tab][aria-selected=true]").id.slice(4);

// The parts that the views now open need: those of the tab shown, and the
// history while a token's is.
function partsWanted() {
    return [...new Set([...NEEDS[shownTab()](), "parse", "report", "positions",
                        ...(selected >= 0 ? [`history/${selected}`] : [])])];
}

// The text goes to the page's module or to the worker, for the parts that
// the views open need.
function send() {
    const abandoned = posted && asked !== null && !asked.every((part) => part in arrived);
    edit++;
    asked = [];
    arrived = {};
    const edited = Math.abs(bytes.length - lastRead.bytes) <= 1024;
    posted = here === null || bytes.length > pageLimit || (edited && lastRead.tokens > pageTokens);
    // A job of no parts stops the worker's work on the text before.
    if (abandoned && !posted) worker.postMessage({ edit, bytes: new Uint8Array(0), parts: [] });
    ask(partsWanted());
}

// Asks for the parts of the latest text not asked for yet. The job
// replaces the one the worker has, so it names every part still to come.
function ask(parts) {
    if (asked === null || worker === null) return;
    const more = parts.filter((part) => !asked.includes(part));
    if (more.length === 0) return;
    asked.push(...more);
    document.body.dataset.state = "busy";
    if (posted) worker.postMessage({ edit, bytes, parts: asked.filter((part) => !(part in arrived)) });
    else answerHere(more);
}

// The parts of a short text made on the page, as the worker would send
// them: those the shown view needs (and the parse, which marks where the
// parser stopped) once the edit's own work in this task is done (the
// editor takes the edit in, the text is decoded), so that they are drawn
// in the edit's frame; the others each in a task after it, so that a newer
// key is taken before them.
function answerHere(parts) {
    const job = edit;
    const now = new Set([...NEEDS[shownTab()](), "parse", `history/${selected}`]);
    const answer = (part) => {
        if (job !== edit || asked === null || !asked.includes(part)) return;
        let block;
        try {
            block = made.blockOf(here, part, bytes);
        } catch {
            loadHere();
            received({ data: { edit: job, failed: true } });
            return;
        }
        received({ data: { edit: job, part, block } });
    };
    // The parse before the tokens, which then read it: the views are drawn
    // once, not again for the parse.
    const rank = (part) => ["parse", "tokenize"].indexOf(part) + 1 || 3;
    queueMicrotask(() => parts.filter((part) => now.has(part)).sort((a, b) => rank(a) - rank(b)).forEach(answer));
    for (const part of parts.filter((part) => !now.has(part))) setTimeout(() => answer(part));
}

function received({ data }) {
    if (data.edit !== edit || asked === null) return;  // an older text's, or one the module failed on
    if (data.failed) {
        // The module ran out of memory on this text: it was loaded anew,
        // and the views keep the last text it could lex, or, once this
        // text's tokens came, show what came of it.
        say("The front end ran out of memory on this text and was started anew; " +
            (result?.edit === edit ? "the views it had not made yet stay empty." : "the views show the last text it lexed."),
            true);
        asked = null;
        document.body.dataset.state = "ready";
        return;
    }
    arrived[data.part] = data.block;
    if (data.part.startsWith("steps/")) keepShownStep();
    if (data.part === stepsPart()) {
        // The step view reads the steps alone: it is drawn before the
        // tokens come, which the worker makes after them on its tab.
        renderPasses();
    } else if (data.part === "tokenize" && result?.edit !== edit) {
        readTokens();
        say("", false);
        render();
    } else if (result?.edit !== edit) {
        return;  // read once the tokens come
    } else if (data.part === "parse") {
        readParse();
        // Of the highlight only the stop's line changes.
        drawHighlight();
        renderShown();
    } else if (data.part === `history/${selected}`) {
        showHistory();
    } else if (data.part === "items") {
        showUnknownLines();
    } else {
        renderShown();
    }
    if (asked.every((part) => part in arrived)) document.body.dataset.state = "ready";
}

// Only the shown step's block is kept: each runs to megabytes on a long
// text. A step shown again is asked for again.
function keepShownStep() {
    const dropped = (part) => part.startsWith("steps/") && part !== stepsPart();
    for (const part of Object.keys(arrived)) if (dropped(part)) delete arrived[part];
    asked = asked.filter((part) => !dropped(part));
}

// What the front end states of the bytes: the tokens, the place where the
// text ends, the comments; the parse is read when it comes, the reports
// when their view is built.
function readTokens() {
    const { tokens, comments, end } = orvane.tokenRows(arrived.tokenize);
    result = { edit, tokens, end, comments, parsed: null, error: undefined, stop: -1 };
    lastRead = { bytes: bytes.length, tokens: tokens.length };
    if ("parse" in arrived) readParse();
}

// The parser's items (each its kind, its first token and its line), read
// when its view asks for them, and where it stopped on an error, with its
// words for it.
function readParse() {
    const parsed = orvane.parse(arrived.parse);
    result.parsed = parsed;
    result.error = parsed.error ? { first: parsed.error.token, declaration: parsed.error.declaration,
                                    words: parsed.error.words } : undefined;
    result.stop = parsed.error ? parsed.error.token : -1;
}

// The steps of the latest text as the step view of step `s` reads them:
// the text after trigraph replacement, each step's count, and the tokens
// of step s and of the step before it as rows, each read when asked for;
// null until the worker sent them.
function stepsOf(s) {
    const block = arrived[`steps/${s}`];
    if (block === undefined) return null;
    if (steps?.block !== block) {
        const { replaced, steps: made } = orvane.stepRows(block);
        steps = { block, replaced, count: made.length, sizes: made.map((step) => step.count), list: (k) => made[k].rows };
    }
    return steps;
}

// The kinds of the module's table.
function readTables() {
    for (const { name, value } of orvane.kinds) {
        KIND[name] = value;
        NAMES[value] = name;
    }
}

// The words of KEYWORD_TABLE of the kind named `kind`, a space between two.
const keywordsOf = (kind) => orvane.keywords.filter((k) => k.kind === kind).map((k) => k.name).join(" ");

// --- What each step does, in plain words -----------------------------------

// Titles and descriptions by the module's name of each step; they use the
// words of the tables (RAW, NUMBER) and spell operators as they are written.
// The lists of symbols, operators and keywords come from the module.
let STEPS = {};
// The grammar's words for what the declaration parser wanted, by the place
// in the declaration where it stopped.
const GRAMMAR_WORDS = { 1: "expected a NAME (an identifier) after <code>var</code>",
                        2: "expected <code>:</code> after the name",
                        3: "expected a SIZE (a number) after <code>:</code>",
                        4: "expected <code>;</code> to end the declaration" };
const NOTHING = "–";  // the one mark for "nothing here", in every view
// `n` and its noun, in the plural unless n is 1.
const counted = (n, noun) => `${n} ${noun}${n === 1 ? "" : "s"}`;
let SYMBOL_CHARS = "";  // the characters that the symbol step cuts out, from the module

function describeSteps() {
    const code = (text) => `<code>${escapeHtml(text)}</code>`;
    const list = (text) => text.split(" ").map(code).join(" ");
    SYMBOL_CHARS = orvane.symbols;
    const symbols = [...SYMBOL_CHARS].map(code).join(" ");
    const operators = list(orvane.operators.join(" "));
    const keywords = list(keywordsOf("KEYWORD"));
    const words = list(keywordsOf("PREPROCESS"));
    STEPS = {
        ResolveTrigraphs: ["Trigraph replacement",
            `<p>Before anything is cut, each of the nine trigraphs, two question marks and one more
             character, is replaced by the character it stands for: ${TRIGRAPHS.map(([from, to]) =>
             `${code(from)} ${code(to)}`).join(", ")}.</p>
             <p>Trigraphs exist for keyboards and code pages that lack ${list(TRIGRAPHS.map(([, to]) => to).join(" "))}:
             three characters that every keyboard has stand for one that some lack.</p>
             <p>Example: ${code("??=include")} becomes ${code("#include")}. It happens everywhere, inside strings
             and comments too, and the text gets two bytes shorter for each one; the positions shown still
             point at the file as it was written.</p>`],
        InitialScanner: ["Scanning",
            `<p>The text is cut into string and character literals (with their quotes and an ${code("L")}
             prefix) and the RAW stretches of text between them. Comments are dropped here.</p>
             <p>Example: ${code('x = "hi"; // note')} gives RAW ${code("x = ")}, STRING ${code('"hi"')} and
             RAW ${code(";")}. A literal without its closing quote runs to the end of the text, and a block
             comment without its end swallows the rest.</p>`],
        PruneWhitespaceNodes: ["Whitespace pruning",
            `<p>A RAW stretch that holds only white space (spaces, tabs, line breaks, vertical tabs, form
             feeds) is dropped.</p><p>Example: in ${code('"a" "b"')} the blank between the two literals
             leaves the list.</p>`],
        RefineRawNodes: ["Cutting into words",
            `<p>Each RAW stretch is cut into words at spaces, tabs and line breaks; vertical tabs and form
             feeds do not cut.</p><p>Example: ${code("var x : 4;")} becomes ${code("var")}, ${code("x")},
             ${code(":")} and ${code("4;")}.</p>`],
        RefineSymbols: ["Cutting out symbols",
            `<p>Each of these characters becomes a one-character RAW token of its own, and the runs between
             them stay whole: ${symbols}.</p><p>Example: ${code("4;")} becomes ${code("4")} and ${code(";")},
             and ${code("<<=")} becomes ${code("<")}, ${code("<")}, ${code("=")}. The slash is not among them:
             ${code("a/=b")} stays ${code("a/")}, ${code("=")}, ${code("b")}.</p>`],
        MunchFloats: ["Joining fractions",
            `<p>A token that begins with a digit, a ${code(".")} and another token that begins with a digit
             are joined into one NUMBER, again and again.</p><p>Example: ${code("1 . 5")} becomes
             ${code("1.5")}, and ${code("1.2.3")} is one token.</p><p>A surprise that is meant: in ${code("1.5e-3")} the pieces
             ${code("1")}, ${code(".")}, ${code("5e")} are joined into the NUMBER ${code("1.5e")}, so the next
             step, which joins only RAW words, leaves it, and the result is ${code("1.5e")}, ${code("-")},
             ${code("3")}.</p>`],
        MunchScientificNotation: ["Joining exponents",
            `<p>Any RAW word that ends in ${code("e")} or ${code("E")}, a ${code("+")} or ${code("-")} and a
             token that begins with a digit are joined, still RAW, even with blanks between them. The word
             need not be a number.</p><p>Example: ${code("2E")} ${code("+")} ${code("10")} becomes
             ${code("2E+10")}, which is a NUMBER two steps later; and ${code("size - 1")} becomes the one word
             ${code("size-1")}, an IDENTIFIER two steps later, not a subtraction.</p><p>Only RAW words are joined:
             after the step before, ${code("1.5e")} is already a NUMBER, so ${code("1.5e-3")} stays cut as
             ${code("1.5e")}, ${code("-")}, ${code("3")}; and ${code("1.5 e - 3")} gives ${code("1.5")} and
             ${code("e-3")}.</p>`],
        MunchTokens: ["Joining operators",
            `<p>A run of one-character tokens that spells an operator is joined into the longest one it
             spells, from the left, even with blanks between them. The operators: ${operators}.</p>
             <p>Example: ${code("<")} ${code("<")} ${code("=")} becomes ${code("<<=")}.</p><p>One that begins with ${code("%")} (the
             digraphs ${code("%:")} and ${code("%:%:")}) is PREPROCESS, every other one an OPERATOR; the
             other digraphs, such as ${code("<:")} for ${code("[")}, stay as they are written.</p>`],
        IdentifyTokens: ["Giving kinds",
            `<p>Every token that is still RAW gets its final kind. The keywords ${keywords} are KEYWORD, and
             ${words} are PREPROCESS. Otherwise the first character decides: a digit makes a NUMBER; a letter,
             ${code("_")} or ${code("@")} an IDENTIFIER; ${code("#")} a PREPROCESS token; another of the symbol
             characters an OPERATOR. What fits no rule stays RAW: ${code("/")}, ${code("\\")}, and a byte
             above 0x7F.</p>
             <p>Example: ${code("var")} is a KEYWORD, ${code("_tmp")} an IDENTIFIER, ${code("0x1F")} a NUMBER.
             Only the words above are keywords: ${code("double")} and ${code("char")} are IDENTIFIERs here.
             ${code(".5")} comes out as the OPERATOR ${code(".")} and the NUMBER ${code("5")}: the symbol step
             cut the ${code(".")} off, and fractions are joined only behind a digit.</p>`],
    };
}

// The title and description of a step of the module, by its index.
const stepText = (step) => STEPS[orvane.stepNames[step]];

const stepTitle = (step) => stepText(step)[0];

// --- Places in the source --------------------------------------------------

const position = (token) => token.line + ":" + token.column;

// Tokens and comments as ranges of the shown text, in text order: both
// lists are in it, so they are merged. A merged token spans its pieces and
// what stood between them, a comment too: the token is drawn over it.
function layoutMarks() {
    const { tokens, comments } = result;
    const length = tokens.length + comments.length;
    const list = { length, start: new Int32Array(length), stop: new Int32Array(length), token: new Int32Array(length) };
    for (let i = 0, c = 0, m = 0; m < length; m++) {
        const comment = c < comments.length && (i === tokens.length || comments[c].start < tokens.start[i]);
        list.start[m] = charAt(comment ? comments[c].start : tokens.start[i]);
        list.stop[m] = charAt(comment ? comments[c].end : tokens.end[i]);
        list.token[m] = comment ? -1 : i;
        if (comment) c++; else i++;
    }
    return list;
}

// --- The source, highlighted -----------------------------------------------

// The editor: CodeMirror keeps in the document only the lines in sight.
let editor = null;
// A dispatch of the page's own (a new text, a selection) is no edit.
const ownChange = CM.Annotation.define();
const repaint = CM.StateEffect.define();

// The marks of the lines in sight, a span each with the token's kind (and
// whether it is hovered, selected, the stop), its index in data-i.
function markDecorations(view) {
    const builder = new CM.RangeSetBuilder();
    if (result === null || view.state.doc.length !== shown.text.length) return builder.finish();
    for (const { from, to } of view.visibleRanges) {
        for (let m = firstMarkEndingAfter(from); m < marks.length && marks.start[m] < to; m++) {
            const i = marks.token[m];
            const start = Math.max(marks.start[m], from);
            const stop = Math.min(marks.stop[m], to);
            if (start >= stop) continue;
            const cls = i < 0 ? "k-COMMENT"
                : `k-${NAMES[result.tokens.at(i).value] ?? "RAW"}` + (i === hovered ? " hover" : "") +
                  (i === selected ? " selected" : "") + (i === result.stop ? " stop" : "");
            builder.add(start, stop, CM.Decoration.mark(i < 0 ? { class: cls } : { class: cls, attributes: { "data-i": String(i) } }));
        }
    }
    return builder.finish();
}

// A key's edit moves the marks it does not touch along with the text until
// the new tokens come: the lines in sight are then drawn again only where
// their marks changed, not cleared and drawn whole twice a key.
const highlighter = CM.ViewPlugin.fromClass(class {
    constructor(view) { this.decorations = markDecorations(view); }
    update(update) {
        const repainted = update.transactions.some((t) => t.effects.some((e) => e.is(repaint)));
        if (update.docChanged && !repainted) this.decorations = this.decorations.map(update.changes);
        else if (update.viewportChanged || repainted) this.decorations = markDecorations(update.view);
    }
}, { decorations: (plugin) => plugin.decorations });

function drawHighlight() {
    if (editor !== null) editor.dispatch({ effects: repaint.of(null), annotations: ownChange.of(true) });
}

function makeEditor() {
    const keys = [...CM.defaultKeymap, ...CM.historyKeymap, ...CM.searchKeymap];
    editor = new CM.EditorView({
        parent: $("editor"),
        dispatchTransactions: (transactions, view) => {
            if (sendEdit(transactions)) view.update(transactions);
        },
        state: CM.EditorState.create({ doc: "", extensions: [
            CM.lineNumbers(), CM.history(), CM.drawSelection(), CM.highlightSpecialChars(), CM.search({ top: true }),
            CM.EditorState.lineSeparator.of("\n"), highlighter, CM.keymap.of(keys),
            CM.EditorView.contentAttributes.of({ id: "source", "aria-label": "Source text", "aria-describedby": "history-title",
                                                 spellcheck: "false", autocorrect: "off", autocapitalize: "off" }),
            CM.EditorView.updateListener.of(edited),
        ] }),
    });
}

// A user's edit makes new bytes, sent to the worker before the editor
// draws the edit: the worker lexes the text while the editor lays it out.
// An edit that makes the text longer than the page reads (a paste) is
// refused: false.
function sendEdit(transactions) {
    if (!transactions.some((t) => t.docChanged) || transactions.every((t) => t.annotation(ownChange))) return true;
    const text = transactions.at(-1).state.doc.toString();
    const data = text.length > TEXT_LIMIT ? null : new TextEncoder().encode(text);
    if (data === null || data.length > TEXT_LIMIT) {
        say(`The text would be more than the ${mebibytes(TEXT_LIMIT)} the page reads: the edit is not made.`, true);
        return false;
    }
    markExample(-1);
    setBytes(data, text);
    return true;
}

// A caret put on a token selects it.
function edited(update) {
    const own = update.transactions.every((t) => t.annotation(ownChange));
    if (update.selectionSet && !own && update.view.hasFocus) selectAtCaret();
}

// The token under a caret (not a selection) is selected once the text is
// lexed: its tokens came, whatever other part is still to come.
function selectAtCaret() {
    const range = editor.state.selection.main;
    if (range.empty && result !== null && result.edit === edit) selectToken(tokenAtChar(range.head));
}

function setEditorText(text) {
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text }, annotations: ownChange.of(true) });
}

function firstMarkEndingAfter(char) {
    let low = 0;
    let high = marks.length;
    while (low < high) {
        const mid = (low + high) >> 1;
        if (marks.stop[mid] <= char) low = mid + 1; else high = mid;
    }
    return low;
}

// The token whose characters hold the shown character `char`, or -1.
function tokenAtChar(char) {
    const m = firstMarkEndingAfter(char);
    if (m < marks.length && marks.start[m] <= char && marks.token[m] >= 0) return marks.token[m];
    // The caret just past a token's last character is on that token too.
    const before = firstMarkEndingAfter(char - 1);
    return before < marks.length && marks.stop[before] === char ? marks.token[before] : -1;
}

// --- Tables ----------------------------------------------------------------

// A grid body that draws only the rows in sight; `cells(row)` gives the
// texts of a row when it is drawn. Rows are grid rows for screen readers,
// with their index in the whole grid. A row cursor moves as the WAI-ARIA
// grid pattern says: arrow keys, Home and End, Page Up and Page Down; Enter
// opens the history of the row's token, Escape goes back to the editor.
function rowList(container, columns, cells) {
    const list = { rows: [], container, cursor: -1, draw() {
        if (container.offsetParent === null) return; // not shown
        const focused = document.activeElement?.parentElement === container;
        const first = Math.floor(container.scrollTop / ROW_HEIGHT);
        const end = Math.min(list.rows.length, first + Math.ceil(container.clientHeight / ROW_HEIGHT) + 1);
        const parts = [`<div style="height:${list.rows.length * ROW_HEIGHT}px" aria-hidden="true"></div>`];
        for (let i = first; i < end; i++) {
            const row = list.rows.at(i);
            const marked = (row.token < 0 ? "" : (row.token === hovered ? " hover" : "") +
                                                 (row.token === selected ? " selected" : "")) +
                           (i === list.cursor ? " cursor" : "");
            parts.push(`<div class="row ${columns} ${row.mark ?? ""}${marked}" role="row" tabindex="-1" ` +
                       `aria-rowindex="${i + 2}" style="top:${i * ROW_HEIGHT}px" data-t="${row.token}">` +
                       cells(row).map((c) => `<span role="gridcell" title="${escapeHtml(c)}">${escapeHtml(c)}</span>`)
                           .join("") + "</div>");
        }
        container.innerHTML = parts.join("");
        container.closest(".table").setAttribute("aria-rowcount", String(list.rows.length + 1));
        // The focus stays on the cursor's row when the rows are drawn anew.
        if (focused) (container.querySelector(".cursor") ?? container).focus({ preventScroll: true });
    }, moveCursor(to) {
        if (list.rows.length === 0) return;
        list.cursor = Math.max(0, Math.min(list.rows.length - 1, to));
        scrollRowIntoView(list, list.cursor);
        list.draw();
        container.querySelector(".cursor")?.focus({ preventScroll: true });
    } };
    container.addEventListener("scroll", () => list.draw());
    container.addEventListener("keydown", (event) => {
        const page = Math.max(1, Math.floor(container.clientHeight / ROW_HEIGHT) - 1);
        const k = list.cursor;
        const to = { ArrowDown: k + 1, ArrowUp: k - 1, Home: 0, End: list.rows.length - 1,
                     PageDown: k + page, PageUp: k - page }[event.key];
        if (to !== undefined) {
            event.preventDefault();
            list.moveCursor(k < 0 && event.key === "ArrowUp" ? 0 : to);
        } else if (event.key === "Enter" && k >= 0 && list.rows.at(k).token >= 0) {
            event.preventDefault();
            selectToken(list.rows.at(k).token);
        } else if (event.key === "Escape") {
            event.preventDefault();
            editor.focus();
        }
    });
    container.addEventListener("click", (event) => {
        const row = event.target.closest("[aria-rowindex]");
        if (row) list.moveCursor(Number(row.getAttribute("aria-rowindex")) - 2);
    });
    return list;
}

// A text shown a line to a table row, only the lines in sight drawn, over a
// spacer as tall as all of them and as wide as the widest, so that it
// scrolls as the whole text would; each row with its index in the whole.
// `cell(i, line)` gives the HTML of line i (the line itself by default).
// The text is given whole (set), or as its count of lines, each made when
// it is drawn, and the widest's length (show).
function lineList(container, cell = (i, line) => escapeHtml(line)) {
    const list = { text: "", count: 0, line: () => "", widest: 0, lastFeed: false, set(text) {
        list.text = text;
        const starts = [0];
        let widest = 0;
        for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
            widest = Math.max(widest, at - starts[starts.length - 1]);
            starts.push(at + 1);
        }
        widest = Math.max(widest, text.length - starts[starts.length - 1]);
        // A last line feed ends the last line; it begins no other.
        if (starts.length > 1 && starts[starts.length - 1] === text.length) starts.pop();
        list.show(text.length === 0 ? 0 : starts.length, (i) => {
            const end = i + 1 < starts.length ? starts[i + 1] : text.length;
            return text.slice(starts[i], text[end - 1] === "\n" ? end - 1 : end);
        }, widest, text.endsWith("\n"));
    }, show(count, line, widest, lastFeed = false) {
        Object.assign(list, { count, line, widest, lastFeed });
        container.setAttribute("aria-rowcount", String(count));
        list.draw();
    }, draw() {
        if (container.offsetParent === null) return; // not shown
        const { count } = list;
        const first = Math.floor(container.scrollTop / ROW_HEIGHT);
        const end = Math.min(count, first + Math.ceil(container.clientHeight / ROW_HEIGHT) + 1);
        const parts = [`<div style="height:${count * ROW_HEIGHT}px;width:${list.widest}ch" aria-hidden="true"></div>`];
        for (let i = first; i < end; i++) {
            // Each row keeps its line feed, so that a selection copies lines.
            const feed = i + 1 < count || list.lastFeed ? "\n" : "";
            parts.push(`<div role="row" aria-rowindex="${i + 1}" style="top:${i * ROW_HEIGHT}px">` +
                       `<span role="cell">${cell(i, list.line(i))}${feed}</span></div>`);
        }
        container.innerHTML = parts.join("");
    } };
    container.addEventListener("scroll", () => list.draw());
    return list;
}

// A kind's value as the report's HEX column spells it.
const flag = (ctx) => "0x" + ctx.toString(16).toUpperCase().padStart(4, "0");

const tokenCells = (token) => [position(token), NAMES[token.value] ?? "UNKNOWN", flag(token.value),
                               shownText(token.text)];

// A token's text in quotes, its invisible bytes spelled; past 40 characters
// cut with an ellipsis.
function quoted(token) {
    const text = escapeBytes(token.text, true, 41).text;
    return `"${text.length > 40 ? text.slice(0, 39) + "…" : text}"`;
}

let tokenList = null;
let passList = null;
let reportLines = null;
let positionLines = null;
let declarationLines = null;
let cutShort = -1;  // the declaration that the parser's error cut short, or -1

// The rows of step `s`: each token of the list before it in turn, as what
// the step made of it: its parts, or the merge it began and then the tokens
// that merge absorbed, struck out, or itself struck out when it left the
// list; so the rows of one step account for every token of the list before
// it, in text order. Each row is kept as its token's index and list, and
// made a record only when it is drawn: a long text's step has a hundred
// thousand.
function stepRows(s) {
    const { list } = stepsOf(s);
    const before = list(s - 1);
    const after = list(s);
    // No more rows than the tokens of both lists: each of the list after
    // comes from one of the list before.
    const left = new Uint8Array(before.length + after.length);  // 1 for a row of a token that left
    const ks = new Int32Array(before.length + after.length);
    let length = 0;
    for (let j = 0; j < before.length; j++) {
        const done = before.done(j);
        if (done === "absorbed" || done === "dropped") {
            left[length] = 1;
            ks[length++] = j;
            continue;
        }
        for (let k = before.to(j); k >= 0 && k < after.length && after.from(k) === j; k++) ks[length++] = k;
    }
    return rowsOf(length, (i) => {
        const k = ks[i];
        if (left[i]) return { token: -1, list: before, k, mark: before.done(k) };
        const made = after.made(k);
        return { token: after.last(k), list: after, k, mark: made === "left" ? "" : made };
    });
}

// Rows made one at a time as they are asked for: `at(i)` makes row i.
const rowsOf = (length, at) => ({ length, at, findIndex(test) {
    for (let i = 0; i < length; i++) if (test(at(i))) return i;
    return -1;
} });

let passesShown = null;  // the steps the step view was built for

function renderPasses() {
    if ($("passes-view").hidden || result === null) return;
    const s = Number($("step").value);
    if (stepsOf(s) === null) return;  // drawn when the steps come
    // Built once for each step of each text; drawn anew where it scrolled.
    if (passesShown === steps) return passList.draw();
    passesShown = steps;
    const { replaced, count, sizes, list } = steps;
    $("step-description").innerHTML = stepText(s)[1];
    // Step 0 replaces trigraphs: what it leaves is a text, not tokens.
    $("step-counts").innerHTML = [...Array(count).keys()].map((i) =>
        `<li class="${i === s ? "current" : ""}" data-count="${i === 0 ? replaced.length : sizes[i]}">` +
        `${escapeHtml(stepTitle(i))}: ${i === 0 ? counted(replaced.length, "byte") : counted(sizes[i], "token")}</li>`)
        .join("");
    const trigraphs = s === 0;
    $("step-text").hidden = !trigraphs;
    $("pass-table").hidden = trigraphs;
    $("marks").hidden = s <= 1;
    if (trigraphs) {
        $("step-text").textContent = escapeBytes(replaced, false).text;
        return;
    }
    passList.rows = s === 1 ? rowsOf(list(1).length, (k) => ({ token: list(1).last(k), list: list(1), k, mark: "" }))
                            : stepRows(s);
    passList.draw();
    // A step opened from a token's history, or chosen while a token is
    // selected, opens on the token's row (once the rows' full height is
    // there to scroll in).
    const k = selected < 0 ? -1 : passList.rows.findIndex((row) => row.token === selected);
    if (k >= 0) {
        $("pass-rows").scrollTop = Math.max(0, k * ROW_HEIGHT - $("pass-rows").clientHeight / 2);
        passList.draw();
    }
}

// Each pane of the report view as soon as its part came, once a text: the
// report waits not for its --positions form, which takes the worker longer.
function renderReports() {
    if (stale.has("report") && "report" in arrived) {
        stale.delete("report");
        const report = orvane.report(arrived.report);
        const plain = escapeBytes(report, false);
        reportLines.set(plain.text);
        if (plain.foreign > 0) $("report").dataset.bytes = toBase64Url(report);
        else delete $("report").dataset.bytes;
        const note = $("report-note");
        note.hidden = plain.foreign === 0;
        note.textContent = `${counted(plain.foreign, "byte")} of this report ${plain.foreign === 1 ? "is" : "are"} ` +
                           "not UTF-8 and cannot stand in a page as they are: each is shown, and copied, as \\xHH.";
    }
    if (stale.has("positions") && "positions" in arrived) {
        stale.delete("positions");
        positionLines.set(escapeBytes(orvane.report(arrived.positions), false).text);
    }
}

// The parser's items, sorted for a reader: its error first, at the place it
// stopped, then the declarations it read, each line made when it is drawn,
// then the tokens it did not know, folded under their count and asked for
// when unfolded; the error's words come after its place.
function renderParser() {
    const { declarations, unknown } = result.parsed;
    const error = result.error;
    // The place in the declaration where the parser stopped, counted from
    // its "var": 1 (the name) to 4 (the ";").
    const wanted = error === undefined ? -1 : error.first - error.declaration;
    $("parser-error").hidden = error === undefined;
    $("parser-ok").hidden = error !== undefined;
    if (error !== undefined) {
        const stop = error.first < result.tokens.length ? result.tokens.at(error.first) : undefined;
        $("parser-error-words").innerHTML = `${GRAMMAR_WORDS[wanted] ?? "expected another token"}, but found ` +
            (stop ? `<code>${escapeHtml(shownText(stop.text))}</code>` : "the end of the text");
        $("parser-error-text").textContent = `${position(stop ?? result.end)}: ` + shownText(error.words, false);
    }
    // Only a declaration that lacks its ";" is printed before the error: the
    // parser writes its line as soon as it has the size.
    cutShort = wanted === 4 ? declarations.findIndex((declaration) => declaration.first + 4 === error.first) : -1;
    if (declarations.length === 0) declarationLines.show(1, () => NOTHING, NOTHING.length);
    else {
        declarationLines.show(declarations.length, (i) => escapeBytes(declarations[i].line, false).text,
                              declarations.reduce((widest, { line }) => Math.max(widest, line.length), 0));
    }
    $("parser-unknown").hidden = unknown === 0;
    $("parser-unknown-count").textContent = counted(unknown, "token") + " that begin no declaration";
    $("parser-unknown-lines").textContent = "";
    if ($("parser-unknown").open) showUnknownLines();
}

// The parser's lines for the tokens it did not know, written when they
// are unfolded: a long text has one for nearly every token, and the parse
// that every view reads comes without them.
function showUnknownLines() {
    const lines = $("parser-unknown-lines");
    if (lines.textContent !== "" || result?.parsed == null) return;
    if (!("items" in arrived)) return ask(["items"]);
    lines.textContent = orvane.parse(arrived.items).items.filter((item) => item.kind === "unknown")
        .map((item) => escapeBytes(item.line, false).text).join("\n");
}


// The stopping token selected in the editor, or the end of the text.
function goToStop() {
    const i = result.stop;
    editor.focus();
    if (i >= 0 && i < result.tokens.length) {
        const m = firstMarkOfToken(i);
        editor.dispatch({ selection: { anchor: marks.start[m], head: marks.stop[m] }, annotations: ownChange.of(true) });
        selectToken(i);
    } else {
        editor.dispatch({ selection: { anchor: editor.state.doc.length }, annotations: ownChange.of(true) });
    }
    scrollEditorTo(editor.state.selection.main.from);
}

function scrollEditorTo(char) {
    const block = editor.lineBlockAt(char);
    const { scrollTop, clientHeight } = editor.scrollDOM;
    const y = block.top > scrollTop && block.bottom < scrollTop + clientHeight - 20 ? "nearest" : "center";
    editor.dispatch({ effects: CM.EditorView.scrollIntoView(char, { y }), annotations: ownChange.of(true) });
    drawHighlight();
}

// --- The history of a token ------------------------------------------------

// What each step did to the bytes that the token came from, by its
// history: its forebear in each step, the first token it came from in the
// step before, back to the scanner's piece, and what that was made from.
function tokenHistory({ steps: [scannedStep, ...later], trigraphs }) {
    const replaced = trigraphs.map((t) => `<code>${escapeHtml(escapeBytes(bytes.subarray(t.start, t.end), true).text)}</code>`);
    const items = [[0, replaced.length === 0 ? "left its bytes as they were" : `replaced ${replaced.join(", ")} in them`,
                    replaced.length === 0 ? "no trigraph stands among them"
                        : "a trigraph stands for a character that some keyboards and code pages lack"]];
    const scanned = scannedStep.token;
    items.push(scanned.value === KIND.STRING
        ? [1, `found the literal ${escapeHtml(quoted(scanned))}`, "a quote begins a literal, which runs to its closing quote"]
        : [1, `took them as part of the RAW stretch ${escapeHtml(quoted(scanned))}`,
           "text outside literals and comments is one RAW stretch up to the next quote or comment"]);
    for (const { step: s, name, token: here, from: pieces } of later) {
        const from = pieces[0];
        const text = escapeHtml(quoted(here));
        const what = here.made === "cut" ? `cut ${text} from ${escapeHtml(quoted(from))}`
            : here.made === "merged" ? `merged ${pieces.map((t) => escapeHtml(quoted(t))).join(", ")} into ${text}`
            : here.made === "relabelled" ? `relabelled ${text} from ${NAMES[from.value]} to ${NAMES[here.value]}`
            : `left ${text} as it was (${NAMES[here.value]})`;
        items.push([s, what, why(name, here, from)]);
    }
    return items;
}

// Why step `name` made `token` from `from`, of the step before, as it did,
// or left it alone, in one line.
function why(name, token, from) {
    const text = shownText(token.text);
    const last = token.text[token.text.length - 1];
    const first = text[0] ?? "";
    const code = (t) => `<code>${escapeHtml(t)}</code>`;
    const digitLed = /^[0-9]/.test(text);
    const symbol = text.length === 1 && SYMBOL_CHARS.includes(text);
    const literal = token.value === KIND.STRING;
    const merged = token.made === "merged";
    const cut = token.made === "cut";
    switch (name) {
    case "PruneWhitespaceNodes":
        return literal ? "kept: a literal is never dropped here" : "kept: it holds more than white space";
    case "RefineRawNodes":
        return cut ? "cut at the spaces, tabs or line breaks around it"
            : literal ? "not cut: a literal is never cut" : "not cut: no space, tab or line break stands in it";
    case "RefineSymbols":
        return cut ? (symbol ? `${code(text)} is a symbol character: it stands alone`
                             : "the run between symbol characters stays whole")
            : literal ? "not cut: a literal is never cut"
            : symbol ? "a symbol character alone already" : "not cut: no symbol character stands in it";
    case "MunchFloats":
        return merged ? `a token that begins with a digit, a ${code(".")} and a token that begins with a digit make a NUMBER`
            : text === "." ? `not joined: a ${code(".")} joins only between two tokens that begin with a digit`
            : digitLed ? `not joined: no ${code(".")} and digit-led token come after it`
            : "not joined: it does not begin with a digit";
    case "MunchScientificNotation":
        return merged ? `${code(shownText(from.text))} ends in e or E, and a RAW word that does takes a following ${code("+")} or ${code("-")} and a token that begins with a digit`
            : last !== 0x65 && last !== 0x45 ? "not joined: it does not end in e or E"
            : token.value !== KIND.RAW ? `not joined: ${code(text)} is a ${NAMES[token.value]} now, and this step joins only RAW words`
            : `not joined: no ${code("+")} or ${code("-")} and digit-led token come after it`;
    case "MunchTokens":
        return merged ? `they spell ${code(text)}, the longest operator they spell from the left`
            : text.length !== 1 || literal ? "not joined: only one-character tokens join into operators"
            : "not joined: no operator is spelled by it and the tokens after it";
    case "IdentifyTokens":
        if (token.made !== "relabelled") {
            return token.value === KIND.RAW
                ? `it fits no rule: ${code(first)} is no digit, letter, ${code("_")}, ${code("@")} or symbol character`
                : `it has its kind already, and only RAW tokens get one here`;
        }
        return token.value === KIND.KEYWORD ? `${code(text)} is one of the keywords`
            : token.value === KIND.PREPROCESS ? (first === "#" ? `it begins with ${code("#")}` : `${code(text)} is one of the preprocessor words`)
            : token.value === KIND.NUMBER ? "it begins with a digit"
            : token.value === KIND.IDENTIFIER ? `it begins with a letter, ${code("_")} or ${code("@")}`
            : `it begins with the symbol character ${code(first)}`;
    }
    return "";
}

function showHistory() {
    const list = $("history-steps");
    if (selected < 0 || result === null || selected >= result.tokens.length) {
        $("history-title").textContent = "History of a token";
        $("history-hint").hidden = false;
        list.innerHTML = "";
        return;
    }
    const block = arrived[`history/${selected}`];
    if (block === undefined) return;  // shown when the history comes
    const token = result.tokens.at(selected);
    $("history-title").textContent = `History of ${quoted(token)} (${NAMES[token.value]}, ${position(token)})`;
    $("history-hint").hidden = true;
    list.innerHTML = tokenHistory(orvane.history(block)).map(([step, what, reason]) =>
        `<li><a href="#" data-step="${step}">${escapeHtml(stepTitle(step))}</a> ${what}` +
        `<span class="why">why: ${reason}</span></li>`).join("");
}

function selectToken(i) {
    if (i === selected) return;
    selected = i;
    linkSoon();
    if (i >= 0) ask(partsWanted());
    showHistory();
    if (i >= 0) {
        scrollEditorTo(marks.start[firstMarkOfToken(i)]);
        scrollRowIntoView(tokenList, i);  // the table's row i is token i
        scrollRowIntoView(passList, passList.rows.findIndex((row) => row.token === i));
    }
    drawHighlight();
    tokenList.draw();
    passList.draw();
}

// Scrolls the rows of `list` so that row `k` is in sight, to the middle
// when it was out of it.
function scrollRowIntoView(list, k) {
    const rows = list.container;
    const top = k * ROW_HEIGHT;
    if (k >= 0 && (top < rows.scrollTop || top > rows.scrollTop + rows.clientHeight - ROW_HEIGHT)) {
        rows.scrollTop = top - rows.clientHeight / 2;
    }
}

// The index in `marks` of the mark of token `i`.
function firstMarkOfToken(i) {
    const start = charAt(result.tokens.start[i]);
    let m = firstMarkEndingAfter(start);
    while (marks.token[m] !== i) m++;
    return m;
}

// Opens the step view at `step`, on the selected token's row once the
// step's rows are there.
function openStep(step) {
    $("step").value = String(step);
    activateTab($("tab-passes"), false);
}

// --- Running ---------------------------------------------------------------

// The views of a new result: the highlight, the history and the view that
// is shown; the others when they are shown.
function render() {
    marks = layoutMarks();
    drawHighlight();
    stale = new Set(["tokens", "report", "positions", "parser"]);
    renderShown();
    showHistory();
    if (pendingView !== null) openView(pendingView);
    pendingView = null;
    $("counts").textContent = `${counted(bytes.length, "byte")}, ${counted(result.tokens.length, "token")}`;
}

let stale = new Set();  // the views (and the report's panes) not yet built for the last result

// Builds the view that is shown, once per result and once its parts came
// (the step view each time: it follows the step chosen too; the report's
// panes each as its part comes).
function renderShown() {
    if (result === null) return;
    const tab = shownTab();
    if (tab === "passes") {
        renderPasses();
    } else if (tab === "report") {
        renderReports();
    } else if (stale.has(tab) && NEEDS[tab]().every((part) => part in arrived)) {
        stale.delete(tab);
        if (tab === "tokens") {
            const { tokens } = result;
            tokenList.rows = rowsOf(tokens.length, (i) => ({ token: i, shown: tokens.at(i) }));
            tokenList.draw();
        } else {
            renderParser();
        }
    }
}

// Opens the tab, the step and the token that `view` names, where they
// exist, and says its message, or else what it names that the page has
// not (a link cut short, or written by hand).
function openView({ tab, step, find, token = tokenWritten(find), message }) {
    const absent = [];
    const has = (value, count) => Number.isInteger(value) && value < count;
    const named = (value) => typeof value === "number" ? String(value)
        : JSON.stringify(value.length > 40 ? value.slice(0, 39) + "\u2026" : value);
    const steps = $("step").options.length;
    if (has(step, steps)) $("step").value = String(step);
    else if (step !== undefined) absent.push(`step ${named(step)} (the steps are 0 to ${steps - 1})`);
    const chosen = tab === undefined ? null : document.getElementById(`tab-${tab}`);
    if (chosen?.getAttribute("role") === "tab") {
        activateTab(chosen, false);
    } else {
        if (tab !== undefined) absent.push(`tab ${named(tab)} (the tabs are ${Object.keys(NEEDS).join(", ")})`);
        renderPasses();
    }
    if (has(token, result.tokens.length)) selectToken(token);
    else if (token !== undefined) absent.push(`token ${named(token)} (the text has ${counted(result.tokens.length, "token")})`);
    if (message !== undefined) say(message, true);
    else if (absent.length > 0) say(`The link names ${absent.join(" and ")}, which the page has not; it shows the rest.`, true);
}

// The first token whose text is `text`, if any.
function tokenWritten(text) {
    if (text === undefined) return undefined;
    for (let k = 0; k < result.tokens.length; k++) {
        if (escapeBytes(result.tokens.at(k).text, false).text === text) return k;
    }
    return undefined;
}

// The examples menu, a disclosure of buttons: it marks the example on the
// page as current, none once the text is edited.
function wireExamples() {
    const menu = $("examples");
    menu.innerHTML = EXAMPLES.map((example, k) =>
        `<li><button type="button" data-example="${k}">${escapeHtml(example.name)}</button></li>`).join("");
    menu.addEventListener("click", (event) => {
        const button = event.target.closest("[data-example]");
        if (!button) return;
        const example = EXAMPLES[Number(button.dataset.example)];
        markExample(Number(button.dataset.example));
        $("examples-menu").open = false;
        setBytes(new TextEncoder().encode(example.text), null, example.view);
    });
    $("examples-menu").addEventListener("keydown", (event) => {
        if (event.key !== "Escape" || !$("examples-menu").open) return;
        $("examples-menu").open = false;
        $("examples-menu").querySelector("summary").focus();
    });
}

// Marks example `k` as the one on the page (-1: none is).
function markExample(k) {
    for (const button of $("examples").querySelectorAll("button")) {
        if (Number(button.dataset.example) === k) button.setAttribute("aria-current", "true");
        else button.removeAttribute("aria-current");
    }
}

let pendingView = null;  // what to open once the text now set is lexed
let starting = null; // the module being made, while it is

async function run() {
    if (orvane === null) await starting;
    send();
}

function say(message, error) {
    $("status").textContent = message;
    $("status").className = error ? "error" : "";
}

// The text goes to the worker at once: waiting for a frame would only hold
// back the views of a key.
let pendingLink = 0;
function schedule() {
    document.body.dataset.state = "busy";
    run();
    linkSoon();
}

// The address bar follows the page a moment after it changes.
function linkSoon() {
    clearTimeout(pendingLink);
    pendingLink = setTimeout(async () => history.replaceState(null, "", await linkNow() ?? location.pathname), 300);
}

// Every edit clears the marks of the text before it. `editorText` is the
// editor's text when the bytes were made of it, else null; `view` is what
// to open once the text is lexed: a tab, a step, a token, a message. The
// bytes go to the worker first: it lexes them while the page decodes them.
function setBytes(data, editorText, view = null) {
    bytes = data;
    pendingView = view;
    hovered = -1;
    selected = -1;
    schedule();
    shown = decodeForEditor(bytes, editorText);
    if (editorText === null) setEditorText(shown.text);
    const zero = bytes.indexOf(0);
    const notes = [];
    if (zero >= 0) notes.push(`The text ends at the zero byte at index ${zero}, shown as \u2400, as in orvanec.`);
    if (shown.foreign > 0) {
        notes.push(`${counted(shown.foreign, "byte")} ${shown.foreign === 1 ? "is" : "are"} not UTF-8, shown as ` +
                   "\ufffd; the front end reads the bytes themselves. Editing replaces them with the text shown.");
    }
    // Written only when it changes: a key should lay out no more than it must.
    const notice = notes.join(" ");
    if ($("notice").textContent !== notice) {
        $("notice").hidden = notes.length === 0;
        $("notice").textContent = notice;
    }
}

// --- Wiring ----------------------------------------------------------------

function markToken(i) {
    if (i === hovered) return;
    hovered = i;
    drawHighlight();
    tokenList.draw();
    scrollRowIntoView(tokenList, i);
}

// Tabs as the WAI-ARIA tabs pattern: one tab stop, arrow keys, Home and End.
function activateTab(tab, focus) {
    const tabs = [...document.querySelectorAll("[role=tab]")];
    for (const other of tabs) {
        const chosen = other === tab;
        other.setAttribute("aria-selected", String(chosen));
        other.tabIndex = chosen ? 0 : -1;
        $(other.getAttribute("aria-controls")).hidden = !chosen;
    }
    if (focus) tab.focus();
    if (edit > 0) ask(partsWanted());
    renderShown();
    tokenList.draw();
    reportLines.draw();
    positionLines.draw();
    declarationLines.draw();
    linkSoon();
}

function wireTabs() {
    const tabs = [...document.querySelectorAll("[role=tab]")];
    for (const tab of tabs) {
        tab.addEventListener("click", () => activateTab(tab, false));
        tab.addEventListener("keydown", (event) => {
            const k = tabs.indexOf(tab);
            const to = { ArrowRight: k + 1, ArrowLeft: k - 1, Home: 0, End: tabs.length - 1 }[event.key];
            if (to === undefined) return;
            event.preventDefault();
            activateTab(tabs[(to + tabs.length) % tabs.length], true);
        });
    }
}

function wireTheme() {
    const theme = $("theme");
    const system = matchMedia("(prefers-color-scheme: dark)");
    const apply = (value) => {
        const dark = value === "dark" || (value === "system" && system.matches);
        document.documentElement.dataset.theme = dark ? "dark" : "light";
    };
    system.addEventListener("change", () => apply(theme.value));
    let saved = "system";
    try { saved = localStorage.getItem("orvanec-theme") ?? "system"; } catch { /* no storage */ }
    theme.value = saved;
    apply(saved);
    theme.addEventListener("change", () => {
        apply(theme.value);
        try { localStorage.setItem("orvanec-theme", theme.value); } catch { /* no storage */ }
    });
}

function wire() {
    tokenList = rowList($("token-rows"), "", (row) => tokenCells(row.shown));
    reportLines = lineList($("report"));
    declarationLines = lineList($("parser-declarations"), (i, line) => i !== cutShort ? escapeHtml(line)
        : `<span class="cut-short">${escapeHtml(line)}</span> <em>cut short by the error: its <code>;</code> is missing</em>`);
    positionLines = lineList($("report-positions"));
    passList = rowList($("pass-rows"), "marked", (row) => [...tokenCells(row.list.at(row.k)), row.mark || NOTHING]);
    wireTabs();
    wireTheme();
    wireExamples();
    makeEditor();
    editor.dom.addEventListener("mousemove", (event) => {
        const span = event.target.closest?.("[data-i]");
        markToken(span ? Number(span.dataset.i) : -1);
    });
    editor.dom.addEventListener("mouseleave", () => markToken(-1));
    // A click on the caret's own place changes no selection, yet selects.
    editor.contentDOM.addEventListener("click", selectAtCaret);
    for (const rows of [$("token-rows"), $("pass-rows")]) {
        rows.addEventListener("mouseover", (event) => {
            const row = event.target.closest("[data-t]");
            if (row) markToken(Number(row.dataset.t));
        });
        rows.addEventListener("mouseleave", () => markToken(-1));
        rows.addEventListener("click", (event) => {
            const row = event.target.closest("[data-t]");
            if (row && Number(row.dataset.t) >= 0) selectToken(Number(row.dataset.t));
        });
    }
    $("history-steps").addEventListener("click", (event) => {
        const link = event.target.closest("[data-step]");
        if (!link) return;
        event.preventDefault();
        openStep(Number(link.dataset.step));
    });
    $("step").addEventListener("change", () => {
        ask(partsWanted());
        renderPasses();
        linkSoon();
    });
    $("go-to-stop").addEventListener("click", goToStop);
    $("parser-unknown").addEventListener("toggle", () => { if ($("parser-unknown").open) showUnknownLines(); });
    // A file past the bound is not read; one that cannot be read (gone,
    // or a folder) says why.
    const open = async (file) => {
        if (!file) return;
        if (file.size > TEXT_LIMIT) {
            say(`${file.name} is ${mebibytes(file.size)}: the page reads files of up to ${mebibytes(TEXT_LIMIT)}.`, true);
            return;
        }
        const asked = ++opensAsked;
        let data;
        try {
            data = new Uint8Array(await file.arrayBuffer());
        } catch (error) {
            if (asked === opensAsked) say(`${file.name} cannot be read (${error.message}).`, true);
            return;
        }
        if (asked === opensAsked) setBytes(data, null);
    };
    $("open-file").addEventListener("click", () => $("file").click());
    $("file").addEventListener("change", (event) => open(event.target.files[0]));
    const host = $("editor");
    host.addEventListener("dragover", (event) => { event.preventDefault(); host.classList.add("dragging"); });
    host.addEventListener("dragleave", () => host.classList.remove("dragging"));
    host.addEventListener("drop", (event) => {
        event.preventDefault();
        host.classList.remove("dragging");
        open(event.dataTransfer.files[0]);
    });
    $("copy-link").addEventListener("click", async () => {
        clearTimeout(pendingLink);
        const link = await linkNow();
        history.replaceState(null, "", link ?? location.pathname);
        if (link !== null) copy(location.href, "link");
        else say(`This text's link would be longer than the ${mebibytes(LINK_LIMIT)} browsers follow: it is not made.`, true);
    });
    $("copy-report").addEventListener("click", () => copy(reportLines.text, "report"));
    window.addEventListener("hashchange", openLink);
    window.addEventListener("resize", () => {
        drawHighlight();
        for (const list of [tokenList, passList, reportLines, positionLines, declarationLines]) list.draw();
    });
}

async function copy(text, what) {
    try {
        await navigator.clipboard.writeText(text);
        say(`Copied the ${what}.`, false);
    } catch {
        say(`The browser did not let the page copy the ${what}.`, true);
    }
}

// Opens what the address holds, or the first example; a link that cannot
// be read says so and shows the first example. A link or a file read
// after a newer one was asked for (a long one read meanwhile) is dropped.
let opensAsked = 0;
async function openLink() {
    const asked = ++opensAsked;
    let link = null;
    try {
        link = await readLink(location.hash);
    } catch (error) {
        if (asked !== opensAsked) return;
        markExample(0);
        setBytes(new TextEncoder().encode(EXAMPLE), null,
                 { message: `This link cannot be read (${error.message ?? error}), so the first example is shown.` });
        return;
    }
    if (asked !== opensAsked) return;
    markExample(link === null ? 0 : -1);
    if (link === null) setBytes(new TextEncoder().encode(EXAMPLE), null);
    else setBytes(link.data, null, link);
}

async function main() {
    wire();
    starting = startModule();
    await starting;
    readTables();
    describeSteps();
    const legend = Object.keys(KIND).filter((name) => LEGEND[name] > 0).sort((a, b) => LEGEND[a] - LEGEND[b]);
    $("legend").innerHTML = legend.map((k) => `<li class="k-${k}">${k}</li>`).join("") +
        '<li><span class="stop-sample">outline</span>: where the parser stopped</li>';
    $("word-list").innerHTML =
        `KEYWORD: ${escapeHtml(keywordsOf("KEYWORD"))}<br>` +
        `PREPROCESS: # ${escapeHtml(keywordsOf("PREPROCESS"))}, and the digraphs %: and %:%:`;
    $("version").textContent = orvane.version;
    $("mark-none").textContent = NOTHING;
    $("flag-list").textContent = Object.keys(KIND).sort((a, b) => KIND[a] - KIND[b])
        .map((name) => `${flag(KIND[name])} ${name}`).join(", ");
    const count = orvane.stepNames.length;
    $("step").innerHTML = [...Array(count).keys()].map((i) =>
        `<option value="${i}">${i + 1}. ${escapeHtml(stepTitle(i))}</option>`).join("");
    $("step").value = String(count - 1);
    await openLink();
}

main();
