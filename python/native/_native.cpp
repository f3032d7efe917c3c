// The front end for Python, through the header's documented API only: each
// call reads the source with the GIL released (tokenize and stream the
// library's stream of it, the other calls a document or the steps), then
// makes the Python objects from what it states.
// Tokens are instances of orvane.Token, a typing.NamedTuple, filled here as
// tuples are: cheap to make by the million, and exactly what the type says.
#include <Python.h>
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "OrvaneCompiler.hpp"

namespace py = pybind11;
using namespace orvane;

namespace {

PyTypeObject* token_type = nullptr;       // orvane.Token
PyTypeObject* declaration_type = nullptr; // orvane.Declaration
PyObject* kinds[KIND_COUNT] = {};         // the members of orvane.Kind, by bit
PyObject* kind_class = nullptr;
PyObject* discard = nullptr; // orvane._types.discard

// The fields of orvane.Token, in its order: kind, text, line, column,
// start, end, end_line, end_column.
constexpr Py_ssize_t TOKEN_FIELDS = 8;
// Of orvane.Declaration: name, size, start, end.
constexpr Py_ssize_t DECLARATION_FIELDS = 4;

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

// Adds `object` to `list`.
void Append(const py::list& list, const py::object& object) {
    if (PyList_Append(list.ptr(), object.ptr()) != 0) {
        throw py::error_already_set();
    }
}

struct DocumentCloser {
    void operator()(Document_t* doc) const {
        DocumentClose(doc);
    }
};
using DocumentPtr = std::unique_ptr<Document_t, DocumentCloser>;

// Python's signals are taken every SIGNAL_PERIOD while a call waits for
// the front end, and between batches of the objects it makes.
constexpr std::chrono::milliseconds SIGNAL_PERIOD{10};
// A text shorter than this is read in a few milliseconds: in the caller's
// thread, with no wait to break.
constexpr size_t WAITED_TEXT = size_t{1} << 20;
// The same for the steps, which keep every step's tokens: some 0.4 s a MiB.
constexpr size_t WAITED_STEPS_TEXT = size_t{16} << 10;
// Tokens placed without the GIL, then made into objects with it.
constexpr size_t BATCH = 4096;

// Raises what a Python signal handler raised (KeyboardInterrupt for
// Ctrl-C); called with the GIL held.
void TakeSignals() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// The works left running by interrupted calls: the process waits for them
// at its exit, so that none runs on while the program's statics go.
// At the exit too, every other thread's call stops for good where it would
// take the GIL back, and the exit waits for those without the GIL to get
// there: Python ends a daemon thread that takes the GIL once the
// interpreter is finalizing by unwinding its stack, which ends the process
// where the unwinding meets a frame that may not throw.
struct Works {
    std::mutex mutex;
    std::condition_variable changed;
    size_t running = 0;
    size_t unlocked = 0;  // threads in a call with the GIL released
    bool exiting = false; // the interpreter exits on `exiter`
    std::thread::id exiter;
};
Works*& all_works() {
    static Works* all = new Works; // never destroyed: works may outlive the module
    return all;
}
Works& works() {
    return *all_works();
}

// The forks that made this process from the one that loaded the module.
uint64_t forks = 0;

// A child of fork() has none of its parent's threads, so none of their
// works: it starts with none, under a mutex of its own, as a thread the
// child lacks may have held the parent's.
void NoWorksInChild() {
    all_works() = new Works;
    forks++;
}

// Whether this thread's call is to stop where it takes the GIL, the
// interpreter exiting on another; with works().mutex held.
bool StopsHere() {
    return works().exiting && works().exiter != std::this_thread::get_id();
}

bool ExitStopsThisThread() {
    std::lock_guard<std::mutex> lock(works().mutex);
    return StopsHere();
}

// The GIL released for as long as this lives, counted; taken back at the
// end unless the interpreter exits meanwhile on another thread: the call
// then stops for good, with no GIL, after `before_staying` (which lets go
// of what other threads wait for), until the process ends.
class Unlocked {
  public:
    explicit Unlocked(std::function<void()> before_staying = {})
        : before_staying_(std::move(before_staying)) {
        bool stays = false;
        {
            std::lock_guard<std::mutex> lock(works().mutex);
            stays = StopsHere();
            works().unlocked++;
        }
        state_ = PyEval_SaveThread();
        if (stays) {
            Stay();
        }
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked() {
        if (ExitStopsThisThread()) {
            Stay();
        }
        // Still counted: the exit waits until this thread has the GIL.
        PyEval_RestoreThread(state_);
        std::lock_guard<std::mutex> lock(works().mutex);
        works().unlocked--;
        works().changed.notify_all();
    }

  private:
    [[noreturn]] void Stay() {
        if (before_staying_) {
            before_staying_();
        }
        {
            std::lock_guard<std::mutex> lock(works().mutex);
            works().unlocked--;
            works().changed.notify_all();
        }
        for (;;) {
            pause();
        }
    }

    std::function<void()> before_staying_;
    PyThreadState* state_;
};

void WaitForWorks() {
    Unlocked unlocked;
    std::unique_lock<std::mutex> lock(works().mutex);
    works().changed.wait(lock, [] { return works().running == 0; });
}

// At the interpreter's exit, before it finalizes: the other threads' calls
// stop where they take the GIL, and this waits until none runs without it
// (but this thread) and the works are done. The exit's later handlers may
// still call the front end on this thread.
void StopCallsAtExit() {
    {
        std::lock_guard<std::mutex> lock(works().mutex);
        works().exiting = true;
        works().exiter = std::this_thread::get_id();
    }
    Unlocked unlocked;
    std::unique_lock<std::mutex> lock(works().mutex);
    works().changed.wait(lock, [] { return works().running == 0 && works().unlocked == 1; });
}

void WorkEnded() {
    std::lock_guard<std::mutex> lock(works().mutex);
    works().running--;
    works().changed.notify_all();
}

// Runs `work` on a thread of its own that the interpreter's exit waits for:
// `work` (and all it owns) is done and gone before the exit goes on. False,
// with `work` gone unrun, where no thread can be made.
template <typename Work> bool StartWork(Work work) {
    {
        std::lock_guard<std::mutex> lock(works().mutex);
        works().running++;
    }
    try {
        std::thread([work = std::optional<Work>(std::move(work))]() mutable {
            (*work)();
            work.reset();
            WorkEnded();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        WorkEnded();
        return false;
    }
}

// What `work()` gives (work owns everything it reads), made on a thread of
// its own while this one waits with the GIL released and takes Python's
// signals every SIGNAL_PERIOD, so that Ctrl-C raises KeyboardInterrupt at
// once. The work interrupted goes on alone and frees what it made; what it
// throws is thrown here. Where no thread can be made, it runs here.
template <typename Work> auto Waited(Work work) -> decltype(work()) {
    using Result = decltype(work());
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Work> work; // gone once done, with all it owned
        bool ended = false;
        std::optional<Result> result;
        std::exception_ptr error; // what the work threw (memory that ran out)
    };
    auto shared = std::make_shared<Shared>();
    shared->work.emplace(std::move(work));
    // What an interrupted call left is freed as the thread's work goes.
    bool started = StartWork([shared] {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            ReadyToThrow();
            result.emplace((*shared->work)());
        } catch (...) {
            error = std::current_exception();
        }
        shared->work.reset();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
        shared->error = error;
        shared->ended = true;
        shared->done.notify_one();
    });
    if (!started) {
        Unlocked unlocked;
        return (*shared->work)();
    }
    for (;;) {
        bool ended = false;
        {
            Unlocked unlocked;
            std::unique_lock<std::mutex> lock(shared->mutex);
            ended = shared->done.wait_for(lock, SIGNAL_PERIOD, [&] { return shared->ended; });
        }
        if (ended) {
            if (shared->error) {
                std::rethrow_exception(shared->error);
            }
            return std::move(*shared->result);
        }
        TakeSignals();
    }
}

// Calls `copy(done, piece)` over the `size` bytes of a copy a few MiB at
// a time with the GIL released, taking Python's signals between them.
template <typename Copy> void CopyInPieces(size_t size, Copy copy) {
    constexpr size_t PIECE = size_t{16} << 20;
    for (size_t done = 0; done < size; done += PIECE) {
        {
            Unlocked unlocked;
            copy(done, std::min(PIECE, size - done));
        }
        TakeSignals();
    }
}

// The `size` bytes at `data` as a string, copied in pieces: its pages are
// found as they are written, not all at once beforehand.
std::string Copied(const char* data, size_t size) {
    std::string text;
    {
        Unlocked unlocked;
        text.reserve(size);
    }
    CopyInPieces(size, [&](size_t done, size_t piece) { text.append(data + done, piece); });
    return text;
}

// The `size` bytes at `data` as a bytes object, copied in pieces.
py::bytes BytesCopied(const char* data, size_t size) {
    py::bytes bytes = NewBytes(nullptr, size);
    char* to = PyBytes_AS_STRING(bytes.ptr());
    CopyInPieces(size, [&](size_t done, size_t piece) { memcpy(to + done, data + done, piece); });
    return bytes;
}

struct Opened {
    DocumentPtr doc;
    int error;
};

// The document of the source, read with the GIL released: a long text from
// a copy of its own (the one DocumentOpen would make), which the reading
// owns, so that an interrupted call leaves it nothing of the caller's.
DocumentPtr Open(const py::object& source) {
    Bytes bytes(source);
    Opened opened;
    if (bytes.size < WAITED_TEXT) {
        Unlocked unlocked;
        DocumentPtr doc(DocumentOpen(bytes.data, bytes.size));
        opened = Opened{std::move(doc), errno};
    } else {
        opened = Waited([text = Copied(bytes.data, bytes.size)]() mutable {
            DocumentPtr doc(DocumentOpen(std::move(text)));
            return Opened{std::move(doc), errno};
        });
    }
    if (opened.doc == nullptr) {
        RaiseOpenError(opened.error);
    }
    return std::move(opened.doc);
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
    // One flag, tested so (std::has_single_bit calls libgcc's popcount
    // where the target has no instruction for it).
    if (ctx != 0 && (ctx & (ctx - 1)) == 0 && ctx < (1u << KIND_COUNT)) {
        PyObject* kind = kinds[std::countr_zero(ctx)];
        Py_INCREF(kind);
        return kind;
    }
    return PyObject_CallFunction(kind_class, "I", ctx);
}

// A token with its places, made without the GIL.
struct Placed {
    uint32_t ctx;
    const char* text;
    size_t size;
    Place_t start_place;
    Place_t end_place;
    uint64_t start;
    uint64_t end;
    PyObject* made = nullptr; // its text's bytes object when one is made already
};

// The ints below SMALL_INTS, made once: lines and columns are nearly all
// among them, and a token then makes none of its own for them.
constexpr uint64_t SMALL_INTS = uint64_t{1} << 16;
PyObject* small_ints[SMALL_INTS] = {};

PyObject* IntObject(uint64_t value) {
    if (value < SMALL_INTS) {
        Py_INCREF(small_ints[value]);
        return small_ints[value];
    }
    return PyLong_FromUnsignedLongLong(value);
}

// The int last asked for, kept: a line's tokens share their line's int,
// and a token's start the int of the end of the token before it when
// nothing stands between them.
class LastInt {
  public:
    LastInt() = default;
    LastInt(const LastInt&) = delete;
    LastInt& operator=(const LastInt&) = delete;
    ~LastInt() { // with the GIL held
        Py_XDECREF(object_);
    }

    // A new reference to the int `value`; null when memory runs out.
    PyObject* Get(uint64_t value) {
        if (object_ == nullptr || value != value_) {
            PyObject* made = IntObject(value);
            if (made == nullptr) {
                return nullptr;
            }
            Py_XDECREF(object_);
            object_ = made;
            value_ = value;
        }
        Py_INCREF(object_);
        return object_;
    }

  private:
    uint64_t value_ = 0;
    PyObject* object_ = nullptr;
};

// The objects a call has made that its other tokens share: the bytes of
// each text, by text (most texts come again: keywords, operators, names;
// each is then one object; short texts only, and a bounded number of
// them; looked up without the GIL only while no object is made), and the
// ints of the line and of the offset last asked for.
class Texts {
  public:
    Texts() = default;
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;
    ~Texts() { // with the GIL held
        for (const Slot& slot : slots_) {
            Py_XDECREF(slot.bytes);
        }
        for (PyObject* bytes : unplaced_) {
            Py_DECREF(bytes);
        }
    }

    LastInt line;
    LastInt offset;

    // The bytes object kept for the text, borrowed; null when none is.
    PyObject* Find(const char* text, size_t size) const {
        if (slots_.empty() || size > KEPT_SIZE) {
            return nullptr;
        }
        uint64_t hash = HashOf(text, size);
        for (size_t probe = 0; probe < PROBES; probe++) {
            const Slot& slot = slots_[(hash + probe) & (slots_.size() - 1)];
            if (slot.bytes == nullptr) {
                return nullptr;
            }
            if (slot.hash == hash &&
                PyBytes_GET_SIZE(slot.bytes) == static_cast<Py_ssize_t>(size) &&
                memcmp(PyBytes_AS_STRING(slot.bytes), text, size) == 0) {
                return slot.bytes;
            }
        }
        return nullptr;
    }

    // A new reference to the bytes of `t`'s text; null when memory runs out.
    PyObject* Object(const Placed& t) {
        PyObject* found = t.made != nullptr ? t.made : Find(t.text, t.size);
        if (found != nullptr) {
            Py_INCREF(found);
            return found;
        }
        PyObject* bytes = PyBytes_FromStringAndSize(t.text, static_cast<Py_ssize_t>(t.size));
        if (bytes != nullptr && t.size <= KEPT_SIZE && kept_ < KEPT_TEXTS && Keep(bytes)) {
            Py_INCREF(bytes);
        }
        return bytes;
    }

  private:
    static constexpr size_t KEPT_SIZE = 64;
    static constexpr size_t KEPT_TEXTS = size_t{1} << 16;
    // Slots looked at for a text: however many texts share a hash, finding
    // one costs no more than these; a text that finds none free is not kept.
    static constexpr size_t PROBES = 4;
    static constexpr size_t FIRST_SLOTS = 1024;

    struct Slot {
        uint64_t hash;
        PyObject* bytes; // null when free
    };

    static uint64_t HashOf(const char* text, size_t size) {
        constexpr uint64_t MULTIPLIER = 0x9e3779b97f4a7c15;
        uint64_t hash = size * MULTIPLIER;
        for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
            uint64_t word = 0;
            memcpy(&word, text + at, std::min(sizeof word, size - at));
            hash = (hash ^ word) * MULTIPLIER;
            hash ^= hash >> 32;
        }
        return hash;
    }

    // Whether `bytes` found a free slot; the table doubles as it fills.
    bool Keep(PyObject* bytes) {
        if (2 * (kept_ + 1) > slots_.size()) {
            Grow();
        }
        if (!Place(bytes, HashOf(PyBytes_AS_STRING(bytes),
                                 static_cast<size_t>(PyBytes_GET_SIZE(bytes))))) {
            return false;
        }
        kept_++;
        return true;
    }

    bool Place(PyObject* bytes, uint64_t hash) {
        for (size_t probe = 0; probe < PROBES; probe++) {
            Slot& slot = slots_[(hash + probe) & (slots_.size() - 1)];
            if (slot.bytes == nullptr) {
                slot = Slot{hash, bytes};
                return true;
            }
        }
        return false;
    }

    // Twice the slots; a text that finds no free one among the new slots
    // stays alive all the same, as a token found earlier may borrow it.
    void Grow() {
        std::vector<Slot> old(std::max(FIRST_SLOTS, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.bytes != nullptr && !Place(slot.bytes, slot.hash)) {
                unplaced_.push_back(slot.bytes);
                kept_--;
            }
        }
    }

    std::vector<Slot> slots_; // a power of two of them, or none
    size_t kept_ = 0;         // in slots_
    std::vector<PyObject*> unplaced_;
};

// The token of kind `ctx`, text `text` and span `span`, placed by `placer`.
Placed Place(Placer* placer, uint32_t ctx, TextSpan_t span, const char* text, size_t size) {
    Place_t start_place = PlaceOf(&placer->walker, span.start);
    Place_t end_place = PlaceOf(&placer->walker, span.end);
    uint64_t start = placer->offsets.At(span.start);
    return Placed{ctx, text, size, start_place, end_place, start, placer->offsets.At(span.end)};
}

// An instance of `type`, a tuple of `count` fields, made as a tuple of its
// fields is, its items set at once (the new references of `fields`, taken;
// any null, as memory ran out, throws), and left out of the cyclic
// collector's passes, as CPython leaves a tuple of atomic values: a token
// holds only bytes, ints and a member of Kind, which the class keeps
// alive, and a declaration two tokens and two ints, so no cycle through
// one is ever garbage, and made by the million, they cost the collector
// nothing.
py::object TupleOf(PyTypeObject* type, PyObject** fields, Py_ssize_t count) {
    PyObject* tuple =
        std::find(fields, fields + count, nullptr) == fields + count
            ? reinterpret_cast<PyObject*>(PyObject_GC_NewVar(PyTupleObject, type, count))
            : nullptr;
    if (tuple == nullptr) {
        for (Py_ssize_t i = 0; i < count; i++) {
            Py_XDECREF(fields[i]);
        }
        throw py::error_already_set();
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        PyTuple_SET_ITEM(tuple, i, fields[i]);
    }
    return py::reinterpret_steal<py::object>(tuple);
}

// The token as an orvane.Token (lines and columns counted from 1); throws
// when Python's memory runs out.
py::object TokenObject(const Placed& t, Texts* texts) {
    PyObject* fields[TOKEN_FIELDS] = {KindOf(t.ctx),
                                      texts->Object(t),
                                      texts->line.Get(t.start_place.line + 1),
                                      IntObject(t.start_place.column + 1),
                                      texts->offset.Get(t.start),
                                      texts->offset.Get(t.end),
                                      texts->line.Get(t.end_place.line + 1),
                                      IntObject(t.end_place.column + 1)};
    return TupleOf(token_type, fields, TOKEN_FIELDS);
}

py::object DocTokenObject(Placer* placer, const DocToken_t& t) {
    Texts texts;
    return TokenObject(Place(placer, t.ctx, t.span, t.text, t.size), &texts);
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

// The next tokens of `reader`, at most `most`, placed with the GIL
// released, each with the bytes of its text when `texts` has them.
void PlaceBatch(Reader* reader, Placer* placer, const Texts& texts, std::vector<Placed>* batch,
                size_t most = BATCH) {
    Unlocked unlocked;
    batch->clear();
    for (DocToken_t t; batch->size() < most && ReadNext(reader, &t);) {
        batch->push_back(Place(placer, t.ctx, t.span, t.text, t.size));
        batch->back().made = texts.Find(t.text, t.size);
    }
}

// Whether what a call cut short is freed on other threads when it raises
// `error`: not when memory ran out, where a thread may not start.
bool FreedAside(const py::error_already_set& error) {
    return !error.matches(PyExc_MemoryError);
}

// Hands the first `made` objects of `list`, which an interrupted call
// leaves, to a thread that frees them a few thousand at a time: freeing
// millions of tokens here would hold the KeyboardInterrupt back for most
// of a second.
void Discard(const py::list& list, Py_ssize_t made) {
    // The slots past `made` were never filled.
    PyObject* handed = PyList_SetSlice(list.ptr(), made, PyList_GET_SIZE(list.ptr()), nullptr) == 0
                           ? PyObject_CallOneArg(discard, list.ptr())
                           : nullptr;
    if (handed == nullptr) {
        PyErr_Clear(); // then freed here, as the list goes
    }
    Py_XDECREF(handed);
}

// Frees `owned` (a unique_ptr) on a thread of its own, which the exit
// waits for: a long text's document or report takes tens of milliseconds
// to free, which would hold a KeyboardInterrupt back. Where no thread can
// be made, it is freed here.
template <typename Owned> void FreeAside(Owned owned) {
    StartWork([freed = std::move(owned)]() mutable { freed.reset(); });
}

// The tokens of a document, its comments among them when asked, by index,
// for orvane.Tokens: nothing of a token is made until it is asked for, and
// a range of them is placed from the place asked before (in increasing
// order, one walk over the text). One thread reads it at a time: another
// waits with the GIL released. The thread reading may read it again from
// inside its reading, as the objects it makes may run Python code (a
// collector's callback, a finalizer) where nothing of the reading is half
// done. A reading that a fork cut short, on a thread the child lacks, is
// taken over by the child's first.
class DocumentTokens {
  public:
    DocumentTokens(const py::object& source, bool code_points, bool comments)
        : doc_((ReadyToThrow(), Open(source))),
          comments_(comments ? DocumentCommentCount(doc_.get()) : 0), code_points_(code_points),
          with_comments_(comments),
          placer_(PlacerStart(DocumentLines(doc_.get(), LINE_ENDS_LF), code_points)) {}
    DocumentTokens(const DocumentTokens&) = delete;
    DocumentTokens& operator=(const DocumentTokens&) = delete;
    // The document's blocks go back while other threads run.
    ~DocumentTokens() {
        Unlocked others_run;
        doc_.reset();
    }

    size_t Count() const {
        return DocumentTokenCount(doc_.get()) + comments_;
    }

    // What makes the same tokens again: the text as read, whether places
    // count code points, whether comments are among the tokens.
    py::tuple Made() const {
        size_t size = 0;
        const char* text = DocumentText(doc_.get(), &size);
        return py::make_tuple(BytesCopied(text, size), code_points_, with_comments_);
    }

    // Tokens [from, to) of the sequence (cut to its length), as a list.
    py::list Range(size_t from, size_t to) {
        ReadyToThrow();
        Turn turn(this);
        to = std::min(to, Count());
        from = std::min(from, to);
        Reader reader = ReaderAt(from);
        std::vector<Placed> placed;
        placed.reserve(std::min(BATCH, to - from));
        py::list list(to - from);
        for (size_t made = 0; made < to - from;) {
            PlaceBatch(&reader, &placer_, texts_, &placed, std::min(BATCH, to - from - made));
            for (const Placed& t : placed) {
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(made++),
                                TokenObject(t, &texts_).release().ptr());
            }
        }
        return list;
    }

  private:
    // This thread's turn to read, for as long as it lives: waited for with
    // the GIL released (another thread's call that the exit stopped keeps
    // its turn for good).
    class Turn {
      public:
        explicit Turn(DocumentTokens* tokens) : tokens_(tokens) {
            Unlocked others_read;
            std::unique_lock<std::mutex> lock(works().mutex);
            while (!(taken_ = tokens_->TakeTurn()) && !StopsHere()) {
                works().changed.wait_for(lock, SIGNAL_PERIOD);
            }
            fork_ = tokens_->turn_fork_;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            std::lock_guard<std::mutex> lock(works().mutex);
            // A turn that a fork's child took over is no longer this one.
            if (taken_ && tokens_->turn_fork_ == fork_) {
                tokens_->turns_--;
                works().changed.notify_all();
            }
        }

      private:
        DocumentTokens* tokens_;
        bool taken_ = false;
        uint64_t fork_ = 0;
    };

    // Whether this thread may read now; with works().mutex held.
    bool TakeTurn() {
        if (turns_ > 0 && turn_fork_ != forks) {
            // Its reader is a thread of the parent, which may have been
            // placing: the child places from the start again.
            turns_ = 0;
            placer_ = PlacerStart(DocumentLines(doc_.get(), LINE_ENDS_LF), code_points_);
        }
        if (turns_ > 0 && reader_ != std::this_thread::get_id()) {
            return false;
        }
        reader_ = std::this_thread::get_id();
        turn_fork_ = forks;
        turns_++;
        return true;
    }

    // A reader on the sequence's element `index`: the comments before it
    // are those whose place in the sequence, their index and the number of
    // tokens that begin before them, comes before it.
    Reader ReaderAt(size_t index) const {
        const Document_t* doc = doc_.get();
        size_t count = DocumentTokenCount(doc);
        size_t before = 0; // comments before `index`
        for (size_t low = 0, high = comments_; low < high;) {
            size_t middle = low + (high - low) / 2;
            size_t token = DocumentTokenBefore(doc, DocumentComment(doc, middle).start);
            size_t tokens_before = token == count ? 0 : token + 1;
            if (middle + tokens_before < index) {
                before = middle + 1;
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        Reader reader{doc, DocumentTokensFrom(doc, index - before)};
        reader.comment = before;
        reader.comments = comments_;
        reader.more = DocumentNextToken(&reader.cursor, &reader.token);
        return reader;
    }

    DocumentPtr doc_;
    size_t comments_; // 0 when not asked for
    bool code_points_;
    bool with_comments_;
    Placer placer_;
    Texts texts_; // of the document's texts: gone before it
    // Whose turn it is to read, under works().mutex: `turns_` of its
    // readings, one inside another, begun in the process `turn_fork_` forks
    // made.
    std::thread::id reader_;
    size_t turns_ = 0;
    uint64_t turn_fork_ = 0;
};

// A place of the text as written: line and column from 0, and the offset
// in the unit of the columns and in bytes.
struct Found {
    Place_t place;
    uint64_t offset;
    size_t written;
};

struct StreamCloser {
    void operator()(TokenStream_t* stream) const {
        StreamClose(stream);
    }
};

// The text a stream reads as written, up to its first zero byte, with a
// zero after it: a bytes object's own, which cannot change, kept alive; a
// bytearray's, kept alive and exported, so that it cannot be resized (the
// package's own, read from a path or a file, which nothing else holds);
// any other buffer's copied, so that its owner may change or close it
// while the stream goes on.
struct WrittenText {
    py::object kept;
    std::unique_ptr<Bytes> exported;
    std::string copy;
    const char* data = nullptr;
    size_t size = 0;

    WrittenText() = default;
    WrittenText(const WrittenText&) = delete;
    WrittenText& operator=(const WrittenText&) = delete;
    // Its last holder may be a stream's opening or a reading ahead that an
    // interrupted call left running on a thread of its own, with no GIL:
    // that thread takes the GIL to let go of the object. The interpreter
    // is not finalizing meanwhile: its exit waits for such works, which
    // let go of their text before they end.
    ~WrittenText() {
        if (kept && !PyGILState_Check()) {
            PyGILState_STATE state = PyGILState_Ensure();
            exported.reset();
            kept = py::object();
            PyGILState_Release(state);
        }
    }
};

std::shared_ptr<const WrittenText> WrittenOf(const py::object& source) {
    Bytes bytes(source);
    auto made = std::make_shared<WrittenText>();
    WrittenText& written = *made;
    const void* zero = memchr(bytes.data, '\0', bytes.size);
    written.size = zero == nullptr
                       ? bytes.size
                       : static_cast<size_t>(static_cast<const char*>(zero) - bytes.data);
    if (PyBytes_Check(source.ptr())) {
        written.kept = source;
        written.data = bytes.data;
    } else if (PyByteArray_Check(source.ptr())) {
        written.kept = source;
        written.exported = std::make_unique<Bytes>(source);
        written.data = written.exported->data;
    } else {
        written.copy = Copied(bytes.data, written.size);
        written.data = written.copy.data();
    }
    return made;
}

// A token or a comment of a stream, with its span as written, until placed.
struct Pending {
    uint32_t ctx;
    TextSpan_t span;
    const char* text; // in the text as written, else null and in `merged`
    size_t size;
    std::string merged; // a merged token's text, which the stream frees
    Found start{};
    Found end{};
    bool started = false;
    bool ended = false;
    bool comment = false; // its text is the one written, found once it is placed

    const char* Text() const {
        return text != nullptr ? text : merged.data();
    }
};

Placed PlacedOf(const Pending& t) {
    return Placed{t.ctx,       t.Text(),       t.size,      t.start.place,
                  t.end.place, t.start.offset, t.end.offset};
}

// The library's stream of a text as written, its tokens and comments
// placed a batch at a time, with no document and no Python object: beside
// the text it holds what the library's stream holds and a counter of
// places. Each token and comment is placed once the stream has gone far
// enough that nothing placed later comes before its start or end (a
// comment inside a merged token comes after it, but its places before the
// token's end). It borrows the text, which a zero byte ends, and runs
// without the GIL (where the text holds trigraphs, its opening replaces
// them in a copy of its own).
class StreamPlaces {
  public:
    StreamPlaces(const char* text, size_t size, bool code_points, bool comments)
        : text_(text), size_(size),
          stream_(StreamOpenWritten(text, size, comments ? Commented : nullptr, this)),
          with_comments_(comments),
          counter_(PlaceCounterStart(text, size, LINE_ENDS_LF,
                                     code_points ? COLUMN_CODE_POINTS : COLUMN_BYTES)) {
        if (stream_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    StreamPlaces(const StreamPlaces&) = delete;
    StreamPlaces& operator=(const StreamPlaces&) = delete;

    // The next tokens and comments, placed, in `ready`: at least BATCH, or
    // all that are left; none at the end.
    void Fill(std::vector<Pending>* ready) {
        ready->clear();
        while (ready->size() < BATCH && !over_) {
            TokenView_t view;
            TextSpan_t span;
            if (!StreamNextSpan(stream_.get(), &view, &span)) {
                over_ = true;
                TakeCommentsBefore(SIZE_MAX);
                PlaceUpTo(SIZE_MAX);
            } else if (!with_comments_) {
                // Tokens alone come one after another: each placed at once.
                ready->push_back(TokenOf(view, span));
                ready->back().start = At(span.start);
                ready->back().end = At(span.end);
                continue;
            } else {
                TakeCommentsBefore(span.start);
                pending_.push_back(TokenOf(view, span));
                // No token or comment that comes later begins before this one.
                PlaceUpTo(span.start);
            }
            while (!pending_.empty() && pending_.front().ended) {
                ready->push_back(std::move(pending_.front()));
                pending_.pop_front();
            }
        }
    }

  private:
    static void Commented(void* context, TextSpan_t span) {
        static_cast<StreamPlaces*>(context)->comments_.push_back(span);
    }

    Pending TokenOf(const TokenView_t& view, TextSpan_t span) const {
        Pending token{static_cast<uint32_t>(view.ctx), span, nullptr, view.size};
        if (InWritten(view.data, view.size)) {
            token.text = view.data;
        } else {
            token.merged.assign(view.data, view.size);
        }
        return token;
    }

    // The place of `offset` of the text as written.
    Found At(size_t offset) {
        Place_t place = PlaceCount(&counter_, offset);
        return Found{place, counter_.units, offset};
    }

    // Whether a token's text lies in the text as written, which outlives
    // the stream; else it is the library's, a merge's or in its replaced
    // copy, and is copied.
    bool InWritten(const char* data, size_t size) const {
        std::less_equal<const char*> before;
        return before(text_, data) && before(data + size, text_ + size_);
    }

    // The comments the stream told of that begin before `offset`: they come
    // before the token there, with their text as written.
    void TakeCommentsBefore(size_t offset) {
        while (!comments_.empty() && comments_.front().start < offset) {
            pending_.push_back(Pending{TOK_COMMENT, comments_.front(), nullptr, 0});
            pending_.back().comment = true;
            comments_.pop_front();
        }
    }

    // Places every start and end of the pending tokens up to `frontier`, in
    // increasing order, as the walkers take them.
    void PlaceUpTo(size_t frontier) {
        points_.clear();
        for (Pending& t : pending_) {
            if (!t.started && t.span.start <= frontier) {
                points_.push_back(Point{t.span.start, &t.start});
                t.started = true;
            }
            if (!t.ended && t.span.end <= frontier) {
                points_.push_back(Point{t.span.end, &t.end});
                t.ended = true;
            }
        }
        // A few points, nearly in order: the token before's end, then this one's start.
        std::sort(points_.begin(), points_.end(),
                  [](const Point& a, const Point& b) { return a.offset < b.offset; });
        for (const Point& point : points_) {
            *point.found = At(point.offset);
        }
        for (Pending& t : pending_) {
            if (t.comment && t.ended && t.text == nullptr) {
                t.text = text_ + t.start.written;
                t.size = t.end.written - t.start.written;
            }
        }
    }

    struct Point {
        size_t offset; // as written
        Found* found;
    };

    const char* text_; // zero-terminated, borrowed by the stream
    size_t size_;
    // Told of by the stream, not yet taken; made before the stream, which
    // may tell of one as soon as it is open.
    std::deque<TextSpan_t> comments_;
    std::unique_ptr<TokenStream_t, StreamCloser> stream_;
    bool with_comments_;
    std::deque<Pending> pending_; // in their order, not all placed yet
    std::vector<Point> points_;
    bool over_ = false; // the stream has given its last token
    PlaceCounter_t counter_;
};

// The library's stream of the text as written, for Python's iterator
// protocol, a batch at a time.
class Stream {
  public:
    Stream(const py::object& source, bool code_points, bool comments)
        : written_((ReadyToThrow(), WrittenOf(source))),
          places_(Open(written_, code_points, comments)) {
        placed_.reserve(BATCH);
    }

    // The next tokens, a few thousand at most; none at the end. A batch
    // asked while another is being made, on another thread or from code
    // that making it ran, is refused, as a generator refuses.
    py::list Batch() {
        ReadyToThrow(); // a stream may be read on another thread than the one that made it
        if (reading_.test_and_set()) {
            throw py::value_error("orvane.stream: the stream is already being read");
        }
        struct Done {
            std::atomic_flag* reading;
            ~Done() {
                reading->clear();
            }
        } done{&reading_};
        {
            Unlocked unlocked;
            places_->Fill(&ready_);
            placed_.clear();
            for (const Pending& t : ready_) {
                placed_.push_back(PlacedOf(t));
                placed_.back().made = texts_.Find(t.Text(), t.size);
            }
        }
        py::list batch(placed_.size());
        for (size_t i = 0; i < placed_.size(); i++) {
            PyList_SET_ITEM(batch.ptr(), static_cast<Py_ssize_t>(i),
                            TokenObject(placed_[i], &texts_).release().ptr());
        }
        return batch;
    }

  private:
    // Opened with the GIL released: a long text's on a thread of its own
    // that shares the text, so that Ctrl-C is taken meanwhile. The comments
    // are told of only once tokens are pulled.
    static std::unique_ptr<StreamPlaces> Open(const std::shared_ptr<const WrittenText>& written,
                                              bool code_points, bool comments) {
        auto open = [written, code_points, comments] {
            return std::make_unique<StreamPlaces>(written->data, written->size, code_points,
                                                  comments);
        };
        if (written->size < WAITED_TEXT) {
            Unlocked unlocked;
            return open();
        }
        return Waited(open);
    }

    std::shared_ptr<const WrittenText> written_; // borrowed by the places, gone after them
    std::unique_ptr<StreamPlaces> places_;
    std::vector<Pending> ready_;
    Texts texts_;
    std::vector<Placed> placed_;
    std::atomic_flag reading_ = ATOMIC_FLAG_INIT;
};

// Every token of `batch` as an orvane.Token, added to `list`.
void AppendTokens(const py::list& list, const std::vector<Pending>& batch, Texts* texts) {
    for (const Pending& t : batch) {
        Append(list, TokenObject(PlacedOf(t), texts));
    }
}

// Every token of `written` added to `list`, placed here a batch at a time
// with the GIL released.
void TokenizeHere(const WrittenText& written, bool code_points, bool comments, const py::list& list,
                  Texts* texts) {
    std::unique_ptr<StreamPlaces> places;
    std::vector<Pending> batch;
    for (;;) {
        {
            Unlocked unlocked;
            if (places == nullptr) {
                places = std::make_unique<StreamPlaces>(written.data, written.size, code_points,
                                                        comments);
            }
            places->Fill(&batch);
        }
        if (batch.empty()) {
            return;
        }
        AppendTokens(list, batch, texts);
        TakeSignals();
    }
}

// A text this long or longer is placed on a thread of its own, at most
// AHEAD_BATCHES batches ahead of the objects made of them in the caller's:
// the lexing and placing then run while the tokens become Python objects.
constexpr size_t AHEAD_TEXT = size_t{64} << 10;
constexpr size_t AHEAD_BATCHES = 4;

// What the thread placing ahead and the call share.
struct Ahead {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<Pending>> ready;  // placed, in order
    std::vector<std::vector<Pending>> spare; // emptied, to be filled again
    bool over = false;                       // the thread placed its last batch, or failed
    bool stopped = false;                    // the call went away
    std::exception_ptr error;
};

// Places the tokens of `written` into `ahead` until the end or until the
// call stops it, as a work of its own. It lets go of the text before it
// tells that it is over, so that a call that went on to the end is the
// text's last holder.
void PlaceAhead(std::shared_ptr<Ahead> ahead, std::shared_ptr<const WrittenText> written,
                bool code_points, bool comments) {
    std::exception_ptr error;
    try {
        ReadyToThrow();
        StreamPlaces places(written->data, written->size, code_points, comments);
        for (;;) {
            std::vector<Pending> batch;
            {
                std::lock_guard<std::mutex> lock(ahead->mutex);
                if (!ahead->spare.empty()) {
                    batch = std::move(ahead->spare.back());
                    ahead->spare.pop_back();
                }
            }
            places.Fill(&batch);
            std::unique_lock<std::mutex> lock(ahead->mutex);
            ahead->changed.wait(
                lock, [&] { return ahead->stopped || ahead->ready.size() < AHEAD_BATCHES; });
            if (ahead->stopped || batch.empty()) {
                break;
            }
            ahead->ready.push_back(std::move(batch));
            ahead->changed.notify_all();
        }
    } catch (...) {
        error = std::current_exception();
    }
    written.reset();
    {
        std::lock_guard<std::mutex> lock(ahead->mutex);
        ahead->over = true;
        ahead->error = error;
        ahead->changed.notify_all();
    }
}

// Tells the thread placing ahead to stop.
void Stop(Ahead* ahead) {
    std::lock_guard<std::mutex> lock(ahead->mutex);
    ahead->stopped = true;
    ahead->changed.notify_all();
}

// Tells the thread placing ahead to stop, however the call ends.
struct StopAhead {
    Ahead* ahead;
    explicit StopAhead(Ahead* stopped) : ahead(stopped) {}
    StopAhead(const StopAhead&) = delete;
    StopAhead& operator=(const StopAhead&) = delete;
    ~StopAhead() {
        Stop(ahead);
    }
};

// Every token of `written` added to `list`, placed on a thread of its own
// while this one makes the objects, waiting for them with the GIL released
// and taking Python's signals every SIGNAL_PERIOD. Where no thread can be
// made, they are placed here.
void TokenizeAhead(const std::shared_ptr<const WrittenText>& written, bool code_points,
                   bool comments, const py::list& list, Texts* texts) {
    auto ahead = std::make_shared<Ahead>();
    bool started = StartWork([ahead, written, code_points, comments]() mutable {
        PlaceAhead(std::move(ahead), std::move(written), code_points, comments);
    });
    if (!started) {
        TokenizeHere(*written, code_points, comments, list, texts);
        return;
    }
    StopAhead stop(ahead.get());
    std::vector<Pending> batch;
    for (;;) {
        bool over = false;
        std::exception_ptr error;
        {
            // A call stopped by the exit stops the thread, which the exit waits for.
            Unlocked unlocked([&ahead] { Stop(ahead.get()); });
            std::unique_lock<std::mutex> lock(ahead->mutex);
            if (batch.capacity() > 0) {
                ahead->spare.push_back(std::move(batch));
                batch = {};
            }
            ahead->changed.wait_for(lock, SIGNAL_PERIOD,
                                    [&] { return !ahead->ready.empty() || ahead->over; });
            if (!ahead->ready.empty()) {
                batch = std::move(ahead->ready.front());
                ahead->ready.pop_front();
                ahead->changed.notify_all();
            } else {
                over = ahead->over;
                error = ahead->error;
            }
        }
        if (error) {
            std::rethrow_exception(error);
        }
        if (over) {
            return;
        }
        AppendTokens(list, batch, texts);
        batch.clear();
        TakeSignals();
    }
}

// Every token of the source as a list, its comments among them when asked:
// placed a batch at a time without the GIL, from the library's stream of
// the text as written, made into objects with it, Python's signals taken
// between batches.
py::list Tokenize(const py::object& source, bool code_points, bool comments) {
    ReadyToThrow();
    std::shared_ptr<const WrittenText> written = WrittenOf(source);
    py::list list(0);
    Texts texts;
    try {
        if (written->size < AHEAD_TEXT) {
            TokenizeHere(*written, code_points, comments, list, &texts);
        } else {
            TokenizeAhead(written, code_points, comments, list, &texts);
        }
    } catch (const py::error_already_set& error) {
        if (FreedAside(error)) {
            Discard(list, PyList_GET_SIZE(list.ptr()));
        }
        throw;
    }
    return list;
}

template <typename Record> void Pack(std::string* packed, const Record& record) {
    packed->append(reinterpret_cast<const char*>(&record), sizeof record);
}

// The pieces a highlighter shows, in the order of the text, with no Python
// object a piece: every token, every comment outside a token's span, and
// the white space between them. Pieces of the same kind and the same bytes
// as written share an id, so that a highlighter works out each distinct
// piece once.
class Pieces {
  public:
    Pieces(const Document_t* doc, bool code_points)
        : doc_(doc), at_{DocumentLines(doc, LINE_ENDS_LF), code_points},
          comments_(DocumentCommentCount(doc)), cursor_(DocumentTokensFrom(doc, 0)) {
        text_ = DocumentText(doc, &size_);
        ids_of_.reserve(size_t{1} << 12); // a text's distinct pieces: a few thousand
        more_ = DocumentNextToken(&cursor_, &token_);
    }

    // The pieces of [done_, span.start) and then the one of `span`, of kind
    // `ctx`: the white space before it, unless there is none.
    void Add(uint32_t ctx, TextSpan_t span) {
        if (span.start > done_) {
            Piece(WHITE_SPACE, TextSpan_t{done_, span.start});
        }
        Piece(ctx, span);
        done_ = span.end;
    }

    // The next tokens and comments, at most `most`, with the white space
    // before them, and after the last the white space up to the end of the
    // text read; whether any are left.
    bool AddSome(size_t most) {
        for (size_t added = 0; added < most; added++) {
            if (!more_ && comment_ == comments_) {
                if (size_ > done_) {
                    Piece(WHITE_SPACE, TextSpan_t{done_, size_});
                }
                return false;
            }
            TextSpan_t span = comment_ < comments_ ? DocumentComment(doc_, comment_) : TextSpan_t{};
            if (comment_ < comments_ && (!more_ || span.start < token_.span.start)) {
                if (span.start >= done_) { // else it lies inside a merged token's span
                    Add(TOK_COMMENT, span);
                }
                comment_++;
                continue;
            }
            Add(static_cast<uint32_t>(token_.ctx), token_.span);
            more_ = DocumentNextToken(&cursor_, &token_);
        }
        return true;
    }

    // (the end of the text read; each piece's start as "<Q" records and its
    // id as "<I"; each id's kind as "<I" (0 for white space) and the start
    // and end of its first piece as "<QQ"; the index of each piece that is a
    // string or character literal as "<Q"), in code points or bytes.
    py::tuple Packed() {
        return py::make_tuple(
            at_.At(size_), NewBytes(starts_.data(), starts_.size()),
            NewBytes(ids_.data(), ids_.size()), NewBytes(kinds_.data(), kinds_.size()),
            NewBytes(firsts_.data(), firsts_.size()), NewBytes(strings_.data(), strings_.size()));
    }

  private:
    static constexpr uint32_t WHITE_SPACE = 0;

    struct Key {
        uint32_t ctx;
        std::string_view text;
        bool operator==(const Key& other) const {
            return ctx == other.ctx && text == other.text;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<std::string_view>()(key.text) ^ key.ctx;
        }
    };

    void Piece(uint32_t ctx, TextSpan_t span) {
        uint64_t start = at_.At(span.start);
        Key key{ctx, std::string_view(text_ + span.start, span.end - span.start)};
        auto [found, added] = ids_of_.emplace(key, static_cast<uint32_t>(ids_of_.size()));
        if (added) {
            Pack(&kinds_, ctx);
            Pack(&firsts_, start);
            Pack(&firsts_, at_.At(span.end));
        }
        if (ctx == TOK_STRING) {
            Pack(&strings_, uint64_t{count_});
        }
        Pack(&starts_, start);
        Pack(&ids_, found->second);
        count_++;
    }

    const Document_t* doc_;
    const char* text_;
    size_t size_ = 0;
    Counter at_;
    size_t done_ = 0; // the end of the last piece, in bytes
    std::unordered_map<Key, uint32_t, KeyHash> ids_of_;
    size_t count_ = 0; // pieces so far
    std::string starts_, ids_, kinds_, firsts_, strings_;
    size_t comment_ = 0; // the next comment
    size_t comments_;
    DocCursor_t cursor_;
    DocToken_t token_{}; // the next token, read ahead
    bool more_ = false;  // whether `token_` is one
};

py::tuple HighlightPieces(const py::object& source, bool code_points) {
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    auto pieces = std::make_unique<Pieces>(doc.get(), code_points);
    // A batch at a time with the GIL released, Python's signals taken
    // between; what Ctrl-C cuts short is freed on other threads, as parse's is.
    try {
        for (bool more = true; more;) {
            {
                Unlocked unlocked;
                more = pieces->AddSome(BATCH);
            }
            TakeSignals();
        }
    } catch (const py::error_already_set& error) {
        if (FreedAside(error)) {
            FreeAside(std::move(pieces));
            FreeAside(std::move(doc));
        }
        throw;
    }
    return pieces->Packed();
}

// Pieces [from, to) of HighlightPieces' as Pygments' (index, type, value)
// triples: each piece's start, and the type and value of its id, which the
// lexer works out once for each distinct piece.
py::list PieceTriples(const py::bytes& starts, const py::bytes& ids, const py::list& types,
                      const py::list& values, size_t from, size_t to) {
    std::string_view start_records(PyBytes_AS_STRING(starts.ptr()),
                                   static_cast<size_t>(PyBytes_GET_SIZE(starts.ptr())));
    std::string_view id_records(PyBytes_AS_STRING(ids.ptr()),
                                static_cast<size_t>(PyBytes_GET_SIZE(ids.ptr())));
    size_t count =
        std::min(start_records.size() / sizeof(uint64_t), id_records.size() / sizeof(uint32_t));
    to = std::min(to, count);
    from = std::min(from, to);
    size_t kinds = std::min(py::len(types), py::len(values));
    py::list triples(to - from);
    for (size_t i = from; i < to; i++) {
        uint64_t start = 0;
        uint32_t id = 0;
        memcpy(&start, start_records.data() + i * sizeof start, sizeof start);
        memcpy(&id, id_records.data() + i * sizeof id, sizeof id);
        if (id >= kinds) {
            throw py::index_error("orvane._native.triples: a piece's id has no type");
        }
        PyObject* type = PyList_GET_ITEM(types.ptr(), id);
        PyObject* value = PyList_GET_ITEM(values.ptr(), id);
        PyObject* index = IntObject(start);
        PyObject* triple = index == nullptr ? nullptr : PyTuple_New(3);
        if (triple == nullptr) {
            Py_XDECREF(index);
            throw py::error_already_set();
        }
        Py_INCREF(type);
        Py_INCREF(value);
        PyTuple_SET_ITEM(triple, 0, index);
        PyTuple_SET_ITEM(triple, 1, type);
        PyTuple_SET_ITEM(triple, 2, value);
        // Out of the cyclic collector's passes, as a token is: it holds an int,
        // a str and a token type, which refers to no triple, and the
        // collector's passes over hundreds of thousands of them took most of
        // the lexer's time.
        PyObject_GC_UnTrack(triple);
        PyList_SET_ITEM(triples.ptr(), static_cast<Py_ssize_t>(i - from), triple);
    }
    return triples;
}

// A place as Python's SyntaxError counts it: lines and columns from 1.
py::tuple PlaceTuple(Place_t place) {
    return py::make_tuple(place.line + 1, place.column + 1);
}

// The parser's syntax error, or None when it read every token: its own
// words ("Expected ':', but found 'z'"), what it expected, the token it
// stopped on (None at the end), where that token begins and ends as
// (line, column) and as offsets (the text's end at the end), and the texts
// of the lines it begins and ends on; placed as tokenize places tokens.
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
    TextSpan_t end_line{};
    LineSpan(lines, end.line, &end_line);
    return py::make_tuple(
        NewBytes(words.data(), words.size()), expected, token, PlaceTuple(start), PlaceTuple(end),
        py::make_tuple(placer.offsets.At(span.start), placer.offsets.At(span.end)),
        NewBytes(text + line.start, line.end - line.start),
        NewBytes(text + end_line.start, end_line.end - end_line.start));
}

py::object SyntaxErrorOf(const py::object& source, bool code_points) {
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    return SyntaxErrorFound(doc.get(), code_points);
}

// The lines of the next items of `items`, BATCH at most, one after another
// in `text`, each ending where its entry of `ends` says; whether items are
// left. Made with no Python object, so without the GIL.
bool FormatLines(const Document_t* doc, DocItemCursor_t* items, std::string* text,
                 std::vector<size_t>* ends) {
    constexpr size_t MOST_LINES = 256; // most lines fit: each is formatted once
    text->clear();
    ends->clear();
    for (DocItem_t item; ends->size() < BATCH;) {
        if (!DocumentNextItem(items, &item)) {
            return false;
        }
        size_t at = text->size();
        text->resize(at + MOST_LINES + 1);
        size_t size = DocumentFormatItem(doc, &item, text->data() + at, MOST_LINES + 1);
        if (size > MOST_LINES) {
            text->resize(at + size + 1);
            DocumentFormatItem(doc, &item, text->data() + at, size + 1);
        }
        text->resize(at + size);
        ends->push_back(at + size);
    }
    return true;
}

// The parser's lines, one for each item it found, added to `lines`:
// formatted a batch at a time with the GIL released, then each made a
// bytes object with it.
void ParsedLines(const Document_t* doc, const py::list& lines) {
    std::string text;
    std::vector<size_t> ends;
    DocItemCursor_t items = DocumentItems(doc);
    for (bool more = true; more;) {
        {
            Unlocked unlocked;
            more = FormatLines(doc, &items, &text, &ends);
        }
        size_t start = 0;
        for (size_t end : ends) {
            Append(lines, NewBytes(text.data() + start, end - start));
            start = end;
        }
        TakeSignals();
    }
}

// A declaration the parser accepted: its name and size tokens, and where
// it stands from its "var" to its last token (its ";" when it took one).
struct PlacedDeclaration {
    Placed name;
    Placed size;
    uint64_t start;
    uint64_t end;
};

// The declarations from `first` on, BATCH at most, placed by `placer`
// (in the order of the text, as the walkers take them), into `placed`.
void PlaceDeclarations(const Document_t* doc, size_t first, Placer* placer,
                       std::vector<PlacedDeclaration>* placed) {
    placed->clear();
    for (size_t i = first; i < DocumentDeclarationCount(doc) && placed->size() < BATCH; i++) {
        DocDeclaration_t declaration = DocumentDeclaration(doc, i);
        DocCursor_t cursor = DocumentTokensFrom(doc, declaration.first);
        DocToken_t taken[5];
        for (size_t k = 0; k < declaration.count && k < 5; k++) {
            DocumentNextToken(&cursor, &taken[k]);
        }
        uint64_t start = placer->offsets.At(taken[0].span.start);
        Placed name = Place(placer, taken[1].ctx, taken[1].span, taken[1].text, taken[1].size);
        Placed size = Place(placer, taken[3].ctx, taken[3].span, taken[3].text, taken[3].size);
        uint64_t end = placer->offsets.At(taken[declaration.count - 1].span.end);
        placed->push_back(PlacedDeclaration{name, size, start, end});
    }
}

// The declarations the parser accepted, each an orvane.Declaration, its
// tokens placed as tokenize places tokens, added to `declarations`:
// placed a batch at a time with the GIL released, then made objects with
// it.
void Declarations(const Document_t* doc, bool code_points, const py::list& declarations) {
    Placer placer = PlacerStart(DocumentLines(doc, LINE_ENDS_LF), code_points);
    Texts texts;
    std::vector<PlacedDeclaration> placed;
    for (size_t done = 0; done < DocumentDeclarationCount(doc); done += placed.size()) {
        {
            Unlocked unlocked;
            PlaceDeclarations(doc, done, &placer, &placed);
        }
        for (const PlacedDeclaration& declaration : placed) {
            py::object name = TokenObject(declaration.name, &texts);
            py::object size = TokenObject(declaration.size, &texts);
            PyObject* fields[DECLARATION_FIELDS] = {name.release().ptr(), size.release().ptr(),
                                                    IntObject(declaration.start),
                                                    IntObject(declaration.end)};
            Append(declarations, TupleOf(declaration_type, fields, DECLARATION_FIELDS));
        }
        TakeSignals();
    }
}

// The parser's lines, its declarations, and its syntax error as
// syntax_error gives it. What Ctrl-C cuts short is freed on other threads,
// as tokenize's is.
py::tuple ParseSource(const py::object& source, bool code_points) {
    ReadyToThrow();
    DocumentPtr doc = Open(source);
    py::list lines;
    py::list declarations;
    try {
        ParsedLines(doc.get(), lines);
        Declarations(doc.get(), code_points, declarations);
    } catch (const py::error_already_set& error) {
        if (FreedAside(error)) {
            Discard(lines, PyList_GET_SIZE(lines.ptr()));
            Discard(declarations, PyList_GET_SIZE(declarations.ptr()));
            FreeAside(std::move(doc));
        }
        throw;
    }
    return py::make_tuple(lines, declarations, SyntaxErrorFound(doc.get(), code_points));
}

// The report of orvanec for a file holding the source, as the program makes
// it (the stream, and the source map for positions), written into a file
// in memory: the report is written output, and this is its text. The file
// is a row of blocks, each freed as its bytes are copied into the bytes
// object, so that the report is held once, where one block would be held
// twice at the copy. The blocks are mapped, not allocated, so that each one
// freed goes back to the system at once, whatever malloc's thresholds have
// grown to. They grow from 64 KiB to 16 MiB, so that a short report maps
// little.
constexpr size_t FIRST_REPORT_BLOCK = size_t{64} << 10;
constexpr size_t REPORT_BLOCK_MAX = size_t{16} << 20;
struct Unmap {
    size_t size;
    void operator()(char* block) const {
        munmap(block, size);
    }
};
using Block = std::unique_ptr<char, Unmap>;
using Blocks = std::vector<Block>;

// A block of `size` bytes, or null when memory runs out.
Block MapBlock(size_t size) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return Block(block != MAP_FAILED ? static_cast<char*>(block) : nullptr, Unmap{size});
}

// A report written into blocks, and whether it was written whole (a file
// in memory fails only when memory runs out).
struct Written {
    std::unique_ptr<Blocks> blocks = std::make_unique<Blocks>();
    size_t size = 0;
    size_t room = 0; // left in the last block
    bool whole = false;
};

// The file's writes: onto the last block, a new one as each fills; a write
// that finds no memory fails, and the report with it.
ssize_t WriteIntoBlocks(void* cookie, const char* data, size_t size) {
    auto* report = static_cast<Written*>(cookie);
    Blocks& blocks = *report->blocks;
    for (size_t done = 0; done < size;) {
        if (report->room == 0) {
            size_t grown = blocks.empty()
                               ? FIRST_REPORT_BLOCK
                               : std::min(2 * blocks.back().get_deleter().size, REPORT_BLOCK_MAX);
            Block block = MapBlock(grown);
            if (block == nullptr) {
                return -1;
            }
            try {
                blocks.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                return -1;
            }
            report->room = grown;
        }
        size_t piece = std::min(size - done, report->room);
        const Block& last = blocks.back();
        memcpy(last.get() + last.get_deleter().size - report->room, data + done, piece);
        report->room -= piece;
        report->size += piece;
        done += piece;
    }
    return static_cast<ssize_t>(size);
}

// The report of `text`, as the program reads a file: up to the first zero
// byte, mapped as loaded, then its trigraphs replaced.
Written WriteReport(std::string text, bool positions) {
    text.resize(strlen(text.c_str()));
    // Let go however the report ends: the module's out-of-memory handler throws.
    std::unique_ptr<SourceMap_t, decltype(&SourceMapFree)> map(
        positions ? SourceMapMake(text.c_str()) : nullptr, SourceMapFree);
    ResolveTrigraphs(text.data());
    std::unique_ptr<TokenStream_t, decltype(&StreamClose)> stream(StreamOpen(text.c_str()),
                                                                  StreamClose);
    Written report;
    // Closed before the report goes, into which it writes what it holds.
    std::unique_ptr<FILE, decltype(&fclose)> out(
        fopencookie(&report, "w",
                    cookie_io_functions_t{nullptr, WriteIntoBlocks, nullptr, nullptr}),
        fclose);
    bool written = (!positions || map != nullptr) && stream != nullptr && out != nullptr &&
                   PrintStreamReport(stream.get(), map.get(), out.get());
    report.whole = (out == nullptr || fclose(out.release()) == 0) && written;
    return report;
}

// The report's bytes, each block copied with the GIL released, freed, and
// Python's signals taken before the next.
py::bytes BytesOfReport(Written& report) {
    py::bytes bytes = NewBytes(nullptr, report.size);
    char* to = PyBytes_AS_STRING(bytes.ptr());
    size_t done = 0;
    for (Block& block : *report.blocks) {
        {
            Unlocked unlocked;
            size_t piece = std::min(block.get_deleter().size, report.size - done);
            memcpy(to + done, block.get(), piece);
            done += piece;
            block.reset();
        }
        TakeSignals();
    }
    return bytes;
}

py::bytes Report(const py::object& source, bool positions) {
    ReadyToThrow();
    Bytes bytes(source);
    Written report;
    if (bytes.size < WAITED_TEXT) {
        Unlocked unlocked;
        report = WriteReport(std::string(bytes.data, bytes.size), positions);
    } else {
        report = Waited([text = Copied(bytes.data, bytes.size), positions]() mutable {
            return WriteReport(std::move(text), positions);
        });
    }
    if (!report.whole) {
        throw std::bad_alloc();
    }
    try {
        return BytesOfReport(report);
    } catch (const py::error_already_set& error) {
        if (FreedAside(error)) {
            FreeAside(std::move(report.blocks));
        }
        throw;
    }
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

// The last step asked for: the one named `through` (a str, any str: one
// with a zero or a lone surrogate names none), every step for None. Step 0
// replaces the trigraphs and has no tokens: the steps shown begin with the
// scanner.
size_t LastStep(const py::object& through) {
    if (through.is_none()) {
        return STEP_COUNT - 1;
    }
    if (!PyUnicode_Check(through.ptr())) {
        throw py::type_error("orvane.steps: through is the name of a step (a str) or None");
    }
    for (size_t step = 1; step < STEP_COUNT; step++) {
        if (PyUnicode_CompareWithASCIIString(through.ptr(), StepName(step)) == 0) {
            return step;
        }
    }
    throw py::value_error("orvane.steps: no step is named " + std::string(py::repr(through)));
}

// The longest text steps takes, in bytes up to its first zero byte: every
// step is kept at once, as Python objects too, some 250 bytes a token a
// step (a text of 1 MiB holds some 570 MB), for texts a person reads.
constexpr size_t STEPS_LIMIT = size_t{1} << 20;

// Refuses, before any work, a text longer than steps takes.
void RefuseLongSteps(const Bytes& bytes) {
    size_t seen = std::min(bytes.size, STEPS_LIMIT + 1);
    const void* zero = memchr(bytes.data, '\0', seen);
    size_t size =
        zero == nullptr ? seen : static_cast<size_t>(static_cast<const char*>(zero) - bytes.data);
    if (size > STEPS_LIMIT) {
        throw py::value_error("orvane.steps: the text is over " + std::to_string(STEPS_LIMIT) +
                              " bytes (orvane.STEPS_LIMIT), the most steps takes, as it keeps "
                              "every step at once: tokenize or stream a longer text");
    }
}

// A text's steps and the lines they are placed by, made with the GIL
// released; both borrow the text, which a waited open's copy keeps here.
// The copy is declared first, so that it goes last.
struct OpenedSteps {
    std::unique_ptr<std::string> copy;
    std::unique_ptr<Steps_t, StepsCloser> steps;
    std::unique_ptr<Lines_t, LinesFreer> lines;
    int error = 0;
};

OpenedSteps OpenSteps(const char* data, size_t size) {
    OpenedSteps opened;
    opened.steps.reset(StepsOpen(data, size));
    // The source's lines: past its first zero byte they hold no token.
    if (opened.steps != nullptr) {
        opened.lines.reset(LinesMake(data, size, LINE_ENDS_LF));
    }
    opened.error = errno;
    return opened;
}

// The tokens after the scanner and after each pass, up to the step named
// `through`, each placed in the source as written; Python's signals taken
// while the steps are made (a long text's from a copy of its own, as a
// document's) and between batches of the objects.
py::list Steps(const py::object& source, const py::object& through, bool code_points) {
    ReadyToThrow();
    size_t last = LastStep(through);
    Bytes bytes(source);
    RefuseLongSteps(bytes);
    OpenedSteps opened;
    if (bytes.size < WAITED_STEPS_TEXT) {
        Unlocked unlocked;
        opened = OpenSteps(bytes.data, bytes.size);
    } else {
        auto copy = std::make_unique<std::string>(Copied(bytes.data, bytes.size));
        opened = Waited([copy = std::move(copy)]() mutable {
            OpenedSteps made = OpenSteps(copy->data(), copy->size());
            made.copy = std::move(copy);
            return made;
        });
    }
    if (opened.steps == nullptr || opened.lines == nullptr) {
        RaiseOpenError(opened.error);
    }
    Steps_t* steps = opened.steps.get();
    Lines_t* lines = opened.lines.get();
    py::list out;
    Texts texts; // of the steps' texts: gone before them
    for (size_t step = 1; step <= last; step++) {
        size_t count = StepTokenCount(steps, step);
        const StepToken_t* tokens = StepTokens(steps, step);
        Placer placer = PlacerStart(lines, code_points);
        py::list list(count);
        for (size_t i = 0; i < count; i++) {
            if (i % BATCH == BATCH - 1) {
                // Other threads run meanwhile: a signal may come from one.
                { Unlocked others_run; }
                TakeSignals();
            }
            const StepToken_t& t = tokens[i];
            PyList_SET_ITEM(
                list.ptr(), static_cast<Py_ssize_t>(i),
                TokenObject(Place(&placer, t.ctx, t.span, t.text, t.size), &texts).release().ptr());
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

// The class `name` of orvane._types, kept: a tuple of `fields` fields, which
// TupleOf fills.
PyTypeObject* TupleType(const py::module_& types, const char* name, Py_ssize_t fields) {
    py::object type = types.attr(name);
    if (!PyType_Check(type.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type.ptr()), &PyTuple_Type) ||
        py::len(type.attr("_fields")) != static_cast<size_t>(fields) ||
        reinterpret_cast<PyTypeObject*>(type.ptr())->tp_basicsize != PyTuple_Type.tp_basicsize) {
        throw py::type_error("orvane._native: orvane._types." + std::string(name) +
                             " is not the tuple of " + std::to_string(fields) + " fields it fills");
    }
    return reinterpret_cast<PyTypeObject*>(type.inc_ref().ptr());
}

[[noreturn]] void RaiseMemoryError() {
    throw std::bad_alloc(); // pybind11 makes it a MemoryError
}

} // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The orvane front end, compiled: use the functions of the orvane package.";
    // The report's stream ends the process when memory runs out, unless this throws.
    SetOutOfMemoryHandler(RaiseMemoryError);
    if (pthread_atfork(nullptr, nullptr, NoWorksInChild) != 0) {
        throw std::bad_alloc();
    }
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "orvane: memory ran out for the text's tokens");
        } catch (const std::runtime_error&) {
            // pybind11's "Could not allocate list object!" and the like, when
            // Python could not make an object and its MemoryError is pending:
            // memory ran out too, said so, where it was a RuntimeError.
            if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) {
                throw;
            }
            PyErr_SetString(PyExc_MemoryError, "orvane: memory ran out for the text's tokens");
        }
    });
    for (uint64_t value = 0; value < SMALL_INTS; value++) {
        small_ints[value] = PyLong_FromUnsignedLongLong(value);
        if (small_ints[value] == nullptr) {
            throw py::error_already_set();
        }
    }
    py::module_ types = py::module_::import("orvane._types");
    token_type = TupleType(types, "Token", TOKEN_FIELDS);
    declaration_type = TupleType(types, "Declaration", DECLARATION_FIELDS);
    discard = py::object(types.attr("discard")).release().ptr();
    m.attr("Kind") = MakeKind(types);
    m.def("tokenize", &Tokenize,
          "Every token of the bytes, as a list, with its comments among them when asked; "
          "columns and offsets in code points of the UTF-8 text with `code_points`, else in "
          "bytes.",
          py::arg("source"), py::arg("code_points") = false, py::arg("comments") = false);
    m.def("pieces", &HighlightPieces,
          "The end of the text read, and the tokens, the comments outside them and the white "
          "space between them, in order: each piece's start (<Q) and id (<I), each id's "
          "kind (<I, 0 for white space) and first start and end (<QQ), and the index of each "
          "literal among the pieces (<Q); in code points of the UTF-8 text with "
          "`code_points`, else in bytes.",
          py::arg("source"), py::arg("code_points") = false);
    m.def("triples", &PieceTriples,
          "Pieces [start, stop) of pieces' starts and ids as (index, type, value) triples, "
          "the type and value of each id from `types` and `values`.",
          py::arg("starts"), py::arg("ids"), py::arg("types"), py::arg("values"), py::arg("start"),
          py::arg("stop"));
    m.def("steps", &Steps,
          "The tokens after the scanner and after each pass, named, up to the "
          "step named `through` (every step for None); places as tokenize's.",
          py::arg("source"), py::arg("through") = py::none(), py::arg("code_points") = false);
    m.def("report", &Report, "The report of orvanec for a file holding the bytes.");
    m.def("parse", &ParseSource,
          "The parser's lines, its declarations (orvane.Declaration), and its "
          "syntax error as syntax_error gives it.",
          py::arg("source"), py::arg("code_points") = false);
    m.def("syntax_error", &SyntaxErrorOf,
          "The parser's syntax error, None without one: its words, what it expected, the "
          "token it stopped on (None at the end), the (line, column) where it begins and "
          "ends, its (start, end) offsets, and the texts of the lines it begins and ends on.",
          py::arg("source"), py::arg("code_points") = false);
    m.attr("VERSION") = ORVANE_VERSION;
    m.attr("STEPS_LIMIT") = STEPS_LIMIT;
    m.attr("BATCH") = BATCH;
    m.def("wait_for_works", &WaitForWorks,
          "Waits until the front end's work left by interrupted calls is done.");
    m.def("stop_calls_at_exit", &StopCallsAtExit,
          "Stops the other threads' calls where they take the GIL back, and waits until none "
          "runs without it and the front end's work is done: for the interpreter's exit.");
    py::class_<DocumentTokens>(m, "Tokens")
        .def(py::init<const py::object&, bool, bool>(), py::arg("source"),
             py::arg("code_points") = false, py::arg("comments") = false)
        .def("count", &DocumentTokens::Count, "The number of tokens (and comments).")
        .def("made", &DocumentTokens::Made,
             "The text as read, code_points and comments: the arguments that make the same "
             "tokens again.")
        .def("range", &DocumentTokens::Range, "The tokens [start, stop), as a list.",
             py::arg("start"), py::arg("stop"));
    py::class_<Stream>(m, "Stream")
        .def(py::init<const py::object&, bool, bool>(), py::arg("source"),
             py::arg("code_points") = false, py::arg("comments") = false)
        .def("batch", &Stream::Batch, "The next tokens, a few thousand at most; none at the end.");
}
