// The tuning build lists the network mode's search parameters as engine
// options after the others, and setting one changes that search alone; the
// release programs list none of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

const int T = 10000;

const char *Position = "position fen r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 0 9";

std::vector<std::string> uciListing(const std::string &path) {
    EngineProcess engine;
    if (!engine.start(path)) return {};
    std::vector<std::string> lines;
    engine.send("uci");
    engine.waitFor("uciok", T * timeScale(), nullptr, &lines);
    return lines;
}

// Nodes of a fixed-depth search by a fresh engine after the commands.
long long searchNodes(const std::vector<std::string> &commands) {
    EngineProcess engine;
    if (!engine.start(VELTRANE_ENGINE_TUNE)) return -1;
    bool ok = false;
    engine.transcript(commands, T * timeScale(), &ok);
    if (!ok) return -1;
    std::vector<std::string> lines;
    engine.send(Position);
    engine.send("go depth 9");
    if (!engine.waitFor("bestmove", 60000 * timeScale(), nullptr, &lines)) return -1;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::vector<std::string> words = splitWords(*it);
        for (size_t i = 0; i + 1 < words.size(); i++)
            if (words[i] == "nodes") return std::stoll(words[i + 1]);
    }
    return -1;
}

// Standard output of the program run with args and no input; empty when
// it did not exit with status 0.
std::vector<std::string> programOutput(const std::string &path, const std::vector<std::string> &args) {
    EngineProcess p;
    std::vector<std::string> lines;
    if (!p.start(path, args)) return {};
    p.closeInput();
    std::string line;
    while (p.readLine(line, T * timeScale())) lines.push_back(line);
    const ExitResult r = p.waitExit(T * timeScale());
    return r.exited && !r.signalled && r.status == 0 ? lines : std::vector<std::string>{};
}

}  // namespace

TEST(TuningOptions, ListedLastInTheTuningBuildOnly) {
    const std::vector<std::string> release = uciListing(VELTRANE_ENGINE);
    const std::vector<std::string> tuning = uciListing(VELTRANE_ENGINE_TUNE);
    ASSERT_GT(release.size(), 12u);
    ASSERT_GT(tuning.size(), release.size());

    // The release listing is the tuning listing's start, id line aside
    EXPECT_EQ(std::vector<std::string>(tuning.begin() + 1, tuning.begin() + release.size()),
              std::vector<std::string>(release.begin() + 1, release.end()));
    for (const std::string &line : release) EXPECT_EQ(line.find("NullMoveReduction"), std::string::npos);

    // Every added option a spin whose default lies in its range
    for (size_t i = release.size(); i < tuning.size(); i++) {
        const std::vector<std::string> w = splitWords(tuning[i]);
        ASSERT_EQ(w.size(), 11u) << tuning[i];
        EXPECT_EQ(w[3] + w[4] + w[5] + w[7] + w[9], "typespindefaultminmax") << tuning[i];
        EXPECT_LE(std::stoi(w[8]), std::stoi(w[6])) << tuning[i];
        EXPECT_LE(std::stoi(w[6]), std::stoi(w[10])) << tuning[i];
    }
    auto listed = [&](const std::string &line) {
        return std::find(tuning.begin() + release.size(), tuning.end(), line) != tuning.end();
    };
    EXPECT_TRUE(listed("option name NullMoveReduction type spin default 4 min 1 max 10"));
    EXPECT_TRUE(listed("option name LMRDivisor type spin default 225 min 50 max 1000"));
    EXPECT_TRUE(listed("option name LateMovePruning1_8 type spin default 63 min 0 max 256"));
    EXPECT_TRUE(listed("option name FutilityHistoryLimit0 type spin default 12000 min -32768 max 32768"));
}

TEST(TuningOptions, ChangeTheNetworkSearchOnly) {
#if !defined(VELTRANE_HAS_EMBEDDED_NETWORK)
    GTEST_SKIP() << "no embedded network";
#endif
    const std::string network = "setoption name UseNetwork value true";
    const long long plain = searchNodes({});
    const long long net = searchNodes({network});
    ASSERT_GT(plain, 0);
    ASSERT_GT(net, 0);

    // The hand-written evaluation keeps its own parameters
    EXPECT_EQ(searchNodes({"setoption name NullMoveReduction value 1", "setoption name LMRDivisor value 500"}), plain);

    struct Case {
        std::vector<std::string> commands;
        bool same;
    };
    const Case cases[] = {
        {{"setoption name NullMoveReduction value 1"}, false},
        // The reduction table is rebuilt: changed, and back again
        {{"setoption name LMRDivisor value 500"}, false},
        {{"setoption name LMRDivisor value 500", "setoption name LMRDivisor value 225"}, true},
        {{"setoption name LateMovePruning0_3 value 1", "setoption name LateMovePruning1_3 value 1"}, false},
        {{"setoption name NullMoveReduction value -5"}, false},
        // Unknown names and malformed lines change nothing
        {{"setoption name NullMoveReductions value 1", "setoption name NullMoveReduction 1"}, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> commands = c.commands;
        commands.insert(commands.begin(), network);
        const long long nodes = searchNodes(commands);
        ASSERT_GT(nodes, 0) << c.commands[0];
        EXPECT_EQ(nodes == net, c.same) << c.commands.back() << ": " << nodes << " against " << net;
    }
    // Clamping: -5 searches as the minimum, 1
    EXPECT_EQ(searchNodes({network, "setoption name NullMoveReduction value -5"}),
              searchNodes({network, "setoption name NullMoveReduction value 1"}));
}

// The tuner's file must name options the tuning build has, starting at their
// defaults and inside their ranges, or the tuner refuses it (or tunes
// something else than the network record).
TEST(TuningOptions, SpsaFileMatchesTheOptions) {
    const std::vector<std::string> listing = uciListing(VELTRANE_ENGINE_TUNE);
    const std::vector<std::string> file = programOutput(VELTRANE_ENGINE_TUNE, {"spsa-params", "0.004"});
    ASSERT_GT(file.size(), 10u);
    EXPECT_EQ(file[0][0], '#');
    std::vector<std::string> names;
    for (size_t i = 1; i < file.size(); i++) {
        const std::vector<std::string> w = splitWords(file[i]);
        ASSERT_EQ(w.size(), 6u) << file[i];
        names.push_back(w[0]);
        const std::string prefix = "option name " + w[0] + " type spin default " + w[1] + " min ";
        auto option =
            std::find_if(listing.begin(), listing.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
        ASSERT_NE(option, listing.end()) << file[i];
        const std::vector<std::string> o = splitWords(*option);
        EXPECT_LE(std::stoi(o[8]), std::stoi(w[2])) << file[i];
        EXPECT_LE(std::stoi(w[2]), std::stoi(w[1])) << file[i];
        EXPECT_LE(std::stoi(w[1]), std::stoi(w[3])) << file[i];
        EXPECT_LE(std::stoi(w[3]), std::stoi(o[10])) << file[i];
        EXPECT_GT(std::stod(w[4]), 0) << file[i];
        EXPECT_EQ(w[5], "0.004") << file[i];
    }
    // Switches are not tuned; margins are
    EXPECT_EQ(std::count(names.begin(), names.end(), "BetaMargin"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "IIRDepth"), 0);

    // A rate that is not a positive number, or a second argument, is a usage error
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"spsa-params", "-1"}, {"spsa-params", "nan"}, {"spsa-params", "0.1x"}, {"spsa-params", "1", "2"}})
        EXPECT_TRUE(programOutput(VELTRANE_ENGINE_TUNE, args).empty()) << args[1];
}
