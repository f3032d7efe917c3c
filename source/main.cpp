// orvanec: reads one source file, replaces trigraphs, cuts the text into a
// classified token stream with a fixed chain of passes over one singly
// linked list of tokens, and prints the stream as a table.
//
// The file reads top to bottom in the order of a run: the driver, the token
// model, the stream that runs the passes as stages, loading, trigraph
// replacement, the eight lexer passes, the report, and the declaration
// parser that embedders run on a finished list.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE // program_invocation_short_name, as err(3) uses it
#endif
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "list.hpp"
#include "passes.hpp"

// ===========================================================================
// Driver
// ===========================================================================

// The program's entry point, compiled only into the program: a library
// that defined main would take over the main of every program linking it.
#ifdef ORVANEC_PROGRAM

static const char USAGE[] =
    "Usage: orvanec [OPTION]... FILE\n"
    "Prints the token stream of the source file FILE as a table.\n"
    "With FILE -, reads standard input.\n"
    "\n"
    "      --positions  begin each row with the token's LINE:COL in FILE\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Options may stand anywhere before --, which ends them (reach a file named\n"
    "--help as -- --help or ./--help). Only the first FILE is read; further\n"
    "arguments are ignored.\n"
    "\n"
    "Exit status: 0 when the whole report was written; 1 when FILE cannot be\n"
    "read, memory runs out or the output cannot be written (rows are written as\n"
    "they are lexed, so a run that fails midway leaves a prefix of its report);\n"
    "2 for an option it does not know or a value an option does not take; 255\n"
    "without FILE.\n"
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

// The name in every diagnostic, whatever path the program was started by:
// getopt_long takes it from av[0], the front end from the C library.
static char PROGRAM_NAME[] = "orvanec";

static const struct option OPTIONS[] = {
    {"positions", no_argument, nullptr, 'p'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

int main(int ac, char** av) {
    using namespace orvane;
    av[0] = PROGRAM_NAME;
    program_invocation_short_name = PROGRAM_NAME;
    // As GNU tools read a command line: options anywhere before "--", taken
    // in order, so --help and --version act where they stand; getopt_long
    // writes the message for an option it does not know.
    bool positions = false;
    for (int option; (option = getopt_long(ac, av, "h", OPTIONS, nullptr)) != -1;) {
        switch (option) {
        case 'p': positions = true; break;
        case 'h': return PrintAndExit(USAGE);
        case 'V': return PrintAndExit("orvanec " ORVANE_VERSION "\n");
        default: fputs("Try 'orvanec --help' for more information.\n", stderr); return 2;
        }
    }
    if (optind >= ac) {
        // The status stays that of a missing file; a line that was lost is
        // said on standard error too.
        if (puts("No file specified") == EOF || fflush(stdout) != 0) {
            fprintf(stderr, "orvanec: cannot write: %s\n", strerror(errno));
        }
        return -1;
    }
    const char* path = av[optind];
    // The report brings its own large buffer; a stdio buffer allocated late
    // in the run would only cost a sweep of the allocator's free lists.
    setvbuf(stdout, nullptr, _IONBF, 0);
    char* data = strcmp(path, "-") == 0 ? LoadOpenFile(stdin, "-") : LoadFile(path);
    // Lines and columns are those of the file as loaded, before trigraphs.
    SourceMap_t* map = positions ? SourceMapMake(data) : nullptr;
    if (positions && map == nullptr) {
        OutOfMemory();
    }
    ResolveTrigraphs(data);
    // Each row is written as the chain hands its token out: no list is made
    // only to be printed.
    TokenStream_t* stream = StreamOpen(data);
    if (stream == nullptr) {
        OutOfMemory();
    }
    bool written = PrintStreamReport(stream, map, stdout);
    int write_error = errno;
    StreamClose(stream);
    SourceMapFree(map);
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

// Each pass runs as a stage that pulls the tokens of the stage before it one
// at a time, with `input`; these are the stages, defined in the passes' own
// sections. They are inlined where `input` is known, so that a stream's
// whole chain compiles into a few functions.
struct Stage_s;
struct Piece_s;
typedef bool PullFn(Stage_s* stage, Piece_s* out);
[[gnu::always_inline]] static inline bool PullPruned(Stage_s* stage, Piece_s* out,
                                                     StageInput input);
[[gnu::always_inline]] static inline bool PullWords(Stage_s* stage, Piece_s* out, StageInput input);
[[gnu::always_inline]] static inline bool PullSymbolParts(Stage_s* stage, Piece_s* out,
                                                          StageInput input);
extern const CutTable WORD_CUTS; // in the cutting passes' own sections
extern const CutTable SYMBOL_CUTS;
[[gnu::always_inline]] static inline bool PullFloats(Stage_s* stage, Piece_s* out,
                                                     StageInput input);
[[gnu::always_inline]] static inline bool PullExponents(Stage_s* stage, Piece_s* out,
                                                        StageInput input);
[[gnu::always_inline]] static inline bool PullMunched(Stage_s* stage, Piece_s* out,
                                                      StageInput input);
[[gnu::always_inline]] static inline bool PullIdentified(Stage_s* stage, Piece_s* out,
                                                         StageInput input);

// The chain after the initial scanner, in the order it runs. The scanner
// takes the text and leaves TOK_RAW tokens for the text between literals and
// comments and TOK_STRING tokens for literals; comments are dropped and no
// token is empty.
constexpr ListPass LIST_PASSES[LIST_PASS_COUNT] = {
    {PruneWhitespaceNodes, PullPruned, "PruneWhitespaceNodes",
     "takes TOK_RAW tokens; removes those that hold only white space"},
    {RefineRawNodes, PullWords, "RefineRawNodes",
     "takes TOK_RAW tokens; leaves each one word, without space, tab, CR or LF", &WORD_CUTS},
    {RefineSymbols, PullSymbolParts, "RefineSymbols",
     "takes TOK_RAW words; leaves every SYMBOLS byte a one-byte TOK_RAW token", &SYMBOL_CUTS},
    {MunchFloats, PullFloats, "MunchFloats",
     "takes any three neighbours; joins digit-led, \".\", digit-led into one TOK_NUM token"},
    {MunchScientificNotation, PullExponents, "MunchScientificNotation",
     "takes a TOK_RAW word ending in e or E, a sign and a digit-led token; joins them, still "
     "TOK_RAW"},
    {MunchTokens, PullMunched, "MunchTokens",
     "takes runs of one-byte tokens from a TOK_RAW or TOK_OP one; leaves the longest MUNCH_TABLE "
     "operator as one TOK_OP token, TOK_PREPROC when it begins with %"},
    {IdentifyTokens, PullIdentified, "IdentifyTokens",
     "takes TOK_RAW tokens only; sets TOK_KEY or TOK_PREPROC by KEYWORD_TABLE, else TOK_NUM, "
     "TOK_ID, TOK_OP or TOK_PREPROC by the first byte; the rest stay TOK_RAW"},
};

static void AppendToken(list_t* lst, Token_t* t);

// Drains a stream of the whole chain into the list: the same tokens as the
// scanner and then each pass over the whole list, made while each is still
// in the cache. The stream and the token in flight are let go however the
// lexing ends, since an out-of-memory handler may throw.
void LexSource(const char* data, list_t* tkn_lst) {
    if (data == nullptr || tkn_lst == nullptr) {
        return;
    }
    std::unique_ptr<TokenStream_t, decltype(&StreamClose)> stream(StreamOpen(data), StreamClose);
    if (stream == nullptr) {
        OutOfMemory();
    }
    for (Token_t* t; (t = StreamNext(stream.get())) != nullptr;) {
        AppendToken(tkn_lst, t);
    }
}

// ===========================================================================
// Token model
// ===========================================================================

// Set once by an embedder that turns running out of memory into an error of
// its own; read by every thread, so it is atomic.
static std::atomic<void (*)()> out_of_memory_handler{nullptr};

void SetOutOfMemoryHandler(void (*handler)()) {
    out_of_memory_handler.store(handler);
}

void OutOfMemory() {
    if (void (*handler)() = out_of_memory_handler.load(); handler != nullptr) {
        handler();
    }
    fprintf(stderr, "%s: out of memory\n", program_invocation_short_name);
    exit(EXIT_FAILURE);
}

static void* Allocate(size_t n) {
    void* block = malloc(n);
    if (block == nullptr) {
        OutOfMemory();
    }
    return block;
}

// Frees a block of malloc's when its owner goes.
struct FreeBlock {
    void operator()(void* block) const {
        free(block);
    }
};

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
    t->offset = NO_POSITION;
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

// Appends `t` to `lst`; when memory for its node runs out and the handler
// throws, the token goes rather than be left behind.
static void AppendToken(list_t* lst, Token_t* t) {
    std::unique_ptr<Token_t, decltype(&ClearTokens)> token(t, ClearTokens);
    ListPushBack(lst, t);
    token.release();
}

void PushToken(list_t* lst, const char* start, const char* end, TKN_CTX ctx) {
    if (lst != nullptr && start < end) {
        AppendToken(lst, NewToken(start, static_cast<size_t>(end - start), ctx));
    }
}

void ClearTokens(void* arg) {
    Token_t* t = static_cast<Token_t*>(arg);
    if (t != nullptr) {
        free(t->data);
        free(t);
    }
}

static_assert(
    [] {
        for (size_t i = 0; i < KIND_COUNT; i++) {
            if (KIND_TABLE[i].ctx != 1u << i) {
                return false;
            }
        }
        return true;
    }(),
    "KIND_TABLE: row i is the kind 1 << i");

static constexpr char UNKNOWN_KIND[] = "UNKNOWN"; // the name of a value with no known flag

// The bits are tested in this order, not in the order of their values, so a
// combined value shows the name of the first bit listed here.
const char* CtxToString(TKN_CTX ctx) {
    static constexpr TKN_CTX PRECEDENCE[] = {TOK_KEY,     TOK_ID,      TOK_NUM,     TOK_OP,
                                             TOK_STRING,  TOK_PREPROC, TOK_COMMENT, TOK_RAW,
                                             TOK_LITERAL, TOK_NONE};
    for (TKN_CTX flag : PRECEDENCE) {
        if ((ctx & flag) != 0) {
            return KIND_TABLE[std::countr_zero(static_cast<uint32_t>(flag))].name;
        }
    }
    return UNKNOWN_KIND;
}

// The parts one after another into `out`, as snprintf writes.
static size_t FormatParts(const std::string_view* parts, size_t count, char* out, size_t capacity) {
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        if (length + 1 < capacity) {
            memcpy(out + length, parts[i].data(), std::min(parts[i].size(), capacity - 1 - length));
        }
        length += parts[i].size();
    }
    if (capacity > 0) {
        out[std::min(length, capacity - 1)] = '\0';
    }
    return length;
}

static Token_t* TokenOf(const node_t* node) {
    return static_cast<Token_t*>(node->data);
}

// Character classes of plain ASCII, whatever the locale; bytes from 0x80 up
// belong to none.
static constexpr bool IsDigit(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') < 10;
}

static constexpr bool IsAlpha(char c) {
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

static constexpr bool IsSymbol(char c) {
    return SYMBOL_BYTES[static_cast<unsigned char>(c)];
}

// The first and the last `sizeof(Word)` of the `len` bytes at `from`, which
// overlap in the middle: two of them stand for every length from one width
// to twice it, without a byte read past the end, and with no loop.
template <typename Word> struct Ends {
    Word head;
    Word tail;
};

template <typename Word>
[[gnu::always_inline]] inline static Ends<Word> LoadEnds(const char* from, size_t len) {
    Ends<Word> ends;
    memcpy(&ends.head, from, sizeof ends.head);
    memcpy(&ends.tail, from + len - sizeof ends.tail, sizeof ends.tail);
    return ends;
}

// ===========================================================================
// Streams: the chain one token at a time
// ===========================================================================

// A token on its way through the chain. Until it leaves the last stage it
// is only a view of bytes that live elsewhere, so the tokens that a later
// pass cuts up or merges away are never allocated.
typedef struct Piece_s {
    const char* text; // its bytes: in the text, in a token, in a table or in `own`
    size_t size;
    TKN_CTX ctx;
    size_t offset; // of its first byte in the text, in full: a token's is TokenOffset of it
    size_t end;    // one past its last byte in the text: past its last piece's for a merge
    char* own;     // null, or the block of `text` that a merge made; goes with the piece
    node_t* node;  // when a stage runs over a list: the node this piece stays in,
                   // the first piece of a cut or of a merge; null for a new one
} Piece_t;

enum { AHEAD_MAX = 4 }; // the longest look-ahead: operator munching's four bytes

// One pass running as a stage, or the source that feeds the first stage.
// A stage hands out its next piece when pulled, after pulling from its
// input as much as it must see; each field serves the stages that need it.
typedef struct Stage_s {
    PullFn* pull;          // this stage's next piece: false at the end, and after it
    struct Stage_s* input; // null for a source; read where it is not at a known distance
    Piece_t rest;          // the scanner: the literal it found after a stretch
    // A cutting stage: the rest of the piece being cut, and what, added to
    // the address of one of its bytes, gives that byte's offset.
    const char* cut_text;
    const char* cut_end;
    uintptr_t cut_offset_from_address;
    Piece_t ahead[AHEAD_MAX]; // pieces pulled from `input`, not yet handed on, oldest first
    size_t ahead_count;
    const char* merged_view; // the merge being made while its pieces lie together in one text
    char* merged;            // else its own text, grown geometrically; its piece takes the block
    size_t merged_size;
    size_t merged_capacity;
    size_t merged_end;   // the end of the merge's last piece so far
    bool* failed;        // set when memory for a merge ran out; null: OutOfMemory
    const char* text;    // the scanner: the text's first byte, where offsets count from
    const char* stretch; // the scanner: where the raw stretch not handed out begins
    const char* scan;    // the scanner: where the search goes on; null at the end
    CommentFn* comment;  // the scanner: told of each comment it drops, unless null
    void* comment_context;
    node_t* walk; // a list source: the next node to hand out
} Stage_t;

// What a debug build finds in a stream or source map that is open, and in
// one it has closed (as long as the block is not used again).
enum : uint32_t { MARK_OPEN = 0x4f50454e, MARK_CLOSED = 0x434c4f53 };

// The trigraphs of a text as written, found one after another as offsets
// of its replaced text, asked in increasing order, are placed in it.
typedef struct TrigraphWalk {
    const char* written;
    const char* next; // trigraph number `index`, or the zero that ends the text
    size_t index;
    size_t before; // the trigraphs replaced before the offset last placed
} TrigraphWalk;

struct TokenStream_s {
    // The scanner, then a stage for each row of LIST_PASSES, in order, each
    // pulling from one before it at a distance known at compile time.
    Stage_t stages[1 + LIST_PASS_COUNT];
    Stage_t* last;       // where finished tokens come from: the last pass
    char* lent;          // the merged text of the last view handed out, freed at the next call
    char* replaced;      // a stream of a text as written that held trigraphs: the copy the
                         // chain reads, whose offsets the walks place as written
    TrigraphWalk tokens; // one walk for the tokens' spans, one for the comments'
    TrigraphWalk comments;
    CommentFn* comment; // the caller's, told of the comments as written
    void* comment_context;
    uint32_t mark; // MARK_OPEN until StreamClose; last, away from what free reuses
};

static Stage_t* ScannerOf(TokenStream_t* stream) {
    return &stream->stages[0];
}

static bool Pull(Stage_t* stage, Piece_t* out) {
    return stage->pull(stage, out);
}

[[gnu::always_inline]] inline static bool PullFrom(StageInput input, Piece_t* out) {
    return input.pull(input.stage, out);
}

// A token's offset: NO_POSITION from there on, and for every part of a
// token that had none (its offset plus anything stays at or past it).
static uint32_t TokenOffset(size_t offset) {
    return offset < NO_POSITION ? static_cast<uint32_t>(offset) : NO_POSITION;
}

// A piece leaving the chain becomes a token that owns its text: the block a
// merge made, or a copy. The piece is let go whatever happens: when memory
// runs out and the handler throws, neither its block nor a half-made token
// is left behind.
static Token_t* TokenOfPiece(const Piece_t* p) {
    std::unique_ptr<char, FreeBlock> own(p->own);
    std::unique_ptr<Token_t, FreeBlock> t(static_cast<Token_t*>(Allocate(sizeof(Token_t))));
    t->data = own != nullptr ? own.release() : CopyText(p->text, p->size);
    t->size = p->size;
    t->ctx = p->ctx;
    t->offset = TokenOffset(p->offset);
    return t.release();
}

// Frees what a stage holds: the pieces in its look-ahead and its merge text.
static void ReleaseStage(Stage_t* stage) {
    for (size_t i = 0; i < stage->ahead_count; i++) {
        free(stage->ahead[i].own);
    }
    free(stage->merged);
}

static void StartScanner(Stage_t* scanner, const char* data);
static bool PullScanned(Stage_t* scanner, Piece_t* out);

// A run of cutting passes, rows I - n + 1 to I of LIST_PASSES, is one stage
// of a stream: it cuts by the rows' tables at once, so each byte is read
// once and each part handed on once. This stands for the passes one after
// another where every byte that a row drops the later rows keep, and no
// byte stands alone in one row and is dropped by another.
static constexpr bool IsCutting(int row) {
    return row >= 0 && LIST_PASSES[row].cut != nullptr;
}

// The first row of the run of cutting passes that ends at row I.
static constexpr int FirstOfCuttingRun(int row) {
    return IsCutting(row - 1) ? FirstOfCuttingRun(row - 1) : row;
}

// A cutting pass that a later one in its run cuts along with it: no stage
// of its own in a stream.
static constexpr bool IsCutByNext(int row) {
    return IsCutting(row) && row + 1 < LIST_PASS_COUNT && IsCutting(row + 1);
}

static constexpr CutTable CutBoth(const CutTable& earlier, const CutTable& later) {
    CutTable both{};
    for (size_t b = 0; b < both.size(); b++) {
        if (later[b] == CUT_DROP || (earlier[b] == CUT_ALONE && later[b] != CUT_KEEP) ||
            (earlier[b] == CUT_DROP && later[b] == CUT_ALONE)) {
            throw "cutting passes that one walk cannot stand for";
        }
        both[b] = earlier[b] != CUT_KEEP ? earlier[b] : later[b];
    }
    return both;
}

// The table of the run of cutting passes that ends at row I.
template <int I> static constexpr CutTable RunCuts() {
    if constexpr (IsCutting(I - 1)) {
        return CutBoth(RunCuts<I - 1>(), *LIST_PASSES[I].cut);
    } else {
        return *LIST_PASSES[I].cut;
    }
}

template <int I> static constexpr CutTable RUN_CUTS = RunCuts<I>();

// Where the next part of the bytes from `text` to `end` begins and ends, or
// that they have none: what a cutting stage asks of its pass.
typedef bool FindPart(const char* text, const char* end, const char** start, const char** stop);
template <const CutTable& cuts>
[[gnu::always_inline]] inline static bool FindCutPart(const char* text, const char* end,
                                                      const char** start, const char** stop);
template <FindPart find_part>
[[gnu::always_inline]] inline static bool PullParts(Stage_t* stage, Piece_t* out, StageInput input);

// The stage of row `before` (-1: the scanner) of the stream whose stage of
// row I is `stage`: found at its distance, where a load of `stage->input`
// at every pull would make each token wait on a chain of loads through the
// stages.
template <int I, int before> static Stage_t* StreamStageBefore(Stage_t* stage) {
    static_assert(before < I);
    return stage - (I - before);
}

// Stage I of a stream: the pass of LIST_PASSES row I, pulling straight from
// stage I - 1 (the scanner before row 0), or the run of cutting passes that
// ends at row I, pulling from the stage before the run. The rows are read at
// compile time, so each stage's input is known and inlined into it, and the
// chain makes few calls between stages: each stage flattens its inputs into
// itself (an attribute that, unlike always_inline on a function also called
// through a pointer, holds at every optimisation level).
template <int I> [[gnu::flatten]] static bool PullStreamStage(Stage_t* stage, Piece_t* out) {
    if constexpr (I < 0) {
        return PullScanned(stage, out);
    } else if constexpr (IsCutting(I)) {
        constexpr int before = FirstOfCuttingRun(I) - 1;
        return PullParts<FindCutPart<RUN_CUTS<I>>>(
            stage, out, StageInput{PullStreamStage<before>, StreamStageBefore<I, before>(stage)});
    } else {
        constexpr auto pull = LIST_PASSES[I].pull;
        return pull(stage, out,
                    StageInput{PullStreamStage<I - 1>, StreamStageBefore<I, I - 1>(stage)});
    }
}

// Each row's stage; null for a cutting pass that the next one cuts along.
template <size_t... I>
static constexpr std::array<PullFn*, LIST_PASS_COUNT> StreamStages(std::index_sequence<I...>) {
    return {(IsCutByNext(I) ? nullptr : PullStreamStage<I>)...};
}

static TokenStream_t* OpenStream(const char* data, CommentFn* comment, void* context, bool* failed);

// The stages of a stream, in LIST_PASSES order.
static constexpr auto STREAM_STAGES = StreamStages(std::make_index_sequence<LIST_PASS_COUNT>());

TokenStream_t* StreamOpen(const char* data) {
    return StreamOpenWithComments(data, nullptr, nullptr);
}

TokenStream_t* StreamOpenWithComments(const char* data, CommentFn* comment, void* context) {
    return OpenStream(data, comment, context, nullptr);
}

// With `failed`, memory that runs out in a merge does not end the process:
// `*failed` is set and what the stream hands out from then on is not to be
// used (a document then reports the failure and drops the stream).
static TokenStream_t* OpenStream(const char* data, CommentFn* comment, void* context,
                                 bool* failed) {
    if (data == nullptr) {
        return nullptr;
    }
    TokenStream_t* stream = static_cast<TokenStream_t*>(calloc(1, sizeof(TokenStream_t)));
    if (stream == nullptr) {
        return nullptr;
    }
    stream->mark = MARK_OPEN;
    Stage_t* scanner = ScannerOf(stream);
    StartScanner(scanner, data);
    scanner->comment = comment;
    scanner->comment_context = context;
    Stage_t* input = scanner;
    for (size_t i = 0; i < LIST_PASS_COUNT; i++) {
        if (STREAM_STAGES[i] == nullptr) {
            continue;
        }
        Stage_t* stage = &stream->stages[1 + i];
        stage->failed = failed;
        stage->pull = STREAM_STAGES[i];
        stage->input = input;
        input = stage;
    }
    stream->last = input;
    return stream;
}

// Lets go of a piece no one takes on: only a merged text has a block, and
// most pieces have none to free.
static void DropPiece(const Piece_t* p) {
    if (p->own != nullptr) [[unlikely]] {
        free(p->own);
    }
}

// Ends the view lent last, if any: only merged texts are lent.
static void EndLentView(TokenStream_t* stream) {
    if (stream->lent != nullptr) {
        free(stream->lent);
        stream->lent = nullptr;
    }
}

// The next piece out of the last stage; the view lent before it ends here.
static bool PullFinished(TokenStream_t* stream, Piece_t* p) {
    EndLentView(stream);
    return Pull(stream->last, p);
}

Token_t* StreamNext(TokenStream_t* stream) {
    Piece_t p;
    if (!PullFinished(stream, &p)) {
        return nullptr;
    }
    return TokenOfPiece(&p);
}

bool StreamNextView(TokenStream_t* stream, TokenView_t* view) {
    Piece_t p;
    if (!PullFinished(stream, &p)) {
        return false;
    }
    stream->lent = p.own;
    view->size = p.size;
    view->ctx = p.ctx;
    view->offset = TokenOffset(p.offset);
    view->data = p.text;
    return true;
}

bool StreamNextViewAt(TokenStream_t* stream, TokenView_t* view, size_t* offset) {
    TextSpan_t span;
    if (!StreamNextSpan(stream, view, &span)) {
        return false;
    }
    *offset = span.start;
    return true;
}

static TextSpan_t SpanWritten(TrigraphWalk* walk, TextSpan_t span);

bool StreamNextSpan(TokenStream_t* stream, TokenView_t* view, TextSpan_t* span) {
    Piece_t p;
    if (!PullFinished(stream, &p)) {
        return false;
    }
    stream->lent = p.own;
    *view = TokenView_t{p.size, p.ctx, TokenOffset(p.offset), p.text};
    *span = TextSpan_t{p.offset, p.end};
    if (stream->replaced != nullptr) {
        *span = SpanWritten(&stream->tokens, *span);
    }
    return true;
}

static const char* NextTrigraph(const char* s);

static void TellCommentWritten(void* context, TextSpan_t span) {
    auto* stream = static_cast<TokenStream_t*>(context);
    stream->comment(stream->comment_context, SpanWritten(&stream->comments, span));
}

TokenStream_t* StreamOpenWritten(const char* text, size_t size, CommentFn* comment, void* context) {
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const char* first = NextTrigraph(text);
    if (*first == '\0') {
        return StreamOpenWithComments(text, comment, context);
    }
    size_t length = strnlen(text, size);
    char* replaced = static_cast<char*>(malloc(length + 1));
    if (replaced == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(replaced, text, length);
    replaced[length] = '\0';
    ResolveTrigraphs(replaced);
    TokenStream_t* stream = OpenStream(replaced, nullptr, nullptr, nullptr);
    if (stream == nullptr) {
        free(replaced);
        errno = ENOMEM;
        return nullptr;
    }
    stream->replaced = replaced;
    stream->tokens = TrigraphWalk{text, first, 0, 0};
    stream->comments = stream->tokens;
    if (comment != nullptr) {
        stream->comment = comment;
        stream->comment_context = context;
        ScannerOf(stream)->comment = TellCommentWritten;
        ScannerOf(stream)->comment_context = stream;
    }
    return stream;
}

// Hands each token of a stream of the whole chain, as a view and its span,
// to `consume` until the stream ends or `consume` says stop. The chain is
// inlined into this loop, so that a token costs no call; the view of a
// merged text lasts until `consume` returns. `consume` throws nothing, so
// the loop needs no cleanup on the way out, which would cost every token.
template <typename Consume>
[[gnu::flatten]] static void DrainSpans(TokenStream_t* stream, Consume consume) {
    static_assert(noexcept(consume(static_cast<const TokenView_t*>(nullptr), TextSpan_t{})));
    assert(stream->last == &stream->stages[LIST_PASS_COUNT] && "a stream of the whole chain");
    EndLentView(stream);
    Stage_t* last = stream->last; // read once: a row's bytes might alias the stream
    for (Piece_t p; PullStreamStage<LIST_PASS_COUNT - 1>(last, &p);) {
        TokenView_t view{p.size, p.ctx, TokenOffset(p.offset), p.text};
        bool more = consume(&view, TextSpan_t{p.offset, p.end});
        DropPiece(&p);
        if (!more) {
            break;
        }
    }
}

void StreamClose(TokenStream_t* stream) {
    if (stream == nullptr) {
        return;
    }
    assert(stream->mark == MARK_OPEN && "a stream closed twice, or never opened");
    stream->mark = MARK_CLOSED;
    for (Stage_t& stage : stream->stages) {
        ReleaseStage(&stage);
    }
    free(stream->lent);
    free(stream->replaced);
    free(stream);
}

// The source of a stage that runs over a list: each token as it stands.
static bool PullListed(Stage_t* source, Piece_t* out) {
    node_t* node = source->walk;
    if (node == nullptr) {
        return false;
    }
    source->walk = node->next;
    const Token_t* t = TokenOf(node);
    // A token of a list keeps no end: its own bytes stand for its span.
    *out = Piece_t{t->data, t->size, t->ctx, t->offset, t->offset + t->size, nullptr, node};
    return true;
}

// Frees the detached nodes from `node` up to `end`, tokens included.
static void FreeNodesUpTo(node_t* node, const node_t* end) {
    while (node != end) {
        node_t* next = node->next;
        ClearTokens(node->data);
        free(node);
        node = next;
    }
}

// Links the nodes from `rest` on after the last of `lst`, as they stand.
static void LinkRest(list_t* lst, node_t* rest) {
    while (rest != nullptr) {
        node_t* next = rest->next;
        ListLinkAfter(lst, lst->last, rest);
        rest = next;
    }
}

// Puts a piece back into the record of the node it stays in. A text that
// differs from the record's is copied; the old block is returned, since the
// further pieces cut from it still point into it.
static char* KeepPieceInNode(const Piece_t* p) {
    Token_t* t = TokenOf(p->node);
    char* retired = nullptr;
    if (p->own != nullptr) {
        free(t->data);
        t->data = p->own;
    } else if (p->text != t->data || p->size != t->size) {
        retired = t->data;
        t->data = CopyText(p->text, p->size);
    }
    t->size = p->size;
    t->ctx = p->ctx;
    t->offset = TokenOffset(p->offset);
    return retired;
}

// Runs one stage over the tokens of `lst` and links what it hands out back
// in their place: a piece that stays in a node keeps that node and record
// (the first piece of a cut, the result of a merge), a new piece gets a new
// node after the one before it, and a node that no piece stays in (pruned,
// or absorbed by a merge) is freed once the stage has handed out a later one.
static void RunStageOnList(list_t* lst, bool (*pull)(Stage_t*, Piece_t*, StageInput)) {
    Stage_t source{};
    source.pull = PullListed;
    source.walk = lst->first;
    Stage_t stage{};
    stage.input = &source;
    node_t* passed = lst->first; // the oldest node handed to the stage and not yet kept
    ListInit(lst);
    char* retired = nullptr;
    Piece_t p;
    try {
        while (pull(&stage, &p, StageInput{PullListed, &source})) {
            if (p.node == nullptr) {
                AppendToken(lst, TokenOfPiece(&p));
                continue;
            }
            char* replaced = KeepPieceInNode(&p); // first: it may run out of memory
            free(retired);
            retired = replaced;
            FreeNodesUpTo(passed, p.node);
            passed = p.node->next;
            ListLinkAfter(lst, lst->last, p.node);
        }
    } catch (...) {
        // Memory ran out and the handler threw: the nodes not passed on yet
        // follow those that were, as they stood, and what the stage held
        // goes, the parts of a cut not handed out with it.
        free(retired);
        ReleaseStage(&stage);
        LinkRest(lst, passed);
        throw;
    }
    free(retired);
    FreeNodesUpTo(passed, nullptr);
    ReleaseStage(&stage);
}

// ===========================================================================
// Loading
// ===========================================================================

// The length of the UTF-8 sequence of a printable character at `s`, of the
// `n` bytes left; 0 for a byte that begins none, or a C1 control, which a
// terminal may act on as it does on an escape byte.
static size_t PrintableSequence(const unsigned char* s, size_t n) {
    size_t len = s[0] < 0xc2 ? 0 : s[0] < 0xe0 ? 2 : s[0] < 0xf0 ? 3 : s[0] < 0xf5 ? 4 : 0;
    if (len == 0 || len > n) {
        return 0;
    }
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xc0) != 0x80) {
            return 0;
        }
    }
    unsigned second = s[1];
    bool overlong_or_surrogate =
        (s[0] == 0xe0 && second < 0xa0) || (s[0] == 0xed && second >= 0xa0) ||
        (s[0] == 0xf0 && second < 0x90) || (s[0] == 0xf4 && second >= 0x90);
    bool c1 = s[0] == 0xc2 && second < 0xa0;
    return overlong_or_surrogate || c1 ? 0 : len;
}

// How a byte of a name stands: as it is, in quotes, or only as an escape.
enum class NameByte { PLAIN, QUOTED, ESCAPED };

static NameByte ClassifyNameByte(const char* name, size_t i, size_t n, size_t* len) {
    auto c = static_cast<unsigned char>(name[i]);
    *len = 1;
    if (c < 0x20 || c == 0x7f) {
        return NameByte::ESCAPED;
    }
    if (c >= 0x80) {
        *len = PrintableSequence(reinterpret_cast<const unsigned char*>(name) + i, n - i);
        if (*len == 0) {
            *len = 1;
            return NameByte::ESCAPED;
        }
        return NameByte::PLAIN;
    }
    bool alphanumeric = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (alphanumeric || strchr("%+,-./:@_", c) != nullptr || ((c == '#' || c == '~') && i > 0)) {
        return NameByte::PLAIN;
    }
    return NameByte::QUOTED;
}

// Appends to a bounded buffer as snprintf does: every byte is counted, the
// ones that fit are stored.
typedef struct Quoted {
    char* out;
    size_t capacity;
    size_t len;
} Quoted;

static void Put(Quoted* q, const char* bytes, size_t n) {
    for (size_t i = 0; i < n; i++, q->len++) {
        if (q->len + 1 < q->capacity) {
            q->out[q->len] = bytes[i];
        }
    }
}

// A byte that cannot stand in quotes, as the shell's $'...' holds it.
static void PutEscape(Quoted* q, unsigned char c) {
    static const char LETTERS[] = "abtnvfr";
    char text[8];
    int len = c >= '\a' && c <= '\r' ? snprintf(text, sizeof text, "\\%c", LETTERS[c - '\a'])
                                     : snprintf(text, sizeof text, "\\%03o", c);
    Put(q, text, static_cast<size_t>(len));
}

size_t QuoteFileName(const char* name, bool always, char* out, size_t capacity) {
    size_t n = strlen(name);
    bool quote = always || n == 0;
    bool escape = false;
    bool apostrophe = false;
    bool special_in_double = false; // what double quotes would not keep as it is
    for (size_t i = 0, len; i < n; i += len) {
        NameByte kind = ClassifyNameByte(name, i, n, &len);
        quote = quote || kind != NameByte::PLAIN;
        escape = escape || kind == NameByte::ESCAPED;
        apostrophe = apostrophe || name[i] == '\'';
        special_in_double = special_in_double || strchr("\"$`\\!", name[i]) != nullptr;
    }
    Quoted q{out, capacity, 0};
    if (!quote) {
        Put(&q, name, n);
    } else if (apostrophe && !escape && !special_in_double) {
        Put(&q, "\"", 1);
        Put(&q, name, n);
        Put(&q, "\"", 1);
    } else {
        // A run of escapes closes the quotes and stands as one $'...' between them.
        Put(&q, "'", 1);
        bool escaping = false;
        for (size_t i = 0, len; i < n; i += len) {
            bool escaped = ClassifyNameByte(name, i, n, &len) == NameByte::ESCAPED;
            if (escaped != escaping) {
                Put(&q, escaped ? "'$'" : "''", escaped ? 3 : 2);
                escaping = escaped;
            }
            if (escaped) {
                PutEscape(&q, static_cast<unsigned char>(name[i]));
            } else if (name[i] == '\'') {
                Put(&q, "'\\''", 4);
            } else {
                Put(&q, name + i, len);
            }
        }
        Put(&q, "'", 1);
    }
    if (capacity > 0) {
        out[std::min(q.len, capacity - 1)] = '\0';
    }
    return q.len;
}

// Diagnostics name the program they run in, as err(3) does, and the file
// quoted, so that no byte of its name reaches the terminal raw.
[[noreturn]] static void FailToRead(const char* filename, const char* reason) {
    size_t len = QuoteFileName(filename, true, nullptr, 0);
    char* quoted = static_cast<char*>(Allocate(WithTerminator(len)));
    QuoteFileName(filename, true, quoted, len + 1);
    fprintf(stderr, "%s: cannot read %s: %s\n", program_invocation_short_name, quoted, reason);
    free(quoted);
    exit(EXIT_FAILURE);
}

// Reads on from the `used` bytes of `data`, a block of `capacity`, to the
// end of `file` or to its first zero byte, where the text ends anyway (so
// that an endless source such as /dev/zero still yields a report); the
// block grows as it fills.
static char* ReadOn(FILE* file, const char* filename, char* data, size_t used, size_t capacity) {
    for (;;) {
        size_t got = fread(data + used, 1, capacity - 1 - used, file);
        bool text_ended = memchr(data + used, '\0', got) != nullptr;
        used += got;
        if (ferror(file)) {
            FailToRead(filename, strerror(errno));
        }
        if (feof(file) || text_ended) {
            break;
        }
        char* grown =
            capacity <= SIZE_MAX / 2 ? static_cast<char*>(realloc(data, capacity *= 2)) : nullptr;
        if (grown == nullptr) {
            free(data); // an out-of-memory handler may throw
            OutOfMemory();
        }
        data = grown;
    }
    data[used] = '\0';
    return data;
}

// Pipes, FIFOs, terminals, devices and the files of /proc and the like,
// which give a size of 0, have no size to go by: they are read in chunks.
static char* ReadToEnd(FILE* file, const char* filename) {
    size_t capacity = 1 << 16;
    return ReadOn(file, filename, static_cast<char*>(Allocate(capacity)), 0, capacity);
}

// A regular file is read at the size it reports, a megabyte at a time, to
// its first zero byte, where its text ends: a large file that holds little
// text, such as a sparse one, costs no more than that text, and one whose
// size cannot be had in one block is read by chunks as a pipe is. A shorter
// read means the file changed under us, and is a failure rather than
// undefined content. A file that has grown since is read on to its new
// end: no byte it holds when the read ends is dropped.
static char* ReadSized(FILE* file, const char* filename, size_t size) {
    size_t capacity = WithTerminator(size);
    char* data = static_cast<char*>(malloc(capacity));
    if (data == nullptr) {
        return ReadToEnd(file, filename);
    }
    for (size_t used = 0; used < size;) {
        size_t chunk = std::min<size_t>(size - used, 1 << 20);
        size_t got = fread(data + used, 1, chunk, file);
        const char* zero = static_cast<const char*>(memchr(data + used, '\0', got));
        used += got;
        if (zero != nullptr) {
            char* text = static_cast<char*>(realloc(data, WithTerminator(used)));
            return text != nullptr ? text : data; // the text ends at that zero
        }
        if (got != chunk) {
            FailToRead(filename,
                       ferror(file) ? strerror(errno) : "the file is shorter than its size");
        }
    }
    int next = getc(file); // the usual case, the end, costs no larger block
    if (next == EOF) {
        if (ferror(file)) {
            FailToRead(filename, strerror(errno));
        }
        data[size] = '\0';
        return data;
    }
    ungetc(next, file);
    return ReadOn(file, filename, data, size, capacity);
}

char* LoadOpenFile(FILE* file, const char* filename) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        FailToRead(filename, strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        FailToRead(filename, strerror(EISDIR));
    }
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        return ReadToEnd(file, filename);
    }
    // A regular file is read from where it stands: standard input may have
    // been read from before.
    off_t at = std::clamp<off_t>(ftello(file), 0, info.st_size);
    return ReadSized(file, filename, static_cast<size_t>(info.st_size - at));
}

char* LoadFile(const char* filename) {
    FILE* file = fopen(filename, "r");
    if (file == nullptr) {
        if (errno == ENOMEM) {
            OutOfMemory(); // the file may be fine; the run is out of memory
        }
        FailToRead(filename, strerror(errno));
    }
    // Closed however the reading ends: an out-of-memory handler may throw.
    struct CloseFile {
        void operator()(FILE* open) const {
            fclose(open);
        }
    };
    std::unique_ptr<FILE, CloseFile> closing(file);
    return LoadOpenFile(file, filename);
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

// The next trigraph at or after `s`, read from the left as replacement reads
// them ("???=" holds one, at its second "?"), or the terminating zero when
// none is left. The search leaps from one question mark to the next.
static const char* NextTrigraph(const char* s) {
    for (;; s++) {
        s = strchrnul(s, '?');
        if (*s == '\0' || (s[1] == '?' && TrigraphReplacement(s[2]) != '\0')) {
            return s;
        }
    }
}

// Rewrites every trigraph in place in one left-to-right walk: "???=" becomes
// "?#". Trigraphs inside literals and comments are replaced too. The text
// between two trigraphs moves down by two bytes per trigraph replaced so far.
void ResolveTrigraphs(char* data) {
    if (data == nullptr) {
        return;
    }
    const char* src = data;
    char* dst = data;
    for (;;) {
        const char* trigraph = NextTrigraph(src);
        size_t run = static_cast<size_t>(trigraph - src);
        if (dst != src) {
            memmove(dst, src, run);
        }
        dst += run;
        if (*trigraph == '\0') {
            break;
        }
        *dst++ = TrigraphReplacement(trigraph[2]);
        src = trigraph + 3;
    }
    *dst = '\0';
}

// ===========================================================================
// Lines and columns of any text
// ===========================================================================

struct Lines_s {
    const char* text;
    size_t size;
    size_t* starts; // index of each line's first byte; starts[0] is 0
    size_t count;
    LineEnds ends;
    bool shares_starts; // another table's, which outlives it
};

// The bytes of the line end that begins at `i`: 0 where none does.
static size_t LineEndAt(const char* text, size_t size, size_t i, LineEnds ends) {
    if (text[i] == '\n') {
        return 1;
    }
    if (ends == LINE_ENDS_LF || text[i] != '\r') {
        return 0;
    }
    return i + 1 < size && text[i + 1] == '\n' ? 2 : 1;
}

// Where the first line end at or after `from` begins, before `to`; `to`
// when none does. Either end is looked for in one walk up to the first of
// them: a search for LF alone would run on past every CR of a text whose
// lines end in CR, each line's search to the end of the text.
static size_t NextLineEnd(const char* text, size_t from, size_t to, LineEnds ends) {
    if (from >= to) {
        return to; // and an empty text may be null, which memchr must not see
    }
    if (ends == LINE_ENDS_LF) {
        const char* lf = static_cast<const char*>(memchr(text + from, '\n', to - from));
        return lf != nullptr ? static_cast<size_t>(lf - text) : to;
    }
    size_t end = from;
    while (end < to && text[end] != '\n' && text[end] != '\r') {
        end++;
    }
    return end;
}

// Counts the lines of `lines`, and writes where they start once `starts` is
// there.
static void FindLineStarts(Lines_t* lines) {
    const char* text = lines->text;
    size_t count = 1;
    for (size_t i = 0; i < lines->size;) {
        size_t to = NextLineEnd(text, i, lines->size, lines->ends);
        if (to == lines->size) {
            break;
        }
        i = to + LineEndAt(text, lines->size, to, lines->ends);
        if (lines->starts != nullptr) {
            lines->starts[count] = i;
        }
        count++;
    }
    lines->count = count;
}

Lines_t* LinesMake(const char* text, size_t size, LineEnds ends) {
    if (text == nullptr && size > 0) {
        errno = EINVAL;
        return nullptr;
    }
    Lines_t* lines = static_cast<Lines_t*>(calloc(1, sizeof(Lines_t)));
    if (lines == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    *lines = Lines_t{text, size, nullptr, 0, ends, false};
    FindLineStarts(lines);
    lines->starts = static_cast<size_t*>(calloc(lines->count, sizeof(size_t)));
    if (lines->starts == nullptr) {
        free(lines);
        errno = ENOMEM;
        return nullptr;
    }
    FindLineStarts(lines);
    return lines;
}

void LinesFree(Lines_t* lines) {
    if (lines != nullptr) {
        if (!lines->shares_starts) {
            free(lines->starts);
        }
        free(lines);
    }
}

// The lines of the text of `lf` as the Language Server Protocol counts them:
// where no carriage return stands alone they start where `lf`'s do, and the
// table shares their starts. Null when memory runs out.
static Lines_t* LinesEndingAny(const Lines_t* lf) {
    const char* text = lf->text;
    size_t size = lf->size;
    bool lone_cr = false;
    for (const char* cr = text;
         !lone_cr && (cr = static_cast<const char*>(
                          memchr(cr, '\r', size - static_cast<size_t>(cr - text)))) != nullptr;
         cr++) {
        lone_cr = cr + 1 == text + size || cr[1] != '\n';
    }
    if (lone_cr) {
        return LinesMake(text, size, LINE_ENDS_ANY);
    }
    Lines_t* any = static_cast<Lines_t*>(malloc(sizeof(Lines_t)));
    if (any != nullptr) {
        *any = *lf;
        any->ends = LINE_ENDS_ANY;
        any->shares_starts = true;
    }
    return any;
}

size_t LineCount(const Lines_t* lines) {
    return lines->count;
}

// Where the text of line `line` ends, before its line end.
static size_t LineTextEnd(const Lines_t* lines, size_t line) {
    if (line + 1 >= lines->count) {
        return lines->size;
    }
    size_t next = lines->starts[line + 1];
    bool crlf = lines->ends == LINE_ENDS_ANY && next >= 2 && lines->text[next - 1] == '\n' &&
                lines->text[next - 2] == '\r' && next - 2 >= lines->starts[line];
    return next - (crlf ? 2 : 1);
}

bool LineSpan(const Lines_t* lines, size_t line, TextSpan_t* span) {
    if (line >= lines->count) {
        return false;
    }
    *span = TextSpan_t{lines->starts[line], LineTextEnd(lines, line)};
    return true;
}

// The length of the well-formed UTF-8 character at `s` (n bytes left), 0
// when none begins there: the ranges of Unicode's table 3-7, so no overlong
// form, surrogate or value past U+10FFFF.
static size_t Utf8Length(const unsigned char* s, size_t n) {
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    unsigned char c = s[0];
    if (c < 0x80) {
        return 1;
    }
    if (in(c, 0xC2, 0xDF)) {
        return n >= 2 && in(s[1], 0x80, 0xBF) ? 2 : 0;
    }
    if (in(c, 0xE0, 0xEF)) {
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return n >= 3 && in(s[1], lo, hi) && in(s[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
        unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return n >= 4 && in(s[1], lo, hi) && in(s[2], 0x80, 0xBF) && in(s[3], 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Steps over the character at `*at` of `text` (before `to`); returns its
// units.
static size_t StepCharacter(const char* text, size_t* at, size_t to, ColumnUnit unit) {
    if (unit == COLUMN_BYTES) {
        (*at)++;
        return 1;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text) + *at;
    size_t length = Utf8Length(s, to - *at);
    *at += length > 0 ? length : 1;
    return unit == COLUMN_UTF16 && length == 4 ? 2 : 1;
}

// Steps over the characters from `*at` up to `to` of the `size` bytes at
// `text`, stopping before one that `to` cuts (a place inside a character
// stands at that character); returns their units.
static size_t StepUpTo(const char* text, size_t size, size_t* at, size_t to, ColumnUnit unit) {
    if (unit == COLUMN_BYTES) {
        size_t units = to > *at ? to - *at : 0;
        *at += units;
        return units;
    }
    size_t units = 0;
    while (*at < to) {
        size_t before = *at;
        size_t step = StepCharacter(text, at, size, unit);
        if (*at > to) {
            *at = before;
            break;
        }
        units += step;
    }
    return units;
}

// Whether a character begins at `offset`, as the walk forward through a
// line steps over them: any byte but one that continues a UTF-8 sequence.
static bool BeginsCharacter(const char* text, size_t offset, ColumnUnit unit) {
    return unit == COLUMN_BYTES || (static_cast<unsigned char>(text[offset]) & 0xc0) != 0x80;
}

size_t CountUnits(const Lines_t* lines, size_t from, size_t to, ColumnUnit unit) {
    to = std::min(to, lines->size);
    if (unit == COLUMN_BYTES) {
        return to > from ? to - from : 0;
    }
    size_t units = 0;
    for (size_t at = from; at < to;) {
        units += StepCharacter(lines->text, &at, to, unit);
    }
    return units;
}

PlaceWalker_t PlaceWalkerStart(const Lines_t* lines, ColumnUnit unit) {
    return PlaceWalker_t{lines, unit, 0, Place_t{0, 0}};
}

// The line that holds `offset`: the last one that starts at or before it.
static size_t LineOf(const Lines_t* lines, size_t offset) {
    const size_t* starts = lines->starts;
    return static_cast<size_t>(std::upper_bound(starts, starts + lines->count, offset) - starts) -
           1;
}

// The line that holds `offset`, at or after `line`, which starts at or
// before it: found by galloping on from `line`, so that a walk through the
// text in order costs each line a step or two, not a search of them all.
static size_t LineOnFrom(const Lines_t* lines, size_t line, size_t offset) {
    const size_t* starts = lines->starts;
    size_t low = line + 1; // the first line not known to start at or before it
    size_t stride = 1;
    while (low < lines->count && starts[low] <= offset) {
        line = low;
        low = std::min(low + stride, lines->count);
        stride *= 2;
    }
    return static_cast<size_t>(std::upper_bound(starts + line + 1, starts + low, offset) - starts) -
           1;
}

Place_t PlaceOf(PlaceWalker_t* walker, size_t offset) {
    const Lines_t* lines = walker->lines;
    offset = std::min(offset, lines->size);
    size_t line = walker->place.line;
    if (offset < walker->offset && offset >= lines->starts[line] &&
        BeginsCharacter(lines->text, offset, walker->unit)) {
        // Back on its line: counted back, so that going back costs the
        // text gone back over. The walk forward steps over no byte that
        // begins a character, so the count back meets its characters.
        walker->place.column -= CountUnits(lines, offset, walker->offset, walker->unit);
        walker->offset = offset;
        return walker->place;
    }
    if (offset < walker->offset) {
        line = LineOf(lines, offset);
        walker->offset = lines->starts[line];
        walker->place = Place_t{line, 0};
    } else if (line + 1 < lines->count && offset >= lines->starts[line + 1]) {
        line = LineOnFrom(lines, line + 1, offset);
        walker->offset = lines->starts[line];
        walker->place = Place_t{line, 0};
    }
    size_t to = std::min(offset, LineTextEnd(lines, walker->place.line));
    walker->place.column += StepUpTo(lines->text, lines->size, &walker->offset, to, walker->unit);
    return walker->place;
}

size_t OffsetOf(const Lines_t* lines, Place_t place, ColumnUnit unit) {
    if (place.line >= lines->count) {
        return lines->size;
    }
    size_t at = lines->starts[place.line];
    size_t end = LineTextEnd(lines, place.line);
    for (size_t column = 0; at < end;) {
        size_t before = at;
        column += StepCharacter(lines->text, &at, end, unit);
        if (column > place.column) {
            return before;
        }
    }
    return at;
}

PlaceCounter_t PlaceCounterStart(const char* text, size_t size, LineEnds ends, ColumnUnit unit) {
    return PlaceCounter_t{text, size, ends, unit, 0, Place_t{0, 0}, 0};
}

// Walks on from the counter's place, line by line: the text of each up to
// its end or `offset`, then its line end unless `offset` is before the end
// of it (inside a CR LF, which stands on its line, after its text).
Place_t PlaceCount(PlaceCounter_t* counter, size_t offset) {
    offset = std::min(offset, counter->size);
    if (offset < counter->offset) {
        *counter = PlaceCounterStart(counter->text, counter->size, counter->ends, counter->unit);
    }
    const char* text = counter->text;
    for (;;) {
        size_t end = NextLineEnd(text, counter->offset, offset, counter->ends);
        size_t units = StepUpTo(text, counter->size, &counter->offset, end, counter->unit);
        counter->place.column += units;
        counter->units += units;
        if (counter->offset < end || end == offset) {
            return counter->place; // inside a character, or at `offset`
        }
        size_t line_end = LineEndAt(text, counter->size, end, counter->ends);
        if (end + line_end > offset) {
            return counter->place;
        }
        counter->offset = end + line_end;
        counter->units += line_end;
        counter->place = Place_t{counter->place.line + 1, 0};
    }
}

// ===========================================================================
// Source map: lines and columns of the file as loaded
// ===========================================================================

struct SourceMap_s {
    Lines_t* lines;    // of the loaded text, each ending with its line feed
    size_t* trigraphs; // index in the replaced text of each byte that a trigraph
                       // became, in order; null when there was none
    size_t trigraph_count;
    size_t size;   // bytes of the replaced text
    uint32_t mark; // MARK_OPEN until SourceMapFree
};

// Where `offset` of a replaced text stands as written: two bytes further on
// for each trigraph replaced before it. `*before` counts those of an offset
// before it and is moved on over the trigraphs that `replaced_at(i)` (where
// trigraph i's byte stands in the replaced text; SIZE_MAX past the last)
// puts before `offset`, so that offsets asked in increasing order walk the
// trigraphs once.
template <typename ReplacedAt>
static size_t WrittenOnward(size_t offset, size_t* before, ReplacedAt replaced_at) {
    while (replaced_at(*before) < offset) {
        (*before)++;
    }
    return offset + 2 * *before;
}

// Where the map's trigraph i stands in the replaced text.
static auto TrigraphsOf(const SourceMap_t* map) {
    return [map](size_t i) { return i < map->trigraph_count ? map->trigraphs[i] : SIZE_MAX; };
}

// The same of a text as written, its trigraphs found as the walk reaches
// them: WrittenOnward asks for each one after the one before.
static size_t WrittenOnward(TrigraphWalk* walk, size_t offset) {
    return WrittenOnward(offset, &walk->before, [walk](size_t i) {
        if (i > walk->index && *walk->next != '\0') {
            walk->next = NextTrigraph(walk->next + 3);
            walk->index = i;
        }
        return *walk->next == '\0' ? SIZE_MAX
                                   : static_cast<size_t>(walk->next - walk->written) - 2 * i;
    });
}

// A span as written, for a walk that goes on from its start, as a
// document's cursor does.
static TextSpan_t SpanWritten(TrigraphWalk* walk, TextSpan_t span) {
    size_t start = WrittenOnward(walk, span.start);
    TrigraphWalk inside = *walk;
    return TextSpan_t{start, WrittenOnward(&inside, span.end)};
}

// Counts the trigraphs of `loaded`, then, when `map` has its table, writes
// where each one's byte stands in the replaced text.
static void FindTrigraphs(const char* loaded, SourceMap_t* map) {
    map->trigraph_count = 0;
    for (const char* t = NextTrigraph(loaded); *t != '\0'; t = NextTrigraph(t + 3)) {
        if (map->trigraphs != nullptr) {
            map->trigraphs[map->trigraph_count] =
                static_cast<size_t>(t - loaded) - 2 * map->trigraph_count;
        }
        map->trigraph_count++;
    }
}

void SourceMapFree(SourceMap_t* map) {
    if (map != nullptr) {
        assert(map->mark == MARK_OPEN && "a source map freed twice, or never made");
        map->mark = MARK_CLOSED;
        LinesFree(map->lines);
        free(map->trigraphs);
        free(map);
    }
}

SourceMap_t* SourceMapMake(const char* loaded) {
    if (loaded == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    SourceMap_t* map = static_cast<SourceMap_t*>(calloc(1, sizeof(SourceMap_t)));
    if (map == nullptr) {
        return nullptr;
    }
    map->mark = MARK_OPEN;
    size_t loaded_size = strlen(loaded);
    map->lines = LinesMake(loaded, loaded_size, LINE_ENDS_LF);
    FindTrigraphs(loaded, map);
    map->size = loaded_size - 2 * map->trigraph_count;
    if (map->trigraph_count > 0) {
        map->trigraphs = static_cast<size_t*>(calloc(map->trigraph_count, sizeof(size_t)));
    }
    if (map->lines == nullptr || (map->trigraph_count > 0 && map->trigraphs == nullptr)) {
        SourceMapFree(map);
        return nullptr;
    }
    FindTrigraphs(loaded, map);
    return map;
}

// Each trigraph before the byte moves it two bytes further on in the loaded
// text; then the last line start at or before it gives its line. Any
// offset, past 4 GiB too; false past the text.
static bool FindPosition(const SourceMap_t* map, size_t offset, Position_t* position) {
    if (offset > map->size) {
        return false;
    }
    const size_t* trigraphs = map->trigraphs;
    size_t before = static_cast<size_t>(
        std::lower_bound(trigraphs, trigraphs + map->trigraph_count, offset) - trigraphs);
    size_t loaded = offset + 2 * before;
    size_t line = LineOf(map->lines, loaded);
    position->line = line + 1;
    position->column = loaded - map->lines->starts[line] + 1;
    return true;
}

bool SourceMapFind(const SourceMap_t* map, uint32_t offset, Position_t* position) {
    return map != nullptr && position != nullptr && offset != NO_POSITION &&
           FindPosition(map, offset, position);
}

bool SourceMapWritten(const SourceMap_t* map, size_t offset, size_t* written) {
    if (map == nullptr || written == nullptr || offset > map->size) {
        return false;
    }
    const size_t* trigraphs = map->trigraphs;
    size_t before = static_cast<size_t>(
        std::lower_bound(trigraphs, trigraphs + map->trigraph_count, offset) - trigraphs);
    *written = WrittenOnward(offset, &before, TrigraphsOf(map));
    return true;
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

static bool StartsComment(const char* curr) {
    return curr[0] == '/' && (curr[1] == '/' || curr[1] == '*');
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

static Piece_t TextPiece(const Stage_t* scanner, const char* start, const char* end, TKN_CTX ctx) {
    size_t offset = static_cast<size_t>(start - scanner->text);
    size_t size = static_cast<size_t>(end - start);
    return Piece_t{start, size, ctx, offset, offset + size, nullptr, nullptr};
}

// Hands out the text as TOK_STRING literals and TOK_RAW stretches between
// them, dropping comments; an empty stretch makes no piece. Only quotes, "L"
// and "/" can start anything, so the scan leaps from one of them to the next.
// A stretch is handed out whole, as a view: the passes after it cut it up.
static bool PullScanned(Stage_t* scanner, Piece_t* out) {
    for (;;) {
        if (scanner->rest.size > 0) { // the literal found after the last stretch
            *out = scanner->rest;
            scanner->rest.size = 0;
            return true;
        }
        if (scanner->scan == nullptr) {
            return false;
        }
        const char* stretch = scanner->stretch;
        const char* curr = strpbrk(scanner->scan, "\"'L/");
        if (curr == nullptr) {
            curr = scanner->scan + strlen(scanner->scan);
            scanner->scan = nullptr;
        } else if (StartsLiteral(curr)) {
            const char* end = LiteralEnd(curr);
            scanner->rest = TextPiece(scanner, curr, end, TOK_STRING);
            scanner->stretch = scanner->scan = end;
        } else if (StartsComment(curr)) {
            scanner->stretch = scanner->scan = CommentEnd(curr);
            if (scanner->comment != nullptr) {
                scanner->comment(scanner->comment_context,
                                 TextSpan_t{static_cast<size_t>(curr - scanner->text),
                                            static_cast<size_t>(scanner->scan - scanner->text)});
            }
        } else {
            scanner->scan = curr + 1;
            continue;
        }
        if (curr > stretch) {
            *out = TextPiece(scanner, stretch, curr, TOK_RAW);
            return true;
        }
    }
}

static void StartScanner(Stage_t* scanner, const char* data) {
    scanner->pull = PullScanned;
    scanner->text = data;
    scanner->stretch = data;
    scanner->scan = data;
}

// The scanner alone, into a list: the chain's first step as the passes
// after it see it.
void InitialScanner(const char* data, list_t* tkn_lst) {
    Stage_t scanner{};
    StartScanner(&scanner, data);
    for (Piece_t p; Pull(&scanner, &p);) {
        AppendToken(tkn_lst, TokenOfPiece(&p));
    }
}

// ===========================================================================
// Pass 2: whitespace pruning
// ===========================================================================

// The six white-space bytes; the locale plays no part.
static bool IsWhitespaceByte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// True when the `size` bytes at `s`, or those before a zero byte among them,
// are all white space.
static bool IsWhitespaceSpan(const char* s, size_t size) {
    for (size_t i = 0; i < size && s[i] != '\0'; i++) {
        if (!IsWhitespaceByte(s[i])) {
            return false;
        }
    }
    return true;
}

bool IsWhitespace(const char* s) {
    return s != nullptr && IsWhitespaceSpan(s, SIZE_MAX);
}

// Hands on every piece but the TOK_RAW ones that hold only white space.
static bool PullPruned(Stage_t* /*stage*/, Piece_t* out, StageInput input) {
    while (PullFrom(input, out)) {
        if (out->ctx != TOK_RAW || !IsWhitespaceSpan(out->text, out->size)) {
            return true;
        }
    }
    return false;
}

void PruneWhitespaceNodes(list_t* lst) {
    RunStageOnList(lst, PullPruned);
}

// ===========================================================================
// Cutting stages
// ===========================================================================

// Makes `part` the bytes from `start` to `stop` of the piece being cut, a
// TOK_RAW piece in `node`, and the cut's rest what follows them. The first
// part of a cut takes the node of the piece being cut, every later one is
// new. The fields are written one by one: a piece built whole and copied
// would be read back before its stores had landed, which stalls the
// processor.
static void TakePart(Stage_t* stage, const char* start, const char* stop, node_t* node,
                     Piece_t* part) {
    size_t offset = reinterpret_cast<uintptr_t>(start) + stage->cut_offset_from_address;
    size_t len = static_cast<size_t>(stop - start);
    if (len == 0) {
        __builtin_unreachable(); // a part holds a byte at least, which later stages need not test
    }
    stage->cut_text = stop;
    part->text = start;
    part->size = len;
    part->ctx = TOK_RAW;
    part->offset = offset;
    part->end = offset + len;
    part->own = nullptr;
    part->node = node;
}

// Where the run of bytes of class `run` that goes on at `at` ends, at `end`
// at the latest: one byte lookup a byte.
template <const CutTable& cuts, CutClass run>
[[gnu::always_inline]] inline static const char* RunEnd(const char* at, const char* end) {
    while (at != end && cuts[static_cast<unsigned char>(*at)] == run) {
        at++;
    }
    return at;
}

// The bytes that a walk of kept bytes stops at: those that the table does
// not keep, and every byte that may follow a raw piece in its text, a byte
// that some cutting pass does not keep, the zero after a text, or what
// starts a literal or a comment (the "L" of a wide one is followed by its
// quote). So the walk needs no bound test at each byte: one past the end of
// its piece stops within two bytes, and goes back to the end.
template <const CutTable& cuts>
static constexpr std::array<bool, 256> WALK_STOPS = [] {
    std::array<bool, 256> stops{};
    for (size_t b = 0; b < stops.size(); b++) {
        stops[b] = cuts[b] != CUT_KEEP;
        for (const ListPass& pass : LIST_PASSES) {
            stops[b] = stops[b] || (pass.cut != nullptr && (*pass.cut)[b] != CUT_KEEP);
        }
    }
    for (unsigned char b : {'\0', '"', '\'', '/'}) {
        stops[b] = true;
    }
    return stops;
}();

// The end of the run of kept bytes that goes on at `at`, at `end` at the
// latest, which a byte past the end may be.
template <const CutTable& cuts>
[[gnu::always_inline]] inline static const char* KeptRunEnd(const char* at, const char* end) {
    for (;;) {
        while (!WALK_STOPS<cuts>[static_cast<unsigned char>(*at)]) {
            at++;
        }
        if (at >= end) {
            return end;
        }
        if (cuts[static_cast<unsigned char>(*at)] != CUT_KEEP) {
            return at;
        }
        at++; // a stop that this table keeps, inside the piece
    }
}

// The next part of `text` by the table `cuts`: past the bytes dropped before
// it, one byte that stands alone or the run of kept bytes up to the next one
// that is not kept.
template <const CutTable& cuts>
[[gnu::always_inline]] inline static bool FindCutPart(const char* text, const char* end,
                                                      const char** start, const char** stop) {
    const char* first = RunEnd<cuts, CUT_DROP>(text, end);
    if (first == end) {
        return false;
    }
    bool kept = cuts[static_cast<unsigned char>(*first)] == CUT_KEEP;
    *start = first;
    *stop = kept ? KeptRunEnd<cuts>(first + 1, end) : first + 1;
    return true;
}

// The step of a cutting stage: hands out the next part of the raw piece it
// is cutting, or else takes the next piece and starts on it if it is raw.
// `find_part` tells where the next part of a text begins and how long it
// is, or that there is none; a raw piece with no part passes as it is. A
// template, so that each stage walks its bytes with no call per part.
template <FindPart find_part>
[[gnu::always_inline]] inline static bool PullParts(Stage_t* stage, Piece_t* out,
                                                    StageInput input) {
    const char* start = nullptr;
    const char* stop = nullptr;
    if (stage->cut_text != stage->cut_end) {
        if (find_part(stage->cut_text, stage->cut_end, &start, &stop)) {
            TakePart(stage, start, stop, nullptr, out);
            return true;
        }
        stage->cut_text = stage->cut_end; // only dropped bytes were left
    }
    if (!PullFrom(input, out)) {
        return false;
    }
    const char* end = out->text + out->size;
    if (out->ctx == TOK_RAW && find_part(out->text, end, &start, &stop)) {
        // A part's offset is its address moved by the piece's own distance.
        stage->cut_offset_from_address = out->offset - reinterpret_cast<uintptr_t>(out->text);
        stage->cut_end = end;
        TakePart(stage, start, stop, out->node, out);
    }
    return true; // any other piece passes as it is
}

// ===========================================================================
// Pass 3: raw-span splitting
// ===========================================================================

// Only these four separate words, and go; vertical tab and form feed stay
// inside.
constexpr CutTable WORD_CUTS = [] {
    CutTable cuts{};
    for (char c : {' ', '\t', '\r', '\n'}) {
        cuts[static_cast<unsigned char>(c)] = CUT_DROP;
    }
    return cuts;
}();

// Hands out each word of a TOK_RAW piece as a piece of its own; a raw piece
// without words passes as it is.
static bool PullWords(Stage_t* stage, Piece_t* out, StageInput input) {
    return PullParts<FindCutPart<WORD_CUTS>>(stage, out, input);
}

// Leaves every TOK_RAW token a single word: the first word stays in the
// token's node and record, each further one follows in a new node.
void RefineRawNodes(list_t* tkn_lst) {
    RunStageOnList(tkn_lst, PullWords);
}

// ===========================================================================
// Pass 4: symbol splitting
// ===========================================================================

// Cuts the token of `node` in two: the first `index` bytes stay in the node,
// the rest goes to a new TOK_RAW token in a new node right after it. The
// caller keeps `index` between 1 and the token's size minus 1.
void ListSplitToken(list_t* lst, node_t* node, size_t index) {
    if (lst == nullptr || node == nullptr) {
        return;
    }
    Token_t* t = TokenOf(node);
    if (index == 0 || index >= t->size) {
        return; // one part would be empty: nothing to cut
    }
    ListLinkAfter(lst, node, AllocNode(NewToken(t->data + index, t->size - index, TOK_RAW)));
    char* new_prefix = CopyText(t->data, index);
    free(t->data);
    t->data = new_prefix;
    t->size = index;
}

// Each symbol character stands alone; the runs of other bytes between them
// stay whole.
constexpr CutTable SYMBOL_CUTS = [] {
    CutTable cuts{};
    for (const char* s = SYMBOLS; *s != '\0'; ++s) {
        cuts[static_cast<unsigned char>(*s)] = CUT_ALONE;
    }
    return cuts;
}();

// Hands out every character of SYMBOLS in a TOK_RAW piece as a piece of its
// own, with the runs between them, in text order.
static bool PullSymbolParts(Stage_t* stage, Piece_t* out, StageInput input) {
    return PullParts<FindCutPart<SYMBOL_CUTS>>(stage, out, input);
}

// Makes every character of SYMBOLS a one-character TOK_RAW token of its own;
// the first piece of a word stays in its node and record.
void RefineSymbols(list_t* tkn_lst) {
    RunStageOnList(tkn_lst, PullSymbolParts);
}

// ===========================================================================
// Merging stages: look-ahead and merged texts
// ===========================================================================

// Moves the pieces looked at up past the oldest `count`, which the caller
// has taken or let go: most often none are left, and never more than three,
// so a move costs less than a ring's positions at every look.
static void ShiftAhead(Stage_t* stage, size_t count) {
    stage->ahead_count -= count;
    std::copy_n(stage->ahead + count, stage->ahead_count, stage->ahead);
}

// The next piece: the oldest one looked at, else a new one from the input.
[[gnu::always_inline]] inline static bool PullNext(Stage_t* stage, Piece_t* out, StageInput input) {
    if (stage->ahead_count == 0) {
        return PullFrom(input, out);
    }
    *out = stage->ahead[0]; // copied once, straight out: `out` is never in the queue
    ShiftAhead(stage, 1);
    return true;
}

// The piece `k` places after the one handed out last (k < AHEAD_MAX),
// pulled with `input` as needed; null past the end. A stage's own step
// calls it with its input, inlined there, so that its first look at the
// piece after one costs no call.
[[gnu::always_inline]] inline static const Piece_t* AheadWith(Stage_t* stage, size_t k,
                                                              StageInput input) {
    while (stage->ahead_count <= k) {
        Piece_t* slot = &stage->ahead[stage->ahead_count];
        if (!PullFrom(input, slot)) {
            return nullptr;
        }
        stage->ahead_count++;
    }
    return &stage->ahead[k];
}

// A stage's input as its fields give it: what the merges, out of line,
// pull through.
static StageInput InputOf(Stage_t* stage) {
    return StageInput{stage->input->pull, stage->input};
}

// The same for the merges, which pull through the input's function.
static const Piece_t* Ahead(Stage_t* stage, size_t k) {
    return AheadWith(stage, k, InputOf(stage));
}

// The zero after an empty text: a token's text has one at its end, and no
// piece of a stream or of a step is empty.
static char FirstByte(const Piece_t* p) {
    return p->text[0];
}

static char LastByte(const Piece_t* p) {
    return p->text[p->size - 1];
}

// True when there is a piece and it is the one byte `a` or `b`.
static bool IsByte(const Piece_t* p, char a, char b) {
    return p != nullptr && p->size == 1 && (p->text[0] == a || p->text[0] == b);
}

static bool IsDigitLed(const Piece_t* p) {
    return p != nullptr && IsDigit(FirstByte(p));
}

// Copies `size` bytes at `text` onto the end of the merge's own block.
static void CopyIntoMerged(Stage_t* stage, const char* text, size_t size) {
    size_t needed = WithTerminator(stage->merged_size + size);
    if (needed > stage->merged_capacity) {
        size_t capacity = needed > 64 ? needed + needed / 2 : 64;
        char* grown = static_cast<char*>(realloc(stage->merged, capacity));
        if (grown == nullptr && stage->failed != nullptr) {
            *stage->failed = true;
            return;
        }
        if (grown == nullptr) {
            OutOfMemory();
        }
        stage->merged = grown;
        stage->merged_capacity = capacity;
    }
    memcpy(stage->merged + stage->merged_size, text, size);
    stage->merged_size += size;
}

// Appends a piece to the merge. While its pieces lie one after another in
// one text, as "1.5" does, the merge is a view of them and costs no block;
// a piece that stands apart, or that has a block of its own, gives it one.
static void AppendMerged(Stage_t* stage, const Piece_t* p) {
    const char* view = stage->merged_view;
    if (view != nullptr && p->own == nullptr && p->text == view + stage->merged_size) {
        stage->merged_size += p->size;
        return;
    }
    if (view != nullptr) {
        size_t viewed = stage->merged_size;
        stage->merged_view = nullptr;
        stage->merged_size = 0;
        CopyIntoMerged(stage, view, viewed);
    }
    CopyIntoMerged(stage, p->text, p->size);
}

// Starts and finishes a merge in the stage's own step, so that the piece
// it pulled into never has its address taken and its fields stay in
// registers: only the pieces it absorbs, in the look-ahead, are out of line.
[[gnu::always_inline]] inline static void StartMerge(Stage_t* stage, const Piece_t* first) {
    stage->merged_end = first->end;
    stage->merged_view = first->own == nullptr ? first->text : nullptr;
    stage->merged_size = first->own == nullptr ? first->size : 0;
    if (first->own != nullptr) {
        CopyIntoMerged(stage, first->text, first->size);
    }
}

// Appends the next `count` pieces to the merge and lets them go. Each text
// is copied at most once however long the chain grows. Merges are rare, so
// they are kept out of line: the common path of a stage then saves no
// registers.
static void AbsorbNext(Stage_t* stage, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const Piece_t* absorbed = &stage->ahead[i];
        AppendMerged(stage, absorbed);
        stage->merged_end = absorbed->end;
        DropPiece(absorbed);
    }
    ShiftAhead(stage, count);
}

// Rewrites the first piece of a group as the merged text: a view grows over
// the pieces it took, or the merge's block goes with the piece, uncopied,
// and the next merge starts a new one. The piece keeps its node and kind.
[[gnu::always_inline]] inline static void FinishMerge(Stage_t* stage, Piece_t* first) {
    first->end = stage->merged_end;
    if (stage->merged_view != nullptr) {
        first->size = stage->merged_size;
        stage->merged_view = nullptr;
        return;
    }
    if (stage->merged == nullptr) { // memory ran out: the stream has failed
        return;
    }
    free(first->own);
    stage->merged[stage->merged_size] = '\0';
    first->own = stage->merged;
    first->text = first->own;
    first->size = stage->merged_size;
    stage->merged = nullptr;
    stage->merged_capacity = 0;
}

// ===========================================================================
// Pass 5: float merging
// ===========================================================================

// A "." and a digit-led piece next: the rest of a fraction. The first look
// pulls with `input`, so that in a stage's own step it costs no call.
[[gnu::always_inline]] inline static bool IsFractionAhead(Stage_t* stage, StageInput input) {
    return IsByte(AheadWith(stage, 0, input), '.', '.') && IsDigitLed(Ahead(stage, 1));
}

// Absorbs the "." and digit-led piece ahead into the merge, again and
// again ("1.2.3" is one token). Out of line: see AbsorbNext.
[[gnu::noinline]] static void AbsorbFractions(Stage_t* stage) {
    do {
        AbsorbNext(stage, 2);
    } while (IsFractionAhead(stage, InputOf(stage)));
}

// Joins a digit-led piece, ".", digit-led piece into one TOK_NUM piece when
// a fraction follows. Kinds are not tested.
static bool PullFloats(Stage_t* stage, Piece_t* out, StageInput input) {
    if (!PullNext(stage, out, input)) {
        return false;
    }
    if (IsDigit(FirstByte(out)) && IsFractionAhead(stage, input)) {
        StartMerge(stage, out);
        AbsorbFractions(stage);
        FinishMerge(stage, out);
        out->ctx = TOK_NUM;
    }
    return true;
}

// The merged token stays in the first token's node and record; the
// absorbed nodes are freed.
void MunchFloats(list_t* lst) {
    RunStageOnList(lst, PullFloats);
}

// ===========================================================================
// Pass 6: scientific-notation merging
// ===========================================================================

// After a text ending in "e" or "E": a "+" or "-" and a digit-led piece.
// As IsFractionAhead, the first look pulls with `input`.
[[gnu::always_inline]] inline static bool IsExponentAhead(Stage_t* stage, char last,
                                                          StageInput input) {
    return (last == 'e' || last == 'E') && IsByte(AheadWith(stage, 0, input), '+', '-') &&
           IsDigitLed(Ahead(stage, 1));
}

// Absorbs the sign and digit-led piece ahead into the merge, again while
// the result ends in "e" ("1e+5e+3" is one token). Out of line: see
// AbsorbNext.
[[gnu::noinline]] static void AbsorbExponents(Stage_t* stage) {
    char last;
    do {
        last = LastByte(Ahead(stage, 1));
        AbsorbNext(stage, 2);
    } while (IsExponentAhead(stage, last, InputOf(stage)));
}

// Joins a TOK_RAW piece that ends in "e" or "E", a sign and a digit-led
// piece into one piece of the first's kind, when a sign and digits follow;
// only the first piece's kind is tested.
static bool PullExponents(Stage_t* stage, Piece_t* out, StageInput input) {
    if (!PullNext(stage, out, input)) {
        return false;
    }
    if (out->ctx == TOK_RAW && out->size > 0 && IsExponentAhead(stage, LastByte(out), input)) {
        StartMerge(stage, out);
        AbsorbExponents(stage);
        FinishMerge(stage, out);
    }
    return true;
}

// The merged token stays in the first token's node and record; the
// absorbed nodes are freed.
void MunchScientificNotation(list_t* lst) {
    RunStageOnList(lst, PullExponents);
}

// ===========================================================================
// Pass 7: operator munching
// ===========================================================================

// For each place in an operator and each byte, the MUNCH_TABLE rows that
// have that byte there, as bits in table order, and the rows of each
// length; built at compile time. A run is compared with its candidates only,
// byte by byte, and looked at no further than some row could still match.
static constexpr std::array<std::array<uint64_t, 256>, 4> MUNCH_ROWS_BY_BYTE_AT = [] {
    std::array<std::array<uint64_t, 256>, 4> rows{};
    for (size_t i = 0; MUNCH_TABLE[i].op != nullptr; i++) {
        for (size_t at = 0; at < MUNCH_TABLE[i].len; at++) {
            rows.at(at)[static_cast<unsigned char>(MUNCH_TABLE[i].op[at])] |= uint64_t{1} << i;
        }
    }
    return rows;
}();
static constexpr std::array<uint64_t, 5> MUNCH_ROWS_OF_LENGTH = [] {
    std::array<uint64_t, 5> rows{};
    for (size_t i = 0; MUNCH_TABLE[i].op != nullptr; i++) {
        rows.at(MUNCH_TABLE[i].len) |= uint64_t{1} << i;
    }
    return rows;
}();
static constexpr const std::array<uint64_t, 256>& MUNCH_ROWS_BY_FIRST = MUNCH_ROWS_BY_BYTE_AT[0];
static_assert(std::size(MUNCH_TABLE) <= 64, "one bit per operator row");

// The row of `len` bytes among `rows`, or null. Rows are unique, so one row
// at most has each length.
static const MultiOp* RowSpelled(uint64_t rows, size_t len) {
    uint64_t spelled = rows & MUNCH_ROWS_OF_LENGTH[len];
    return spelled != 0 ? &MUNCH_TABLE[std::countr_zero(spelled)] : nullptr;
}

// The rows that the byte `first` and the piece after it, when that is one
// byte, begin: taken in the stage's own step, since most bytes that begin an
// operator stand alone, and most that go on make an operator of two that
// nothing longer begins with.
[[gnu::always_inline]] inline static uint64_t RowsGoingOn(Stage_t* stage, char first,
                                                          StageInput input) {
    uint64_t candidates = MUNCH_ROWS_BY_FIRST[static_cast<unsigned char>(first)];
    if (candidates == 0) {
        return 0;
    }
    const Piece_t* next = AheadWith(stage, 0, input);
    if (next == nullptr || next->size != 1) {
        return 0;
    }
    return candidates & MUNCH_ROWS_BY_BYTE_AT[1][static_cast<unsigned char>(next->text[0])];
}

// The longest operator that the one-character pieces looked at spell, given
// `rows`, those that the first two begin, some of them longer than two; or
// null. Out of line: the pieces past the second are pulled here.
[[gnu::noinline]] static const MultiOp* LongestOperator(Stage_t* stage, uint64_t rows) {
    const MultiOp* longest = RowSpelled(rows, 2);
    for (size_t at = 2; at < 4; at++) {
        const Piece_t* p = Ahead(stage, at - 1);
        if (p == nullptr || p->size != 1) {
            break;
        }
        rows &= MUNCH_ROWS_BY_BYTE_AT[at][static_cast<unsigned char>(p->text[0])];
        if (const MultiOp* row = RowSpelled(rows, at + 1); row != nullptr) {
            longest = row;
        }
        if ((rows & ~MUNCH_ROWS_OF_LENGTH[at + 1]) == 0) {
            break; // no longer row begins so: the next piece is not looked at
        }
    }
    return longest;
}

// Makes `first` the operator of `row`, absorbing the pieces after it that
// spell the rest of it.
[[gnu::always_inline]] inline static void TakeOperator(Stage_t* stage, Piece_t* first,
                                                       const MultiOp* row) {
    size_t absorbed = row->len - 1;
    // Each is one byte, and only a merge, of three bytes at least, has a
    // block of its own: none has one to free.
    assert(std::none_of(stage->ahead, stage->ahead + absorbed,
                        [](const Piece_t& p) { return p.own != nullptr; }));
    first->end = stage->ahead[absorbed - 1].end;
    ShiftAhead(stage, absorbed);
    first->text = row->op;
    first->size = row->len;
    first->ctx = row->op[0] == '%' ? TOK_PREPROC : TOK_OP;
}

// Joins runs of one-character pieces that spell a MUNCH_TABLE operator into
// one piece, deciding from the left. A run starts only at a TOK_RAW or
// TOK_OP piece; the kinds of the pieces it absorbs are not tested.
static bool PullMunched(Stage_t* stage, Piece_t* out, StageInput input) {
    if (!PullNext(stage, out, input)) {
        return false;
    }
    if ((out->ctx == TOK_RAW || out->ctx == TOK_OP) && out->size == 1) {
        uint64_t rows = RowsGoingOn(stage, out->text[0], input);
        bool only_two = (rows & ~MUNCH_ROWS_OF_LENGTH[2]) == 0;
        const MultiOp* row = only_two ? RowSpelled(rows, 2) : LongestOperator(stage, rows);
        if (row != nullptr) {
            TakeOperator(stage, out, row);
        }
    }
    return true;
}

// The operator stays in the first token's node and record; the absorbed
// nodes are freed.
void MunchTokens(list_t* lst) {
    RunStageOnList(lst, PullMunched);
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
static_assert(KEYWORD_LEN_MAX <= 16, "SameShort compares keywords of 16 bytes at most");

// The KEYWORD_TABLE row of each shape of text, its length and first byte,
// built at compile time (-1: none), so that a piece is compared with one row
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

// Whether the `len` bytes at `a` and at `b` are the same, for a `len` of 16
// at most: a keyword is a few bytes, which a call to memcmp, or a loop that
// stops at the first difference, costs more than.
static bool SameShort(const char* a, const char* b, size_t len) {
    auto overlapping = [&]<typename Word>(Word) {
        Ends<Word> x = LoadEnds<Word>(a, len);
        Ends<Word> y = LoadEnds<Word>(b, len);
        return ((x.head ^ y.head) | (x.tail ^ y.tail)) == 0;
    };
    if (len >= 8) {
        return overlapping(uint64_t{});
    }
    if (len >= 4) {
        return overlapping(uint32_t{});
    }
    if (len >= 2) {
        return overlapping(uint16_t{});
    }
    return len == 0 || a[0] == b[0];
}

// The keyword row whose text equals the piece's whole text, or null.
static const KeywordEntry* FindKeyword(const Piece_t* p) {
    if (p->size > KEYWORD_LEN_MAX) {
        return nullptr;
    }
    int8_t row = KEYWORD_BY_SHAPE[p->size][static_cast<unsigned char>(FirstByte(p))];
    if (row < 0 || !SameShort(KEYWORD_TABLE[row].name, p->text, p->size)) {
        return nullptr;
    }
    return &KEYWORD_TABLE[row];
}

// The kind that the first byte gives a raw piece, in the order the rules
// are tried: a digit makes a number, a letter, "_" or "@" an identifier, "#"
// a preprocessor token, any other symbol an operator (a "." before a digit
// starts a number, which the caller tells apart). Built at compile time;
// every keyword must begin with a byte that gives an identifier, since only
// those are looked up.
static constexpr TKN_CTX KindOfFirstByte(char b) {
    if (IsDigit(b)) {
        return TOK_NUM;
    }
    if (IsAlpha(b) || b == '_' || b == '@') {
        return TOK_ID;
    }
    if (IsSymbol(b)) {
        return b == '#' ? TOK_PREPROC : TOK_OP;
    }
    return TOK_RAW;
}

static constexpr std::array<TKN_CTX, 256> KIND_BY_FIRST = [] {
    std::array<TKN_CTX, 256> kinds{};
    for (int c = 0; c < 256; c++) {
        kinds[c] = KindOfFirstByte(static_cast<char>(c));
    }
    for (size_t i = 0; KEYWORD_TABLE[i].name != nullptr; i++) {
        if (kinds[static_cast<unsigned char>(KEYWORD_TABLE[i].name[0])] != TOK_ID) {
            throw "a keyword that does not begin like an identifier";
        }
    }
    return kinds;
}();

// The final kind of a raw piece: keyword or preprocessor word by its whole
// text, else number, identifier or symbol by its first character, else RAW.
// An empty piece has no first character and stays RAW.
static TKN_CTX ClassifyRaw(const Piece_t* p) {
    TKN_CTX kind = KIND_BY_FIRST[static_cast<unsigned char>(FirstByte(p))];
    if (kind == TOK_ID) {
        const KeywordEntry* keyword = FindKeyword(p);
        return keyword != nullptr ? keyword->ctx : TOK_ID;
    }
    if (kind == TOK_OP && FirstByte(p) == '.' && IsComplexNumeric(p->text, p->size)) {
        return TOK_NUM; // "." and a digit: the only symbol that may start a number
    }
    return kind;
}

// Gives every TOK_RAW piece its final kind; changes nothing else.
static bool PullIdentified(Stage_t* /*stage*/, Piece_t* out, StageInput input) {
    if (!PullFrom(input, out)) {
        return false;
    }
    if (out->ctx == TOK_RAW) {
        out->ctx = ClassifyRaw(out);
    }
    return true;
}

void IdentifyTokens(list_t* lst) {
    RunStageOnList(lst, PullIdentified);
}

// No type aliases are defined yet, so every identifier keeps its kind and
// text; the list is left exactly as it is.
void ApplyTypeAliases(list_t* /*lst*/) {}

// ===========================================================================
// Token-stream report
// ===========================================================================

// The longest prefix, "[0x" and eight digits, "] | ", a name padded to
// KIND_COLUMN and " | ", is 30 bytes: 32 copy in two moves.
enum { KIND_COLUMN = 12, ROW_PREFIX_MAX = 32, FLAG_COUNT = 10 };
enum { POSITION_MAX = 64 }; // two numbers of twenty digits, ":" and " | "
static_assert(
    [] {
        for (const KindName& kind : KIND_TABLE) {
            if (std::char_traits<char>::length(kind.name) > KIND_COLUMN) {
                return false;
            }
        }
        return std::size(UNKNOWN_KIND) - 1 <= KIND_COLUMN;
    }(),
    "kind names fit the column that ROW_PREFIX_MAX counts on");

typedef struct RowPrefix {
    char text[ROW_PREFIX_MAX];
    size_t len;
} RowPrefix;

// Rows are formatted by hand into one large buffer: the report is a large
// share of a run, and a formatted print per field would dominate it.
typedef struct ReportOut {
    FILE* out;
    const SourceMap_t* map; // null: no column of positions
    RowPrefix flag_prefixes[FLAG_COUNT];
    // The row prefix of each kind below 1 << FLAG_COUNT that is one flag,
    // else null: one load finds a row's prefix.
    const RowPrefix* prefix_of_kind[1 << FLAG_COUNT];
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
    size_t padded = std::max<size_t>(name_len, KIND_COLUMN);
    memset(p + name_len, ' ', padded - name_len);
    p += padded;
    memcpy(p, " | ", 3);
    return static_cast<size_t>(p + 3 - start);
}

// Writes `value` in decimal at `p`; returns its length.
static size_t FormatDecimal(char* p, size_t value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; i++) {
        p[i] = digits[n - 1 - i];
    }
    return n;
}

// "LINE:COL" of the token at `offset` of the text, padded to nine
// characters, and " | "; "-" for a token with no position (SIZE_MAX).
static void EmitPosition(ReportOut* r, size_t offset) {
    char text[POSITION_MAX];
    size_t len = 1;
    Position_t position;
    if (FindPosition(r->map, offset, &position)) {
        len = FormatDecimal(text, position.line);
        text[len++] = ':';
        len += FormatDecimal(text + len, position.column);
    } else {
        text[0] = '-';
    }
    for (; len < 9; len++) {
        text[len] = ' ';
    }
    memcpy(text + len, " | ", 3);
    Emit(r, text, len + 3);
}

// The title, header and separator; with a source map, the header and the
// separator begin with the column of positions. Tokens carry one flag
// each, so the row prefixes of the ten flags are formatted here once.
static void StartReport(ReportOut* r, const SourceMap_t* map, FILE* out) {
    r->out = out;
    r->map = map;
    r->used = 0;
    r->ok = true;
    std::fill(std::begin(r->prefix_of_kind), std::end(r->prefix_of_kind), nullptr);
    for (int bit = 0; bit < FLAG_COUNT; bit++) {
        r->flag_prefixes[bit].len =
            FormatRowPrefix(r->flag_prefixes[bit].text, static_cast<TKN_CTX>(1u << bit));
        r->prefix_of_kind[1u << bit] = &r->flag_prefixes[bit];
    }
    EmitText(r, "\n--- TOKEN STREAM ---\n");
    EmitText(r, map != nullptr ? "LINE:COL  | " : "");
    EmitText(r, "HEX    | CONTEXT      | VALUE\n");
    EmitText(r, map != nullptr ? "----------|" : "");
    EmitText(r, "-------|--------------|----------\n");
}

// Copies `len` bytes with a few moves and no call: most tokens are a few
// bytes long, where a call to memcpy costs more than the copy.
[[gnu::always_inline]] inline static void CopyShort(char* to, const char* from, size_t len) {
    auto overlapping = [&]<typename Word>(Word) {
        Ends<Word> ends = LoadEnds<Word>(from, len);
        memcpy(to, &ends.head, sizeof ends.head);
        memcpy(to + len - sizeof ends.tail, &ends.tail, sizeof ends.tail);
    };
    if (len > 0 && len < 4) { // the most common lengths first
        to[0] = from[0];
        to[len / 2] = from[len / 2];
        to[len - 1] = from[len - 1];
    } else if (len >= 4 && len < 8) {
        overlapping(uint32_t{});
    } else if (len >= 8 && len <= 16) {
        overlapping(uint64_t{});
    } else {
        memcpy(to, from, len);
    }
}

// One row: the token's place when the report has positions (its offset in
// full, which a view's stops giving at 4 GiB), its kind in hex, its kind's
// name and the `len` bytes of its text. The columns deliberately do not
// line up with the header's. False once the report has failed: that is
// known only when a row fills the buffer, so a row that fits costs no test.
// `positions` is whether the report has a map, told by the caller, where
// it may be known at compile time.
[[gnu::always_inline]] inline static bool EmitRow(ReportOut* r, const TokenView_t* t, size_t len,
                                                  size_t offset, bool positions) {
    RowPrefix other; // formatted only for a value that is not one flag
    uint32_t ctx = t->ctx;
    const RowPrefix* prefix = ctx < std::size(r->prefix_of_kind) ? r->prefix_of_kind[ctx] : nullptr;
    if (prefix == nullptr) [[unlikely]] {
        other.len = FormatRowPrefix(other.text, t->ctx);
        prefix = &other;
    }
    // A position, the prefix, the text and its line feed: the sum of the
    // fixed parts is made before the test, which then takes one addition.
    constexpr size_t fixed = size_t{POSITION_MAX} + ROW_PREFIX_MAX + 1;
    if (r->used + len > sizeof r->buffer - fixed) [[unlikely]] {
        if (positions) {
            EmitPosition(r, offset);
        }
        Emit(r, prefix->text, prefix->len);
        Emit(r, t->data, len);
        Emit(r, "\n", 1);
        return r->ok;
    }
    if (positions) {
        EmitPosition(r, offset); // fits, as the row does
    }
    // The whole fixed-size prefix is copied, a few moves instead of a call;
    // the text then overwrites what lies past the prefix's own length. What
    // the row needs is read first: bytes stored into the buffer might alias
    // anything, so a field read after them is read again from memory.
    size_t prefix_len = prefix->len;
    const char* data = t->data;
    size_t used = r->used;
    char* p = r->buffer + used;
    memcpy(p, prefix->text, ROW_PREFIX_MAX);
    CopyShort(p + prefix_len, data, len);
    p[prefix_len + len] = '\n';
    r->used = used + prefix_len + len + 1;
    return true;
}

// The closing line, then everything out.
static bool FinishReport(ReportOut* r) {
    EmitText(r, "--------------------\n");
    FlushReport(r);
    return r->ok && fflush(r->out) == 0;
}

static TokenView_t ViewOf(const Token_t* t) {
    return TokenView_t{t->size, t->ctx, t->offset, t->data};
}

// A listed token is printed up to its terminating zero, which an
// embedder's token may hold before its size.
size_t FormatReportRow(TKN_CTX ctx, const char* text, size_t size, char* out, size_t capacity) {
    char prefix[ROW_PREFIX_MAX];
    std::string_view parts[] = {std::string_view(prefix, FormatRowPrefix(prefix, ctx)),
                                std::string_view(text, size)};
    return FormatParts(parts, 2, out, capacity);
}

static bool WriteListReport(const list_t* tkn_lst, const SourceMap_t* map, FILE* out) {
    ReportOut report;
    StartReport(&report, map, out);
    for (const node_t* n = tkn_lst->first; n != nullptr && report.ok; n = n->next) {
        TokenView_t view = ViewOf(TokenOf(n));
        EmitRow(&report, &view, strnlen(view.data, view.size),
                view.offset != NO_POSITION ? view.offset : SIZE_MAX, map != nullptr);
    }
    return FinishReport(&report);
}

// A report that has nothing to print from, or nowhere to print to, fails
// as a write that is refused does.
static bool RefuseReport() {
    errno = EINVAL;
    return false;
}

bool PrintReport(const list_t* tkn_lst, FILE* out) {
    return tkn_lst != nullptr && out != nullptr ? WriteListReport(tkn_lst, nullptr, out)
                                                : RefuseReport();
}

bool PrintReportWithPositions(const list_t* tkn_lst, const SourceMap_t* map, FILE* out) {
    return tkn_lst != nullptr && map != nullptr && out != nullptr
               ? WriteListReport(tkn_lst, map, out)
               : RefuseReport();
}

// The stream's rows into the report, with their positions or without: a
// drain is made for each, so that no row tests which.
template <bool positions> static void DrainReport(TokenStream_t* stream, ReportOut* r) {
    DrainSpans(stream, [r](const TokenView_t* view, TextSpan_t span) noexcept {
        return EmitRow(r, view, view->size, span.start, positions);
    });
}

// The rows are written as the stream lexes them, so a run holds no token
// beyond the few in flight; a write that fails ends the lexing too. A
// streamed text holds no zero byte: the text ends at the first one.
bool PrintStreamReport(TokenStream_t* stream, const SourceMap_t* map, FILE* out) {
    if (stream == nullptr || out == nullptr) {
        return RefuseReport();
    }
    ReportOut report;
    StartReport(&report, map, out);
    if (map != nullptr) {
        DrainReport<true>(stream, &report);
    } else {
        DrainReport<false>(stream, &report);
    }
    return FinishReport(&report);
}

// ===========================================================================
// Parser cursor
// ===========================================================================

Parser_t ParserInit(list_t* lst) {
    return Parser_t{ListGetIter(lst), lst, false, nullptr, stdout};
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

// Takes the token that fits, or sets `error` and what it expected and
// leaves the cursor on the token that did not fit.
static Token_t* Take(Parser_t* p, TKN_CTX ctx, const char* val) {
    Token_t* t = Peek(p);
    if (Fits(t, ctx, val)) {
        Advance(p);
        return t;
    }
    p->error = true;
    p->expected = val != nullptr ? val : "specific type";
    return nullptr;
}

enum { ITEM_PARTS_MAX = 6 };

// The line of an item, without its line feed, as texts to write one after
// another; returns how many. `a` is a declaration's name, an unknown token
// or the token an error found (empty at the end), `b` a declaration's size.
// An error's first part is "Syntax Error: ".
static size_t LineParts(ParsedKind kind, std::string_view a, std::string_view b,
                        const char* expected, std::string_view parts[ITEM_PARTS_MAX]) {
    switch (kind) {
    case PARSED_DECLARATION:
        parts[0] = "Defined variable '";
        parts[1] = a;
        parts[2] = "' with size ";
        parts[3] = b;
        parts[4] = " bytes.";
        return 5;
    case PARSED_UNKNOWN:
        parts[0] = "Unknown token: ";
        parts[1] = a;
        return 2;
    case PARSED_ERROR: break;
    }
    parts[0] = "Syntax Error: ";
    parts[1] = "Expected '";
    parts[2] = expected != nullptr ? expected : ""; // an item an embedder made may have none
    parts[3] = "', but found '";
    parts[4] = a.data() != nullptr ? a : "EOF";
    parts[5] = "'";
    return 6;
}

static std::string_view TextOf(const Token_t* t) {
    return t != nullptr ? std::string_view(t->data, t->size) : std::string_view();
}

static size_t ItemLine(const ParsedItem_t* item, std::string_view parts[ITEM_PARTS_MAX]) {
    const Token_t* a = item->kind == PARSED_DECLARATION ? item->name : item->found;
    return LineParts(item->kind, TextOf(a), TextOf(item->size), item->expected, parts);
}

// The parts and a line feed, as one line whatever other threads print.
static bool PrintParts(const std::string_view* parts, size_t count, FILE* out) {
    flockfile(out);
    for (size_t i = 0; i < count; i++) {
        fwrite(parts[i].data(), 1, parts[i].size(), out);
    }
    fputc('\n', out);
    bool written = !ferror(out);
    funlockfile(out);
    return written;
}

Token_t* Expect(Parser_t* p, TKN_CTX ctx, const char* val) {
    Token_t* t = Take(p, ctx, val);
    if (p->error) {
        flockfile(p->out); // one line, whole, whatever other threads print
        fputs("Syntax Error: ", p->out);
        PrintSyntaxError(p, p->out);
        fputc('\n', p->out);
        funlockfile(p->out);
    }
    return t;
}

void PrintSyntaxError(const Parser_t* p, FILE* out) {
    if (p == nullptr || out == nullptr || !p->error) {
        return;
    }
    ParsedItem_t item{PARSED_ERROR, 0,       0,
                      nullptr,      nullptr, static_cast<const Token_t*>(ListPeek(&p->iter)),
                      p->expected};
    std::string_view parts[ITEM_PARTS_MAX];
    size_t count = ItemLine(&item, parts);
    for (size_t i = 1; i < count; i++) { // without "Syntax Error: "
        fwrite(parts[i].data(), 1, parts[i].size(), out);
    }
}

size_t FormatParsedItem(const ParsedItem_t* item, char* out, size_t capacity) {
    std::string_view parts[ITEM_PARTS_MAX];
    return FormatParts(parts, ItemLine(item, parts), out, capacity);
}

// False, with errno telling why, when `out` is in error: one that failed
// before this call keeps its error, and its writes now may set no errno.
static bool Took(FILE* out, bool written) {
    if (written && !ferror(out)) {
        return true;
    }
    errno = errno != 0 ? errno : EIO;
    return false;
}

bool PrintParsedItem(const ParsedItem_t* item, FILE* out) {
    if (item == nullptr || out == nullptr) {
        errno = EINVAL;
        return false;
    }
    std::string_view parts[ITEM_PARTS_MAX];
    errno = 0;
    return Took(out, PrintParts(parts, ItemLine(item, parts), out));
}

// ===========================================================================
// Declaration parsing
// ===========================================================================

// Where ParseEach hands its items, and how many tokens it has taken.
typedef struct ParseSink {
    ParsedFn* each;
    void* context;
    size_t taken;
} ParseSink;

static void Hand(ParseSink* sink, ParsedItem_t item) {
    sink->each(sink->context, &item);
}

static Token_t* TakeCounted(Parser_t* p, ParseSink* sink, TKN_CTX ctx, const char* val) {
    Token_t* t = Take(p, ctx, val);
    sink->taken += t != nullptr ? 1 : 0;
    return t;
}

// The error in the declaration whose "var" is token `declaration`.
static void HandError(Parser_t* p, ParseSink* sink, size_t declaration) {
    Hand(sink, ParsedItem_t{PARSED_ERROR, sink->taken, 0, nullptr, nullptr, Peek(p), p->expected,
                            declaration});
}

// The rest of one declaration, just after its `var` (the token before
// `sink->taken`). The declaration is handed out before the ";" is tested, so
// a missing ";" follows it as an error.
static void ParseDeclarationRest(Parser_t* p, ParseSink* sink) {
    size_t first = sink->taken - 1;
    const Token_t* name = TakeCounted(p, sink, TOK_ID, nullptr);
    const Token_t* size = nullptr;
    if (!p->error) {
        TakeCounted(p, sink, TOK_OP, ":");
    }
    if (!p->error) {
        size = TakeCounted(p, sink, TOK_NUM, nullptr);
    }
    if (p->error) {
        return HandError(p, sink, first);
    }
    bool closed = Fits(Peek(p), TOK_OP, ";");
    Hand(sink,
         ParsedItem_t{PARSED_DECLARATION, first, closed ? 5u : 4u, name, size, nullptr, nullptr});
    TakeCounted(p, sink, TOK_OP, ";");
    if (p->error) {
        HandError(p, sink, first);
    }
}

static void PrintItem(void* out, const ParsedItem_t* item) {
    PrintParsedItem(item, static_cast<FILE*>(out));
}

void ParseVarDeclaration(Parser_t* p) {
    ParseSink sink{PrintItem, p->out, 1};
    ParseDeclarationRest(p, &sink);
}

// One declaration, or one unknown token, at the cursor.
static void ParseItem(Parser_t* p, ParseSink* sink) {
    if (Match(p, TOK_KEY, "var")) {
        sink->taken++;
        ParseDeclarationRest(p, sink);
    } else {
        Hand(sink,
             ParsedItem_t{PARSED_UNKNOWN, sink->taken, 1, nullptr, nullptr, Peek(p), nullptr});
        Advance(p);
        sink->taken++;
    }
}

// Reads declarations `var` name ":" size ";" and hands out every other token
// as unknown, until the list ends or the first syntax error. No recovery.
void ParseEach(Parser_t* p, ParsedFn* each, void* context) {
    ParseSink sink{each, context, 0};
    while (!p->error && Peek(p) != nullptr) {
        ParseItem(p, &sink);
    }
}

void Parse(Parser_t* p) {
    ParseEach(p, PrintItem, p->out);
}

// ===========================================================================
// Documents
// ===========================================================================

// A token's record: a byte of its kind's bit and whether its text is its
// own, then its start in the lexed text (after the start of the token
// before) and its size, as numbers of 7 bits a byte, and for a token with
// its own text its span's length. A token's text is its own when it is not
// the bytes written at its span: merged from pieces that stood apart, or
// holding a trigraph; such texts follow one another in `merged`. The others
// are read from the text as written, so the replaced text is not kept. A
// cursor's state is kept every MARK_EVERY tokens.
enum : uint8_t { RECORD_OWN_TEXT = 0x80 };
enum { MARK_EVERY = 64 };

typedef struct DocMark {
    size_t packed;
    size_t start;
    size_t merged;
} DocMark;

struct Document_s {
    std::string text;             // as read, up to its first zero byte
    SourceMap_t* map = nullptr;   // places offsets of the lexed text in `text`
    Lines_t* any_lines = nullptr; // the line feed's are the source map's
    std::vector<uint8_t> packed;
    std::string merged;
    std::vector<DocMark> marks;
    std::vector<size_t> starts; // as written, of every MARK_EVERY-th token, for searches
    size_t count = 0;
    size_t last_start = 0;
    size_t trigraphs_before = 0; // of the last token packed
    std::vector<TextSpan_t> comments;
    std::vector<DocDeclaration_t> declarations;
    bool error = false;
    size_t error_token = 0;
    size_t error_declaration = 0; // the "var" of the declaration the error cut short
    const char* expected = nullptr;
    ~Document_s() {
        LinesFree(any_lines);
        SourceMapFree(map);
    }
};

static void PutNumber(std::vector<uint8_t>* bytes, size_t n) {
    for (; n >= 0x80; n >>= 7) {
        bytes->push_back(static_cast<uint8_t>(n | 0x80));
    }
    bytes->push_back(static_cast<uint8_t>(n));
}

static size_t GetNumber(const uint8_t* bytes, size_t* at) {
    size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        uint8_t byte = bytes[(*at)++];
        n |= static_cast<size_t>(byte & 0x7f) << shift;
        if (byte < 0x80) {
            return n;
        }
    }
}

static bool HasTrigraphs(const Document_t* doc) {
    return doc->map->trigraph_count > 0;
}

// A span of the lexed text as written.
static TextSpan_t Written(const Document_t* doc, TextSpan_t span) {
    if (!HasTrigraphs(doc)) {
        return span;
    }
    TextSpan_t written = span; // every offset of the lexed text has its place
    SourceMapWritten(doc->map, span.start, &written.start);
    SourceMapWritten(doc->map, span.end, &written.end);
    return written;
}

// Whether the lexed span holds a trigraph's byte; spans come in order, so
// the trigraphs are walked once.
static bool HoldsTrigraph(Document_t* doc, TextSpan_t span) {
    const size_t* trigraphs = doc->map->trigraphs;
    size_t count = doc->map->trigraph_count;
    size_t& before = doc->trigraphs_before;
    while (before < count && trigraphs[before] < span.start) {
        before++;
    }
    return before < count && trigraphs[before] < span.end;
}

static void Pack(Document_t* doc, const TokenView_t* view, TextSpan_t span) {
    if (doc->count % MARK_EVERY == 0) {
        doc->marks.push_back(DocMark{doc->packed.size(), doc->last_start, doc->merged.size()});
        doc->starts.push_back(Written(doc, span).start);
    }
    bool own = span.end - span.start != view->size || HoldsTrigraph(doc, span);
    auto bit = static_cast<uint8_t>(std::countr_zero(static_cast<uint32_t>(view->ctx)));
    doc->packed.push_back(static_cast<uint8_t>(bit | (own ? RECORD_OWN_TEXT : 0)));
    PutNumber(&doc->packed, span.start - doc->last_start);
    PutNumber(&doc->packed, view->size);
    if (own) {
        PutNumber(&doc->packed, span.end - span.start);
        doc->merged.append(view->data, view->size);
    }
    doc->last_start = span.start;
    doc->count++;
}

static void KeepComment(void* context, TextSpan_t span) {
    auto* doc = static_cast<Document_t*>(context);
    doc->comments.push_back(Written(doc, span));
}

// The parser reads a window of the tokens: a declaration takes at most five
// ("var", the name, ":", the size, ";"), so six ahead of the cursor let it
// see what it would see in the whole list, and the tokens behind it go.
enum { PARSE_WINDOW = 6 };

// The parser's window: its tokens' nodes, records and texts are made once
// and used again, so the parse costs no allocation a token.
struct ParseWindow {
    list_t list{};
    node_t nodes[PARSE_WINDOW];
    Token_t tokens[PARSE_WINDOW];
    std::string texts[PARSE_WINDOW];
    node_t* spare = nullptr; // the nodes not in the list, linked
    ParseWindow() {
        for (node_t& node : nodes) {
            node.next = spare;
            spare = &node;
        }
    }
};

static void PushWindowToken(ParseWindow* window, const TokenView_t* view) {
    node_t* node = window->spare;
    size_t i = static_cast<size_t>(node - window->nodes);
    window->texts[i].assign(view->data, view->size); // may throw: the node is still spare
    window->spare = node->next;
    window->tokens[i] = Token_t{view->size, view->ctx, view->offset, window->texts[i].data()};
    node->data = &window->tokens[i];
    ListLinkAfter(&window->list, window->list.last, node);
}

static void LetGoBefore(ParseWindow* window, const node_t* cursor) {
    while (window->list.first != cursor) {
        node_t* node = ListUnlinkAfter(&window->list, nullptr);
        node->next = window->spare;
        window->spare = node;
    }
}

static void KeepItem(void* context, const ParsedItem_t* item) {
    auto* doc = static_cast<Document_t*>(context);
    if (item->kind == PARSED_DECLARATION) {
        doc->declarations.push_back(DocDeclaration_t{item->first, item->count});
    } else if (item->kind == PARSED_ERROR) {
        doc->error = true;
        doc->error_token = item->first;
        doc->error_declaration = item->declaration;
        doc->expected = item->expected;
    }
}

// The stream and the parser's window, released however the reading ends.
struct DocReader {
    TokenStream_t* stream = nullptr;
    ParseWindow window;
    bool failed = false;
    ~DocReader() {
        StreamClose(stream);
    }
};

// The next token into the document and, while the parser reads, into its
// window; false at the end.
static bool ReadToken(Document_t* doc, DocReader* reader, bool parsing) {
    TokenView_t view;
    TextSpan_t span;
    bool more = StreamNextSpan(reader->stream, &view, &span);
    if (reader->failed) {
        throw std::bad_alloc();
    }
    if (!more) {
        return false;
    }
    Pack(doc, &view, span);
    if (parsing) {
        PushWindowToken(&reader->window, &view);
    }
    return true;
}

// One walk of the chain over `lexed`: every token packed, every comment
// kept, and the parser run over a window of the tokens as they come.
static void ReadDocument(Document_t* doc, const char* lexed) {
    DocReader reader;
    reader.stream = OpenStream(lexed, KeepComment, doc, &reader.failed);
    if (reader.stream == nullptr) {
        throw std::bad_alloc();
    }
    Parser_t p = ParserInit(&reader.window.list);
    ParseSink sink{KeepItem, doc, 0};
    bool more = true;
    for (;;) {
        while (more && reader.window.list.size < PARSE_WINDOW) {
            more = ReadToken(doc, &reader, true);
            if (p.iter.current == nullptr) {
                p.iter.current = reader.window.list.first; // it stood at the window's end
            }
        }
        if (p.error || Peek(&p) == nullptr) {
            break;
        }
        ParseItem(&p, &sink);
        LetGoBefore(&reader.window, p.iter.current);
    }
    if (more) {
        DrainSpans(reader.stream,
                   [doc, &reader](const TokenView_t* view, TextSpan_t span) noexcept {
                       try {
                           if (!reader.failed) {
                               Pack(doc, view, span);
                           }
                       } catch (const std::bad_alloc&) {
                           reader.failed = true;
                       }
                       return !reader.failed;
                   });
        if (reader.failed) {
            throw std::bad_alloc();
        }
    }
}

// The tables grew by halves; what stays open holds only what they hold.
// Done once the replaced text is gone, so that the copies need no more
// memory than the reading did.
static Document_t* Finished(std::unique_ptr<Document_t> doc) {
    doc->packed.shrink_to_fit();
    doc->merged.shrink_to_fit();
    doc->comments.shrink_to_fit();
    doc->declarations.shrink_to_fit();
    return doc.release();
}

static Document_t* OpenDocument(std::string&& text) {
    auto doc = std::make_unique<Document_t>();
    doc->text = std::move(text);
    doc->text.resize(strlen(doc->text.c_str()));
    if (doc->text.capacity() > doc->text.size() + doc->text.size() / 8) {
        doc->text.shrink_to_fit(); // grown as it was edited; the line tables point into
                                   // it, so it settles first
    }
    doc->map = SourceMapMake(doc->text.c_str());
    if (doc->map == nullptr) {
        throw std::bad_alloc();
    }
    doc->any_lines = LinesEndingAny(doc->map->lines);
    if (doc->any_lines == nullptr) {
        throw std::bad_alloc();
    }
    if (!HasTrigraphs(doc.get())) {
        ReadDocument(doc.get(), doc->text.c_str());
        return Finished(std::move(doc));
    }
    {
        std::string replaced = doc->text; // for the chain only: the tokens keep what they need
        ResolveTrigraphs(replaced.data());
        ReadDocument(doc.get(), replaced.c_str());
    }
    return Finished(std::move(doc));
}

Document_t* DocumentOpen(const char* text, size_t size) {
    if (text == nullptr && size > 0) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        return OpenDocument(
            std::string(text != nullptr ? text : "", text != nullptr ? strnlen(text, size) : 0));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

Document_t* DocumentOpen(std::string&& text) {
    try {
        return OpenDocument(std::move(text));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

void DocumentClose(Document_t* doc) {
    delete doc;
}

const char* DocumentText(const Document_t* doc, size_t* size) {
    *size = doc->text.size();
    return doc->text.data();
}

size_t DocumentTokenCount(const Document_t* doc) {
    return doc->count;
}

// The token of the record at the cursor, which steps past it, with its
// span in the lexed text; its text is null unless it is its own, for it
// lies at the span as written (placing a span as written costs a search
// where the text had trigraphs, which a cursor on its way need not pay).
static DocToken_t ReadRecord(DocCursor_t* cursor) {
    const Document_t* doc = cursor->doc;
    const uint8_t* packed = doc->packed.data();
    uint8_t head = packed[cursor->packed++];
    size_t start = cursor->start + GetNumber(packed, &cursor->packed);
    size_t size = GetNumber(packed, &cursor->packed);
    size_t end = start + size;
    const char* text = nullptr;
    if ((head & RECORD_OWN_TEXT) != 0) {
        end = start + GetNumber(packed, &cursor->packed);
        text = doc->merged.data() + cursor->merged;
        cursor->merged += size;
    }
    cursor->start = start;
    cursor->index++;
    auto ctx = static_cast<TKN_CTX>(1u << (head & ~RECORD_OWN_TEXT));
    return DocToken_t{ctx, TextSpan_t{start, end}, text, size};
}

// A token read by ReadRecord, placed as written at `written`.
static DocToken_t Placed(const Document_t* doc, DocToken_t t, TextSpan_t written) {
    if (t.text == nullptr) {
        t.text = doc->text.data() + written.start;
    }
    t.span = written;
    return t;
}

DocCursor_t DocumentTokensFrom(const Document_t* doc, size_t index) {
    if (index >= doc->count) {
        return DocCursor_t{
            doc, doc->count, doc->packed.size(), doc->last_start, doc->merged.size(), SIZE_MAX};
    }
    const DocMark& mark = doc->marks[index / MARK_EVERY];
    DocCursor_t cursor{doc,     index - index % MARK_EVERY, mark.packed, mark.start, mark.merged,
                       SIZE_MAX};
    while (cursor.index < index) {
        ReadRecord(&cursor);
    }
    return cursor;
}

// A span of the lexed text as written, for a cursor that reads on: the
// trigraphs before its tokens are counted as it goes, so that reading every
// token places them all in one walk over the trigraphs.
static TextSpan_t WrittenOnward(DocCursor_t* cursor, TextSpan_t lexed) {
    const Document_t* doc = cursor->doc;
    if (!HasTrigraphs(doc)) {
        return lexed;
    }
    const size_t* trigraphs = doc->map->trigraphs;
    size_t count = doc->map->trigraph_count;
    if (cursor->trigraphs == SIZE_MAX) {
        cursor->trigraphs = static_cast<size_t>(
            std::lower_bound(trigraphs, trigraphs + count, lexed.start) - trigraphs);
    }
    size_t start = WrittenOnward(lexed.start, &cursor->trigraphs, TrigraphsOf(doc->map));
    size_t inside = cursor->trigraphs;
    return TextSpan_t{start, WrittenOnward(lexed.end, &inside, TrigraphsOf(doc->map))};
}

bool DocumentNextToken(DocCursor_t* cursor, DocToken_t* token) {
    if (cursor->index >= cursor->doc->count) {
        return false;
    }
    DocToken_t t = ReadRecord(cursor);
    *token = Placed(cursor->doc, t, WrittenOnward(cursor, t.span));
    return true;
}

size_t DocumentTokenBefore(const Document_t* doc, size_t offset) {
    // The first mark past `offset`: the token lies in the stretch before it.
    const std::vector<size_t>& starts = doc->starts;
    size_t mark = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                      starts.begin());
    size_t found = doc->count;
    DocCursor_t cursor = DocumentTokensFrom(doc, mark > 0 ? (mark - 1) * MARK_EVERY : 0);
    DocToken_t token;
    for (size_t at = cursor.index; DocumentNextToken(&cursor, &token); at++) {
        if (token.span.start > offset) {
            break;
        }
        found = at;
    }
    return found;
}

size_t DocumentCommentCount(const Document_t* doc) {
    return doc->comments.size();
}

TextSpan_t DocumentComment(const Document_t* doc, size_t index) {
    return doc->comments[index];
}

const Lines_t* DocumentLines(const Document_t* doc, LineEnds ends) {
    return ends == LINE_ENDS_LF ? doc->map->lines : doc->any_lines;
}

size_t DocumentDeclarationCount(const Document_t* doc) {
    return doc->declarations.size();
}

DocDeclaration_t DocumentDeclaration(const Document_t* doc, size_t index) {
    return doc->declarations[index];
}

bool DocumentSyntaxError(const Document_t* doc, size_t* token, const char** expected) {
    if (doc->error) {
        *token = doc->error_token;
        *expected = doc->expected;
    }
    return doc->error;
}

bool DocumentErrorDeclaration(const Document_t* doc, size_t* var_token) {
    if (doc->error) {
        *var_token = doc->error_declaration;
    }
    return doc->error;
}

DocItemCursor_t DocumentItems(const Document_t* doc) {
    return DocItemCursor_t{DocumentTokensFrom(doc, 0), 0, false};
}

// The items that ParseEach handed out, again from what the document kept:
// every "var" that is no accepted declaration's is where the error came.
bool DocumentNextItem(DocItemCursor_t* cursor, DocItem_t* item) {
    const Document_t* doc = cursor->tokens.doc;
    if (cursor->ended) {
        return false;
    }
    size_t at = cursor->tokens.index;
    DocToken_t t;
    if (cursor->declaration < doc->declarations.size() &&
        doc->declarations[cursor->declaration].first == at) {
        const DocDeclaration_t& d = doc->declarations[cursor->declaration++];
        *item = DocItem_t{PARSED_DECLARATION, at, d.count, nullptr, cursor->tokens};
        for (size_t i = 0; i < d.count; i++) {
            DocumentNextToken(&cursor->tokens, &t);
        }
        return true;
    }
    DocCursor_t ahead = cursor->tokens;
    bool more = DocumentNextToken(&ahead, &t);
    bool stop =
        doc->error && (at == doc->error_token ||
                       (more && std::string_view(t.text, t.size) == "var" && t.ctx == TOK_KEY));
    if (stop || !more) {
        cursor->ended = true;
        *item = DocItem_t{PARSED_ERROR, doc->error_token, 0, doc->expected,
                          at == doc->error_token ? cursor->tokens : DocCursor_t{}};
        return doc->error;
    }
    *item = DocItem_t{PARSED_UNKNOWN, at, 1, nullptr, cursor->tokens};
    cursor->tokens = ahead;
    return true;
}

// The text of token `index`; empty past the last.
// The text of the token `skip` places after the item's first, read on from
// the item's cursor when it has one: a search costs tens of records.
static std::string_view ItemTokenText(const Document_t* doc, const DocItem_t* item, size_t skip) {
    bool placed = item->at.doc == doc && item->at.index == item->first;
    DocCursor_t cursor = placed ? item->at : DocumentTokensFrom(doc, item->first);
    for (; skip > 0 && cursor.index < doc->count; skip--) {
        ReadRecord(&cursor);
    }
    if (cursor.index >= doc->count) {
        return std::string_view();
    }
    DocToken_t t = ReadRecord(&cursor);
    t = Placed(doc, t, Written(doc, t.span));
    return std::string_view(t.text, t.size);
}

static size_t DocItemLine(const Document_t* doc, const DocItem_t* item,
                          std::string_view parts[ITEM_PARTS_MAX]) {
    bool declaration = item->kind == PARSED_DECLARATION;
    std::string_view a = ItemTokenText(doc, item, declaration ? 1 : 0);
    std::string_view b = declaration ? ItemTokenText(doc, item, 3) : std::string_view();
    return LineParts(item->kind, a, b, item->expected, parts);
}

size_t DocumentFormatItem(const Document_t* doc, const DocItem_t* item, char* out,
                          size_t capacity) {
    std::string_view parts[ITEM_PARTS_MAX];
    return FormatParts(parts, DocItemLine(doc, item, parts), out, capacity);
}

// The report from the packed tokens: each row's position comes from its
// offset in the lexed text, as the program's rows do.
bool DocumentPrintReport(const Document_t* doc, bool positions, FILE* out) {
    std::unique_ptr<ReportOut> r(new (std::nothrow) ReportOut);
    if (r == nullptr) {
        errno = ENOMEM;
        return false;
    }
    StartReport(r.get(), positions ? doc->map : nullptr, out);
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
        TokenView_t view{t.size, t.ctx, TokenOffset(cursor.start), t.text};
        EmitRow(r.get(), &view, t.size, cursor.start, r->map != nullptr);
    }
    return FinishReport(r.get());
}

size_t DocumentFormatSyntaxError(const Document_t* doc, char* out, size_t capacity) {
    if (!doc->error) {
        return FormatParts(nullptr, 0, out, capacity);
    }
    DocItem_t item{PARSED_ERROR, doc->error_token, 0, doc->expected};
    std::string_view parts[ITEM_PARTS_MAX];
    size_t count = DocItemLine(doc, &item, parts);
    return FormatParts(parts + 1, count - 1, out, capacity); // without "Syntax Error: "
}

// The lines reach the output before it says they did, as a report's do.
bool DocumentPrintParse(const Document_t* doc, FILE* out) {
    DocItemCursor_t cursor = DocumentItems(doc);
    bool written = true;
    std::string_view parts[ITEM_PARTS_MAX];
    errno = 0;
    for (DocItem_t item; DocumentNextItem(&cursor, &item);) {
        written = PrintParts(parts, DocItemLine(doc, &item, parts), out) && written;
    }
    return Took(out, fflush(out) == 0 && written);
}

// ===========================================================================
// Steps
// ===========================================================================

static_assert(STEP_COUNT == 2 + LIST_PASS_COUNT,
              "a step for the trigraphs, the scanner, each pass");

struct Steps_s {
    std::string text;     // as read, up to its first zero byte
    std::string replaced; // after trigraph replacement
    SourceMap_t* map = nullptr;
    // The texts that merges made; every other token's text lies in
    // `replaced` or in a table of the passes.
    std::vector<std::unique_ptr<char, FreeBlock>> merged;
    std::vector<StepToken_t> tokens[STEP_COUNT];
    ~Steps_s() {
        SourceMapFree(map);
    }
};

const char* StepName(size_t step) {
    if (step == 0) {
        return "ResolveTrigraphs";
    }
    if (step == 1) {
        return "InitialScanner";
    }
    return step < STEP_COUNT ? LIST_PASSES[step - 2].name : nullptr;
}

// The source of a pass that runs on the tokens a step left: each as the
// piece it was when the chain handed it on, so the pass makes of them what
// it makes in a stream, and each pass runs once however many steps follow.
struct StepSource {
    Stage_t stage; // first, so that the pass's stage reaches the rest
    const StepToken_t* next;
    const StepToken_t* end;
};

static bool PullStepToken(Stage_t* stage, Piece_t* out) {
    StepSource* source = reinterpret_cast<StepSource*>(stage);
    if (source->next == source->end) {
        return false;
    }
    const StepToken_t* t = source->next++;
    *out = Piece_t{t->text, t->size, t->ctx, t->span.start, t->span.end, nullptr, nullptr};
    return true;
}

// Row I of LIST_PASSES pulling from a StepSource, which is inlined into it.
template <size_t I> static bool PullStepStage(Stage_t* stage, Piece_t* out) {
    constexpr auto pull = LIST_PASSES[I].pull;
    return pull(stage, out, StageInput{PullStepToken, stage->input});
}

// Lets go of what a stage still holds, however its step ends.
struct StageReleaser {
    Stage_t* stage;
    ~StageReleaser() {
        ReleaseStage(stage);
    }
};

// Keeps each piece that `stage` hands out as a token of step `step`, with
// spans of the replaced text; a merged text is kept with the steps.
static void ReadStep(Steps_t* steps, size_t step, Stage_t* stage, const bool* failed) {
    StageReleaser releaser{stage};
    std::vector<StepToken_t>& tokens = steps->tokens[step];
    for (Piece_t p; Pull(stage, &p);) {
        std::unique_ptr<char, FreeBlock> own(p.own);
        if (*failed) {
            throw std::bad_alloc();
        }
        if (own != nullptr) {
            steps->merged.push_back(std::move(own));
        }
        tokens.push_back(StepToken_t{p.ctx, step == 1 ? STEP_SCANNED : STEP_LEFT, STEP_KEPT,
                                     TextSpan_t{p.offset, p.end}, p.text, p.size, SIZE_MAX,
                                     SIZE_MAX});
    }
}

// The scanner's pieces of the replaced text.
static void ScanStep(Steps_t* steps) {
    Stage_t scanner{};
    StartScanner(&scanner, steps->replaced.c_str());
    bool failed = false;
    ReadStep(steps, 1, &scanner, &failed);
}

static bool Overlap(TextSpan_t a, TextSpan_t b) {
    return a.start < b.end && b.start < a.end;
}

// What step `step` made of the tokens of the step before, from their spans:
// both lie in order in the text, so one walk over the two pairs them.
static void LinkSteps(std::vector<StepToken_t>& before, std::vector<StepToken_t>& after) {
    for (StepToken_t& b : before) {
        b.done = STEP_DROPPED;
    }
    size_t i = 0;
    for (size_t k = 0; k < after.size(); k++) {
        StepToken_t& a = after[k];
        while (i < before.size() && before[i].span.end <= a.span.start) {
            i++;
        }
        size_t last = i;
        while (last + 1 < before.size() && Overlap(before[last + 1].span, a.span)) {
            last++;
        }
        StepToken_t& first = before[i];
        a.from = i;
        if (last > i) {
            a.made = STEP_MERGED;
            first.done = STEP_MERGED;
            for (size_t j = i + 1; j <= last; j++) {
                before[j].done = STEP_ABSORBED;
                before[j].to = k;
            }
        } else if (first.span.start == a.span.start && first.span.end == a.span.end) {
            a.made = first.ctx == a.ctx ? STEP_LEFT : STEP_RELABELLED;
            first.done = a.made;
        } else {
            a.made = STEP_CUT;
            first.done = STEP_CUT;
        }
        if (first.to == SIZE_MAX) {
            first.to = k;
        }
        i = last;
    }
}

// What pass `step - 2`, pulled with `pull`, makes of the tokens of the step
// before.
static void PassStep(Steps_t* steps, size_t step, PullFn* pull) {
    const std::vector<StepToken_t>& before = steps->tokens[step - 1];
    StepSource source{};
    source.stage.pull = PullStepToken;
    source.next = before.data();
    source.end = before.data() + before.size();
    Stage_t pass{};
    bool failed = false;
    pass.pull = pull;
    pass.input = &source.stage;
    pass.failed = &failed;
    steps->tokens[step].reserve(before.size());
    ReadStep(steps, step, &pass, &failed);
    LinkSteps(steps->tokens[step - 1], steps->tokens[step]);
}

template <size_t... I> static void PassSteps(Steps_t* steps, std::index_sequence<I...>) {
    (PassStep(steps, 2 + I, PullStepStage<I>), ...);
}

// The spans of a step's tokens, of the replaced text, as written, as
// SourceMapWritten gives them: they lie in order, so one walk over the
// trigraphs serves them all.
static void SpansAsWritten(const SourceMap_t* map, std::vector<StepToken_t>& tokens) {
    size_t before = 0; // the trigraphs before the offset last mapped
    for (StepToken_t& t : tokens) {
        t.span.start = WrittenOnward(t.span.start, &before, TrigraphsOf(map));
        t.span.end = WrittenOnward(t.span.end, &before, TrigraphsOf(map));
    }
}

static Steps_t* OpenSteps(const char* text, size_t size) {
    auto steps = std::make_unique<Steps_t>();
    steps->text.assign(text, strnlen(text, size));
    steps->map = SourceMapMake(steps->text.c_str());
    if (steps->map == nullptr) {
        throw std::bad_alloc();
    }
    steps->replaced = steps->text;
    ResolveTrigraphs(steps->replaced.data());
    steps->replaced.resize(strlen(steps->replaced.c_str()));
    ScanStep(steps.get());
    PassSteps(steps.get(), std::make_index_sequence<LIST_PASS_COUNT>());
    for (std::vector<StepToken_t>& tokens : steps->tokens) {
        SpansAsWritten(steps->map, tokens);
    }
    return steps.release();
}

Steps_t* StepsOpen(const char* text, size_t size) {
    if (text == nullptr && size > 0) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        return OpenSteps(text != nullptr ? text : "", size);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

void StepsClose(Steps_t* steps) {
    delete steps;
}

size_t StepsTrigraphCount(const Steps_t* steps) {
    return steps->map->trigraph_count;
}

TextSpan_t StepsTrigraph(const Steps_t* steps, size_t index, size_t* replaced_at) {
    *replaced_at = steps->map->trigraphs[index];
    size_t written = *replaced_at + 2 * index; // two bytes fewer for each trigraph before
    return TextSpan_t{written, written + 3};
}

const char* StepsReplacedText(const Steps_t* steps, size_t* size) {
    *size = steps->replaced.size();
    return steps->replaced.data();
}

size_t StepTokenCount(const Steps_t* steps, size_t step) {
    return step < STEP_COUNT ? steps->tokens[step].size() : 0;
}

const StepToken_t* StepTokens(const Steps_t* steps, size_t step) {
    return step < STEP_COUNT ? steps->tokens[step].data() : nullptr;
}

} // namespace orvane
