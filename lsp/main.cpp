// orvanec-lsp: the orvane front end as a language server, speaking JSON-RPC
// with Content-Length framing over standard input and output.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server.hpp"
#include "transport.hpp"

static const char USAGE[] =
    "Usage: orvanec-lsp\n"
    "The orvane language server: an editor starts it and speaks the Language\n"
    "Server Protocol with it over standard input and output. It serves\n"
    "semantic tokens (full and range), diagnostics (the parser's syntax error,\n"
    "tokens that fit no rule), document symbols (var declarations) and hover.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Exit status: 0 after the client's shutdown and exit; 1 when the input\n"
    "ends, or exit comes, without a shutdown; 2 for an option it does not know.\n"
    "See orvanec-lsp(1).\n";

static char PROGRAM_NAME[] = "orvanec-lsp";

static int PrintAndExit(const char* text) {
    return fputs(text, stdout) == EOF || fflush(stdout) != 0 ? 1 : 0;
}

int main(int ac, char** av) {
    static const struct option OPTIONS[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    av[0] = PROGRAM_NAME; // getopt_long names the program by it
    for (int option; (option = getopt_long(ac, av, "h", OPTIONS, nullptr)) != -1;) {
        switch (option) {
        case 'h': return PrintAndExit(USAGE);
        case 'V': return PrintAndExit("orvanec-lsp " ORVANE_VERSION "\n");
        default: fputs("Try 'orvanec-lsp --help' for more information.\n", stderr); return 2;
        }
    }
    orvane::lsp::Server server;
    std::string body;
    std::vector<std::string> replies;
    while (!server.Exited()) {
        orvane::lsp::Read read = orvane::lsp::ReadMessage(stdin, &body);
        if (read == orvane::lsp::Read::END) {
            return 1; // the client went away without an exit
        }
        if (read == orvane::lsp::Read::BAD_HEADER) {
            continue; // no frame to answer: the next one may be sound
        }
        replies.clear();
        server.Handle(body, &replies);
        for (const std::string& reply : replies) {
            if (!orvane::lsp::WriteMessage(stdout, reply)) {
                return 1;
            }
        }
    }
    return server.ExitStatus();
}
