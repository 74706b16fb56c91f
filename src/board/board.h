#pragma once

#include "types.h"

// The position record. The four fields hash..castleRooks lie together in the
// same order as in UndoInfo so that saving and restoring them is one copy.
struct Board {
    uint8_t squares[64];
    Bitboard pieces[8];
    Bitboard colours[3];
    uint64_t hash;
    uint64_t pkhash;
    Bitboard kingAttackers;
    Bitboard castleRooks;
    Bitboard castleMasks[64];
    int32_t turn;
    int32_t epSquare;
    int32_t halfMoveCounter;
    int32_t fullMoveCounter;
    int32_t psqtmat;
    int32_t numMoves;
    int32_t chess960;
    uint64_t history[512];
};

constexpr int HISTORY_CAPACITY = 512;

extern uint64_t ZobristKeys[32][64];
extern uint64_t ZobristEnpassKeys[8];
extern uint64_t ZobristCastleKeys[64];
extern uint64_t ZobristTurnKey;

extern const char *PieceLabel[2];
extern const char *StartPosition;

void initZobrist();

// Reads FEN text into board. Never reads or writes outside the board.
// Returns 0 when the placement is eight ranks of exactly eight squares each
// (runs of empty squares written as one digit 1 to 8) and the side to move
// is w or b (or not given: White); otherwise a short reason, and the board,
// read as far as it goes, is not to be searched.
const char *boardFromFEN(Board *board, const char *fen, int chess960);
void boardToFEN(const Board *board, char *fen);
// The one writer of FEN text: the placement given as 64 letters (a1 first,
// "PNBRQKpnbrqk", 0 for an empty square), then the side to move, the
// castling and en-passant fields as given, and the two counters. fen needs
// 100 bytes.
void writeFEN(const char squares[64], int turn, const char *castling, const char *enPassant, int halfmove, int fullmove,
              char *fen);
void printBoard(const Board *board);
void squareToString(int sq, char *str);

// 0 when the board is fit to be searched: exactly one king per colour, no
// pawn on the first or last rank and the side not to move not in check.
// Otherwise a short reason.
const char *boardValidationError(const Board *board);

inline Bitboard boardOccupied(const Board *b) { return b->colours[WHITE] | b->colours[BLACK]; }
inline int boardKingSquare(const Board *b, int colour);
int boardHasNonPawnMaterial(const Board *board, int colour);

#include "bitboards.h"
inline int boardKingSquare(const Board *b, int colour) { return getlsb(b->pieces[KING] & b->colours[colour]); }
