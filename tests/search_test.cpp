#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "test_setup.h"
#include "uci/report.h"

namespace {

struct SearchResult {
    Move best, ponder;
    int score;        // thread 0's line 0 score at its last depth
    std::string out;  // everything printed
};

class SearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testSetup();
        initSearch();
        initTT(16);
    }

    void SetUp() override {
        pool = createThreadPool(1);
        ASSERT_NE(pool, nullptr);
        clearTT();
        IS_PONDERING.store(0);
        memset(&limits, 0, sizeof(limits));
        limits.hasDepthLimit = 1;
        limits.pvLines = 1;
        limits.movesToGo = -1;
        limits.report = printSearchReport;
    }

    void TearDown() override { deleteThreadPool(pool); }

    SearchResult run(Board *board, int depth, SearchThread *threads = nullptr) {
        limits.maxDepth = depth;
        limits.startTime = getRealTime();
        SearchResult r;
        ::testing::internal::CaptureStdout();
        getBestMove(threads ? threads : pool, board, &limits, &r.best, &r.ponder);
        r.out = ::testing::internal::GetCapturedStdout();
        r.score = (threads ? threads : pool)[0].lineScores[0];
        return r;
    }

    SearchResult run(const char *fen, int depth) {
        boardFromFEN(&board, fen, 0);
        return run(&board, depth);
    }

    SearchThread *pool = nullptr;
    SearchLimits limits;
    Board board;

    void checkMates();
    void checkLegalMoves(int positions);
};

std::vector<std::string> infoLines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("info depth ", 0) == 0) lines.push_back(line);
    return lines;
}

std::string moveText(Move m) {
    char str[6];
    moveToString(m, str, 0);
    return str;
}

// Value of "key N" in an info line, or the text after "pv " for key "pv".
std::string field(const std::string &line, const std::string &key) {
    size_t at = line.find(" " + key + " ");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    if (key == "pv") return line.substr(at);
    return line.substr(at, line.find(' ', at) - at);
}

std::string scoreText(const std::string &line) {
    size_t at = line.find(" score ");
    size_t end = line.find(" time ");
    return line.substr(at + 7, end - at - 7);
}

bool isLegal(Board *board, Move move) {
    Move moves[MOVE_LIST_SIZE];
    int count = genAllLegalMoves(board, moves);
    for (int i = 0; i < count; i++)
        if (moves[i] == move) return true;
    return false;
}

void playMoves(Board *board, const char *line) {
    std::istringstream in(line);
    for (std::string text; in >> text;) {
        Move moves[MOVE_LIST_SIZE];
        int count = genAllLegalMoves(board, moves), i = 0;
        while (i < count && moveText(moves[i]) != text) i++;
        ASSERT_LT(i, count) << "illegal move " << text;
        UndoInfo undo;
        applyMove(board, moves[i], &undo);
    }
}

void SearchTest::checkMates() {
    struct Case {
        const char *fen;
        int depth;
        const char *score;
        const char *best;
    };
    // Quiet moves are pruned hard at shallow depths, so the quiet mates only
    // show from depth 7 to 10 on; depth 12 costs a few thousand nodes here.
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", 12, "mate 1", "a1a8"},  // back rank
        {"r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 0 1", 12, "mate 1", "f3f7"},
        {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 12, "mate 2", nullptr},  // rook ladder
        {"7k/R7/8/8/8/8/8/1R4K1 b - - 0 1", 12, "mate -1", "h8g8"},  // being mated
    };
    for (const Case &c : cases) {
        clearTT();
        SearchResult r = run(c.fen, c.depth);
        std::vector<std::string> lines = infoLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(scoreText(lines.back()), c.score) << c.fen;
        if (c.best) { EXPECT_EQ(moveText(r.best), c.best) << c.fen; }
        EXPECT_TRUE(isLegal(&board, r.best)) << c.fen;
    }
}

void SearchTest::checkLegalMoves(int positions) {
    std::mt19937 rng(12345);
    int searched = 0;
    for (int game = 0; searched < positions && game < 1000; game++) {
        Board b;
        boardFromFEN(&b, StartPosition, 0);
        const int plies = 8 + (int)(rng() % 60);
        bool over = false;
        for (int p = 0; p < plies && !over; p++) {
            Move moves[MOVE_LIST_SIZE];
            int count = genAllLegalMoves(&b, moves);
            if (count == 0 || b.halfMoveCounter >= 100) {
                over = true;
                break;
            }
            UndoInfo undo;
            applyMove(&b, moves[rng() % count], &undo);
        }
        Move moves[MOVE_LIST_SIZE];
        const int legal = genAllLegalMoves(&b, moves);
        SearchResult r = run(&b, 1 + searched % 5);
        if (legal == 0)
            EXPECT_EQ(r.best, NONE_MOVE);
        else {
            ASSERT_TRUE(isLegal(&b, r.best)) << moveText(r.best);
            if (r.ponder != NONE_MOVE) {
                UndoInfo undo;
                applyMove(&b, r.best, &undo);
                EXPECT_TRUE(isLegal(&b, r.ponder)) << moveText(r.ponder);
            }
        }
        searched++;
    }
    EXPECT_EQ(searched, positions);
}

}  // namespace

TEST_F(SearchTest, InfoLineFormatAndOneLinePerDepth) {
    SearchResult r = run(StartPosition, 1);
    std::vector<std::string> lines = infoLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "only the info line is printed";

    // "info depth %d seldepth %d multipv %d score %s %d%stime %d nodes %llu
    //  nps %d tbhits %llu hashfull %d pv <moves> "
    const std::string &line = lines[0];
    EXPECT_EQ(line.rfind("info depth 1 seldepth ", 0), 0u) << line;
    EXPECT_EQ(field(line, "multipv"), "1");
    EXPECT_EQ(scoreText(line).rfind("cp ", 0), 0u) << line;
    EXPECT_NE(line.find(" time "), std::string::npos);
    EXPECT_EQ(field(line, "nodes"), std::to_string(pool[0].nodes));
    EXPECT_EQ(field(line, "tbhits"), "0");
    EXPECT_EQ(line.back(), ' ') << "every pv move is followed by a space";
    EXPECT_EQ(field(line, "pv"), moveText(r.best) + " ");

    // Deeper searches print exactly one exact line per depth before 2.5 s
    clearTT();
    r = run(StartPosition, 6);
    lines = infoLines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (int d = 1; d <= 6; d++) {
        EXPECT_EQ(field(lines[d - 1], "depth"), std::to_string(d));
        EXPECT_EQ(lines[d - 1].find("bound"), std::string::npos);
    }
    EXPECT_EQ(field(lines.back(), "pv").substr(0, 5), moveText(r.best) + " ");
    EXPECT_TRUE(isLegal(&board, r.best));
    EXPECT_TRUE(r.ponder != NONE_MOVE);
}

TEST(SearchScore, UciScoreText) {
    struct Case {
        int score;
        const char *kind;
        int number;
    };
    const Case cases[] = {
        {MATE - 1, "mate", 1},         {MATE - 2, "mate", 1},           {MATE - 3, "mate", 2},
        {-MATE + 2, "mate", -1},       {-MATE + 4, "mate", -2},         {-MATE, "mate", 0},
        {MATE_BOUND - 1, "cp", 31999}, {-MATE_BOUND + 1, "cp", -31999}, {0, "cp", 0},
    };
    for (const Case &c : cases) {
        const char *kind;
        int number;
        scoreToUci(c.score, &kind, &number);
        EXPECT_STREQ(kind, c.kind) << c.score;
        EXPECT_EQ(number, c.number) << c.score;
    }
}

TEST_F(SearchTest, FindsMatesWithTheirDistance) { checkMates(); }

TEST_F(SearchTest, RootWithoutLegalMoves) {
    struct Case {
        const char *fen;
        const char *score;
    };
    const Case cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "mate 0 upperbound"},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "cp 0"},
    };
    for (const Case &c : cases) {
        SearchResult r = run(c.fen, 3);
        EXPECT_EQ(r.best, NONE_MOVE) << c.fen;
        EXPECT_EQ(r.ponder, NONE_MOVE) << c.fen;
        EXPECT_EQ(moveText(r.best), "a1a1");
        std::vector<std::string> lines = infoLines(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(scoreText(lines.back()), c.score) << c.fen;
        EXPECT_EQ(field(lines.back(), "pv"), "") << "the line is empty";
    }

    // The go command sends no line at all when it finds no root move: the
    // depths run without output and no earlier move leaks into the result.
    run(StartPosition, 2);
    limits.pvLines = 0;
    SearchResult r = run(cases[0].fen, 3);
    EXPECT_EQ(r.best, NONE_MOVE);
    EXPECT_EQ(r.ponder, NONE_MOVE);
    EXPECT_EQ(r.out, "");
}

TEST_F(SearchTest, RepetitionScoresByNodeParity) {
    // The black king has a single move each turn; after this history its only
    // move repeats the initial position for the third time.
    boardFromFEN(&board, "k7/8/8/2N5/8/8/8/1R5K w - - 0 1", 0);
    playMoves(&board, "h1g1 a8a7 g1h1 a7a8 h1g1 a8a7 g1h1");
    SearchResult r = run(&board, 4);
    std::vector<std::string> lines = infoLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Depth d visits the root as node 2d - 1 and the drawn child as node 2d,
    // whose bit 1 alternates: +1, -1, +1, -1 for the root.
    const char *expected[] = {"cp 1", "cp -1", "cp 1", "cp -1"};
    for (int d = 0; d < 4; d++) EXPECT_EQ(scoreText(lines[d]), expected[d]) << lines[d];
    EXPECT_EQ(moveText(r.best), "a7a8");
}

TEST_F(SearchTest, MultiPVLinesStartWithDifferentMoves) {
    limits.pvLines = 3;
    SearchResult r = run(StartPosition, 5);
    std::vector<std::string> lines = infoLines(r.out);
    ASSERT_EQ(lines.size(), 15u) << r.out;
    for (int d = 0; d < 5; d++) {
        std::string first[3];
        for (int k = 0; k < 3; k++) {
            const std::string &line = lines[3 * d + k];
            EXPECT_EQ(field(line, "depth"), std::to_string(d + 1));
            EXPECT_EQ(field(line, "multipv"), std::to_string(k + 1));
            first[k] = field(line, "pv").substr(0, 4);
        }
        EXPECT_NE(first[0], first[1]);
        EXPECT_NE(first[0], first[2]);
        EXPECT_NE(first[1], first[2]);
    }
    EXPECT_EQ(field(lines[12], "pv").substr(0, 4), moveText(r.best));
    EXPECT_EQ(pool[0].lineBestMoves[0], r.best);
}

TEST_F(SearchTest, RootMoveFilters) {
    const char *fen = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1";
    boardFromFEN(&board, fen, 0);
    Move moves[MOVE_LIST_SIZE];
    int count = genAllLegalMoves(&board, moves);
    Move mate = NONE_MOVE, quiet = NONE_MOVE;
    for (int i = 0; i < count; i++) {
        if (moveText(moves[i]) == "a1a8") mate = moves[i];
        if (moveText(moves[i]) == "g1f1") quiet = moves[i];
    }
    ASSERT_NE(mate, NONE_MOVE);
    ASSERT_NE(quiet, NONE_MOVE);

    // searchmoves: only the listed move is searched
    limits.hasSearchMoves = 1;
    limits.searchMoves[0] = quiet;
    SearchResult r = run(fen, 4);
    EXPECT_EQ(r.best, quiet);

    // A rejected move is never played, however good
    memset(limits.searchMoves, 0, sizeof(limits.searchMoves));
    limits.hasSearchMoves = 0;
    limits.rejectedRootMoves[5] = mate;
    clearTT();
    r = run(fen, 4);
    EXPECT_NE(r.best, mate);
    EXPECT_TRUE(isLegal(&board, r.best));
}

TEST_F(SearchTest, ContemptFavoursTheSideToMove) {
    ContemptDrawPenalty = 10;
    ContemptComplexity = 5;
    run("4k3/8/8/8/8/8/8/4K2R b - - 0 1", 1);
    EXPECT_EQ(midgameOf(pool[0].contempt), -15);
    EXPECT_EQ(endgameOf(pool[0].contempt), -10);
    run("4k3/8/8/8/8/8/8/4K2R w - - 0 1", 1);
    EXPECT_EQ(midgameOf(pool[0].contempt), 15);
    EXPECT_EQ(endgameOf(pool[0].contempt), 10);
    ContemptDrawPenalty = ContemptComplexity = 0;
}

TEST_F(SearchTest, NeverPlaysAnIllegalMove) { checkLegalMoves(200); }

namespace {
// Puts the hand-written record back however the test ends.
struct RestoreParameters {
    const SearchParameters saved = HandWrittenParameters;
    ~RestoreParameters() { HandWrittenParameters = saved; }
};
}  // namespace

// The search features the hand-written mode leaves off, all on: mates keep
// their distances, and no position gets an illegal move.
TEST_F(SearchTest, OptionalFeaturesKeepTheSearchSound) {
    const RestoreParameters restore;
    SearchParameters &p = HandWrittenParameters;
    p.iirDepth = 4;
    p.razorDepth = 3;
    p.tableEvalAdjust = 1;
    p.qsTableStore = 1;
    p.singularNegativeExtension = 1;
    p.lmrTableCapture = 1;
    p.lmrBadNoisy = 1;
    p.captureHistoryDivisor = 32;
    p.correctionHistoryScale = 100;
    p.lmrCutNode = 2;
    p.lmrGivesCheck = 1;
    p.probCutTableSkip = 1;
    p.iirCutNodeDepth = 6;
    p.doubleExtensionMargin = 10;  // low, so that lines extend often
    p.lmrDeeperMargin = 50;
    p.lmrShallower = 1;
    p.nonPawnCorrectionScale = 50;
    p.continuationCorrectionScale = 50;
    p.historyPruningDepth = 6;
    p.tableCutNodeDepth = 5;
    p.tableCutHistory = 1;
    checkMates();
    checkLegalMoves(100);
}

// Each feature the records leave off, set by its option name as a tuner
// sets it, changes the search of a middlegame: the name reaches the field,
// and the search reads the field.
TEST_F(SearchTest, EachOptionalFeatureChangesTheSearch) {
    const RestoreParameters restore;
    const char *fen = "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8";
    auto nodesToDepth = [&](int depth) {
        deleteThreadPool(pool);
        pool = createThreadPool(1);
        clearTT();
        run(fen, depth);
        return pool[0].nodes;
    };
    const uint64_t base = nodesToDepth(12);

    struct Case {
        const char *option;
        int value;
    };
    const Case cases[] = {
        {"LMRCutNode", 2},
        {"LMRGivesCheck", 1},
        {"IIRCutNodeDepth", 6},
        {"DoubleExtensionMargin", 10},
        {"ProbCutTableSkip", 1},
        {"TableEvalAdjust", 1},
        {"TableEvalAdjust", 2},
        {"TableEvalAdjust", 3},
        {"TableEvalAdjust", 4},
        {"LMRBadNoisy", 1},
        {"CorrectionHistoryScale", 100},
        {"CaptureHistoryDivisor", 32},
        {"IIRDepth", 4},
        {"QSTableStore", 1},
        {"SingularNegativeExtension", 1},
        {"LMRTableCapture", 1},
        {"RazorDepth", 3},
        {"LMRDeeperMargin", 50},
        {"LMRShallower", 1},
        {"NonPawnCorrectionScale", 100},
        {"ContinuationCorrectionScale", 100},
        {"HistoryPruningDepth", 6},
        {"TableCutNodeDepth", 5},
        {"TableCutHistory", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.value));
        const SearchParameterOption *option = findSearchParameter(c.option);
        ASSERT_NE(option, nullptr);
        setSearchParameter(&HandWrittenParameters, option, c.value);
        EXPECT_NE(nodesToDepth(12), base);
        setSearchParameter(&HandWrittenParameters, option, getSearchParameter(&restore.saved, option));
    }
}

// With the table store on, the quiescence search leaves its result for
// the position, a ply below any main search entry, with the bound its window
// gives; a stand pat above beta stores the evaluation as a lower bound.
TEST_F(SearchTest, QuiescenceStoresItsResultsBelowTheMainSearch) {
    const RestoreParameters restore;
    HandWrittenParameters.qsTableStore = 1;
    // White's pawn takes the queen: a capture decides the value
    boardFromFEN(&board, "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1", 0);
    SearchProgress progress;
    memset(&progress, 0, sizeof(progress));
    limits.maxDepth = 1;
    newSearchThreadPool(pool, &board, &limits, &progress, 0);
    // Every search ends by raising the stop flag; this one starts without it
    pool->abortSignal->store(0);
    const int standPat = staticEvaluation(pool, 0);

    struct Case {
        int alpha, beta, bound;
    };
    const Case cases[] = {
        {-MATE, MATE, BOUND_EXACT},
        {-MATE, standPat + 1, BOUND_LOWER},    // the capture fails high
        {-MATE, standPat - 100, BOUND_LOWER},  // so does the stand pat
    };
    for (const Case &c : cases) {
        clearTT();
        PrincipalVariation pv;
        const int value = qsearch(pool, &pv, c.alpha, c.beta, 0);
        Move move;
        int ttValue, ttEval, ttDepth, ttBound;
        ASSERT_TRUE(getTTEntry(board.hash, &move, &ttValue, &ttEval, &ttDepth, &ttBound)) << c.beta;
        EXPECT_EQ(ttValue, value) << c.beta;
        EXPECT_EQ(ttEval, standPat) << c.beta;
        EXPECT_EQ(ttDepth, -1) << c.beta;
        EXPECT_EQ(ttBound, c.bound) << c.beta;
        if (c.beta > standPat) {
            EXPECT_GT(value, standPat + 500) << "the queen is won";
            EXPECT_EQ(moveText(move), "e4d5");
        }
    }
}

TEST(SearchWindowTest, WideningSequence) {
    SearchWindow w;
    initSearchWindow(&w, &HandWrittenParameters, 4, 50);  // shallow: the full window
    EXPECT_EQ(w.alpha, -MATE);
    EXPECT_EQ(w.beta, MATE);

    initSearchWindow(&w, &HandWrittenParameters, 5, 50);
    EXPECT_EQ(w.alpha, 36);
    EXPECT_EQ(w.beta, 64);

    // Depth 1 has no score of its own search to centre on, even when the
    // window depth would allow it: the centre is an earlier search's
    SearchParameters fromOne = HandWrittenParameters;
    fromOne.windowDepth = 1;
    initSearchWindow(&w, &fromOne, 1, 50);
    EXPECT_EQ(w.alpha, -MATE);
    EXPECT_EQ(w.beta, MATE);
    initSearchWindow(&w, &fromOne, 2, 50);
    EXPECT_EQ(w.alpha, 36);

    widenSearchWindow(&w, 10, 5);  // fail low: [alpha - 14, (alpha + beta) / 2]
    EXPECT_EQ(w.alpha, 22);
    EXPECT_EQ(w.beta, 50);
    EXPECT_EQ(w.delta, 21);
    EXPECT_EQ(w.searchDepth, 5);

    widenSearchWindow(&w, 80, 5);  // fail high: beta + 21, one ply shallower
    EXPECT_EQ(w.alpha, 22);
    EXPECT_EQ(w.beta, 71);
    EXPECT_EQ(w.delta, 31);
    EXPECT_EQ(w.searchDepth, 4);

    widenSearchWindow(&w, 90, 5);  // repeated fail highs keep lowering it
    EXPECT_EQ(w.beta, 102);
    EXPECT_EQ(w.delta, 46);
    EXPECT_EQ(w.searchDepth, 3);

    widenSearchWindow(&w, 20, 5);  // a fail low restores the full depth
    EXPECT_EQ(w.alpha, -24);
    EXPECT_EQ(w.beta, 62);
    EXPECT_EQ(w.searchDepth, 5);

    // Mate scores do not lower the depth; the window never leaves +-MATE
    initSearchWindow(&w, &HandWrittenParameters, 9, MATE - 10);
    EXPECT_EQ(w.beta, MATE);
    widenSearchWindow(&w, MATE - 3, 9);
    EXPECT_EQ(w.beta, MATE);
    EXPECT_EQ(w.searchDepth, 9);
    initSearchWindow(&w, &HandWrittenParameters, 9, -MATE + 20);
    EXPECT_EQ(w.alpha, -MATE + 6);
    widenSearchWindow(&w, -MATE + 3, 9);
    EXPECT_EQ(w.alpha, -MATE);
    EXPECT_EQ(w.beta, -MATE + 20);
}

TEST_F(SearchTest, StopSignalEndsAnInfiniteSearch) {
    limits.hasDepthLimit = 0;
    limits.isInfinite = 1;
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ABORT_SIGNAL.store(1);
    });
    SearchResult r = run(StartPosition, 0);
    stopper.join();
    EXPECT_TRUE(isLegal(&board, r.best));
    EXPECT_FALSE(infoLines(r.out).empty());
}

TEST_F(SearchTest, HelperThreadsSearchQuietly) {
    SearchThread *four = createThreadPool(4);
    ASSERT_NE(four, nullptr);
    boardFromFEN(&board, "r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14", 0);
    SearchResult r = run(&board, 8, four);
    EXPECT_TRUE(isLegal(&board, r.best));
    // One exact line per depth, all from thread 0
    EXPECT_EQ(infoLines(r.out).size(), 8u) << r.out;
    for (int i = 1; i < 4; i++) EXPECT_GT(four[i].nodes, 0u) << "thread " << i;
    deleteThreadPool(four);
}

TEST_F(SearchTest, SingleThreadIsDeterministic) {
    const char *fen = "4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24";
    SearchResult a = run(fen, 9);
    const uint64_t nodes = pool[0].nodes;

    // A fresh pool and table give the same search again
    deleteThreadPool(pool);
    pool = createThreadPool(1);
    clearTT();
    SearchResult b = run(fen, 9);
    EXPECT_EQ(pool[0].nodes, nodes);
    EXPECT_EQ(a.best, b.best);
    std::vector<std::string> la = infoLines(a.out), lb = infoLines(b.out);
    ASSERT_EQ(la.size(), lb.size());
    for (size_t i = 0; i < la.size(); i++) {
        EXPECT_EQ(field(la[i], "nodes"), field(lb[i], "nodes"));
        EXPECT_EQ(field(la[i], "pv"), field(lb[i], "pv"));
    }
}

// The nodes under the root moves add up to all the nodes but the root's
// own, and the best move's count is among them.
TEST_F(SearchTest, RootMoveNodesAddUp) {
    SearchResult r = run("4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24", 9);
    uint64_t sum = 0;
    for (uint64_t n : pool[0].rootMoveNodes) sum += n;
    // Each search of the root counts one node outside its moves
    EXPECT_LE(sum, pool[0].nodes);
    EXPECT_GE(sum, pool[0].nodes - 200);
    EXPECT_GT(pool[0].rootMoveNodes[r.best & 4095], 0u);

    // A new search starts from zero
    run("4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24", 1);
    sum = 0;
    for (uint64_t n : pool[0].rootMoveNodes) sum += n;
    EXPECT_LE(sum, pool[0].nodes);
}

TEST_F(SearchTest, NodeLimitStopsAllThreadsTogether) {
    const char *fen = "r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14";

    // Depth 1 always completes; its node count bounds a limit of 1.
    run(fen, 1);
    limits.hasDepthLimit = 0;
    const uint64_t depthOne = pool[0].nodes;

    SearchThread *four = createThreadPool(4);
    ASSERT_NE(four, nullptr);
    struct Case {
        uint64_t limit;
        SearchThread *threads;
        uint64_t slack;
    };
    // A lone thread compares at every node; helpers sum the pool every 64 nodes.
    const Case cases[] = {
        {1, pool, depthOne},       {1000, pool, 0},
        {1000000, pool, 0},        {1, four, 4 * (depthOne + 64)},
        {1000, four, 4 * 64 + 64}, {1000000, four, 4 * 64 + 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " nodes on " + std::to_string(c.threads->threadCount));
        clearTT();
        resetThreadPool(c.threads);
        limits.nodeLimit = c.limit;
        SearchResult r = run(&board, 0, c.threads);
        const uint64_t nodes = nodesSearchedThreadPool(c.threads);
        if (c.limit > depthOne) { EXPECT_GE(nodes, c.limit); }
        EXPECT_LE(nodes, std::max(c.limit, depthOne) + c.slack);
        EXPECT_TRUE(isLegal(&board, r.best));
        EXPECT_FALSE(infoLines(r.out).empty()) << "at least depth 1 is reported";
    }
    deleteThreadPool(four);
}

TEST_F(SearchTest, MateLimitStopsOnceTheMateIsProven) {
    // Nf6+ gxf6 Bxf7#; the node limit is only a safety net.
    limits.hasDepthLimit = 0;
    limits.mateLimit = 2;
    limits.nodeLimit = 50000000;
    SearchResult r = run("r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 0);
    EXPECT_EQ(moveText(r.best), "d5f6");
    EXPECT_EQ(r.score, MATE - 3);
    std::vector<std::string> lines = infoLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(scoreText(lines.back()), "mate 2");
    EXPECT_LT(pool[0].nodes, 1000000u) << "the search went on after the mate";

    // Asked for a mate in 1 only, it does not stop at the mate in 2.
    clearTT();
    limits.mateLimit = 1;
    limits.nodeLimit = 200000;
    r = run("r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 0);
    EXPECT_GE(pool[0].nodes, 200000u);
}

TEST_F(SearchTest, MultiPVLinesOfEachDepthComeInScoreOrder) {
    // Later lines are searched in windows centred on the first one and can
    // come out above it; each depth's lines are reported sorted.
    const char *fens[] = {
        "r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14",
        "4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24",
        "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
    };
    limits.pvLines = 3;
    for (const char *fen : fens) {
        SCOPED_TRACE(fen);
        clearTT();
        SearchResult r = run(fen, 10);
        std::vector<std::string> lines = infoLines(r.out);
        ASSERT_EQ(lines.size(), 30u) << r.out;
        for (int d = 0; d < 10; d++) {
            for (int k = 1; k < 3; k++) {
                const std::string &above = lines[3 * d + k - 1], &below = lines[3 * d + k];
                EXPECT_GE(std::stoi(field(above, "cp")), std::stoi(field(below, "cp"))) << above << "\n" << below;
            }
        }
        EXPECT_EQ(field(lines[27], "pv").substr(0, 4), moveText(r.best));
    }
}
