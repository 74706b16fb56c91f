/*
 * Tests the transposition table by storing and probing through its calls and by looking straight
 * into its buckets. A key's low bits pick the bucket and its top 16 bits are the tag kept in
 * hash16; the tests build keys from these two parts, so that they can put several entries in one
 * bucket and see which gives way. All but the mate score test touch the shared Table, so they set
 * its size first and put it back to 16 at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "search/tt.h"
#include "test_setup.h"

namespace {

// A key of the given bucket whose top 16 bits are tag.
uint64_t keyInBucket(uint64_t bucket, uint16_t tag) { return ((uint64_t)tag << 48) | bucket; }

// Starts each test on a 2 MB table with generation 0, so the slots and generation numbers a test
// expects do not depend on what ran before it.
struct TTFixture : ::testing::Test {
    void SetUp() override {
        testSetup();
        ASSERT_EQ(initTT(2), 2u);
        Table.generation = 0;
    }
    void TearDown() override { initTT(16); }

    // Finds the bucket as key & hashMask. A bare bucket number works as a key too, since the tag
    // sits in bits the mask leaves out: slot(77, 2) is the last slot of bucket 77.
    static TTEntry &slot(uint64_t key, int i) { return Table.buckets[key & Table.hashMask].slots[i]; }
};

}  // namespace

// Requests are rounded down to a power of two and raised to at least 2: 1000 gives 512, 3 gives 2
// and 0 gives 2.
TEST(TranspositionTable, SizesToPowersOfTwo) {
    testSetup();
    const struct {
        uint64_t request, size;
    } cases[] = {
        {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {7, 4}, {16, 16}, {17, 16}, {1000, 512}, {1024, 1024},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(initTT(c.request), c.size) << c.request;
        EXPECT_EQ((uint64_t)hashSizeMBTT(), c.size);
        // hashMask can pick buckets only if their number is a power of two; together they must
        // fill the size exactly, 4 << 20 = 4194304 bytes for 4 MB.
        EXPECT_EQ((Table.hashMask + 1) * sizeof(TTBucket), c.size << 20);
        EXPECT_EQ(hashfullTT(), 0);
    }
    initTT(16);
}

// Tables of their own (one per self-play game) share nothing with each
// other or the default table, and give their memory back.
TEST(TranspositionTable, OwnTablesAreIndependent) {
    testSetup();
    ASSERT_EQ(initTT(2), 2u);
    TranspositionTable a{}, b{};
    ASSERT_EQ(initTT(&a, 4), 4u);
    ASSERT_EQ(initTT(&b, 2), 2u);
    EXPECT_NE(a.buckets, b.buckets);
    EXPECT_NE(a.buckets, Table.buckets);
    // The tag is not zero, because an empty slot holds tag zero and would count as a hit in b and
    // in Table.
    const uint64_t key = keyInBucket(7, 0x4321);
    storeTTEntry(&a, key, 42, 10, 20, 5, BOUND_EXACT);
    Move move;
    int value, eval, depth, bound;
    EXPECT_EQ(getTTEntry(&a, key, &move, &value, &eval, &depth, &bound), 1);
    EXPECT_EQ(getTTEntry(&b, key, &move, &value, &eval, &depth, &bound), 0);
    EXPECT_EQ(getTTEntry(key, &move, &value, &eval, &depth, &bound), 0);
    updateTT(&a);
    // One updateTT adds 4, since the low two bits of genBound belong to the bound; b keeps its own
    // count.
    EXPECT_EQ(a.generation, 4);
    EXPECT_EQ(b.generation, 0);
    clearTT(&a);
    EXPECT_EQ(getTTEntry(&a, key, &move, &value, &eval, &depth, &bound), 0);
    freeTT(&a);
    freeTT(&b);
    EXPECT_EQ(a.buckets, nullptr);
    EXPECT_EQ(a.hashMask, 0u);
    initTT(16);
}

TEST_F(TTFixture, StoreAndProbeRoundTrip) {
    const uint64_t key = keyInBucket(5, 0x1234);
    Move move;
    int value, eval, depth, bound;
    EXPECT_EQ(getTTEntry(key, &move, &value, &eval, &depth, &bound), 0);

    storeTTEntry(key, 0x0F1C, -31990, -123, 17, BOUND_UPPER);
    ASSERT_EQ(getTTEntry(key, &move, &value, &eval, &depth, &bound), 1);
    EXPECT_EQ(move, 0x0F1C);
    EXPECT_EQ(value, -31990);
    EXPECT_EQ(eval, -123);
    EXPECT_EQ(depth, 17);
    EXPECT_EQ(bound, BOUND_UPPER);

    // Same bucket, other tag: a miss
    EXPECT_EQ(getTTEntry(keyInBucket(5, 0x1235), &move, &value, &eval, &depth, &bound), 0);

    // An empty slot matches a key whose top bits are zero, and reads as no bound
    ASSERT_EQ(getTTEntry(keyInBucket(6, 0), &move, &value, &eval, &depth, &bound), 1);
    EXPECT_EQ(bound, BOUND_NONE);
    EXPECT_EQ(move, NONE_MOVE);
}

// Against a stored lower bound of depth 10, a store for the same key wins if it is exact or deeper
// than 10 - 4: depth 6 is dropped, 7 replaces, and an exact 0 replaces too.
TEST_F(TTFixture, SamePositionDepthRule) {
    const uint64_t key = keyInBucket(9, 0x7777);
    const struct {
        int newDepth, newBound;
        bool overwrites;
    } cases[] = {
        {6, BOUND_LOWER, false}, {6, BOUND_UPPER, false}, {0, BOUND_LOWER, false}, {7, BOUND_LOWER, true},
        {7, BOUND_UPPER, true},  {12, BOUND_LOWER, true}, {1, BOUND_EXACT, true},  {0, BOUND_EXACT, true},
    };
    for (const auto &c : cases) {
        clearTT();
        storeTTEntry(key, 100, 50, 40, 10, BOUND_LOWER);
        storeTTEntry(key, NONE_MOVE, -60, 30, c.newDepth, c.newBound);

        Move move;
        int value, eval, depth, bound;
        ASSERT_EQ(getTTEntry(key, &move, &value, &eval, &depth, &bound), 1);
        if (c.overwrites) {
            // Every field is replaced, the empty move included
            EXPECT_EQ(move, NONE_MOVE) << c.newDepth;
            EXPECT_EQ(value, -60);
            EXPECT_EQ(eval, 30);
            EXPECT_EQ(depth, c.newDepth);
            EXPECT_EQ(bound, c.newBound);
        } else {
            EXPECT_EQ(move, 100) << c.newDepth;
            EXPECT_EQ(depth, 10);
            EXPECT_EQ(bound, BOUND_LOWER);
        }
        // Never spreads into another slot
        int copies = 0;
        for (int i = 0; i < 3; i++) copies += slot(key, i).hash16 == 0x7777;
        EXPECT_EQ(copies, 1);
    }
}

// A slot's worth is its depth less 4 for each search since it was last written or found. Depths
// 12, 4, 9 with ages 2, 0, 1 give 4, 4, 5: slots 0 and 1 tie, and the later one, 1, goes.
TEST_F(TTFixture, ReplacesLowestWorthLaterSlotOnTies) {
    const uint64_t bucket = 77;
    // Depth of each slot and searches since it was written or found; a
    // foreign store must land in the expected slot.
    const struct {
        int depth[3];
        int age[3];
        int expected;
    } cases[] = {
        {{5, 3, 8}, {0, 0, 0}, 1},   {{5, 5, 5}, {0, 0, 0}, 2}, {{5, 5, 9}, {0, 0, 0}, 1},
        {{4, 9, 9}, {0, 0, 0}, 0},   {{9, 9, 9}, {0, 2, 1}, 1},  // worths 9, 1, 5
        {{12, 4, 9}, {2, 0, 1}, 1},                              // worths 4, 4, 5
        {{20, 20, 3}, {5, 4, 0}, 0},                             // worths 0, 4, 3
    };
    for (const auto &c : cases) {
        clearTT();
        Table.generation = 40;
        for (int i = 0; i < 3; i++) {
            TTEntry &e = slot(bucket, i);
            e.depth = (int8_t)c.depth[i];
            // Ages are set by hand: the generation moves in steps of 4, so age 2 at generation 40
            // is 40 - 8 = 32, with the bound in the low two bits.
            e.genBound = (uint8_t)((Table.generation - 4 * c.age[i]) | BOUND_LOWER);
            e.hash16 = (uint16_t)(0x100 + i);
        }
        storeTTEntry(keyInBucket(bucket, 0x5555), 1, 2, 3, 4, BOUND_UPPER);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(slot(bucket, i).hash16 == 0x5555, i == c.expected) << "case expecting " << c.expected;
    }

    // An empty bucket fills from the back
    clearTT();
    storeTTEntry(keyInBucket(bucket, 0x5555), 1, 2, 3, 4, BOUND_UPPER);
    EXPECT_EQ(slot(bucket, 2).hash16, 0x5555);
}

TEST_F(TTFixture, AgeWrapsWithTheGeneration) {
    const uint64_t bucket = 3;
    // 252 is the last multiple of 4 that fits in eight bits, so the next step wraps round to 0.
    Table.generation = 252;
    storeTTEntry(keyInBucket(bucket, 1), 1, 0, 0, 6, BOUND_EXACT);
    storeTTEntry(keyInBucket(bucket, 2), 1, 0, 0, 7, BOUND_EXACT);
    storeTTEntry(keyInBucket(bucket, 3), 1, 0, 0, 5, BOUND_EXACT);
    ASSERT_EQ(slot(bucket, 2).hash16, 1);
    ASSERT_EQ(slot(bucket, 1).hash16, 2);
    ASSERT_EQ(slot(bucket, 0).hash16, 3);

    updateTT();  // 252 -> 0: every entry is one search old, not 63
    EXPECT_EQ(Table.generation, 0);
    storeTTEntry(keyInBucket(bucket, 4), 1, 0, 0, 1, BOUND_LOWER);
    EXPECT_EQ(slot(bucket, 0).hash16, 4);  // depth 5 - 4 is the cheapest
}

TEST_F(TTFixture, ProbeRefreshesGeneration) {
    const uint64_t bucket = 11;
    storeTTEntry(keyInBucket(bucket, 1), 1, 0, 0, 3, BOUND_LOWER);  // slot 2
    storeTTEntry(keyInBucket(bucket, 2), 1, 0, 0, 8, BOUND_LOWER);  // slot 1
    storeTTEntry(keyInBucket(bucket, 3), 1, 0, 0, 8, BOUND_LOWER);  // slot 0
    updateTT();
    updateTT();

    Move move;
    int value, eval, depth, bound;
    // The hit brings the entry's generation up to 8. Without that its worth would be 3 - 8 = -5,
    // and it would be the first to go in the store below.
    ASSERT_EQ(getTTEntry(keyInBucket(bucket, 1), &move, &value, &eval, &depth, &bound), 1);
    EXPECT_EQ(slot(bucket, 2).genBound, Table.generation | BOUND_LOWER);

    // Worths now 0, 0 and 3: the shallow but current entry survives
    storeTTEntry(keyInBucket(bucket, 4), 1, 0, 0, 2, BOUND_LOWER);
    EXPECT_EQ(slot(bucket, 1).hash16, 4);
    EXPECT_EQ(slot(bucket, 2).hash16, 1);
}

// Storing adds the height to scores from TB_WIN_BOUND up and subtracts it from those at
// -TB_WIN_BOUND or below; reading undoes it. MATE - 7 at height 5 is a mate 2 plies on from that
// node, so it is stored as MATE - 2. Scores between the two bounds stay as they are.
TEST(TranspositionTable, MateScoresCountFromTheStoredNode) {
    const struct {
        int value, height, stored;
    } cases[] = {
        {MATE - 7, 5, MATE - 2},
        {-MATE + 7, 5, -MATE + 2},
        {TB_WIN - 20, 3, TB_WIN - 17},
        {TB_WIN_BOUND, 4, TB_WIN_BOUND + 4},
        {-TB_WIN_BOUND, 4, -TB_WIN_BOUND - 4},
        {TB_WIN_BOUND - 1, 9, TB_WIN_BOUND - 1},
        {-TB_WIN_BOUND + 1, 9, -TB_WIN_BOUND + 1},
        {0, 60, 0},
        {-250, 3, -250},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(valueToTT(c.value, c.height), c.stored) << c.value;
        EXPECT_EQ(valueFromTT(c.stored, c.height), c.value) << c.value;
    }
    // Stored at height 5, read at height 9: a mate 4 plies further from the root
    EXPECT_EQ(valueFromTT(valueToTT(MATE - 10, 5), 9), MATE - 14);
    EXPECT_EQ(valueFromTT(valueToTT(-MATE + 10, 5), 9), -MATE + 14);
}

TEST_F(TTFixture, HashfullCountsCurrentEntriesOfTheSample) {
    EXPECT_EQ(hashfullTT(), 0);

    for (uint64_t b = 0; b < 1000; b++)
        for (int i = 0; i < 3; i++) storeTTEntry(keyInBucket(b, (uint16_t)(0x10 + i)), 1, 0, 0, 40 - i, BOUND_LOWER);
    EXPECT_EQ(hashfullTT(), 1000);

    // Outside the sample does not count
    storeTTEntry(keyInBucket(5000, 9), 1, 0, 0, 1, BOUND_EXACT);
    EXPECT_EQ(hashfullTT(), 1000);

    updateTT();
    EXPECT_EQ(hashfullTT(), 0);

    // Refreshed entries count again; one of three per bucket is a third
    Move move;
    int value, eval, depth, bound;
    for (uint64_t b = 0; b < 1000; b++) getTTEntry(keyInBucket(b, 0x10), &move, &value, &eval, &depth, &bound);
    // The probes bring one slot in each sampled bucket up to the current generation: 1000 of 3000
    // slots, in thousandths and rounded down, is 333.
    EXPECT_EQ(hashfullTT(), 333);

    clearTT();
    EXPECT_EQ(hashfullTT(), 0);
    const unsigned char *bytes = (const unsigned char *)Table.buckets;
    EXPECT_EQ(std::count(bytes, bytes + 1000 * sizeof(TTBucket), 0), (long)(1000 * sizeof(TTBucket)));
}
