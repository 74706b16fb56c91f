// The network evaluation through the programs: options, eval, the evalnet
// mode, and bench with a network, on all three builds.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// Starts the built programs as child processes and judges them by the lines they print and their
// exit status. One-shot runs go through runProgram, while option and eval checks talk to one live
// EngineProcess, where each transcript ends at readyok. Networks and position files go to /tmp
// under names that hold the process id, and a test that runs to its end removes the ones it made.
// T is the reply timeout in milliseconds, multiplied by timeScale() wherever it is used.
const int T = 10000;
// The programs of this machine: the AVX-512 one where the processor has it.
const std::vector<const char *> Builds = [] {
    // The order matters: the bench test picks the program it runs twice as Builds[1], which is why
    // the optional AVX-512 program is appended at the end.
    std::vector<const char *> builds = {VELTRANE_ENGINE_GENERIC, VELTRANE_ENGINE, VELTRANE_ENGINE_PEXT};
#if defined(VELTRANE_ENGINE_AVX512) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        builds.push_back(VELTRANE_ENGINE_AVX512);
#endif
    return builds;
}();

// The result of one run. The status is -1 when the program did not start, was killed by a signal
// or outlived its timeout, so comparing it with 0 or 1 catches those cases too.
struct Output {
    int status = -1;
    std::vector<std::string> lines;
};

// Runs a program to its end with no input. The timeout applies to each line read and once more to
// the exit, not to the whole run, so a long run passes as long as lines keep coming.
Output runProgram(const std::string &path, const std::vector<std::string> &args, int timeoutMs = 120000) {
    Output out;
    EngineProcess p;
    if (!p.start(path, args)) return out;
    p.closeInput();
    std::string line;
    while (p.readLine(line, timeoutMs * timeScale())) out.lines.push_back(line);
    // The exit is awaited only after the output has been read: a child that fills the pipe blocks
    // in its write and cannot exit while nobody reads.
    ExitResult r = p.waitExit(timeoutMs * timeScale());
    out.status = r.exited && !r.signalled ? r.status : -1;
    return out;
}

// A seeded random network written by the project's tool; args after OUT.
std::string makeNetwork(const std::string &name, const std::vector<std::string> &args) {
    const std::string path = "/tmp/veltrane-" + std::to_string(getpid()) + "-" + name + ".nnue";
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    Output out = runProgram(VELTRANE_MAKENET, all);
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns one. After a failure the caller still gets the path and goes on.
    EXPECT_EQ(out.status, 0) << "veltrane-makenet " << name;
    return path;
}

// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before the path is handed out. Binary mode keeps "\r\n" as given.
std::string writeFile(const std::string &name, const std::string &bytes) {
    const std::string path = "/tmp/veltrane-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole line must fit the pattern: "OVERALL: 114363 nodes 900000 nps" gives 114363. Without
// such a line the result is 0, which none of the expected counts equals, so a run that broke off
// fails its comparison.
unsigned long long overallNodes(const Output &out) {
    std::smatch m;
    for (const auto &l : out.lines)
        if (std::regex_match(l, m, std::regex("OVERALL: +(\\d+) nodes +\\d+ nps"))) return std::stoull(m[1]);
    return 0;
}

// Tests pick entries by index: Fens[8] is searched by the forgetting test and the first three feed
// the long-line test, so a new order changes what those check.
const std::vector<std::string> Fens = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "8/8/8/4k3/8/8/3QK3/8 w - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/1R4K1 b - - 0 1",
    "r1bq1rk1/pp2nppp/2n1p3/3pP3/1b1P4/2NB1N2/PP3PPP/R1BQK2R w KQ - 3 9",
    "2kr3r/ppp2ppp/2n1bn2/4p3/4P3/2N1BN2/PPP2PPP/2KR3R b - - 5 12",
};

}  // namespace

TEST(NetworkOptions, ListedAfterTheTenRefusedWithoutANetworkAndDuringASearch) {
    const std::string net = makeNetwork("options", {"64", "3"});
    // The first 500 bytes still hold the header, so the refusal can name the size its shape calls
    // for beside the size found.
    const std::string bad = writeFile("short.nnue", readFile(net).substr(0, 500));
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    auto lines = engine.transcript({"uci"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(lines.size(), 15u);
    // After the ten specified options (lines 2..11).
    auto at = [&](const std::string &l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_EQ(lines[11], "option name UCI_Chess960 type check default false");
    EXPECT_GT(at("option name UseNetwork type check default false"), 11);
    EXPECT_GT(at("option name EvalFile type string default <embedded>"), 11);
    // For an absent line find gives end(), and at() then returns lines.size(). This upper bound
    // therefore fails for a missing option as well as for one printed last.
    EXPECT_LT(at("option name EvalFile type string default <embedded>"), (long)lines.size() - 1);

#if !defined(VELTRANE_HAS_EMBEDDED_NETWORK)
    lines = engine.transcript({"setoption name UseNetwork value true", "eval"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(lines.front().rfind("info string UseNetwork refused: no network loaded", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind("eval ", 0), 0u);
    for (const auto &l : lines) EXPECT_EQ(l.rfind("network ", 0), std::string::npos) << "still hand-written";
#endif

    // A bad file is refused with its reason; the network before it stays.
    lines = engine.transcript({"setoption name EvalFile value " + net, "setoption name EvalFile value " + bad,
                               "setoption name EvalFile value /nonexistent/x.nnue",
                               "setoption name UseNetwork value true", "eval"},
                              T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("info string EvalFile " + net + " loaded", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "info string EvalFile refused: " + bad
                            + ": truncated: 500 bytes, the header's shape needs 98808; keeping " + net);
    EXPECT_EQ(lines[2], "info string EvalFile refused: /nonexistent/x.nnue: cannot open the file; keeping " + net);
    EXPECT_EQ(lines[3].rfind("info string UseNetwork on: network " + net, 0), 0u) << lines[3];
    std::smatch m;
    // m keeps iterators into this element of lines, so the captured value must be used before
    // lines is assigned again. The 64 in the pattern is the first argument given to makeNetwork.
    ASSERT_TRUE(
        std::regex_match(lines[lines.size() - 2], m, std::regex("network (-?\\d+) \\(768x1 -> 64x2 -> 1x1, .*")))
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "eval " + m[1].str());
    EXPECT_EQ(lines[lines.size() - 3].rfind("hand-written ", 0), 0u);

    // Neither option changes while a search runs.
    ASSERT_TRUE(engine.send("go infinite"));
    ASSERT_TRUE(engine.waitFor("info depth", T * timeScale()));
    lines = engine.transcript({"setoption name EvalFile value " + net, "setoption name UseNetwork value false"},
                              T * timeScale(), &ok);
    // The search keeps printing while isready is answered, so its lines are mixed with the
    // replies. Picking out the "info string" lines leaves the two refusals, in the order the
    // commands were sent.
    std::vector<std::string> strings;
    for (const auto &l : lines)
        if (l.rfind("info string", 0) == 0) strings.push_back(l);
    EXPECT_EQ(strings, (std::vector<std::string>{"info string cannot change EvalFile while a search runs",
                                                 "info string cannot change UseNetwork while a search runs"}));
    ASSERT_TRUE(engine.send("stop"));
    // Reading up to bestmove takes the rest of the search output from the pipe. Left there, it
    // would be counted in the next transcript, which must hold exactly one line.
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale()));
    lines = engine.transcript({"setoption name UseNetwork value false"}, T * timeScale(), &ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "info string UseNetwork off: hand-written evaluation");
    std::remove(net.c_str());
    std::remove(bad.c_str());
}

// A named pipe or a device is refused at once: opening a pipe would wait
// for a writer forever, and the engine would stop answering.
TEST(NetworkOptions, EvalFileThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string fifo = "/tmp/veltrane-" + std::to_string(getpid()) + "-pipe.nnue";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    auto lines = engine.transcript({"setoption name EvalFile value " + fifo, "setoption name EvalFile value /dev/zero"},
                                   T * timeScale(), &ok);
    // Removed before the fatal checks, since a failing one leaves the test at once and the pipe
    // would stay in /tmp.
    std::remove(fifo.c_str());
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("info string EvalFile refused: " + fifo + ": not a regular file; keeping ", 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("info string EvalFile refused: /dev/zero: not a regular file; keeping ", 0), 0u)
        << lines[1];
}

// Stored evaluations and the history tables belong to the evaluation that
// learned them. After a change of evaluation a one-thread fixed-depth search
// prints what a fresh engine prints; a setting that leaves the evaluation as
// it was forgets nothing.
TEST(NetworkOptions, ChangingTheEvaluationForgetsWhatTheOldOneLearned) {
    const std::string a = makeNetwork("learned-a", {"64", "11"});
    const std::string b = makeNetwork("learned-b", {"64", "12"});
    const std::string useA = "setoption name EvalFile value " + a, useB = "setoption name EvalFile value " + b;
    const std::string on = "setoption name UseNetwork value true", off = "setoption name UseNetwork value false";

    // Everything the search prints but its timing.
    auto probe = [](EngineProcess &engine) {
        std::vector<std::string> lines;
        EXPECT_TRUE(engine.send("position fen " + Fens[8]));
        EXPECT_TRUE(engine.send("go depth 8"));
        std::string line;
        while (engine.readLine(line, T * timeScale())) {
            // Time and speed vary even between identical searches, so they are cut out: "depth 3
            // nodes 90 nps 4000 time 2" becomes "depth 3 nodes 90".
            lines.push_back(std::regex_replace(line, std::regex(" (time|nps) \\d+"), ""));
            if (line.rfind("bestmove", 0) == 0) break;
        }
        EXPECT_EQ(lines.empty() ? "" : lines.back().substr(0, 8), "bestmove");
        return lines;
    };
    // Each call starts its own engine. Every step sends its commands and then searches, and only
    // the last search is returned. So run({x, y}) shows the search after y with whatever the
    // search after x left in the tables, while run({x}) shows a first search.
    auto run = [&](const std::vector<std::vector<std::string>> &steps) {
        EngineProcess engine;
        EXPECT_TRUE(engine.start());
        std::vector<std::string> last;
        for (const auto &commands : steps) {
            bool ok = false;
            engine.transcript(commands, T * timeScale(), &ok);
            EXPECT_TRUE(ok);
            last = probe(engine);
        }
        return last;
    };

    struct Case {
        const char *what;
        std::vector<std::string> before, change, fresh;
        bool changes;
    };
    // The switch keeps its value when the file is replaced, so going from one network to another
    // takes only useB, while a fresh engine needs useB and on. Loading a network with the switch
    // off leaves the hand-written evaluation in use, hence false.
    const Case cases[] = {
        {"hand-written to a network", {}, {useA, on}, {useA, on}, true},
        {"a network to hand-written", {useA, on}, {off}, {}, true},
        {"one network to another", {useA, on}, {useB}, {useB, on}, true},
        {"another network while it is off", {}, {off, useA}, {}, false},
        {"the same network again", {useA, on}, {useA, on}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto changed = run({c.before, c.change});
        if (c.changes) {
            // The left side is an engine's second search, the right side a new engine's first.
            // Anything kept from the old evaluation could make them differ.
            EXPECT_EQ(changed, run({c.fresh}));
        } else {
            // The empty step searches again with nothing changed in between, so equal output means
            // that the setting left the tables alone.
            EXPECT_EQ(changed, run({c.before, {}}));
            ASSERT_NE(changed, run({c.before})) << "a second search that repeats the first shows nothing";
        }
    }
    std::remove(a.c_str());
    std::remove(b.c_str());
}

// evalnet prints what eval prints, and the three builds print the same.
TEST(NetworkValues, EvalnetEqualsEvalAndTheBuildsAgree) {
    // Ten good positions, then two that must be refused: one is no FEN at all, the other has a 9
    // in a rank of eight squares. They stand last so that their replies can be popped off the end
    // and the remaining indexes match Fens.
    const std::string fenFile = writeFile("fens.txt", [] {
        std::string all;
        for (const auto &f : Fens) all += f + "\n";
        return all + "not a fen\n" + "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n";
    }());
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"128", "5", "4", "8", "1", "1"}, {"256", "6", "1", "1", "0", "0"}, {"96", "3", "2", "4", "1", "1"}}) {
        const std::string net = makeNetwork("values", args);
        std::vector<std::string> first;
        for (const char *build : Builds) {
            SCOPED_TRACE(build);
            Output out = runProgram(build, {"evalnet", net, fenFile});
            EXPECT_EQ(out.status, 0);
            ASSERT_EQ(out.lines.size(), Fens.size() + 2);
            for (int bad = 0; bad < 2; bad++) {
                EXPECT_EQ(out.lines.back().rfind("info string skipping invalid position", 0), 0u) << out.lines.back();
                out.lines.pop_back();
            }
            if (first.empty()) first = out.lines;
            EXPECT_EQ(out.lines, first);
        }
        // The same values from eval in network mode.
        EngineProcess engine;
        ASSERT_TRUE(engine.start());
        bool ok = false;
        engine.transcript({"setoption name EvalFile value " + net, "setoption name UseNetwork value true"},
                          T * timeScale(), &ok);
        for (size_t i = 0; i < Fens.size(); i++) {
            auto lines = engine.transcript({"position fen " + Fens[i], "eval"}, T * timeScale(), &ok);
            ASSERT_TRUE(ok);
            ASSERT_FALSE(lines.empty());
            // Dropping the five characters of "eval " leaves the value: if eval ends with "eval
            // -37", evalnet must have printed the same FEN followed by " ; -37".
            EXPECT_EQ(Fens[i] + " ; " + lines.back().substr(5), first[i]);
        }
        std::remove(net.c_str());
    }
    std::remove(fenFile.c_str());
}

// Every line of the FEN file gets exactly one answer, however long it is
// up to the protocol's bound of a line; a longer line (/dev/zero is one
// endless line), a directory or a missing file fails the run.
TEST(NetworkValues, EvalnetAnswersEachLineOnceAndRefusesWhatIsNoFile) {
    const std::string net = makeNetwork("lines", {"128", "7"});
    const std::string tail(3000, 'x');
    // The first line has over 3000 characters and ends in "\r\n". Its answer must repeat the whole
    // tail without the "\r", and the count of two shows that the line was not split into pieces
    // with an answer each.
    const std::string fenFile = writeFile("long-fens.txt", Fens[0] + " " + tail + "\r\n" + Fens[1] + "\n");
    Output out = runProgram(VELTRANE_ENGINE, {"evalnet", net, fenFile});
    EXPECT_EQ(out.status, 0);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].rfind(Fens[0] + " " + tail + " ; ", 0), 0u);
    EXPECT_EQ(out.lines[1].rfind(Fens[1] + " ; ", 0), 0u);

    const std::string longFile = writeFile("longer-fens.txt", Fens[0] + "\n" + Fens[1] + " " + std::string(1 << 20, 'x')
                                                                  + "\n" + Fens[2] + "\n");
    for (const auto &[file, answered] : {std::pair{longFile, 1}, std::pair{std::string("/dev/zero"), 0}}) {
        Output stopped = runProgram(VELTRANE_ENGINE, {"evalnet", net, file}, 10000);
        EXPECT_EQ(stopped.status, 1) << file;
        ASSERT_EQ(stopped.lines.size(), answered + 1u) << file;
        if (answered) EXPECT_EQ(stopped.lines[0].rfind(Fens[0] + " ; ", 0), 0u);
        EXPECT_EQ(stopped.lines.back(), "info string line " + std::to_string(answered + 1) + " of FEN file " + file
                                            + " is longer than 1048576 characters: not a file of positions, stopped");
    }
    std::remove(longFile.c_str());

    for (const std::string &bad : {std::string("/tmp"), std::string("/nonexistent-veltrane.fens")}) {
        Output refused = runProgram(VELTRANE_ENGINE, {"evalnet", net, bad});
        EXPECT_EQ(refused.status, 1) << bad;
        EXPECT_EQ(refused.lines, std::vector<std::string>{"info string cannot open FEN file " + bad});
    }
    std::remove(net.c_str());
    std::remove(fenFile.c_str());
}

// The node count depends on the values the search meets, so a build that evaluates differently
// would very likely show another total. The number holds for this network and these arguments, and
// a change to the search or to the network tool can move it.
TEST(NetworkBench, NodeCountIsTheNetworksFingerprintOnEveryBuild) {
    const std::string net = makeNetwork("bench", {"128", "42", "4", "8", "1", "1"});
    for (const char *build : Builds) {
        SCOPED_TRACE(build);
        // One program runs twice to show that the count repeats between runs. Comparing pointers
        // works here because build is copied out of Builds.
        for (int run = 0; run < (build == Builds[1] ? 2 : 1); run++) {
            Output out = runProgram(build, {"bench", "6", "1", "16", net});
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(overallNodes(out), 114363ull);
        }
    }
    // A network that cannot be loaded ends the run instead of benching without it.
    Output out = runProgram(VELTRANE_ENGINE, {"bench", "6", "1", "16", "/nonexistent.nnue"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.lines,
              std::vector<std::string>{
                  "info string cannot use network /nonexistent.nnue: cannot open the file; the benchmark is not run"});
    std::remove(net.c_str());
}

// The same kind of fingerprint without a network: a change in what the search or the hand-written
// evaluation decides is likely to move these counts, a mere gain in speed is not.
TEST(NetworkBench, HandWrittenSignature) {
    EXPECT_EQ(overallNodes(runProgram(VELTRANE_ENGINE_PEXT, {"bench", "6"})), 49752ull);
    // The full signature takes a few seconds in a release build only.
    if (!slowEngine()) EXPECT_EQ(overallNodes(runProgram(VELTRANE_ENGINE_PEXT, {"bench"})), 4791611ull);
}
