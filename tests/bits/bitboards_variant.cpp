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
