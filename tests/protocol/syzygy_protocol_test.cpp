// Endgame tables seen through the protocol: the root filter's lines, probes
// inside the search, and games that must end in mate or hold the draw.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine_process.h"
#include "../syzygy_dir.h"

namespace {

const int T = 20000;


const std::regex IgnoringLine("info string ignoring ([a-h][1-8][a-h][1-8][nbrq]?) as per Syzygy");
const std::regex ScoreAndTbhits("info depth \\d+ .*score (cp|mate) (-?\\d+) .*nodes (\\d+) .*tbhits (\\d+) .*");

struct Search {
    bool done = false;
    std::string best;
    std::vector<std::string> ignored;  // in the order printed
    bool ignoredAfterInfo = false;     // an ignoring line came after a progress line
    std::string scoreKind;
    int score = 0;
    unsigned long long nodes = 0, tbhits = 0;
};

Search runSearch(EngineProcess &engine, const std::string &position, const std::string &go) {
    Search s;
    EXPECT_TRUE(engine.send(position));
    EXPECT_TRUE(engine.send(go));
    std::string bestLine, ponder;
    std::vector<std::string> before;
    s.done = engine.waitFor("bestmove", T * timeScale(), &bestLine, &before);
    bool sawInfo = false;
    for (const auto &line : before) {
        std::smatch m;
        if (std::regex_match(line, m, IgnoringLine)) {
            s.ignored.push_back(m[1]);
            if (sawInfo) s.ignoredAfterInfo = true;
        } else if (line.rfind("info depth", 0) == 0) {
            sawInfo = true;
            if (std::regex_match(line, m, ScoreAndTbhits)) {
                s.scoreKind = m[1];
                s.score = std::stoi(m[2]);
                s.nodes = std::stoull(m[3]);
                s.tbhits = std::stoull(m[4]);
            }
        }
    }
    if (s.done) EXPECT_TRUE(parseBestmove(bestLine, &s.best, &ponder)) << bestLine;
    return s;
}

bool loadTables(EngineProcess &engine, const std::string &dir) {
    bool ok = false;
    auto lines = engine.transcript({"setoption name SyzygyPath value " + dir}, T * timeScale(), &ok);
    return ok && lines.size() == 2 && lines[0] == "info string found 35 tablebases";
}

}  // namespace

TEST(SyzygyProtocol, RootFilterLinesComeFirstAndRejectedMovesAreNeverPlayed) {
    REQUIRE_TABLES(dir);
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(loadTables(engine, dir));

    struct Case {
        const char *position;
        const char *go;
        std::multiset<std::string> ignored;
    };
    const Case cases[] = {
        // winning root: the queen moves that hang her
        {"position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go depth 6", {"b1e4", "b1f5"}},
        // under-promotions that only draw
        {"position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1", "go depth 6", {"a7a8n", "a7a8b"}},
        // only the pawn push wins: even the en-passant capture is dropped
        {"position fen k7/8/8/3pP3/8/8/8/K7 w - d6 0 1", "go depth 6", {"a1b1", "a1a2", "a1b2", "e5d6"}},
        // the filter stays off with a castling right, with searchmoves and
        // with several lines, and for positions larger than the tables
        {"position fen 4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "go depth 4", {}},
        {"position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go depth 4 searchmoves b1e4 b1b4", {}},
        {"position fen 8/8/8/4k3/8/8/8/KQRB4 w - - 0 1", "go depth 4", {}},
    };
    for (const auto &c : cases) {
        Search s = runSearch(engine, c.position, c.go);
        ASSERT_TRUE(s.done) << c.position;
        EXPECT_EQ(std::multiset<std::string>(s.ignored.begin(), s.ignored.end()), c.ignored) << c.position;
        EXPECT_FALSE(s.ignoredAfterInfo) << c.position;
        for (const auto &m : s.ignored) EXPECT_NE(s.best, m) << c.position;
    }

    ASSERT_TRUE(engine.transcript({"setoption name MultiPV value 2"}, T * timeScale(), nullptr).size() == 1);
    Search multi = runSearch(engine, "position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go depth 4");
    EXPECT_TRUE(multi.ignored.empty());

    // Once the tables are released the filter is silent.
    engine.transcript({"setoption name MultiPV value 1", "setoption name SyzygyPath value <empty>"}, T * timeScale(),
                      nullptr);
    Search released = runSearch(engine, "position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go depth 4");
    EXPECT_TRUE(released.ignored.empty());
}

// The fingerprint of the probes inside the search: on one thread from
// cleared tables, a fixed-depth search visits exactly these nodes and
// probes, as bench's count fingerprints the search. A won or lost table
// position that no longer cuts its subtree off, or a probe made where none
// should be, changes them.
TEST(SyzygyProtocol, SearchProbesTablesItSimplifiesInto) {
    REQUIRE_TABLES(dir);
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    // Five men each; a capture leads into a four-man table.
    struct Case {
        const char *fen;
        unsigned long long nodes, tbhits;
    };
    const Case cases[] = {
        {"8/8/8/4k3/8/8/1p6/KQR5 w - - 0 1", 4422, 122},
        {"8/8/4k3/8/2b5/8/4P3/4K2R w - - 0 1", 7512, 55},
        {"8/8/3k4/8/2n5/8/3PK3/4R3 b - - 0 1", 4663, 31},  // the side that loses the table
        {"8/8/8/8/2k5/8/1pP5/1K1R4 b - - 0 1", 1834, 219},
    };
    auto search = [&engine](const Case &c) {
        engine.transcript({"ucinewgame"}, T * timeScale(), nullptr);
        return runSearch(engine, std::string("position fen ") + c.fen, "go depth 8");
    };
    for (const Case &c : cases) {
        Search without = search(c);
        ASSERT_TRUE(without.done) << c.fen;
        EXPECT_EQ(without.tbhits, 0u) << c.fen;
    }
    ASSERT_TRUE(loadTables(engine, dir));
    for (const Case &c : cases) {
        Search with = search(c);
        ASSERT_TRUE(with.done) << c.fen;
        EXPECT_EQ(with.nodes, c.nodes) << c.fen;
        EXPECT_EQ(with.tbhits, c.tbhits) << c.fen;
        EXPECT_TRUE(with.ignored.empty()) << c.fen;  // too many men for the root filter
    }
}

// The engine plays both sides from a won position and must mate within the
// move limit without ever choosing a move the root filter dropped; from a
// drawn position the defender must keep the draw.
TEST(SyzygyProtocol, ConvertsWinsAndHoldsDraws) {
    REQUIRE_TABLES(dir);
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(loadTables(engine, dir));

    struct Game {
        const char *fen;
        bool won;
        int maxPlies;
    };
    const Game games[] = {
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", true, 60},
        {"8/8/8/3k4/8/8/8/R3K3 w - - 0 1", true, 80},
        {"8/8/3k4/8/8/4K3/4P3/8 w - - 0 1", true, 120},
        {"8/8/8/3k4/8/1r6/8/R3K3 w - - 0 1", false, 30},
    };
    for (const auto &g : games) {
        std::string moves;
        bool mated = false;
        for (int ply = 0; ply < g.maxPlies && !mated; ply++) {
            std::string position = std::string("position fen ") + g.fen + (moves.empty() ? "" : " moves" + moves);
            Search s = runSearch(engine, position, "go depth 10");
            ASSERT_TRUE(s.done) << position;
            ASSERT_NE(s.best, "") << position;
            for (const auto &m : s.ignored) ASSERT_NE(s.best, m) << position;
            if (!g.won) {  // the draw may never slip to either side
                EXPECT_EQ(s.scoreKind, "cp") << position;
                EXPECT_LT(std::abs(s.score), 31000) << position;
            }
            mated = s.scoreKind == "mate" && s.score == 1;
            moves += " " + s.best;
        }
        if (g.won)
            EXPECT_TRUE(mated) << g.fen << " moves" << moves;
        else
            EXPECT_FALSE(mated) << g.fen << " moves" << moves;
    }
}

TEST(SyzygyProtocol, RootInTheTablesReportsTheirVerdictAtEveryDepth) {
    REQUIRE_TABLES(dir);
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(loadTables(engine, dir));

    // A won root shows the table win (or a mate the search found), a lost one
    // the table loss, a drawn one 0: never a score that swings with depth.
    // The win/draw/loss figures are as certain as the verdict.
    ASSERT_TRUE(engine.send("setoption name UCI_ShowWDL value true"));
    struct Case {
        const char *fen;
        int sign;
    };
    const Case cases[] = {
        {"8/8/3k4/8/8/4K3/4PR2/8 w - - 0 1", 1},
        {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", -1},
        {"8/8/4k3/3pP3/8/8/8/K7 w - d6 0 1", 0},
    };
    const std::regex Score("info depth \\d+ .*score (cp|mate) (-?\\d+) .*");
    const std::regex Wdl(".* wdl (\\d+) (\\d+) (\\d+) .*");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fen);
        ASSERT_TRUE(engine.send(std::string("position fen ") + c.fen));
        ASSERT_TRUE(engine.send("go depth 12"));
        std::vector<std::string> before;
        std::string best;
        ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best, &before));
        int lines = 0;
        for (const auto &line : before) {
            std::smatch m;
            if (!std::regex_match(line, m, Score)) continue;
            lines++;
            const int value = std::stoi(m[2]);
            if (m[1] == "mate")
                EXPECT_EQ(value > 0 ? 1 : -1, c.sign) << line;
            else
                EXPECT_EQ(value, 31128 * c.sign) << line;
            ASSERT_TRUE(std::regex_match(line, m, Wdl)) << line;
            const std::string expected = c.sign > 0 ? "1000 0 0" : c.sign < 0 ? "0 0 1000" : "0 1000 0";
            EXPECT_EQ(std::string(m[1]) + " " + std::string(m[2]) + " " + std::string(m[3]), expected) << line;
        }
        EXPECT_EQ(lines, 12);
    }
}

// A path list full of missing and repeated directories is answered as
// promptly as the one directory that holds tables: every table name is
// looked for in each directory, so missing ones must cost nothing.
TEST(SyzygyProtocol, ManyMissingOrRepeatedDirectoriesAreAnsweredPromptly) {
    REQUIRE_TABLES(dir);
    std::string paths;
    for (int i = 0; i < 20000; i++) paths += "/nonexistent-veltrane/d" + std::to_string(i) + ";";
    for (int i = 0; i < 100; i++) paths += dir + ";";
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(loadTables(engine, paths));
    ASSERT_TRUE(engine.send("isready"));
    EXPECT_TRUE(engine.waitFor("readyok", T * timeScale()));
}
