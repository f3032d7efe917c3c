// The orvanec front end: token model, list container, lexer passes, report
// and declaration parser. An embedder includes <orvane/OrvaneCompiler.hpp>
// (C++17 or later) and links the `orvane` library; the `orvanec` program is
// built from the same code.
//
// Each operation comes with its contract. The passes one by one are the
// front end's own (source/passes.hpp), for its tests and fuzzers.
//
// Documents and steps give every failure back as a result (null and errno),
// and are what an embedder that must not exit uses. The other operations,
// on failures that leave nothing sensible to return (memory that runs out,
// a file that cannot be loaded), end the process with a diagnostic on
// standard error that names the program it runs in, and a non-zero status,
// as the orvanec program does.
//
// Null pointers: the operations that release something (ListFree,
// StreamClose, ClearTokens, SourceMapFree) take null as free(3) does, and do
// nothing; every other contract says what null gets where it is defined,
// and a pointer argument whose contract says nothing of null must not be
// null. Releasing a thing twice is undefined behaviour; debug builds catch
// a stream closed twice and a source map freed twice with an assertion
// while the block has not been used again.
//
// Threads: the front end keeps no mutable state outside the list or stream
// it is given (but the out-of-memory handler, set once), so separate lists
// and streams may be used on separate threads at once; one list or stream
// is used by one thread at a time.
#pragma once

#if __cplusplus < 201703L
#error "OrvaneCompiler.hpp needs C++17 or later: compile with -std=c++17 (or newer)"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The version of the front end, defined here only: the build, the programs,
// the language server and the Python package all read it from these lines.
#define ORVANE_VERSION_MAJOR 0
#define ORVANE_VERSION_MINOR 1
#define ORVANE_VERSION_PATCH 0
#define ORVANE_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define ORVANE_VERSION_TEXT(major, minor, patch) ORVANE_VERSION_TEXT_(major, minor, patch)
// "MAJOR.MINOR.PATCH"
#define ORVANE_VERSION                                                                             \
    ORVANE_VERSION_TEXT(ORVANE_VERSION_MAJOR, ORVANE_VERSION_MINOR, ORVANE_VERSION_PATCH)

namespace orvane {

// ---------------------------------------------------------------------------
// List container: a singly linked list of untyped element pointers and a
// one-pointer iterator. Code that links nodes itself keeps `first`, `last`
// and `size` right after every edit (ListLinkAfter and ListUnlinkAfter do it
// in one place). Every node is a block of its own from malloc.
// ---------------------------------------------------------------------------

typedef struct node_s {
    void* data;          // the element; the list never reads what it points to
    struct node_s* next; // null on the last node
} node_t;

typedef struct list_s {
    int size;      // number of nodes in the chain
    node_t* first; // null exactly when the list is empty
    node_t* last;  // null exactly when the list is empty
} list_t;

typedef struct list_iter_s {
    node_t* current; // null: the iterator is at the end
} list_iter_t;

// Makes `lst` an empty list and returns it; with null, allocates a new
// header (released by ListFree) and returns it, or null when memory is out.
// One list holds the tokens of one text.
list_t* ListInit(list_t* lst);
// Inserts `data` before position `idx`, or at the end when `idx` is past it.
// Linear in `idx`; ends the process when memory runs out.
void ListInsert(list_t* lst, size_t idx, void* data);
// Appends `data` in constant time; ends the process when memory runs out.
void ListPushBack(list_t* lst, void* data);
// An iterator on the first element (at the end for an empty or null list).
list_iter_t ListGetIter(const list_t* lst);
// Returns the current element and steps past it; null at the end.
void* ListAdvance(list_iter_t* it);
// The current element, the one after it, and the one `k` steps ahead
// (k = 0 is the current one); null past the end. They do not move `it`.
void* ListPeek(const list_iter_t* it);
void* ListPeekNext(const list_iter_t* it);
void* ListPeekK(const list_iter_t* it, size_t k);
// True when no element is left.
bool ListAtEnd(const list_iter_t* it);
// Puts `it` back on the first element of `lst`.
void ListReset(list_iter_t* it, const list_t* lst);
// Puts `it` back where the copy `checkpoint` was taken.
void ListRestore(list_iter_t* it, list_iter_t checkpoint);
// Steps past the current element when predicate(element, target) holds;
// returns whether it did.
bool ListMatch(list_iter_t* it, bool (*predicate)(void*, void*), void* target);
// Calls `free_func` (unless null) on every element, frees every node and
// then the header too, so `lst` must come from ListInit(nullptr); null does
// nothing.
void ListFree(list_t* lst, void (*free_func)(void*));

// Links `node` after `prev`, or in front of `first` when `prev` is null.
void ListLinkAfter(list_t* lst, node_t* prev, node_t* node);
// Unlinks and returns the node after `prev` (the first node when `prev` is
// null), which must exist; the caller releases it.
node_t* ListUnlinkAfter(list_t* lst, node_t* prev);

// ---------------------------------------------------------------------------
// Token model
// ---------------------------------------------------------------------------

// One bit per kind. Every token carries exactly one of them; passes compare
// `ctx` for equality, never by testing bits.
enum TKN_CTX : uint32_t {
    TOK_NONE = 0x001,    // end row of the keyword table only
    TOK_RAW = 0x002,     // not yet classified
    TOK_STRING = 0x004,  // string or character literal, quotes included
    TOK_LITERAL = 0x008, // assigned by no pass
    TOK_OP = 0x010,
    TOK_PREPROC = 0x020,
    TOK_COMMENT = 0x040, // assigned by no pass: comments are dropped
    TOK_KEY = 0x080,
    TOK_ID = 0x100,
    TOK_NUM = 0x200,
};

// Every kind with the name the report prints for it, in the order of their
// values: row i is the kind of value 1 << i. The one table of kinds that
// the bindings, the language server and the playground read.
typedef struct KindName {
    TKN_CTX ctx;
    const char* name;
} KindName;

inline constexpr size_t KIND_COUNT = 10;
inline constexpr KindName KIND_TABLE[KIND_COUNT] = {
    {TOK_NONE, "NONE"},       {TOK_RAW, "RAW"},     {TOK_STRING, "STRING"},
    {TOK_LITERAL, "LITERAL"}, {TOK_OP, "OPERATOR"}, {TOK_PREPROC, "PREPROCESS"},
    {TOK_COMMENT, "COMMENT"}, {TOK_KEY, "KEYWORD"}, {TOK_ID, "IDENTIFIER"},
    {TOK_NUM, "NUMBER"},
};

// The value of `offset` for a token that has no place in a lexed text: one
// made by NewToken or PushToken, or one whose first byte lies at or past
// this index (a text of 4 GiB or more; StreamNextViewAt places those).
inline constexpr uint32_t NO_POSITION = UINT32_MAX;

typedef struct Token_s {
    size_t size; // bytes of text, not counting the terminating zero
    TKN_CTX ctx;
    uint32_t offset; // index of its first byte in the text the chain was given,
                     // or NO_POSITION; SourceMap_t turns it into a line and column
    char* data;      // own heap block of at least size + 1 bytes, zero at [size]
} Token_t;

// Bytes of a text: the first, and one past the last.
typedef struct TextSpan_s {
    size_t start;
    size_t end;
} TextSpan_t;

// The offset sits in what was padding: on a 64-bit platform the record keeps
// its 24 bytes and the places of size, ctx and data.
static_assert(offsetof(Token_t, offset) == offsetof(Token_t, ctx) + sizeof(TKN_CTX),
              "the offset follows ctx");
static_assert(sizeof(void*) != 8 || (offsetof(Token_t, size) == 0 && offsetof(Token_t, ctx) == 8 &&
                                     offsetof(Token_t, data) == 16 && sizeof(Token_t) == 24),
              "Token_t is size, ctx, offset and data in 24 bytes");

// Writes "PROGRAM: out of memory" on standard error, PROGRAM being the
// name of the program it runs in (as err(3) names it), and ends the process
// with status 1; unless a handler was set, which is called instead and must
// not return (it may throw, as a language binding's does to raise its own
// error; the list or stream in use is then left as it stood).
[[noreturn]] void OutOfMemory();
// Sets the handler that OutOfMemory calls, for the whole process; null
// restores the diagnostic and exit. Set it once, before any thread lexes.
void SetOutOfMemoryHandler(void (*handler)());

// The system's own text copy: a new block of n + 1 bytes holding exactly the
// `n` bytes at `s`, zero bytes included, and a zero (`s` may be null when
// `n` is 0). The caller frees it.
// Ends the process when memory runs out.
char* CopyText(const char* s, size_t n);
// A new token of kind `ctx` owning a copy of the `len` bytes at `start`,
// with no position; release it with ClearTokens. Ends the process when
// memory runs out.
Token_t* NewToken(const char* start, size_t len, TKN_CTX ctx);
// A new node holding `data`, with no next; null when memory is out.
node_t* NewNode(void* data);
// Appends a token for the span [start, end) to `lst`; an empty span, or a
// null list, makes none. Ends the process when memory runs out.
void PushToken(list_t* lst, const char* start, const char* end, TKN_CTX ctx);
// Frees a token made by NewToken: its text, then its record; null does
// nothing. The list's element callback for ListFree.
void ClearTokens(void* arg);
// The display name of a kind, as the report prints it ("KEYWORD", ...):
// its name in KIND_TABLE. A value of several bits gives the name of one of
// them, keywords first; a value of none "UNKNOWN".
const char* CtxToString(TKN_CTX ctx);

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

// Characters that stand alone as tokens after symbol splitting. The slash,
// backslash, underscore and quotes are deliberately not members.
inline constexpr const char* SYMBOLS = ";(){}[]$%&*#@!?:,.<>|-+=~`^";

typedef struct MultiOp {
    const char* op; // null in the terminating row
    size_t len;     // length of op, 2 to 4; 0 in the terminating row
} MultiOp;

// Operators that operator munching forms, longest first: the first row that
// matches wins. A row beginning with "%" yields TOK_PREPROC, any other TOK_OP.
// clang-format off
static constexpr MultiOp MUNCH_TABLE[39] = {
    {"%:%:", 4},
    {"<<=", 3},
    {">>=", 3},
    {"...", 3},
    {"?\?=", 3},
    {"?\?/", 3},
    {"?\?'", 3},
    {"?\?(", 3},
    {"?\?)", 3},
    {"?\?!", 3},
    {"?\?<", 3},
    {"?\?>", 3},
    {"?\?-", 3},
    {"==", 2},
    {"!=", 2},
    {"<=", 2},
    {">=", 2},
    {"##", 2},
    {"++", 2},
    {"--", 2},
    {"->", 2},
    {"+=", 2},
    {"%=", 2},
    {"-=", 2},
    {"*=", 2},
    {"/=", 2},
    {"&&", 2},
    {"||", 2},
    {"^=", 2},
    {"<<", 2},
    {">>", 2},
    {"|=", 2},
    {"&=", 2},
    {"<:", 2},
    {":>", 2},
    {"<%", 2},
    {"%>", 2},
    {"%:", 2},
    {nullptr, 0}, // terminating row
};
// clang-format on

typedef struct KeywordEntry {
    const char* name; // null in the end row
    TKN_CTX ctx;      // kind of a token whose whole text equals name
} KeywordEntry;

// clang-format off
static constexpr KeywordEntry KEYWORD_TABLE[13] = {
    {"if", TOK_KEY},
    {"else", TOK_KEY},
    {"while", TOK_KEY},
    {"return", TOK_KEY},
    {"var", TOK_KEY},
    {"int", TOK_KEY},
    {"float", TOK_KEY},
    {"void", TOK_KEY},
    {"include", TOK_PREPROC},
    {"define", TOK_PREPROC},
    {"comptime", TOK_KEY},
    {"reflect", TOK_KEY},
    {nullptr, TOK_NONE}, // end row
};
// clang-format on

// What the passes rely on in the tables, checked where they are defined.
namespace table_checks {

constexpr size_t Length(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') {
        n++;
    }
    return n;
}

constexpr bool SameText(const char* a, const char* b) {
    size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i]) {
        i++;
    }
    return a[i] == b[i];
}

// A slash stands alone only as a word of its own, and a quote only as the
// one-character literal at the end of a file: both may appear in operators.
constexpr bool IsOperatorByte(char c) {
    for (const char* s = SYMBOLS; *s != '\0'; ++s) {
        if (*s == c) {
            return true;
        }
    }
    return c == '/' || c == '\'';
}

constexpr bool MunchRowsHold() {
    constexpr size_t rows = sizeof MUNCH_TABLE / sizeof MUNCH_TABLE[0];
    for (size_t i = 0; i + 1 < rows; i++) {
        const MultiOp& row = MUNCH_TABLE[i];
        if (row.op == nullptr || row.len != Length(row.op) || row.len < 2 || row.len > 4) {
            return false;
        }
        if (i > 0 && row.len > MUNCH_TABLE[i - 1].len) {
            return false; // longest first
        }
        for (size_t k = 0; k < row.len; k++) {
            if (!IsOperatorByte(row.op[k])) {
                return false;
            }
        }
        for (size_t j = 0; j < i; j++) {
            if (SameText(MUNCH_TABLE[j].op, row.op)) {
                return false;
            }
        }
    }
    return MUNCH_TABLE[rows - 1].op == nullptr && MUNCH_TABLE[rows - 1].len == 0;
}

constexpr bool KeywordRowsHold() {
    constexpr size_t rows = sizeof KEYWORD_TABLE / sizeof KEYWORD_TABLE[0];
    for (size_t i = 0; i + 1 < rows; i++) {
        if (KEYWORD_TABLE[i].name == nullptr || KEYWORD_TABLE[i].name[0] == '\0') {
            return false;
        }
        for (size_t j = 0; j < i; j++) {
            if (SameText(KEYWORD_TABLE[j].name, KEYWORD_TABLE[i].name)) {
                return false;
            }
        }
    }
    return KEYWORD_TABLE[rows - 1].name == nullptr && KEYWORD_TABLE[rows - 1].ctx == TOK_NONE;
}

} // namespace table_checks

static_assert(table_checks::Length(SYMBOLS) == 27, "27 symbol characters");
static_assert(table_checks::MunchRowsHold(),
              "MUNCH_TABLE: each len is its text's length (2 to 4), rows run longest first, "
              "no row twice, operator bytes only, the terminating row last");
static_assert(table_checks::KeywordRowsHold(),
              "KEYWORD_TABLE: non-empty names, none twice, the end row last");

// ---------------------------------------------------------------------------
// Driver: loading, trigraphs, the chain of passes, the report
// ---------------------------------------------------------------------------

// Writes `name` as a diagnostic names a file, the way GNU tools quote one
// for a shell: bytes that are not printable text (control bytes, an escape,
// bytes that begin no UTF-8 character) as $'\n' or $'\033', so that none
// reaches a terminal raw; the rest between single quotes (double quotes for
// a name with an apostrophe and nothing else special). With `always` false
// a name of letters, digits and "%+,-./:@_" only stands bare. Writes at most
// `capacity` - 1 bytes and a zero (none when `capacity` is 0; then `out` may
// be null) and returns the length of the whole quoted name, as snprintf does.
size_t QuoteFileName(const char* name, bool always, char* out, size_t capacity);
// Reads the whole file into a new zero-terminated buffer that the caller
// frees. A file that cannot be read ends the process with a diagnostic
// ("PROGRAM: cannot read 'FILE': REASON"); memory that runs out calls
// OutOfMemory.
char* LoadFile(const char* filename);
// The same for a file that is already open, such as stdin, read from where
// it stands to its end; `filename` names it in a diagnostic. The file stays
// open.
char* LoadOpenFile(FILE* file, const char* filename);
// Replaces every trigraph of the zero-terminated `data` in place ("??=" is
// "#"), inside literals and comments too; the text can only get shorter.
// Null does nothing.
void ResolveTrigraphs(char* data);
// Appends the classified tokens of the zero-terminated text `data` to the
// empty list `tkn_lst`: the initial scanner, then every LIST_PASSES row in
// order, drained from a stream (below). Tokens own copies of their texts, so
// `data` may be freed at once. A null text or list appends nothing.
// Ends the process when memory runs out.
void LexSource(const char* data, list_t* tkn_lst);
// Writes the token-stream report of `tkn_lst` to `out` and flushes it;
// false when `out` could not take it all (errno tells why). A null list or
// `out` writes nothing and gives false, errno EINVAL.
bool PrintReport(const list_t* tkn_lst, FILE* out);
// The report's row of a token of kind `ctx` and the `size` bytes of text at
// `text`, without its line feed ("[0x0080] | KEYWORD      | var"), into
// `out` as snprintf writes: at most `capacity` - 1 bytes and a zero (none
// when `capacity` is 0; `out` may then be null); returns the row's length.
size_t FormatReportRow(TKN_CTX ctx, const char* text, size_t size, char* out, size_t capacity);

// ---------------------------------------------------------------------------
// Positions: a token's offset counts in the text after trigraph replacement;
// a source map, made from the text as it was loaded, turns an offset into
// the line and column of the file.
// ---------------------------------------------------------------------------

// Lines and columns count from 1; a column counts bytes (a tab is one). A
// line ends with its line feed, so a carriage return before it is the last
// byte of its line.
typedef struct Position_s {
    size_t line;
    size_t column;
} Position_t;

typedef struct SourceMap_s SourceMap_t;

// Reads the zero-terminated text as loaded, before ResolveTrigraphs, once.
// Null when memory runs out, or for a null text (errno EINVAL); release it
// with SourceMapFree.
SourceMap_t* SourceMapMake(const char* loaded);
// The line and column in the loaded file of the byte at `offset` of the
// replaced text (a byte made from a trigraph stands at its first "?"); an
// offset just past the last byte gives the place where the text ends. False
// for NO_POSITION and past that end, and for a null map or `position`. A
// binary search: logarithmic time.
bool SourceMapFind(const SourceMap_t* map, uint32_t offset, Position_t* position);
// Null does nothing.
void SourceMapFree(SourceMap_t* map);
// The index in the loaded text of `offset` of the replaced text: where the
// bytes written for it begin, so a byte made from a trigraph stands at its
// first "?" and the end of a span (one past its last byte) stands one past
// the bytes written for that last byte. A span of the replaced text so
// becomes the span of what was written, trigraphs whole. False past the end
// of the replaced text, and for a null map or `written`. Logarithmic time.
bool SourceMapWritten(const SourceMap_t* map, size_t offset, size_t* written);
// The report of PrintReport with a first column: each row begins with its
// token's LINE:COL ("-" when it has none) padded with spaces to nine
// characters and " | "; the header and the separator gain the column. A
// null list, map or `out` writes nothing and gives false, errno EINVAL.
bool PrintReportWithPositions(const list_t* tkn_lst, const SourceMap_t* map, FILE* out);

// ---------------------------------------------------------------------------
// Lines and columns of any text, in bytes, UTF-16 code units or code points,
// both ways. Here lines and columns count from 0, as offsets do and as the
// Language Server Protocol counts; the report's LINE:COL counts from 1.
// ---------------------------------------------------------------------------

// What ends a line: a line feed only, as the report's positions count (a
// carriage return before it is the last byte of its line); or a line feed,
// a carriage return and line feed, or a lone carriage return, as the
// Language Server Protocol counts (3.17).
enum LineEnds : uint8_t { LINE_ENDS_LF, LINE_ENDS_ANY };

// What a column counts. In UTF-16 a character of four UTF-8 bytes is two
// units and any other one; a byte that is no part of a well-formed UTF-8
// character counts as one character (the U+FFFD an editor shows for it,
// Python's surrogate escape). Code points count characters so, as a
// Python str indexes them.
enum ColumnUnit : uint8_t { COLUMN_BYTES, COLUMN_UTF16, COLUMN_CODE_POINTS };

typedef struct Place_s {
    size_t line;
    size_t column;
} Place_t;

typedef struct Lines_s Lines_t;

// The lines of the `size` bytes at `text`, which it borrows (zero bytes
// are bytes like any other). Linear time; null when memory runs out
// (errno ENOMEM) and for a null text with a size (EINVAL).
Lines_t* LinesMake(const char* text, size_t size, LineEnds ends);
// Null does nothing.
void LinesFree(Lines_t* lines);
// At least 1: an empty text, and the text after a last line end, is a line.
size_t LineCount(const Lines_t* lines);
// The bytes of line `line` without its end; false past the last line.
bool LineSpan(const Lines_t* lines, size_t line, TextSpan_t* span);
// The number of units of the bytes [from, to) of the text (to past the
// text's end counts up to it).
size_t CountUnits(const Lines_t* lines, size_t from, size_t to, ColumnUnit unit);

// Places of offsets one after another: a walker remembers the last place
// it gave, so that offsets asked in increasing order cost, all together,
// one walk over the text, however long its lines. An offset before the
// last one asked costs a search for its line and a walk from its start.
typedef struct PlaceWalker_s {
    const Lines_t* lines;
    ColumnUnit unit;
    size_t offset; // the last offset placed, and its place
    Place_t place;
} PlaceWalker_t;

PlaceWalker_t PlaceWalkerStart(const Lines_t* lines, ColumnUnit unit);
// The place of `offset` (an offset past the text's end is its end). An
// offset inside a line end stands on its line, after its text; one inside
// a character stands at that character.
Place_t PlaceOf(PlaceWalker_t* walker, size_t offset);
// The offset of `place`: a column past its line's text stands at the end of
// that text, a line past the last at the text's end, and a column inside a
// character (the second unit of a UTF-16 pair) at that character. Linear in
// the column.
size_t OffsetOf(const Lines_t* lines, Place_t place, ColumnUnit unit);

// Places of offsets asked in increasing order, with no table of lines: a
// counter walks on from the last place it gave, so that all together they
// cost one walk over the text and a few words of memory, for a text too
// long to keep the lines of. Each place is the one PlaceOf gives over
// LinesMake's lines of the same text.
typedef struct PlaceCounter_s {
    const char* text; // borrowed; zero bytes are bytes like any other
    size_t size;
    LineEnds ends;
    ColumnUnit unit;
    size_t offset; // where the last place stands: the offset asked, or the start
                   // of the character or of the CR LF that it cut
    Place_t place;
    size_t units; // of the text before `offset`, line ends included (one a byte)
} PlaceCounter_t;

PlaceCounter_t PlaceCounterStart(const char* text, size_t size, LineEnds ends, ColumnUnit unit);
// The place of `offset`, as PlaceOf gives it; `counter->units` is then
// where it stands counted in the counter's unit from the text's start. An
// offset before the last one asked walks again from the text's start.
Place_t PlaceCount(PlaceCounter_t* counter, size_t offset);

// ---------------------------------------------------------------------------
// Streams: the same chain, one finished token at a time. Memory stays
// constant beyond the tokens the caller keeps and the longest token.
// ---------------------------------------------------------------------------

typedef struct TokenStream_s TokenStream_t;

// A stream of the classified tokens of the zero-terminated text `data`
// (after trigraph replacement, as LexSource takes it), which it borrows
// until StreamClose; null when memory runs out, and for a null text.
TokenStream_t* StreamOpen(const char* data);
// What a stream tells of each comment that its scanner drops: the span of
// the whole comment, "//" or "/*" included, up to its line feed (not
// included) or past its "*/" (an unclosed one runs to the text's end).
typedef void CommentFn(void* context, TextSpan_t span);
// As StreamOpen, and `comment` (unless null) is called with `context` for
// each comment, in the order of the text, as the scanner passes it: before
// the stream hands out the first token after it (and perhaps before a few
// tokens ahead of it that the chain still holds).
TokenStream_t* StreamOpenWithComments(const char* data, CommentFn* comment, void* context);
// The next finished token, exactly the next one LexSource would append, now
// owned by the caller (release it with ClearTokens); null at the end, and
// null again after that. Ends the process when memory runs out.
Token_t* StreamNext(TokenStream_t* stream);
// Frees the stream and every token still in flight in it; closing before
// the end is fine, null does nothing, and a second close of the same
// stream is undefined (an assertion in debug builds).
void StreamClose(TokenStream_t* stream);

// A token borrowed from a stream: the fields of Token_t in their places,
// except that `data` points at `size` bytes that need not be followed by a
// zero byte.
typedef struct TokenView_s {
    size_t size;
    TKN_CTX ctx;
    uint32_t offset;
    const char* data;
} TokenView_t;

static_assert(offsetof(TokenView_t, size) == offsetof(Token_t, size) &&
                  offsetof(TokenView_t, ctx) == offsetof(Token_t, ctx) &&
                  offsetof(TokenView_t, offset) == offsetof(Token_t, offset) &&
                  offsetof(TokenView_t, data) == offsetof(Token_t, data) &&
                  sizeof(TokenView_t) == sizeof(Token_t),
              "TokenView_t has the fields of Token_t in their places");

// Fills `view` with exactly the token StreamNext would return next and
// returns true; false at the end, and again after it. The bytes stay valid
// until the next call on `stream` (StreamNext or StreamNextView) or
// StreamClose. Nothing is allocated for a token whose text lies in the
// source, a merge of pieces that lie together there included, and the
// block of any other merged text is the stream's to free. Both
// calls advance the same stream and may be mixed. Ends the process when
// memory runs out.
bool StreamNextView(TokenStream_t* stream, TokenView_t* view);
// As StreamNextView, and `*offset` is the index of the token's first byte
// in the text given to StreamOpen, in full: the view's `offset` stops at
// NO_POSITION, and this one does not, for texts of 4 GiB and more.
bool StreamNextViewAt(TokenStream_t* stream, TokenView_t* view, size_t* offset);

// As StreamNextView, and `*span` is where the token stands in the text given
// to StreamOpen, in full however long the text. A piece the chain cut spans
// its own bytes; a token it merged spans from its first piece's first byte
// to its last piece's last, the blanks and comments between them included,
// so its span may be longer than its text.
bool StreamNextSpan(TokenStream_t* stream, TokenView_t* view, TextSpan_t* span);
// A stream of the text as written, read as DocumentOpen reads it: the
// `size` bytes at `text` up to its first zero byte, which must come at or
// before `text[size]` (as a C string or a std::string holds it), with its
// trigraphs replaced. It borrows `text` until StreamClose; when the text
// holds a trigraph it keeps a replaced copy for the chain, else none. The
// spans of StreamNextSpan and StreamNextViewAt, and those told to `comment`
// (unless null, with `context`, as StreamOpenWithComments tells them), are
// then in `text` as written, as a document's are: a trigraph is its three
// bytes, a merged token runs from its first piece's first written byte to
// its last piece's last. The views' texts are the chain's, their `offset`
// in the replaced text. Null when memory runs out (errno ENOMEM) and for a
// null text (EINVAL).
TokenStream_t* StreamOpenWritten(const char* text, size_t size, CommentFn* comment, void* context);
// Writes the report of PrintReport for the tokens still to come from
// `stream`, row by row as they are lexed, with no list; with `map`, the
// positions column of PrintReportWithPositions too. False when `out` could
// not take it all (errno tells why); then it stops early. What it wrote
// before a failure is a prefix of the whole report. A null stream or `out`
// writes nothing and gives false, errno EINVAL.
bool PrintStreamReport(TokenStream_t* stream, const SourceMap_t* map, FILE* out);

// ---------------------------------------------------------------------------
// Parser: a read-only cursor over a finished token list. It prints its
// findings on standard output (or the cursor's `out`) and never changes a
// token or a node.
// ---------------------------------------------------------------------------

typedef struct Parser_s {
    list_iter_t iter;     // the next token to read; at the end when none is left
    list_t* tokens;       // borrowed, never changed
    bool error;           // set by a failed Expect, cleared only by ParserInit
    const char* expected; // after a failed Expect: the text it wanted, or
                          // "specific type" when it wanted a kind; else null
    FILE* out;            // where its lines go: stdout from ParserInit; a caller
                          // that wants them elsewhere sets another
} Parser_t;

// A cursor on the first token of `lst`, with no error; for a null list, a
// cursor at the end of no tokens.
Parser_t ParserInit(list_t* lst);
// The next token, or null at the end; Advance steps past it.
Token_t* Peek(Parser_t* p);
void Advance(Parser_t* p);
// Steps past the next token when its kind equals `ctx` and, unless `val` is
// null, its text equals `val`; returns whether it did.
bool Match(Parser_t* p, TKN_CTX ctx, const char* val);
// As Match, returning the token; otherwise prints a syntax error, sets
// `error` and returns null without moving.
Token_t* Expect(Parser_t* p, TKN_CTX ctx, const char* val);
// After a failed Expect: the parser's own words for the error, as its line
// on standard output gives them after "Syntax Error: " ("Expected ':', but
// found '8'"), written to `out` with no line break. The token it found is
// the one the cursor stands on (null at the end: "EOF"). Without an error,
// or with a null cursor or `out`, it writes nothing.
void PrintSyntaxError(const Parser_t* p, FILE* out);
// Reads `var` NAME ":" SIZE ";" declarations, printing one line for each and
// for every other token, until the end or the first syntax error: the lines
// of PrintParsedItem for the items of ParseEach.
void Parse(Parser_t* p);

// What the parser found, one item for each line that Parse prints.
enum ParsedKind : uint8_t {
    PARSED_DECLARATION, // "var", a name, ":", a size: the ";" after them is taken
                        // when it is there, else an error item follows
    PARSED_UNKNOWN,     // a token outside any declaration, taken alone
    PARSED_ERROR,       // where the parser stopped: always the last item
};

typedef struct ParsedItem_s {
    ParsedKind kind;
    size_t first;        // index of its first token, counted from the cursor's place
                         // when ParseEach began; for an error, the token it stopped on
                         // (the count of tokens when it stopped at the end)
    size_t count;        // tokens it took: 4 or 5 for a declaration, 1 for an unknown
                         // token, 0 for an error
    const Token_t* name; // a declaration's name and size; else null
    const Token_t* size;
    const Token_t* found;   // an error: the token it stopped on, null at the end
    const char* expected;   // an error: the text it wanted, or "specific type"
    size_t declaration = 0; // an error: the index of the "var" whose declaration it cut
                            // short, counted as `first` is
} ParsedItem_t;

typedef void ParsedFn(void* context, const ParsedItem_t* item);
// As Parse, handing each item to `each` (with `context`) as it is found,
// and printing nothing. The tokens the items point to are the list's.
void ParseEach(Parser_t* p, ParsedFn* each, void* context);
// Writes the line that Parse prints for `item`, its line feed included:
// "Defined variable 'x' with size 4 bytes.", "Unknown token: TEXT" or
// "Syntax Error: Expected ':', but found '8'" ("EOF" at the end). False
// when `out` could not take it; a null item or `out` writes nothing and
// gives false, errno EINVAL.
bool PrintParsedItem(const ParsedItem_t* item, FILE* out);
// The same line without its line feed, into `out`: at most `capacity` - 1
// bytes and a zero (none when `capacity` is 0, and `out` may then be
// null); returns the whole line's length, as snprintf does.
size_t FormatParsedItem(const ParsedItem_t* item, char* out, size_t capacity);
// The rest of one declaration, just after its `var`.
void ParseVarDeclaration(Parser_t* p);

// ---------------------------------------------------------------------------
// Documents: a text read once, with every fact the front end states of it:
// its tokens, each with its kind, its text and its span as written, the
// comments, the lines and columns, and the parser's result. The program's
// doors (the language bindings, the language server, the playground) read
// a text's facts here and nowhere else.
// ---------------------------------------------------------------------------

typedef struct Document_s Document_t;

// One token of a document.
typedef struct DocToken_s {
    TKN_CTX ctx;
    TextSpan_t span;  // in the document's text as written: a trigraph is its three
                      // bytes, a merged token runs from its first piece to its last
    const char* text; // as the chain made it (trigraphs replaced, a merge's pieces
                      // joined): `size` bytes, with no zero after them; valid while
                      // the document is open
    size_t size;
} DocToken_t;

// Reads the `size` bytes at `text`, which it copies, as the program reads a
// file: up to its first zero byte, trigraphs replaced, lexed and parsed; a
// text of any length. Memory is a few bytes a token beyond the text, and
// while it reads a text that holds trigraphs, a copy with them replaced. Null
// when memory runs out (errno ENOMEM), for a null text with a size (EINVAL);
// nothing is printed and the process goes on. Close it with DocumentClose.
Document_t* DocumentOpen(const char* text, size_t size);
// As DocumentOpen, taking over `text` instead of copying it (it is left
// empty, and cut at its first zero byte in the document; on a failure it
// is gone too): a caller that holds its text in a string holds no second
// copy while the document is made (but the replaced one of a text with
// trigraphs), nor after.
Document_t* DocumentOpen(std::string&& text);
// Null does nothing.
void DocumentClose(Document_t* doc);
// The text as read (up to its first zero byte) and its length.
const char* DocumentText(const Document_t* doc, size_t* size);
size_t DocumentTokenCount(const Document_t* doc);

// Reads a document's tokens in order, from any of them on.
typedef struct DocCursor_s {
    const Document_t* doc;
    size_t index;     // of the token the next call gives
    size_t packed;    // the cursor's place in the document's records
    size_t start;     // of the token before, in the replaced text
    size_t merged;    // where the next merged token's text begins
    size_t trigraphs; // written before `start`, or SIZE_MAX while not counted
} DocCursor_t;

// A cursor on token `index` (at the end for the count or more): constant
// time and a few records' reading.
DocCursor_t DocumentTokensFrom(const Document_t* doc, size_t index);
// The token at the cursor, and steps past it; false at the end.
bool DocumentNextToken(DocCursor_t* cursor, DocToken_t* token);
// The index of the last token that begins at or before `offset` of the
// text; the token count when none does. Logarithmic time.
size_t DocumentTokenBefore(const Document_t* doc, size_t offset);

// Every comment, in the order of the text, with its span as written:
// "//" to its line feed (not included) or "/*" past its "*/". Comment
// `index` must be below the count.
size_t DocumentCommentCount(const Document_t* doc);
TextSpan_t DocumentComment(const Document_t* doc, size_t index);

// The lines of the document's text, with either convention of line ends.
const Lines_t* DocumentLines(const Document_t* doc, LineEnds ends);

// The declarations the parser accepted, in order: the index of each one's
// "var" and how many tokens it took (4, or 5 with its ";"); its name and
// size are the tokens at first + 1 and first + 3. Declaration `index` must
// be below the count.
typedef struct DocDeclaration_s {
    size_t first;
    size_t count;
} DocDeclaration_t;

size_t DocumentDeclarationCount(const Document_t* doc);
DocDeclaration_t DocumentDeclaration(const Document_t* doc, size_t index);
// Where the parser stopped on an error: the index of the token it stood on
// (the token count when it stood at the end) and what it expected (a text,
// or "specific type"). False when it read every token.
bool DocumentSyntaxError(const Document_t* doc, size_t* token, const char** expected);
// The declaration the parser's error cut short: the index of its "var"
// token. False when it read every token.
bool DocumentErrorDeclaration(const Document_t* doc, size_t* var_token);
// The parser's items again, one for each line Parse prints: a declaration
// (its tokens from `first`), an unknown token (at `first`), or the error
// (at the token `first`, the count at the end; with what it `expected`).
typedef struct DocItem_s {
    ParsedKind kind;
    size_t first;
    size_t count;
    const char* expected; // an error's; else null
    // On token `first`, as DocumentNextItem leaves it, so that the item's
    // line is made without a search; one left zeroed is searched for.
    DocCursor_t at = {};
} DocItem_t;

typedef struct DocItemCursor_s {
    DocCursor_t tokens;
    size_t declaration; // the next accepted declaration
    bool ended;
} DocItemCursor_t;

DocItemCursor_t DocumentItems(const Document_t* doc);
// The next item, false after the last.
bool DocumentNextItem(DocItemCursor_t* cursor, DocItem_t* item);
// The line of `item` without its line feed, as FormatParsedItem writes one.
size_t DocumentFormatItem(const Document_t* doc, const DocItem_t* item, char* out, size_t capacity);
// Writes the lines that Parse prints for the document's tokens. False when
// `out` could not take them all (errno tells why).
bool DocumentPrintParse(const Document_t* doc, FILE* out);
// The parser's own words for the error where it stopped, as the line of
// the error item gives them after "Syntax Error: " ("Expected ':', but
// found '8'"), into `out` as snprintf writes; 0 and nothing written (but
// the zero) when it read every token.
size_t DocumentFormatSyntaxError(const Document_t* doc, char* out, size_t capacity);
// Writes the report of the document's tokens, as PrintReport and, with
// `positions`, PrintReportWithPositions write it for the list LexSource
// makes of its text. False when `out` could not take it all (errno).
bool DocumentPrintReport(const Document_t* doc, bool positions, FILE* out);

// ---------------------------------------------------------------------------
// Steps: the chain one step at a time, for those who watch it. Step 0
// replaces the trigraphs, step 1 is the scanner, and step 2 + i is row i of
// LIST_PASSES: each step's tokens are the list as that step leaves it, and
// each token says how its step made it from the tokens of the step before
// and what the next step did to it.
// ---------------------------------------------------------------------------

enum { STEP_COUNT = 9 }; // the trigraphs, the scanner and the seven passes

// How a step made a token from those of the step before, and what the next
// step did to one: the same token as it was, with another kind, a part cut
// out of it, a merge of several (the first of which stays, the rest are
// absorbed), or nothing left of it.
enum StepAct : uint8_t {
    STEP_SCANNED,    // made: a piece of the scanner
    STEP_LEFT,       // made or done: the token as it was
    STEP_RELABELLED, // the token with another kind
    STEP_CUT,        // made: a part of a token; done: cut into parts (or trimmed)
    STEP_MERGED,     // made: joined from several; done: the first of those
    STEP_ABSORBED,   // done: joined into the token before it
    STEP_DROPPED,    // done: nothing of it is left
    STEP_KEPT,       // done: the last step's tokens are the chain's result
};

typedef struct StepToken_s {
    TKN_CTX ctx;
    StepAct made;     // how its step made it
    StepAct done;     // what the next step did to it
    TextSpan_t span;  // as written, as a document's tokens
    const char* text; // `size` bytes (no zero after them), as the step left them
    size_t size;
    size_t from; // made: the index of the token it came from in the step before
                 // (the first of a merge); SIZE_MAX for the scanner's
    size_t to;   // done: the index of the token it went into in the next step
                 // (the first part of a cut); SIZE_MAX when dropped or kept
} StepToken_t;

typedef struct Steps_s Steps_t;

// Runs the chain on the `size` bytes at `text` (read up to the first zero
// byte, as DocumentOpen reads it) and keeps every step's tokens: some 60
// bytes a token a step, for texts a person reads. Null when memory runs
// out (ENOMEM) and for a null text with a size (EINVAL).
Steps_t* StepsOpen(const char* text, size_t size);
// Null does nothing.
void StepsClose(Steps_t* steps);
// "ResolveTrigraphs", "InitialScanner", then the names of LIST_PASSES; null
// from STEP_COUNT on.
const char* StepName(size_t step);
// The text after trigraph replacement: what step 0 leaves.
const char* StepsReplacedText(const Steps_t* steps, size_t* size);
// The trigraphs that step 0 replaced, in order: trigraph `index` (below the
// count) as its three bytes as written, and in `*replaced_at` (not null)
// the index in the replaced text of the byte it became.
size_t StepsTrigraphCount(const Steps_t* steps);
TextSpan_t StepsTrigraph(const Steps_t* steps, size_t index, size_t* replaced_at);
// The tokens that step `step` leaves (none for step 0, and none, null,
// from STEP_COUNT on).
size_t StepTokenCount(const Steps_t* steps, size_t step);
const StepToken_t* StepTokens(const Steps_t* steps, size_t step);

} // namespace orvane
