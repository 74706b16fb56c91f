// go, stop, ponderhit, ucinewgame and their output, driven through the
// engine's standard input and output.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"

namespace {

const int T = 10000;

const std::set<std::string> StartMoves = {
    "a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3", "d2d4", "e2e3", "e2e4",
    "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3",
};

const std::regex ProgressLine("info depth (\\d+) seldepth \\d+ multipv (\\d+) score (cp|mate) -?\\d+ "
                              "((lowerbound|upperbound) )?time \\d+ nodes (\\d+) nps (\\d+) tbhits \\d+ hashfull \\d+ "
                              "pv ((?:[a-h][1-8][a-h][1-8][nbrq]? )*)");

struct Progress {
    int depth = 0;
    int multipv = 0;
    unsigned long long nodes = 0;
    long long nps = 0;
    std::string bound;  // "lowerbound", "upperbound" or empty
    std::vector<std::string> pv;
};

bool parseProgress(const std::string &line, Progress *p) {
    std::smatch m;
    if (!std::regex_match(line, m, ProgressLine)) return false;
    p->depth = std::stoi(m[1]);
    p->multipv = std::stoi(m[2]);
    p->nodes = std::stoull(m[6]);
    p->nps = std::stoll(m[7]);
    p->bound = m[5];
    p->pv = splitWords(m[8]);
    return true;
}

// Runs the commands, then reads up to the bestmove line. Every "info depth"
// line that is not a current-move line must be a well-formed progress line.
struct SearchResult {
    bool gotBestmove = false;
    std::string bestmoveLine, best, ponder;
    std::vector<Progress> progress;
    std::vector<std::string> otherLines;
};

SearchResult search(EngineProcess &engine, const std::vector<std::string> &commands, int timeoutMs) {
    SearchResult r;
    for (const auto &c : commands) EXPECT_TRUE(engine.send(c));
    std::vector<std::string> before;
    r.gotBestmove = engine.waitFor("bestmove", timeoutMs, &r.bestmoveLine, &before);
    for (const auto &l : before) {
        Progress p;
        if (parseProgress(l, &p))
            r.progress.push_back(p);
        else if (l.find(" currmove ") == std::string::npos)
            r.otherLines.push_back(l);
    }
    if (r.gotBestmove) EXPECT_TRUE(parseBestmove(r.bestmoveLine, &r.best, &r.ponder)) << '"' << r.bestmoveLine << '"';
    return r;
}

// Lines printed during the next ms milliseconds.
std::vector<std::string> linesFor(EngineProcess &engine, int ms) {
    std::vector<std::string> lines;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !engine.readLine(line, left)) break;
        lines.push_back(line);
    }
    return lines;
}

int countBestmoves(const std::vector<std::string> &lines) {
    int n = 0;
    for (const auto &l : lines) n += l.rfind("bestmove", 0) == 0;
    return n;
}

// After a search has answered: nothing more is pending, the loop is free.
void expectIdle(EngineProcess &engine) {
    bool ok = false;
    auto lines = engine.transcript({}, T * timeScale(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(countBestmoves(lines), 0) << "a second bestmove line for one go";
}

}  // namespace

TEST(SearchCommands, GoDepthOnePrintsOneProgressLineAndOneBestmove) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    SearchResult r = search(engine, {"position startpos", "go depth 1"}, T * timeScale());
    ASSERT_TRUE(r.gotBestmove);
    EXPECT_TRUE(r.otherLines.empty()) << r.otherLines.front();
    ASSERT_EQ(r.progress.size(), 1u);
    EXPECT_EQ(r.progress[0].depth, 1);
    EXPECT_EQ(r.progress[0].multipv, 1);
    EXPECT_EQ(r.progress[0].nps % 1000, 0);
    ASSERT_FALSE(r.progress[0].pv.empty());
    EXPECT_EQ(r.best, r.progress[0].pv[0]);
    EXPECT_TRUE(StartMoves.count(r.best)) << r.best;
    if (r.progress[0].pv.size() > 1)
        EXPECT_EQ(r.ponder, r.progress[0].pv[1]);
    else
        EXPECT_EQ(r.bestmoveLine, "bestmove " + r.best + " ");
    expectIdle(engine);
}

TEST(SearchCommands, GoDepthCompletesEachDepthInOrder) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    SearchResult r = search(engine, {"position startpos moves e2e4 e7e5 g1f3", "go depth 6"}, T * timeScale());
    ASSERT_TRUE(r.gotBestmove);
    ASSERT_FALSE(r.progress.empty());
    int depth = 0;
    unsigned long long nodes = 0;
    for (const auto &p : r.progress) {
        EXPECT_GE(p.depth, depth);
        EXPECT_GE(p.nodes, nodes);
        depth = p.depth;
        nodes = p.nodes;
    }
    EXPECT_EQ(depth, 6);
    const Progress &last = r.progress.back();
    ASSERT_FALSE(last.pv.empty());
    EXPECT_EQ(r.best, last.pv[0]);
    expectIdle(engine);
}

TEST(SearchCommands, MultiPVLinesStartWithDifferentMoves) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    struct Case {
        const char *go;
        int lines;
        std::set<std::string> roots;
    };
    const Case cases[] = {
        {"go depth 4", 3, StartMoves},
        // pvLines is the smaller of MultiPV and the moves to search.
        {"go depth 4 searchmoves e2e4 d2d4", 2, {"e2e4", "d2d4"}},
        // A move named twice is one candidate, not two lines.
        {"go depth 4 searchmoves e2e4 e2e4 d2d4 e2e4", 2, {"e2e4", "d2d4"}},
    };
    bool ok = false;
    engine.transcript({"setoption name MultiPV value 3", "position startpos"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.go);
        SearchResult r = search(engine, {c.go}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        std::vector<std::set<int>> seen(5);
        std::vector<std::set<std::string>> firstMoves(5);
        std::string lineOneAtDepth4;
        for (const auto &p : r.progress) {
            ASSERT_LE(p.depth, 4);
            seen[p.depth].insert(p.multipv);
            ASSERT_FALSE(p.pv.empty());
            EXPECT_TRUE(c.roots.count(p.pv[0])) << p.pv[0];
            firstMoves[p.depth].insert(p.pv[0]);
            if (p.depth == 4 && p.multipv == 1) lineOneAtDepth4 = p.pv[0];
        }
        std::set<int> expected;
        for (int i = 1; i <= c.lines; i++) expected.insert(i);
        for (int d = 1; d <= 4; d++) {
            EXPECT_EQ(seen[d], expected) << "depth " << d;
            EXPECT_EQ(firstMoves[d].size(), static_cast<size_t>(c.lines)) << "depth " << d;
        }
        EXPECT_EQ(r.best, lineOneAtDepth4);
    }
}

TEST(SearchCommands, SearchmovesAndPositionsWithoutMoves) {
    // An empty set: nothing to play, the answer is the null move; a position
    // without legal moves first says why with a depth-0 line.
    struct Case {
        const char *position;
        const char *go;
        std::set<std::string> allowed;
        const char *gameOver;
    };
    const Case cases[] = {
        {"position startpos", "go depth 3 searchmoves e2e4", {"e2e4"}, nullptr},
        {"position startpos", "go depth 3 searchmoves a2a3 h2h4", {"a2a3", "h2h4"}, nullptr},
        // Move texts count wherever they stand in the line, but restrict the
        // root only after "searchmoves".
        {"position startpos", "go depth 2 a2a3", StartMoves, nullptr},
        {"position startpos", "go a2a3 depth 2 searchmoves", {"a2a3"}, nullptr},
        {"position startpos", "go depth 3 searchmoves e9e9", {}, nullptr},
        // Checkmate and stalemate.
        {"position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
         "go depth 3",
         {},
         "info depth 0 score mate 0"},
        {"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go depth 3", {}, "info depth 0 score cp 0"},
        {"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go wtime 1000 btime 1000", {}, "info depth 0 score cp 0"},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    // A search first, so that stale results of an earlier search would show.
    ASSERT_TRUE(search(engine, {"position startpos", "go depth 5"}, T * timeScale()).gotBestmove);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.position) + " / " + c.go);
        SearchResult r = search(engine, {c.position, c.go}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        if (c.allowed.empty())
            EXPECT_EQ(r.bestmoveLine, "bestmove 0000 ");
        else
            EXPECT_TRUE(c.allowed.count(r.best)) << r.bestmoveLine;
        if (c.gameOver) {
            EXPECT_TRUE(r.progress.empty());
            EXPECT_EQ(r.otherLines, std::vector<std::string>{c.gameOver});
        }
    }
    // With win/draw/loss figures on, the game-over line carries its certain result.
    bool ok = false;
    engine.transcript({"setoption name UCI_ShowWDL value true"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    const std::pair<const char *, const char *> over[] = {
        {"position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
         "info depth 0 score mate 0 wdl 0 0 1000"},
        {"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0 wdl 0 1000 0"},
    };
    for (const auto &[position, line] : over) {
        SearchResult r = search(engine, {position, "go depth 3"}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        EXPECT_EQ(r.otherLines, std::vector<std::string>{line});
    }
    expectIdle(engine);
}

TEST(SearchCommands, OddGoLinesStillGiveOneBestmove) {
    // Missing values, words that are not numbers, negative numbers and a
    // prefix match. A line that sets a limit (a clock, a depth, a fixed
    // time) ends by itself; one without any searches until "stop", as GUIs
    // expect of a bare "go".
    struct Case {
        const char *line;
        bool endsByItself;
    };
    const Case cases[] = {
        {"go", false},
        {"go wtime", true},
        {"go depth", false},
        {"go movetime", false},
        {"go movestogo", false},
        {"go winc", false},
        {"go btime 1000 binc", true},
        {"go depth abc", false},
        {"go movetime xyz", false},
        {"go depth -1", true},
        {"go movetime -5", true},
        {"go wtime -1000", true},
        {"go wtime 100 btime 100 movestogo 0", true},
        {"go wtime 99999999999999999999 depth 2", true},
        {"gox", false},
        {"go depth 2 depth", false},
        // An empty searchmoves list leaves nothing to search, but with no limit
        // the search is still an infinite one: its answer waits for stop.
        {"go  depth  2", true},
        {"go searchmoves", false},
        {"go ponder", false},
        {"go nodes", true},
        {"go mate", false},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SearchResult r;
        if (c.endsByItself) {
            r = search(engine, {c.line}, T * timeScale());
        } else {
            ASSERT_TRUE(engine.send(c.line));
            EXPECT_EQ(countBestmoves(linesFor(engine, 300)), 0) << "ended without a stop";
            r = search(engine, {"stop"}, T * timeScale());
        }
        ASSERT_TRUE(r.gotBestmove);
        if (std::string(c.line) != "go searchmoves") EXPECT_TRUE(StartMoves.count(r.best)) << r.best;
        expectIdle(engine);
    }
}

TEST(SearchCommands, NodeAndMateLimitsEndTheSearchByThemselves) {
    const char *mateInTwo = "position fen r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1";
    struct Case {
        const char *position, *go;
        unsigned long long maxNodes;
        int maxDepth;
        const char *best;
    };
    const Case cases[] = {
        {"position startpos", "go nodes 5000", 5000, 0, nullptr},
        // The clock is far away: the node limit ends it first.
        {"position startpos", "go wtime 600000 btime 600000 nodes 3000", 3000, 0, nullptr},
        // A 64-bit limit far beyond reach: the depth ends it.
        {"position startpos", "go nodes 99999999999999999999 depth 3", ~0ull, 3, nullptr},
        {mateInTwo, "go mate 2", ~0ull, 0, "d5f6"},
        {mateInTwo, "go mate 2 nodes 2000000", 2000000, 0, "d5f6"},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.go);
        SearchResult r = search(engine, {c.position, c.go}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        ASSERT_FALSE(r.progress.empty());
        EXPECT_LE(r.progress.back().nodes, c.maxNodes);
        if (c.maxDepth) EXPECT_EQ(r.progress.back().depth, c.maxDepth);
        if (c.best)
            EXPECT_EQ(r.best, c.best);
        else
            EXPECT_TRUE(StartMoves.count(r.best)) << r.best;
        expectIdle(engine);
    }
}

// A line that failed outside its window still shows a line to follow: a
// GUI draws an empty pv as a row of question marks. Bounds are printed only
// once a search has run a few seconds, so this one runs long, on a busy
// middlegame whose windows fail often.
TEST(SearchCommands, BoundLinesCarryAPrincipalVariation) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    SearchResult r = search(
        engine,
        {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "go movetime 8000"},
        (8000 + T) * timeScale());
    ASSERT_TRUE(r.gotBestmove);
    int bounds = 0;
    for (const auto &p : r.progress) {
        if (p.bound.empty()) continue;
        bounds++;
        EXPECT_FALSE(p.pv.empty()) << p.bound << " line at depth " << p.depth << " has no moves";
    }
    // A line that ends in a bare "pv" does not even read as a progress line.
    for (const auto &l : r.otherLines) {
        const bool bound = l.find(" upperbound ") != std::string::npos || l.find(" lowerbound ") != std::string::npos;
        bounds += bound;
        EXPECT_FALSE(bound) << l;
    }
    if (bounds == 0) GTEST_SKIP() << "no window failed after the first seconds in this run";
}

// Lines the main thread prints while a search reports must never land inside
// one of the search's lines.
TEST(SearchCommands, LinesOfTwoThreadsNeverInterleave) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    engine.transcript({"setoption name MultiPV value 8", "position startpos"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    const std::string refusal = "info string cannot change Threads while a search runs";
    std::string burst;
    for (int i = 0; i < 50; i++) burst += "setoption name Threads value 1\n";
    for (int round = 0; round < 20; round++) {
        // The first depths report many lines a millisecond: the refusals are
        // printed among them.
        ASSERT_TRUE(engine.send("go infinite"));
        std::string first;
        ASSERT_TRUE(engine.waitFor("info depth", T * timeScale(), &first));
        ASSERT_TRUE(engine.sendRaw(burst));
        SearchResult r = search(engine, {"stop"}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        for (const auto &l : r.otherLines) ASSERT_EQ(l, refusal) << "round " << round;
    }
}

TEST(SearchCommands, InfiniteSearchRunsUntilStop) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos"));
    ASSERT_TRUE(engine.send("go infinite"));
    EXPECT_EQ(countBestmoves(linesFor(engine, 700)), 0);
    // isready is answered at once while the search runs.
    ASSERT_TRUE(engine.send("isready"));
    std::vector<std::string> before;
    ASSERT_TRUE(engine.waitFor("readyok", 1000 * timeScale(), nullptr, &before));
    EXPECT_EQ(countBestmoves(before), 0);
    SearchResult r = search(engine, {"stop"}, T * timeScale());
    ASSERT_TRUE(r.gotBestmove);
    EXPECT_TRUE(StartMoves.count(r.best)) << r.best;
    expectIdle(engine);
    // The loop accepts the next search normally.
    EXPECT_TRUE(search(engine, {"go depth 2"}, T * timeScale()).gotBestmove);
}

// Roots where the search ends by itself at once: it must still wait for stop.
TEST(SearchCommands, InfiniteSearchThatEndsEarlyHoldsItsMoveUntilStop) {
    struct Case {
        const char *position;
        const char *go;
        const char *stop;
    };
    const Case cases[] = {
        {"position fen 8/8/8/4k3/8/8/8/4K3 w - - 0 1", "go infinite", "stop"},  // every depth at once
        {"position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "go infinite", "stop"},
        {"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "go infinite", "stop"},  // stalemate
        {"position startpos", "go infinite depth 2", "stop"},
        // A stop with blanks after it is still a stop.
        {"position fen 8/8/8/4k3/8/8/8/4K3 w - - 0 1", "go infinite", "stop \t "},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.position) + " / " + c.go);
        ASSERT_TRUE(engine.send(c.position));
        ASSERT_TRUE(engine.send(c.go));
        EXPECT_EQ(countBestmoves(linesFor(engine, 500)), 0);
        SearchResult r = search(engine, {c.stop}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        expectIdle(engine);
    }
}

TEST(SearchCommands, PonderHoldsTheMoveUntilPonderhitOrStop) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos moves e2e4"));
    struct Case {
        const char *go;
        const char *release;
    };
    const Case cases[] = {
        // Finishes its depth at once, but must hold the move back.
        {"go ponder depth 1", "ponderhit"},
        // The movetime is used up while pondering, so ponderhit ends it soon.
        {"go ponder movetime 200", "ponderhit"},
        {"go ponder wtime 600000 btime 600000", "stop"},
        {"go ponder infinite", "stop"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.go);
        ASSERT_TRUE(engine.send(c.go));
        EXPECT_EQ(countBestmoves(linesFor(engine, 700)), 0);
        auto started = std::chrono::steady_clock::now();
        SearchResult r = search(engine, {c.release}, T * timeScale());
        ASSERT_TRUE(r.gotBestmove);
        EXPECT_FALSE(r.best.empty());
        EXPECT_NE(r.best, "a1a1");
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(took, 3000 * timeScale());
        expectIdle(engine);
    }
}

TEST(SearchCommands, RequestsRightAfterGoAreNotLost) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos"));
    struct Case {
        const char *lines;
    };
    // Written in one piece, so the request usually arrives before the go
    // thread has set up its search.
    const Case cases[] = {
        {"go infinite\nstop\n"},
        {"go ponder infinite\nstop\n"},
        {"go ponder depth 2\nponderhit\n"},
        {"go ponder wtime 1000 btime 1000\nponderhit\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        for (int i = 0; i < 50; i++) {
            ASSERT_TRUE(engine.sendRaw(c.lines));
            std::string line, best;
            ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &line)) << "round " << i;
            ASSERT_TRUE(parseBestmove(line, &best, nullptr)) << line;
            // A move exists, so a stopped search still names one.
            EXPECT_TRUE(StartMoves.count(best)) << line;
        }
        expectIdle(engine);
    }
}

TEST(SearchCommands, ManyGoStopPairsInARow) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    std::string burst = "position startpos\n";
    const int pairs = 300;
    for (int i = 0; i < pairs; i++) burst += i % 2 ? "go infinite\nstop\n" : "go wtime 5000 btime 5000\nstop\n";
    burst += "isready\n";
    ASSERT_TRUE(engine.sendRaw(burst));
    std::vector<std::string> lines;
    ASSERT_TRUE(engine.waitFor("readyok", 60000 * timeScale(), nullptr, &lines));
    int bestmoves = 0;
    for (const auto &l : lines) {
        if (l.rfind("bestmove", 0) != 0) continue;
        std::string best;
        EXPECT_TRUE(parseBestmove(l, &best, nullptr)) << l;
        EXPECT_TRUE(StartMoves.count(best)) << l;
        bestmoves++;
    }
    EXPECT_EQ(bestmoves, pairs);
    expectIdle(engine);
}

TEST(SearchCommands, SecondGoWaitsForTheFirstBestmove) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos"));
    ASSERT_TRUE(engine.send("go infinite"));
    ASSERT_TRUE(engine.send("go depth 1"));
    EXPECT_EQ(countBestmoves(linesFor(engine, 700)), 0);
    ASSERT_TRUE(engine.send("stop"));
    std::string first, second;
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &first));
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &second));
    EXPECT_TRUE(parseBestmove(first, nullptr, nullptr)) << first;
    EXPECT_TRUE(parseBestmove(second, nullptr, nullptr)) << second;
    expectIdle(engine);
}

TEST(SearchCommands, QuitDuringASearchExitsAtOnce) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EngineProcess engine;
        ASSERT_TRUE(engine.start());
        bool ok = false;
        engine.transcript({"setoption name Threads value " + std::to_string(threads)}, T * timeScale(), &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(engine.send("go infinite"));
        linesFor(engine, 300);
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.send("quit"));
        ExitResult r = engine.waitExit(5000 * timeScale());
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << r.status;
        EXPECT_LT(took, 1000 * timeScale());
    }
}

TEST(SearchCommands, ThreadsOptionSetsTheSearchThreads) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    engine.transcript({"setoption name Threads value 4", "position startpos"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(engine.send("go infinite"));
    linesFor(engine, 300);
    // Main thread, the go thread (search thread 0) and three more.
    EXPECT_GE(engine.procStatus("Threads"), 5);
    SearchResult r = search(engine, {"stop"}, T * timeScale());
    ASSERT_TRUE(r.gotBestmove);
    EXPECT_TRUE(StartMoves.count(r.best)) << r.best;
    // A depth-limited search with four threads ends by itself.
    r = search(engine, {"go depth 8"}, 30000 * timeScale());
    ASSERT_TRUE(r.gotBestmove);
    EXPECT_TRUE(StartMoves.count(r.best)) << r.best;
}

TEST(SearchCommands, ThousandsOfSearchesLeakNoThreads) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos moves d2d4"));
    long vmAfterWarmup = -1;
    for (int i = 0; i < 2000; i++) {
        ASSERT_TRUE(engine.send("go depth 1"));
        std::string line;
        ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &line)) << "search " << i;
        if (i == 99) vmAfterWarmup = engine.procStatus("VmSize");
    }
    expectIdle(engine);
    // A finished go thread that is never joined keeps its stack mapped:
    // 1900 of them would add gigabytes of address space.
    long vmAtEnd = engine.procStatus("VmSize");
    ASSERT_GT(vmAfterWarmup, 0);
    EXPECT_LT(vmAtEnd - vmAfterWarmup, 1024L * 1024) << "kB of address space gained";
    // The main thread, at most one go thread not yet reclaimed, and a
    // sanitizer's helper thread.
    EXPECT_LE(engine.procStatus("Threads"), 4);
}

// Nodes of the last progress line of each search in commands, run in
// order, every go waiting for its bestmove; empty when a search failed.
std::vector<unsigned long long> searchNodesInOrder(EngineProcess &engine, const std::vector<std::string> &commands) {
    std::vector<unsigned long long> nodes;
    std::vector<std::string> pending;
    for (const std::string &c : commands) {
        pending.push_back(c);
        if (c.rfind("go", 0) != 0) continue;
        SearchResult r = search(engine, pending, 60000 * timeScale());
        pending.clear();
        if (!r.gotBestmove || r.progress.empty()) return {};
        nodes.push_back(r.progress.back().nodes);
    }
    bool ok = false;
    engine.transcript(pending, T * timeScale(), &ok);
    return ok ? nodes : std::vector<unsigned long long>{};
}

TEST(SearchCommands, UcinewgameAndClearHashForgetEverythingLearned) {
    // With one thread a depth-limited search is deterministic, so after
    // ucinewgame or Clear Hash it must repeat a fresh process's node count
    // exactly: in both evaluations (the network's turns on its correction
    // and capture histories and the quiescence table store), on a small
    // table where entries compete, and in the tuning build with settings
    // that read more of the threads' state.
    const std::string kiwipete = "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    const std::string network = "setoption name UseNetwork value true";
    // The table's generation grows by 4 a search and a new game keeps it:
    // the process's 64th search runs at generation 0, where empty entries
    // weigh as much as new ones, and may differ. After 62 searches the new
    // game's first is the 63rd, the last before that.
    std::vector<std::string> lastBeforeWrap = {"position startpos moves e2e4"};
    lastBeforeWrap.insert(lastBeforeWrap.end(), 62, "go depth 1");
    struct Case {
        const char *name;
        bool usesNetwork;
        std::string engine;
        std::vector<std::string> options, earlier, probe;
    };
    const std::vector<Case> cases = {
        {"hand-written",
         false,
         defaultEnginePath(),
         {},
         {kiwipete, "go depth 7"},
         {"position startpos moves e2e4 c7c5 g1f3", "go depth 8"}},
        {"hand-written, Hash 2, a short search before",
         false,
         defaultEnginePath(),
         {"setoption name Hash value 2"},
         {"position startpos moves e2e4", "go depth 1"},
         {"position startpos", "go depth 12"}},
        {"hand-written, Hash 2, 62 searches before",
         false,
         defaultEnginePath(),
         {"setoption name Hash value 2"},
         lastBeforeWrap,
         {kiwipete, "go depth 9"}},
        {"network, Hash 2, a game before",
         true,
         defaultEnginePath(),
         {network, "setoption name Hash value 2"},
         {kiwipete, "go depth 8", "setoption name MultiPV value 3", "position startpos moves d2d4", "go depth 7",
          "setoption name MultiPV value 1", "position startpos moves d2d4 d7d5 c2c4", "go nodes 20000"},
         {"position startpos", "go depth 9", "position startpos moves e2e4 e7e5", "go depth 9",
          "position startpos moves e2e4 e7e5 g1f3 b8c6", "go depth 9"}},
        {"network, Hash 2, 62 searches before",
         true,
         defaultEnginePath(),
         {network, "setoption name Hash value 2"},
         lastBeforeWrap,
         {"position startpos moves e2e4 c7c5 g1f3", "go depth 11"}},
        // A window from depth 1 on would centre on the previous search's score.
        {"network, window from depth 1",
         true,
         VELTRANE_ENGINE_TUNE,
         {network, "setoption name WindowDepth value 1"},
         {kiwipete, "go depth 6"},
         {"position startpos", "go depth 10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(VELTRANE_HAS_EMBEDDED_NETWORK)
        if (c.usesNetwork) continue;
#endif
        std::vector<std::string> fresh = c.options;
        fresh.insert(fresh.end(), c.probe.begin(), c.probe.end());
        EngineProcess freshEngine;
        ASSERT_TRUE(freshEngine.start(c.engine));
        const std::vector<unsigned long long> expected = searchNodesInOrder(freshEngine, fresh);
        ASSERT_FALSE(expected.empty());
        for (const char *forget : {"ucinewgame", "setoption name Clear Hash"}) {
            SCOPED_TRACE(forget);
            std::vector<std::string> later = c.options;
            later.insert(later.end(), c.earlier.begin(), c.earlier.end());
            later.push_back(forget);
            later.insert(later.end(), c.probe.begin(), c.probe.end());
            EngineProcess engine;
            ASSERT_TRUE(engine.start(c.engine));
            std::vector<unsigned long long> nodes = searchNodesInOrder(engine, later);
            ASSERT_GE(nodes.size(), expected.size());
            nodes.erase(nodes.begin(), nodes.end() - expected.size());
            EXPECT_EQ(nodes, expected);
        }
    }
}

TEST(SearchCommands, ClearHashIsRefusedDuringASearch) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("position startpos"));
    ASSERT_TRUE(engine.send("go infinite"));
    ASSERT_TRUE(engine.send("setoption name Clear Hash"));
    std::string line;
    EXPECT_TRUE(engine.waitFor("info string cannot use Clear Hash while a search runs", T * timeScale(), &line));
    ASSERT_TRUE(engine.send("stop"));
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale()));
    bool ok = false;
    EXPECT_EQ(engine.transcript({"setoption name Clear Hash"}, T * timeScale(), &ok),
              std::vector<std::string>{"info string cleared the transposition and history tables"});
    EXPECT_TRUE(ok);
}
