#include <gtest/gtest.h>
#include <random>
#include "board/bitboards.h"

// Slider attacks of this build's index rule against a slow ray walk.
TEST(Sliders, MatchRayWalkOnRandomOccupancies) {
    initAttacks();
    std::mt19937_64 rng(12345);
    for (int sq = 0; sq < 64; sq++) {
        for (int i = 0; i < 2000; i++) {
            Bitboard occ = rng() & rng() & ~(1ull << sq);
            if (i & 1) occ &= rng();
            ASSERT_EQ(bishopAttacks(sq, occ), slowSliderAttacks(sq, occ, BishopDirections)) << sq;
            ASSERT_EQ(rookAttacks(sq, occ), slowSliderAttacks(sq, occ, RookDirections)) << sq;
            ASSERT_EQ(queenAttacks(sq, occ), bishopAttacks(sq, occ) | rookAttacks(sq, occ));
        }
    }
}

TEST(Bits, PopcountAndScans) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10000; i++) {
        Bitboard b = rng() & rng();
        ASSERT_EQ(popcount(b), __builtin_popcountll(b));
        if (b) {
            ASSERT_EQ(getlsb(b), __builtin_ctzll(b));
            ASSERT_EQ(getmsb(b), 63 - __builtin_clzll(b));
        }
    }
    EXPECT_EQ(popcount(~0ull), 64);
    EXPECT_EQ(popcount(0), 0);
}

namespace {
// A ray walk written here, independent of the engine's own filler.
Bitboard walkRays(int sq, Bitboard occ, bool diagonal) {
    static const int straight[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    static const int diag[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    const int(*dirs)[2] = diagonal ? diag : straight;
    Bitboard result = 0;
    for (int d = 0; d < 4; d++) {
        for (int r = sq / 8 + dirs[d][0], f = sq % 8 + dirs[d][1]; r >= 0 && r < 8 && f >= 0 && f < 8;
             r += dirs[d][0], f += dirs[d][1]) {
            result |= 1ull << (r * 8 + f);
            if (occ >> (r * 8 + f) & 1) break;
        }
    }
    return result;
}

// Relevant occupancy: the empty-board rays without the board edges the
// square does not stand on.
Bitboard relevantMask(int sq, bool diagonal) {
    Bitboard edges = 0;
    if (sq / 8 != 0) edges |= 0xFFull;
    if (sq / 8 != 7) edges |= 0xFFull << 56;
    if (sq % 8 != 0) edges |= 0x0101010101010101ull;
    if (sq % 8 != 7) edges |= 0x8080808080808080ull;
    return walkRays(sq, 0, diagonal) & ~edges;
}
}  // namespace

TEST(Sliders, MasksAndAttacksMatchIndependentWalk) {
    initAttacks();
    std::mt19937_64 rng(99);
    for (int sq = 0; sq < 64; sq++) {
        ASSERT_EQ(RookTable[sq].mask, relevantMask(sq, false)) << sq;
        ASSERT_EQ(BishopTable[sq].mask, relevantMask(sq, true)) << sq;
        for (int i = 0; i < 1000; i++) {
            // Dense, sparse and edge-heavy occupancies, own square included sometimes
            Bitboard occ = i % 3 == 0 ? rng() : i % 3 == 1 ? rng() & rng() & rng() : rng() | 0xFF818181818181FFull;
            ASSERT_EQ(rookAttacks(sq, occ), walkRays(sq, occ, false)) << sq;
            ASSERT_EQ(bishopAttacks(sq, occ), walkRays(sq, occ, true)) << sq;
        }
    }
    // Full occupancy: only the neighbours are attacked
    EXPECT_EQ(queenAttacks(27, ~0ull), 0x0000001C141C0000ull);
}
