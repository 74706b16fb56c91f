#pragma once

// The training positions: records of the datagen format, kept as their 32
// bytes (a decoded position takes 4.5 times as much, too much for a set of
// hundreds of millions) and decoded into the network's input features each
// time one is used.

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "datagen/datagen.h"
#include "settings.h"

struct Record {
    uint8_t bytes[RECORD_BYTES];
};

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

// A record read by readRecords, which decodes.
inline Position positionOf(const Settings &s, const Record &r) {
    Position p;
    decodePosition(s, r.bytes, &p);
    return p;
}

// Where a game starts in a stream of records. The positions of one game
// lie together in every file the data scripts make (expand and datagen
// write a game's records at once, in the order they were played), so within
// a game the ply grows and the men never grow in number: a record whose ply
// is not above the one before it, or that has more men, starts another
// game. Two games may pass for one (the second starting at a later ply with
// no more men, which the openings make rare), one game never for two.
struct GameCut {
    int ply = 1 << 30;
    int men = 0;
};
bool startsGame(GameCut *cut, const Record &r);

// Records in the files of s.data by their sizes (at most s.limit when that
// is set), refused ones included.
uint64_t recordsIn(const Settings &s);

// Calls keep with every record of s.data that decodes, in file order, until
// *kept reaches s.limit (when that is set), counting the others in
// *refused. A file ending in a partial record gives its whole records and a
// warning (not with quiet, for a second read). False, with a message, when
// a file cannot be read.
bool scanRecords(const Settings &s, const std::function<void(const Record &)> &keep, uint64_t *kept, uint64_t *refused,
                 bool quiet = false);

// Every record of s.data that decodes (the first s.limit when that is set),
// in file order; *refused counts the others. A file ending in a partial
// record gives its whole records and a warning. False, with a message, when
// a file cannot be read.
bool readRecords(const Settings &s, std::vector<Record> *out, uint64_t *refused);

// Shuffles all and moves the share of it held out for validation (at least
// one record) into the result.
std::vector<Record> takeValidation(std::vector<Record> *all, double share, std::mt19937_64 &rng);
