#pragma once

#include "../board/movegen.h"
#include "thread.h"

enum {
    STAGE_TABLE = 0,
    STAGE_GENERATE_NOISY = 1,
    STAGE_GOOD_NOISY = 2,
    STAGE_KILLER_1 = 3,
    STAGE_KILLER_2 = 4,
    STAGE_COUNTER_MOVE = 5,
    STAGE_GENERATE_QUIET = 6,
    STAGE_QUIET = 7,
    STAGE_BAD_NOISY = 8,
    STAGE_DONE = 9,
};

enum { NORMAL_PICKER = 0, NOISY_PICKER = 1 };

extern const int MVVLVAValues[8];

// Lives on the caller's stack for one node. Noisy moves sit at indices
// 0..noisySize-1, quiet moves from split on.
struct MovePicker {
    int split, noisySize, quietSize;
    int stage, height, type, threshold;
    int values[MOVE_LIST_SIZE];
    Move moves[MOVE_LIST_SIZE];
    Move tableMove, killer1, killer2, counter;
    SearchThread *thread;
};

void initMovePicker(MovePicker *mp, SearchThread *thread, Move ttMove, int height);
void initSingularMovePicker(MovePicker *mp, SearchThread *thread, Move ttMove, int height);
void initNoisyMovePicker(MovePicker *mp, SearchThread *thread, int threshold);

// The next pseudo-legal move, or NONE_MOVE. After a move is returned, stage
// tells where it came from: 1 table move, 2 good noisy, 4 first killer,
// 5 second killer, 6 counter move, 7 quiet, 8 bad noisy.
Move selectNextMove(MovePicker *mp, Board *board, int skipQuiets);
