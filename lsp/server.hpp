// The language server's features behind the protocol: one message in, the
// messages to send out. The transport is elsewhere (transport.hpp); what is
// known of each document is analysis.hpp's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis.hpp"

namespace orvane::lsp {

struct Document {
    std::string text;
    long long version = 0;
    Analysis analysis;
};

class Server {
  public:
    // Handles one message's body; appends what to send, in order, to `out`.
    void Handle(const std::string& body, std::vector<std::string>* out);
    bool Exited() const {
        return exited_;
    }
    // 0 after a shutdown, 1 without, as the protocol asks.
    int ExitStatus() const {
        return shut_down_ ? 0 : 1;
    }

    using json = nlohmann::json;
    // A request's handler gives its result as JSON text: most dump a json
    // value, the semantic tokens write their numbers straight out.
    using Request = std::string (Server::*)(const json& params);
    using Notification = void (Server::*)(const json& params);

  private:
    std::string Initialize(const json& params);
    std::string Shutdown(const json& params);
    std::string SemanticTokensFull(const json& params);
    std::string SemanticTokensRange(const json& params);
    std::string DocumentSymbol(const json& params);
    std::string Hover(const json& params);
    void Initialized(const json& params);
    void Exit(const json& params);
    void Cancel(const json& params);
    void DidOpen(const json& params);
    void DidChange(const json& params);
    void DidClose(const json& params);

    static const std::map<std::string, Request> REQUESTS;
    static const std::map<std::string, Notification> NOTIFICATIONS;

    const Document& Open(const json& params) const;
    void Publish(const std::string& uri);
    std::string SemanticTokens(const Document& document, size_t from, size_t to) const;

    std::map<std::string, Document> documents_;
    std::vector<std::string>* out_ = nullptr;
    Encoding encoding_ = Encoding::UTF16;
    bool multiline_tokens_ = false;
    bool initialized_ = false;
    bool shut_down_ = false;
    bool exited_ = false;
};

} // namespace orvane::lsp
