// The orvanec front end compiled to WebAssembly: what it states of a
// text's bytes, read as the program reads a file (up to the first zero
// byte, trigraphs replaced). A string is taken as its UTF-8 bytes. Texts
// are bytes (Uint8Array), as the program writes them: a file need not be
// UTF-8. Any other value, and a Uint8Array whose buffer was transferred
// away, throw a TypeError and leave the instance as it was. Offsets count
// bytes of the text as given; lines and columns count from 1, columns in
// bytes, as the report's LINE:COL.

export type Source = Uint8Array | string;

/** A kind of token, as a row of the library's table of kinds. */
export interface Kind {
    readonly name: string;
    readonly value: number;
}

/** A span of the text as written: bytes [start, end). */
export interface Span {
    start: number;
    end: number;
}

export interface Token extends Span {
    /** The kind's name as the report prints it ("IDENTIFIER"). */
    kind: string;
    /** The kind's value, one bit (the report's flag). */
    value: number;
    /** The token's text as the chain made it: trigraphs replaced, pieces joined. */
    text: Uint8Array;
    /** The place of its first byte. */
    line: number;
    column: number;
}

export interface Tokenized {
    tokens: Token[];
    /** Every comment, "//" to its line feed or "/*" past its end. */
    comments: Span[];
    /** Where the text read ends: its length up to a zero byte, and that place. */
    end: { offset: number; line: number; column: number };
}

/** A text's tokens as rows read when they are asked for: a long text's
 * records cost only where they are read. */
export interface TokenRows {
    readonly length: number;
    /** The token of row `i` (from 0 to length - 1), a new record each call. */
    at(i: number): Token;
    /** The spans as written, row by row. */
    readonly start: Uint32Array;
    readonly end: Uint32Array;
}

export interface TokenizedRows {
    tokens: TokenRows;
    comments: Span[];
    end: { offset: number; line: number; column: number };
}

export interface ReportOptions {
    /** The report of `orvanec --positions`, with its LINE:COL column. */
    positions?: boolean;
}

export interface Declaration {
    /** The index of its "var" among the tokens. */
    first: number;
    /** The tokens it took: 4, or 5 with its ";". */
    count: number;
    name: Uint8Array;
    size: Uint8Array;
    /** The parser's line for it ("Defined variable 'x' with size 4 bytes."). */
    line: Uint8Array;
}

/** One line of what the parser prints. */
export interface ParseItem {
    kind: "declaration" | "unknown" | "error";
    /** Its first token; for the error, the token it stopped on (the count of tokens at the end). */
    first: number;
    line: Uint8Array;
}

export interface ParseError {
    /** The token the parser stopped on, the count of tokens at the end. */
    token: number;
    /** The "var" token of the declaration the error cut short. */
    declaration: number;
    /** The text it wanted, or "specific type". */
    expected: string;
    /** Its words after "Syntax Error: ". */
    words: Uint8Array;
}

export interface ParseOptions {
    /** False: no items, only the declarations, the count of tokens taken
     * alone and the error; a long text has an item for nearly every token. */
    items?: boolean;
}

export interface Parsed {
    declarations: Declaration[];
    /** How many tokens the parser took alone ("Unknown token" lines). */
    unknown: number;
    /** Read from the block when first asked for; a parse made with
     * { items: false } throws. */
    readonly items: ParseItem[];
    /** Where it stopped, or null when it read every token. */
    error: ParseError | null;
}

/** What a step did: how it made a token, or what the next step did to it. */
export type StepAct = "scanned" | "left" | "relabelled" | "cut" | "merged" | "absorbed" | "dropped" | "kept";

export interface StepToken extends Token {
    made: StepAct;
    done: StepAct;
    /** Its index in the step before (the first piece it came from), -1 for none. */
    from: number;
    /** Its index in the next step (the merge that took it), -1 for none. */
    to: number;
    /** The index among the last step's tokens of the token it became, -1
     * when a step dropped it. */
    last: number;
}

export interface Step {
    name: string;
    /** The count of its tokens, known without reading them. */
    count: number;
    /** None for the first step, which replaces trigraphs in the text. Read
     * from the block when first asked for, so one step costs only its own.
     * Steps read for one step (StepsOptions) hold only its tokens and those
     * of the step before it: asking for another step's throws. */
    readonly tokens: StepToken[];
}

/** A step's tokens as rows read when they are asked for, and what each
 * row's act and links are, read with no record made. */
export interface StepTokenRows {
    readonly length: number;
    /** The token of row `i`, a new record each call. */
    at(i: number): StepToken;
    made(i: number): StepAct;
    done(i: number): StepAct;
    from(i: number): number;
    to(i: number): number;
    last(i: number): number;
}

export interface StepsRows {
    replaced: Uint8Array;
    trigraphs: Span[];
    /** `rows` throws for a step whose tokens the block does not hold. */
    steps: { name: string; count: number; readonly rows: StepTokenRows }[];
}

export interface StepsOptions {
    /** Only this step's tokens and those of the step before it, which it
     * made them from: what a view of one step shows, at a fraction of the
     * cost of every step's on a long text. Every step's when left out. */
    step?: number;
}

/** What one step did to the bytes a token came from. */
export interface HistoryStep {
    /** The step, from 1 (the scanner) on, and its name. */
    step: number;
    name: string;
    /** The index of the token's forebear among the step's tokens. */
    index: number;
    /** Its forebear there: the first token it came from, step by step back. */
    token: StepToken;
    /** The tokens of the step before it was made from: the one it was cut
     * from or left as, or the pieces a merge joined; none for the scanner's. */
    from: StepToken[];
}

export interface History {
    /** The token's index among the text's tokens. */
    token: number;
    /** The trigraphs replaced in its bytes, each as its three bytes as written. */
    trigraphs: Span[];
    steps: HistoryStep[];
}

export interface Steps {
    /** The text after trigraph replacement. */
    replaced: Uint8Array;
    /** Each trigraph replaced, as its three bytes as written. */
    trigraphs: Span[];
    steps: Step[];
}

/** What does not depend on a text. */
export interface Tables {
    /** The library's version. */
    readonly version: string;
    readonly kinds: readonly Kind[];
    readonly stepNames: readonly string[];
    /** The characters that the symbol step cuts out. */
    readonly symbols: string;
    /** The operators that the operator step joins, longest first. */
    readonly operators: readonly string[];
    readonly keywords: readonly { name: string; kind: string; value: number }[];
}

/**
 * The blocks that the module makes, as they leave it: bytes that can be
 * sent elsewhere (to the page from a Worker, transferred) and read there
 * by a Reader.
 */
export interface Blocks {
    readonly tables: Uint8Array;
    tokenize(source: Source): Uint8Array;
    report(source: Source, options?: ReportOptions): Uint8Array;
    parse(source: Source, options?: ParseOptions): Uint8Array;
    steps(source: Source, options?: StepsOptions): Uint8Array;
    history(source: Source, token: number): Uint8Array;
}

/** Reads the blocks of a call as its records. */
export interface Reader extends Tables {
    tokenize(block: Uint8Array): Tokenized;
    /** The tokens of a tokenize block as rows, read when asked for. */
    tokenRows(block: Uint8Array): TokenizedRows;
    report(block: Uint8Array): Uint8Array;
    parse(block: Uint8Array): Parsed;
    steps(block: Uint8Array): Steps;
    /** The steps of a steps block, each step's tokens as rows. */
    stepRows(block: Uint8Array): StepsRows;
    history(block: Uint8Array): History | null;
}

export interface Orvane extends Tables {
    tokenize(source: Source): Tokenized;
    /** The report as `orvanec FILE` writes it, byte for byte. */
    report(source: Source, options?: ReportOptions): Uint8Array;
    parse(source: Source, options?: ParseOptions): Parsed;
    /** A step outside 0 to stepNames.length - 1 throws a RangeError. */
    steps(source: Source, options?: StepsOptions): Steps;
    /** The history of token `token` (an index among tokenize's tokens), or
     * null when the text has no such token; a negative or fractional one
     * throws a RangeError. */
    history(source: Source, token: number): History | null;
    readonly blocks: Blocks;
}

/** A reader of the blocks of a module whose tables block is `tables`. */
export function reader(tables: Uint8Array): Reader;

/**
 * Makes an instance of the module. A text it finds no room for (its memory
 * is 2 GiB at most) throws a RangeError and leaves the instance as it was;
 * a call that runs out of memory while it works throws, and so does every
 * later call of that instance: load another.
 */
export function load(): Promise<Orvane>;
export default load;
