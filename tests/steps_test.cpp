// Steps: each step's tokens are the list as the chain leaves it after that
// step, with spans as written, and each says how it was made and what the
// next step did to it, the two sides linked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"
#include "support.hpp"

namespace orvane {
namespace {

struct StepsCloser {
    void operator()(Steps_t* steps) const {
        StepsClose(steps);
    }
};
using Steps = std::unique_ptr<Steps_t, StepsCloser>;

Steps Open(const std::string& text) {
    Steps steps(StepsOpen(text.data(), text.size()));
    EXPECT_NE(steps, nullptr);
    return steps;
}

std::vector<test::Row> StepRows(const Steps_t* steps, size_t step) {
    std::vector<test::Row> rows;
    const StepToken_t* tokens = StepTokens(steps, step);
    for (size_t i = 0; i < StepTokenCount(steps, step); i++) {
        rows.push_back(test::Row{tokens[i].ctx, std::string(tokens[i].text, tokens[i].size)});
    }
    return rows;
}

std::vector<std::string> GoldenTexts() {
    std::vector<std::string> texts = test::GoldenSources();
    texts.push_back("??=define N 1/**/.5 // c\n2E + 10 a < < = b \"s??/\"\" ??");
    // Merges of merges, across blanks, comments and trigraphs, and tokens
    // right at the end of the text.
    for (const char* text :
         {"1.2.3e+4e-5 x1 . 2e + 3 size - 1 1.5 e - 3", "a < < = b <</**/= c ??'= d",
          "??=??=1??/.5??(??)??<??>??!??-??'x", "\"unclosed ??/", "1.5e+3"}) {
        texts.push_back(text);
    }
    return texts;
}

// Where each token of the list that the scanner and the rows of LIST_PASSES
// up to the one that runs `last` leave starts in `text` as written: the
// list's offsets, of the replaced text, through a source map.
std::vector<size_t> ListStarts(const std::string& text, test::ListPassFunction last) {
    list_t* lst = test::ListUpTo(text, last);
    SourceMap_t* map = SourceMapMake(text.c_str());
    std::vector<size_t> starts;
    for (const node_t* n = lst->first; n != nullptr; n = n->next) {
        size_t written = SIZE_MAX;
        EXPECT_TRUE(SourceMapWritten(map, static_cast<const Token_t*>(n->data)->offset, &written));
        starts.push_back(written);
    }
    SourceMapFree(map);
    test::FreeTokens(lst);
    return starts;
}

// Every step is the list after its pass; a token's `from` and the token
// before's `to` point at each other; the last step is the document's.
TEST(Steps, EachStepIsTheListAfterItsPassAndTheLinksAgree) {
    for (const std::string& text : GoldenTexts()) {
        Steps steps = Open(text);
        EXPECT_EQ(StepRows(steps.get(), 1), test::LexUpTo(text, test::kScanOnly));
        for (size_t i = 0; i < LIST_PASS_COUNT; i++) {
            EXPECT_EQ(StepRows(steps.get(), 2 + i), test::LexUpTo(text, LIST_PASSES[i].run))
                << StepName(2 + i);
        }
        for (size_t step = 2; step < STEP_COUNT; step++) {
            const StepToken_t* before = StepTokens(steps.get(), step - 1);
            const StepToken_t* after = StepTokens(steps.get(), step);
            for (size_t k = 0; k < StepTokenCount(steps.get(), step); k++) {
                ASSERT_LT(after[k].from, StepTokenCount(steps.get(), step - 1));
                const StepToken_t& source = before[after[k].from];
                EXPECT_TRUE(source.to <= k && source.done != STEP_DROPPED) << StepName(step);
                EXPECT_TRUE(source.span.start <= after[k].span.start &&
                            after[k].span.start < source.span.end)
                    << StepName(step);
            }
        }
        const StepToken_t* last = StepTokens(steps.get(), STEP_COUNT - 1);
        Document_t* doc = DocumentOpen(text.data(), text.size());
        DocCursor_t cursor = DocumentTokensFrom(doc, 0);
        size_t k = 0;
        for (DocToken_t t; DocumentNextToken(&cursor, &t); k++) {
            EXPECT_EQ(last[k].span.start, t.span.start);
            EXPECT_EQ(last[k].span.end, t.span.end);
            EXPECT_EQ(last[k].done, STEP_KEPT);
        }
        EXPECT_EQ(k, StepTokenCount(steps.get(), STEP_COUNT - 1));
        DocumentClose(doc);
    }
}

// Every step's tokens start where the list's tokens after that step start,
// trigraphs counted as their three bytes: each pass, run on the step before
// it, sees the pieces that the chain hands it.
TEST(Steps, EachStepStartsWhereTheListAfterItsPassStarts) {
    for (const std::string& text : GoldenTexts()) {
        Steps steps = Open(text);
        for (size_t step = 1; step < STEP_COUNT; step++) {
            std::vector<size_t> starts;
            const StepToken_t* tokens = StepTokens(steps.get(), step);
            for (size_t i = 0; i < StepTokenCount(steps.get(), step); i++) {
                starts.push_back(tokens[i].span.start);
            }
            test::ListPassFunction last = step == 1 ? test::kScanOnly : LIST_PASSES[step - 2].run;
            EXPECT_EQ(starts, ListStarts(text, last)) << StepName(step) << " of " << text;
        }
    }
}

// "TEXT:MADE>DONE" of each token of a step.
std::string Acts(const Steps_t* steps, size_t step) {
    static const char* const NAMES[] = {"scanned", "left",     "relabelled", "cut",
                                        "merged",  "absorbed", "dropped",    "kept"};
    std::string acts;
    const StepToken_t* tokens = StepTokens(steps, step);
    for (size_t i = 0; i < StepTokenCount(steps, step); i++) {
        if (i > 0) {
            acts += ' ';
        }
        acts.append(tokens[i].text, tokens[i].size);
        acts = acts + ':' + NAMES[tokens[i].made] + '>' + NAMES[tokens[i].done];
    }
    return acts;
}

TEST(Steps, WhatEachStepDidToEachToken) {
    Steps steps = Open("var x\t: 1 . 5 ;  /* c */ ");
    EXPECT_EQ(Acts(steps.get(), 1), "var x\t: 1 . 5 ;  :scanned>left  :scanned>dropped");
    EXPECT_EQ(Acts(steps.get(), 2), "var x\t: 1 . 5 ;  :left>cut");
    EXPECT_EQ(Acts(steps.get(), 3),
              "var:cut>left x:cut>left ::cut>left 1:cut>left .:cut>left 5:cut>left ;:cut>left");
    EXPECT_EQ(Acts(steps.get(), 4), "var:left>left x:left>left ::left>left 1:left>merged "
                                    ".:left>absorbed 5:left>absorbed ;:left>left");
    EXPECT_EQ(Acts(steps.get(), 5),
              "var:left>left x:left>left ::left>left 1.5:merged>left ;:left>left");
    EXPECT_EQ(Acts(steps.get(), 8),
              "var:relabelled>kept x:relabelled>kept ::relabelled>kept 1.5:left>kept "
              ";:relabelled>kept");
    size_t size = 0;
    Steps trigraphs = Open("a ??= b");
    EXPECT_STREQ(StepsReplacedText(trigraphs.get(), &size), "a # b");
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(StepTokens(trigraphs.get(), 8)[1].span.end, 5u); // "#" is its three bytes
    Steps three = Open("??= a ??/ ??x ??)");
    ASSERT_EQ(StepsTrigraphCount(three.get()), 3u);
    const size_t written[] = {0, 6, 14};
    const size_t replaced[] = {0, 4, 10};
    for (size_t i = 0; i < 3; i++) {
        size_t at = 0;
        TextSpan_t span = StepsTrigraph(three.get(), i, &at);
        EXPECT_EQ(span.start, written[i]);
        EXPECT_EQ(span.end, written[i] + 3);
        EXPECT_EQ(at, replaced[i]);
    }
    EXPECT_STREQ(StepName(0), "ResolveTrigraphs");
    EXPECT_STREQ(StepName(STEP_COUNT - 1), "IdentifyTokens");
    EXPECT_EQ(StepName(STEP_COUNT), nullptr);
    EXPECT_EQ(StepsOpen(nullptr, 1), nullptr);
}

} // namespace
} // namespace orvane
