// The program as a whole, run as a subprocess: golden reports byte for byte,
// the exit statuses, and every kind of bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "OrvaneCompiler.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string out;
    std::string err;
    int status;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Driver : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvanec-test-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }

    // Runs a shell command line in which ORVANEC stands for the program.
    Outcome Shell(const std::string& line) {
        std::string command = "ORVANEC='" ORVANEC_PATH "'; cd '" + dir_.string() + "' && { " +
                              line + "; } >stdout.txt 2>stderr.txt";
        int raw = std::system(command.c_str());
        Outcome run{ReadFile(dir_ / "stdout.txt"), ReadFile(dir_ / "stderr.txt"), -1};
        if (WIFEXITED(raw)) {
            run.status = WEXITSTATUS(raw);
        }
        return run;
    }

    fs::path File(const std::string& name, const std::string& bytes) {
        WriteFile(dir_ / name, bytes);
        return dir_ / name;
    }

    fs::path dir_;
};

const std::string kEmptyReport = "\n--- TOKEN STREAM ---\n"
                                 "HEX    | CONTEXT      | VALUE\n"
                                 "-------|--------------|----------\n"
                                 "--------------------\n";

std::string Report(const std::string& rows) {
    std::string report = kEmptyReport;
    return report.insert(report.size() - 21, rows);
}

TEST_F(Driver, GoldenReports) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TESTS_DIR) / "golden")) {
        if (entry.path().extension() != ".orv") {
            continue;
        }
        fs::path expected = entry.path();
        expected.replace_extension(".out");
        Outcome run = Shell("\"$ORVANEC\" '" + entry.path().string() + "'");
        EXPECT_EQ(run.out, ReadFile(expected)) << entry.path();
        EXPECT_EQ(run.err, "") << entry.path();
        EXPECT_EQ(run.status, 0) << entry.path();
        checked++;
    }
    EXPECT_GE(checked, 3);
}

// NAME.positions.out beside NAME.orv: the report with --positions.
TEST_F(Driver, GoldenReportsWithPositions) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TESTS_DIR) / "golden")) {
        std::string name = entry.path().filename().string();
        const std::string suffix = ".positions.out";
        if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
            continue;
        }
        fs::path source = entry.path().parent_path() /
                          name.replace(name.size() - suffix.size(), suffix.size(), ".orv");
        Outcome run = Shell("\"$ORVANEC\" --positions '" + source.string() + "'");
        EXPECT_EQ(run.out, ReadFile(entry.path())) << source;
        EXPECT_EQ(run.err, "") << source;
        EXPECT_EQ(run.status, 0) << source;
        checked++;
    }
    EXPECT_GE(checked, 2);
}

TEST_F(Driver, NoArgument) {
    for (const char* args : {"", " --positions"}) {
        Outcome run = Shell(std::string("\"$ORVANEC\"") + args);
        EXPECT_EQ(run.out, "No file specified\n") << args;
        EXPECT_EQ(run.err, "") << args;
        EXPECT_EQ(run.status, 255) << args;
    }
    Outcome lost = Shell("\"$ORVANEC\" >/dev/full");
    EXPECT_EQ(lost.err, "orvanec: cannot write: No space left on device\n");
    EXPECT_EQ(lost.status, 255);
}

// The command line as GNU tools read it: options anywhere before "--", "-"
// for standard input, the first of --help and --version acting where it
// stands, an unknown option refused with status 2.
TEST_F(Driver, CommandLineAsGnuToolsReadIt) {
    File("x.orv", "int");
    File("--help", "var");
    const std::string usage = "Usage: orvanec [OPTION]... FILE\n";
    const std::string version = "orvanec " ORVANE_VERSION "\n";
    const std::string x_report = Report("[0x0080] | KEYWORD      | int\n");
    const std::string x_positions = "\n--- TOKEN STREAM ---\n"
                                    "LINE:COL  | HEX    | CONTEXT      | VALUE\n"
                                    "----------|-------|--------------|----------\n"
                                    "1:1       | [0x0080] | KEYWORD      | int\n"
                                    "--------------------\n";
    const std::string try_help = "Try 'orvanec --help' for more information.\n";
    const struct {
        std::string args, out, err; // `out` ending in "..." need only begin so
        int status;
    } cases[] = {
        {"x.orv", x_report, "", 0},
        {"--positions x.orv", x_positions, "", 0},
        {"x.orv --positions", x_positions, "", 0},
        {"--pos x.orv", x_positions, "", 0},
        {"--help", usage + "...", "", 0},
        {"-h", usage + "...", "", 0},
        {"x.orv --help", usage + "...", "", 0},
        {"--positions --help x.orv", usage + "...", "", 0},
        {"--version", version, "", 0},
        {"x.orv --version", version, "", 0},
        {"--version --help", version, "", 0},
        {"-- --help", Report("[0x0080] | KEYWORD      | var\n"), "", 0},
        {"./--help", Report("[0x0080] | KEYWORD      | var\n"), "", 0},
        {"- < x.orv", x_report, "", 0},
        {"--positions - < x.orv", x_positions, "", 0},
        {"-- - < x.orv", x_report, "", 0},
        {"--bogus x.orv", "", "orvanec: unrecognized option '--bogus'\n" + try_help, 2},
        {"x.orv -q", "", "orvanec: invalid option -- 'q'\n" + try_help, 2},
        {"--help=yes", "", "orvanec: option '--help' doesn't allow an argument\n" + try_help, 2},
        {"-- --bogus", "", "orvanec: cannot read '--bogus': No such file or directory\n", 1},
    };
    for (const auto& tc : cases) {
        Outcome run = Shell("\"$ORVANEC\" " + tc.args);
        if (tc.out.ends_with("...")) {
            const std::string start = tc.out.substr(0, tc.out.size() - 3);
            EXPECT_EQ(run.out.substr(0, start.size()), start) << tc.args;
        } else {
            EXPECT_EQ(run.out, tc.out) << tc.args;
        }
        EXPECT_EQ(run.err, tc.err) << tc.args;
        EXPECT_EQ(run.status, tc.status) << tc.args;
    }
}

// Standard input is read whole by the same rules as a file: from a pipe to
// its end, from a file from where it stands.
TEST_F(Driver, StandardInputIsReadWhole) {
    File("two.orv", "a\nb");
    EXPECT_EQ(Shell("cat two.orv | \"$ORVANEC\" -").out,
              Report("[0x0100] | IDENTIFIER   | a\n[0x0100] | IDENTIFIER   | b\n"));
    EXPECT_EQ(Shell("{ head -c 2 >/dev/null; \"$ORVANEC\" -; } < two.orv").out,
              Report("[0x0100] | IDENTIFIER   | b\n"));
}

TEST_F(Driver, EmptyFileAndExtraArguments) {
    File("empty.orv", "");
    Outcome run = Shell("\"$ORVANEC\" empty.orv ignored.orv also-ignored");
    EXPECT_EQ(run.out, kEmptyReport);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(Driver, ReportRowsDoNotLineUpWithTheHeader) {
    File("hi.orv", "\"hi\"");
    EXPECT_EQ(Shell("\"$ORVANEC\" hi.orv").out, Report("[0x0004] | STRING       | \"hi\"\n"));
}

TEST_F(Driver, InputThatCannotBeRead) {
    File("plain.orv", "x");
    fs::create_directory(dir_ / "folder.orv");
    const struct {
        std::string path, reason;
    } cases[] = {
        {"missing.orv", "No such file or directory"},
        {"folder.orv", "Is a directory"},
        {"plain.orv/child.orv", "Not a directory"},
    };
    for (const auto& tc : cases) {
        Outcome run = Shell("\"$ORVANEC\" '" + tc.path + "'");
        EXPECT_EQ(run.out, "") << tc.path;
        EXPECT_EQ(run.err, "orvanec: cannot read '" + tc.path + "': " + tc.reason + "\n");
        EXPECT_NE(run.status, 0) << tc.path;
    }
    // A name is quoted as GNU tools quote one: no byte of it reaches the
    // terminal raw.
    Outcome odd = Shell("\"$ORVANEC\" \"$(printf 'odd\\n\\033\\377.orv')\"");
    EXPECT_EQ(odd.err,
              "orvanec: cannot read 'odd'$'\\n\\033\\377''.orv': No such file or directory\n");
    EXPECT_EQ(Shell("\"$ORVANEC\" \"it's\"").err,
              "orvanec: cannot read \"it's\": No such file or directory\n");
}

TEST_F(Driver, PipesAndFifosAreReadToTheirEnd) {
    const std::string expected = Report("[0x0080] | KEYWORD      | int\n"
                                        "[0x0100] | IDENTIFIER   | x\n"
                                        "[0x0010] | OPERATOR     | ;\n");
    Outcome piped = Shell("printf 'int x;' | \"$ORVANEC\" /dev/stdin");
    EXPECT_EQ(piped.out, expected);
    EXPECT_EQ(piped.status, 0);

    // Larger than any one chunk, so the buffer has to grow.
    std::string big(300000, ' ');
    big += "int x;";
    File("big.orv", big);
    Outcome fifo = Shell("mkfifo fifo && (cat big.orv > fifo &) && \"$ORVANEC\" fifo");
    EXPECT_EQ(fifo.out, expected);
    EXPECT_EQ(fifo.err, "");
    EXPECT_EQ(fifo.status, 0);
}

// Files that give a size of 0 but hold bytes, as those of /proc do, are
// read to their end, like a pipe.
TEST_F(Driver, FilesThatSayTheyAreEmptyAreReadToTheirEnd) {
    for (const char* path : {"/proc/self/maps", "/proc/cpuinfo"}) {
        Outcome run = Shell(std::string("\"$ORVANEC\" ") + path);
        EXPECT_GT(run.out.size(), kEmptyReport.size() + 100) << path;
        EXPECT_EQ(run.err, "") << path;
        EXPECT_EQ(run.status, 0) << path;
    }
}

#ifdef STALE_SIZE_SHIM
// A file read by the size it gave: bytes beyond that size (it grew) are read
// too; fewer bytes than that size (it shrank) is a failure, never a report
// of undefined bytes.
TEST_F(Driver, AFileThatChangedSizeIsReadWholeOrRefused) {
    File("x.orv", "int x; float yy;");
    const std::string whole = Report("[0x0080] | KEYWORD      | int\n"
                                     "[0x0100] | IDENTIFIER   | x\n"
                                     "[0x0010] | OPERATOR     | ;\n"
                                     "[0x0080] | KEYWORD      | float\n"
                                     "[0x0100] | IDENTIFIER   | yy\n"
                                     "[0x0010] | OPERATOR     | ;\n");
    for (const char* size : {"1", "5", "15"}) {
        Outcome grew = Shell(std::string("LD_PRELOAD='" STALE_SIZE_SHIM "' ORVANE_STAT_SIZE=") +
                             size + " \"$ORVANEC\" x.orv");
        EXPECT_EQ(grew.out, whole) << "size " << size;
        EXPECT_EQ(grew.status, 0) << "size " << size;
    }
    Outcome shrank =
        Shell("LD_PRELOAD='" STALE_SIZE_SHIM "' ORVANE_STAT_SIZE=100 \"$ORVANEC\" x.orv");
    EXPECT_EQ(shrank.out, "");
    EXPECT_EQ(shrank.err, "orvanec: cannot read 'x.orv': the file is shorter than its size\n");
    EXPECT_EQ(shrank.status, 1);
}
#endif

TEST_F(Driver, AnEndlessDeviceEndsAtItsFirstZeroByte) {
    Outcome run = Shell("\"$ORVANEC\" /dev/zero");
    EXPECT_EQ(run.out, kEmptyReport);
    EXPECT_EQ(run.status, 0);
    Outcome piped = Shell("{ printf 'int'; cat /dev/zero; } | \"$ORVANEC\" /dev/stdin");
    EXPECT_EQ(piped.out, Report("[0x0080] | KEYWORD      | int\n"));
    EXPECT_EQ(piped.status, 0);
}

TEST_F(Driver, UnwritableOutputIsAFailure) {
    File("x.orv", "int x = 5;");
    Outcome run = Shell("\"$ORVANEC\" x.orv >/dev/full");
    EXPECT_EQ(run.err, "orvanec: cannot write the report: No space left on device\n");
    EXPECT_NE(run.status, 0);
}

TEST_F(Driver, AZeroByteEndsTheText) {
    File("zero.orv", std::string("int x\0 float y", 14));
    Outcome run = Shell("\"$ORVANEC\" zero.orv");
    EXPECT_EQ(run.out, Report("[0x0080] | KEYWORD      | int\n"
                              "[0x0100] | IDENTIFIER   | x\n"));
    EXPECT_EQ(run.status, 0);
}

TEST_F(Driver, BinaryJunkYieldsAReport) {
    std::string junk;
    for (int i = 0; i < 4096; i++) {
        junk += static_cast<char>(1 + (i * 7919) % 255);
    }
    File("junk.orv", junk);
    Outcome run = Shell("\"$ORVANEC\" junk.orv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("\n--- TOKEN STREAM ---\n", 0), 0u);
    EXPECT_TRUE(run.out.ends_with("\n--------------------\n"));
}

#ifndef ORVANE_SANITIZED
// Sanitizers reserve more address space than any such limit allows.
TEST_F(Driver, MemoryThatRunsOutEndsTheRunCleanly) {
    // A text longer than the limit fails at the load, before any row.
    Outcome run = Shell("ulimit -v 400000; yes | \"$ORVANEC\" -");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "orvanec: out of memory\n");
    EXPECT_EQ(run.status, 1);
}

// A file of 64 GiB that is mostly a hole holds the text before its first
// zero byte, and costs no more than that text (it failed as out of memory,
// or with memory enough filled the machine's).
TEST_F(Driver, ASparseFileCostsOnlyItsText) {
    Shell("truncate -s 64G empty.orv && printf 'int x;' >some.orv && truncate -s 64G some.orv");
    Outcome empty = Shell("ulimit -v 400000; \"$ORVANEC\" empty.orv");
    EXPECT_EQ(empty.out, kEmptyReport);
    EXPECT_EQ(empty.status, 0);
    Outcome some = Shell("\"$ORVANEC\" some.orv");
    EXPECT_EQ(some.out, Report("[0x0080] | KEYWORD      | int\n"
                               "[0x0100] | IDENTIFIER   | x\n"
                               "[0x0010] | OPERATOR     | ;\n"));
    EXPECT_EQ(some.status, 0);
}

// Rows are written as the chain hands out their tokens: 4 Mi tokens, which
// as a list would take some 256 MiB, run in a 100 MB address space.
TEST_F(Driver, MemoryDoesNotGrowWithTheTokens) {
    const size_t tokens = 4 << 20;
    File("symbols.orv", std::string(tokens, ';'));
    Outcome run =
        Shell("ulimit -v 100000; { \"$ORVANEC\" symbols.orv; echo $? >status.txt; } | wc -l");
    EXPECT_EQ(run.out, std::to_string(tokens + 5) + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir_ / "status.txt"), "0\n");
}
#endif

} // namespace
