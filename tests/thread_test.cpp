// The front end keeps no mutable state outside the list or stream it is
// given: runs of the whole chain and of a stream on separate threads, each
// on its own input, give the same reports, tokens and parser lines as one
// thread does. ThreadSanitizer checks it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneCompiler.hpp"

namespace orvane {
namespace {

struct Result {
    std::string report;
    bool parse_error;
    std::string streamed;        // the texts a stream over the same text hands out
    std::string streamed_report; // the report printed from a stream's views
};

// What `write` writes into memory, or "unwritten".
template <typename Write> std::string Written(Write write) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    bool written = write(out);
    fclose(out);
    std::string result = written ? std::string(text, size) : "unwritten";
    free(text);
    return result;
}

// Lexes, prints, parses and frees one text, as an embedder would.
Result RunWholeChain(const std::string& text) {
    char* data = CopyText(text.data(), text.size());
    ResolveTrigraphs(data);
    list_t* tokens = ListInit(nullptr);
    LexSource(data, tokens);
    std::string streamed;
    TokenStream_t* stream = StreamOpen(data);
    for (Token_t* t; (t = StreamNext(stream)) != nullptr;) {
        streamed.append(t->data, t->size).push_back('\n');
        ClearTokens(t);
    }
    StreamClose(stream);

    Result result{Written([&](FILE* out) { return PrintReport(tokens, out); }), false, streamed,
                  Written([&](FILE* out) {
                      TokenStream_t* views = StreamOpen(data);
                      bool written = PrintStreamReport(views, nullptr, out);
                      StreamClose(views);
                      return written;
                  })};
    free(data);

    Parser_t parser = ParserInit(tokens);
    Parse(&parser);
    result.parse_error = parser.error;
    ListFree(tokens, ClearTokens);
    return result;
}

// Distinct inputs that together reach every pass, the parser's declarations,
// its unknown tokens and a syntax error.
std::vector<std::string> Inputs() {
    std::vector<std::string> inputs;
    for (int i = 0; i < 8; i++) {
        std::ostringstream text;
        for (int line = 0; line < 200; line++) {
            text << "var v" << i << "_" << line << " : " << line * (i + 1) << ";\n";
            text << "??=define x" << i << " 1.5e-3 + 2E+" << line
                 << " <<= a->b /* c */ \"s\\\"\";\n";
        }
        if (i % 2 == 1) {
            text << "var broken" << i << " 8";
        }
        inputs.push_back(text.str());
    }
    return inputs;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(Threads, SeparateListsAndStreamsOnSeparateThreadsGiveTheSingleThreadedResults) {
    const std::vector<std::string> inputs = Inputs();
    constexpr int kRounds = 5;

    testing::internal::CaptureStdout();
    std::vector<Result> expected;
    for (int round = 0; round < kRounds; round++) {
        for (const std::string& input : inputs) {
            expected.push_back(RunWholeChain(input));
        }
    }
    const std::string single_threaded_lines = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    std::vector<Result> got(expected.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < inputs.size(); t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; round++) {
                got[round * inputs.size() + t] = RunWholeChain(inputs[t]);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string threaded_lines = testing::internal::GetCapturedStdout();

    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("input " + std::to_string(i % inputs.size()) + ", round " +
                     std::to_string(i / inputs.size()));
        EXPECT_EQ(got[i].report, expected[i].report);
        EXPECT_EQ(got[i].parse_error, expected[i].parse_error);
        EXPECT_EQ(got[i].streamed, expected[i].streamed);
        EXPECT_EQ(got[i].streamed_report, expected[i].report);
        EXPECT_EQ(got[i].streamed_report, expected[i].streamed_report);
    }
    // The parser's lines interleave across threads, but none is lost or torn.
    EXPECT_EQ(SortedLines(threaded_lines), SortedLines(single_threaded_lines));
}

} // namespace
} // namespace orvane
