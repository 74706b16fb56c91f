// The go line read into a limits record, without running anything; the
// win/draw/loss model and the weaker player's choice of line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "nnue/current.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "test_setup.h"
#include "uci/strength.h"
#include "uci/commands.h"
#include "uci/wdl.h"

namespace {

struct Expect {
    const char *line;
    bool blackToMove;
    double timeLeft, increment, movesToGo, moveTime;
    int isInfinite, hasMoveTime, usesClock, hasDepthLimit, maxDepth;
    unsigned long long nodeLimit;
    int mateLimit, isPonder;
};

}  // namespace

TEST(GoLine, LimitsOfEachKeyword) {
    testSetup();
    const Expect cases[] = {
        // line                                              black  time  inc  mtg  mt   inf mt clk dl dep nodes mate pond
        {"go wtime 1000 btime 2000 winc 10 binc 20", false, 1000, 10, -1, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"go wtime 1000 btime 2000 winc 10 binc 20", true, 2000, 20, -1, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"go wtime 500 btime 500 movestogo 12", false, 500, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"go depth 5", false, 0, 0, -1, 0, 0, 0, 0, 1, 5, 0, 0, 0},
        {"go movetime 500", false, 0, 0, -1, 500, 0, 1, 0, 0, 0, 0, 0, 0},
        {"go infinite", false, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        // Nothing that would end the search: it runs until stopped.
        {"go", false, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"go winc 100 movestogo 3", false, 0, 100, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {"go ponder", false, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 1},
        {"go ponder wtime 900 btime 800", false, 900, 0, -1, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        // Node and mate limits alone run without a clock, beside one with it.
        {"go nodes 123456789012", false, 0, 0, -1, 0, 0, 0, 0, 0, 0, 123456789012ull, 0, 0},
        {"go nodes 0", false, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {"go nodes -5 depth 3", false, 0, 0, -1, 0, 0, 0, 0, 1, 3, 1, 0, 0},
        {"go wtime 6000 btime 6000 nodes 5000", false, 6000, 0, -1, 0, 0, 0, 1, 0, 0, 5000, 0, 0},
        {"go mate 3", false, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 3, 0},
        {"go mate 0", false, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"go mate 4 movetime 100", false, 0, 0, -1, 100, 0, 1, 0, 0, 0, 0, 4, 0},
        // A value keyword at the end reads as 0.
        {"go wtime", false, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"go depth", false, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.blackToMove ? " (black)" : ""));
        Board board;
        boardFromFEN(&board,
                     c.blackToMove ? "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1" : StartPosition, 0);
        SearchLimits l = parseGoLine(c.line, &board, 1);
        EXPECT_EQ(l.timeLeft, c.timeLeft);
        EXPECT_EQ(l.increment, c.increment);
        EXPECT_EQ(l.movesToGo, c.movesToGo);
        EXPECT_EQ(l.moveTime, c.moveTime);
        EXPECT_EQ(l.isInfinite, c.isInfinite);
        EXPECT_EQ(l.hasMoveTime, c.hasMoveTime);
        EXPECT_EQ(l.usesClock, c.usesClock);
        EXPECT_EQ(l.hasDepthLimit, c.hasDepthLimit);
        EXPECT_EQ(l.maxDepth, c.maxDepth);
        EXPECT_EQ(l.nodeLimit, c.nodeLimit);
        EXPECT_EQ(l.mateLimit, c.mateLimit);
        EXPECT_EQ(l.isPonder, c.isPonder);
        EXPECT_EQ(l.pvLines, 1);
        EXPECT_EQ(l.report, nullptr) << "the parser sets no reporter";
    }
}

TEST(GoLine, SearchmovesAndLineCount) {
    testSetup();
    Board board;
    boardFromFEN(&board, StartPosition, 0);
    char text[6];

    SearchLimits l = parseGoLine("go searchmoves e2e4 d2d4", &board, 3);
    EXPECT_EQ(l.hasSearchMoves, 1);
    EXPECT_EQ(l.pvLines, 2);
    moveToString(l.searchMoves[0], text, 0);
    EXPECT_STREQ(text, "e2e4");
    moveToString(l.searchMoves[1], text, 0);
    EXPECT_STREQ(text, "d2d4");

    l = parseGoLine("go searchmoves e9e9", &board, 1);
    EXPECT_EQ(l.hasSearchMoves, 1);
    EXPECT_EQ(l.pvLines, 0);

    // A move text without "searchmoves" is collected but restricts nothing.
    l = parseGoLine("go depth 3 e2e4", &board, 300);
    EXPECT_EQ(l.hasSearchMoves, 0);
    EXPECT_NE(l.searchMoves[0], NONE_MOVE);
    EXPECT_EQ(l.pvLines, 20);

    // No legal move at all: no line to search.
    boardFromFEN(&board, "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 0);
    EXPECT_EQ(parseGoLine("go depth 3", &board, 1).pvLines, 0);
}

TEST(WinDrawLoss, FiguresSumToAThousandAndFollowTheScore) {
    for (int material : {8, 20, 40, 60, 78}) {
        int prevWin = -1, prevLoss = 1001;
        for (int score = -3000; score <= 3000; score += 25) {
            int w, d, l;
            wdlFromScore(score, material, &w, &d, &l);
            SCOPED_TRACE("score " + std::to_string(score) + " material " + std::to_string(material));
            ASSERT_EQ(w + d + l, 1000);
            EXPECT_GE(w, 0);
            EXPECT_GE(d, 0);
            EXPECT_GE(l, 0);
            EXPECT_GE(w, prevWin) << "a better score never wins less";
            EXPECT_LE(l, prevLoss) << "a better score never loses more";
            prevWin = w, prevLoss = l;
            // The model is symmetric: the other side's view swaps win and loss.
            int w2, d2, l2;
            wdlFromScore(-score, material, &w2, &d2, &l2);
            EXPECT_EQ(w, l2);
            EXPECT_EQ(l, w2);
        }
        int w, d, l;
        wdlFromScore(0, material, &w, &d, &l);
        EXPECT_GT(d, 100) << "an even score is often a draw";
        wdlFromScore(1500, material, &w, &d, &l);
        EXPECT_GT(w, 900);
    }
    // Table wins and mates are certain, for either side.
    struct Case {
        int score, w, d, l;
    };
    const Case certain[] = {
        {TB_WIN - 5, 1000, 0, 0},
        {MATE - 3, 1000, 0, 0},
        {-TB_WIN + 9, 0, 0, 1000},
        {-MATE + 2, 0, 0, 1000},
    };
    for (const Case &c : certain) {
        int w, d, l;
        wdlFromScore(c.score, 30, &w, &d, &l);
        EXPECT_EQ(w, c.w) << c.score;
        EXPECT_EQ(d, c.d) << c.score;
        EXPECT_EQ(l, c.l) << c.score;
    }
}

TEST(WinDrawLoss, MaterialCountsBothSides) {
    testSetup();
    Board board;
    boardFromFEN(&board, StartPosition, 0);
    EXPECT_EQ(wdlMaterial(&board), 78);
    boardFromFEN(&board, "8/8/3k4/8/8/4K3/4PR2/8 w - - 0 1", 0);
    EXPECT_EQ(wdlMaterial(&board), 6);
}

TEST(StrengthLimit, ChoiceAmongLines) {
    // At the top of the range the best line is always played.
    const int close[4] = {50, 40, 30, 20};
    for (double r : {0.0, 0.5, 0.999}) EXPECT_EQ(chooseLine(close, 4, STRENGTH_MAX_ELO, r), 0);
    EXPECT_EQ(chooseLine(close, 1, STRENGTH_MIN_ELO, 0.9), 0) << "one line leaves no choice";

    // Lower down, near-equal lines are all played, the best most often.
    int picks[4] = {0, 0, 0, 0};
    for (int i = 0; i < 1000; i++) picks[chooseLine(close, 4, STRENGTH_MIN_ELO, i / 1000.0)]++;
    for (int k = 0; k < 4; k++) EXPECT_GT(picks[k], 0) << k;
    for (int k = 1; k < 4; k++) EXPECT_GT(picks[k - 1], picks[k]) << k;

    // Never a line beyond the loss cap, nor one that walks into a mate.
    const int cap = strengthMaxLoss(STRENGTH_MIN_ELO);
    const int blunders[4] = {100, 100 - cap - 1, -MATE + 5, -TB_WIN + 3};
    for (int i = 0; i < 1000; i++) EXPECT_EQ(chooseLine(blunders, 4, STRENGTH_MIN_ELO, i / 1000.0), 0);
    // Already mated whatever it plays: every line is as bad, none is excluded.
    const int lost[3] = {-MATE + 9, -MATE + 7, -MATE + 5};
    for (int i = 0; i < 100; i++) EXPECT_LT(chooseLine(lost, 3, 2000, i / 100.0), 3);

    // The budget grows, and the temperature and the lines to choose from
    // fall, with the Elo.
    for (int elo = STRENGTH_MIN_ELO + 100; elo <= STRENGTH_MAX_ELO; elo += 100) {
        EXPECT_GT(strengthNodes(elo), strengthNodes(elo - 100)) << elo;
        EXPECT_LT(strengthTemperature(elo), strengthTemperature(elo - 100)) << elo;
        EXPECT_LE(strengthLines(elo), strengthLines(elo - 100)) << elo;
    }
    EXPECT_GT(strengthLines(STRENGTH_MIN_ELO), 1);
    EXPECT_EQ(strengthNodes(0), strengthNodes(STRENGTH_MIN_ELO)) << "out-of-range settings are clamped";
}

// The weaker player runs its own short search (its node budget, fresh
// tables) and picks among the lines; whatever the random number, it never
// plays a move that lets the opponent mate at once while a line avoids it,
// and when every line allows one it plays the best-scored.
TEST(StrengthLimit, NeverWalksIntoMateInOne) {
    testSetup();
    initSearch();
    initTT(16);
    struct Case {
        const char *fen;
        int chess960;
        bool lost;
    };
    const Case cases[] = {
        {"4r1k1/5ppp/8/8/3R4/8/5PPP/6K1 w - - 0 1", 0, false},   // ...Re1 unless e1 or a square is covered
        {"5rk1/5ppp/8/8/8/3Q4/2B2PPP/6K1 b - - 0 1", 0, false},  // Qxh7 after ...h6 or ...Kh8
        {"k7/8/3b4/8/7q/8/5PPP/4K1R1 w G - 0 1", 1, false},      // castling into ...Qxh2
        {"kr6/8/3b4/8/8/8/r5PP/7K w - - 0 1", 0, true},          // every move allows ...Rb1
    };
    SearchThread *pool = createThreadPool(1);
    ASSERT_NE(pool, nullptr);
    const int elo = STRENGTH_MIN_ELO;
    const std::string go = "go nodes " + std::to_string(strengthNodes(elo));
    int hidden = 0;  // lines that allow a mate their score does not show
    for (const bool network : {false, true}) {
        char message[512];
        if (network && !setUseNetwork(true, message, sizeof message)) continue;  // a build without one
        for (const int multiPV : {1, 256})
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.fen) + (network ? " network" : "") + " MultiPV " + std::to_string(multiPV));
                Board board;
                ASSERT_EQ(boardFromFEN(&board, c.fen, c.chess960), nullptr);
                SearchLimits limits = parseGoLine(go.c_str(), &board, std::max(multiPV, strengthLines(elo)));
                limits.startTime = getRealTime();
                resetThreadPool(pool);
                clearTT();
                Move best = NONE_MOVE, ponder = NONE_MOVE;
                getBestMove(pool, &board, &limits, &best, &ponder);
                ASSERT_NE(best, NONE_MOVE);

                const SearchThread &t = pool[0];
                // A depth cut short can leave a move in two lines, the later
                // one from the depth before: the first is the move's line.
                auto firstLine = [&](Move m) {
                    for (int i = 0; i < limits.pvLines; i++)
                        if (t.lineBestMoves[i] == m) return i;
                    return -1;
                };
                auto scoreOf = [&](Move m) {
                    const int i = firstLine(m);
                    return i < 0 ? -MATE - 1 : t.lineScores[i];
                };
                std::string shown;  // the lines, for a failure's message
                for (int i = 0; i < limits.pvLines; i++) {
                    if (t.lineBestMoves[i] == NONE_MOVE) continue;
                    char text[6];
                    moveToString(t.lineBestMoves[i], text, board.chess960);
                    shown += std::string(" ") + text + " " + std::to_string(t.lineScores[i]);
                }
                SCOPED_TRACE("lines:" + shown);
                int safe = 0, bestScore = -MATE - 1;
                for (int i = 0; i < limits.pvLines; i++) {
                    if (t.lineBestMoves[i] == NONE_MOVE || firstLine(t.lineBestMoves[i]) != i) continue;
                    const bool allows = moveAllowsMateInOne(&board, t.lineBestMoves[i]);
                    safe += !allows;
                    hidden += allows && t.lineScores[i] > -MATE_BOUND;
                    bestScore = std::max(bestScore, t.lineScores[i]);
                }
                EXPECT_EQ(safe == 0, c.lost);
                for (int k = 0; k < 200; k++) {
                    Move reply = NONE_MOVE;
                    const Move m = strengthMove(&pool[0], &board, limits.pvLines, elo, best, &reply, (k + 0.5) / 200);
                    char text[6];
                    moveToString(m, text, board.chess960);
                    if (safe)
                        EXPECT_FALSE(moveAllowsMateInOne(&board, m)) << text;
                    else
                        EXPECT_EQ(scoreOf(m), bestScore) << text;
                }
            }
        if (network) setUseNetwork(false, message, sizeof message);
    }
    EXPECT_GT(hidden, 0) << "no line hides its mate from its score: the positions show nothing";
    deleteThreadPool(pool);
}
