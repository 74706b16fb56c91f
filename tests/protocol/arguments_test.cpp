// Command lines the programs are started with: a mode that cannot read its
// arguments says why and exits with a usage error; an argument that names
// no mode is reported and the protocol still starts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

struct ModeRun {
    ExitResult exit;
    std::vector<std::string> out, err;
};

// A file that can't be opened gives an empty list, just like an empty file.
std::vector<std::string> fileLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the program with args and the given input, to its end.
ModeRun runWith(const std::vector<std::string> &args, const std::vector<std::string> &input = {}) {
    ModeRun run;
    // The process id keeps test programs running at the same time from sharing a file.
    const std::string errPath = "/tmp/veltrane-args-" + std::to_string(getpid()) + ".err";
    EngineProcess engine;
    if (!engine.start(VELTRANE_ENGINE, args, errPath)) return run;
    for (const std::string &line : input) engine.send(line);
    // The end of input is what lets a program that reads commands finish; without it the loop
    // below would wait for its time limit.
    engine.closeInput();
    std::string line;
    while (engine.readLine(line, 60000 * timeScale())) run.out.push_back(line);
    run.exit = engine.waitExit(60000 * timeScale());
    // Read only after the exit, when the program can't write to it any more.
    run.err = fileLines(errPath);
    std::remove(errPath.c_str());
    return run;
}

// The quotes make an empty argument visible: bench with "" prints as 'bench' ''.
std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) text += "'" + w + "' ";
    return text;
}

}  // namespace

TEST(Arguments, UnreadableModeArgumentsAreUsageErrors) {
    const std::string book = "/tmp/veltrane-args-" + std::to_string(getpid()) + ".fen";
    std::ofstream(book) << "8/8/8/4k3/8/8/3QK3/8 w - - 0 1\n";
    const struct {
        std::vector<std::string> args;
        const char *error;  // first line of standard error
    } cases[] = {
        {{"evalbook"}, "evalbook: no file of positions"},
        {{"evalbook", book, "x"}, "evalbook: depth 'x' is not a whole number"},
        {{"evalbook", book, "1", "1", "2", "more"}, "evalbook: too many arguments, from 'more' on"},
        {{"bench", "x"}, "bench: depth 'x' is not a whole number"},
        {{"bench", "13abc"}, "bench: depth '13abc' is not a whole number"},
        {{"bench", ""}, "bench: depth '' is not a whole number"},
        {{"bench", "-"}, "bench: depth '-' is not a whole number"},
        {{"bench", "1", "two"}, "bench: threads 'two' is not a whole number"},
        {{"bench", "1", "1", "16MB"}, "bench: hash size '16MB' is not a whole number"},
        {{"bench", "1", "1", "16", "<embedded>", "more"}, "bench: too many arguments, from 'more' on"},
        {{"evalnet"}, "evalnet: no network and no FEN file"},
        {{"evalnet", "x.nnue"}, "evalnet: no FEN file"},
        {{"evalnet", "x.nnue", book, "more"}, "evalnet: too many arguments, from 'more' on"},
        {{"expand", "games.bin"}, "expand: needs a file of games and an output file (- to count only)"},
        {{"expand", "games.bin", "-", "checks", "2"}, "expand: checks wants a whole number from 0 to 1, not \"2\""},
        {{"expand", "games.bin", "-", "maxscore", "-1"},
         "expand: maxscore wants a whole number from 0 to 32767, not \"-1\""},
        {{"expand", "games.bin", "-", "minply"}, "expand: no value for minply"},
        {{"expand", "games.bin", "-", "colour", "1"}, "expand: unknown setting colour"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        ModeRun run = runWith(c.args, {"uci"});
        ASSERT_TRUE(run.exit.exited && !run.exit.signalled);
        EXPECT_EQ(run.exit.status, 2);
        ASSERT_EQ(run.err.size(), 2u);
        EXPECT_EQ(run.err[0], c.error);
        EXPECT_EQ(run.err[1].rfind("usage: " + c.args[0] + " ", 0), 0u) << run.err[1];
        // Nothing was run and the protocol never started.
        EXPECT_EQ(run.out, std::vector<std::string>{});
    }
    std::remove(book.c_str());
}

TEST(Arguments, SignedNumbersAreReadAndClamped) {
    // Threads +1 is one thread, a hash of -3 MB the smallest table.
    ModeRun run = runWith({"bench", "1", "+1", "-3"});
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.err, std::vector<std::string>{});
    ASSERT_FALSE(run.out.empty());
    // The total is the last line of a benchmark, so finding it there shows that the run went
    // through to its end.
    EXPECT_EQ(run.out.back().rfind("OVERALL:", 0), 0u) << run.out.back();
}

TEST(Arguments, AnUnknownArgumentIsReportedAndTheProtocolStarts) {
    ModeRun run = runWith({"--uci", "x"}, {"isready"});
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    // Only the first argument is reported; the 'x' after it adds no second message.
    EXPECT_EQ(run.err, std::vector<std::string>{"veltrane: unknown argument '--uci' ignored; reading UCI commands"});
    // The reply to isready must be the whole output, so nothing from another mode may be mixed in.
    EXPECT_EQ(run.out, std::vector<std::string>{"readyok"});
}

// --help and -h, alone or after a mode's name: the usage of the program and
// of every mode on standard output, status 0, and no command read.
TEST(Arguments, HelpPrintsTheUsageOfEveryMode) {
    const std::vector<std::vector<std::string>> lines = {
        {"--help"}, {"-h"}, {"bench", "--help"}, {"datagen", "-h"}, {"evalbook", "--help"}, {"expand", "-h"}};
    for (const auto &args : lines) {
        SCOPED_TRACE(joined(args));
        ModeRun run = runWith(args, {"uci", "isready"});
        ASSERT_TRUE(run.exit.exited && !run.exit.signalled);
        EXPECT_EQ(run.exit.status, 0);
        EXPECT_TRUE(run.err.empty()) << run.err[0];
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out[0], "Veltrane " VELTRANE_VERSION " (POPCNT), a UCI chess engine.");
        std::string text;
        for (const std::string &l : run.out) {
            EXPECT_NE(l, "uciok");
            EXPECT_NE(l, "readyok");
            EXPECT_LE(l.size(), 80u) << l;
            text += l + "\n";
        }
        for (const char *usage :
             {"usage: veltrane-popcnt ", " veltrane-popcnt bench [DEPTH", " veltrane-popcnt evalbook FILE",
              " veltrane-popcnt evalnet NETWORK FENFILE", " veltrane-popcnt datagen OUT",
              " veltrane-popcnt expand GAMES", "threads N [1], nodes N [5000]"})
            EXPECT_NE(text.find(usage), std::string::npos) << usage;
        // The tuning build's modes are the tuning build's only.
        EXPECT_EQ(text.find("spsa-params"), std::string::npos);
    }
    // "datagen -h" writes no file of that name.
    EXPECT_NE(access("-h", F_OK), 0);
}
