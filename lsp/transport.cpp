#include "transport.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace orvane::lsp {

namespace {

// A body larger than this is read and dropped, not kept.
constexpr size_t BODY_MAX = size_t{1} << 30;

// One header line without its line end; false at the end of the input.
bool ReadLine(FILE* in, std::string* line) {
    line->clear();
    for (int c; (c = getc(in)) != EOF;) {
        if (c == '\n') {
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
            return true;
        }
        if (line->size() < 4096) { // a header line longer than this is junk anyway
            line->push_back(static_cast<char>(c));
        }
    }
    return !line->empty();
}

// The value of a "Content-Length: N" line, case aside; -1 for another line
// or a value that is not a count.
long long ContentLength(const std::string& line) {
    static const char NAME[] = "content-length:";
    if (line.size() < sizeof NAME - 1 || strncasecmp(line.c_str(), NAME, sizeof NAME - 1) != 0) {
        return -1;
    }
    const char* value = line.c_str() + sizeof NAME - 1;
    while (*value == ' ' || *value == '\t') {
        value++;
    }
    if (!isdigit(static_cast<unsigned char>(*value))) {
        return -1;
    }
    char* end = nullptr;
    long long n = strtoll(value, &end, 10);
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    return *end == '\0' ? n : -1;
}

} // namespace

Read ReadMessage(FILE* in, std::string* body) {
    std::string line;
    long long length = -1;
    bool any = false;
    for (;;) {
        if (!ReadLine(in, &line)) {
            return Read::END;
        }
        if (line.empty()) {
            if (!any) {
                continue; // blank lines between messages
            }
            break;
        }
        any = true;
        long long n = ContentLength(line);
        if (n >= 0) {
            length = n;
        }
    }
    if (length < 0) {
        return Read::BAD_HEADER;
    }
    size_t size = static_cast<size_t>(length);
    bool kept = size <= BODY_MAX;
    body->clear();
    if (kept) {
        body->resize(size);
    }
    for (size_t done = 0; done < size;) {
        char chunk[1 << 16];
        size_t want = std::min(sizeof chunk, size - done);
        size_t got = fread(kept ? body->data() + done : chunk, 1, want, in);
        if (got == 0) {
            return Read::END;
        }
        done += got;
    }
    return kept ? Read::MESSAGE : Read::BAD_HEADER;
}

bool WriteMessage(FILE* out, const std::string& body) {
    return fprintf(out, "Content-Length: %zu\r\n\r\n", body.size()) > 0 &&
           fwrite(body.data(), 1, body.size(), out) == body.size() && fflush(out) == 0;
}

} // namespace orvane::lsp
