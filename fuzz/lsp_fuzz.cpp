// The language server's reader and dispatcher on arbitrary bytes: the bytes
// as a stream of framed messages after an initialize, as one message body
// (in blocks), and as the text of an open document whose every feature is
// asked for.
// Nothing may crash, hang or leak, whatever comes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server.hpp"
#include "transport.hpp"

using orvane::lsp::Read;
using orvane::lsp::Server;
using json = nlohmann::json;

namespace {

void Request(Server& server, std::vector<std::string>& out, int id, const char* method,
             json params) {
    server.Handle(
        {json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump()},
        &out);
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
    Request(server, out, 0, "initialize",
            {{"capabilities",
              {{"general", {{"positionEncodings", {size % 2 ? "utf-8" : "utf-16"}}}}}}});
    server.Handle(InBlocks(bytes, 1 + size % 61), &out);

    const json document = {{"uri", "file:///fuzz.orv"}};
    server.Handle(
        {json{{"jsonrpc", "2.0"},
              {"method", "textDocument/didOpen"},
              {"params", {{"textDocument", {{"uri", "file:///fuzz.orv"}, {"text", bytes}}}}}}
             .dump(-1, ' ', false, json::error_handler_t::replace)},
        &out);
    Request(server, out, 1, "textDocument/semanticTokens/full", {{"textDocument", document}});
    Request(server, out, 2, "textDocument/documentSymbol", {{"textDocument", document}});
    for (size_t line = 0; line < 3; line++) {
        Request(
            server, out, 3, "textDocument/hover",
            {{"textDocument", document}, {"position", {{"line", line}, {"character", size % 7}}}});
    }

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
            }
            fclose(in);
        }
    }
    return 0;
}
