/*
 * Exercises the life of a search thread pool: creation, refusal for lack of memory, preparation
 * for a search, reset for a new game and deletion. A pool is one array of records, handled through
 * a pointer to its first record. The tests plant recognisable values in the records, call one pool
 * operation and check which values changed and which survived. The last test follows a single
 * record's board and its move and piece stacks through making and taking back moves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "board/movegen.h"
#include "platform/platform.h"
#include "search/thread.h"
#include "test_setup.h"

namespace {

// Compares raw bytes, so it works for any table layout and also covers padding inside entries. An
// empty range counts as zero.
bool allZero(const void *p, size_t n) {
    const unsigned char *b = (const unsigned char *)p;
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// The sizes come from sizeof on the members, which covers a whole table only while it is an array
// or struct inside the record. A table turned into a pointer would have just the pointer's bytes
// examined.
bool learningTablesZero(const SearchThread &t) {
    return allZero(&t.pawnKingTable, sizeof(t.pawnKingTable)) && allZero(t.killers, sizeof(t.killers))
           && allZero(t.counterMoves, sizeof(t.counterMoves)) && allZero(t.butterfly, sizeof(t.butterfly))
           && allZero(t.continuation, sizeof(t.continuation)) && allZero(t.captureHistory, sizeof(t.captureHistory))
           && allZero(t.correctionHistory, sizeof(t.correctionHistory))
           && allZero(t.nonPawnCorrection, sizeof(t.nonPawnCorrection))
           && allZero(t.continuationCorrection, sizeof(t.continuationCorrection));
}

// Equal positions: every field, and the history entries in use (a taken-back
// move leaves its slot beyond numMoves behind).
bool sameBoard(const Board *a, const Board *b) {
    // The history is a ring of uint64_t entries, so numMoves is reduced by its capacity. At an
    // exact multiple of the capacity the second comparison covers no entries.
    return memcmp(a, b, offsetof(Board, history)) == 0
           && memcmp(a->history, b->history, sizeof(uint64_t) * (a->numMoves % HISTORY_CAPACITY)) == 0;
}

// Puts a nonzero value in each table that learningTablesZero examines. A new learning table has to
// be added to both helpers, or a reset that forgets it would go unnoticed.
void dirtyLearningTables(SearchThread &t) {
    t.pawnKingTable.entries[123].key = 99;
    t.killers[7][1] = 1234;
    t.counterMoves[1][3][40] = 77;
    t.butterfly[0][12][28] = -500;
    t.continuation[1][5][63][0][8] = 321;
    // The network mode's tables
    t.captureHistory[0][4][17][6] = 45;
    // Using the last entry of this dimension catches a clear that stops short of the end.
    t.correctionHistory[1][CORRECTION_HISTORY_SIZE - 1] = -90;
    t.nonPawnCorrection[0][1][7] = 60;
    t.continuationCorrection[1][2][3][4][5] = -30;
}

}  // namespace

TEST(ThreadPool, CreatesAlignedZeroedRecordsWithOffsetStacks) {
    testSetup();
    // A record size that is a multiple of 64 keeps every record in the array on a 64-byte boundary
    // once the first one is. With the next check, each thread's nodes counter then starts on such
    // a boundary too.
    static_assert(sizeof(SearchThread) % 64 == 0);
    static_assert(offsetof(SearchThread, nodes) % 64 == 0);

    SearchThread *threads = createThreadPool(4);
    ASSERT_NE(threads, nullptr);
    EXPECT_EQ((uintptr_t)threads % 64, 0u);
    for (int i = 0; i < 4; i++) {
        const SearchThread &t = threads[i];
        EXPECT_EQ(t.index, i);
        EXPECT_EQ(t.threadCount, 4);
        EXPECT_EQ(t.pool, threads);
        // The stack pointers lead into the same record's storage, moved up by STACK_OFFSET so that
        // small negative indexes are valid. Copying a record byte by byte would leave the copy
        // pointing into the source's stacks.
        EXPECT_EQ(t.moveStack, t.moveStackData + STACK_OFFSET);
        EXPECT_EQ(t.evalStack, t.evalStackData + STACK_OFFSET);
        EXPECT_EQ(t.pieceStack, t.pieceStackData + STACK_OFFSET);
        // The four slots below index 0 must hold neutral values, so looking back from the first
        // plies finds no move and no stale score.
        for (int h = -4; h < 0; h++) {
            EXPECT_EQ(t.moveStack[h], NONE_MOVE);
            EXPECT_EQ(t.evalStack[h], 0);
            EXPECT_EQ(t.pieceStack[h], 0);
        }
        EXPECT_TRUE(learningTablesZero(t));
        EXPECT_EQ(t.nodes, 0u);
    }
    deleteThreadPool(threads);
}

TEST(ThreadPool, LargestPoolAndImpossiblePool) {
    testSetup();
    // The advertised maximum is several GB of records: refused only on a
    // machine without the memory for them.
    SearchThread *threads = createThreadPool(2048);
    // A null pool is excused only when the memory rule itself says the size does not fit; a null
    // result with enough memory still fails the test.
    if (!threads && !threadPoolFits(2048 * sizeof(SearchThread), 0, availableMemoryBytes()))
        GTEST_SKIP() << "this machine has too little free memory for 2048 search threads";
    ASSERT_NE(threads, nullptr);
    // Looking at the last record shows that initialisation ran through the whole array.
    EXPECT_EQ(threads[2047].index, 2047);
    EXPECT_EQ(threads[2047].pool, threads);
    EXPECT_EQ(threads[2047].moveStack[-1], NONE_MOVE);
    deleteThreadPool(threads);

    // Far more than any machine has: a clean refusal, not a crash.
    EXPECT_EQ(createThreadPool(1 << 30), nullptr);
    EXPECT_EQ(createThreadPool(0), nullptr);
}

// The rows follow one rule: a pool fits when it is at most three quarters of the available memory
// plus that of the pool it replaces. With 2 GB free and 2 GB replaced the limit is 3 GB, so a 3 GB
// pool fits.
TEST(ThreadPool, PoolsBeyondTheFreeMemoryAreRefused) {
    constexpr uint64_t GB = 1ull << 30;
    struct Case {
        // All three are byte counts, and available is 0 when the free memory is not known. In the
        // row with 1 << 63, a wrapped sum would be just under 1 << 62 and refuse the pool, while
        // the saturated sum accepts it.
        uint64_t pool, replaced, available;
        bool fits;
    } cases[] = {
        {3 * GB, 0, 4 * GB, true},  // three quarters exactly
        {3 * GB + 1, 0, 4 * GB, false},
        {7 * GB, 0, 8 * GB, false},             // 2048 threads on an 8 GB machine
        {3 * GB, 2 * GB, 2 * GB, true},         // the replaced pool's memory is freed
        {64 * GB, 0, 0, true},                  // unknown memory: the allocator decides
        {1ull << 63, ~0ull, 1ull << 62, true},  // the sum saturates, never wraps
        {~0ull, ~0ull, 1ull << 62, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(threadPoolFits(c.pool, c.replaced, c.available), c.fits)
            << c.pool << " bytes, " << c.replaced << " replaced, " << c.available << " free";
}

TEST(ThreadPool, PrepareAndResetTouchOnlyTheirFields) {
    testSetup();
    SearchThread *threads = createThreadPool(3);
    ASSERT_NE(threads, nullptr);

    Board board;
    boardFromFEN(&board, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0);
    SearchLimits limits{};
    SearchProgress progress{};
    // Different values per thread make the totals reveal a skipped record: 1000 + 2000 + 3000 =
    // 6000 nodes and 1 + 2 + 3 = 6 table hits.
    for (int i = 0; i < 3; i++) {
        threads[i].nodes = 1000 * (i + 1);
        threads[i].tbhits = i + 1;
        dirtyLearningTables(threads[i]);
    }
    EXPECT_EQ(nodesSearchedThreadPool(threads), 6000u);
    EXPECT_EQ(tbhitsThreadPool(threads), 6u);

    newSearchThreadPool(threads, &board, &limits, &progress, packScore(12, -7));
    for (int i = 0; i < 3; i++) {
        SearchThread &t = threads[i];
        // Limits and progress are shared by address, so they must outlive the pool's use of them.
        // The board is held by value, one per record, so each thread can make moves on its own.
        EXPECT_EQ(t.limits, &limits);
        EXPECT_EQ(t.progress, &progress);
        EXPECT_EQ(t.contempt, packScore(12, -7));
        EXPECT_EQ(t.nodes, 0u);
        EXPECT_EQ(t.tbhits, 0u);
        EXPECT_EQ(memcmp(&t.board, &board, sizeof(Board)), 0);
        // Learning carries over from search to search
        EXPECT_EQ(t.butterfly[0][12][28], -500);
        EXPECT_EQ(t.killers[7][1], 1234);
    }

    // A new game clears the learning tables and nothing else
    threads[1].pv.length = 3;
    threads[1].pv.line[2] = 555;
    threads[1].lineScores[4] = -17;
    threads[1].lineBestMoves[0] = 66;
    threads[1].linePonderMoves[0] = 67;
    threads[1].nodes = 42;
    threads[1].tbhits = 4;
    threads[1].moveStack[5] = 88;
    // The counters planted just above must survive this call; it is newSearchThreadPool that
    // zeroes them. All three records still carry the dirty tables from the start of the test.
    resetThreadPool(threads);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(learningTablesZero(threads[i])) << i;
    const SearchThread &t = threads[1];
    EXPECT_EQ(memcmp(&t.board, &board, sizeof(Board)), 0);
    EXPECT_EQ(t.pv.length, 3);
    EXPECT_EQ(t.pv.line[2], 555);
    EXPECT_EQ(t.lineScores[4], -17);
    EXPECT_EQ(t.lineBestMoves[0], 66);
    EXPECT_EQ(t.linePonderMoves[0], 67);
    EXPECT_EQ(t.nodes, 42u);
    EXPECT_EQ(t.tbhits, 4u);
    EXPECT_EQ(t.moveStack[5], 88);
    EXPECT_EQ(t.limits, &limits);
    deleteThreadPool(threads);
}

TEST(ThreadPool, ApplyAndRevertKeepStacksInStep) {
    testSetup();
    SearchThread *thread = createThreadPool(1);
    ASSERT_NE(thread, nullptr);
    // The d2 bishop is pinned by the b4 bishop
    boardFromFEN(&thread->board, "4k3/8/8/8/1b6/8/3B4/4K1N1 w - - 0 1", 0);
    Board *board = &thread->board;
    // A full copy taken before any move, used as the reference after each refusal or take-back.
    const Board before = *board;

    // Illegal: the pinned bishop leaves the diagonal
    const Move pinned = makeMove(11, 20, NORMAL_MOVE);  // d2-e3
    ASSERT_TRUE(moveIsPseudoLegal(board, pinned));
    // A result of 0 means the board has already been restored, so no revert follows. The move and
    // piece stacks are written even so, and the slot keeps the refused move until another
    // overwrites it.
    EXPECT_EQ(apply(thread, board, pinned, 3), 0);
    EXPECT_TRUE(sameBoard(board, &before));
    EXPECT_EQ(thread->moveStack[3], pinned);
    EXPECT_EQ(thread->pieceStack[3], BISHOP);

    // Legal: recorded, made, and taken back exactly
    const Move knight = makeMove(6, 21, NORMAL_MOVE);  // g1-f3
    // Reuses slot 3, so the knight's entries must replace those left by the refused bishop move.
    EXPECT_EQ(apply(thread, board, knight, 3), 1);
    EXPECT_EQ(thread->moveStack[3], knight);
    // The piece stack holds the type without colour, while the board's squares hold the coloured
    // piece.
    EXPECT_EQ(thread->pieceStack[3], KNIGHT);
    EXPECT_EQ(board->squares[21], makePiece(KNIGHT, WHITE));
    EXPECT_EQ(board->turn, BLACK);
    revert(thread, board, knight, 3);
    EXPECT_TRUE(sameBoard(board, &before));

    // The null move leaves the piece stack alone
    thread->pieceStack[4] = QUEEN;
    EXPECT_EQ(apply(thread, board, NULL_MOVE, 4), 1);
    EXPECT_EQ(thread->moveStack[4], NULL_MOVE);
    EXPECT_EQ(thread->pieceStack[4], QUEEN);
    EXPECT_EQ(board->turn, BLACK);
    revert(thread, board, NULL_MOVE, 4);
    EXPECT_EQ(thread->pieceStack[4], QUEEN);
    EXPECT_TRUE(sameBoard(board, &before));
    deleteThreadPool(thread);
}
