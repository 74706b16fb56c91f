#pragma once

#include "move.h"

// Room for every pseudo-legal move of any accepted position (at most sixteen
// men a side), which can pass MAX_MOVES with many promoted queens.
constexpr int MOVE_LIST_SIZE = 512;

int genAllNoisyMoves(const Board *board, Move *moves);
int genAllQuietMoves(const Board *board, Move *moves);
int genAllLegalMoves(Board *board, Move *moves);

// True when move, legal on board, lets the other side mate at once. The
// board is left as it was; nothing is allocated.
int moveAllowsMateInOne(Board *board, Move move);
int moveIsTactical(const Board *board, Move move);
int moveIsPseudoLegal(const Board *board, Move move);
uint64_t perft(Board *board, int depth);
