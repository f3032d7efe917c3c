/* The fastest scanner a user would write instead of orvanec: the flex
   scanner's token classes (bench/flex/scanner.l) as a direct-coded re2c DFA
   over the whole file in one buffer, each row copied from a prefix made once
   per class into a 64 KiB output buffer. Its report is byte for byte the flex
   scanner's on any text without a zero byte; like orvanec, it reads a text up
   to its first zero byte. Used only as a speed baseline by bench/compare.py. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { OUT_CAPACITY = 1 << 16 };

static char out[OUT_CAPACITY];
static size_t out_used;

static void Flush(void) {
    if (fwrite(out, 1, out_used, stdout) != out_used) {
        perror("re2cscan: cannot write the report");
        exit(1);
    }
    out_used = 0;
}

static void Put(const char* bytes, size_t size) {
    while (size > OUT_CAPACITY - out_used) {
        size_t room = OUT_CAPACITY - out_used;
        memcpy(out + out_used, bytes, room);
        out_used += room;
        bytes += room;
        size -= room;
        Flush();
    }
    memcpy(out + out_used, bytes, size);
    out_used += size;
}

/* "[0x%04X] | %-12s | " for each class, as the flex scanner prints it. */
#define PREFIX(hex, name) ("[0x" hex "] | " name " | ")
static const char STRING[] = PREFIX("0004", "STRING      ");
static const char KEYWORD[] = PREFIX("0080", "KEYWORD     ");
static const char PREPROCESS[] = PREFIX("0020", "PREPROCESS  ");
static const char NUMBER[] = PREFIX("0200", "NUMBER      ");
static const char IDENTIFIER[] = PREFIX("0100", "IDENTIFIER  ");
static const char OPERATOR[] = PREFIX("0010", "OPERATOR    ");
static const char RAW[] = PREFIX("0002", "RAW         ");
enum { PREFIX_SIZE = sizeof STRING - 1 };

static void Row(const char* prefix, const char* start, const char* end) {
    size_t size = (size_t)(end - start);
    if (size + PREFIX_SIZE + 1 > OUT_CAPACITY - out_used) {
        Put(prefix, PREFIX_SIZE);
        Put(start, size);
        Put("\n", 1);
        return;
    }
    memcpy(out + out_used, prefix, PREFIX_SIZE);
    memcpy(out + out_used + PREFIX_SIZE, start, size);
    out_used += PREFIX_SIZE + size;
    out[out_used++] = '\n';
}

static void Scan(const char* text, const char* limit) {
    const char* YYCURSOR = text;
    const char* YYLIMIT = limit;
    const char* YYMARKER;
    for (;;) {
        const char* start = YYCURSOR;
        /*!re2c
        re2c:yyfill:enable = 0;
        re2c:eof = 0;
        re2c:define:YYCTYPE = "unsigned char";

        DIGIT = [0-9];
        ID = [A-Za-z_@][A-Za-z0-9_]*;

        $ { return; }
        "//" [^\n]* { continue; }
        "/*" ([^*] | "*"+ [^*/])* "*"+ "/" { continue; }
        "/*" ([^*] | "*"+ [^*/])* "*"* { continue; }
        "L"? ["] ([\\] [^\n] | [^\\"])* ["]? { Row(STRING, start, YYCURSOR); continue; }
        "L"? ['] ([\\] [^\n] | [^\\'])* [']? { Row(STRING, start, YYCURSOR); continue; }
        "if" | "else" | "while" | "return" | "var" | "int" | "float" | "void" | "comptime" | "reflect"
            { Row(KEYWORD, start, YYCURSOR); continue; }
        "include" | "define" { Row(PREPROCESS, start, YYCURSOR); continue; }
        DIGIT+ ("." DIGIT+)* ([eE] [+-]? DIGIT+)? { Row(NUMBER, start, YYCURSOR); continue; }
        DIGIT [A-Za-z0-9_]* { Row(NUMBER, start, YYCURSOR); continue; }
        ID { Row(IDENTIFIER, start, YYCURSOR); continue; }
        "%:%:" | "%:" | "%=" | "%>" | "#" { Row(PREPROCESS, start, YYCURSOR); continue; }
        "<<=" | ">>=" | "..." | "??=" | "??/" | "??'" | "??(" | "??)" | "??!" | "??<" | "??>" | "??-"
            { Row(OPERATOR, start, YYCURSOR); continue; }
        "==" | "!=" | "<=" | ">=" | "##" | "++" | "--" | "->" | "+=" | "-=" | "*=" | "/=" | "&&"
            | "||" | "^=" | "<<" | ">>" | "|=" | "&=" | "<:" | ":>" | "<%"
            { Row(OPERATOR, start, YYCURSOR); continue; }
        [;(){}[\]$%&*!?:,.<>|\-+=~`^] { Row(OPERATOR, start, YYCURSOR); continue; }
        [ \t\r\n\v\f]+ { continue; }
        [^\n] { Row(RAW, start, YYCURSOR); continue; }
        */
    }
}

static char* ReadWhole(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        exit(1);
    }
    size_t capacity = 1 << 20, used = 0;
    char* text = malloc(capacity + 1);
    for (;;) {
        if (text == NULL) {
            fputs("re2cscan: out of memory\n", stderr);
            exit(1);
        }
        used += fread(text + used, 1, capacity - used, file);
        if (used < capacity) break;
        capacity *= 2;
        text = realloc(text, capacity + 1);
    }
    if (ferror(file)) {
        perror(path);
        exit(1);
    }
    fclose(file);
    text[used] = '\0';
    *size = strlen(text); /* up to the first zero byte, the sentinel */
    return text;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        puts("No file specified");
        return 255;
    }
    size_t size;
    char* text = ReadWhole(argv[1], &size);
    static const char HEADER[] = "\n--- TOKEN STREAM ---\n"
                                 "HEX    | CONTEXT      | VALUE\n"
                                 "-------|--------------|----------\n";
    Put(HEADER, sizeof HEADER - 1);
    Scan(text, text + size);
    static const char FOOTER[] = "--------------------\n";
    Put(FOOTER, sizeof FOOTER - 1);
    Flush();
    free(text);
    return 0;
}
