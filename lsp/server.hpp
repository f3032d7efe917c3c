// The language server's features behind the protocol: one message in, the
// messages to send out. The transport is elsewhere (transport.hpp); what is
// known of each document is analysis.hpp's.
#pragma once

#include <cstdio>
#include <map>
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

// An open document: the front end's document of its text, up to the text's
// first zero byte, and the rest from that byte on, which the front end does
// not read but the client's changes may reach (an empty one without a zero).
struct Document {
    DocumentHandle doc;
    std::string unread;
    long long version = 0;
};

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

  private:
    std::string Initialize(json& params);
    std::string Shutdown(json& params);
    std::string SemanticTokensFull(json& params);
    std::string SemanticTokensRange(json& params);
    std::string DocumentSymbol(json& params);
    std::string Hover(json& params);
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
    void Notify(const char* method, int type, const std::string& message);
    const Document_t* Open(const json& params) const;
    void Reanalyze(const std::string& uri, Document* document, std::string text);
    void Publish(const std::string& uri, const Document& document);
    std::string SemanticTokens(const Document_t* doc, size_t from, size_t to) const;

    Limits limits_;
    FILE* log_;
    std::map<std::string, Document> documents_;
    std::vector<std::string>* out_ = nullptr;
    ColumnUnit unit_ = COLUMN_UTF16;
    bool multiline_tokens_ = false;
    bool initialized_ = false;
    bool shut_down_ = false;
    bool exited_ = false;
};

} // namespace orvane::lsp
