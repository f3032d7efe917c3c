// orvanec: reads one source file, replaces trigraphs, cuts the text into a
// classified token stream with a fixed chain of passes over one singly
// linked list of tokens, and prints the stream as a table.
//
// The file reads top to bottom in the order of a run: the driver, the token
// model, loading, trigraph replacement, the eight lexer passes, the report,
// and the declaration parser that embedders run on a finished list.

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrvaneCompiler.hpp"
#include "list.hpp"

// ===========================================================================
// Driver
// ===========================================================================

// The program's entry point, compiled only into the program: a library
// that defined main would take over the main of every program linking it.
#ifdef ORVANEC_PROGRAM

static const char USAGE[] =
    "Usage: orvanec FILE\n"
    "Prints the token stream of the source file FILE as a table.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Every other argument is a path; reach a file named --help as ./--help.\n"
    "See orvanec(1).\n";

// Prints `text` on standard output for --help and --version; a text that
// could not be written is a failure like a lost report.
static int PrintAndExit(const char* text) {
    if (fputs(text, stdout) == EOF || fflush(stdout) != 0) {
        fprintf(stderr, "orvanec: cannot write: %s\n", strerror(errno));
        return EXIT_FAILURE;
    }
    return 0;
}

int main(int ac, char** av) {
    using namespace orvane;
    if (ac < 2) {
        puts("No file specified");
        return -1;
    }
    if (strcmp(av[1], "-h") == 0 || strcmp(av[1], "--help") == 0) {
        return PrintAndExit(USAGE);
    }
    if (strcmp(av[1], "--version") == 0) {
        return PrintAndExit("orvanec " ORVANEC_VERSION "\n");
    }
    // The report brings its own large buffer; a stdio buffer allocated late
    // in the run would only cost a sweep of the allocator's free lists.
    setvbuf(stdout, nullptr, _IONBF, 0);
    char* data = LoadFile(av[1]);
    ResolveTrigraphs(data);
    list_t* tkn_lst = ListInit(nullptr);
    if (tkn_lst == nullptr) {
        OutOfMemory();
    }
    LexSource(data, tkn_lst);
    bool written = PrintReport(tkn_lst, stdout);
    int write_error = errno;
    ListFree(tkn_lst, ClearTokens);
    free(data);
    if (!written) {
        // A report that was lost must not end as a success.
        fprintf(stderr, "orvanec: cannot write the report: %s\n", strerror(write_error));
        return EXIT_FAILURE;
    }
    return 0;
}

#endif // ORVANEC_PROGRAM

namespace orvane {

// The chain after the initial scanner, in the order it runs. The scanner
// takes the text and leaves TOK_RAW tokens for the text between literals and
// comments and TOK_STRING tokens for literals; comments are dropped and no
// token is empty.
const ListPass LIST_PASSES[LIST_PASS_COUNT] = {
    {PruneWhitespaceNodes, "PruneWhitespaceNodes",
     "takes TOK_RAW tokens; removes those that hold only white space"},
    {RefineRawNodes, "RefineRawNodes",
     "takes TOK_RAW tokens; leaves each one word, without space, tab, CR or LF"},
    {RefineSymbols, "RefineSymbols",
     "takes TOK_RAW words; leaves every SYMBOLS byte a one-byte TOK_RAW token"},
    {MunchFloats, "MunchFloats",
     "takes any three neighbours; joins digit-led, \".\", digit-led into one TOK_NUM token"},
    {MunchScientificNotation, "MunchScientificNotation",
     "takes a TOK_RAW word ending in e or E, a sign and a digit-led token; joins them, still "
     "TOK_RAW"},
    {MunchTokens, "MunchTokens",
     "takes runs of one-byte tokens from a TOK_RAW or TOK_OP one; leaves the longest MUNCH_TABLE "
     "operator as one TOK_OP token, TOK_PREPROC when it begins with %"},
    {IdentifyTokens, "IdentifyTokens",
     "takes TOK_RAW tokens only; sets TOK_KEY or TOK_PREPROC by KEYWORD_TABLE, else TOK_NUM, "
     "TOK_ID, TOK_OP or TOK_PREPROC by the first byte; the rest stay TOK_RAW"},
};

// The only place where the passes are sequenced; each pass takes the list as
// the one before it left it.
void LexSource(const char* data, list_t* tkn_lst) {
    InitialScanner(data, tkn_lst);
    for (const ListPass& pass : LIST_PASSES) {
        pass.run(tkn_lst);
    }
}

// ===========================================================================
// Token model
// ===========================================================================

void OutOfMemory() {
    fputs("orvanec: out of memory\n", stderr);
    exit(EXIT_FAILURE);
}

static void* Allocate(size_t n) {
    void* block = malloc(n);
    if (block == nullptr) {
        OutOfMemory();
    }
    return block;
}

// Bytes of a block for a text of `size` bytes and its terminating zero.
static size_t WithTerminator(size_t size) {
    if (size == SIZE_MAX) {
        OutOfMemory(); // size + 1 bytes cannot exist
    }
    return size + 1;
}

char* CopyText(const char* s, size_t n) {
    char* copy = static_cast<char*>(Allocate(WithTerminator(n)));
    if (n > 0) { // an empty copy may come from a null pointer
        memcpy(copy, s, n);
    }
    copy[n] = '\0';
    return copy;
}

Token_t* NewToken(const char* start, size_t len, TKN_CTX ctx) {
    Token_t* t = static_cast<Token_t*>(Allocate(sizeof(Token_t)));
    t->data = CopyText(start, len);
    t->size = len;
    t->ctx = ctx;
    return t;
}

node_t* NewNode(void* data) {
    node_t* node = static_cast<node_t*>(malloc(sizeof(node_t)));
    if (node != nullptr) {
        node->data = data;
        node->next = nullptr;
    }
    return node;
}

void PushToken(list_t* lst, const char* start, const char* end, TKN_CTX ctx) {
    if (start < end) {
        ListPushBack(lst, NewToken(start, static_cast<size_t>(end - start), ctx));
    }
}

void ClearTokens(void* arg) {
    Token_t* t = static_cast<Token_t*>(arg);
    free(t->data);
    free(t);
}

// The bits are tested in this order, not in the order of their values, so a
// combined value shows the name of the first bit listed here.
const char* CtxToString(TKN_CTX ctx) {
    static constexpr struct {
        TKN_CTX flag;
        const char* name;
    } NAMES[] = {
        {TOK_KEY, "KEYWORD"},     {TOK_ID, "IDENTIFIER"}, {TOK_NUM, "NUMBER"},
        {TOK_OP, "OPERATOR"},     {TOK_STRING, "STRING"}, {TOK_PREPROC, "PREPROCESS"},
        {TOK_COMMENT, "COMMENT"}, {TOK_RAW, "RAW"},       {TOK_LITERAL, "LITERAL"},
        {TOK_NONE, "NONE"},
    };
    for (const auto& entry : NAMES) {
        if ((ctx & entry.flag) != 0) {
            return entry.name;
        }
    }
    return "UNKNOWN";
}

static Token_t* TokenOf(const node_t* node) {
    return static_cast<Token_t*>(node->data);
}

// Links a new TOK_RAW token holding `len` bytes of `text` after `prev` and
// returns its node.
static node_t* InsertTokenAfter(list_t* lst, node_t* prev, const char* text, size_t len) {
    node_t* node = AllocNode(NewToken(text, len, TOK_RAW));
    ListLinkAfter(lst, prev, node);
    return node;
}

// Removes the node after `prev` (the first node when `prev` is null) and
// frees it together with its token.
static void DropNodeAfter(list_t* lst, node_t* prev) {
    node_t* node = ListUnlinkAfter(lst, prev);
    ClearTokens(node->data);
    free(node);
}

// Keeps `len` bytes of the token's text from byte `from` on, in the token's
// own block: the first piece of a cut needs no copy. A block left much larger
// than its text is shrunk, so that cut-up spans do not stay alive whole.
static void KeepTextRange(Token_t* t, size_t from, size_t len) {
    memmove(t->data, t->data + from, len);
    t->data[len] = '\0';
    if (t->size - len >= 64) {
        char* shrunk = static_cast<char*>(realloc(t->data, len + 1));
        if (shrunk != nullptr) {
            t->data = shrunk;
        }
    }
    t->size = len;
}

// Gives the token's text room for `size` bytes and the zero, keeping what
// it holds; the block usually grows in place.
static void ResizeText(Token_t* t, size_t size) {
    char* resized = static_cast<char*>(realloc(t->data, WithTerminator(size)));
    if (resized == nullptr) {
        OutOfMemory();
    }
    t->data = resized;
}

// Rewrites the token of `node` as the concatenation of its text and the
// texts of the `count` nodes after it, which are removed. One copy of each
// text, however long the chain: merges stay linear.
static void MergeFollowing(list_t* lst, node_t* node, size_t count) {
    Token_t* t = TokenOf(node);
    size_t new_size = t->size;
    const node_t* absorbed = node->next;
    for (size_t i = 0; i < count; i++, absorbed = absorbed->next) {
        new_size += TokenOf(absorbed)->size;
    }
    ResizeText(t, new_size);
    for (size_t i = 0; i < count; i++) {
        const Token_t* absorbed = TokenOf(node->next);
        memcpy(t->data + t->size, absorbed->data, absorbed->size);
        t->size += absorbed->size;
        DropNodeAfter(lst, node);
    }
    t->data[t->size] = '\0';
}

// Character classes of plain ASCII, whatever the locale; bytes from 0x80 up
// belong to none.
static bool IsDigit(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10;
}

static bool IsAlpha(char c) {
    unsigned char u = static_cast<unsigned char>(c) | 0x20;
    return u >= 'a' && u <= 'z';
}

// SYMBOLS as a byte lookup built at compile time. The zero byte is no member.
static constexpr std::array<bool, 256> SYMBOL_BYTES = [] {
    std::array<bool, 256> member{};
    for (const char* s = SYMBOLS; *s != '\0'; ++s) {
        member[static_cast<unsigned char>(*s)] = true;
    }
    return member;
}();

static bool IsSymbol(char c) {
    return SYMBOL_BYTES[static_cast<unsigned char>(c)];
}

// ===========================================================================
// Loading
// ===========================================================================

[[noreturn]] static void FailToRead(const char* filename, const char* reason) {
    fprintf(stderr, "orvanec: cannot read '%s': %s\n", filename, reason);
    exit(EXIT_FAILURE);
}

// A regular file is read at the size it reports; a shorter read means the
// file changed under us, and is a failure rather than undefined content.
static char* ReadSized(FILE* file, const char* filename, size_t size) {
    char* data = static_cast<char*>(Allocate(WithTerminator(size)));
    size_t got = fread(data, 1, size, file);
    if (got != size) {
        int error = errno;
        bool failed = ferror(file) != 0;
        fclose(file);
        FailToRead(filename, failed ? strerror(error) : "the file is shorter than its size");
    }
    data[size] = '\0';
    return data;
}

// Pipes, FIFOs, terminals and devices have no size: read them in chunks to
// their end, or to the first zero byte, where the text ends anyway (so that
// an endless source such as /dev/zero still yields a report).
static char* ReadToEnd(FILE* file, const char* filename) {
    size_t capacity = 1 << 16;
    size_t used = 0;
    char* data = static_cast<char*>(Allocate(capacity));
    for (;;) {
        size_t got = fread(data + used, 1, capacity - 1 - used, file);
        bool text_ended = memchr(data + used, '\0', got) != nullptr;
        used += got;
        if (ferror(file)) {
            int error = errno;
            fclose(file);
            FailToRead(filename, strerror(error));
        }
        if (feof(file) || text_ended) {
            break;
        }
        if (capacity > SIZE_MAX / 2) {
            OutOfMemory();
        }
        capacity *= 2;
        char* grown = static_cast<char*>(realloc(data, capacity));
        if (grown == nullptr) {
            OutOfMemory();
        }
        data = grown;
    }
    data[used] = '\0';
    return data;
}

char* LoadFile(const char* filename) {
    FILE* file = fopen(filename, "r");
    if (file == nullptr) {
        if (errno == ENOMEM) {
            OutOfMemory(); // the file may be fine; the run is out of memory
        }
        FailToRead(filename, strerror(errno));
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        int error = errno;
        fclose(file);
        FailToRead(filename, strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        fclose(file);
        FailToRead(filename, strerror(EISDIR));
    }
    char* data = S_ISREG(info.st_mode)
                     ? ReadSized(file, filename, static_cast<size_t>(info.st_size))
                     : ReadToEnd(file, filename);
    fclose(file);
    return data;
}

// ===========================================================================
// Trigraph replacement
// ===========================================================================

static char TrigraphReplacement(char c) {
    switch (c) {
    case '=': return '#';
    case '/': return '\\';
    case '\'': return '^';
    case '(': return '[';
    case ')': return ']';
    case '!': return '|';
    case '<': return '{';
    case '>': return '}';
    case '-': return '~';
    default: return '\0';
    }
}

// Rewrites every trigraph in place in one left-to-right walk: "???=" becomes
// "?#". Trigraphs inside literals and comments are replaced too. The walk
// leaps from one question mark to the next; the text between them moves down
// by two bytes per trigraph replaced so far.
void ResolveTrigraphs(char* data) {
    const char* src = data;
    char* dst = data;
    for (;;) {
        const char* mark = strchrnul(src, '?');
        size_t run = static_cast<size_t>(mark - src);
        if (dst != src) {
            memmove(dst, src, run);
        }
        dst += run;
        if (*mark == '\0') {
            break;
        }
        char replacement = mark[1] == '?' ? TrigraphReplacement(mark[2]) : '\0';
        *dst++ = replacement != '\0' ? replacement : '?';
        src = mark + (replacement != '\0' ? 3 : 1);
    }
    *dst = '\0';
}

// ===========================================================================
// Pass 1: initial scanner
// ===========================================================================

static bool StartsLiteral(const char* curr) {
    bool is_wide = curr[0] == 'L' && (curr[1] == '"' || curr[1] == '\'');
    return curr[0] == '"' || curr[0] == '\'' || is_wide;
}

// The end of the literal at `s_start` (its "L" or opening quote): just past
// its own closing quote, or the end of the text when it has none. A backslash
// takes the next byte with it, whatever it is.
static const char* LiteralEnd(const char* s_start) {
    const char* curr = s_start + (*s_start == 'L' ? 1 : 0);
    char q = *curr++;
    while (*curr != '\0' && *curr != q) {
        if (*curr == '\\' && curr[1] != '\0') {
            curr++;
        }
        curr++;
    }
    return *curr != '\0' ? curr + 1 : curr;
}

// The end of the comment at `curr`: a line comment stops before its line
// feed, a block comment just past its closing pair, searched for after the
// opening pair so that "/*/" does not close itself.
static const char* CommentEnd(const char* curr) {
    if (curr[1] == '/') {
        return strchrnul(curr + 2, '\n');
    }
    const char* close = strstr(curr + 2, "*/");
    return close != nullptr ? close + 2 : curr + 2 + strlen(curr + 2);
}

// Cuts the text into TOK_STRING literals and TOK_RAW stretches between them,
// dropping comments. Empty stretches make no token. Only quotes, "L" and "/"
// can start anything, so the scan leaps from one of them to the next.
void InitialScanner(const char* data, list_t* tkn_lst) {
    const char* start = data;
    const char* curr = data;
    while ((curr = strpbrk(curr, "\"'L/")) != nullptr) {
        if (StartsLiteral(curr)) {
            PushToken(tkn_lst, start, curr, TOK_RAW);
            const char* end = LiteralEnd(curr);
            PushToken(tkn_lst, curr, end, TOK_STRING);
            start = curr = end;
        } else if (curr[0] == '/' && (curr[1] == '/' || curr[1] == '*')) {
            PushToken(tkn_lst, start, curr, TOK_RAW);
            start = curr = CommentEnd(curr);
        } else {
            curr++;
        }
    }
    PushToken(tkn_lst, start, start + strlen(start), TOK_RAW);
}

// ===========================================================================
// Pass 2: whitespace pruning
// ===========================================================================

// The six white-space bytes; the locale plays no part.
static bool IsWhitespaceByte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsWhitespace(const char* s) {
    for (; *s != '\0'; ++s) {
        if (!IsWhitespaceByte(*s)) {
            return false;
        }
    }
    return true;
}

// Removes every TOK_RAW token that holds only white space, in one walk that
// unlinks through the last kept node.
void PruneWhitespaceNodes(list_t* lst) {
    node_t* prev = nullptr;
    node_t* curr = lst->first;
    while (curr != nullptr) {
        node_t* next = curr->next;
        const Token_t* t = TokenOf(curr);
        if (t->ctx == TOK_RAW && IsWhitespace(t->data)) {
            DropNodeAfter(lst, prev);
        } else {
            prev = curr;
        }
        curr = next;
    }
}

// ===========================================================================
// Pass 3: raw-span splitting
// ===========================================================================

// Only these four separate words; vertical tab and form feed stay inside.
static bool IsDelimiter(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Cuts the raw token of `node` into its words: the first stays in the node
// and record, each further one follows in a new node. Returns the node of the
// last word; a token without words is left as it is.
static node_t* SplitIntoWords(list_t* lst, node_t* node) {
    Token_t* t = TokenOf(node);
    const char* text = t->data;
    size_t size = t->size;
    size_t pos = 0;
    while (pos < size && IsDelimiter(text[pos])) {
        pos++;
    }
    if (pos == size) {
        return node;
    }
    size_t first_start = pos;
    while (pos < size && !IsDelimiter(text[pos])) {
        pos++;
    }
    size_t first_end = pos;
    node_t* last_inserted = node;
    for (;;) {
        while (pos < size && IsDelimiter(text[pos])) {
            pos++;
        }
        if (pos == size) {
            break;
        }
        size_t word = pos;
        while (pos < size && !IsDelimiter(text[pos])) {
            pos++;
        }
        last_inserted = InsertTokenAfter(lst, last_inserted, text + word, pos - word);
    }
    KeepTextRange(t, first_start, first_end - first_start);
    return last_inserted;
}

// Leaves every TOK_RAW token a single word. The walk resumes after the last
// piece, so each node present at the start is examined once.
void RefineRawNodes(list_t* tkn_lst) {
    for (node_t* curr = tkn_lst->first; curr != nullptr; curr = curr->next) {
        if (TokenOf(curr)->ctx == TOK_RAW) {
            curr = SplitIntoWords(tkn_lst, curr);
        }
    }
}

// ===========================================================================
// Pass 4: symbol splitting
// ===========================================================================

// Cuts the token of `node` in two: the first `index` bytes stay in the node,
// the rest goes to a new TOK_RAW token in a new node right after it. The
// caller keeps `index` between 1 and the token's size minus 1.
void ListSplitToken(list_t* lst, node_t* node, size_t index) {
    Token_t* t = TokenOf(node);
    InsertTokenAfter(lst, node, t->data + index, t->size - index);
    char* new_prefix = CopyText(t->data, index);
    free(t->data);
    t->data = new_prefix;
    t->size = index;
}

// Length of the piece at `pos`: one symbol character, or the run of other
// bytes up to the next symbol or the end.
static size_t PieceLength(const char* text, size_t size, size_t pos) {
    if (IsSymbol(text[pos])) {
        return 1;
    }
    size_t end = pos;
    while (end < size && !IsSymbol(text[end])) {
        end++;
    }
    return end - pos;
}

// Cuts a raw word around its symbol characters in one walk over the word,
// so a long word of symbols costs linear time. Returns the node of the last
// piece; a lone symbol or a word without symbols is left as it is.
static node_t* SplitAroundSymbols(list_t* lst, node_t* node) {
    Token_t* t = TokenOf(node);
    const char* text = t->data;
    size_t size = t->size;
    size_t first_len = PieceLength(text, size, 0);
    if (first_len >= size) {
        return node;
    }
    node_t* last_piece = node;
    for (size_t pos = first_len; pos < size;) {
        size_t len = PieceLength(text, size, pos);
        last_piece = InsertTokenAfter(lst, last_piece, text + pos, len);
        pos += len;
    }
    KeepTextRange(t, 0, first_len);
    return last_piece;
}

// Makes every character of SYMBOLS a one-character TOK_RAW token of its own,
// with the runs between them as tokens, in text order from the word's node.
void RefineSymbols(list_t* tkn_lst) {
    for (node_t* curr = tkn_lst->first; curr != nullptr; curr = curr->next) {
        if (TokenOf(curr)->ctx == TOK_RAW) {
            curr = SplitAroundSymbols(tkn_lst, curr);
        }
    }
}

// ===========================================================================
// Pass 5: float merging
// ===========================================================================

// The "." and digit-led token that follow a digit-led token in a fraction.
static bool IsFractionPair(const node_t* dot) {
    const Token_t* d = TokenOf(dot);
    return d->data[0] == '.' && d->size == 1 && IsDigit(TokenOf(dot->next)->data[0]);
}

// Joins digit-led token, ".", digit-led token into one TOK_NUM token, again
// and again at the same node ("1.2.3" is one token). Kinds are not tested.
void MunchFloats(list_t* lst) {
    for (node_t* n = lst->first; n != nullptr; n = n->next) {
        const Token_t* t1 = TokenOf(n);
        if (!IsDigit(t1->data[0])) {
            continue;
        }
        size_t pairs = 0;
        for (node_t* dot = n->next; dot != nullptr && dot->next != nullptr && IsFractionPair(dot);
             dot = dot->next->next) {
            pairs++;
        }
        if (pairs > 0) {
            MergeFollowing(lst, n, 2 * pairs);
            TokenOf(n)->ctx = TOK_NUM;
        }
    }
}

// ===========================================================================
// Pass 6: scientific-notation merging
// ===========================================================================

// The "+" or "-" and digit-led token that follow a word ending in "e"/"E".
static bool IsExponentPair(const node_t* op) {
    const Token_t* o = TokenOf(op);
    return (o->data[0] == '+' || o->data[0] == '-') && o->size == 1 &&
           IsDigit(TokenOf(op->next)->data[0]);
}

static bool EndsInE(const Token_t* t) {
    char last = t->data[t->size - 1];
    return last == 'e' || last == 'E';
}

// Joins a TOK_RAW word ending in "e" or "E", a sign and a digit-led token
// into one token that stays TOK_RAW, again while the result ends in "e"
// ("1e+5e+3" is one token). Only the first token's kind is tested.
void MunchScientificNotation(list_t* lst) {
    for (node_t* n = lst->first; n != nullptr; n = n->next) {
        const Token_t* t1 = TokenOf(n);
        if (t1->ctx != TOK_RAW || t1->size == 0) {
            continue;
        }
        size_t pairs = 0;
        const Token_t* tail = t1;
        for (node_t* op = n->next;
             op != nullptr && op->next != nullptr && EndsInE(tail) && IsExponentPair(op);
             op = op->next->next) {
            pairs++;
            tail = TokenOf(op->next);
        }
        if (pairs > 0) {
            MergeFollowing(lst, n, 2 * pairs);
        }
    }
}

// ===========================================================================
// Pass 7: operator munching
// ===========================================================================

// Gathers the characters of up to four consecutive one-character tokens from
// `node` on; returns how many.
static size_t GatherSingles(const node_t* node, char* buffer) {
    size_t found = 0;
    for (; found < 4 && node != nullptr && TokenOf(node)->size == 1; node = node->next) {
        buffer[found++] = TokenOf(node)->data[0];
    }
    return found;
}

// For each byte, the MUNCH_TABLE rows that begin with it, as bits in table
// order, built at compile time: a run is compared only with its candidates,
// and a run that begins with any other byte spells no operator.
static constexpr std::array<uint64_t, 256> MUNCH_ROWS_BY_FIRST = [] {
    std::array<uint64_t, 256> rows{};
    for (size_t i = 0; MUNCH_TABLE[i].op != nullptr; i++) {
        rows[static_cast<unsigned char>(MUNCH_TABLE[i].op[0])] |= uint64_t{1} << i;
    }
    return rows;
}();
static_assert(std::size(MUNCH_TABLE) <= 64, "one bit per operator row");

// The first MUNCH_TABLE row spelled by the gathered characters: rows run
// longest first, so this is the longest operator. Null when none is.
static const MultiOp* LongestOperator(const char* buffer, size_t found) {
    if (found < 2) {
        return nullptr; // every operator is at least two characters long
    }
    uint64_t rows = MUNCH_ROWS_BY_FIRST[static_cast<unsigned char>(buffer[0])];
    for (; rows != 0; rows &= rows - 1) {
        const MultiOp* row = &MUNCH_TABLE[std::countr_zero(rows)];
        if (row->len <= found && memcmp(row->op, buffer, row->len) == 0) {
            return row;
        }
    }
    return nullptr;
}

// Joins runs of one-character tokens that spell a MUNCH_TABLE operator into
// one token, deciding from the left. A run starts only at a TOK_RAW or TOK_OP
// token; the kinds of the tokens it absorbs are not tested.
void MunchTokens(list_t* lst) {
    for (node_t* curr = lst->first; curr != nullptr; curr = curr->next) {
        Token_t* t1 = TokenOf(curr);
        if ((t1->ctx != TOK_RAW && t1->ctx != TOK_OP) || t1->size != 1 ||
            MUNCH_ROWS_BY_FIRST[static_cast<unsigned char>(t1->data[0])] == 0) {
            continue;
        }
        char buffer[4];
        const MultiOp* row = LongestOperator(buffer, GatherSingles(curr, buffer));
        if (row == nullptr) {
            continue;
        }
        ResizeText(t1, row->len);
        memcpy(t1->data, row->op, row->len + 1);
        t1->size = row->len;
        t1->ctx = row->op[0] == '%' ? TOK_PREPROC : TOK_OP;
        for (size_t i = 1; i < row->len; i++) {
            DropNodeAfter(lst, curr);
        }
    }
}

// ===========================================================================
// Numeric predicates
// ===========================================================================

// A non-empty string of decimal digits only.
bool IsNumeric(const char* s) {
    if (s == nullptr || *s == '\0') {
        return false;
    }
    for (; *s != '\0'; ++s) {
        if (!IsDigit(*s)) {
            return false;
        }
    }
    return true;
}

// The start of a number: a digit, or "." and a digit. Reads no further than
// `len` bytes, and nothing when `len` is 0.
bool IsComplexNumeric(const char* s, size_t len) {
    if (len == 0) {
        return false;
    }
    return IsDigit(s[0]) || (s[0] == '.' && len > 1 && IsDigit(s[1]));
}

// ===========================================================================
// Pass 8: token identification
// ===========================================================================

enum { KEYWORD_LEN_MAX = 15 };

// The KEYWORD_TABLE row of each shape of text, its length and first byte,
// built at compile time (-1: none), so that a token is compared with one row
// at most. Two keywords of one shape would need a finer key, and stop the
// build here.
static constexpr auto KEYWORD_BY_SHAPE = [] {
    std::array<std::array<int8_t, 256>, KEYWORD_LEN_MAX + 1> rows{};
    for (auto& by_first : rows) {
        by_first.fill(-1);
    }
    for (int8_t i = 0; KEYWORD_TABLE[i].name != nullptr; i++) {
        const char* name = KEYWORD_TABLE[i].name;
        size_t len = std::char_traits<char>::length(name);
        int8_t& slot = rows.at(len)[static_cast<unsigned char>(name[0])];
        if (slot != -1) {
            throw "two keywords of the same length and first byte";
        }
        slot = i;
    }
    return rows;
}();

// The keyword row whose text equals the token's whole text, or null.
static const KeywordEntry* FindKeyword(const Token_t* t) {
    if (t->size > KEYWORD_LEN_MAX) {
        return nullptr;
    }
    int8_t row = KEYWORD_BY_SHAPE[t->size][static_cast<unsigned char>(t->data[0])];
    if (row < 0 || memcmp(KEYWORD_TABLE[row].name, t->data, t->size) != 0) {
        return nullptr;
    }
    return &KEYWORD_TABLE[row];
}

// The final kind of a raw token: keyword or preprocessor word by its whole
// text, else number, identifier or symbol by its first character, else RAW.
// An empty token has no first character and stays RAW.
static TKN_CTX ClassifyRaw(const Token_t* t) {
    const KeywordEntry* keyword = FindKeyword(t);
    if (keyword != nullptr) {
        return keyword->ctx;
    }
    char first = t->data[0];
    if (IsComplexNumeric(t->data, t->size)) {
        return TOK_NUM;
    }
    if (IsAlpha(first) || first == '_' || first == '@') {
        return TOK_ID;
    }
    if (IsSymbol(first)) {
        return first == '#' ? TOK_PREPROC : TOK_OP;
    }
    return TOK_RAW;
}

// Gives every TOK_RAW token its final kind; changes nothing else.
void IdentifyTokens(list_t* lst) {
    for (node_t* curr = lst->first; curr != nullptr; curr = curr->next) {
        Token_t* t = TokenOf(curr);
        if (t->ctx == TOK_RAW) {
            t->ctx = ClassifyRaw(t);
        }
    }
}

// No type aliases are defined yet, so every identifier keeps its kind and
// text; the list is left exactly as it is.
void ApplyTypeAliases(list_t* /*lst*/) {}

// ===========================================================================
// Token-stream report
// ===========================================================================

// Rows are formatted by hand into one large buffer: the report is a large
// share of a run, and a formatted print per field would dominate it.
typedef struct ReportOut {
    FILE* out;
    char buffer[1 << 16];
    size_t used;
    bool ok; // false once a write fell short; nothing more is written
} ReportOut;

static void FlushReport(ReportOut* r) {
    if (r->ok && r->used > 0 && fwrite(r->buffer, 1, r->used, r->out) != r->used) {
        r->ok = false;
    }
    r->used = 0;
}

static void Emit(ReportOut* r, const char* text, size_t len) {
    if (r->used + len > sizeof r->buffer) {
        FlushReport(r);
        if (len > sizeof r->buffer) {
            r->ok = r->ok && fwrite(text, 1, len, r->out) == len;
            return;
        }
    }
    memcpy(r->buffer + r->used, text, len);
    r->used += len;
}

static void EmitText(ReportOut* r, const char* text) {
    Emit(r, text, strlen(text));
}

// "[0x%04X] | %-12s | " for `ctx`, written at `p`; returns its length.
static size_t FormatRowPrefix(char* p, TKN_CTX ctx) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    char* start = p;
    int digits = 4;
    while (digits < 8 && (static_cast<uint32_t>(ctx) >> (4 * digits)) != 0) {
        digits++;
    }
    memcpy(p, "[0x", 3);
    p += 3;
    for (int i = digits - 1; i >= 0; i--) {
        *p++ = HEX[(static_cast<uint32_t>(ctx) >> (4 * i)) & 0xF];
    }
    memcpy(p, "] | ", 4);
    p += 4;
    const char* name = CtxToString(ctx);
    size_t name_len = strlen(name);
    memcpy(p, name, name_len);
    memset(p + name_len, ' ', name_len < 12 ? 12 - name_len : 0);
    p += name_len < 12 ? 12 : name_len;
    memcpy(p, " | ", 3);
    return static_cast<size_t>(p + 3 - start);
}

enum { ROW_PREFIX_MAX = 40, FLAG_COUNT = 10 };

typedef struct RowPrefix {
    char text[ROW_PREFIX_MAX];
    size_t len;
} RowPrefix;

// Writes one row. Tokens carry one flag each, so the row prefixes of the ten
// flags are formatted once; any other value is formatted where it occurs.
static void EmitRow(ReportOut* r, const RowPrefix* flag_prefixes, const Token_t* t) {
    RowPrefix other; // formatted only for a value that is not one flag
    const RowPrefix* prefix = &other;
    uint32_t ctx = t->ctx;
    if (ctx != 0 && (ctx & (ctx - 1)) == 0 && ctx < (1u << FLAG_COUNT)) {
        prefix = &flag_prefixes[std::countr_zero(ctx)];
    } else {
        other.len = FormatRowPrefix(other.text, t->ctx);
    }
    size_t len = strlen(t->data);
    if (r->used + ROW_PREFIX_MAX + len + 1 > sizeof r->buffer) {
        Emit(r, prefix->text, prefix->len);
        Emit(r, t->data, len);
        Emit(r, "\n", 1);
        return;
    }
    // The whole fixed-size prefix is copied, a few moves instead of a call;
    // the text then overwrites what lies past the prefix's own length.
    char* p = r->buffer + r->used;
    memcpy(p, prefix->text, ROW_PREFIX_MAX);
    memcpy(p + prefix->len, t->data, len);
    p[prefix->len + len] = '\n';
    r->used += prefix->len + len + 1;
}

// The title, header and separator, one row per token with its kind in hex,
// its kind's name and its text as stored, and the closing line. The rows'
// columns deliberately do not line up with the header's.
bool PrintReport(const list_t* tkn_lst, FILE* out) {
    ReportOut report;
    ReportOut* r = &report;
    r->out = out;
    r->used = 0;
    r->ok = true;
    RowPrefix flag_prefixes[FLAG_COUNT];
    for (int bit = 0; bit < FLAG_COUNT; bit++) {
        flag_prefixes[bit].len =
            FormatRowPrefix(flag_prefixes[bit].text, static_cast<TKN_CTX>(1u << bit));
    }
    EmitText(r, "\n--- TOKEN STREAM ---\n"
                "HEX    | CONTEXT      | VALUE\n"
                "-------|--------------|----------\n");
    list_iter_t iter = ListGetIter(tkn_lst);
    for (; iter.current != nullptr; iter.current = iter.current->next) {
        EmitRow(r, flag_prefixes, TokenOf(iter.current));
    }
    EmitText(r, "--------------------\n");
    FlushReport(r);
    return r->ok && fflush(out) == 0;
}

// ===========================================================================
// Parser cursor
// ===========================================================================

Parser_t ParserInit(list_t* lst) {
    return Parser_t{ListGetIter(lst), lst, false};
}

Token_t* Peek(Parser_t* p) {
    return static_cast<Token_t*>(ListPeek(&p->iter));
}

void Advance(Parser_t* p) {
    ListAdvance(&p->iter);
}

// The token fits when its kind equals `ctx` as a whole value and, unless
// `val` is null, its text equals `val` exactly.
static bool Fits(const Token_t* t, TKN_CTX ctx, const char* val) {
    return t != nullptr && t->ctx == ctx && (val == nullptr || strcmp(t->data, val) == 0);
}

bool Match(Parser_t* p, TKN_CTX ctx, const char* val) {
    if (!Fits(Peek(p), ctx, val)) {
        return false;
    }
    Advance(p);
    return true;
}

// Takes the token that fits, or reports a syntax error, sets `error` and
// leaves the cursor on the token that did not fit.
Token_t* Expect(Parser_t* p, TKN_CTX ctx, const char* val) {
    Token_t* t = Peek(p);
    if (Fits(t, ctx, val)) {
        Advance(p);
        return t;
    }
    printf("Syntax Error: Expected '%s', but found '%s'\n", val != nullptr ? val : "specific type",
           t != nullptr ? t->data : "EOF");
    p->error = true;
    return nullptr;
}

// ===========================================================================
// Declaration parsing
// ===========================================================================

// The rest of one declaration, just after its `var`. The declaration line is
// printed before the ";" is tested, so a missing ";" follows it as an error.
void ParseVarDeclaration(Parser_t* p) {
    const Token_t* name = Expect(p, TOK_ID, nullptr);
    if (p->error) {
        return;
    }
    Expect(p, TOK_OP, ":");
    if (p->error) {
        return;
    }
    const Token_t* size = Expect(p, TOK_NUM, nullptr);
    if (p->error) {
        return;
    }
    printf("Defined variable '%s' with size %s bytes.\n", name->data, size->data);
    Expect(p, TOK_OP, ";");
}

// Reads declarations `var` name ":" size ";" and reports every other token as
// unknown, until the list ends or the first syntax error. No recovery.
void Parse(Parser_t* p) {
    while (!p->error && Peek(p) != nullptr) {
        if (Match(p, TOK_KEY, "var")) {
            ParseVarDeclaration(p);
        } else {
            printf("Unknown token: %s\n", Peek(p)->data);
            Advance(p);
        }
    }
}

} // namespace orvane
