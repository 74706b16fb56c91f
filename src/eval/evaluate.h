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

// Static value of the position for the side to move, Tempo included.
// contempt is a packed score from white's point of view.
int evaluateBoard(const Board *board, PawnKingTable *pktable, int contempt);

// Prints a readable breakdown of the evaluation of board, ending with the
// line "eval N" (contempt 0, freshly zeroed pawn-king table).
void printEvalBreakdown(const Board *board);

PKEntry *getPKEntry(PawnKingTable *table, uint64_t pkhash);
void storePKEntry(PawnKingTable *table, uint64_t pkhash, Bitboard passed, int eval);
