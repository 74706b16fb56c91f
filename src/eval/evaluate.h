#pragma once

#include "../board/board.h"

// One slot of the per-thread pawn-king cache.
struct PKEntry {
    uint64_t key;     // pkhash of the position that filled the slot
    Bitboard passed;  // passed pawns of both colours
    int32_t eval;     // white's pawn and king/pawn terms minus black's
};

constexpr int PK_TABLE_SIZE = 65536;

struct PawnKingTable {
    PKEntry entries[PK_TABLE_SIZE];
};

// Working record of one evaluation, filled step by step: the preparation
// fills the pawn sets, king areas, mobility areas and x-ray occupancies, and
// every piece step adds its attacks for the steps that follow.
struct EvalInfo {
    Bitboard pawnAttackSet[2];
    Bitboard pawnDoubleAttackSet[2];
    Bitboard rammedPawnSet[2];
    Bitboard blockedPawnSet[2];
    int kingSq[2];
    Bitboard kingArea[2];
    Bitboard mobilityArea[2];
    Bitboard attackedSet[2];
    Bitboard doubleAttackedSet[2];
    Bitboard attackedByType[2][6];
    Bitboard bishopXrayOcc[2];
    Bitboard rookXrayOcc[2];
    int kingZoneHits[2];
    int kingAttackerCount[2];
    int kingAttackerWeight[2];
    int pawnKingScore[2];
    Bitboard passedSet;
    PKEntry *pawnKingHit;
};

// Per-colour packed sums of every term group of one evaluation, filled by
// the same code that computes the value (see evaluateBoardTraced).
struct EvalTrace {
    int pawns[2];        // pawn structure (cache miss only)
    int kingPawns[2];    // king shelter, storm and pawn-file proximity (miss only)
    int pawnKingCached;  // white minus black as read from the cache on a hit
    int pawnKingHit;     // 1 when the cache supplied the pawn/king terms
    int knights[2], bishops[2], rooks[2], queens[2];
    int kings[2];  // defenders and king danger
    int passed[2], threats[2], space[2];
    int closedness[2];
    int psqtmat[2];  // per colour, for display; the evaluation uses board->psqtmat
    int psqtmatTotal;
    int contempt;
    int complexity;  // packed adjustment added by the complexity step
    int total;       // packed sum after complexity
    int phase;
    int scaleFactor;
    int blended;  // white-relative blend, before Tempo
    int result;   // value for the side to move
};

// Static value of the position for the side to move, Tempo included.
// contempt is a packed score from white's point of view. The board must hold
// one king of each colour.
int evaluateBoard(const Board *board, PawnKingTable *pktable, int contempt);

// evaluateBoard that also records every term group in trace.
int evaluateBoardTraced(const Board *board, PawnKingTable *pktable, int contempt, EvalTrace *trace);

// Prints a readable breakdown of the evaluation of board, ending with the
// line "eval N" (contempt 0, freshly zeroed pawn-king table) unless
// finalLine is false. Prints nothing for a board without a king of each
// colour. Returns N.
int printEvalBreakdown(const Board *board, bool finalLine = true);

// A packed white-relative score (such as contempt) as one value for the
// side to move, blended by the game phase as the evaluation blends its sum.
int packedForSideToMove(const Board *board, int packed);

PKEntry *getPKEntry(PawnKingTable *table, uint64_t pkhash);
void storePKEntry(PawnKingTable *table, uint64_t pkhash, Bitboard passed, int eval);
