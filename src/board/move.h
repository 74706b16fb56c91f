#pragma once

#include "board.h"

struct UndoInfo {
    uint64_t hash;
    uint64_t pkhash;
    Bitboard kingAttackers;
    Bitboard castleRooks;
    int epSquare;
    int halfMoveCounter;
    int psqtmat;
    int capturePiece;
};

inline int castleKingTo(int king, int rook) { return square(rankOf(king), rook > king ? 6 : 2); }
inline int castleRookTo(int king, int rook) { return square(rankOf(king), rook > king ? 5 : 3); }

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
