// The front end for Python: each call lexes its own copy of the source with
// the GIL released, through the header's API only, then makes the Python
// objects. Tokens are struct sequences (named tuples made in C): cheap to
// make by the million, equal by value, with a readable repr.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <structseq.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvaneCompiler.hpp"
#include "places.hpp"

namespace py = pybind11;
using namespace orvane;

namespace {

PyTypeObject* token_type = nullptr;
PyObject* kinds[KIND_COUNT] = {}; // the members of orvane.Kind, by bit
PyObject* kind_class = nullptr;

PyStructSequence_Field TOKEN_FIELDS[] = {
    {"kind", "the kind, an orvane.Kind"},
    {"text", "the text as the front end stores it, bytes"},
    {"line", "line of the first byte, from 1, as orvanec --positions prints it"},
    {"column", "column of the first byte, from 1, in bytes"},
    {"start", "index in the source of the token's first byte as written"},
    {"end", "index in the source just past its last byte as written"},
    {nullptr, nullptr},
};
PyStructSequence_Desc TOKEN_DESC = {
    "orvane.Token",
    "One token of the front end: kind, text, line, column, start, end.\n\n"
    "source[start:end] is the token as written (trigraphs as written); a token\n"
    "merged from pieces that stood apart spans from its first byte to its last.",
    TOKEN_FIELDS, 6};

// A text the front end may lex: the source's bytes up to the first zero
// byte, as orvanec reads a file, and that text after trigraph replacement.
struct Text {
    const char* loaded; // borrowed from the caller's bytes, kept alive by it
    size_t size;
    char* replaced; // own copy, rewritten by ResolveTrigraphs
};

using TextPtr = std::unique_ptr<char, decltype(&free)>;

TextPtr Replace(const char* loaded, size_t size) {
    char* copy = static_cast<char*>(malloc(size + 1));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    memcpy(copy, loaded, size);
    copy[size] = '\0';
    ResolveTrigraphs(copy);
    return TextPtr(copy, free);
}

using Record = PlacedToken;

// libstdc++ allocates a thread's record of the exceptions in flight at the
// thread's first throw, and when memory has run out by then, the dynamic
// loader ends the process ("cannot allocate memory for thread-local data").
// Each call has it made first, before it allocates, so that memory that
// runs out later is a MemoryError.
void ReadyToThrow() {
    volatile int in_flight = std::uncaught_exceptions(); // a pure call: kept by its use
    static_cast<void>(in_flight);
}

// The cached member of a kind that is one flag, as every token's is.
PyObject* KindOf(uint32_t ctx) {
    if (std::has_single_bit(ctx) && ctx < (1u << KIND_COUNT)) {
        PyObject* kind = kinds[std::countr_zero(ctx)];
        Py_INCREF(kind);
        return kind;
    }
    return PyObject_CallFunction(kind_class, "I", ctx);
}

PyObject* TokenObject(const Record& r) {
    PyObject* token = PyStructSequence_New(token_type);
    if (token == nullptr) {
        return nullptr;
    }
    PyObject* fields[6] = {KindOf(r.ctx),
                           PyBytes_FromStringAndSize(r.text, static_cast<Py_ssize_t>(r.size)),
                           PyLong_FromSize_t(r.line),
                           PyLong_FromSize_t(r.column),
                           PyLong_FromSize_t(r.start),
                           PyLong_FromSize_t(r.end)};
    for (int i = 0; i < 6; i++) {
        if (fields[i] == nullptr) {
            Py_DECREF(token);
            for (int k = i + 1; k < 6; k++) {
                Py_XDECREF(fields[k]);
            }
            return nullptr;
        }
        PyStructSequence_SET_ITEM(token, i, fields[i]);
    }
    // Left untracked by the cyclic collector, as PyStructSequence_New makes
    // it (the type's own constructor tracks): a token cannot be changed and
    // holds only bytes, ints and a member of Kind, which the class keeps
    // alive, so no cycle through it is ever garbage, and made by the
    // million, tokens cost the collector's passes nothing.
    return token;
}

// The tokens of `records` as a list.
py::list TokenList(const std::vector<Record>& records) {
    py::list list(records.size());
    for (size_t i = 0; i < records.size(); i++) {
        PyObject* token = TokenObject(records[i]);
        if (token == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), token);
    }
    return list;
}

// The source's bytes, read while the GIL is held.
Text Bytes(const py::bytes& source) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(source.ptr(), &data, &size);
    return Text{data, static_cast<size_t>(size), nullptr};
}

// The text as the front end reads a file, up to the first zero byte, and
// its copy after trigraph replacement; the GIL need not be held. A text of
// more than `limit` bytes is refused (ValueError) before it is copied.
Text Prepare(Text text, TextPtr& replaced, size_t limit = SIZE_MAX) {
    text.size = strnlen(text.loaded, text.size);
    if (text.size > limit) {
        throw std::length_error("orvane: the text is " + std::to_string(text.size) +
                                " bytes, over the " + std::to_string(limit) + " this call takes");
    }
    replaced = Replace(text.loaded, text.size);
    text.replaced = replaced.get();
    return text;
}

std::vector<Record> Listed(const Text& text, const list_t* lst) {
    return PlacedList(text.loaded, text.replaced, lst);
}

struct ListFreer {
    void operator()(list_t* lst) const {
        ListFree(lst, ClearTokens);
    }
};
using ListPtr = std::unique_ptr<list_t, ListFreer>;

ListPtr NewList() {
    list_t* lst = ListInit(nullptr);
    if (lst == nullptr) {
        throw std::bad_alloc();
    }
    return ListPtr(lst);
}

// How many passes run for the steps up to the one named `through`: all of
// them without a name.
size_t PassesThrough(const std::optional<std::string>& through) {
    if (!through || *through == "InitialScanner") {
        return through ? 0 : LIST_PASS_COUNT;
    }
    for (size_t i = 0; i < LIST_PASS_COUNT; i++) {
        if (*through == LIST_PASSES[i].name) {
            return i + 1;
        }
    }
    throw py::value_error("orvane.steps: no step is named '" + *through + "'");
}

// The tokens after the scanner and after each pass, up to the step named
// `through`. Each step's tokens are made while the list still holds their
// texts, before the next pass frees the ones it cuts up or merges away. A
// list places its tokens by their 32-bit offsets, exact below NO_POSITION:
// longer texts are refused.
py::list Steps(const py::bytes& source, const std::optional<std::string>& through) {
    ReadyToThrow();
    size_t passes = PassesThrough(through);
    TextPtr replaced(nullptr, free);
    ListPtr lst = NewList();
    Text text = Bytes(source);
    std::vector<Record> records;
    {
        py::gil_scoped_release unlocked;
        text = Prepare(text, replaced, NO_POSITION);
        InitialScanner(text.replaced, lst.get());
        records = Listed(text, lst.get());
    }
    py::list out;
    out.append(py::make_tuple("InitialScanner", TokenList(records)));
    for (size_t i = 0; i < passes; i++) {
        {
            py::gil_scoped_release unlocked;
            LIST_PASSES[i].run(lst.get());
            records = Listed(text, lst.get());
        }
        out.append(py::make_tuple(LIST_PASSES[i].name, TokenList(records)));
    }
    return out;
}

// What `write` writes into a file in memory.
template <typename Write> std::string Written(Write write) {
    char* block = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&block, &size);
    if (out == nullptr) {
        throw std::bad_alloc();
    }
    bool written = write(out);
    bool closed = fclose(out) == 0;
    std::string text(block != nullptr ? block : "", size);
    free(block);
    if (!written || !closed) {
        throw std::bad_alloc(); // a file in memory fails only when memory does
    }
    return text;
}

py::bytes Report(const py::bytes& source, bool positions) {
    ReadyToThrow();
    TextPtr replaced(nullptr, free);
    std::string report;
    Text bytes = Bytes(source);
    {
        py::gil_scoped_release unlocked;
        Text text = Prepare(bytes, replaced);
        SourceMap_t* map = positions ? SourceMapMake(text.loaded) : nullptr;
        if (positions && map == nullptr) {
            throw std::bad_alloc();
        }
        report = Written([&](FILE* out) {
            TokenStream_t* stream = StreamOpen(text.replaced);
            if (stream == nullptr) {
                return false;
            }
            bool written = PrintStreamReport(stream, map, out);
            StreamClose(stream);
            return written;
        });
        SourceMapFree(map);
    }
    return py::bytes(report);
}

// Every token of the text, placed in full from a stream, and appended to
// `lst` as a token that owns its text, which the record then points at.
std::vector<Record> PlacedTokens(const Text& text, list_t* lst) {
    std::vector<Record> records;
    PlacedStream lexer(text.loaded, text.replaced);
    for (Record r; lexer.Next(&r);) {
        // Held until the list has it: its node may be what memory lacks.
        std::unique_ptr<Token_t, decltype(&ClearTokens)> token(
            NewToken(r.text, r.size, static_cast<TKN_CTX>(r.ctx)), ClearTokens);
        ListPushBack(lst, token.get());
        r.text = token.release()->data;
        records.push_back(r);
    }
    return records;
}

// The parser's lines, and the index of the token where it stopped: -1
// without an error, the token count when it stopped at the end.
py::tuple ParseSource(const py::bytes& source) {
    ReadyToThrow();
    TextPtr replaced(nullptr, free);
    std::string lines;
    std::vector<Record> records;
    long stop = -1;
    ListPtr lst = NewList();
    Text bytes = Bytes(source);
    {
        py::gil_scoped_release unlocked;
        Text text = Prepare(bytes, replaced);
        records = PlacedTokens(text, lst.get());
        Parser_t parser = ParserInit(lst.get());
        lines = Written([&](FILE* out) {
            parser.out = out;
            Parse(&parser);
            return true;
        });
        if (parser.error) {
            stop = 0;
            for (const node_t* n = lst->first; n != parser.iter.current; n = n->next) {
                stop++;
            }
        }
    }
    py::list out_lines;
    for (size_t at = 0; at < lines.size();) {
        size_t lf = lines.find('\n', at);
        size_t stop_at = lf == std::string::npos ? lines.size() : lf;
        out_lines.append(py::bytes(lines.data() + at, stop_at - at));
        at = stop_at + 1;
    }
    return py::make_tuple(out_lines, TokenList(records), stop);
}

// Every token's kind, start and end, packed as "<IQQ" records: what a
// highlighter needs, with no Python object per token.
py::bytes Spans(const py::bytes& source) {
    struct [[gnu::packed]] Packed {
        uint32_t ctx;
        uint64_t start, end;
    };
    static_assert(sizeof(Packed) == 20, "the layout of \"<IQQ\"");
    ReadyToThrow();
    TextPtr replaced(nullptr, free);
    Text bytes = Bytes(source);
    std::string packed;
    {
        py::gil_scoped_release unlocked;
        Text text = Prepare(bytes, replaced);
        PlacedStream lexer(text.loaded, text.replaced);
        for (Record r; lexer.Next(&r);) {
            Packed p{r.ctx, r.start, r.end};
            packed.append(reinterpret_cast<const char*>(&p), sizeof p);
        }
    }
    return py::bytes(packed);
}

// Every token as a list: lexed a batch at a time with the GIL released,
// each batch then made into tokens, so that what is in flight stays small
// and in the cache however long the text.
py::list Tokenize(const py::bytes& source) {
    enum { BATCH = 4096 };
    ReadyToThrow();
    TextPtr replaced(nullptr, free);
    Text bytes = Bytes(source);
    std::unique_ptr<PlacedStream> lexer;
    {
        py::gil_scoped_release unlocked;
        Text text = Prepare(bytes, replaced);
        lexer = std::make_unique<PlacedStream>(text.loaded, text.replaced);
    }
    py::list list;
    std::vector<Record> batch;
    std::deque<std::string> lent;
    for (bool more = true; more;) {
        batch.clear();
        lent.clear();
        {
            py::gil_scoped_release unlocked;
            Record r;
            while (batch.size() < BATCH && (more = lexer->Next(&r))) {
                if (!lexer->InText(r.text)) {
                    r.text = lent.emplace_back(r.text, r.size).data();
                }
                batch.push_back(r);
            }
        }
        for (const Record& r : batch) {
            py::object token = py::reinterpret_steal<py::object>(TokenObject(r));
            if (!token || PyList_Append(list.ptr(), token.ptr()) != 0) {
                throw py::error_already_set();
            }
        }
    }
    return list;
}

// A stream for Python's iterator protocol.
class Stream {
  public:
    explicit Stream(py::bytes source) : source_(std::move(source)), replaced_(nullptr, free) {
        ReadyToThrow();
        Text text = Prepare(Bytes(source_), replaced_);
        lexer_ = std::make_unique<PlacedStream>(text.loaded, text.replaced);
    }

    py::object Next() {
        ReadyToThrow(); // a stream may be read on another thread than the one that made it
        Record r;
        if (!lexer_->Next(&r)) {
            throw py::stop_iteration();
        }
        PyObject* token = TokenObject(r);
        if (token == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::object>(token);
    }

  private:
    py::bytes source_; // kept alive: the text as written is read from it
    TextPtr replaced_;
    std::unique_ptr<PlacedStream> lexer_; // declared last, so it goes first
};

[[noreturn]] void RaiseMemoryError() {
    throw std::bad_alloc(); // pybind11 makes it a MemoryError
}

} // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The orvane front end, compiled: use the functions of the orvane package.";
    SetOutOfMemoryHandler(RaiseMemoryError);
    token_type = PyStructSequence_NewType(&TOKEN_DESC);
    if (token_type == nullptr) {
        throw py::error_already_set();
    }
    m.add_object("Token", reinterpret_cast<PyObject*>(token_type));
    m.def(
        "set_kinds",
        [](py::object kind) {
            kind_class = kind.inc_ref().ptr();
            for (size_t bit = 0; bit < KIND_COUNT; bit++) {
                kinds[bit] = kind(1u << bit).release().ptr();
            }
        },
        "Gives the module the Kind class whose members tokens carry.");
    m.def("tokenize", &Tokenize, "Every token of the bytes, as a list.");
    m.def("spans", &Spans, "Kind, start and end of every token, packed as <IQQ records.");
    m.def("steps", &Steps,
          "The tokens after the scanner and after each pass, named, up to the "
          "step named `through` (every step for None).",
          py::arg("source"), py::arg("through") = py::none());
    m.def("report", &Report, "The report of orvanec for a file holding the bytes.");
    m.def("parse", &ParseSource, "The parser's lines, the tokens, and the index where it stopped.");
    m.attr("VERSION") = ORVANE_VERSION;
    py::class_<Stream>(m, "Stream")
        .def(py::init<py::bytes>())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Stream::Next);
}
