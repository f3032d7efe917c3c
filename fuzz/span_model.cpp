#include "span_model.hpp"

namespace reference {

namespace {

using orvane::TKN_CTX;

struct Piece {
    SpannedToken token;
    TKN_CTX ctx;
};
using Pieces = std::vector<Piece>;

bool DigitLed(const Piece& p) {
    return !p.token.text.empty() && p.token.text[0] >= '0' && p.token.text[0] <= '9';
}

bool Is(const Piece& p, const char* text) {
    return p.token.text == text;
}

bool EndsInE(const Piece& p) {
    const std::string& text = p.token.text;
    return !text.empty() && (text.back() == 'e' || text.back() == 'E');
}

// Joins pieces[i] with the `count` pieces after it: their texts, and the
// span up to the last one's end.
void Absorb(Pieces& pieces, size_t i, size_t count) {
    for (size_t k = 1; k <= count; k++) {
        pieces[i].token.text += pieces[i + k].token.text;
    }
    pieces[i].token.end = pieces[i + count].token.end;
    pieces.erase(pieces.begin() + static_cast<long>(i + 1),
                 pieces.begin() + static_cast<long>(i + count + 1));
}

// Digit-led, ".", digit-led, again and again, into a number.
void MergeFloats(Pieces& p) {
    for (size_t i = 0; i < p.size(); i++) {
        while (DigitLed(p[i]) && i + 2 < p.size() && Is(p[i + 1], ".") && DigitLed(p[i + 2])) {
            Absorb(p, i, 2);
            p[i].ctx = orvane::TOK_NUM;
        }
    }
}

// A raw word ending in e or E, a sign and a digit-led piece, again while
// the result ends in e or E.
void MergeExponents(Pieces& p) {
    for (size_t i = 0; i < p.size(); i++) {
        while (p[i].ctx == orvane::TOK_RAW && EndsInE(p[i]) && i + 2 < p.size() &&
               (Is(p[i + 1], "+") || Is(p[i + 1], "-")) && DigitLed(p[i + 2])) {
            Absorb(p, i, 2);
        }
    }
}

// From a one-byte raw or operator piece, the first MUNCH_TABLE row that it
// and the one-byte pieces after it (four at most) spell.
void MunchOperators(Pieces& p) {
    for (size_t i = 0; i < p.size(); i++) {
        bool may_start = p[i].ctx == orvane::TOK_RAW || p[i].ctx == orvane::TOK_OP;
        if (!may_start || p[i].token.text.size() != 1) {
            continue;
        }
        std::string run;
        for (size_t k = i; k < p.size() && k < i + 4 && p[k].token.text.size() == 1; k++) {
            run += p[k].token.text;
        }
        for (const orvane::MultiOp* row = orvane::MUNCH_TABLE; row->op != nullptr; row++) {
            if (row->len <= run.size() && run.compare(0, row->len, row->op) == 0) {
                Absorb(p, i, row->len - 1);
                p[i].ctx = row->op[0] == '%' ? orvane::TOK_PREPROC : orvane::TOK_OP;
                break;
            }
        }
    }
}

} // namespace

std::vector<SpannedToken> SpannedTokens(const char* replaced) {
    orvane::list_t* lst = orvane::ListInit(nullptr);
    orvane::InitialScanner(replaced, lst);
    for (size_t i = 0; i < 3; i++) { // the passes that only prune and cut
        orvane::LIST_PASSES[i].run(lst);
    }
    Pieces pieces;
    for (const orvane::node_t* n = lst->first; n != nullptr; n = n->next) {
        const auto* t = static_cast<const orvane::Token_t*>(n->data);
        pieces.push_back(Piece{
            SpannedToken{std::string(t->data, t->size), t->offset, t->offset + t->size}, t->ctx});
    }
    orvane::ListFree(lst, orvane::ClearTokens);
    MergeFloats(pieces);
    MergeExponents(pieces);
    MunchOperators(pieces);
    std::vector<SpannedToken> tokens;
    for (Piece& p : pieces) {
        tokens.push_back(std::move(p.token));
    }
    return tokens;
}

} // namespace reference
