#pragma once

#include "../board/board.h"

extern const int SEEPieceValues[8];

// 1 when playing move and then the best capture sequence on its destination
// leaves the side to move at least threshold ahead in material, else 0. The
// move must be pseudo-legal; it need not be a capture.
int staticExchangeEvaluation(const Board *board, Move move, int threshold);

// The most material a single move of the side to move could win.
int moveBestCaseValue(const Board *board);
