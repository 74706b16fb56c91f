#pragma once

#include "accumulator.h"

// The output layer: the network's value of board for the side to move from
// the first layer's values in acc (both perspectives filled for board),
// clamped to +-NETWORK_VALUE_LIMIT.
int networkOutput(const Network &net, const Board *board, const Accumulator *acc);
