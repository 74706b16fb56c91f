#pragma once

#include "board.h"

// The pieces a move took off the board and put on it: up to two of each
// (a capture or castling's rook). Unused slots hold EMPTY. A null move
// records nothing. The square tables and the network's accumulators are
// both updated from this record alone.
struct PieceDelta {
    uint8_t removedPiece[2], removedSquare[2];
    uint8_t addedPiece[2], addedSquare[2];
};

struct UndoInfo {
    uint64_t hash;
    uint64_t pkhash;
    Bitboard kingAttackers;
    Bitboard castleRooks;
    int epSquare;
    int halfMoveCounter;
    int psqtmat;
    int capturePiece;
    PieceDelta delta;
};

inline int castleKingTo(int king, int rook) { return square(rankOf(king), rook > king ? 6 : 2); }
inline int castleRookTo(int king, int rook) { return square(rankOf(king), rook > king ? 5 : 3); }

// Makes move, saving in undo what revertMove needs and, in undo->delta,
// which pieces moved.
void applyMove(Board *board, Move move, UndoInfo *undo);
void applyNormalMove(Board *board, Move move, UndoInfo *undo);
void applyCastleMove(Board *board, Move move, UndoInfo *undo);
void applyEnpassMove(Board *board, Move move, UndoInfo *undo);
void applyPromotionMove(Board *board, Move move, UndoInfo *undo);
void revertMove(Board *board, Move move, UndoInfo *undo);
int moveWasLegal(Board *board);
int applyLegal(Board *board, Move move, UndoInfo *undo);
void applyNullMove(Board *board, UndoInfo *undo);
void revertNullMove(Board *board, UndoInfo *undo);

int boardIsDrawn(const Board *board, int height);
int boardDrawnByFiftyMoveRule(const Board *board);
int boardDrawnByRepetition(const Board *board, int height);
int boardDrawnByInsufficientMaterial(const Board *board);

void moveToString(Move move, char *str, int chess960);

// Keeps only the newest keys of a long game history, so that the record
// never overflows; only the last halfMoveCounter keys can ever repeat.
void boardTrimHistory(Board *board);
