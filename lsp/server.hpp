// The language server's features behind the protocol: one message in, the
// messages to send out. The transport is elsewhere (transport.hpp); what is
// known of each document is analysis.hpp's.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis.hpp"
#include "transport.hpp"

namespace orvane::lsp {

// What the server takes, stated in its initialize result and its manual.
struct Limits {
    size_t message = size_t{64} << 20;  // bytes of one message's body
    size_t depth = 64;                  // arrays and objects nested in a message
    size_t document = size_t{64} << 20; // bytes of one document's text
    size_t diagnostics = 1000;          // warnings in one publish (the last says more were cut)
};

// Semantic tokens as the protocol sends them: five numbers a token, each
// relative to the token before.
using TokenData = std::vector<uint32_t>;

// An open document: the front end's document of its text, up to the text's
// first zero byte, and the rest from that byte on, which the front end does
// not read but the client's changes may reach (an empty one without a zero).
// Changes wait, their whole text in `text` and no document, until a request
// or a pause of the input has it analysed: the changes that came together
// cost one analysis and one publish.
struct Document {
    DocumentHandle doc; // null while changes wait
    std::string text;   // the latest text while they wait
    std::string unread;
    long long version = 0;
    // What the requests of this version share, made by the first that asks.
    std::shared_ptr<const TokenData> tokens;
    std::optional<std::string> symbols;
    std::optional<Declared> declared;
    // The semantic tokens the client was last sent, of whichever version,
    // and their result id: what a delta is taken from.
    std::shared_ptr<const TokenData> sent;
    std::string sent_id;
};

// How the tokens that fit no rule are shown: a diagnostic's severity, or
// none.
enum class Severity { OFF = 0, ERROR = 1, WARNING = 2, INFORMATION = 3, HINT = 4 };

// A name the client gave (a document's address, a method), quoted as the
// program's diagnostics quote a file's name.
std::string Quoted(std::string_view name);

class Server {
  public:
    // Each failure is logged as one line on `log` (none when null).
    explicit Server(Limits limits = Limits(), FILE* log = stderr) : limits_(limits), log_(log) {}

    // Handles one message's body, which it frees as it reads it; appends
    // what to send, in order, to `out`. Throws only std::bad_alloc, when
    // memory is too short even to refuse the message.
    void Handle(Body body, std::vector<std::string>* out);
    // Answers a message the transport read but did not keep, from its first
    // bytes, and says why (`problem`).
    void Dropped(Body prefix, const std::string& problem, std::vector<std::string>* out);
    // Analyses the documents that changed and publishes what it found: the
    // input has nothing more to read for now.
    void Idle(std::vector<std::string>* out);
    // Reports a header the transport could not read.
    void BadFrame(const std::string& problem, std::vector<std::string>* out);
    // Writes "orvanec-lsp: LINE" on the log.
    void Log(std::string_view line) const;

    bool Exited() const {
        return exited_;
    }
    // 0 after a shutdown, 1 without, as the protocol asks.
    int ExitStatus() const {
        return shut_down_ ? 0 : 1;
    }

    using json = nlohmann::json;
    // A request's handler gives its result as JSON text: most dump a json
    // value, the semantic tokens write their numbers straight out. A
    // handler may take the texts out of `params`.
    using Request = std::string (Server::*)(json& params);
    using Notification = void (Server::*)(json& params);

    // Who sent a message, as far as its first bytes tell.
    struct Sender {
        bool has_id = false;
        bool id_ok = false; // an integer of 64 bits or a string
        json id;            // when id_ok
        bool has_method = false;
        std::string method;
    };

    // The types of window/showMessage and window/logMessage.
    enum MessageType : int { MESSAGE_ERROR = 1, MESSAGE_WARNING = 2, MESSAGE_INFO = 3 };

  private:
    std::string Initialize(json& params);
    std::string Shutdown(json& params);
    std::string SemanticTokensFull(json& params);
    std::string SemanticTokensRange(json& params);
    std::string SemanticTokensDelta(json& params);
    std::string DocumentSymbol(json& params);
    std::string Hover(json& params);
    std::string Definition(json& params);
    std::string CodeAction(json& params);
    std::string References(json& params);
    std::string DocumentHighlight(json& params);
    std::string Completion(json& params);
    std::string FoldingRange(json& params);
    std::string WorkspaceSymbol(json& params);
    void DidChangeConfiguration(json& params);
    void Initialized(json& params);
    void Exit(json& params);
    void Cancel(json& params);
    void DidOpen(json& params);
    void DidChange(json& params);
    void DidClose(json& params);

    static const std::map<std::string, Request> REQUESTS;
    static const std::map<std::string, Notification> NOTIFICATIONS;

    void Dispatch(const Sender& sender, json& params);
    void Refuse(const Sender& sender, int code, const std::string& message);
    void Notify(const char* method, MessageType type, const std::string& message);
    Document& Open(const json& params);
    void Ignore(const std::string& why, MessageType type = MESSAGE_INFO);
    void Flush();
    bool Analyse(const std::string& uri, Document* document);
    void Publish(const std::string& uri, const Document& document);
    json ErrorDiagnostic(const std::string& uri, const Document_t* doc,
                         const SyntaxError& error) const;
    void WarnUnknown(const Document_t* doc, json* diagnostics) const;
    TokenData SemanticData(const Document_t* doc, size_t from, size_t to) const;
    bool Configure(const json& settings); // whether a setting changed
    size_t TokenUnder(const Document_t* doc, const json& position) const;
    static constexpr size_t NONE = SIZE_MAX;
    size_t DeclarationOf(Document* document, const DocToken_t& token) const;
    size_t DeclarationUnder(Document* document, const json& params) const;
    std::vector<std::pair<TextSpan_t, bool>> Occurrences(Document* document,
                                                         const std::string& name) const;

    Limits limits_;
    FILE* log_;
    std::map<std::string, Document> documents_;
    std::set<std::string> waiting_; // the documents whose latest version is not yet published
    std::vector<std::string>* out_ = nullptr;
    ColumnUnit unit_ = COLUMN_UTF16;
    bool multiline_tokens_ = false;
    Severity unknown_tokens_ = Severity::WARNING;
    unsigned long long result_ids_ = 0; // the last result id given
    bool initialized_ = false;
    bool shut_down_ = false;
    bool exited_ = false;
};

} // namespace orvane::lsp
