/*
 * Declares the material and piece-square tables and the index helpers that fold left and right
 * files, so 32 entries cover 64 squares.
 */
#pragma once

#include "../board/types.h"

extern int PSQT[32][64];
extern const int Mirror[8];

extern const int PawnValue, KnightValue, BishopValue, RookValue, QueenValue, KingValue;
extern const int PawnPSQT32[32], KnightPSQT32[32], BishopPSQT32[32];
extern const int RookPSQT32[32], QueenPSQT32[32], KingPSQT32[32];

inline int mirrorFile(int file) { return Mirror[file]; }
inline int relativeSquare32(int colour, int sq) {
    /* For black, sq 60 becomes rank 0. */
    int rank = colour == WHITE ? (sq >> 3) : 7 - (sq >> 3);
    return 4 * rank + Mirror[sq & 7];
}

void initEval();
