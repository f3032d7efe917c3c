// The orvanec front end: token model, list container, lexer passes, report
// and declaration parser. An embedder includes this header and links the
// `orvane` library; the `orvanec` program is built from the same code.
//
// Failures that leave nothing sensible to return (memory that runs out, a
// file that cannot be loaded) end the process with a diagnostic on standard
// error and a non-zero status, as the program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orvane {

// ---------------------------------------------------------------------------
// List container: a singly linked list of untyped element pointers.
// Code that links nodes itself keeps `first`, `last` and `size` right after
// every edit (ListLinkAfter and ListUnlinkAfter do it in one place).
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

list_t* ListInit(list_t* lst);
void ListInsert(list_t* lst, size_t idx, void* data);
void ListPushBack(list_t* lst, void* data);
list_iter_t ListGetIter(const list_t* lst);
void* ListAdvance(list_iter_t* it);
void* ListPeek(const list_iter_t* it);
void* ListPeekNext(const list_iter_t* it);
bool ListAtEnd(const list_iter_t* it);
void ListReset(list_iter_t* it, const list_t* lst);
void ListFree(list_t* lst, void (*free_func)(void*));
void* ListPeekK(const list_iter_t* it, size_t k);
void ListRestore(list_iter_t* it, list_iter_t checkpoint);
bool ListMatch(list_iter_t* it, bool (*predicate)(void*, void*), void* target);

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

typedef struct Token_s {
    size_t size; // bytes of text, not counting the terminating zero
    TKN_CTX ctx;
    char* data; // own heap block of at least size + 1 bytes, zero at [size]
} Token_t;

// Reports exhausted memory on standard error and ends the process.
[[noreturn]] void OutOfMemory();

// The system's own text copy, not the platform's: always copies exactly `n`
// bytes, zero bytes included, into a new block of n + 1 bytes ending in zero.
char* strndup(const char* s, size_t n);
Token_t* NewToken(const char* start, size_t len, TKN_CTX ctx);
node_t* NewNode(void* data);
void PushToken(list_t* lst, const char* start, const char* end, TKN_CTX ctx);
void ClearTokens(void* arg);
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
static constexpr MultiOp MUNCH_TABLE[39] = {
    {"%:%:", 4},  //  0: TOK_PREPROC
    {"<<=", 3},   //  1: TOK_OP
    {">>=", 3},   //  2: TOK_OP
    {"...", 3},   //  3: TOK_OP
    {"?\?=", 3},  //  4: TOK_OP
    {"?\?/", 3},  //  5: TOK_OP
    {"?\?'", 3},  //  6: TOK_OP
    {"?\?(", 3},  //  7: TOK_OP
    {"?\?)", 3},  //  8: TOK_OP
    {"?\?!", 3},  //  9: TOK_OP
    {"?\?<", 3},  // 10: TOK_OP
    {"?\?>", 3},  // 11: TOK_OP
    {"?\?-", 3},  // 12: TOK_OP
    {"==", 2},    // 13: TOK_OP
    {"!=", 2},    // 14: TOK_OP
    {"<=", 2},    // 15: TOK_OP
    {">=", 2},    // 16: TOK_OP
    {"##", 2},    // 17: TOK_OP
    {"++", 2},    // 18: TOK_OP
    {"--", 2},    // 19: TOK_OP
    {"->", 2},    // 20: TOK_OP
    {"+=", 2},    // 21: TOK_OP
    {"%=", 2},    // 22: TOK_PREPROC
    {"-=", 2},    // 23: TOK_OP
    {"*=", 2},    // 24: TOK_OP
    {"/=", 2},    // 25: TOK_OP
    {"&&", 2},    // 26: TOK_OP
    {"||", 2},    // 27: TOK_OP
    {"^=", 2},    // 28: TOK_OP
    {"<<", 2},    // 29: TOK_OP
    {">>", 2},    // 30: TOK_OP
    {"|=", 2},    // 31: TOK_OP
    {"&=", 2},    // 32: TOK_OP
    {"<:", 2},    // 33: TOK_OP
    {":>", 2},    // 34: TOK_OP
    {"<%", 2},    // 35: TOK_OP
    {"%>", 2},    // 36: TOK_PREPROC
    {"%:", 2},    // 37: TOK_PREPROC
    {nullptr, 0}, // 38: terminating row
};

typedef struct KeywordEntry {
    const char* name; // null in the end row
    TKN_CTX ctx;      // kind of a token whose whole text equals name
} KeywordEntry;

static constexpr KeywordEntry KEYWORD_TABLE[13] = {
    {"if", TOK_KEY},          {"else", TOK_KEY},       {"while", TOK_KEY},    {"return", TOK_KEY},
    {"var", TOK_KEY},         {"int", TOK_KEY},        {"float", TOK_KEY},    {"void", TOK_KEY},
    {"include", TOK_PREPROC}, {"define", TOK_PREPROC}, {"comptime", TOK_KEY}, {"reflect", TOK_KEY},
    {nullptr, TOK_NONE}, // end row
};

// ---------------------------------------------------------------------------
// Driver: loading, trigraphs, the chain of passes, the report
// ---------------------------------------------------------------------------

// Reads the whole file into a new zero-terminated buffer (the caller frees
// it). A file that cannot be read ends the process with a diagnostic.
char* LoadFile(const char* filename);
void ResolveTrigraphs(char* data);
// Runs the eight lexer passes, in their fixed order, on the text `data`.
void LexSource(const char* data, list_t* tkn_lst);
// Writes the token-stream report; false when `out` could not take it all.
bool PrintReport(const list_t* tkn_lst, FILE* out);

// ---------------------------------------------------------------------------
// Lexer passes, in the order the driver runs them
// ---------------------------------------------------------------------------

void InitialScanner(const char* data, list_t* tkn_lst);
bool IsWhitespace(const char* s);
void PruneWhitespaceNodes(list_t* lst);
void RefineRawNodes(list_t* tkn_lst);
void ListSplitToken(list_t* lst, node_t* node, size_t index);
void RefineSymbols(list_t* tkn_lst);
void MunchFloats(list_t* lst);
void MunchScientificNotation(list_t* lst);
void MunchTokens(list_t* lst);
void IdentifyTokens(list_t* lst);
void ApplyTypeAliases(list_t* lst);

bool IsNumeric(const char* s);
bool IsComplexNumeric(const char* s, size_t len);

// ---------------------------------------------------------------------------
// Parser: a read-only cursor over a finished token list
// ---------------------------------------------------------------------------

typedef struct Parser_s {
    list_iter_t iter; // the next token to read; at the end when none is left
    list_t* tokens;   // borrowed, never changed
    bool error;       // set by a failed Expect, cleared only by ParserInit
} Parser_t;

Parser_t ParserInit(list_t* lst);
Token_t* Peek(Parser_t* p);
void Advance(Parser_t* p);
bool Match(Parser_t* p, TKN_CTX ctx, const char* val);
Token_t* Expect(Parser_t* p, TKN_CTX ctx, const char* val);
void Parse(Parser_t* p);
void ParseVarDeclaration(Parser_t* p);

} // namespace orvane
