// The language server's reader and dispatcher on arbitrary bytes: the bytes
// as a stream of framed messages after an initialize, as one message body
// (in blocks), and as the text of an open document whose every feature is
// asked for.
// Nothing may crash, hang or leak, whatever comes; and the semantic tokens,
// turned back into offsets of the text, are in order, none overlapping the
// one before, none with a negative or wrapped delta, each within its line
// unless the client takes tokens over several, and each inside a comment of
// the document or a token of its kind; and a change's delta, applied to the
// tokens before it, gives the tokens after it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server.hpp"
#include "transport.hpp"

using orvane::lsp::Read;
using orvane::lsp::Server;
using json = nlohmann::json;
using namespace orvane;

namespace {

void Expect(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "lsp_fuzz: %s\n", what);
        abort();
    }
}

// The offset `units` units of `unit` after `start`: the least end whose
// units from `start` are as many. A unit is at most four bytes, so the end
// is sought no further, and checking costs the tokens' lengths.
size_t After(const Lines_t* lines, size_t start, size_t units, ColumnUnit unit, size_t size) {
    size_t lo = start;
    size_t hi = std::min(size, start + 4 * units);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (CountUnits(lines, start, mid, unit) < units) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

bool Before(Place_t a, Place_t b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

// The document's tokens and comments, read in order as the segments of the
// semantic tokens come.
struct Stretches {
    const Document_t* doc;
    DocCursor_t tokens;
    DocToken_t token;
    bool more; // `token` is one
    size_t comment;
};

// A comment's segment lies in a comment; a token's lies in a token of its
// kind, with no byte of a comment.
void CheckStretch(Stretches* s, size_t start, size_t end, size_t type) {
    size_t comments = DocumentCommentCount(s->doc);
    while (s->comment < comments && DocumentComment(s->doc, s->comment).end <= start) {
        s->comment++;
    }
    TextSpan_t comment = s->comment < comments ? DocumentComment(s->doc, s->comment)
                                               : TextSpan_t{SIZE_MAX, SIZE_MAX};
    if (type == lsp::COMMENT) {
        Expect(comment.start <= start && end <= comment.end, "a comment's segment lies in one");
        return;
    }
    Expect(end <= comment.start, "a token's segment holds no byte of a comment");
    while (s->more && s->token.span.end <= start) {
        s->more = DocumentNextToken(&s->tokens, &s->token);
    }
    Expect(s->more && s->token.span.start <= start && end <= s->token.span.end &&
               static_cast<size_t>(lsp::TypeOf(s->token.ctx)) == type,
           "a token's segment lies in a token of its kind");
}

// The semantic tokens `data` of `doc` (the server's text, opened again)
// checked against the protocol's rules and against the document, in one
// walk over the text.
void CheckTokens(const json& data, const Document_t* doc, ColumnUnit unit, bool multiline) {
    Expect(data.is_array() && data.size() % 5 == 0, "the data is five numbers a token");
    size_t size = 0;
    DocumentText(doc, &size);
    const Lines_t* lines = DocumentLines(doc, LINE_ENDS_ANY);
    PlaceWalker_t walker = PlaceWalkerStart(lines, unit);
    Stretches stretches{doc, DocumentTokensFrom(doc, 0), {}, true, 0};
    stretches.more = DocumentNextToken(&stretches.tokens, &stretches.token);
    Place_t place{0, 0};
    size_t end = 0; // of the token before
    for (size_t i = 0; i < data.size(); i += 5) {
        for (size_t k = i; k < i + 5; k++) {
            Expect(data[k].is_number_unsigned() && data[k].get<uint64_t>() < (uint64_t{1} << 32),
                   "a number is a count, never negative or wrapped");
        }
        size_t delta_line = data[i].get<size_t>();
        size_t delta_start = data[i + 1].get<size_t>();
        size_t length = data[i + 2].get<size_t>();
        size_t type = data[i + 3].get<size_t>();
        Expect(length > 0 && type < std::size(lsp::TOKEN_TYPES),
               "a token has units and a type of the legend");
        place = delta_line > 0 ? Place_t{place.line + delta_line, delta_start}
                               : Place_t{place.line, place.column + delta_start};
        size_t start = end;
        while (start < size && Before(PlaceOf(&walker, start), place)) {
            start++;
        }
        Place_t found = PlaceOf(&walker, start);
        Expect(found.line == place.line && found.column == place.column,
               "a token begins on a character of the text, at or after the end of the one before");
        TextSpan_t line{};
        LineSpan(lines, place.line, &line);
        Expect(start < line.end, "a token begins before its line's end");
        end = After(lines, start, length, unit, size);
        Expect(CountUnits(lines, start, end, unit) == length, "a token ends inside the text");
        Expect(multiline || end <= line.end, "a token ends on its line");
        CheckStretch(&stretches, start, end, type);
    }
}

void Request(Server& server, std::vector<std::string>& out, int id, const char* method,
             json params) {
    server.Handle(
        {json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump()},
        &out);
}

// The last answer's result, parsed.
json LastResult(const std::vector<std::string>& out) {
    Expect(!out.empty(), "the request is answered");
    return json::parse(out.back()).at("result");
}

// A change's delta from the whole tokens before it, applied to them, gives
// the whole tokens after it.
void CheckDelta(Server& server, std::vector<std::string>& out, const json& document,
                const std::string& inserted) {
    Request(server, out, 7, "textDocument/semanticTokens/full", {{"textDocument", document}});
    json before = LastResult(out);
    json change = {{"range",
                    {{"start", {{"line", 0}, {"character", inserted.size() % 3}}},
                     {"end", {{"line", 1}, {"character", inserted.size() % 2}}}}},
                   {"text", inserted}};
    server.Handle({json{{"jsonrpc", "2.0"},
                        {"method", "textDocument/didChange"},
                        {"params",
                         {{"textDocument", {{"uri", document.at("uri")}, {"version", 2}}},
                          {"contentChanges", {change}}}}}
                       .dump(-1, ' ', false, json::error_handler_t::replace)},
                  &out);
    Request(server, out, 8, "textDocument/semanticTokens/full/delta",
            {{"textDocument", document}, {"previousResultId", before.at("resultId")}});
    json delta = LastResult(out);
    Request(server, out, 9, "textDocument/semanticTokens/full", {{"textDocument", document}});
    json after = LastResult(out);
    std::vector<uint64_t> data = before.at("data").get<std::vector<uint64_t>>();
    Expect(delta.at("edits").size() <= 1, "a delta is one edit at most");
    for (const json& edit : delta.at("edits")) {
        size_t start = edit.at("start").get<size_t>();
        size_t count = edit.at("deleteCount").get<size_t>();
        Expect(start <= data.size() && count <= data.size() - start, "an edit lies in the data");
        std::vector<uint64_t> put = edit.at("data").get<std::vector<uint64_t>>();
        data.erase(data.begin() + static_cast<long>(start),
                   data.begin() + static_cast<long>(start + count));
        data.insert(data.begin() + static_cast<long>(start), put.begin(), put.end());
    }
    Expect(json(data) == after.at("data"), "the delta applied gives the whole tokens");
}

// A body cut into blocks, some of them empty, as the parse must read across.
orvane::lsp::Body InBlocks(const std::string& bytes, size_t block) {
    orvane::lsp::Body body(1);
    for (size_t at = 0; at < bytes.size(); at += block) {
        body.push_back(bytes.substr(at, block));
        body.emplace_back();
    }
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    Server server(orvane::lsp::Limits(), nullptr);
    ColumnUnit unit = size % 2 ? COLUMN_BYTES : COLUMN_UTF16;
    bool multiline = size % 4 >= 2;
    Request(server, out, 0, "initialize",
            {{"capabilities",
              {{"general", {{"positionEncodings", {unit == COLUMN_BYTES ? "utf-8" : "utf-16"}}}},
               {"textDocument", {{"semanticTokens", {{"multilineTokenSupport", multiline}}}}}}}});
    server.Handle(InBlocks(bytes, 1 + size % 61), &out);

    // The text as the server gets it (bytes that are no UTF-8 as U+FFFD),
    // and the document it reads of it.
    const std::string sent = json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string text = json::parse(sent).get<std::string>();
    std::unique_ptr<Document_t, void (*)(Document_t*)> doc(DocumentOpen(text.data(), text.size()),
                                                           DocumentClose);
    Expect(doc != nullptr, "the document opens");
    const json document = {{"uri", "file:///fuzz.orv"}};
    server.Handle({R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
                   R"({"uri":"file:///fuzz.orv","text":)" +
                   sent + "}}}"},
                  &out);
    // The whole text's tokens, and a range's from inside a line.
    const json range = {{"start", {{"line", 1}, {"character", size % 5}}},
                        {"end", {{"line", 3}, {"character", 0}}}};
    for (const char* method :
         {"textDocument/semanticTokens/full", "textDocument/semanticTokens/range"}) {
        out.clear();
        Request(server, out, 1, method, {{"textDocument", document}, {"range", range}});
        Expect(!out.empty(), "the semantic tokens are answered"); // after the diagnostics
        CheckTokens(json::parse(out.back()).at("result").at("data"), doc.get(), unit, multiline);
    }
    CheckDelta(server, out, document, text.substr(0, size % 13));
    Request(server, out, 2, "textDocument/documentSymbol", {{"textDocument", document}});
    for (size_t line = 0; line < 3; line++) {
        for (const char* method :
             {"textDocument/hover", "textDocument/definition", "textDocument/references",
              "textDocument/documentHighlight", "textDocument/completion"}) {
            Request(server, out, 3, method,
                    {{"textDocument", document},
                     {"position", {{"line", line}, {"character", size % 7}}}});
        }
    }
    Request(server, out, 4, "textDocument/codeAction",
            {{"textDocument", document}, {"range", range}, {"context", json::object()}});
    Request(server, out, 5, "textDocument/foldingRange", {{"textDocument", document}});
    Request(server, out, 6, "workspace/symbol",
            {{"query", std::string(1, static_cast<char>('a' + size % 26))}});

    if (size > 0) {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (in != nullptr) {
            orvane::lsp::Reader reader(in, orvane::lsp::Limits().message);
            orvane::lsp::Body body;
            std::string problem;
            for (Read r; !server.Exited() && (r = reader.Next(&body, &problem)) != Read::END;) {
                if (r == Read::MESSAGE) {
                    server.Handle(std::move(body), &out);
                } else if (r == Read::DROPPED) {
                    server.Dropped(std::move(body), problem, &out);
                } else {
                    server.BadFrame(problem, &out);
                }
                server.Idle(&out);
            }
            fclose(in);
        }
    }
    return 0;
}
