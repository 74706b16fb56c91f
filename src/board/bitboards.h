/*
 * Supplies the bit helpers, the square numbering (a1 = 0, h1 = 7, h8 = 63) and the inline lookups
 * into the attack and mask tables. Slider attacks go through sliderIndex, which turns the relevant
 * blockers into a slot of the square's slice in a shared array. The lookups mean something only
 * after initAttacks and initMasks have run in that order; before that the slider entries hold null
 * pointers. The pawn set functions need no tables, apart from pawnEnpassCaptures.
 */
#pragma once

#include "types.h"

#if defined(VELTRANE_PEXT)
#include <immintrin.h>
#endif

// Only declared, because board.h includes this header after defining Board, and the functions here
// need no more than a pointer to it.
struct Board;

// ---- Bit operations ----

inline int popcount(Bitboard b) {
#if defined(VELTRANE_POPCNT) || defined(VELTRANE_PEXT)
    return __builtin_popcountll(b);
#else
    // Portable SWAR count; the generic build must run on any x86-64.
    b = b - ((b >> 1) & 0x5555555555555555ull);
    // Each 2-bit field now holds its own count, for example 11 became 3 - 1 = 2. Neighbouring
    // fields are added into 4-bit ones.
    b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
    // A byte's count is at most 8 and fits in four bits, so masking once after the addition is
    // enough.
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    // The multiplication adds up all eight bytes in the top byte; the largest sum, 64, cannot
    // overflow it.
    return (int)((b * 0x0101010101010101ull) >> 56);
#endif
}

// The four functions from here to popmsb need a non-empty set: the builtins are undefined for 0.
inline int getlsb(Bitboard b) { return __builtin_ctzll(b); }
// The XOR with 63 turns leading zeros into a bit index: 0x80 has 56 of them, and 56 ^ 63 = 7.
inline int getmsb(Bitboard b) { return __builtin_clzll(b) ^ 63; }
inline int poplsb(Bitboard *b) {
    int sq = getlsb(*b);
    *b &= *b - 1;
    return sq;
}
inline int popmsb(Bitboard *b) {
    int sq = getmsb(*b);
    *b ^= 1ull << sq;
    return sq;
}
// Clearing the lowest bit leaves something only if there were two or more; an empty set gives
// false.
inline bool several(Bitboard b) { return (b & (b - 1)) != 0; }
inline bool onlyOne(Bitboard b) { return b && !several(b); }
inline void setBit(Bitboard *b, int sq) { *b |= 1ull << sq; }
inline void clearBit(Bitboard *b, int sq) { *b &= ~(1ull << sq); }
inline bool testBit(Bitboard b, int sq) { return (b >> sq) & 1; }

inline int square(int rank, int file) { return rank * 8 + file; }
inline int rankOf(int sq) { return sq >> 3; }
inline int fileOf(int sq) { return sq & 7; }
// Ranks as seen from the given side: e7 is relative rank 1 for Black, just as e2 is for White.
inline int relativeRankOf(int colour, int sq) { return colour == WHITE ? rankOf(sq) : 7 - rankOf(sq); }
inline int relativeSquare(int colour, int sq) { return square(relativeRankOf(colour, sq), fileOf(sq)); }

constexpr Bitboard FILE_A = 0x0101010101010101ull;
constexpr Bitboard FILE_H = 0x8080808080808080ull;
constexpr Bitboard RANK_1 = 0xFFull;
constexpr Bitboard RANK_8 = 0xFF00000000000000ull;
constexpr Bitboard LightSquares = 0x55AA55AA55AA55AAull;
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ull;

extern const Bitboard Files[8];
extern const Bitboard Ranks[8];
extern const uint64_t RookMagics[64];
extern const uint64_t BishopMagics[64];

// ---- Attack tables ----

struct MagicEntry {
    uint64_t magic;
    Bitboard mask;
    // 64 minus the number of mask bits, so that the product's top bits form the index. PEXT builds
    // use neither this nor magic.
    uint64_t shift;
    // Start of this square's slice in RookAttacks or BishopAttacks; the entry does not own that
    // memory.
    Bitboard *offset;
};

extern Bitboard PawnAttacks[2][64];
extern Bitboard KnightAttacks[64];
extern Bitboard KingAttacks[64];
extern MagicEntry RookTable[64];
extern MagicEntry BishopTable[64];
extern Bitboard RookAttacks[102400];
extern Bitboard BishopAttacks[5248];

extern int DistanceBetween[64][64];
extern int KingPawnFileDistance[8][256];
extern Bitboard BitsBetweenMasks[64][64];
extern Bitboard KingAreaMasks[2][64];
extern Bitboard ForwardRanksMasks[2][8];
extern Bitboard ForwardFileMasks[2][64];
extern Bitboard AdjacentFilesMasks[8];
extern Bitboard PassedPawnMasks[2][64];
extern Bitboard OutpostSquareMasks[2][64];
extern Bitboard OutpostRanksMasks[2];
extern Bitboard PawnConnectedMasks[2][64];

inline uint64_t sliderIndex(const MagicEntry &e, Bitboard occ) {
#if defined(VELTRANE_PEXT)
    // Packs the blocker bits together, so each subset gets its own index below 2^popcount(mask)
    // and the same slices suffice.
    return _pext_u64(occ, e.mask);
#else
    return ((occ & e.mask) * e.magic) >> e.shift;
#endif
}

inline Bitboard pawnAttacks(int colour, int sq) { return PawnAttacks[colour][sq]; }
inline Bitboard knightAttacks(int sq) { return KnightAttacks[sq]; }
inline Bitboard kingAttacks(int sq) { return KingAttacks[sq]; }
inline Bitboard bishopAttacks(int sq, Bitboard occ) {
    return BishopTable[sq].offset[sliderIndex(BishopTable[sq], occ)];
}
inline Bitboard rookAttacks(int sq, Bitboard occ) { return RookTable[sq].offset[sliderIndex(RookTable[sq], occ)]; }
inline Bitboard queenAttacks(int sq, Bitboard occ) { return bishopAttacks(sq, occ) | rookAttacks(sq, occ); }

inline int distanceBetween(int s1, int s2) { return DistanceBetween[s1][s2]; }
inline int kingPawnFileDistance(int file, int set) { return KingPawnFileDistance[file][set]; }
inline Bitboard bitsBetweenMasks(int s1, int s2) { return BitsBetweenMasks[s1][s2]; }
inline Bitboard kingAreaMasks(int colour, int sq) { return KingAreaMasks[colour][sq]; }
inline Bitboard forwardRanksMasks(int colour, int rank) { return ForwardRanksMasks[colour][rank]; }
inline Bitboard forwardFileMasks(int colour, int sq) { return ForwardFileMasks[colour][sq]; }
inline Bitboard adjacentFilesMasks(int file) { return AdjacentFilesMasks[file]; }
inline Bitboard passedPawnMasks(int colour, int sq) { return PassedPawnMasks[colour][sq]; }
inline Bitboard pawnConnectedMasks(int colour, int sq) { return PawnConnectedMasks[colour][sq]; }
inline Bitboard outpostSquareMasks(int colour, int sq) { return OutpostSquareMasks[colour][sq]; }
inline Bitboard outpostRanksMasks(int colour) { return OutpostRanksMasks[colour]; }

// ---- Pawn set operations ----

inline Bitboard pawnLeftAttacks(Bitboard pawns, Bitboard targets, int colour) {
    // A shift by 7 carries an a-file pawn round to the h-file (a2, 8, to h2, 15), and for Black an
    // h-file pawn to the a-file; the masks drop those. Left is meant from the moving side, so
    // Black's goes towards the h-file.
    return targets & (colour == WHITE ? (pawns << 7) & ~FILE_H : (pawns >> 7) & ~FILE_A);
}
inline Bitboard pawnRightAttacks(Bitboard pawns, Bitboard targets, int colour) {
    // Here the wrap is the other way round: h2 (15) would land on a4 (24).
    return targets & (colour == WHITE ? (pawns << 9) & ~FILE_A : (pawns >> 9) & ~FILE_H);
}
inline Bitboard pawnAttackSpan(Bitboard pawns, Bitboard targets, int colour) {
    return pawnLeftAttacks(pawns, targets, colour) | pawnRightAttacks(pawns, targets, colour);
}
inline Bitboard pawnAttackDouble(Bitboard pawns, Bitboard targets, int colour) {
    // Squares hit from both sides, hence by two different pawns.
    return pawnLeftAttacks(pawns, targets, colour) & pawnRightAttacks(pawns, targets, colour);
}
inline Bitboard pawnAdvance(Bitboard pawns, Bitboard occupied, int colour) {
    return ~occupied & (colour == WHITE ? (pawns << 8) : (pawns >> 8));
}
inline Bitboard pawnEnpassCaptures(Bitboard pawns, int epSquare, int colour) {
    // The test for -1 must come first, as it would index before the table. Pawns able to capture
    // on e6 are those a black pawn on e6 would attack: d5 and f5.
    return epSquare == -1 ? 0ull : PawnAttacks[!colour][epSquare] & pawns;
}

int squareIsAttacked(const Board *board, int colour, int sq);
Bitboard allAttackersToSquare(const Board *board, Bitboard occupied, int sq);
Bitboard attackersToKingSquare(const Board *board);

void initSliderAttacks(int sq, MagicEntry *table, uint64_t magic, const int dirs[4][2]);
void initAttacks();
void initMasks();

// Slow ray walk, used to check the tables.
Bitboard slowSliderAttacks(int sq, Bitboard occ, const int dirs[4][2]);
extern const int BishopDirections[4][2];
extern const int RookDirections[4][2];
