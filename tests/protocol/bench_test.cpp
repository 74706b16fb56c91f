// The command-line modes: the fixed benchmark and the FEN-file search.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// Milliseconds allowed for each single line and again for the exit, before timeScale() multiplies
// it. It does not limit a whole run that keeps printing.
const int T = 120000;

// The defaults describe a program that could not be started. runMode fills finished, status and
// lines; runBench adds the rest. nodes, best and ponder share an index: entry 0 belongs to
// position 1, provided every table line matched the pattern.
struct BenchRun {
    bool finished = false;
    int status = -1;
    std::vector<std::string> lines;         // the whole output
    std::vector<unsigned long long> nodes;  // per position, in order
    std::vector<std::string> best, ponder;
    std::string overall;
};

// The input is closed at once, so a program that reads commands meets the end of its input instead
// of waiting for more.
BenchRun runMode(const std::string &path, const std::vector<std::string> &args) {
    BenchRun run;
    EngineProcess engine;
    if (!engine.start(path, args)) return run;
    engine.closeInput();
    std::string line;
    while (engine.readLine(line, T * timeScale())) run.lines.push_back(line);
    // The wait has to follow the read loop, because waitExit throws away the output it drains.
    ExitResult r = engine.waitExit(T * timeScale());
    // waitExit sets exited for a death by signal too, so both flags are needed to tell a normal
    // end from a crash.
    run.finished = r.exited && !r.signalled;
    run.status = r.status;
    return run;
}

// The pattern is loose about padding and only captures the fields: number, score, best move,
// ponder move, nodes and speed. runBench checks the exact spacing by printing them again.
const std::regex
    BenchLine("Bench \\[# +(\\d+)\\] +(-?\\d+) cp  Best: *(\\S+)  Ponder: *(\\S+) +(\\d+) nodes +(\\d+) nps");

// With the upper rule at index first, the positions are at first + 1 to first + 50, the lower rule
// at first + 51 and the total at first + 52, which makes first + 53 lines.
BenchRun runBench(const std::string &path, const std::vector<std::string> &args) {
    BenchRun run = runMode(path, args);
    const std::string rule(81, '=');
    // The table sits between two rules after an empty line; search output
    // comes before it.
    size_t first = 0;
    while (first < run.lines.size() && run.lines[first] != rule) first++;
    EXPECT_GE(first, 1u);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
    // These returns keep the indexes below inside the vector.
    if (first == 0 || first >= run.lines.size()) return run;
    EXPECT_EQ(run.lines[first - 1], "");
    EXPECT_EQ(run.lines.size(), first + 53) << "50 positions, a rule and the total";
    if (run.lines.size() != first + 53) return run;
    unsigned long long sum = 0;
    for (int i = 1; i <= 50; i++) {
        const std::string &l = run.lines[first + i];
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, BenchLine)) << l;
        // A failed match leaves m empty, and std::stoi would throw on its empty groups.
        if (m.empty()) continue;
        EXPECT_EQ(std::stoi(m[1]), i);
        // The exact column widths.
        char expect[256];
        std::snprintf(expect, sizeof expect, "Bench [# %2d] %5d cp  Best:%6s  Ponder:%6s %12llu nodes %8lld nps", i,
                      std::stoi(m[2]), m[3].str().c_str(), m[4].str().c_str(), std::stoull(m[5]), std::stoll(m[6]));
        EXPECT_EQ(l, expect);
        run.nodes.push_back(std::stoull(m[5]));
        run.best.push_back(m[3]);
        run.ponder.push_back(m[4]);
        sum += std::stoull(m[5]);
    }
    EXPECT_EQ(run.lines[first + 51], rule);
    run.overall = run.lines[first + 52];
    std::smatch m;
    EXPECT_TRUE(std::regex_match(run.overall, m, std::regex("OVERALL: +(\\d+) nodes +(\\d+) nps"))) << run.overall;
    if (!m.empty()) {
        EXPECT_EQ(std::stoull(m[1]), sum);
        char expect[128];
        // Width 53 puts the total under the node column: "OVERALL: " is 9 characters and 9 + 53 =
        // 62, which is also where the node count ends in a position's line. Both formats come to
        // 81 characters, the length of the rule.
        std::snprintf(expect, sizeof expect, "OVERALL: %53llu nodes %8lld nps", sum, std::stoll(m[2]));
        EXPECT_EQ(run.overall, expect);
    }
    return run;
}

}  // namespace

// Only nodes and moves are compared between runs. The speed, and with it the overall line, depends
// on timing.
TEST(Bench, NodeCountsAreAFingerprintOfEveryBuild) {
    BenchRun popcnt = runBench(VELTRANE_ENGINE, {"bench", "6"});
    ASSERT_TRUE(popcnt.finished);
    EXPECT_EQ(popcnt.status, 0);
    ASSERT_EQ(popcnt.nodes.size(), 50u);

    // Same build again, and the two other instruction sets: identical searches.
    std::vector<const char *> programs = {VELTRANE_ENGINE, VELTRANE_ENGINE_GENERIC, VELTRANE_ENGINE_PEXT};
#if defined(__x86_64__)
    // This program joins the list only where the processor has both features, since it could
    // otherwise die on an illegal instruction.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        programs.push_back(VELTRANE_ENGINE_AVX512);
#endif
    for (const char *path : programs) {
        SCOPED_TRACE(path);
        BenchRun again = runBench(path, {"bench", "6"});
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.nodes, popcnt.nodes);
        EXPECT_EQ(again.best, popcnt.best);
        EXPECT_EQ(again.ponder, popcnt.ponder);
    }
}

TEST(Bench, ArgumentsAndThreads) {
    // Two threads and an 8 MB table: still fifty positions and a total.
    BenchRun run = runBench(VELTRANE_ENGINE, {"bench", "4", "2", "8"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.nodes.size(), 50u);
    for (const auto &b : run.best) EXPECT_NE(b, "a1a1");

    // Depth 1 searches every position exactly one ply deep: nothing beyond
    // depth 1 is ever reported.
    BenchRun shallow = runBench(VELTRANE_ENGINE, {"bench", "1"});
    ASSERT_TRUE(shallow.finished);
    // rfind with position 0 can match only at the start of the line, so npos means that the line
    // does not begin with this text.
    for (const auto &l : shallow.lines) EXPECT_EQ(l.rfind("info depth 2 ", 0), std::string::npos) << l;
}

TEST(EvalBook, SearchesEveryLineOfTheFile) {
    // mkstemp replaces the X characters in place, so the path must be a writable array.
    char path[] = "/tmp/veltrane-evalbook-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::string> fens = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "8/8/8/4k3/8/8/3QK3/8 w - - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        // A long line is one position however long it is.
        "8/8/8/4k3/8/8/3QK3/8 b - - 0 1 " + std::string(300, 'x'),
    };
    {
        // The inner block closes the stream, and so flushes the file, before the engine opens it.
        std::ofstream out(path);
        for (const auto &f : fens) out << f << "\n";
    }
    BenchRun run = runMode(VELTRANE_ENGINE, {"evalbook", path, "3"});
    std::remove(path);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> echoed;
    for (const auto &l : run.lines)
        if (l.rfind("FEN: ", 0) == 0) echoed.push_back(l.substr(5));
    EXPECT_EQ(echoed, fens);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_TRUE(std::regex_match(run.lines.back(), std::regex("Time \\d+ms"))) << run.lines.back();
}

// On Linux a directory can be opened for reading and fails only at the first read, so "/tmp"
// exercises a different failure from the missing path. The absent "Time " line shows that the run
// did not report a normal end.
TEST(EvalBook, ABadFileFailsTheRun) {
    // A book that is missing or is a directory fails the run.
    for (const char *book : {"/nonexistent/veltrane.fen", "/tmp"}) {
        BenchRun bad = runMode(VELTRANE_ENGINE, {"evalbook", book});
        EXPECT_TRUE(bad.finished) << "crashed or hung on " << book;
        EXPECT_NE(bad.status, 0) << book;
        for (const auto &l : bad.lines) EXPECT_EQ(l.rfind("Time ", 0), std::string::npos) << book;
    }
}
