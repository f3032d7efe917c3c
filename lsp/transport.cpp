#include "transport.hpp"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

namespace orvane::lsp {

namespace {

// A header line longer than this is junk: no header the protocol knows
// comes near it.
constexpr size_t LINE_MAX = 4096;

constexpr std::string_view CONTENT_LENGTH = "content-length:";

bool IsTokenByte(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// The count of a Content-Length value: decimal digits between optional
// blanks, nothing else (no sign, no base); false for anything else or a
// count past size_t.
bool ParseCount(std::string_view value, size_t* count) {
    size_t from = value.find_first_not_of(" \t");
    size_t to = value.find_last_not_of(" \t");
    if (from == std::string_view::npos) {
        return false;
    }
    value = value.substr(from, to + 1 - from);
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), *count);
    return error == std::errc() && end == value.data() + value.size();
}

} // namespace

// The next byte: first those a bad line gave back, then the input's.
int Reader::Get() {
    if (back_at_ < back_.size()) {
        return static_cast<unsigned char>(back_[back_at_++]);
    }
    return getc(in_);
}

// Skips to just past the next "Content-Length:" (case aside); false at the
// end of the input. The name's first letter occurs in it once, so a
// mismatch restarts the match at that letter or before it.
bool Reader::FindContentLength() {
    size_t matched = 0;
    for (int c; (c = Get()) != EOF;) {
        char lower = static_cast<char>(tolower(c));
        matched = lower == CONTENT_LENGTH[matched] ? matched + 1 : lower == CONTENT_LENGTH[0];
        if (matched == CONTENT_LENGTH.size()) {
            return true;
        }
    }
    return false;
}

// One header line without its line end, into `line`. False at the end of
// the input; `problem` is set for a line that cannot be a header, whose
// bytes but the first are given back, so that a header glued behind junk
// is found again.
bool Reader::ReadLine(std::string* line, std::string* problem) {
    for (int c; (c = Get()) != EOF;) {
        if (c == '\n') {
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
            return true;
        }
        line->push_back(static_cast<char>(c));
        if (c == '\0' || line->size() > LINE_MAX) {
            *problem = c == '\0' ? "a header holds a zero byte" : "a header line is too long";
            GiveBack(*line);
            return true;
        }
    }
    return false;
}

// Makes `bytes`, but their first, the next to be read.
void Reader::GiveBack(const std::string& bytes) {
    std::string rest = bytes.size() > 1 ? bytes.substr(1) : std::string();
    rest.append(back_, back_at_, std::string::npos);
    back_ = std::move(rest);
    back_at_ = 0;
}

// Reads one header up to its blank line: its Content-Length into `length`.
Read Reader::ReadHeader(size_t* length, std::string* problem) {
    std::string line;
    if (lost_) {
        if (!FindContentLength()) {
            return Read::END;
        }
        lost_ = false;
        line = CONTENT_LENGTH;
    }
    bool any = false;
    bool has_length = false;
    for (;;) {
        if (!ReadLine(&line, problem)) {
            if (any || !line.empty()) {
                *problem = "the input ended in a header";
            }
            return Read::END;
        }
        if (!problem->empty()) {
            return Read::BAD_HEADER;
        }
        if (line.empty()) {
            if (!any) {
                continue; // blank lines between messages
            }
            break;
        }
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos ||
            !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), IsTokenByte)) {
            *problem = "a header line is not 'Name: value'";
        } else if (strncasecmp(line.c_str(), CONTENT_LENGTH.data(), CONTENT_LENGTH.size()) == 0) {
            if (has_length) {
                *problem = "a header has two Content-Length lines";
            } else if (!ParseCount(std::string_view(line).substr(colon + 1), length)) {
                *problem = "a Content-Length is not a decimal count of bytes";
            }
            has_length = true;
        }
        if (!problem->empty()) {
            GiveBack(line + '\n');
            return Read::BAD_HEADER;
        }
        any = true;
        line.clear();
    }
    if (!has_length) {
        *problem = "a header has no Content-Length";
        return Read::BAD_HEADER;
    }
    return Read::MESSAGE;
}

// Reads `length` bytes of body as they come, a block at a time: kept up to
// the limit, and past it (or when memory fails) read on and dropped but
// for the first.
Read Reader::ReadBody(size_t length, Body* body, std::string* problem) {
    bool keep = length <= max_body_;
    if (!keep) {
        *problem = "a message of " + std::to_string(length) + " bytes is over the limit of " +
                   std::to_string(max_body_) + " bytes (--max-message)";
    }
    for (size_t done = 0; done < length;) {
        char block[1 << 16];
        size_t want = std::min(sizeof block, length - done);
        size_t got = 0;
        for (; got < want && back_at_ < back_.size(); got++) {
            block[got] = back_[back_at_++];
        }
        if (got == 0) {
            got = fread(block, 1, want, in_);
        }
        if (got == 0) {
            *problem = "the input ended inside a message of " + std::to_string(length) + " bytes";
            return Read::END;
        }
        size_t room = keep ? got : std::min(got, DROPPED_PREFIX - std::min(DROPPED_PREFIX, done));
        try {
            if (room > 0) {
                body->emplace_back(block, room);
            }
        } catch (const std::bad_alloc&) {
            keep = false;
            *problem = "no memory for a message of " + std::to_string(length) + " bytes";
            body->resize(std::min<size_t>(body->size(), 1)); // the first block tells who sent it
        }
        done += got;
    }
    return keep ? Read::MESSAGE : Read::DROPPED;
}

Read Reader::Next(Body* body, std::string* problem) {
    body->clear();
    problem->clear();
    size_t length = 0;
    Read header = ReadHeader(&length, problem);
    if (header != Read::MESSAGE) {
        lost_ = header == Read::BAD_HEADER;
        return header;
    }
    return ReadBody(length, body, problem);
}

bool Reader::Ready() const {
    if (back_at_ < back_.size()) {
        return true;
    }
    int fd = fileno(in_);
    if (fd < 0) {
        return true; // a stream in memory: all of it is there
    }
    pollfd input{fd, POLLIN, 0};
    return poll(&input, 1, 0) != 0; // a failure reads on, and meets it
}

bool WriteMessage(FILE* out, const std::string& body) {
    return fprintf(out, "Content-Length: %zu\r\n\r\n", body.size()) > 0 &&
           fwrite(body.data(), 1, body.size(), out) == body.size() && fflush(out) == 0;
}

} // namespace orvane::lsp
