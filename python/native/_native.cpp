// The front end for Python, through the header's documented API only: each
// call opens a document (or the steps) on its own copy of the source with
// the GIL released, then makes the Python objects from what it states.
// Tokens are instances of orvane.Token, a typing.NamedTuple, filled here as
// tuples are: cheap to make by the million, and exactly what the type says.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "OrvaneCompiler.hpp"

namespace py = pybind11;
using namespace orvane;

namespace {

PyTypeObject* token_type = nullptr; // orvane.Token
PyObject* kinds[KIND_COUNT] = {};   // the members of orvane.Kind, by bit
PyObject* kind_class = nullptr;

// The fields of orvane.Token, in its order: kind, text, line, column,
// start, end, end_line, end_column.
constexpr Py_ssize_t TOKEN_FIELDS = 8;

// libstdc++ allocates a thread's record of the exceptions in flight at the
// thread's first throw, and when memory has run out by then, the dynamic
// loader ends the process ("cannot allocate memory for thread-local data").
// Each call has it made first, before it allocates, so that memory that
// runs out later is a MemoryError.
void ReadyToThrow() {
    volatile int in_flight = std::uncaught_exceptions(); // a pure call: kept by its use
    static_cast<void>(in_flight);
}

// What a front-end call that gave null says in errno, raised: MemoryError
// for ENOMEM, OSError for anything else.
[[noreturn]] void RaiseOpenError(int error) {
    if (error == ENOMEM) {
        throw std::bad_alloc();
    }
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

// The bytes of a source that exports a contiguous buffer (bytes,
// bytearray, memoryview, mmap, array, ...), borrowed, not copied, for as
// long as this lives: the exporter cannot resize or close them meanwhile.
class Bytes {
  public:
    explicit Bytes(const py::object& source) {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
        data = static_cast<const char*>(view_.buf);
        size = static_cast<size_t>(view_.len);
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() {
        PyBuffer_Release(&view_);
    }

    const char* data;
    size_t size;

  private:
    Py_buffer view_;
};

// A bytes object of the `size` bytes at `data` (not yet written for null):
// MemoryError when memory runs out, where py::bytes raises a RuntimeError.
py::bytes NewBytes(const char* data, size_t size) {
    PyObject* bytes = PyBytes_FromStringAndSize(data, static_cast<Py_ssize_t>(size));
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(bytes);
}

struct DocumentCloser {
    void operator()(Document_t* doc) const {
        DocumentClose(doc);
    }
};
using DocumentPtr = std::unique_ptr<Document_t, DocumentCloser>;

// The document of the source, read with the GIL released.
DocumentPtr Open(const py::object& source) {
    Bytes bytes(source);
    Document_t* doc = nullptr;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        doc = DocumentOpen(bytes.data, bytes.size);
        error = errno;
    }
    if (doc == nullptr) {
        RaiseOpenError(error);
    }
    return DocumentPtr(doc);
}

// Offsets of the text in bytes, or in code points (as a Python str indexes
// them) counted by the lines' own count, asked in increasing order.
struct Counter {
    const Lines_t* lines;
    bool code_points;
    size_t offset = 0; // the last offset asked, and its count
    size_t units = 0;

    uint64_t At(size_t to) {
        if (!code_points) {
            return to;
        }
        if (to >= offset) {
            units += CountUnits(lines, offset, to, COLUMN_CODE_POINTS);
        } else {
            units -= CountUnits(lines, to, offset, COLUMN_CODE_POINTS);
        }
        offset = to;
        return units;
    }
};

// Places of the tokens: line feeds end lines, as orvanec --positions
// counts them; columns and offsets count bytes of a bytes source, as the
// program does, and code points of a str, as Python indexes it.
struct Placer {
    PlaceWalker_t walker;
    Counter offsets;
};

Placer PlacerStart(const Lines_t* lines, bool code_points) {
    return Placer{PlaceWalkerStart(lines, code_points ? COLUMN_CODE_POINTS : COLUMN_BYTES),
                  Counter{lines, code_points}};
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

// The token of kind `ctx`, text `text` and span `span`, placed by `placer`
// (lines and columns counted from 1); throws when Python's memory runs out.
py::object TokenObject(Placer* placer, uint32_t ctx, TextSpan_t span, const char* text,
                       size_t size) {
    Place_t place = PlaceOf(&placer->walker, span.start);
    Place_t end_place = PlaceOf(&placer->walker, span.end);
    uint64_t start = placer->offsets.At(span.start);
    uint64_t end = placer->offsets.At(span.end);
    // Made as tuple.__new__ makes an instance of a tuple's subclass.
    py::object token =
        py::reinterpret_steal<py::object>(token_type->tp_alloc(token_type, TOKEN_FIELDS));
    if (!token) {
        throw py::error_already_set();
    }
    PyObject* fields[TOKEN_FIELDS] = {
        KindOf(ctx),
        PyBytes_FromStringAndSize(text, static_cast<Py_ssize_t>(size)),
        PyLong_FromSize_t(place.line + 1),
        PyLong_FromSize_t(place.column + 1),
        PyLong_FromUnsignedLongLong(start),
        PyLong_FromUnsignedLongLong(end),
        PyLong_FromSize_t(end_place.line + 1),
        PyLong_FromSize_t(end_place.column + 1)};
    for (Py_ssize_t i = 0; i < TOKEN_FIELDS; i++) {
        if (fields[i] == nullptr) {
            for (Py_ssize_t k = i + 1; k < TOKEN_FIELDS; k++) {
                Py_XDECREF(fields[k]);
            }
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(token.ptr(), i, fields[i]);
    }
    // Left out of the cyclic collector's passes, as CPython leaves a tuple
    // of atomic values: a token holds only bytes, ints and a member of
    // Kind, which the class keeps alive, so no cycle through it is ever
    // garbage, and made by the million, tokens cost the collector nothing.
    PyObject_GC_UnTrack(token.ptr());
    return token;
}

py::object DocTokenObject(Placer* placer, const DocToken_t& t) {
    return TokenObject(placer, t.ctx, t.span, t.text, t.size);
}

// A document's tokens in order and, when asked, its comments among them,
// each before the first token that begins after it (a comment inside a
// merged token's span comes just after that token), as kind COMMENT with
// its text as written.
struct Reader {
    const Document_t* doc;
    DocCursor_t cursor;
    size_t comment = 0;  // the next comment
    size_t comments = 0; // their count, 0 when not asked
    DocToken_t token{};  // the next token, read ahead
    bool more = false;   // whether `token` is one
};

Reader ReaderStart(const Document_t* doc, bool comments) {
    Reader reader{doc, DocumentTokensFrom(doc, 0)};
    reader.comments = comments ? DocumentCommentCount(doc) : 0;
    reader.more = DocumentNextToken(&reader.cursor, &reader.token);
    return reader;
}

bool ReadNext(Reader* reader, DocToken_t* next) {
    if (reader->comment < reader->comments) {
        TextSpan_t span = DocumentComment(reader->doc, reader->comment);
        if (!reader->more || span.start < reader->token.span.start) {
            size_t size = 0;
            const char* text = DocumentText(reader->doc, &size);
            *next = DocToken_t{TOK_COMMENT, span, text + span.start, span.end - span.start};
            reader->comment++;
            return true;
        }
    }
    if (!reader->more) {
        return false;
    }
    *next = reader->token;
    reader->more = DocumentNextToken(&reader->cursor, &reader->token);
    return true;
}

// Every token of the document as a list, its comments among them when asked.
py::list Tokenize(const py::object& source, bool code_points, bool comments) {
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    Placer placer = PlacerStart(DocumentLines(doc.get(), LINE_ENDS_LF), code_points);
    Reader reader = ReaderStart(doc.get(), comments);
    py::list list(DocumentTokenCount(doc.get()) + reader.comments);
    DocToken_t t;
    for (Py_ssize_t i = 0; ReadNext(&reader, &t); i++) {
        PyList_SET_ITEM(list.ptr(), i, DocTokenObject(&placer, t).release().ptr());
    }
    return list;
}

// A document's tokens for Python's iterator protocol, one at a time.
class Stream {
  public:
    Stream(const py::object& source, bool code_points, bool comments)
        : doc_((ReadyToThrow(), Open(source))), reader_(ReaderStart(doc_.get(), comments)),
          placer_(PlacerStart(DocumentLines(doc_.get(), LINE_ENDS_LF), code_points)) {}

    py::object Next() {
        ReadyToThrow(); // a stream may be read on another thread than the one that made it
        DocToken_t t;
        if (!ReadNext(&reader_, &t)) {
            throw py::stop_iteration();
        }
        return DocTokenObject(&placer_, t);
    }

  private:
    DocumentPtr doc_;
    Reader reader_;
    Placer placer_;
};

template <typename Record> void Pack(std::string* packed, const Record& record) {
    packed->append(reinterpret_cast<const char*>(&record), sizeof record);
}

// What a highlighter needs, with no Python object per token: the end of the
// text read (a zero byte ends it), every token's kind, start and end packed
// as "<IQQ" records, and every comment's start and end as "<QQ" records,
// in bytes or in code points.
py::tuple Spans(const py::object& source, bool code_points) {
    struct [[gnu::packed]] PackedToken {
        uint32_t ctx;
        uint64_t start, end;
    };
    struct [[gnu::packed]] PackedComment {
        uint64_t start, end;
    };
    static_assert(sizeof(PackedToken) == 20 && sizeof(PackedComment) == 16,
                  "the layouts of \"<IQQ\" and \"<QQ\"");
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    std::string tokens;
    std::string comments;
    uint64_t end = 0;
    {
        py::gil_scoped_release unlocked;
        const Lines_t* lines = DocumentLines(doc.get(), LINE_ENDS_LF);
        Counter at{lines, code_points};
        DocCursor_t cursor = DocumentTokensFrom(doc.get(), 0);
        for (DocToken_t t; DocumentNextToken(&cursor, &t);) {
            uint64_t start = at.At(t.span.start);
            Pack(&tokens, PackedToken{static_cast<uint32_t>(t.ctx), start, at.At(t.span.end)});
        }
        Counter comment_at{lines, code_points};
        for (size_t i = 0; i < DocumentCommentCount(doc.get()); i++) {
            TextSpan_t span = DocumentComment(doc.get(), i);
            uint64_t start = comment_at.At(span.start);
            Pack(&comments, PackedComment{start, comment_at.At(span.end)});
        }
        size_t size = 0;
        DocumentText(doc.get(), &size);
        end = comment_at.At(size);
    }
    return py::make_tuple(end, NewBytes(tokens.data(), tokens.size()),
                          NewBytes(comments.data(), comments.size()));
}

// A place as Python's SyntaxError counts it: lines and columns from 1.
py::tuple PlaceTuple(Place_t place) {
    return py::make_tuple(place.line + 1, place.column + 1);
}

// The parser's syntax error, or None when it read every token: its own
// words ("Expected ':', but found 'z'"), what it expected, the token it
// stopped on (None at the end), where that token begins and ends as
// (line, column) and as offsets (the text's end at the end), and the text
// of the line it begins on; placed as tokenize places tokens.
py::object SyntaxErrorFound(const Document_t* doc, bool code_points) {
    size_t stop = 0;
    const char* expected = nullptr;
    if (!DocumentSyntaxError(doc, &stop, &expected)) {
        return py::none();
    }
    std::string words(DocumentFormatSyntaxError(doc, nullptr, 0), '\0');
    DocumentFormatSyntaxError(doc, words.data(), words.size() + 1);
    size_t size = 0;
    const char* text = DocumentText(doc, &size);
    const Lines_t* lines = DocumentLines(doc, LINE_ENDS_LF);
    Placer placer = PlacerStart(lines, code_points);
    py::object token = py::none();
    TextSpan_t span{size, size};
    DocCursor_t cursor = DocumentTokensFrom(doc, stop);
    DocToken_t t;
    if (DocumentNextToken(&cursor, &t)) {
        token = DocTokenObject(&placer, t);
        span = t.span;
    }
    Place_t start = PlaceOf(&placer.walker, span.start);
    Place_t end = PlaceOf(&placer.walker, span.end);
    TextSpan_t line{};
    LineSpan(lines, start.line, &line);
    return py::make_tuple(
        NewBytes(words.data(), words.size()), expected, token, PlaceTuple(start), PlaceTuple(end),
        py::make_tuple(placer.offsets.At(span.start), placer.offsets.At(span.end)),
        NewBytes(text + line.start, line.end - line.start));
}

py::object SyntaxErrorOf(const py::object& source, bool code_points) {
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    return SyntaxErrorFound(doc.get(), code_points);
}

// The parser's lines, one for each item it found.
py::list ParsedLines(const Document_t* doc) {
    py::list lines;
    std::string line(256, '\0'); // most lines fit: each is formatted once
    DocItemCursor_t items = DocumentItems(doc);
    for (DocItem_t item; DocumentNextItem(&items, &item);) {
        size_t size = DocumentFormatItem(doc, &item, line.data(), line.size() + 1);
        if (size > line.size()) {
            line.resize(size);
            DocumentFormatItem(doc, &item, line.data(), line.size() + 1);
        }
        if (PyList_Append(lines.ptr(), NewBytes(line.data(), size).ptr()) != 0) {
            throw py::error_already_set();
        }
    }
    return lines;
}

// The declarations the parser accepted: each one's name and size tokens,
// and where it stands from its "var" to its last token (its ";" when it
// took one), placed as tokenize places tokens.
py::list Declarations(const Document_t* doc, bool code_points) {
    Placer placer = PlacerStart(DocumentLines(doc, LINE_ENDS_LF), code_points);
    py::list declarations;
    for (size_t i = 0; i < DocumentDeclarationCount(doc); i++) {
        DocDeclaration_t declaration = DocumentDeclaration(doc, i);
        DocCursor_t cursor = DocumentTokensFrom(doc, declaration.first);
        DocToken_t taken[5];
        for (size_t k = 0; k < declaration.count && k < 5; k++) {
            DocumentNextToken(&cursor, &taken[k]);
        }
        uint64_t start = placer.offsets.At(taken[0].span.start);
        py::object name = DocTokenObject(&placer, taken[1]);
        py::object size = DocTokenObject(&placer, taken[3]);
        uint64_t end = placer.offsets.At(taken[declaration.count - 1].span.end);
        if (PyList_Append(declarations.ptr(), py::make_tuple(name, size, start, end).ptr()) != 0) {
            throw py::error_already_set();
        }
    }
    return declarations;
}

// The parser's lines, its declarations, and its syntax error as
// syntax_error gives it.
py::tuple ParseSource(const py::object& source, bool code_points) {
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    return py::make_tuple(ParsedLines(doc.get()), Declarations(doc.get(), code_points),
                          SyntaxErrorFound(doc.get(), code_points));
}

// The report of orvanec for a file holding the source, as the program makes
// it (the stream, and the source map for positions), written into a file
// in memory: the report is written output, and this is its text.
py::bytes Report(const py::object& source, bool positions) {
    ReadyToThrow();
    Bytes bytes(source);
    char* block = nullptr;
    size_t size = 0;
    bool written = false;
    {
        py::gil_scoped_release unlocked;
        // As the program reads a file: up to the first zero byte, mapped
        // as loaded, then its trigraphs replaced.
        std::string text(bytes.data, strnlen(bytes.data, bytes.size));
        SourceMap_t* map = positions ? SourceMapMake(text.c_str()) : nullptr;
        ResolveTrigraphs(text.data());
        TokenStream_t* stream = StreamOpen(text.c_str());
        FILE* out = open_memstream(&block, &size);
        written = (!positions || map != nullptr) && stream != nullptr && out != nullptr &&
                  PrintStreamReport(stream, map, out);
        written = (out == nullptr || fclose(out) == 0) && written;
        StreamClose(stream);
        SourceMapFree(map);
    }
    std::unique_ptr<char, decltype(&free)> owned(block, free);
    if (!written) {
        throw std::bad_alloc(); // a file in memory fails only when memory does
    }
    return NewBytes(block, size);
}

struct StepsCloser {
    void operator()(Steps_t* steps) const {
        StepsClose(steps);
    }
};
struct LinesFreer {
    void operator()(Lines_t* lines) const {
        LinesFree(lines);
    }
};

// The last step asked for: the one named `through`, every step for None.
// Step 0 replaces the trigraphs and has no tokens: the steps shown begin
// with the scanner.
size_t LastStep(const std::optional<std::string>& through) {
    if (!through) {
        return STEP_COUNT - 1;
    }
    for (size_t step = 1; step < STEP_COUNT; step++) {
        if (*through == StepName(step)) {
            return step;
        }
    }
    throw py::value_error("orvane.steps: no step is named '" + *through + "'");
}

// The tokens after the scanner and after each pass, up to the step named
// `through`, each placed in the source as written.
py::list Steps(const py::object& source, const std::optional<std::string>& through,
               bool code_points) {
    ReadyToThrow();
    size_t last = LastStep(through);
    Bytes bytes(source);
    std::unique_ptr<Steps_t, StepsCloser> steps;
    std::unique_ptr<Lines_t, LinesFreer> lines;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        steps.reset(StepsOpen(bytes.data, bytes.size));
        // The source's lines: past its first zero byte they hold no token.
        if (steps != nullptr) {
            lines.reset(LinesMake(bytes.data, bytes.size, LINE_ENDS_LF));
        }
        error = errno;
    }
    if (steps == nullptr || lines == nullptr) {
        RaiseOpenError(error);
    }
    py::list out;
    for (size_t step = 1; step <= last; step++) {
        size_t count = StepTokenCount(steps.get(), step);
        const StepToken_t* tokens = StepTokens(steps.get(), step);
        Placer placer = PlacerStart(lines.get(), code_points);
        py::list list(count);
        for (size_t i = 0; i < count; i++) {
            const StepToken_t& t = tokens[i];
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                            TokenObject(&placer, t.ctx, t.span, t.text, t.size).release().ptr());
        }
        out.append(py::make_tuple(StepName(step), list));
    }
    return out;
}

// orvane.Kind, an IntEnum shown by its name, made from the library's table
// of kinds, as the report names them, with each member cached by its bit.
py::object MakeKind(const py::module_& types) {
    py::list members;
    for (const KindName& kind : KIND_TABLE) {
        members.append(py::make_tuple(kind.name, static_cast<uint32_t>(kind.ctx)));
    }
    py::object kind = types.attr("NamedIntEnum")("Kind", members, py::arg("module") = "orvane",
                                                 py::arg("qualname") = "Kind");
    kind.attr("__doc__") = "The kind of a token; the values are the flags the report prints in "
                           "hex (``Kind.KEYWORD == 0x80``) and the names the ones it prints "
                           "beside them, from the front end's own table of kinds; str() and "
                           "format() give the name.";
    for (size_t bit = 0; bit < KIND_COUNT; bit++) {
        kinds[bit] = kind(1u << bit).release().ptr();
    }
    kind_class = kind.inc_ref().ptr();
    return kind;
}

[[noreturn]] void RaiseMemoryError() {
    throw std::bad_alloc(); // pybind11 makes it a MemoryError
}

} // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The orvane front end, compiled: use the functions of the orvane package.";
    // The report's stream ends the process when memory runs out, unless this throws.
    SetOutOfMemoryHandler(RaiseMemoryError);
    py::module_ types = py::module_::import("orvane._types");
    py::object token = types.attr("Token");
    if (!PyType_Check(token.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(token.ptr()), &PyTuple_Type) ||
        py::len(token.attr("_fields")) != TOKEN_FIELDS) {
        throw py::type_error(
            "orvane._native: orvane._types.Token is not the tuple of 8 fields it fills");
    }
    token_type = reinterpret_cast<PyTypeObject*>(token.inc_ref().ptr());
    m.attr("Kind") = MakeKind(types);
    m.def("tokenize", &Tokenize,
          "Every token of the bytes, as a list, with its comments among them when asked; "
          "columns and offsets in code points of the UTF-8 text with `code_points`, else in "
          "bytes.",
          py::arg("source"), py::arg("code_points") = false, py::arg("comments") = false);
    m.def("spans", &Spans,
          "The end of the text read, the kind, start and end of every token packed as <IQQ "
          "records, and the start and end of every comment as <QQ records; in code points of "
          "the UTF-8 text with `code_points`, else in bytes.",
          py::arg("source"), py::arg("code_points") = false);
    m.def("steps", &Steps,
          "The tokens after the scanner and after each pass, named, up to the "
          "step named `through` (every step for None); places as tokenize's.",
          py::arg("source"), py::arg("through") = py::none(), py::arg("code_points") = false);
    m.def("report", &Report, "The report of orvanec for a file holding the bytes.");
    m.def("parse", &ParseSource,
          "The parser's lines, its declarations (name and size tokens, start, end), and its "
          "syntax error as syntax_error gives it.",
          py::arg("source"), py::arg("code_points") = false);
    m.def("syntax_error", &SyntaxErrorOf,
          "The parser's syntax error, None without one: its words, what it expected, the "
          "token it stopped on (None at the end), the (line, column) where it begins and "
          "ends, its (start, end) offsets, and its line's text.",
          py::arg("source"), py::arg("code_points") = false);
    m.attr("VERSION") = ORVANE_VERSION;
    py::class_<Stream>(m, "Stream")
        .def(py::init<const py::object&, bool, bool>(), py::arg("source"),
             py::arg("code_points") = false, py::arg("comments") = false)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Stream::Next);
}
