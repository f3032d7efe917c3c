/*
 * Turns null-terminated text into a list of classified tokens, in passes that each rewrite the
 * result of earlier ones in place. Trigraphs are replaced in the text before InitialScanner cuts
 * it into raw stretches and strings. The raw stretches are then split at blanks and at symbols,
 * and the munch passes join neighbouring nodes again into numbers and operators, so they need the
 * symbols split first. IdentifyTokens gives the remaining raw tokens their kinds and has to follow
 * MunchScientificNotation, which joins only onto a raw token.
 */
#include "reference_lexer.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvane;

namespace reference {

namespace {

Token_t* Tok(node_t* n) {
    return static_cast<Token_t*>(n->data);
}

// Needs a node after n. The token is released along with its node, so pointers to either are dead
// afterwards; last moves back to n when the tail goes.
void RemoveAfter(list_t* lst, node_t* n) {
    node_t* rem = n->next;
    n->next = rem->next;
    if (lst->last == rem) {
        lst->last = n;
    }
    lst->size--;
    ClearTokens(rem->data);
    free(rem);
}

void InsertAfter(list_t* lst, node_t* prev, node_t* node) {
    node->next = prev->next;
    prev->next = node;
    if (lst->last == prev) {
        lst->last = node;
    }
    lst->size++;
}

} // namespace

void ResolveTrigraphs(char* data) {
    static const char FROM[] = "=/'()!<>-";
    static const char TO[] = "#\\^[]|{}~";
    char* src = data;
    char* dst = data;
    while (*src != '\0') {
        const char* hit =
            src[0] == '?' && src[1] == '?' && src[2] != '\0' ? strchr(FROM, src[2]) : nullptr;
        if (hit != nullptr) {
            *dst++ = TO[hit - FROM];
            src += 3;
        } else {
            *dst++ = *src++;
        }
    }
    *dst = '\0';
}

// start marks the beginning of the raw text not yet pushed. Each string or comment first flushes
// the stretch from start to curr, then moves start past itself. Comments are pushed nowhere, so
// they vanish from the list.
void InitialScanner(const char* data, list_t* lst) {
    const char* curr = data;
    const char* start = data;
    while (*curr != '\0') {
        bool is_wide = *curr == 'L' && (curr[1] == '"' || curr[1] == '\'');
        if (*curr == '"' || *curr == '\'' || is_wide) {
            PushToken(lst, start, curr, TOK_RAW);
            const char* s_start = curr;
            if (is_wide) {
                curr++;
            }
            char q = *curr++;
            while (*curr != '\0' && *curr != q) {
                // An escaped character is stepped over, so an escaped quote does not close the
                // string. The check of curr[1] keeps a backslash at the very end from carrying
                // curr past the terminator.
                if (*curr == '\\' && curr[1] != '\0') {
                    curr++;
                }
                curr++;
            }
            // An unterminated string runs to the end of the text and has no closing quote to step
            // over.
            if (*curr != '\0') {
                curr++;
            }
            PushToken(lst, s_start, curr, TOK_STRING);
            start = curr;
        } else if (*curr == '/' && (curr[1] == '/' || curr[1] == '*')) {
            PushToken(lst, start, curr, TOK_RAW);
            if (curr[1] == '/') {
                while (*curr != '\0' && *curr != '\n') {
                    curr++;
                }
            } else {
                curr += 2;
                while (*curr != '\0' && !(curr[0] == '*' && curr[1] == '/')) {
                    curr++;
                }
                if (*curr != '\0') {
                    curr += 2;
                }
            }
            start = curr;
        } else {
            curr++;
        }
    }
    PushToken(lst, start, curr, TOK_RAW);
}

void PruneWhitespaceNodes(list_t* lst) {
    node_t* prev = nullptr;
    node_t* curr = lst->first;
    while (curr != nullptr) {
        Token_t* t = Tok(curr);
        bool blank = true;
        for (const char* s = t->data; *s != '\0'; s++) {
            blank = blank && isspace(static_cast<unsigned char>(*s));
        }
        // An empty raw token counts as blank too. Strings are kept whatever they hold.
        if (t->ctx == TOK_RAW && blank) {
            node_t* temp = curr;
            if (prev != nullptr) {
                prev->next = curr->next;
            } else {
                lst->first = curr->next;
            }
            if (lst->last == curr) {
                lst->last = prev;
            }
            // curr moves on before its old node is freed, and prev stays, as it now precedes the
            // new curr.
            curr = curr->next;
            ClearTokens(temp->data);
            free(temp);
            lst->size--;
        } else {
            prev = curr;
            curr = curr->next;
        }
    }
}

void RefineRawNodes(list_t* lst) {
    for (node_t* curr = lst->first; curr != nullptr; curr = curr->next) {
        Token_t* t = Tok(curr);
        if (t->ctx != TOK_RAW) {
            continue;
        }
        char* span = nullptr;
        // strtok_r writes terminators into its input and tok points into it, so the words come
        // from a copy that lives until the last one is taken.
        char* to_split = orvane::CopyText(t->data, t->size);
        char* tok = strtok_r(to_split, " \t\r\n", &span);
        if (tok == nullptr) {
            free(to_split);
            continue;
        }
        // The first word takes over the existing node and the others follow it in order: "int  x;"
        // becomes "int" and "x;".
        free(t->data);
        t->size = strlen(tok);
        t->data = orvane::CopyText(tok, t->size);
        node_t* last_inserted = curr;
        while ((tok = strtok_r(nullptr, " \t\r\n", &span)) != nullptr) {
            node_t* node = NewNode(NewToken(tok, strlen(tok), TOK_RAW));
            InsertAfter(lst, last_inserted, node);
            last_inserted = node;
        }
        // Resumes after the words just inserted, which need no second split.
        curr = last_inserted;
        free(to_split);
    }
}

void RefineSymbols(list_t* lst) {
    node_t* curr = lst->first;
    while (curr != nullptr) {
        Token_t* t = Tok(curr);
        if (t->ctx != TOK_RAW || (t->size == 1 && strchr(SYMBOLS, t->data[0]) != nullptr)) {
            curr = curr->next;
            continue;
        }
        size_t pos = strcspn(t->data, SYMBOLS);
        if (pos < t->size) {
            // curr is not advanced, so what is left in it is examined again. "a+b" is cut at 1,
            // before the symbol; "+b" has its symbol at 0 and is cut at 1, after it. A cut at 0
            // would make no progress.
            ListSplitToken(lst, curr, pos == 0 ? 1 : pos);
        } else {
            curr = curr->next;
        }
    }
}

void MunchFloats(list_t* lst) {
    node_t* n = lst->first;
    while (n != nullptr && n->next != nullptr && n->next->next != nullptr) {
        Token_t* t1 = Tok(n);
        Token_t* dot = Tok(n->next);
        Token_t* t2 = Tok(n->next->next);
        if (isdigit(static_cast<unsigned char>(t1->data[0])) && dot->data[0] == '.' &&
            dot->size == 1 && isdigit(static_cast<unsigned char>(t2->data[0]))) {
            // One more for the dot; the allocation adds another for the terminator.
            size_t new_size = t1->size + t2->size + 1;
            char* buf = static_cast<char*>(malloc(new_size + 1));
            snprintf(buf, new_size + 1, "%s.%s", t1->data, t2->data);
            free(t1->data);
            t1->data = buf;
            t1->size = new_size;
            t1->ctx = TOK_NUM;
            // Removes the dot, then the fraction. n stays put, so the joined number is tried again
            // with what follows it.
            RemoveAfter(lst, n);
            RemoveAfter(lst, n);
        } else {
            n = n->next;
        }
    }
}

void MunchScientificNotation(list_t* lst) {
    node_t* n = lst->first;
    while (n != nullptr && n->next != nullptr && n->next->next != nullptr) {
        Token_t* t1 = Tok(n);
        Token_t* op = Tok(n->next);
        Token_t* t2 = Tok(n->next->next);
        // A number already joined by MunchFloats is TOK_NUM and is passed over here. The "5e",
        // "+", "3" of "1.5e+3" are therefore joined only if this pass runs first, leaving "5e+3"
        // for MunchFloats to attach. The size check guards the index of the last character.
        if (t1->ctx == TOK_RAW && t1->size != 0 &&
            tolower(static_cast<unsigned char>(t1->data[t1->size - 1])) == 'e' &&
            (op->data[0] == '+' || op->data[0] == '-') && op->size == 1 &&
            isdigit(static_cast<unsigned char>(t2->data[0]))) {
            size_t new_size = t1->size + op->size + t2->size;
            char* new_data = static_cast<char*>(malloc(new_size + 1));
            snprintf(new_data, new_size + 1, "%s%s%s", t1->data, op->data, t2->data);
            free(t1->data);
            t1->data = new_data;
            t1->size = new_size;
            RemoveAfter(lst, n);
            RemoveAfter(lst, n);
        } else {
            n = n->next;
        }
    }
}

void MunchTokens(list_t* lst) {
    for (node_t* curr = lst->first; curr != nullptr; curr = curr->next) {
        Token_t* t1 = Tok(curr);
        if (t1->ctx != TOK_RAW && t1->ctx != TOK_OP) {
            continue;
        }
        // The first row that fits wins, so an operator must stand in the table before any shorter
        // one that begins it.
        for (const MultiOp* row = MUNCH_TABLE; row->op != nullptr; row++) {
            // Room for four characters and a terminator, which limits the length of a row's
            // operator.
            char buffer[5] = {0, 0, 0, 0, 0};
            node_t* cursor = curr;
            size_t nodes_found = 0;
            for (size_t i = 0; i < row->len && cursor != nullptr; i++) {
                if (Tok(cursor)->size != 1) {
                    break;
                }
                buffer[i] = Tok(cursor)->data[0];
                cursor = cursor->next;
                nodes_found++;
            }
            if (nodes_found == row->len && strcmp(buffer, row->op) == 0) {
                free(t1->data);
                t1->data = orvane::CopyText(row->op, row->len);
                t1->size = row->len;
                t1->ctx = row->op[0] == '%' ? TOK_PREPROC : TOK_OP;
                // curr holds the joined text, so only the other len - 1 nodes go.
                for (size_t i = 1; i < row->len; i++) {
                    RemoveAfter(lst, curr);
                }
                break;
            }
        }
    }
}

void IdentifyTokens(list_t* lst) {
    for (node_t* curr = lst->first; curr != nullptr; curr = curr->next) {
        Token_t* t = Tok(curr);
        if (t->ctx != TOK_RAW) {
            continue;
        }
        bool found = false;
        // Keywords are tried first, since by its first character a keyword would pass for an
        // identifier. A token that fits no case below stays TOK_RAW.
        for (int i = 0; KEYWORD_TABLE[i].name != nullptr; i++) {
            if (strcmp(t->data, KEYWORD_TABLE[i].name) == 0) {
                t->ctx = KEYWORD_TABLE[i].ctx;
                found = true;
                break;
            }
        }
        if (found) {
            continue;
        }
        unsigned char c = static_cast<unsigned char>(t->data[0]);
        if (isdigit(c) ||
            (c == '.' && t->size > 1 && isdigit(static_cast<unsigned char>(t->data[1])))) {
            t->ctx = TOK_NUM;
        } else if (isalpha(c) || c == '_' || c == '@') {
            t->ctx = TOK_ID;
        } else if (c != '\0' && strchr(SYMBOLS, c) != nullptr) {
            t->ctx = c == '#' ? TOK_PREPROC : TOK_OP;
        }
    }
}

} // namespace reference
