// What each operation of the header does with what its contract calls a
// caller's slip: null pointers, an index out of range, a second close, a
// syntax error that never happened. None may crash or write anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"
#include "support.hpp"

namespace orvane {
namespace {

// Bytes written to a temporary file by `write`.
template <typename Write> std::string Written(Write write) {
    FILE* out = tmpfile();
    EXPECT_NE(out, nullptr);
    write(out);
    std::string bytes(static_cast<size_t>(ftell(out)), '\0');
    rewind(out);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    fclose(out);
    return bytes;
}

TEST(Contracts, ReleasingNullDoesNothing) {
    ListFree(nullptr, ClearTokens);
    StreamClose(nullptr);
    ClearTokens(nullptr);
    SourceMapFree(nullptr);
    ResolveTrigraphs(nullptr);
}

TEST(Contracts, NullTextsMakeNothing) {
    EXPECT_EQ(StreamOpen(nullptr), nullptr);
    errno = 0;
    EXPECT_EQ(SourceMapMake(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(IsWhitespace(nullptr));

    list_t* lst = ListInit(nullptr);
    LexSource(nullptr, lst);
    const char* ab = "ab";
    PushToken(nullptr, ab, ab + 2, TOK_RAW);
    LexSource("int x;", nullptr);
    EXPECT_EQ(lst->size, 0);
    list_iter_t none = ListGetIter(nullptr);
    EXPECT_TRUE(ListAtEnd(&none));
    ListFree(lst, ClearTokens);
}

// Each writer refuses a null list, stream, map or output as a failed write:
// false, errno EINVAL, and not one byte.
TEST(Contracts, ReportsWithNothingToPrintOrNowhereToPrintFail) {
    list_t* lst = test::MakeList({test::Raw("x")});
    SourceMap_t* map = SourceMapMake("x");
    ASSERT_NE(map, nullptr);
    const struct {
        const char* call;
        bool (*report)(list_t*, SourceMap_t*, FILE*);
    } cases[] = {
        {"PrintReport(null)",
         [](list_t*, SourceMap_t*, FILE* f) { return PrintReport(nullptr, f); }},
        {"PrintReport(lst, null)",
         [](list_t* l, SourceMap_t*, FILE*) { return PrintReport(l, nullptr); }},
        {"PrintReportWithPositions(null, map)",
         [](list_t*, SourceMap_t* m, FILE* f) { return PrintReportWithPositions(nullptr, m, f); }},
        {"PrintReportWithPositions(lst, null)",
         [](list_t* l, SourceMap_t*, FILE* f) { return PrintReportWithPositions(l, nullptr, f); }},
        {"PrintStreamReport(null)",
         [](list_t*, SourceMap_t*, FILE* f) { return PrintStreamReport(nullptr, nullptr, f); }},
        {"PrintStreamReport(stream, null)",
         [](list_t*, SourceMap_t*, FILE*) {
             TokenStream_t* stream = StreamOpen("x");
             bool ok = PrintStreamReport(stream, nullptr, nullptr);
             StreamClose(stream);
             return ok;
         }},
    };
    for (const auto& tc : cases) {
        errno = 0;
        bool ok = true;
        std::string bytes = Written([&](FILE* out) { ok = tc.report(lst, map, out); });
        EXPECT_FALSE(ok) << tc.call;
        EXPECT_EQ(errno, EINVAL) << tc.call;
        EXPECT_EQ(bytes, "") << tc.call;
    }
    Position_t at;
    EXPECT_FALSE(SourceMapFind(nullptr, 0, &at));
    EXPECT_FALSE(SourceMapFind(map, 0, nullptr));
    SourceMapFree(map);
    test::FreeTokens(lst);
}

TEST(Contracts, AParserOnNoListStandsAtTheEnd) {
    Parser_t p = ParserInit(nullptr);
    EXPECT_EQ(Peek(&p), nullptr);
    EXPECT_EQ(Written([&](FILE* out) {
                  p.out = out;
                  Parse(&p);
              }),
              "");
    EXPECT_FALSE(p.error);
}

TEST(Contracts, PrintSyntaxErrorWithoutAnErrorPrintsNothing) {
    list_t* lst = test::MakeList({test::Raw("x")});
    Parser_t p = ParserInit(lst);
    EXPECT_EQ(Written([&](FILE* out) { PrintSyntaxError(&p, out); }), "");
    EXPECT_EQ(Written([&](FILE* out) { PrintSyntaxError(nullptr, out); }), "");
    p.out = tmpfile();
    EXPECT_EQ(Expect(&p, TOK_KEY, "var"), nullptr);
    fclose(p.out);
    EXPECT_EQ(Written([&](FILE* out) { PrintSyntaxError(&p, out); }),
              "Expected 'var', but found 'x'");
    PrintSyntaxError(&p, nullptr);
    test::FreeTokens(lst);
}

TEST(Contracts, ListSplitTokenCutsOnlyWithinTheToken) {
    for (size_t index : {size_t{0}, size_t{3}, size_t{4}, SIZE_MAX}) {
        list_t* lst = test::MakeList({test::Raw("abc")});
        ListSplitToken(lst, lst->first, index);
        EXPECT_EQ(test::Rows(lst), std::vector<test::Row>{test::Raw("abc")}) << "index " << index;
        test::ExpectListInvariants(lst);
        test::FreeTokens(lst);
    }
    list_t* lst = test::MakeList({test::Raw("abc")});
    ListSplitToken(nullptr, lst->first, 1);
    ListSplitToken(lst, nullptr, 1);
    EXPECT_EQ(lst->size, 1);
    test::FreeTokens(lst);
}

// A second close reads a block that the first freed: a debug build's
// assertion or the address sanitizer stops it. A release build has neither,
// so there it is not tried.
TEST(Contracts, ASecondCloseIsCaughtInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds do not check for a second close";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TokenStream_t* stream = StreamOpen("int x;");
            StreamClose(stream);
            StreamClose(stream);
        },
        "closed twice|use-after-free");
    EXPECT_DEATH(
        {
            SourceMap_t* map = SourceMapMake("int x;");
            SourceMapFree(map);
            SourceMapFree(map);
        },
        "freed twice|use-after-free|double-free");
#endif
}

#ifndef ORVANE_SANITIZED
// The blocks in use, small and mapped: what a leak would leave behind.
size_t InUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Holds this process to the address space it has and `headroom` more.
void HoldAddressSpace(size_t headroom) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    limit.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    setrlimit(RLIMIT_AS, &limit);
}

// Whether `check` holds when run in a child process, which may then hold
// itself to a small address space and set handlers of its own.
template <typename Check> bool HoldsInChild(Check check) {
    pid_t child = fork();
    if (child == 0) {
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return child != -1 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

int OpenDescriptors() {
    int open = 0;
    for (int fd = 0; fd < 256; fd++) {
        open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return open;
}

// An out-of-memory handler may throw, as a language binding's does: what
// the call made on its way is let go. Memory runs out in a child held to a
// small address space, in the copy of a token some 40 MB long and in a
// read as long.
TEST(Contracts, AThrowingOutOfMemoryHandlerLeavesNothingBehind) {
    std::string dots = "1";
    for (int i = 0; i < (20 << 20); i++) {
        dots += ".1";
    }
    std::string path = std::filesystem::temp_directory_path() /
                       ("orvane-contract-" + std::to_string(getpid()) + ".orv");
    std::ofstream(path, std::ios::binary) << dots;
    bool clean = HoldsInChild([&] {
        SetOutOfMemoryHandler([] { throw std::bad_alloc(); });
        HoldAddressSpace(32 << 20);
        // What the libraries keep once a file was opened and a text lexed.
        free(LoadFile("/dev/null"));
        list_t* warm = ListInit(nullptr);
        LexSource("1.1", warm);
        ListFree(warm, ClearTokens);
        int failures = 0;
        size_t before = InUse();
        // Over and over: the allocator keeps a few freed blocks of each size
        // aside, counted as in use, so a small block left behind once could
        // hide among them.
        for (int i = 0; i < 8; i++) {
            list_t* tokens = ListInit(nullptr);
            try {
                LexSource(dots.c_str(), tokens);
            } catch (const std::bad_alloc&) {
                failures++;
            }
            ListFree(tokens, ClearTokens);
        }
        int open = OpenDescriptors();
        try {
            free(LoadFile(path.c_str()));
        } catch (const std::bad_alloc&) {
            failures++;
        }
        return failures == 9 && InUse() <= before && OpenDescriptors() == open;
    });
    std::filesystem::remove(path);
    EXPECT_TRUE(clean);
}

// The sizes of the tokens of `lst`, in order.
std::vector<size_t> TokenSizes(const list_t* lst) {
    std::vector<size_t> sizes;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        sizes.push_back(static_cast<const Token_t*>(n->data)->size);
    }
    return sizes;
}

// A list pass that runs out of memory, its handler throwing, keeps the
// nodes it had not passed on, as they stood, and leaves nothing behind:
// here a number merged from pieces 1 MB long that stand apart, in a small
// address space, twice, so that what the runtime keeps once is not counted.
TEST(Contracts, AListPassThatRunsOutOfMemoryKeepsItsNodes) {
    EXPECT_TRUE(HoldsInChild([] {
        SetOutOfMemoryHandler([] { throw std::bad_alloc(); });
        std::string digits(1 << 20, '1');
        list_t* lst = ListInit(nullptr);
        for (int i = 0; i < 40; i++) {
            ListPushBack(lst, NewToken(digits.data(), digits.size(), TOK_RAW));
            ListPushBack(lst, NewToken(".", 1, TOK_RAW));
        }
        ListPushBack(lst, NewToken(digits.data(), digits.size(), TOK_RAW));
        std::vector<size_t> sizes = TokenSizes(lst);
        HoldAddressSpace(32 << 20);
        auto fails_and_keeps = [&] {
            try {
                MunchFloats(lst);
            } catch (const std::bad_alloc&) {
                return TokenSizes(lst) == sizes;
            }
            return false;
        };
        bool first = fails_and_keeps();
        size_t before = InUse();
        bool again = fails_and_keeps();
        bool nothing_left = InUse() <= before;
        ListFree(lst, ClearTokens);
        return first && again && nothing_left;
    }));
}
#endif

TEST(QuoteFileName, AsGnuToolsQuoteANameForAShell) {
    const struct {
        const char* name;
        const char* always; // as a diagnostic quotes any name
        const char* bare;   // as FILE:LINE:COL: writes it
    } cases[] = {
        {"x.orv", "'x.orv'", "x.orv"},
        {"", "''", "''"},
        {"sp ace", "'sp ace'", "'sp ace'"},
        {"it's", "\"it's\"", "\"it's\""},
        {"a'b\"c", "'a'\\''b\"c'", "'a'\\''b\"c'"},
        {"a'$b", "'a'\\''$b'", "'a'\\''$b'"},
        {"a\nb", "'a'$'\\n''b'", "'a'$'\\n''b'"},
        {"a\x1b[31mb", "'a'$'\\033''[31mb'", "'a'$'\\033''[31mb'"},
        {"a\n", "'a'$'\\n'", "'a'$'\\n'"},
        {"\xff", "''$'\\377'", "''$'\\377'"},
        {"\xc2\x9b", "''$'\\302\\233'", "''$'\\302\\233'"}, // C1 control in UTF-8
        {"\xe2\x82", "''$'\\342\\202'", "''$'\\342\\202'"}, // cut short
        {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'", "\xc3\xa9t\xc3\xa9"},
        {"~x", "'~x'", "'~x'"},
        {"x~#", "'x~#'", "x~#"},
    };
    for (const auto& tc : cases) {
        for (bool always : {true, false}) {
            const std::string expected = always ? tc.always : tc.bare;
            char quoted[64];
            EXPECT_EQ(QuoteFileName(tc.name, always, quoted, sizeof quoted), expected.size());
            EXPECT_EQ(quoted, expected) << "name: " << tc.name;
        }
    }
}

TEST(QuoteFileName, WritesWhatFitsAndCountsTheRest) {
    char small[5] = "....";
    EXPECT_EQ(QuoteFileName("a\nb", true, small, sizeof small), 11u);
    EXPECT_STREQ(small, "'a'$");
    EXPECT_EQ(QuoteFileName("a\nb", true, nullptr, 0), 11u);
}

} // namespace
} // namespace orvane
