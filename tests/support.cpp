/*
 * Tests describe token lists as rows: one helper builds a list from them, another copies a list
 * back out, and a pass under test runs between the two. Source text takes another way in, through
 * trigraph replacement and then the whole lexer or its passes one by one. Lists that went through
 * passes here are checked for consistency before their rows are compared.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::test {

std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << "{" << CtxToString(row.ctx) << ", \"" << row.text << "\"}";
}

std::string ReadFile(const std::string& path) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> GoldenSources() {
    std::vector<std::string> texts;
    // Iteration order is unspecified, so callers can't rely on the order of the texts.
    for (const auto& entry : std::filesystem::directory_iterator(TESTS_DIR "/golden")) {
        if (entry.path().extension() == ".orv") {
            texts.push_back(ReadFile(entry.path()));
        }
    }
    return texts;
}

list_t* Lexed(const std::string& text) {
    // Trigraphs are replaced in place, which needs a writable copy.
    char* data = CopyText(text.data(), text.size());
    ResolveTrigraphs(data);
    list_t* lst = ListInit(nullptr);
    LexSource(data, lst);
    free(data);
    return lst;
}

Row Raw(std::string text) {
    return Row{TOK_RAW, std::move(text)};
}

void ExpectListInvariants(const list_t* lst) {
    // A failed ASSERT leaves only this function; the caller carries on.
    ASSERT_EQ(lst->first == nullptr, lst->last == nullptr);
    ASSERT_EQ(lst->first == nullptr, lst->size == 0);
    int count = 0;
    const node_t* last = nullptr;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        // Exactly one bit may be set: 0x0300 has two and fails, as does 0.
        EXPECT_EQ(std::popcount(static_cast<uint32_t>(t->ctx)), 1) << "token " << count;
        EXPECT_EQ(t->size, strlen(t->data)) << "token " << count;
        last = n;
        count++;
    }
    EXPECT_EQ(count, lst->size);
    EXPECT_EQ(last, lst->last);
}

list_t* MakeList(const std::vector<Row>& rows) {
    list_t* lst = ListInit(nullptr);
    for (const Row& row : rows) {
        ListPushBack(lst, NewToken(row.text.data(), row.text.size(), row.ctx));
    }
    return lst;
}

std::vector<Row> Rows(const list_t* lst) {
    std::vector<Row> rows;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        rows.push_back(Row{t->ctx, std::string(t->data, t->size)});
    }
    return rows;
}

void FreeTokens(list_t* lst) {
    ListFree(lst, ClearTokens);
}

list_t* ListUpTo(const std::string& text, ListPassFunction last) {
    char* data = CopyText(text.data(), text.size());
    ResolveTrigraphs(data);
    list_t* lst = ListInit(nullptr);
    InitialScanner(data, lst);
    free(data);
    // With kScanOnly the loop never runs.
    bool reached = last == kScanOnly;
    for (size_t i = 0; i < LIST_PASS_COUNT && !reached; i++) {
        LIST_PASSES[i].run(lst);
        // Compared after the run, so `last` itself is included; if no row matches, every pass has
        // run and the check below fails.
        reached = LIST_PASSES[i].run == last;
    }
    EXPECT_TRUE(reached) << "no row of LIST_PASSES runs the pass asked for";
    ExpectListInvariants(lst);
    return lst;
}

std::vector<Row> LexUpTo(const std::string& text, ListPassFunction last) {
    list_t* lst = ListUpTo(text, last);
    // Rows copies the texts, so they outlive the tokens freed next.
    std::vector<Row> rows = Rows(lst);
    FreeTokens(lst);
    return rows;
}

std::vector<Row> RunPass(void (*pass)(list_t*), const std::vector<Row>& rows) {
    list_t* lst = MakeList(rows);
    pass(lst);
    ExpectListInvariants(lst);
    std::vector<Row> result = Rows(lst);
    FreeTokens(lst);
    return result;
}

} // namespace orvane::test
