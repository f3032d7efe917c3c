// orvanec-lsp: the orvane front end as a language server, speaking JSON-RPC
// with Content-Length framing over standard input and output.
#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "server.hpp"
#include "transport.hpp"

static const char USAGE[] =
    "Usage: orvanec-lsp [OPTION]...\n"
    "The orvane language server: an editor starts it and speaks the Language\n"
    "Server Protocol with it over standard input and output. It serves\n"
    "semantic tokens (full, delta and range), diagnostics (the parser's syntax\n"
    "error, tokens that fit no rule), quick fixes, document symbols, hover,\n"
    "definition, references and highlights of var names, completion, folding\n"
    "ranges and workspace symbols.\n"
    "\n"
    "      --max-message=BYTES   the largest message body it reads (67108864)\n"
    "      --max-document=BYTES  the largest document text it keeps (67108864)\n"
    "      --max-depth=N         the deepest nesting of a message's arrays and\n"
    "                            objects (64)\n"
    "      --log=FILE            write every message in and out to FILE, each\n"
    "                            after a line with the time, the way and the\n"
    "                            length, to debug a client\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "\n"
    "Exit status: 0 after the client's shutdown and exit; 1 when the input\n"
    "ends, or exit comes, without a shutdown, or output fails; 2 for an option\n"
    "it does not know, a limit that is not a count, or a log it cannot open.\n"
    "See orvanec-lsp(1).\n";

static char PROGRAM_NAME[] = "orvanec-lsp";

static void Complain(const std::string& line) {
    fprintf(stderr, "orvanec-lsp: %s\n", line.c_str());
}

static int PrintAndExit(const char* text) {
    if (fputs(text, stdout) == EOF || fflush(stdout) != 0) {
        Complain(std::string("cannot write to standard output: ") + strerror(errno));
        return 1;
    }
    return 0;
}

// A limit from the command line: a decimal count from 1.
static bool ParseLimit(const char* text, size_t* limit) {
    size_t n = 0;
    const char* end = text + strlen(text);
    auto [stop, error] = std::from_chars(text, end, n);
    if (error != std::errc() || stop != end || n == 0) {
        return false;
    }
    *limit = n;
    return true;
}

// The front end's allocation failures become exceptions that drop one
// message's work, never the server.
static void ThrowOutOfMemory() {
    throw std::bad_alloc();
}

// The file of --log: every message in and out, each after a line that
// says when, which way ("<--" in, "-->" out) and how many bytes. Null when
// there is none, or once it could not be written (said once, on standard
// error).
static FILE* trace = nullptr;

static void Record(const char* way, size_t bytes, const char* note) {
    if (trace == nullptr) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char clock[16];
    strftime(clock, sizeof clock, "%H:%M:%S", &local);
    fprintf(trace, "[%s.%03ld] %s %zu bytes%s%s\n", clock, now.tv_nsec / 1000000, way, bytes,
            note[0] != '\0' ? ": " : "", note);
}

static void RecordEnd() {
    if (trace != nullptr && (fputc('\n', trace) == EOF || fflush(trace) != 0)) {
        Complain(std::string("cannot write the log: ") + strerror(errno) + "; it stops here");
        fclose(trace);
        trace = nullptr;
    }
}

// A message read, before the server takes it over.
static void RecordIn(const orvane::lsp::Body& body, const std::string& problem) {
    size_t bytes = 0;
    for (const std::string& block : body) {
        bytes += block.size();
    }
    Record("<--", bytes, problem.c_str());
    for (const std::string& block : body) {
        if (trace != nullptr) {
            fwrite(block.data(), 1, block.size(), trace);
        }
    }
    RecordEnd();
}

// Writes the replies; false when the output fails.
static bool Send(const orvane::lsp::Server& server, const std::vector<std::string>& replies) {
    for (const std::string& reply : replies) {
        Record("-->", reply.size(), "");
        if (trace != nullptr) {
            fwrite(reply.data(), 1, reply.size(), trace);
        }
        RecordEnd();
        if (!orvane::lsp::WriteMessage(stdout, reply)) {
            server.Log(std::string("cannot write to standard output: ") + strerror(errno));
            return false;
        }
    }
    return true;
}

// Reads messages until exit or the end of the input; each reply is written
// as soon as its message is handled, and whenever the input pauses (or
// ends), the documents changed meanwhile are analysed and published.
static int Serve(const orvane::lsp::Limits& limits) {
    using orvane::lsp::Read;
    orvane::SetOutOfMemoryHandler(ThrowOutOfMemory);
    orvane::lsp::Server server(limits);
    setvbuf(stdin, nullptr, _IONBF, 0); // so that a pause of the input shows
    orvane::lsp::Reader reader(stdin, limits.message);
    orvane::lsp::Body body;
    std::string problem;
    std::vector<std::string> replies;
    while (!server.Exited()) {
        replies.clear();
        try {
            Read read = reader.Next(&body, &problem);
            if (read == Read::END) {
                server.Idle(&replies);
                Send(server, replies);
                server.Log(problem.empty() ? "the input ended before exit"
                                           : problem + "; the input ended before exit");
                return 1;
            }
            RecordIn(body, problem);
            if (read == Read::BAD_HEADER) {
                server.BadFrame(problem, &replies);
            } else if (read == Read::DROPPED) {
                server.Dropped(std::move(body), problem, &replies);
            } else {
                server.Handle(std::move(body), &replies);
            }
            if (!server.Exited() && !reader.Ready()) {
                server.Idle(&replies);
            }
        } catch (const std::bad_alloc&) {
            server.Log("out of memory: a message was dropped");
        }
        if (!Send(server, replies)) {
            return 1;
        }
    }
    if (server.ExitStatus() != 0) {
        server.Log("exit came before shutdown");
    }
    return server.ExitStatus();
}

int main(int ac, char** av) {
    static const struct option OPTIONS[] = {
        {"max-message", required_argument, nullptr, 'm'},
        {"max-document", required_argument, nullptr, 'd'},
        {"max-depth", required_argument, nullptr, 'n'},
        {"log", required_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    av[0] = PROGRAM_NAME; // getopt_long names the program by it
    orvane::lsp::Limits limits;
    for (int option; (option = getopt_long(ac, av, "h", OPTIONS, nullptr)) != -1;) {
        size_t* limit = option == 'm'   ? &limits.message
                        : option == 'd' ? &limits.document
                        : option == 'n' ? &limits.depth
                                        : nullptr;
        if (limit != nullptr) {
            if (!ParseLimit(optarg, limit)) {
                Complain("a limit is a count of 1 or more: " + orvane::lsp::Quoted(optarg));
                return 2;
            }
            continue;
        }
        switch (option) {
        case 'l':
            if (trace != nullptr) {
                fclose(trace);
            }
            trace = fopen(optarg, "w");
            if (trace == nullptr) {
                Complain("cannot open the log " + orvane::lsp::Quoted(optarg) + ": " +
                         strerror(errno));
                return 2;
            }
            continue;
        case 'h': return PrintAndExit(USAGE);
        case 'V': return PrintAndExit("orvanec-lsp " ORVANE_VERSION "\n");
        default: fputs("Try 'orvanec-lsp --help' for more information.\n", stderr); return 2;
        }
    }
    if (optind < ac) {
        Complain("no operand is taken: " + orvane::lsp::Quoted(av[optind]));
        return 2;
    }
    return Serve(limits);
}
