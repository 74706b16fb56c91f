#pragma once

// The training positions: records of the datagen format decoded once into
// the network's input features.

#include <cstdint>
#include <random>
#include <vector>

#include "settings.h"

struct Position {
    uint16_t features[2][MAX_FEATURES];  // side to move's view, then the other side's
    int count;
    int bucket;
    float score;
    float result;
};

// Features of one record as the engine sees them; false for a record that
// does not decode.
bool decodePosition(const Settings &s, const uint8_t *bytes, Position *p);

// Every record of s.data (the first s.limit when that is set), in file
// order. A file ending in a partial record gives its whole records and a
// warning. False, with a message, when a file cannot be read.
bool readPositions(const Settings &s, std::vector<Position> *out, uint64_t *refused);

// Shuffles all and moves the share of it held out for validation (at least
// one position) into the result.
std::vector<Position> takeValidation(std::vector<Position> *all, double share, std::mt19937_64 &rng);
