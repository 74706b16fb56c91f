/*
 * Defines the encodings the board code shares: a piece is type * 4 + colour, a move fits in 16
 * bits, and a score pair fits in one int.
 */
#pragma once

#include <cstdint>

// Basic types and constants shared by every module of the engine.

using Bitboard = uint64_t;
using Move = uint16_t;

enum { WHITE = 0, BLACK = 1 };
enum { PAWN = 0, KNIGHT = 1, BISHOP = 2, ROOK = 3, QUEEN = 4, KING = 5 };

// 26 is 6 * 4 + 2, so an empty square decodes to type 6 and colour 2, matching no piece and
// neither side.
constexpr int EMPTY = 26;

constexpr int MAX_PLY = 128;
constexpr int MAX_MOVES = 256;

constexpr int MATE = 32128;
constexpr int MATE_BOUND = MATE - MAX_PLY;  // 32000
constexpr int TB_WIN = 31128;
constexpr int TB_WIN_BOUND = TB_WIN - MAX_PLY;  // 31000
constexpr int VALUE_NONE = 32129;

constexpr Move NONE_MOVE = 0;
constexpr Move NULL_MOVE = 11;

constexpr int NORMAL_MOVE = 0;
constexpr int CASTLE_MOVE = 1;
constexpr int ENPASS_MOVE = 2;
constexpr int PROMOTION_MOVE = 3;

inline int makePiece(int type, int colour) { return type * 4 + colour; }
inline int pieceType(int piece) { return piece >> 2; }
inline int pieceColour(int piece) { return piece & 3; }

// A midgame and an endgame value in one signed 32-bit integer.
inline int packScore(int mg, int eg) { return (int)((uint32_t)eg << 16) + mg; }
inline int midgameOf(int s) { return (int16_t)(uint16_t)(uint32_t)s; }
// Adding 32768 undoes the borrow of a negative midgame half: packScore(-5, 3) is 196603, whose
// upper half alone reads 2, but after the addition 3.
inline int endgameOf(int s) { return (int16_t)(uint16_t)((uint32_t)((int64_t)s + 32768) >> 16); }

// Bit layout of a move.
inline int moveFrom(Move m) { return m & 63; }
inline int moveTo(Move m) { return (m >> 6) & 63; }
inline int moveType(Move m) { return (m >> 12) & 3; }
// The two bits cover KNIGHT to QUEEN and mean something only for PROMOTION_MOVE.
inline int movePromoType(Move m) { return ((m >> 14) & 3) + KNIGHT; }
inline Move makeMove(int from, int to, int type, int promo = 0) {
    return (Move)(from | (to << 6) | (type << 12) | (promo << 14));
}
