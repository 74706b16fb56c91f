#pragma once

// Sets too large for memory: --shuffle-into shuffles the records of the
// --data files once on disk into chunk files (an external shuffle: every
// record goes to a random one of the part files, then each part, small
// enough for memory, is shuffled and written as a chunk), and --shuffled
// trains from such a folder, streaming its chunks through a shuffle buffer
// (stream.h), so that memory stays flat however large the set grows.
//
// The folder holds chunk-NNNNN.bin (records, shuffled), validation.bin (the
// held-out games, in file order) and shuffle.txt, written last, which names them with their
// record counts; a folder without it is an unfinished shuffle.

#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

struct ShuffledSet {
    std::string dir;
    std::vector<std::string> chunks;  // paths
    std::vector<uint64_t> counts;     // records of each chunk
    uint64_t records = 0, validation = 0, refused = 0;
    uint64_t games = 0, heldGames = 0;  // 0 for a folder shuffled before games were held out
};

// Games held out of games for a share: the nearest whole number, at least
// one and never all of them (none with a share of 0 or fewer than two
// games).
uint64_t heldOutGames(uint64_t games, double share);

// The shuffle of s.data (the first s.limit records that decode) into
// s.shuffleInto, chunks of about s.chunkRecords records, all drawn from
// s.seed. The validation share is held out by game, not by position: the
// records are cut into games (startsGame, data.h), heldOutGames of them are
// drawn, and every position of those is in validation.bin, none in a chunk;
// which games they are depends on the seed and the data alone. A share
// over 0 costs one more read of the data, to count the games. Memory: one
// chunk. False, with a message, when a file cannot be read or
// written, or the folder already holds a shuffle.
bool shuffleRecords(const Settings &s);

// Reads the folder's shuffle.txt and checks every file it names against its
// count. False, with *why, for a folder that is not a finished shuffle or
// whose files do not match it.
bool openShuffledSet(const std::string &dir, ShuffledSet *set, std::string *why);
