#!/usr/bin/env python3
"""Writes the benchmark inputs into bench/corpus/ (not committed).

realistic.src: about 10 MB of this language, generated from a fixed seed.
With --program PATH, only a program of the language of --size bytes, from
a seed of its own: what the release build's profile runs read
(cmake/profile.cmake), never the corpus that is measured.
c.src: about 10 MB of real C, the public sources in the shared archive,
repeated to size; c100.src: the same at ten times the size.
family-NAME-{quarter,half,n,2n}.src: one input family at n/4, n/2, n and 2n,
for the growth ratio time(2n)/time(n) and the log-log plot.
"""
import argparse
import os
import random
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
ARCHIVE = os.path.join(HERE, "..", "..", "shared", "corpus", "c-sources.tar.xz")


def realistic(size, rng):
    names = ["count", "buffer", "ratio", "index", "total", "node", "next", "value", "limit",
             "left", "right", "offset", "width", "height", "state", "_tmp", "pos2"]
    types = ["int", "float", "void"]
    ops = ["=", "+=", "-=", "<<=", ">>=", "==", "!=", "<=", ">=", "&&", "||", "->", "+", "-",
           "*", "/", "%", "<<", ">>", "&", "|", "^", "++", "--", "<:", ":>", "<%", "%>", "%:"]

    def number():
        kind = rng.randrange(5)
        if kind == 0:
            return str(rng.randrange(1000))
        if kind == 1:
            return "%d.%d" % (rng.randrange(100), rng.randrange(1000))
        if kind == 2:
            return "%dE%s%d" % (rng.randrange(10), rng.choice("+-"), rng.randrange(40))
        if kind == 3:
            return "0x%X" % rng.randrange(65536)
        return ".%d" % rng.randrange(100)

    def operand():
        kind = rng.randrange(6)
        if kind < 3:
            return rng.choice(names)
        if kind < 5:
            return number()
        return rng.choice(["'a'", "L'x'", "'\\n'", '"text"', 'L"wide"', '"tab\\tquote\\"end"'])

    def expression():
        parts = [operand()]
        for _ in range(rng.randrange(4)):
            parts += [rng.choice(ops), operand()]
        return " ".join(parts)

    out = []
    total = 0
    while total < size:
        kind = rng.randrange(10)
        if kind == 0:
            line = "var %s : %d;" % (rng.choice(names), rng.choice([1, 2, 4, 8, 16, 256]))
        elif kind == 1:
            line = "    // %s" % " ".join(rng.choice(names) for _ in range(6))
        elif kind == 2:
            line = "/* %s\n   %s */" % (expression(), expression())
        elif kind == 3:
            line = "??=include \"%s.h\"" % rng.choice(names)
        elif kind == 4:
            line = "%s %s(%s %s) ??<" % (rng.choice(types), rng.choice(names), rng.choice(types),
                                          rng.choice(names))
        elif kind == 5:
            line = "    if (%s) { return %s; } ??>" % (expression(), expression())
        elif kind == 6:
            line = "    while (%s) %s[%s] = %s;" % (expression(), rng.choice(names), number(),
                                                    expression())
        else:
            line = "    %s %s %s;" % (rng.choice(names), rng.choice(ops[:5]), expression())
        out.append(line)
        total += len(line) + 1
    return ("\n".join(out) + "\n").encode()


def c_sources(size):
    chunks = []
    with tarfile.open(ARCHIVE) as archive:
        for member in sorted(archive.getmembers(), key=lambda m: m.name):
            if member.isfile() and member.name.endswith((".c", ".h")):
                chunks.append(archive.extractfile(member).read())
    text = b"".join(chunks)
    return (text * (size // len(text) + 1))[:size]


def repeat(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


FAMILIES = {
    "symbol-word": lambda n: repeat(b"a;", n),
    "semicolons": lambda n: repeat(b";", n),
    "float-chain": lambda n: repeat(b"1.", n - 1) + b"1",
    "exponent-chain": lambda n: repeat(b"1e+", n - 1) + b"1",
    "trigraphs": lambda n: repeat(b"??=??(??)??<", n),
    "huge-string": lambda n: b'"' + repeat(b"ab c\\\"", n - 2) + b'"',
    "huge-comment": lambda n: b"/*" + repeat(b"x * / ", n - 4) + b"*/",
    "one-char-tokens": lambda n: repeat(b"a ; ( ) + ", n),
    "giant-identifier": lambda n: repeat(b"abc_", n),
    "white-space": lambda n: repeat(b" \t ", n),
    "empty-lines": lambda n: repeat(b"\n", n),
}


# Labels and factors of n; compare.py reads the same list.
FAMILY_SIZES = [("quarter", 0.25), ("half", 0.5), ("n", 1), ("2n", 2)]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--size", type=int, default=10 << 20, help="bytes of each corpus")
    parser.add_argument("--family-size", type=int, default=4 << 20, help="n for the families")
    parser.add_argument("--out", default=os.path.join(HERE, "corpus"))
    parser.add_argument("--no-large", action="store_true", help="skip the 100 MB corpus")
    parser.add_argument("--program", help="write only a program of the language to this path")
    args = parser.parse_args()
    if args.program is not None:
        write(args.program, realistic(args.size, random.Random(20261225)))
        return
    os.makedirs(args.out, exist_ok=True)
    write(os.path.join(args.out, "realistic.src"), realistic(args.size, random.Random(20261222)))
    write(os.path.join(args.out, "c.src"), c_sources(args.size))
    if not args.no_large:
        write(os.path.join(args.out, "c100.src"), c_sources(10 * args.size))
    for name, make in FAMILIES.items():
        for label, factor in FAMILY_SIZES:
            write(os.path.join(args.out, "family-%s-%s.src" % (name, label)),
                  make(int(factor * args.family_size)))


if __name__ == "__main__":
    main()
