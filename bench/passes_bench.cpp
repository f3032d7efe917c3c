// Each lexer pass run over the whole list, the pipelined chain, streams
// that keep nothing (owned tokens, views), the report, the program's run,
// a run through a list, every step of the chain kept and a document on one
// corpus file
// (ORVANE_BENCH_CORPUS, by default the generated realistic corpus), with
// bytes per second of the input and tokens per second of the list.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "passes.hpp"

using namespace orvane;

namespace {

const std::string& Corpus() {
    static const std::string text = [] {
        const char* path = getenv("ORVANE_BENCH_CORPUS");
        char* data = LoadFile(path != nullptr ? path : BENCH_DIR "/corpus/realistic.src");
        std::string loaded(data);
        free(data);
        return loaded;
    }();
    return text;
}

// The corpus after trigraph replacement, in a new block the caller frees.
char* ReplacedCorpus() {
    char* data = orvane::CopyText(Corpus().data(), Corpus().size());
    ResolveTrigraphs(data);
    return data;
}

// The list as the first `passes` passes after the scanner leave it.
list_t* LexedUpTo(size_t passes) {
    char* data = ReplacedCorpus();
    list_t* lst = ListInit(nullptr);
    InitialScanner(data, lst);
    free(data);
    for (size_t i = 0; i < passes; i++) {
        LIST_PASSES[i].run(lst);
    }
    return lst;
}

void Count(benchmark::State& state, int64_t tokens) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Corpus().size()));
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Times `lex` making a list from the replaced corpus; the teardown is not
// timed.
void TimeLexing(benchmark::State& state, void (*lex)(const char* data, list_t* lst)) {
    char* data = ReplacedCorpus();
    int64_t tokens = 0;
    for (auto _ : state) {
        list_t* lst = ListInit(nullptr);
        lex(data, lst);
        tokens = lst->size;
        state.PauseTiming();
        ListFree(lst, ClearTokens);
        state.ResumeTiming();
    }
    free(data);
    Count(state, tokens);
}

void BM_InitialScanner(benchmark::State& state) {
    TimeLexing(state, InitialScanner);
}

void BM_Pass(benchmark::State& state) {
    size_t index = static_cast<size_t>(state.range(0));
    int64_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list_t* lst = LexedUpTo(index);
        state.ResumeTiming();
        LIST_PASSES[index].run(lst);
        state.PauseTiming();
        tokens = lst->size;
        ListFree(lst, ClearTokens);
        state.ResumeTiming();
    }
    Count(state, tokens);
}

void BM_Report(benchmark::State& state) {
    list_t* lst = LexedUpTo(LIST_PASS_COUNT);
    FILE* sink = fopen("/dev/null", "w");
    setvbuf(sink, nullptr, _IONBF, 0);
    for (auto _ : state) {
        PrintReport(lst, sink);
    }
    Count(state, lst->size);
    fclose(sink);
    ListFree(lst, ClearTokens);
}

void BM_ListFree(benchmark::State& state) {
    int64_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        list_t* lst = LexedUpTo(LIST_PASS_COUNT);
        tokens = lst->size;
        state.ResumeTiming();
        ListFree(lst, ClearTokens);
    }
    Count(state, tokens);
}

// The whole chain as the program runs it, a stream drained into the list:
// to set beside the scanner and the passes one after another above.
void BM_PipelinedChain(benchmark::State& state) {
    TimeLexing(state, LexSource);
}

// Times a stream over the corpus whose consumer keeps nothing; `take`
// takes the next token and lets it go, false at the end.
template <bool (*take)(TokenStream_t*)> void TimeStream(benchmark::State& state) {
    char* data = ReplacedCorpus();
    int64_t tokens = 0;
    for (auto _ : state) {
        TokenStream_t* stream = StreamOpen(data);
        for (tokens = 0; take(stream); tokens++) {
        }
        StreamClose(stream);
    }
    free(data);
    Count(state, tokens);
}

// The embedder's fast path: a view, borrowed.
bool TakeView(TokenStream_t* stream) {
    TokenView_t view{};
    bool got = StreamNextView(stream, &view);
    benchmark::DoNotOptimize(view.ctx);
    return got;
}

// A token owned, freed as it comes.
bool TakeToken(TokenStream_t* stream) {
    Token_t* t = StreamNext(stream);
    if (t == nullptr) {
        return false;
    }
    ClearTokens(t);
    return true;
}

void BM_StreamViewsNothingKept(benchmark::State& state) {
    TimeStream<TakeView>(state);
}

void BM_StreamNothingKept(benchmark::State& state) {
    TimeStream<TakeToken>(state);
}

// Load aside, what one run of the program does: trigraphs, then the report
// written row by row from the views of a stream.
void BM_WholeChain(benchmark::State& state) {
    FILE* sink = fopen("/dev/null", "w");
    setvbuf(sink, nullptr, _IONBF, 0);
    for (auto _ : state) {
        char* data = ReplacedCorpus();
        TokenStream_t* stream = StreamOpen(data);
        PrintStreamReport(stream, nullptr, sink);
        StreamClose(stream);
        free(data);
    }
    fclose(sink);
    list_t* lst = LexedUpTo(LIST_PASS_COUNT);
    Count(state, lst->size);
    ListFree(lst, ClearTokens);
}

// The same through a list, as an embedder who keeps the tokens runs it:
// trigraphs, the list, its report and its teardown.
void BM_ListedChain(benchmark::State& state) {
    FILE* sink = fopen("/dev/null", "w");
    setvbuf(sink, nullptr, _IONBF, 0);
    int64_t tokens = 0;
    for (auto _ : state) {
        char* data = ReplacedCorpus();
        list_t* lst = ListInit(nullptr);
        LexSource(data, lst);
        PrintReport(lst, sink);
        tokens = lst->size;
        ListFree(lst, ClearTokens);
        free(data);
    }
    fclose(sink);
    Count(state, tokens);
}

// The floor that the design sets, whatever the passes do: the final tokens
// made as three heap blocks each (record, text, node) in list order, six
// walks over the list (the passes after symbol splitting, the report), and
// the teardown. The texts wait in one flat buffer, so the heap starts clean.
void BM_DesignFloor(benchmark::State& state) {
    struct Piece {
        size_t offset, size;
        TKN_CTX ctx;
    };
    std::string texts;
    std::vector<Piece> pieces;
    list_t* lexed = LexedUpTo(LIST_PASS_COUNT);
    for (const node_t* n = lexed->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const Token_t*>(n->data);
        pieces.push_back({texts.size(), t->size, t->ctx});
        texts.append(t->data, t->size + 1);
    }
    ListFree(lexed, ClearTokens);
    for (auto _ : state) {
        list_t* lst = ListInit(nullptr);
        for (const Piece& piece : pieces) {
            ListPushBack(lst, NewToken(texts.data() + piece.offset, piece.size, piece.ctx));
        }
        size_t sum = 0;
        for (int walk = 0; walk < 6; walk++) {
            for (const node_t* n = lst->first; n != nullptr; n = n->next) {
                sum += static_cast<unsigned char>(static_cast<const Token_t*>(n->data)->data[0]);
            }
        }
        benchmark::DoNotOptimize(sum);
        ListFree(lst, ClearTokens);
    }
    Count(state, static_cast<int64_t>(pieces.size()));
}

// What the playground's Steps view asks of the library on each edit: every
// step's tokens of the corpus, kept and linked; and, to set it against, a
// document of the same text. Tokens counted are every step's.
void BM_StepsOpen(benchmark::State& state) {
    int64_t tokens = 0;
    for (auto _ : state) {
        Steps_t* steps = StepsOpen(Corpus().data(), Corpus().size());
        tokens = 0;
        for (size_t step = 0; step < STEP_COUNT; step++) {
            tokens += static_cast<int64_t>(StepTokenCount(steps, step));
        }
        StepsClose(steps);
    }
    Count(state, tokens);
}

void BM_DocumentOpen(benchmark::State& state) {
    int64_t tokens = 0;
    for (auto _ : state) {
        Document_t* doc = DocumentOpen(Corpus().data(), Corpus().size());
        tokens = static_cast<int64_t>(DocumentTokenCount(doc));
        DocumentClose(doc);
    }
    Count(state, tokens);
}

int RegisterAll() {
    benchmark::RegisterBenchmark("InitialScanner", BM_InitialScanner)
        ->Unit(benchmark::kMillisecond);
    for (size_t i = 0; i < LIST_PASS_COUNT; i++) {
        benchmark::RegisterBenchmark(LIST_PASSES[i].name, BM_Pass)
            ->Arg(static_cast<int64_t>(i))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("PipelinedChain", BM_PipelinedChain)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StreamNothingKept", BM_StreamNothingKept)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StreamViewsNothingKept", BM_StreamViewsNothingKept)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PrintReport", BM_Report)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ListFree", BM_ListFree)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WholeChain", BM_WholeChain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ListedChain", BM_ListedChain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DesignFloor", BM_DesignFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StepsOpen", BM_StepsOpen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DocumentOpen", BM_DocumentOpen)->Unit(benchmark::kMillisecond);
    return 0;
}

const int registered = RegisterAll();

} // namespace

BENCHMARK_MAIN();
