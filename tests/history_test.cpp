/*
 * Checks how the search learns move ordering and evaluation corrections by calling the update
 * functions on one search thread and reading its tables directly. The fixture builds that thread
 * and a position after two pawn moves, and its accessors pick the table cells a knight move should
 * touch. Several tests write the two earlier moves into the thread's stacks, run an update,
 * compare cells with hand-computed numbers, then read back through the lookup functions. In a list
 * of tried quiets the last move is the one that caused the cutoff, and those before it are
 * penalised.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "search/history.h"
#include "test_setup.h"

namespace {

const Move B1C3 = makeMove(1, 18, NORMAL_MOVE);
const Move G1F3 = makeMove(6, 21, NORMAL_MOVE);
const Move E2E4 = makeMove(12, 28, NORMAL_MOVE);
const Move D2D4 = makeMove(11, 27, NORMAL_MOVE);
const Move E7E5 = makeMove(52, 36, NORMAL_MOVE);

// After 1.d4 e5, white to move; the node sits at height 2.
struct HistoryFixture : ::testing::Test {
    SearchThread *thread = nullptr;
    // The earlier moves are read at H - 1 and H - 2, so 2 is the smallest height at which both
    // indexes exist.
    static constexpr int H = 2;

    void SetUp() override {
        testSetup();
        thread = createThreadPool(1);
        // A fatal failure here keeps the test body from running, so the tests can use thread
        // without checking it again.
        ASSERT_NE(thread, nullptr);
        boardFromFEN(&thread->board, "rnbqkbnr/pppp1ppp/8/4p3/3P4/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 2", 0);
    }
    void TearDown() override { deleteThreadPool(thread); }

    // Writes the stack entries a real search would have left on the way to height H. The piece is
    // PAWN even when oneBack is NULL_MOVE, so a lookup has to go by the move and not by the piece.
    void setEarlierMoves(Move twoBack, Move oneBack) {
        thread->moveStack[H - 2] = twoBack;
        thread->pieceStack[H - 2] = PAWN;
        thread->moveStack[H - 1] = oneBack;
        thread->pieceStack[H - 1] = PAWN;
    }
    int16_t &bf(Move m) { return thread->butterfly[WHITE][moveFrom(m)][moveTo(m)]; }
    // The fixed indexes are the earlier move's piece and destination, so this cell is meaningful
    // only after setEarlierMoves and only for knight moves. The same holds for fm.
    int16_t &cm(Move m) { return thread->continuation[0][PAWN][36][KNIGHT][moveTo(m)]; }  // after ...e5
    int16_t &fm(Move m) { return thread->continuation[1][PAWN][27][KNIGHT][moveTo(m)]; }  // after d4
    bool zero(const void *p, size_t n) {
        const unsigned char *b = (const unsigned char *)p;
        for (size_t i = 0; i < n; i++)
            if (b[i]) return false;
        return true;
    }
};

}  // namespace

TEST_F(HistoryFixture, RootTouchesOnlyKillersAndButterfly) {
    // The order matters: G1F3 is last and so counts as the cutoff move. At depth 5 the step is 5 *
    // 5 * 32 = 800, added to G1F3 and taken from the two moves before it.
    Move quiets[] = {B1C3, E2E4, G1F3};
    updateHistoryHeuristics(thread, quiets, 3, 0, 5);

    EXPECT_EQ(thread->killers[0][0], G1F3);
    EXPECT_EQ(thread->killers[0][1], NONE_MOVE);
    EXPECT_EQ(bf(G1F3), 800);
    EXPECT_EQ(bf(B1C3), -800);
    EXPECT_EQ(bf(E2E4), -800);
    // Height 0 has no earlier moves, so an update that looked for them would leave a nonzero byte
    // in one of these tables.
    EXPECT_TRUE(zero(thread->counterMoves, sizeof(thread->counterMoves)));
    EXPECT_TRUE(zero(thread->continuation, sizeof(thread->continuation)));

    Move k1, k2, counter;
    getRefutationMoves(thread, 0, &k1, &k2, &counter);
    EXPECT_EQ(k1, G1F3);
    EXPECT_EQ(counter, NONE_MOVE);
}

TEST_F(HistoryFixture, BothEarlierMovesFeedEveryTable) {
    setEarlierMoves(D2D4, E7E5);
    Move quiets[] = {B1C3, G1F3};
    updateHistoryHeuristics(thread, quiets, 2, H, 4);

    // The reply is filed under the side, piece and destination of the move it answers, here
    // Black's pawn arriving on 36.
    EXPECT_EQ(thread->counterMoves[BLACK][PAWN][36], G1F3);
    for (Move m : {G1F3, B1C3}) {
        const int expected = m == G1F3 ? 512 : -512;
        EXPECT_EQ(bf(m), expected);
        EXPECT_EQ(cm(m), expected);
        EXPECT_EQ(fm(m), expected);
    }

    Move k1, k2, counter;
    getRefutationMoves(thread, H, &k1, &k2, &counter);
    EXPECT_EQ(counter, G1F3);

    // Three different values, so that outputs swapped between the tables would show.
    bf(G1F3) = 100;
    cm(G1F3) = -30;
    fm(G1F3) = 7;
    int hist, cmhist, fmhist;
    getHistory(thread, G1F3, H, &hist, &cmhist, &fmhist);
    EXPECT_EQ(hist, 100);
    EXPECT_EQ(cmhist, -30);
    EXPECT_EQ(fmhist, 7);

    Move list[4] = {E2E4, E2E4, G1F3, B1C3};
    int scores[4] = {11, 11, 11, 11};
    // Start 2 and length 2 select the last two moves. Scores are overwritten, not added to the 11:
    // G1F3 gets 100 - 30 + 7 = 77 and B1C3 gets 3 * -512 = -1536.
    getHistoryScores(thread, list, scores, 2, 2, H);
    EXPECT_EQ(scores[0], 11);  // before start: untouched
    EXPECT_EQ(scores[1], 11);
    EXPECT_EQ(scores[2], 77);
    EXPECT_EQ(scores[3], -1536);
}

TEST_F(HistoryFixture, AfterNullMoveOnlyFollowUpLearns) {
    setEarlierMoves(D2D4, NULL_MOVE);
    Move quiets[] = {B1C3, G1F3};
    updateHistoryHeuristics(thread, quiets, 2, H, 4);

    EXPECT_TRUE(zero(thread->counterMoves, sizeof(thread->counterMoves)));
    EXPECT_TRUE(zero(thread->continuation[0], sizeof(thread->continuation[0])));
    // The move two back is still d4, so the follow-up table learns as usual: 4 * 4 * 32 = 512.
    EXPECT_EQ(fm(G1F3), 512);
    EXPECT_EQ(fm(B1C3), -512);
    EXPECT_EQ(bf(G1F3), 512);

    Move k1, k2, counter;
    getRefutationMoves(thread, H, &k1, &k2, &counter);
    EXPECT_EQ(counter, NONE_MOVE);

    // A stale counter-move history entry under the null move's slot is not read
    thread->continuation[0][PAWN][moveTo(NULL_MOVE)][KNIGHT][21] = 999;
    int hist, cmhist, fmhist;
    getHistory(thread, G1F3, H, &hist, &cmhist, &fmhist);
    EXPECT_EQ(cmhist, 0);
    EXPECT_EQ(fmhist, 512);
    int score;
    // quiets + 1 leaves G1F3 alone in the list. Its score is 512 from butterfly plus 512 from the
    // follow-up table; reading the stale entry would add 999.
    getHistoryScores(thread, quiets + 1, &score, 0, 1, H);
    EXPECT_EQ(score, 1024);
}

TEST_F(HistoryFixture, ShallowFirstMoveCutoffSkipsHistory) {
    setEarlierMoves(D2D4, E7E5);
    Move quiets[] = {G1F3};
    // With a single quiet tried at depth 3, the killer and the counter-move are stored but the
    // history tables stay zero. The same call at depth 4 below does write them.
    updateHistoryHeuristics(thread, quiets, 1, H, 3);
    EXPECT_EQ(thread->killers[H][0], G1F3);
    EXPECT_EQ(thread->counterMoves[BLACK][PAWN][36], G1F3);
    EXPECT_TRUE(zero(thread->butterfly, sizeof(thread->butterfly)));
    EXPECT_TRUE(zero(thread->continuation, sizeof(thread->continuation)));

    updateHistoryHeuristics(thread, quiets, 1, H, 4);
    EXPECT_EQ(bf(G1F3), 512);
    EXPECT_EQ(cm(G1F3), 512);
    EXPECT_EQ(fm(G1F3), 512);
    EXPECT_EQ(thread->killers[H][1], NONE_MOVE);  // same killer twice does not shift
}

TEST_F(HistoryFixture, UpdateArithmetic) {
    setEarlierMoves(D2D4, E7E5);
    // start value, depth, rewarded?, expected value in all three tables
    const struct {
        int start, depth;
        bool reward;
        int expected;
    } cases[] = {
        {0, 4, true, 512},        {0, 4, false, -512},         {0, 20, true, 12800},
        {0, 31, true, 12800},  // bonus capped at 400
        {0, 1, true, 32},      // a later move at depth 1 still learns
        {16384, 20, true, 16384}, {-16384, 20, false, -16384}, {16384, 1, true, 16384},
        {-16384, 20, true, 9216}, {16384, 20, false, -9216},   {1000, 4, false, 457},  // 1000 - 512 - 31
        {-1000, 4, false, -1481},  // the decay truncates towards zero
        {-1000, 4, true, -457},    // -1000 + 512 + 31
        {3000, 10, false, -785},   // 3000 - 3200 - 585
    };
    for (const auto &c : cases) {
        // The earlier moves were set once before the loop, so the cases rely on this reset leaving
        // moveStack and pieceStack as they are.
        resetThreadPool(thread);
        bf(B1C3) = cm(B1C3) = fm(B1C3) = (int16_t)c.start;
        // B1C3 is rewarded when it stands last and penalised when it stands first. Two moves in
        // the list also keep the shallow single-move exception from applying at depth 1.
        Move rewarded[] = {G1F3, B1C3};
        Move penalised[] = {B1C3, G1F3};
        updateHistoryHeuristics(thread, c.reward ? rewarded : penalised, 2, H, c.depth);
        EXPECT_EQ(bf(B1C3), c.expected) << c.start << " depth " << c.depth;
        EXPECT_EQ(cm(B1C3), c.expected) << c.start << " depth " << c.depth;
        EXPECT_EQ(fm(B1C3), c.expected) << c.start << " depth " << c.depth;
    }
}

TEST_F(HistoryFixture, KillerSlots) {
    const struct {
        Move before0, before1, best, after0, after1;
    } cases[] = {
        {NONE_MOVE, NONE_MOVE, G1F3, G1F3, NONE_MOVE},
        {B1C3, NONE_MOVE, G1F3, G1F3, B1C3},
        {G1F3, B1C3, G1F3, G1F3, B1C3},  // already first: unchanged
        {B1C3, G1F3, G1F3, G1F3, B1C3},  // second moves up
        {B1C3, E2E4, G1F3, G1F3, B1C3},  // oldest falls out
    };
    for (const auto &c : cases) {
        thread->killers[5][0] = c.before0;
        thread->killers[5][1] = c.before1;
        // Both slots are seeded by hand, so each case tests one step of the shift on its own.
        updateKillerMoves(thread, 5, c.best);
        EXPECT_EQ(thread->killers[5][0], c.after0);
        EXPECT_EQ(thread->killers[5][1], c.after1);
    }
}

TEST_F(HistoryFixture, CaptureHistoryRewardsOnlyTheNoisyCutoff) {
    const Move takes = makeMove(27, 36, NORMAL_MOVE);  // d4xe5
    // The indexes are the mover's side and piece, the destination, and the captured piece, which
    // comes from the board since the move does not carry it.
    int16_t &entry = thread->captureHistory[WHITE][PAWN][36][PAWN];
    for (const auto &c : {std::pair<Move, int>{takes, 512}, {G1F3, -512}}) {
        resetThreadPool(thread);
        // The same capture is the only one tried in both runs. It gains 512 when it is the cutoff
        // move and loses 512 when a quiet move cut instead.
        updateCaptureHistory(thread, &takes, 1, c.first, 4);
        EXPECT_EQ(entry, c.second);
    }
    // Nothing else moves
    entry = 0;
    EXPECT_TRUE(zero(thread->captureHistory, sizeof(thread->captureHistory)));
}

// The correction entry is a running average of the error, weighted by depth
// up to 16/256, in 1/256 centipawn within plus or minus 64 centipawns; the
// static evaluation reads it through the record's scale.
TEST_F(HistoryFixture, CorrectionHistoryAveragesTheErrorOfItsPlacement) {
    // A local copy lets the scale change from case to case without altering the shared record.
    SearchParameters params = HandWrittenParameters;
    thread->params = &params;
    int16_t &entry = *correctionHistoryEntry(thread, &thread->board);
    // The new entry is (old * (256 - w) + error * 256 * w) / 256 with w = min(depth + 1, 16). For
    // 1000, error -5 and depth 20: (1000 * 240 - 1280 * 16) / 256 = 857 after truncation.
    const struct {
        int start, error, depth, expected;
    } cases[] = {
        {0, 10, 3, 40},            // weight 4: 2560 * 4 / 256
        {1000, -5, 20, 857},       // weight capped at 16
        {16000, 500, 15, 16024},   // the error is clamped to 64 centipawns first
        {16384, 1000, 30, 16384},  // the entry never leaves its range
        {-16384, -1000, 30, -16384},
    };
    for (const auto &c : cases) {
        entry = (int16_t)c.start;
        updateCorrectionHistory(thread, c.error, c.depth, H);
        EXPECT_EQ(entry, c.expected) << c.start << " " << c.error << " " << c.depth;
    }

    entry = 10 * CORRECTION_GRAIN;
    // The scale is a percentage: with an entry of 10 centipawns, scale 50 gives 30 + 5 = 35.
    for (const auto &c : {std::pair<int, int>{0, 30}, {100, 40}, {50, 35}, {200, 50}}) {
        params.correctionHistoryScale = c.first;
        EXPECT_EQ(correctedEvaluation(thread, 30, H), c.second) << c.first;
    }

    // The other side to move has its own entries
    boardFromFEN(&thread->board, "rnbqkbnr/pppp1ppp/8/4p3/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 2", 0);
    // The scale is still 200, so an entry shared between the sides would give 50 here.
    EXPECT_EQ(correctedEvaluation(thread, 30, H), 30);
    EXPECT_EQ(entry, 10 * CORRECTION_GRAIN);
}

// The non-pawn tables key each colour's entry by where that colour's other
// pieces stand: a pawn move keeps both entries, a knight move changes only
// its colour's. The continuation table's entry is that of the last two
// moves, none after a null move. Every table's scale adds its share.
TEST_F(HistoryFixture, NonPawnAndContinuationCorrections) {
    // b is the thread's own board, not a copy, so loading a FEN into it changes what the update
    // and evaluation calls see.
    Board &b = thread->board;
    const Board start = b;
    int16_t *white = nonPawnCorrectionEntry(thread, &b, WHITE), *black = nonPawnCorrectionEntry(thread, &b, BLACK);
    EXPECT_NE(white, black);

    boardFromFEN(&b, "rnbqkbnr/pppp1ppp/8/4p3/3P4/4P3/PPP2PPP/RNBQKBNR w KQkq - 0 2", 0);
    EXPECT_EQ(nonPawnCorrectionEntry(thread, &b, WHITE), white);
    EXPECT_EQ(nonPawnCorrectionEntry(thread, &b, BLACK), black);
    boardFromFEN(&b, "rnbqkbnr/pppp1ppp/8/4p3/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq - 0 2", 0);
    EXPECT_NE(nonPawnCorrectionEntry(thread, &b, WHITE), white);
    EXPECT_EQ(nonPawnCorrectionEntry(thread, &b, BLACK), black);
    // The update below must meet the position for which white and black were looked up, or it
    // would write to other entries.
    b = start;

    setEarlierMoves(D2D4, E7E5);
    int16_t *cont = continuationCorrectionEntry(thread, H);
    ASSERT_NE(cont, nullptr);
    // The older move's piece and square come first, then the newer move's.
    EXPECT_EQ(cont, &thread->continuationCorrection[WHITE][PAWN][27][PAWN][36]);
    setEarlierMoves(D2D4, NULL_MOVE);
    EXPECT_EQ(continuationCorrectionEntry(thread, H), nullptr);
    // With the null move still in place there would be no continuation entry to update, and cont
    // would stay zero.
    setEarlierMoves(D2D4, E7E5);

    // One update moves every table's entry alike
    updateCorrectionHistory(thread, 10, 3, H);
    EXPECT_EQ(*white, 40);
    EXPECT_EQ(*black, 40);
    EXPECT_EQ(*cont, 40);
    EXPECT_EQ(*correctionHistoryEntry(thread, &b), 40);

    SearchParameters params = HandWrittenParameters;
    thread->params = &params;
    *correctionHistoryEntry(thread, &b) = 8 * CORRECTION_GRAIN;
    *white = 4 * CORRECTION_GRAIN;
    *black = 2 * CORRECTION_GRAIN;
    *cont = -20 * CORRECTION_GRAIN;
    // The entries are 8, 4, 2 and -20 centipawns. Each scale is a percentage, and the two non-pawn
    // entries are summed under one scale: 30 + 8 + (4 + 2) - 20 = 24 with all three at 100.
    const struct {
        int pawnKing, nonPawn, continuation, expected;
    } cases[] = {
        {0, 0, 0, 30},  {100, 0, 0, 38},     {0, 50, 0, 33},  // (4 + 2) / 2
        {0, 0, 50, 20}, {100, 100, 100, 24},
    };
    for (const auto &c : cases) {
        params.correctionHistoryScale = c.pawnKing;
        params.nonPawnCorrectionScale = c.nonPawn;
        params.continuationCorrectionScale = c.continuation;
        EXPECT_EQ(correctedEvaluation(thread, 30, H), c.expected)
            << c.pawnKing << " " << c.nonPawn << " " << c.continuation;
    }
}
