#pragma once

#include "../board/move.h"
#include "network.h"

// The first layer's output for both perspectives of one position. A search
// keeps one per height; an entry is filled lazily, from the nearest filled
// ancestor through the moves' piece deltas, or from scratch when the
// perspective's king changed bucket or side on the way.
struct alignas(64) Accumulator {
    int16_t values[2][NETWORK_MAX_HIDDEN];
    int32_t filled[2];   // values[p] holds the position's features under kingKey[p]
    int32_t kingKey[2];  // king bucket * 2 + mirrored
};

// Marks an entry as not yet computed; done for every position a move
// reaches, so nothing left by an abandoned line is ever read.
inline void invalidateAccumulator(Accumulator *acc) { acc->filled[WHITE] = acc->filled[BLACK] = 0; }

// Bucket and mirroring of perspective p's features on board.
int networkKingKey(const Network &net, const Board *board, int p);

// Fills stack[height] for board (the position after undos[0..height-1]'s
// moves from the one stack[0] was made for) and returns the network's value
// for the side to move, clamped to +-NETWORK_VALUE_LIMIT.
int evaluateNetwork(const Network &net, const Board *board, Accumulator *stack,
                    const UndoInfo *undos, int height);

// The value of board computed from a fresh accumulator in scratch.
int evaluateNetworkFresh(const Network &net, const Board *board, Accumulator *scratch);

// Name of the vector instructions the inference code was built with.
const char *networkInstructionSet();
