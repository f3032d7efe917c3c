#include "server.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>

namespace orvane::lsp {

namespace {

using json = nlohmann::json;

// The protocol's error codes.
enum : int {
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    SERVER_NOT_INITIALIZED = -32002,
};

// A request that cannot be answered with a result; Handle makes it an error.
struct Refusal {
    int code;
    std::string message;
};

// The legend of the semantic tokens, by index. A token that fits no rule
// gets a type of its own, which a client that knows it can show and the
// others leave plain; it is also a warning among the diagnostics.
const char* const TOKEN_TYPES[] = {"keyword",  "variable", "number",  "string",
                                   "operator", "macro",    "comment", "unclassified"};
enum { KEYWORD, VARIABLE, NUMBER, STRING, OPERATOR, MACRO, COMMENT, UNCLASSIFIED };

int TypeOf(TKN_CTX ctx) {
    switch (ctx) {
    case TOK_KEY: return KEYWORD;
    case TOK_ID: return VARIABLE;
    case TOK_NUM: return NUMBER;
    case TOK_STRING: return STRING;
    case TOK_OP: return OPERATOR;
    case TOK_PREPROC: return MACRO;
    default: return UNCLASSIFIED;
    }
}

std::string Text(const json& value) {
    if (!value.is_string()) {
        throw Refusal{INVALID_PARAMS, "a string was expected"};
    }
    return value.get<std::string>();
}

// JSON text of a value; text that is not UTF-8 (a document's bytes) is
// written with U+FFFD in its place.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Response(const json& id, const std::string& result) {
    std::string response = R"({"jsonrpc":"2.0","id":)";
    response.append(Dump(id)).append(R"(,"result":)").append(result).append("}");
    return response;
}

json Error(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json PositionJson(Position p) {
    return json{{"line", p.line}, {"character", p.character}};
}

Position PositionOf(const json& value) {
    return Position{value.at("line").get<size_t>(), value.at("character").get<size_t>()};
}

json RangeJson(const Lines& lines, Span span) {
    return json{{"start", PositionJson(lines.At(span.start))},
                {"end", PositionJson(lines.At(span.end))}};
}

// Applies one change of didChange: a range and its new text, or a whole
// new text.
void Apply(std::string* text, const json& change, Encoding encoding) {
    std::string replacement = Text(change.at("text"));
    if (!change.contains("range")) {
        *text = std::move(replacement);
        return;
    }
    Lines lines(*text, encoding);
    size_t start = lines.Offset(PositionOf(change.at("range").at("start")));
    size_t end = std::max(start, lines.Offset(PositionOf(change.at("range").at("end"))));
    text->replace(start, end - start, replacement);
}

} // namespace

const std::map<std::string, Server::Request> Server::REQUESTS = {
    {"initialize", &Server::Initialize},
    {"shutdown", &Server::Shutdown},
    {"textDocument/semanticTokens/full", &Server::SemanticTokensFull},
    {"textDocument/semanticTokens/range", &Server::SemanticTokensRange},
    {"textDocument/documentSymbol", &Server::DocumentSymbol},
    {"textDocument/hover", &Server::Hover},
};

const std::map<std::string, Server::Notification> Server::NOTIFICATIONS = {
    {"initialized", &Server::Initialized},          {"exit", &Server::Exit},
    {"$/cancelRequest", &Server::Cancel},           {"textDocument/didOpen", &Server::DidOpen},
    {"textDocument/didChange", &Server::DidChange}, {"textDocument/didClose", &Server::DidClose},
};

// A message is a request (with an id), a notification (without), or a
// response to the server, which sends no requests: that is dropped.
void Server::Handle(const std::string& body, std::vector<std::string>* out) {
    out_ = out;
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        out->push_back(Error(nullptr, PARSE_ERROR, "the body is not JSON").dump());
        return;
    }
    bool has_id = message.is_object() && message.contains("id") &&
                  (message["id"].is_number_integer() || message["id"].is_string());
    json id = has_id ? message["id"] : json(nullptr);
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
        if (!(message.is_object() && (message.contains("result") || message.contains("error")))) {
            out->push_back(Error(id, INVALID_REQUEST, "not a request or a notification").dump());
        }
        return;
    }
    const std::string method = message["method"].get<std::string>();
    const json params = message.value("params", json::object());
    try {
        if (!has_id) {
            auto handler = NOTIFICATIONS.find(method);
            // A notification it does not handle, or one that comes too soon,
            // is dropped, as the protocol says; exit always counts.
            if (handler != NOTIFICATIONS.end() && (initialized_ || method == "exit")) {
                (this->*handler->second)(params);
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
            throw Refusal{METHOD_NOT_FOUND, "no such method: " + method};
        }
        out->push_back(Response(id, (this->*handler->second)(params)));
    } catch (const Refusal& refusal) {
        if (has_id) {
            out->push_back(Error(id, refusal.code, refusal.message).dump());
        }
    } catch (const json::exception& error) {
        if (has_id) {
            out->push_back(Error(id, INVALID_PARAMS, error.what()).dump());
        }
    }
}

std::string Server::Initialize(const json& params) {
    const json capabilities = params.value("capabilities", json::object());
    const json encodings =
        capabilities.value("general", json::object()).value("positionEncodings", json::array());
    encoding_ = std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end()
                    ? Encoding::UTF8
                    : Encoding::UTF16;
    multiline_tokens_ = capabilities.value("textDocument", json::object())
                            .value("semanticTokens", json::object())
                            .value("multilineTokenSupport", false);
    initialized_ = true;
    return Dump(
        json{{"capabilities",
              {{"positionEncoding", encoding_ == Encoding::UTF8 ? "utf-8" : "utf-16"},
               {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
               {"semanticTokensProvider",
                {{"legend", {{"tokenTypes", TOKEN_TYPES}, {"tokenModifiers", json::array()}}},
                 {"full", true},
                 {"range", true}}},
               {"documentSymbolProvider", true},
               {"hoverProvider", true}}},
             {"serverInfo", {{"name", "orvanec-lsp"}, {"version", ORVANE_VERSION}}}});
}

std::string Server::Shutdown(const json&) {
    shut_down_ = true;
    return "null";
}

void Server::Initialized(const json&) {}

void Server::Exit(const json&) {
    exited_ = true;
}

// Every request is answered at once, in order, so nothing is left to cancel.
void Server::Cancel(const json&) {}

void Server::DidOpen(const json& params) {
    const json& item = params.at("textDocument");
    std::string uri = Text(item.at("uri"));
    Document& document = documents_[uri];
    document.text = Text(item.at("text"));
    document.version = item.value("version", 0LL);
    document.analysis = Analyze(document.text);
    Publish(uri);
}

void Server::DidChange(const json& params) {
    std::string uri = Text(params.at("textDocument").at("uri"));
    auto found = documents_.find(uri);
    if (found == documents_.end()) {
        return; // a change to a document that is not open
    }
    Document& document = found->second;
    for (const json& change : params.at("contentChanges")) {
        Apply(&document.text, change, encoding_);
    }
    document.version = params.at("textDocument").value("version", document.version);
    document.analysis = Analyze(document.text);
    Publish(uri);
}

void Server::DidClose(const json& params) {
    std::string uri = Text(params.at("textDocument").at("uri"));
    if (documents_.erase(uri) > 0) {
        out_->push_back(json{{"jsonrpc", "2.0"},
                             {"method", "textDocument/publishDiagnostics"},
                             {"params", {{"uri", uri}, {"diagnostics", json::array()}}}}
                            .dump());
    }
}

const Document& Server::Open(const json& params) const {
    std::string uri = Text(params.at("textDocument").at("uri"));
    auto found = documents_.find(uri);
    if (found == documents_.end()) {
        throw Refusal{INVALID_PARAMS, "the document is not open: " + uri};
    }
    return found->second;
}

// The parser's syntax error where it stopped, and a warning on each token
// that fits no rule; an empty list once the text is fixed.
void Server::Publish(const std::string& uri) {
    const Document& document = documents_.at(uri);
    const Analysis& analysis = document.analysis;
    Lines lines(document.text, encoding_);
    json diagnostics = json::array();
    if (analysis.syntax_error) {
        diagnostics.push_back({{"range", RangeJson(lines, analysis.error_span)},
                               {"severity", 1},
                               {"source", "orvanec"},
                               {"message", analysis.error_words}});
    }
    for (const Lexeme& token : analysis.tokens) {
        if (token.ctx == TOK_RAW) {
            diagnostics.push_back({{"range", RangeJson(lines, token.span)},
                                   {"severity", 2},
                                   {"source", "orvanec"},
                                   {"message", "no rule fits '" + token.text + "': it stays RAW"}});
        }
    }
    out_->push_back(json{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", uri}, {"version", document.version}, {"diagnostics", diagnostics}}}}
                        .dump(-1, ' ', false, json::error_handler_t::replace));
}

// Tokens and comments that overlap [from, to), in the relative form of the
// protocol; one that spans lines is cut at each line's end unless the
// client takes tokens over several lines.
std::string Server::SemanticTokens(const Document& document, size_t from, size_t to) const {
    struct Item {
        Span span;
        int type;
    };
    const Analysis& analysis = document.analysis;
    std::vector<Item> items;
    items.reserve(analysis.tokens.size() + analysis.comments.size());
    auto comment = analysis.comments.begin();
    for (const Lexeme& token : analysis.tokens) {
        for (; comment != analysis.comments.end() && comment->start < token.span.start; ++comment) {
            items.push_back(Item{*comment, COMMENT});
        }
        items.push_back(Item{token.span, TypeOf(token.ctx)});
    }
    for (; comment != analysis.comments.end(); ++comment) {
        items.push_back(Item{*comment, COMMENT});
    }
    Lines lines(document.text, encoding_);
    // Numbers by the hundred thousand: written straight into the text.
    std::string data = R"({"data":[)";
    auto put = [&data](size_t n) {
        size_t at = data.size();
        data.resize(at + 24); // room for any size_t and its comma
        char* end = std::to_chars(data.data() + at, data.data() + data.size(), n).ptr;
        *end++ = ',';
        data.resize(static_cast<size_t>(end - data.data()));
    };
    size_t previous_line = 0;
    size_t previous_start = 0;
    // Units are counted on from the last segment of the same line, so that a
    // line of many tokens is walked once.
    size_t walked_line = SIZE_MAX;
    size_t walked_offset = 0;
    size_t walked_units = 0;
    for (const Item& item : items) {
        if (item.span.end <= from || item.span.start >= to || item.span.end <= item.span.start) {
            continue;
        }
        Position start = lines.At(item.span.start);
        for (size_t line = start.line, at = item.span.start; at < item.span.end; line++) {
            size_t end =
                multiline_tokens_ ? item.span.end : std::min(item.span.end, lines.LineEnd(line));
            if (end > at) {
                if (line != walked_line) {
                    walked_line = line;
                    walked_offset = lines.Offset(Position{line, 0});
                    walked_units = 0;
                }
                size_t character = walked_units + lines.Units(walked_offset, at);
                size_t length = lines.Units(at, end);
                walked_offset = end;
                walked_units = character + length;
                size_t delta_line = line - previous_line;
                put(delta_line);
                put(delta_line == 0 ? character - previous_start : character);
                put(length);
                put(static_cast<size_t>(item.type));
                put(0);
                previous_line = line;
                previous_start = character;
            }
            if (multiline_tokens_ || line + 1 >= lines.LineCount()) {
                break;
            }
            at = lines.Offset(Position{line + 1, 0});
        }
    }
    if (data.back() == ',') {
        data.pop_back();
    }
    return data.append("]}");
}

std::string Server::SemanticTokensFull(const json& params) {
    const Document& document = Open(params);
    return SemanticTokens(document, 0, SIZE_MAX);
}

std::string Server::SemanticTokensRange(const json& params) {
    const Document& document = Open(params);
    Lines lines(document.text, encoding_);
    const json& range = params.at("range");
    return SemanticTokens(document, lines.Offset(PositionOf(range.at("start"))),
                          lines.Offset(PositionOf(range.at("end"))));
}

std::string Server::DocumentSymbol(const json& params) {
    const Document& document = Open(params);
    Lines lines(document.text, encoding_);
    json symbols = json::array();
    for (const Declaration& d : document.analysis.declarations) {
        symbols.push_back({{"name", d.name},
                           {"detail", d.size + " bytes"},
                           {"kind", 13}, // Variable
                           {"range", RangeJson(lines, d.whole)},
                           {"selectionRange", RangeJson(lines, d.name_span)}});
    }
    return Dump(symbols);
}

// The token under the position: its kind, flag and text as the report
// prints its row.
std::string Server::Hover(const json& params) {
    const Document& document = Open(params);
    Lines lines(document.text, encoding_);
    size_t at = lines.Offset(PositionOf(params.at("position")));
    // The last token that begins at or before the place, if it reaches it.
    const std::vector<Lexeme>& tokens = document.analysis.tokens;
    auto after =
        std::upper_bound(tokens.begin(), tokens.end(), at,
                         [](size_t offset, const Lexeme& t) { return offset < t.span.start; });
    if (after == tokens.begin() || at >= std::prev(after)->span.end) {
        return "null";
    }
    const Lexeme& token = *std::prev(after);
    return Dump(json{{"contents", {{"kind", "plaintext"}, {"value", ReportRow(token)}}},
                     {"range", RangeJson(lines, token.span)}});
}

} // namespace orvane::lsp
