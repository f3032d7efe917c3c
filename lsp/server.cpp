#include "server.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>

#include "transport.hpp"

namespace orvane::lsp {

namespace {

using json = nlohmann::json;
using Sender = Server::Sender;

// The protocol's error codes.
enum : int {
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    INTERNAL_ERROR = -32603,
    SERVER_NOT_INITIALIZED = -32002,
};

// A message that cannot be served; Handle answers it with an error, or,
// for a notification, shows it.
struct Refusal {
    int code;
    std::string message;
};

const std::string& Text(const json& value, const char* what) {
    if (!value.is_string()) {
        throw Refusal{INVALID_PARAMS, std::string(what) + " must be a string"};
    }
    return value.get_ref<const std::string&>();
}

// The member `key` of `object`, which `what` names when it is no object or
// lacks the member: a client's mistake is told in the protocol's words.
template <typename Json> Json& Member(Json& object, const char* key, const char* what) {
    if (!object.is_object()) {
        throw Refusal{INVALID_PARAMS, std::string(what) + " must be an object"};
    }
    auto found = object.find(key);
    if (found == object.end()) {
        throw Refusal{INVALID_PARAMS, std::string(what) + " lacks \"" + key + "\""};
    }
    return *found;
}

// A JSON library's message without its "[json.exception.NAME] " prefix,
// which says nothing to a client's developer.
std::string WithoutPrefix(std::string_view message) {
    size_t end = message.find("] ");
    if (message.starts_with('[') && end != std::string_view::npos) {
        message.remove_prefix(end + 2);
    }
    return std::string(message);
}

// The member `key` of an object, itself an object that `what` names; an
// empty one when the client leaves it out.
const json& ObjectIn(const json& object, const char* key, const char* what) {
    static const json none = json::object();
    auto found = object.find(key);
    if (found == object.end()) {
        return none;
    }
    if (!found->is_object()) {
        throw Refusal{INVALID_PARAMS, std::string(what) + " must be an object"};
    }
    return *found;
}

// The context of a request that has one.
const json& ContextOf(const json& params) {
    return ObjectIn(params, "context", "a context");
}

// The member `key` of an object when it is of `type`, which `what` names;
// `fallback` when the client leaves it out.
json OptionalOf(const json& object, const char* key, json::value_t type, const char* what,
                json fallback) {
    auto found = object.find(key);
    if (found == object.end()) {
        return fallback;
    }
    if (found->type() != type) {
        throw Refusal{INVALID_PARAMS, what};
    }
    return *found;
}

const json& DocumentUri(const json& params) {
    return Member(Member(params, "textDocument", "params"), "uri", "a textDocument");
}

// A line, a character or a version: an integer from 0 that fits in 63
// bits, never a number with a fraction or an exponent.
size_t Count(const json& value, const char* what) {
    bool fits = value.is_number_unsigned()  ? value.get<uint64_t>() <= INT64_MAX
                : value.is_number_integer() ? value.get<int64_t>() >= 0
                                            : false;
    if (!fits) {
        throw Refusal{INVALID_PARAMS, std::string(what) + " must be an integer from 0 to 2^63 - 1"};
    }
    return value.get<size_t>();
}

Place_t PositionOf(const json& value) {
    return Place_t{Count(Member(value, "line", "a position"), "a line"),
                   Count(Member(value, "character", "a position"), "a character")};
}

bool Before(Place_t a, Place_t b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// The start and end of a range, the end not before the start.
std::pair<Place_t, Place_t> RangeOf(const json& range) {
    Place_t start = PositionOf(Member(range, "start", "a range"));
    Place_t end = PositionOf(Member(range, "end", "a range"));
    if (Before(end, start)) {
        throw Refusal{INVALID_PARAMS, "a range must not end before it starts"};
    }
    return {start, end};
}

// JSON text of a value; text that is not UTF-8 (a document's bytes) is
// written with U+FFFD in its place.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result's text becomes the response in place: a result can be many
// times its document.
std::string Response(const json& id, std::string result) {
    result.insert(0, R"({"jsonrpc":"2.0","id":)" + Dump(id) + R"(,"result":)");
    result += '}';
    return result;
}

json Error(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json PositionJson(Place_t p) {
    return json{{"line", p.line}, {"character", p.column}};
}

json RangeJson(PlaceWalker_t* walker, TextSpan_t span) {
    json start = PositionJson(PlaceOf(walker, span.start));
    return json{{"start", start}, {"end", PositionJson(PlaceOf(walker, span.end))}};
}

// Results of a value per token are written as JSON text straight: a JSON
// value per number would cost a hundred times its text.
void AppendCount(std::string* text, size_t n) {
    char digits[24];
    auto length =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    text->append(digits, length);
}

void AppendPosition(std::string* text, Place_t p) {
    text->append(R"({"line":)");
    AppendCount(text, p.line);
    text->append(R"(,"character":)");
    AppendCount(text, p.column);
    text->push_back('}');
}

void AppendRange(std::string* text, Place_t start, Place_t end) {
    text->append(R"({"start":)");
    AppendPosition(text, start);
    text->append(R"(,"end":)");
    AppendPosition(text, end);
    text->push_back('}');
}

// A span's range, placed by a walker that goes forward: its start first.
void AppendSpan(std::string* text, PlaceWalker_t* walker, TextSpan_t span) {
    Place_t start = PlaceOf(walker, span.start);
    AppendRange(text, start, PlaceOf(walker, span.end));
}

// Opens the next object of a JSON array being written: "[" has none before.
void AppendItem(std::string* text) {
    text->append(text->size() > 1 ? ",{" : "{");
}

// Builds a message's value from the JSON library's events, within two
// limits checked as it goes: the nesting, as each array or object opens,
// and the memory its values take, which may be many times their text (a
// few bytes of "{}," make a block of a hundred), up to twice the largest
// message and 1 MiB. Past either nothing more is built, so no deep or vast value is
// ever made or copied, and the rest is only scanned. Strings are taken from
// the parser, not copied: a document's text is most of a message. The
// members "id" and "method" of the message fill `sender` as they are read,
// wherever they stand, even in a body cut short.
class BoundedBuilder {
  public:
    BoundedBuilder(const Limits& limits, Sender* sender)
        : max_depth_(limits.depth), max_cost_(MaxCost(limits)), sender_(sender) {}
    json result;
    std::string over; // which limit stopped the building, if one did

    bool null() {
        return Value(nullptr);
    }
    bool boolean(bool value) {
        return Value(value);
    }
    bool number_integer(int64_t value) {
        return Value(value);
    }
    bool number_unsigned(uint64_t value) {
        return Value(value);
    }
    bool number_float(double value, const std::string&) {
        return Value(value);
    }
    bool string(std::string& value) {
        return Value(std::move(value));
    }
    bool binary(json::binary_t&) {
        return false; // JSON text holds none
    }
    bool start_object(size_t) {
        return Open(json::object());
    }
    bool start_array(size_t) {
        return Open(json::array());
    }
    bool end_object() {
        return Close();
    }
    bool end_array() {
        return Close();
    }
    bool key(std::string& name) {
        if (depth_ == 1) {
            member_ = name;
        }
        Charge(name.size());
        if (over.empty()) {
            slot_ = &(*open_.back())[name];
        }
        return true;
    }
    bool parse_error(size_t, const std::string&, const json::exception&) {
        return false;
    }

  private:
    bool Value(json value) {
        Member(value);
        Charge(VALUE_COST + (value.is_string() ? value.get_ref<const std::string&>().size() : 0));
        if (over.empty()) {
            Place(std::move(value));
        }
        return true;
    }
    bool Open(json empty) {
        if (depth_ == 1 && member_ == "id") {
            sender_->has_id = true; // an array or an object: no id
            sender_->id_ok = false;
            sender_->id = nullptr;
        }
        depth_++;
        if (over.empty() && depth_ > max_depth_) {
            over = "the message nests arrays and objects deeper than " + std::to_string(max_depth_);
        }
        Charge(VALUE_COST);
        if (over.empty()) {
            open_.push_back(Place(std::move(empty)));
        }
        return true;
    }
    bool Close() {
        depth_--;
        if (over.empty()) {
            open_.pop_back();
        }
        return true;
    }
    // What a value takes at most beside its text: itself, its place in an
    // array or an object, the block of an array or an object.
    static constexpr size_t VALUE_COST = 128;
    // Twice the largest message and 1 MiB, which the smallest need.
    static size_t MaxCost(const Limits& limits) {
        return std::min(limits.message, (SIZE_MAX >> 1) - (1 << 20)) * 2 + (1 << 20);
    }
    void Charge(size_t bytes) {
        cost_ += bytes;
        if (over.empty() && cost_ > max_cost_) {
            over = "the message's values would take over " + std::to_string(max_cost_) +
                   " bytes of memory (twice --max-message and 1 MiB)";
        }
    }
    // Puts a value where the parse stands: the whole, an array's next
    // element, or the member last named.
    json* Place(json value) {
        if (open_.empty()) {
            result = std::move(value);
            return &result;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    // A value of the message itself, under the member last named.
    void Member(const json& value) {
        if (depth_ != 1) {
            return;
        }
        if (member_ == "id") {
            sender_->has_id = true;
            sender_->id_ok = value.is_number_integer() || value.is_string();
            sender_->id = sender_->id_ok ? value : json(nullptr);
        } else if (member_ == "method") {
            sender_->has_method = value.is_string();
            sender_->method = sender_->has_method ? value.get<std::string>() : "";
        }
    }

    size_t max_depth_;
    size_t max_cost_;
    Sender* sender_;
    size_t depth_ = 0;
    size_t cost_ = 0;
    std::vector<json*> open_; // the arrays and objects being built, outermost first
    json* slot_ = nullptr;    // the member of the innermost object last named
    std::string member_;      // the message's member being read
};

// The bytes of a body in order, for the parser, which reads each once: a
// block is let go as soon as it has been read past, so that a body and
// the value made of it are not both held whole.
class BodyBytes {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    BodyBytes() = default; // the end
    explicit BodyBytes(Body* body) : body_(body) {
        SkipEmpty();
    }
    const char& operator*() const {
        return (*body_)[block_][at_];
    }
    BodyBytes& operator++() {
        at_++;
        SkipEmpty();
        return *this;
    }
    BodyBytes operator++(int) = delete; // a copy would read a block let go
    bool operator==(const BodyBytes& other) const {
        return AtEnd() == other.AtEnd() &&
               (AtEnd() || (block_ == other.block_ && at_ == other.at_));
    }

  private:
    bool AtEnd() const {
        return body_ == nullptr || block_ == body_->size();
    }
    void SkipEmpty() {
        while (!AtEnd() && at_ == (*body_)[block_].size()) {
            std::string().swap((*body_)[block_++]);
            at_ = 0;
        }
    }

    Body* body_ = nullptr;
    size_t block_ = 0;
    size_t at_ = 0;
};

// Parses a body, which it empties, within the limits; a discarded value
// when it is not JSON, and a value of no use when it is over a limit
// (`*over` says which).
json ParseBounded(Body* body, const Limits& limits, Sender* sender, std::string* over) {
    BoundedBuilder builder(limits, sender);
    bool parsed = json::sax_parse(BodyBytes(body), BodyBytes(), &builder);
    *over = std::move(builder.over);
    if (!parsed) {
        return json(json::value_t::discarded);
    }
    return std::move(builder.result);
}

// What a stretch of text holds, as its lines count it: its bytes, its line
// ends, and the units of its text after the last of them.
struct Extent {
    size_t bytes = 0;
    size_t ends = 0;
    size_t tail = 0;
};

// The extent of `a` followed by `b`, neither cutting a line end or a
// character of the other.
Extent Joined(Extent a, Extent b) {
    return Extent{a.bytes + b.bytes, a.ends + b.ends, b.ends > 0 ? b.tail : a.tail + b.tail};
}

// What is left of `whole` after its first part `head`.
Extent Without(Extent whole, Extent head) {
    size_t ends = whole.ends - head.ends;
    return Extent{whole.bytes - head.bytes, ends, ends > 0 ? whole.tail : whole.tail - head.tail};
}

// Where text of extent `e` put at `at` ends.
Place_t After(Place_t at, Extent e) {
    return e.ends > 0 ? Place_t{at.line + e.ends, e.tail} : Place_t{at.line, at.column + e.tail};
}

// The extent of `bytes` bytes of a text from place `at` to place `end`.
Extent Spanned(size_t bytes, Place_t at, Place_t end) {
    size_t ends = end.line - at.line;
    return Extent{bytes, ends, ends > 0 ? end.column : end.column - at.column};
}

// Where a piece of `text` that would end at `at` may end: not inside a CR
// LF, nor inside a character: four steps on at most, over an LF after a CR
// and three bytes that continue a character, for no character that began
// before those three reaches past them.
size_t PieceEnd(std::string_view text, size_t at) {
    auto inside = [&](size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80 ||
               (text[i] == '\n' && text[i - 1] == '\r');
    };
    for (int step = 0; at < text.size() && step < 4 && inside(at); step++) {
        at++;
    }
    return at;
}

// The text of a didChange as its changes, checked before, make it, each
// placed on the text the ones before left. The text is a treap of pieces in
// order, each of some PIECE_BYTES bytes at most, borrowed from the text the
// changes started from or from their own texts, and each node knows the
// extent of its subtree: a change finds its places by a walk down the tree
// and the lines of the one piece each stands in, and is put in by cutting
// the tree at its edges, however the changes go. No piece ends inside a CR
// LF or a character, so extents add up; an edge that would put a CR and
// an LF in two pieces puts them together in a piece of their own.
class ChangedText {
  public:
    // `lines` are those of `base`, or null for none yet.
    ChangedText(std::string_view base, const Lines_t* lines, ColumnUnit unit)
        : base_(base), lines_(lines), unit_(unit), random_(std::random_device{}()) {}

    // Applies one change: a range and its new text, or a whole new text;
    // false when the text would pass `max_size`, the text then of no use.
    bool Apply(const json& change, size_t max_size) {
        const std::string& replacement =
            Member(change, "text", "a change").get_ref<const std::string&>();
        if (!change.contains("range")) {
            if (replacement.size() > max_size) {
                return false;
            }
            base_ = replacement;
            lines_ = nullptr;
            built_ = false;
            nodes_.resize(1);
            return true;
        }
        auto [from, to] = RangeOf(Member(change, "range", "a change"));
        if (!built_) {
            root_ = Pieces(base_, lines_);
            built_ = true;
        }
        auto [head, tail] = Cut(root_, to, Place_t{0, 0});
        if (Before(from, to)) {
            head = Cut(head, from, Place_t{0, 0}).first;
        }
        if (replacement.size() > max_size ||
            Of(head).bytes + Of(tail).bytes > max_size - replacement.size()) {
            return false;
        }
        root_ = Join(Join(head, Pieces(replacement, nullptr)), tail);
        return true;
    }

    // The text the changes made.
    std::string Take() const {
        if (!built_) {
            return std::string(base_);
        }
        std::string text;
        text.reserve(Of(root_).bytes);
        std::vector<size_t> up; // the nodes above whose pieces come next
        for (size_t at = root_; at != 0 || !up.empty();) {
            if (at != 0) {
                up.push_back(at);
                at = nodes_[at].left;
                continue;
            }
            const Node& node = nodes_[up.back()];
            up.pop_back();
            text.append(node.piece);
            at = node.right;
        }
        return text;
    }

  private:
    // Long enough that a megabyte is some eight thousand pieces, short
    // enough that the lines of one cost little at each change's edge.
    static constexpr size_t PIECE_BYTES = 128;

    struct Node {
        std::string_view piece;
        Extent own;  // the piece's
        Extent all;  // the subtree's
        size_t left; // 0 for none
        size_t right;
        uint32_t priority; // above each in its subtree
    };

    const Extent& Of(size_t node) const {
        return nodes_[node].all;
    }
    size_t Made(std::string_view piece, Extent own) {
        nodes_.push_back(Node{piece, own, own, 0, 0, static_cast<uint32_t>(random_())});
        return nodes_.size() - 1;
    }
    size_t Fixed(size_t node) {
        Node& n = nodes_[node];
        n.all = Joined(Joined(Of(n.left), n.own), Of(n.right));
        return node;
    }
    // The tree of `text` in pieces, placed by `lines`, its lines, or counted
    // on when null: built in one pass, each piece put at the foot of the
    // tree's right edge, above the nodes there of lower priority.
    size_t Pieces(std::string_view text, const Lines_t* lines) {
        PlaceWalker_t walker = PlaceWalkerStart(lines, unit_);
        PlaceCounter_t counter = PlaceCounterStart(text.data(), text.size(), LINE_ENDS_ANY, unit_);
        Place_t at{0, 0};
        edge_.clear();
        for (size_t start = 0; start < text.size();) {
            size_t end = PieceEnd(text, std::min(text.size(), start + PIECE_BYTES));
            Place_t place = lines != nullptr ? PlaceOf(&walker, end) : PlaceCount(&counter, end);
            Extent own = Spanned(end - start, at, place);
            at = place;
            size_t node = Made(text.substr(start, end - start), own);
            size_t below = 0;
            while (!edge_.empty() && nodes_[edge_.back()].priority < nodes_[node].priority) {
                below = Fixed(edge_.back());
                edge_.pop_back();
            }
            nodes_[node].left = below;
            if (!edge_.empty()) {
                nodes_[edge_.back()].right = node;
            }
            edge_.push_back(node);
            start = end;
        }
        size_t tree = 0;
        for (; !edge_.empty(); edge_.pop_back()) {
            tree = Fixed(edge_.back());
        }
        return tree;
    }
    size_t Merge(size_t a, size_t b) {
        if (a == 0 || b == 0) {
            return a + b;
        }
        if (nodes_[a].priority > nodes_[b].priority) {
            size_t right = Merge(nodes_[a].right, b);
            nodes_[a].right = right;
            return Fixed(a);
        }
        size_t left = Merge(a, nodes_[b].left);
        nodes_[b].left = left;
        return Fixed(b);
    }
    // The text of the tree before `place` and the rest, `place` as OffsetOf
    // places it, a piece cut in two where it falls inside one; `at` is
    // where the tree begins.
    std::pair<size_t, size_t> Cut(size_t tree, Place_t place, Place_t at) {
        if (tree == 0) {
            return {0, 0};
        }
        Place_t start = After(at, Of(nodes_[tree].left));
        if (nodes_[tree].left != 0 && !Before(start, place)) {
            auto [head, rest] = Cut(nodes_[tree].left, place, at);
            nodes_[tree].left = rest;
            return {head, Fixed(tree)};
        }
        Place_t end = After(start, nodes_[tree].own);
        if (Before(end, place)) {
            auto [head, rest] = Cut(nodes_[tree].right, place, end);
            nodes_[tree].right = head;
            return {Fixed(tree), rest};
        }
        std::string_view piece = nodes_[tree].piece;
        LinesHandle lines = LinesOf(piece);
        Place_t inside = place.line > start.line ? Place_t{place.line - start.line, place.column}
                                                 : Place_t{0, place.column - start.column};
        size_t cut = OffsetOf(lines.get(), inside, unit_);
        if (cut == 0) {
            size_t head = nodes_[tree].left;
            nodes_[tree].left = 0;
            return {head, Fixed(tree)};
        }
        if (cut < piece.size()) {
            PlaceWalker_t walker = PlaceWalkerStart(lines.get(), unit_);
            Extent first = Spanned(cut, Place_t{0, 0}, PlaceOf(&walker, cut));
            size_t second = Made(piece.substr(cut), Without(nodes_[tree].own, first));
            nodes_[tree].piece = piece.substr(0, cut);
            nodes_[tree].own = first;
            nodes_[tree].right = Merge(second, nodes_[tree].right);
        }
        size_t rest = nodes_[tree].right;
        nodes_[tree].right = 0;
        return {Fixed(tree), rest};
    }
    // The byte of the tree's text, from its end when `last`.
    char EdgeByte(size_t tree, bool last) const {
        for (size_t next = tree; next != 0; next = last ? nodes_[tree].right : nodes_[tree].left) {
            tree = next;
        }
        std::string_view piece = nodes_[tree].piece;
        return last ? piece.back() : piece.front();
    }
    // `a` followed by `b`: a CR that ends one and an LF that begins the
    // other become a piece of their own.
    size_t Join(size_t a, size_t b) {
        if (a == 0 || b == 0 || EdgeByte(a, true) != '\r' || EdgeByte(b, false) != '\n') {
            return Merge(a, b);
        }
        size_t head = Cut(a, Place_t{Of(a).ends - 1, SIZE_MAX}, Place_t{0, 0}).first;
        size_t tail = Cut(b, Place_t{1, 0}, Place_t{0, 0}).second;
        static constexpr std::string_view CR_LF = "\r\n";
        return Merge(Merge(head, Pieces(CR_LF, nullptr)), tail);
    }
    std::string_view base_; // the text before the first range, not yet in pieces
    const Lines_t* lines_;  // its lines, or null
    ColumnUnit unit_;
    std::minstd_rand random_;         // seeded afresh, so that no client can shape the tree
    std::vector<Node> nodes_{Node{}}; // the first stands for none, of no extent
    std::vector<size_t> edge_;        // the right edge of the tree Pieces builds, its root first
    size_t root_ = 0;
    bool built_ = false;
};

// Checks a whole didChange before any of it is applied.
void CheckChanges(const json& changes) {
    if (!changes.is_array()) {
        throw Refusal{INVALID_PARAMS, "contentChanges must be an array"};
    }
    for (const json& change : changes) {
        Text(Member(change, "text", "a change"), "a change's text");
        if (change.contains("range")) {
            RangeOf(Member(change, "range", "a change"));
        }
    }
}

// Takes a string out of `value`, which keeps an empty one.
std::string Take(json& value, const char* what) {
    Text(value, what);
    return std::move(value.get_ref<std::string&>());
}

std::string TooLarge(const std::string& uri, size_t limit) {
    return "the document " + Quoted(uri) + " would be over the limit of " + std::to_string(limit) +
           " bytes (--max-document)";
}

} // namespace

const std::map<std::string, Server::Request> Server::REQUESTS = {
    {"initialize", &Server::Initialize},
    {"shutdown", &Server::Shutdown},
    {"textDocument/semanticTokens/full", &Server::SemanticTokensFull},
    {"textDocument/semanticTokens/full/delta", &Server::SemanticTokensDelta},
    {"textDocument/semanticTokens/range", &Server::SemanticTokensRange},
    {"textDocument/documentSymbol", &Server::DocumentSymbol},
    {"textDocument/hover", &Server::Hover},
    {"textDocument/definition", &Server::Definition},
    {"textDocument/codeAction", &Server::CodeAction},
    {"textDocument/references", &Server::References},
    {"textDocument/documentHighlight", &Server::DocumentHighlight},
    {"textDocument/completion", &Server::Completion},
    {"textDocument/foldingRange", &Server::FoldingRange},
    {"workspace/symbol", &Server::WorkspaceSymbol},
};

const std::map<std::string, Server::Notification> Server::NOTIFICATIONS = {
    {"initialized", &Server::Initialized},
    {"exit", &Server::Exit},
    {"$/cancelRequest", &Server::Cancel},
    {"textDocument/didOpen", &Server::DidOpen},
    {"textDocument/didChange", &Server::DidChange},
    {"textDocument/didClose", &Server::DidClose},
    {"workspace/didChangeConfiguration", &Server::DidChangeConfiguration},
};

// QuoteFileName reads up to a zero byte, which a JSON string may hold: each
// one stands as the escape that QuoteFileName gives any other control byte.
std::string Quoted(std::string_view name) {
    std::string quoted;
    for (size_t from = 0;;) {
        size_t zero = std::min(name.find('\0', from), name.size());
        std::string piece(name.substr(from, zero - from));
        size_t at = quoted.size();
        size_t length = QuoteFileName(piece.c_str(), true, nullptr, 0);
        quoted.resize(at + length + 1);
        QuoteFileName(piece.c_str(), true, quoted.data() + at, length + 1);
        quoted.resize(at + length);
        if (zero == name.size()) {
            return quoted;
        }
        quoted += "$'\\000'";
        from = zero + 1;
    }
}

void Server::Log(std::string_view line) const {
    if (log_ != nullptr) {
        fprintf(log_, "orvanec-lsp: %.*s\n", static_cast<int>(line.size()), line.data());
        fflush(log_);
    }
}

// window/showMessage or window/logMessage.
void Server::Notify(const char* method, Server::MessageType type, const std::string& message) {
    out_->push_back(Dump(json{{"jsonrpc", "2.0"},
                              {"method", method},
                              {"params", {{"type", type}, {"message", message}}}}));
}

// A request gets the error, under its id when it has a sound one; a
// notification cannot be answered, so the user is shown it.
void Server::Refuse(const Sender& sender, int code, const std::string& message) {
    std::string what = sender.has_method ? Quoted(sender.method) : std::string("a message");
    Log(what + ": " + message);
    if (sender.has_method && !sender.has_id) {
        Notify("window/showMessage", MESSAGE_ERROR, "orvanec-lsp: " + what + ": " + message);
        return;
    }
    out_->push_back(Dump(Error(sender.id_ok ? sender.id : json(nullptr), code, message)));
}

// A message is a request (with an id), a notification (without), or a
// response to the server, which sends no requests: that is dropped.
void Server::Handle(Body body, std::vector<std::string>* out) {
    out_ = out;
    Sender sender;
    try {
        std::string over;
        json message = ParseBounded(&body, limits_, &sender, &over);
        if (!over.empty()) {
            return Refuse(sender, INVALID_REQUEST, over);
        }
        if (message.is_discarded()) {
            return Refuse(Sender(), PARSE_ERROR, "the body is not JSON");
        }
        bool response = message.is_object() && !message.contains("method") &&
                        (message.contains("result") || message.contains("error"));
        if (response) {
            return Ignore("a response is ignored: the server sends no requests");
        }
        if (!message.is_object() || !sender.has_method) {
            return Refuse(sender, INVALID_REQUEST, "not a request or a notification");
        }
        if (sender.has_id && !sender.id_ok) {
            return Refuse(sender, INVALID_REQUEST,
                          "an id must be an integer of 64 bits or a string");
        }
        json params = message.contains("params") ? std::move(message["params"]) : json::object();
        message = nullptr;
        if (params.is_null()) { // as some clients send for shutdown and exit
            params = json::object();
        }
        Dispatch(sender, params);
    } catch (const std::bad_alloc&) {
        Refuse(sender, INTERNAL_ERROR, "out of memory: the message was dropped");
    }
}

void Server::Dispatch(const Sender& sender, json& params) {
    const std::string& method = sender.method;
    try {
        if (!sender.has_id) {
            auto handler = NOTIFICATIONS.find(method);
            // A notification it does not handle, or one that comes before
            // initialize or after shutdown, is dropped, as the protocol says;
            // exit always counts.
            if (method == "exit" ||
                (handler != NOTIFICATIONS.end() && initialized_ && !shut_down_)) {
                (this->*handler->second)(params);
            } else {
                Ignore("the notification " + Quoted(method) + " is ignored: " +
                       (handler == NOTIFICATIONS.end() ? "the server does not handle it"
                        : initialized_                 ? "it came after shutdown"
                                                       : "it came before initialize"));
            }
            return;
        }
        if (!initialized_ && method != "initialize") {
            throw Refusal{SERVER_NOT_INITIALIZED, "initialize comes first"};
        }
        if (shut_down_) {
            throw Refusal{INVALID_REQUEST, "the server is shut down"};
        }
        auto handler = REQUESTS.find(method);
        if (handler == REQUESTS.end()) {
            throw Refusal{METHOD_NOT_FOUND, "no such method: " + Quoted(method)};
        }
        if (!params.is_object()) {
            throw Refusal{INVALID_PARAMS, "params must be an object"};
        }
        Flush(); // answered against the latest text, its diagnostics out before
        out_->push_back(Response(sender.id, (this->*handler->second)(params)));
    } catch (const Refusal& refusal) {
        Refuse(sender, refusal.code, refusal.message);
    } catch (const json::exception& error) {
        Refuse(sender, INVALID_PARAMS, "params of the wrong shape: " + WithoutPrefix(error.what()));
    }
}

void Server::Dropped(Body prefix, const std::string& problem, std::vector<std::string>* out) {
    out_ = out;
    Sender sender;
    std::string over;
    try {
        ParseBounded(&prefix, limits_, &sender, &over);
    } catch (const std::bad_alloc&) {
        sender = Sender(); // then it cannot tell who sent it
    }
    Refuse(sender, INVALID_REQUEST, problem);
}

void Server::BadFrame(const std::string& problem, std::vector<std::string>* out) {
    out_ = out;
    Ignore(problem + "; reading on from the next Content-Length", MESSAGE_WARNING);
}

std::string Server::Initialize(json& params) {
    if (initialized_) {
        throw Refusal{INVALID_REQUEST, "initialize came twice"};
    }
    const json& capabilities = ObjectIn(params, "capabilities", "capabilities");
    const json encodings = OptionalOf(ObjectIn(capabilities, "general", "the general capabilities"),
                                      "positionEncodings", json::value_t::array,
                                      "positionEncodings must be an array", json::array());
    const json& tokens =
        ObjectIn(ObjectIn(capabilities, "textDocument", "textDocument capabilities"),
                 "semanticTokens", "semanticTokens capabilities");
    bool multiline = OptionalOf(tokens, "multilineTokenSupport", json::value_t::boolean,
                                "multilineTokenSupport must be a boolean", false)
                         .get<bool>();
    unit_ = std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end()
                ? COLUMN_BYTES
                : COLUMN_UTF16;
    multiline_tokens_ = multiline;
    Configure(params.value("initializationOptions", json::object()));
    initialized_ = true;
    return Dump(
        json{{"capabilities",
              {{"positionEncoding", unit_ == COLUMN_BYTES ? "utf-8" : "utf-16"},
               {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
               {"semanticTokensProvider",
                {{"legend", {{"tokenTypes", TOKEN_TYPES}, {"tokenModifiers", json::array()}}},
                 {"full", {{"delta", true}}},
                 {"range", true}}},
               {"documentSymbolProvider", true},
               {"hoverProvider", true},
               {"definitionProvider", true},
               {"referencesProvider", true},
               {"documentHighlightProvider", true},
               {"completionProvider", json::object()},
               {"foldingRangeProvider", true},
               {"workspaceSymbolProvider", true},
               {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
               {"experimental",
                {{"limits",
                  {{"messageBytes", limits_.message},
                   {"depth", limits_.depth},
                   {"documentBytes", limits_.document},
                   {"diagnostics", limits_.diagnostics}}}}}}},
             {"serverInfo", {{"name", "orvanec-lsp"}, {"version", ORVANE_VERSION}}}});
}

std::string Server::Shutdown(json&) {
    shut_down_ = true;
    return "null";
}

void Server::Initialized(json&) {}

void Server::Exit(json&) {
    exited_ = true;
}

// Every request is answered at once, in order, so nothing is left to cancel.
void Server::Cancel(json&) {
    Ignore("$/cancelRequest is ignored: every request is answered as it comes");
}

// Analyses a document whose changes wait; when memory fails, the document
// is closed, and the client told so.
bool Server::Analyse(const std::string& uri, Document* document) {
    try {
        if (document->doc == nullptr) {
            std::string& text = document->text;
            document->unread = text.substr(strlen(text.c_str())); // the document reads up to a zero
            document->doc = Analyze(std::move(text));             // and takes the text over
            text = std::string();
        }
        return true;
    } catch (const std::bad_alloc&) {
        documents_.erase(uri);
        std::string line = "out of memory: the document " + Quoted(uri) + " is closed";
        Log(line);
        Notify("window/showMessage", MESSAGE_ERROR, "orvanec-lsp: " + line);
        out_->push_back(Dump(json{{"jsonrpc", "2.0"},
                                  {"method", "textDocument/publishDiagnostics"},
                                  {"params", {{"uri", uri}, {"diagnostics", json::array()}}}}));
        return false;
    }
}

// Every document whose latest version is not yet published is analysed
// and published, once: the waiting ones alone, however many are open.
void Server::Flush() {
    for (const std::string& uri : std::exchange(waiting_, {})) {
        auto found = documents_.find(uri);
        if (found == documents_.end() || !Analyse(uri, &found->second)) {
            continue; // closed since, or closed for want of memory
        }
        try {
            Publish(uri, found->second);
        } catch (const std::bad_alloc&) {
            Log("out of memory: the diagnostics of " + Quoted(uri) + " were not sent");
        }
    }
}

void Server::Idle(std::vector<std::string>* out) {
    out_ = out;
    if (initialized_ && !shut_down_) {
        Flush();
    }
}

// What the server leaves undone is said on its own log, and in the
// client's, which takes no message before initialize or after shutdown.
void Server::Ignore(const std::string& why, MessageType type) {
    Log(why);
    if (initialized_ && !shut_down_) {
        Notify("window/logMessage", type, "orvanec-lsp: " + why);
    }
}

namespace {

// A document's new text waits for its analysis, which drops what the
// version before had made.
void Replace(Document* document, std::string text, long long version) {
    document->doc.reset();
    document->text = std::move(text);
    document->version = version;
    document->tokens = nullptr;
    document->symbols.reset();
    document->declared.reset();
}

} // namespace

void Server::DidOpen(json& params) {
    json& item = Member(params, "textDocument", "params");
    const std::string uri = Text(Member(item, "uri", "a textDocument"), "a document's uri");
    long long version = item.contains("version") ? Count(item["version"], "a version") : 0;
    if (Text(Member(item, "text", "a textDocument"), "a document's text").size() >
        limits_.document) {
        throw Refusal{INVALID_PARAMS, TooLarge(uri, limits_.document)};
    }
    Replace(&documents_[uri], Take(item["text"], "a document's text"), version);
    waiting_.insert(uri);
}

// The whole change is checked, then applied to pieces of the text, which
// the document keeps until every change is in: the text's pieces are placed
// by the document's own lines, when it read the whole text.
void Server::DidChange(json& params) {
    const json& item = Member(params, "textDocument", "params");
    const std::string uri = Text(Member(item, "uri", "a textDocument"), "a document's uri");
    const json& changes = Member(params, "contentChanges", "params");
    CheckChanges(changes);
    long long version = item.contains("version") ? Count(item["version"], "a version") : -1;
    auto found = documents_.find(uri);
    if (found == documents_.end()) {
        throw Refusal{INVALID_PARAMS, "the document is not open: " + Quoted(uri)};
    }
    Document& document = found->second;
    if (version >= 0 && version <= document.version) { // an older change, come late
        return Ignore("a change to " + Quoted(uri) + " is ignored: its version " +
                      std::to_string(version) + " is not above the document's " +
                      std::to_string(document.version));
    }
    if (changes.empty()) {
        return Ignore("a change to " + Quoted(uri) + " is ignored: it changes nothing");
    }
    const Document_t* doc = document.doc.get();
    std::string_view read = doc != nullptr ? TextOf(doc) : std::string_view(document.text);
    std::string whole;
    if (doc != nullptr && !document.unread.empty()) {
        whole.append(read).append(document.unread);
        read = whole;
    }
    const Lines_t* lines = doc != nullptr && document.unread.empty() ? LinesOf(doc) : nullptr;
    ChangedText text(read, lines, unit_);
    for (const json& change : changes) {
        if (!text.Apply(change, limits_.document)) {
            throw Refusal{INVALID_PARAMS, TooLarge(uri, limits_.document)};
        }
    }
    Replace(&document, text.Take(), version >= 0 ? version : document.version);
    waiting_.insert(uri);
}

void Server::DidClose(json& params) {
    std::string uri = Text(DocumentUri(params), "a document's uri");
    if (documents_.erase(uri) == 0) {
        return Ignore("the close of " + Quoted(uri) + " is ignored: it is not open");
    }
    out_->push_back(Dump(json{{"jsonrpc", "2.0"},
                              {"method", "textDocument/publishDiagnostics"},
                              {"params", {{"uri", uri}, {"diagnostics", json::array()}}}}));
}

// The document a request names, analysed: Dispatch flushed every change.
Document& Server::Open(const json& params) {
    const std::string& uri = Text(DocumentUri(params), "a document's uri");
    auto found = documents_.find(uri);
    if (found == documents_.end() || found->second.doc == nullptr) {
        throw Refusal{INVALID_PARAMS, "the document is not open: " + Quoted(uri)};
    }
    return found->second;
}

// The parser's syntax error where it stopped, and a warning on each token
// that fits no rule, up to the limit, then one that says how many more;
// an empty list once the text is fixed.
void Server::Publish(const std::string& uri, const Document& document) {
    const Document_t* doc = document.doc.get();
    json diagnostics = json::array();
    SyntaxError error;
    if (SyntaxErrorOf(doc, &error)) {
        diagnostics.push_back(ErrorDiagnostic(uri, doc, error));
    }
    if (unknown_tokens_ != Severity::OFF) {
        WarnUnknown(doc, &diagnostics);
    }
    out_->push_back(Dump(json{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"version", document.version}, {"diagnostics", diagnostics}}}}));
}

// The parser's error where it is shown; for a missing text, the token
// found beside it.
json Server::ErrorDiagnostic(const std::string& uri, const Document_t* doc,
                             const SyntaxError& error) const {
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(doc), unit_);
    json diagnostic = {{"range", RangeJson(&walker, error.place)},
                       {"severity", static_cast<int>(Severity::ERROR)},
                       {"source", "orvanec"},
                       {"message", SyntaxErrorWords(doc)}};
    if (!error.missing.empty()) {
        bool at_end = error.found.start == TextOf(doc).size();
        diagnostic["relatedInformation"] =
            json::array({{{"location", {{"uri", uri}, {"range", RangeJson(&walker, error.found)}}},
                          {"message", std::string(at_end ? "the text ends here" : "found here") +
                                          ", where '" + error.missing + "' was expected"}}});
    }
    return diagnostic;
}

// A diagnostic on each token that fits no rule, up to the limit, then one
// that says how many more.
void Server::WarnUnknown(const Document_t* doc, json* diagnostics) const {
    auto severity = static_cast<int>(unknown_tokens_);
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(doc), unit_);
    size_t warned = 0;
    size_t more = 0;
    json note;
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t token; DocumentNextToken(&cursor, &token);) {
        if (token.ctx != TOK_RAW) {
            continue;
        }
        if (warned == limits_.diagnostics) {
            if (more++ == 0) {
                note = {{"range", RangeJson(&walker, token.span)},
                        {"severity", severity},
                        {"source", "orvanec"}};
            }
            continue;
        }
        warned++;
        diagnostics->push_back({{"range", RangeJson(&walker, token.span)},
                                {"severity", severity},
                                {"source", "orvanec"},
                                {"message", "no rule fits '" + TextOf(token) + "': it stays RAW"}});
    }
    if (more > 0) {
        note["message"] = std::to_string(more) + " more tokens fit no rule: only the first " +
                          std::to_string(limits_.diagnostics) + " are shown";
        diagnostics->push_back(std::move(note));
    }
}

// The settings the server takes, from initializationOptions or
// workspace/didChangeConfiguration, as they stand or under "orvane":
// `unknownTokens`, how the tokens that fit no rule are shown.
bool Server::Configure(const json& settings) {
    static const std::pair<const char*, Severity> SEVERITIES[] = {
        {"warning", Severity::WARNING},
        {"information", Severity::INFORMATION},
        {"hint", Severity::HINT},
        {"off", Severity::OFF},
    };
    if (!settings.is_object()) {
        if (!settings.is_null()) {
            Ignore("the settings are ignored: " + Dump(settings) + " is not an object");
        }
        return false;
    }
    const json& ours = settings.contains("orvane") ? settings["orvane"] : settings;
    if (!ours.is_object() || !ours.contains("unknownTokens")) {
        return false;
    }
    const json& value = ours["unknownTokens"];
    for (const auto& [name, severity] : SEVERITIES) {
        if (value == name) {
            bool changed = unknown_tokens_ != severity;
            unknown_tokens_ = severity;
            return changed;
        }
    }
    Ignore("the setting unknownTokens is ignored: " + Dump(value) +
           " is not \"warning\", \"information\", \"hint\" or \"off\"");
    return false;
}

// A setting that changes shows every document again.
void Server::DidChangeConfiguration(json& params) {
    if (!Configure(params.value("settings", json::object()))) {
        return;
    }
    for (const auto& [uri, document] : documents_) {
        waiting_.insert(uri);
    }
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// The highlights that overlap [from, to), in the relative form of the
// protocol: five numbers each. One that spans lines is cut at each line's
// end unless the client takes tokens over several lines, and a token's
// pieces leave out the blanks at their edges (a merged token's blanks
// between its pieces) before they are measured against the range. One
// walk over the text from the first highlight on; a number past 32 bits
// (a text of over 4 GiB) ends the data, which stays in order.
TokenData Server::SemanticData(const Document_t* doc, size_t from, size_t to) const {
    const Lines_t* lines = LinesOf(doc);
    std::string_view text = TextOf(doc);
    PlaceWalker_t walker = PlaceWalkerStart(lines, unit_);
    TokenData data;
    bool fits = true;
    Place_t previous{0, 0};
    auto segment = [&](size_t at, size_t end, TKN_CTX ctx) {
        for (; ctx != TOK_COMMENT && at < end && IsBlank(text[at]); at++) {
        }
        for (; ctx != TOK_COMMENT && end > at && IsBlank(text[end - 1]); end--) {
        }
        if (end <= at || end <= from || at >= to || !fits) {
            return;
        }
        Place_t start = PlaceOf(&walker, at);
        size_t numbers[5] = {
            start.line - previous.line,
            start.line == previous.line ? start.column - previous.column : start.column,
            CountUnits(lines, at, end, unit_), static_cast<size_t>(TypeOf(ctx)), 0};
        fits = std::all_of(std::begin(numbers), std::end(numbers),
                           [](size_t n) { return n <= UINT32_MAX; });
        if (fits) {
            data.insert(data.end(), std::begin(numbers), std::end(numbers));
            previous = start;
        }
    };
    Highlights highlights(doc, from);
    for (Highlight h; highlights.Next(&h) && h.span.start < to;) {
        if (h.span.end <= from) {
            continue;
        }
        if (multiline_tokens_) {
            segment(h.span.start, h.span.end, h.ctx);
            continue;
        }
        for (size_t at = h.span.start; at < h.span.end;) {
            size_t number = PlaceOf(&walker, at).line;
            TextSpan_t line{};
            LineSpan(lines, number, &line);
            segment(at, std::min(h.span.end, line.end), h.ctx);
            at = line.end < h.span.end && LineSpan(lines, number + 1, &line) ? line.start
                                                                             : h.span.end;
        }
    }
    data.shrink_to_fit();
    return data;
}

namespace {

// The numbers as a JSON array, written straight.
void AppendNumbers(std::string* text, TokenData::const_iterator from,
                   TokenData::const_iterator to) {
    text->push_back('[');
    for (auto n = from; n != to; ++n) {
        if (n != from) {
            text->push_back(',');
        }
        AppendCount(text, *n);
    }
    text->push_back(']');
}

} // namespace

// The whole text's tokens, made once a version; the client's copy, under a
// new result id, is what a delta is taken from.
std::string Server::SemanticTokensFull(json& params) {
    Document& document = Open(params);
    if (document.tokens == nullptr) {
        document.tokens =
            std::make_shared<const TokenData>(SemanticData(document.doc.get(), 0, SIZE_MAX));
    }
    document.sent = document.tokens;
    document.sent_id = std::to_string(++result_ids_);
    std::string result = R"({"resultId":")" + document.sent_id + R"(","data":)";
    AppendNumbers(&result, document.sent->begin(), document.sent->end());
    return result += '}';
}

// The edit from the client's copy to this version's tokens: what lies
// between the numbers they begin with and the numbers they end with; the
// whole tokens when the client's copy is not the last one sent.
std::string Server::SemanticTokensDelta(json& params) {
    Document& document = Open(params);
    const json& previous = Member(params, "previousResultId", "params");
    if (document.sent == nullptr || previous != document.sent_id) {
        return SemanticTokensFull(params);
    }
    std::shared_ptr<const TokenData> old = document.sent;
    SemanticTokensFull(params); // makes this version's the client's copy
    const TokenData& now = *document.sent;
    size_t same = std::min(old->size(), now.size());
    size_t head = static_cast<size_t>(
        std::mismatch(old->begin(), old->begin() + same, now.begin()).first - old->begin());
    size_t tail = static_cast<size_t>(
        std::mismatch(old->rbegin(), old->rend() - head, now.rbegin(), now.rend() - head).first -
        old->rbegin());
    std::string result = R"({"resultId":")" + document.sent_id + R"(","edits":[)";
    if (old->size() != now.size() || head < same) {
        result += R"({"start":)";
        AppendCount(&result, head);
        result += R"(,"deleteCount":)";
        AppendCount(&result, old->size() - head - tail);
        result += R"(,"data":)";
        AppendNumbers(&result, now.begin() + static_cast<long>(head),
                      now.end() - static_cast<long>(tail));
        result += '}';
    }
    return result += "]}";
}

std::string Server::SemanticTokensRange(json& params) {
    const Document_t* doc = Open(params).doc.get();
    const Lines_t* lines = LinesOf(doc);
    auto [start, end] = RangeOf(Member(params, "range", "params"));
    size_t from = OffsetOf(lines, start, unit_);
    size_t to = OffsetOf(lines, end, unit_);
    TokenData data = SemanticData(doc, from, to);
    std::string result = R"({"data":)";
    AppendNumbers(&result, data.begin(), data.end());
    return result += '}';
}

// Each declaration: from its "var" to the last token the parser took for
// it, named by its second token, sized by its fourth.
std::string Server::DocumentSymbol(json& params) {
    Document& document = Open(params);
    if (document.symbols) {
        return *document.symbols;
    }
    const Document_t* doc = document.doc.get();
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(doc), unit_);
    std::string symbols = "[";
    for (size_t i = 0; i < DocumentDeclarationCount(doc); i++) {
        DocDeclaration_t declaration = DocumentDeclaration(doc, i);
        DocToken_t parts[5] = {};
        size_t taken = std::min(declaration.count, std::size(parts));
        DocCursor_t cursor = DocumentTokensFrom(doc, declaration.first);
        for (size_t part = 0; part < taken; part++) {
            DocumentNextToken(&cursor, &parts[part]);
        }
        // The walker goes forward: the whole's start, the name, the whole's end.
        Place_t start = PlaceOf(&walker, parts[0].span.start);
        Place_t name_start = PlaceOf(&walker, parts[1].span.start);
        Place_t name_end = PlaceOf(&walker, parts[1].span.end);
        Place_t end = PlaceOf(&walker, parts[taken - 1].span.end);
        symbols.append(symbols.size() > 1 ? R"(,{"name":)" : R"({"name":)");
        symbols.append(Dump(TextOf(parts[1])));
        symbols.append(R"(,"detail":)").append(Dump(TextOf(parts[3]) + " bytes"));
        symbols.append(R"(,"kind":13,"range":)"); // 13: Variable
        AppendRange(&symbols, start, end);
        symbols.append(R"(,"selectionRange":)");
        AppendRange(&symbols, name_start, name_end);
        symbols.push_back('}');
    }
    symbols += ']';
    return *(document.symbols = std::move(symbols));
}

// The index of the token under `position`, unless a comment is there; the
// token count when none is.
size_t Server::TokenUnder(const Document_t* doc, const json& position) const {
    size_t at = OffsetOf(LinesOf(doc), PositionOf(position), unit_);
    size_t index = DocumentTokenBefore(doc, at);
    size_t none = DocumentTokenCount(doc);
    if (index == none || InComment(doc, at) || at >= TokenAt(doc, index).span.end) {
        return none;
    }
    return index;
}

// The token under the position: its kind in words, for a declared name its
// first declaration, then its row of the report.
std::string Server::Hover(json& params) {
    Document& document = Open(params);
    const Document_t* doc = document.doc.get();
    size_t index = TokenUnder(doc, Member(params, "position", "params"));
    if (index == DocumentTokenCount(doc)) {
        return "null";
    }
    DocToken_t token = TokenAt(doc, index);
    std::string words = std::string(KindInWords(token.ctx)) + ": " + TextOf(token) + "\n";
    size_t declaration = DeclarationOf(&document, token);
    if (declaration != NONE) {
        DocToken_t size = TokenAt(doc, DocumentDeclaration(doc, declaration).first + 3);
        PlaceWalker_t names = PlaceWalkerStart(LinesOf(doc), unit_);
        size_t line = PlaceOf(&names, DeclaredName(doc, declaration).span.start).line;
        words += "declared on line " + std::to_string(line + 1) + ": " +
                 DeclarationText(doc, declaration) + " (" + TextOf(size) + " bytes)\n";
    }
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(doc), unit_);
    return Dump(json{{"contents", {{"kind", "plaintext"}, {"value", words + ReportRow(token)}}},
                     {"range", RangeJson(&walker, token.span)}});
}

// The first declaration of an identifier's name; NONE for another token,
// or a name never declared.
size_t Server::DeclarationOf(Document* document, const DocToken_t& token) const {
    if (token.ctx != TOK_ID) {
        return NONE;
    }
    if (!document->declared) {
        document->declared = DeclaredNames(document->doc.get());
    }
    auto found = document->declared->find(TextOf(token));
    return found == document->declared->end() ? NONE : found->second;
}

// The first declaration of the name under a request's position; NONE
// when no declared name is there.
size_t Server::DeclarationUnder(Document* document, const json& params) const {
    const Document_t* doc = document->doc.get();
    size_t index = TokenUnder(doc, Member(params, "position", "params"));
    return index == DocumentTokenCount(doc) ? NONE : DeclarationOf(document, TokenAt(doc, index));
}

// A name's first declaration by "var", from any identifier of that name.
std::string Server::Definition(json& params) {
    Document& document = Open(params);
    size_t declaration = DeclarationUnder(&document, params);
    if (declaration == NONE) {
        return "null";
    }
    const Document_t* doc = document.doc.get();
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(doc), unit_);
    return Dump(json{{"uri", DocumentUri(params)},
                     {"range", RangeJson(&walker, DeclaredName(doc, declaration).span)}});
}

// Every identifier of a declared name, in the order of the text, each told
// whether it names a declaration: one walk over the tokens.
std::vector<std::pair<TextSpan_t, bool>> Server::Occurrences(Document* document,
                                                             const std::string& name) const {
    const Document_t* doc = document->doc.get();
    std::vector<size_t> names; // the name tokens of its declarations, in order
    for (size_t i = 0; i < DocumentDeclarationCount(doc); i++) {
        if (TextOf(DeclaredName(doc, i)) == name) {
            names.push_back(DocumentDeclaration(doc, i).first + 1);
        }
    }
    std::vector<std::pair<TextSpan_t, bool>> found;
    size_t next = 0;
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t token; DocumentNextToken(&cursor, &token);) {
        size_t index = cursor.index - 1;
        bool declares = next < names.size() && names[next] == index;
        next += declares ? 1 : 0;
        if (token.ctx == TOK_ID && token.size == name.size() &&
            std::equal(name.begin(), name.end(), token.text)) {
            found.emplace_back(token.span, declares);
        }
    }
    return found;
}

std::string Server::References(json& params) {
    Document& document = Open(params);
    size_t declaration = DeclarationUnder(&document, params);
    if (declaration == NONE) {
        return "null";
    }
    std::string name = TextOf(DeclaredName(document.doc.get(), declaration));
    const json& context = ContextOf(params);
    auto include = context.find("includeDeclaration");
    if (include != context.end() && !include->is_boolean()) {
        throw Refusal{INVALID_PARAMS, "includeDeclaration must be a boolean"};
    }
    bool declarations = include == context.end() || include->get<bool>();
    const std::string uri = Dump(DocumentUri(params));
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(document.doc.get()), unit_);
    std::string locations = "[";
    for (const auto& [span, declares] : Occurrences(&document, name)) {
        if (declarations || !declares) {
            AppendItem(&locations);
            locations.append(R"("uri":)").append(uri).append(R"(,"range":)");
            AppendSpan(&locations, &walker, span);
            locations.push_back('}');
        }
    }
    return locations += ']';
}

// A declaration's name is written (3), any other identifier of it read (2).
std::string Server::DocumentHighlight(json& params) {
    Document& document = Open(params);
    size_t declaration = DeclarationUnder(&document, params);
    if (declaration == NONE) {
        return "null";
    }
    std::string name = TextOf(DeclaredName(document.doc.get(), declaration));
    PlaceWalker_t walker = PlaceWalkerStart(LinesOf(document.doc.get()), unit_);
    std::string highlights = "[";
    for (const auto& [span, declares] : Occurrences(&document, name)) {
        AppendItem(&highlights);
        highlights.append(declares ? R"("kind":3,"range":)" : R"("kind":2,"range":)");
        AppendSpan(&highlights, &walker, span);
        highlights.push_back('}');
    }
    return highlights += ']';
}

// The keywords and directives, then each declared name once, with its size;
// the client filters them by what is typed.
std::string Server::Completion(json& params) {
    Document& document = Open(params);
    PositionOf(Member(params, "position", "params")); // the list is the same anywhere
    const Document_t* doc = document.doc.get();
    json items = json::array();
    for (const KeywordEntry* row = KEYWORD_TABLE; row->name != nullptr; row++) {
        items.push_back({{"label", row->name},
                         {"kind", 14}, // Keyword
                         {"detail", row->ctx == TOK_PREPROC ? "directive" : "keyword"}});
    }
    if (!document.declared) {
        document.declared = DeclaredNames(doc);
    }
    std::vector<size_t> declarations;
    for (const auto& [name, declaration] : *document.declared) {
        declarations.push_back(declaration);
    }
    std::sort(declarations.begin(), declarations.end());
    for (size_t declaration : declarations) {
        DocToken_t size = TokenAt(doc, DocumentDeclaration(doc, declaration).first + 3);
        items.push_back({{"label", TextOf(DeclaredName(doc, declaration))},
                         {"kind", 6}, // Variable
                         {"detail", TextOf(size) + " bytes"}});
    }
    return Dump(json{{"isIncomplete", false}, {"items", items}});
}

// Block comments over several lines, and { } blocks whose inner lines
// can be folded away, the closing line left shown.
std::string Server::FoldingRange(json& params) {
    const Document_t* doc = Open(params).doc.get();
    const Lines_t* lines = LinesOf(doc);
    std::string_view text = TextOf(doc);
    json ranges = json::array();
    PlaceWalker_t walker = PlaceWalkerStart(lines, unit_);
    for (size_t i = 0; i < DocumentCommentCount(doc); i++) {
        TextSpan_t comment = DocumentComment(doc, i);
        size_t first = PlaceOf(&walker, comment.start).line;
        size_t last = PlaceOf(&walker, comment.end).line;
        if (text.compare(comment.start, 2, "/*") == 0 && last > first) {
            ranges.push_back({{"startLine", first}, {"endLine", last}, {"kind", "comment"}});
        }
    }
    std::vector<size_t> open; // the lines of the blocks not yet closed
    walker = PlaceWalkerStart(lines, unit_);
    DocCursor_t cursor = DocumentTokensFrom(doc, 0);
    for (DocToken_t token; DocumentNextToken(&cursor, &token);) {
        bool opens = token.size == 1 && token.text[0] == '{';
        bool closes = token.size == 1 && token.text[0] == '}';
        if (opens) {
            open.push_back(PlaceOf(&walker, token.span.start).line);
        } else if (closes && !open.empty()) {
            size_t last = PlaceOf(&walker, token.span.start).line;
            if (last > open.back() + 1) {
                ranges.push_back({{"startLine", open.back()}, {"endLine", last - 1}});
            }
            open.pop_back();
        }
    }
    return Dump(ranges);
}

// The declarations of every open document whose name holds the query, case
// aside.
std::string Server::WorkspaceSymbol(json& params) {
    std::string query = params.contains("query") ? Text(params["query"], "a query") : "";
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(tolower(c)); });
        return text;
    };
    query = lower(query);
    std::string symbols = "[";
    for (auto& [uri, document] : documents_) {
        const Document_t* doc = document.doc.get();
        if (doc == nullptr) {
            continue;
        }
        const std::string location = R"(,"kind":13,"location":{"uri":)" +
                                     Dump(uri) + // 13: Variable
                                     R"(,"range":)";
        PlaceWalker_t walker = PlaceWalkerStart(LinesOf(doc), unit_);
        for (size_t i = 0; i < DocumentDeclarationCount(doc); i++) {
            std::string name = TextOf(DeclaredName(doc, i));
            if (lower(name).find(query) == std::string::npos) {
                continue;
            }
            DocDeclaration_t declaration = DocumentDeclaration(doc, i);
            TextSpan_t whole{TokenAt(doc, declaration.first).span.start,
                             TokenAt(doc, declaration.first + declaration.count - 1).span.end};
            AppendItem(&symbols);
            symbols.append(R"("name":)").append(Dump(name)).append(location);
            AppendSpan(&symbols, &walker, whole);
            symbols.append("}}");
        }
    }
    return symbols += ']';
}

// The quick fix of a syntax error that a missing text caused: that text,
// inserted where the error is shown, offered to a range on the lines from
// there to the token found.
std::string Server::CodeAction(json& params) {
    const Document_t* doc = Open(params).doc.get();
    const Lines_t* lines = LinesOf(doc);
    auto [from, to] = RangeOf(Member(params, "range", "params"));
    ContextOf(params); // unread here, but one that is no object is still refused
    SyntaxError error;
    if (!SyntaxErrorOf(doc, &error) || error.missing.empty()) {
        return "[]";
    }
    PlaceWalker_t walker = PlaceWalkerStart(lines, unit_);
    size_t first = PlaceOf(&walker, error.place.start).line;
    size_t last = PlaceOf(&walker, error.found.start).line;
    if (to.line < first || from.line > last) {
        return "[]";
    }
    const std::string& uri = Text(DocumentUri(params), "a document's uri");
    json diagnostic = ErrorDiagnostic(uri, doc, error);
    const json& place = diagnostic["range"];
    json edit = {{"range", place}, {"newText", error.missing}};
    return Dump(json::array(
        {{{"title", "Insert '" + error.missing + "'"},
          {"kind", "quickfix"},
          {"isPreferred", true},
          {"diagnostics", json::array({diagnostic})},
          {"edit", {{"changes", {{Text(DocumentUri(params), "a uri"), json::array({edit})}}}}}}}));
}

} // namespace orvane::lsp
