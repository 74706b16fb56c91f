// A program built for another platform, run under its emulator (wine for
// Windows, qemu for aarch64), must give the same answers as the program of
// the same instruction set built for this machine: the same benchmark, the
// same protocol session, the same tablebase results.
//
// VELTRANE_CROSS_COMMAND   emulator and program, separated by spaces
// VELTRANE_CROSS_REFERENCE the program built for this machine
// VELTRANE_CROSS_WINDOWS=1 the program is a Windows one: its output lines
//                          end in "\r\n" and it takes Windows paths
// VELTRANE_CROSS_NETWORK   a network file: the benchmark is compared in
//                          network mode too
// Without the first two every test skips.

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"
#include "../syzygy_dir.h"

namespace {

struct Program {
    std::string path;
    std::vector<std::string> arguments;  // before the engine's own
    bool windows = false;
};

const char *env(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool configured() { return env("VELTRANE_CROSS_COMMAND") && env("VELTRANE_CROSS_REFERENCE"); }

Program crossProgram() {
    Program p;
    std::vector<std::string> words = splitWords(env("VELTRANE_CROSS_COMMAND"));
    p.path = words[0];
    p.arguments.assign(words.begin() + 1, words.end());
    p.windows = env("VELTRANE_CROSS_WINDOWS") && std::string(env("VELTRANE_CROSS_WINDOWS")) == "1";
    return p;
}

Program referenceProgram() { return Program{env("VELTRANE_CROSS_REFERENCE"), {}, false}; }

#define REQUIRE_CROSS()                                                       \
    if (!configured())                                                        \
    GTEST_SKIP() << "no cross-built program: set VELTRANE_CROSS_COMMAND and " \
                    "VELTRANE_CROSS_REFERENCE (scripts/run-all-tests.sh does)"

// Emulated programs start slowly and qemu runs several times slower.
const int T = 120000;

// One engine and the line-end rule of its platform: every line a Windows
// program writes ends in exactly one "\r" before the "\n", a Linux one's in
// none. Lines come back without their line end.
class Engine {
public:
    explicit Engine(const Program &program, std::vector<std::string> engineArguments = {}) : windows_(program.windows) {
        std::vector<std::string> args = program.arguments;
        args.insert(args.end(), engineArguments.begin(), engineArguments.end());
        started_ = process_.start(program.path, args);
    }
    bool started() const { return started_; }
    EngineProcess &process() { return process_; }

    bool readLine(std::string &line) {
        if (!process_.readLine(line, T)) return false;
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.pop_back();
        if (cr != windows_ || line.find('\r') != std::string::npos) badLineEnds_.push_back(line);
        return true;
    }

    // Lines up to and including the first that starts with prefix.
    std::vector<std::string> until(const std::string &prefix) {
        std::vector<std::string> lines;
        std::string line;
        while (readLine(line)) {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) return lines;
        }
        ADD_FAILURE() << "no line starting with '" << prefix << "'";
        return lines;
    }

    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        std::string line;
        while (readLine(line)) lines.push_back(line);
        return lines;
    }

    const std::vector<std::string> &badLineEnds() const { return badLineEnds_; }

private:
    EngineProcess process_;
    bool windows_;
    bool started_ = false;
    std::vector<std::string> badLineEnds_;
};

// Times and speeds differ from run to run and machine to machine; every
// other field must be the same.
std::string withoutTimes(std::string line) {
    static const std::regex times("( time| nps) \\d+|\\s+\\d+ nps$");
    return std::regex_replace(line, times, "");
}

std::vector<std::string> withoutTimes(std::vector<std::string> lines) {
    for (auto &l : lines) l = withoutTimes(l);
    return lines;
}

void expectSameLines(const std::vector<std::string> &cross, const std::vector<std::string> &reference,
                     const char *what) {
    ASSERT_FALSE(reference.empty()) << what;
    EXPECT_EQ(cross.size(), reference.size()) << what;
    for (size_t i = 0; i < cross.size() && i < reference.size(); i++)
        EXPECT_EQ(cross[i], reference[i]) << what << ", line " << i;
}

// A path of this machine as the program sees it: the emulator's drive Z:
// is the root of this machine's files.
std::string programPath(const Program &program, std::string path) {
    if (!program.windows) return path;
    for (char &c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

std::string benchDepth() {
    const char *depth = env("VELTRANE_CROSS_BENCH_DEPTH");
    return depth ? depth : "9";
}

}  // namespace

TEST(CrossPlatform, BenchMatchesThisMachine) {
    REQUIRE_CROSS();
    Engine cross(crossProgram(), {"bench", benchDepth()});
    Engine reference(referenceProgram(), {"bench", benchDepth()});
    ASSERT_TRUE(cross.started() && reference.started());

    std::vector<std::string> a = withoutTimes(cross.rest()), b = withoutTimes(reference.rest());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back().rfind("OVERALL:", 0), 0u) << b.back();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), b.back()) << "the node count of the whole benchmark";
    expectSameLines(a, b, "bench");
    EXPECT_TRUE(cross.badLineEnds().empty()) << cross.badLineEnds()[0];
    ExitResult exit = cross.process().waitExit(T);
    EXPECT_TRUE(exit.exited && exit.status == 0);
}

// The network's integer arithmetic gives the same values whichever
// instructions compute it: vector code here, plain code on another processor.
TEST(CrossPlatform, NetworkBenchMatchesThisMachine) {
    REQUIRE_CROSS();
    const char *network = env("VELTRANE_CROSS_NETWORK");
    if (!network) GTEST_SKIP() << "no network file: set VELTRANE_CROSS_NETWORK";
    const Program c = crossProgram(), r = referenceProgram();
    Engine cross(c, {"bench", "7", "1", "16", programPath(c, network)});
    Engine reference(r, {"bench", "7", "1", "16", network});
    ASSERT_TRUE(cross.started() && reference.started());
    std::vector<std::string> a = withoutTimes(cross.rest()), b = withoutTimes(reference.rest());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back().rfind("OVERALL:", 0), 0u) << b.back();
    expectSameLines(a, b, "bench with a network");
    EXPECT_TRUE(cross.badLineEnds().empty()) << cross.badLineEnds()[0];
}

// The network the program carries gives the same benchmark: it was copied
// in whole, whatever the target's way of embedding a file.
TEST(CrossPlatform, EmbeddedNetworkBenchMatchesThisMachine) {
    REQUIRE_CROSS();
    const std::vector<std::string> args = {"bench", benchDepth(), "1", "16", "<embedded>"};
    Engine cross(crossProgram(), args), reference(referenceProgram(), args);
    ASSERT_TRUE(cross.started() && reference.started());
    std::vector<std::string> a = withoutTimes(cross.rest()), b = withoutTimes(reference.rest());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back().rfind("OVERALL:", 0), 0u) << b.back();
    expectSameLines(a, b, "bench with the embedded network");
}

// Searches are compared line by line; a timed search and a stopped one only
// have to answer with a legal-looking move in time.
TEST(CrossPlatform, UciSessionMatchesThisMachine) {
    REQUIRE_CROSS();
    struct Transcript {
        std::vector<std::string> uci, ready, depthSearch, timed, stopped, afterStop;
        ExitResult exit;
        std::vector<std::string> badLineEnds;
    };
    auto run = [](const Program &program) {
        Transcript t;
        Engine engine(program);
        EXPECT_TRUE(engine.started());
        EngineProcess &p = engine.process();
        p.send("uci");
        t.uci = engine.until("uciok");
        // Both line ends are accepted on input.
        p.sendRaw("isready\r\n");
        t.ready = engine.until("readyok");
        p.sendRaw("ucinewgame\r\nposition startpos moves e2e4 e7e5 g1f3 b8c6 f1b5\r\n");
        p.send("go depth 9");
        t.depthSearch = withoutTimes(engine.until("bestmove"));
        // More than 8 threads: each binds itself to a processor group.
        p.send("setoption name Threads value 12");
        p.send("position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4 moves e1g1");
        p.send("go movetime 300");
        t.timed = engine.until("bestmove");
        p.send("go infinite");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        p.sendRaw("stop\r\n");
        t.stopped = engine.until("bestmove");
        p.send("isready");
        t.afterStop = engine.until("readyok");
        p.send("quit");
        t.exit = p.waitExit(T);
        t.badLineEnds = engine.badLineEnds();
        return t;
    };
    Transcript cross = run(crossProgram()), reference = run(referenceProgram());

    expectSameLines(cross.uci, reference.uci, "uci");
    EXPECT_EQ(cross.ready, std::vector<std::string>{"readyok"});
    expectSameLines(cross.depthSearch, reference.depthSearch, "go depth 9");
    for (const auto *lines : {&cross.timed, &cross.stopped}) {
        ASSERT_FALSE(lines->empty());
        std::string best, ponder;
        EXPECT_TRUE(parseBestmove(lines->back(), &best, &ponder)) << lines->back();
    }
    EXPECT_EQ(cross.afterStop.back(), "readyok");
    EXPECT_TRUE(cross.exit.exited && cross.exit.status == 0) << "quit ends the program";
    EXPECT_TRUE(cross.badLineEnds.empty()) << cross.badLineEnds[0];
}

TEST(CrossPlatform, SyzygyProbeMatchesThisMachine) {
    REQUIRE_CROSS();
    REQUIRE_TABLES(dir);
    auto run = [&](const Program &program) {
        const std::string path = programPath(program, dir);
        Engine engine(program);
        EngineProcess &p = engine.process();
        p.send("setoption name SyzygyPath value " + path);
        std::vector<std::string> lines = engine.until("info string set SyzygyPath");
        lines.pop_back();  // echoes the path, which differs
        // Black to move after the pawn move: the root filter drops the moves
        // that give the win away, and the search probes after every capture
        // and pawn move.
        p.send("position fen 8/8/4k3/8/3PP3/8/8/4K3 b - - 0 1");
        p.send("go depth 10");
        std::vector<std::string> search = withoutTimes(engine.until("bestmove"));
        lines.insert(lines.end(), search.begin(), search.end());
        p.send("quit");
        p.waitExit(T);
        return lines;
    };
    std::vector<std::string> cross = run(crossProgram()), reference = run(referenceProgram());
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference[0].rfind("info string found ", 0), 0u) << reference[0];
    EXPECT_NE(reference[0], "info string found 0 tablebases");
    expectSameLines(cross, reference, "tablebase search");

    // Tables are often reached through a symbolic link to their folder.
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    const std::string link = ::testing::TempDir() + "veltrane-tables-" + std::to_string(getpid());
    unlink(link.c_str());
    ASSERT_EQ(symlink(real, link.c_str()), 0) << link;
    {
        Engine engine(crossProgram());
        engine.process().send("setoption name SyzygyPath value " + programPath(crossProgram(), link));
        std::vector<std::string> lines = engine.until("info string set SyzygyPath");
        engine.process().send("quit");
        engine.process().waitExit(T);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], reference[0]) << "tables through the link " << link;
    }
    unlink(link.c_str());

    // The search did probe: tbhits of the last progress line are above 0.
    std::smatch m;
    const std::string last = reference[reference.size() - 2];
    ASSERT_TRUE(std::regex_search(last, m, std::regex("tbhits (\\d+)"))) << last;
    EXPECT_GT(std::stoull(m[1]), 0u) << last;
}
