#pragma once

// Where an epoch's batches come from: the records held in memory in an
// order shuffled for the epoch, or the chunks of a shuffled set (shuffle.h)
// read from disk in an order drawn for the epoch, through a shuffle buffer
// that a reader thread fills while the batches before it train.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "data.h"
#include "shuffle.h"

// One batch: record i is records[index[i]] (records[i] without an index);
// its key, which picks the positions mirrored, is index[i] (firstKey + i).
struct Batch {
    const Record *records = nullptr;
    const uint32_t *index = nullptr;
    size_t count = 0;
    uint64_t firstKey = 0;
    const Record &record(size_t i) const { return index ? records[index[i]] : records[i]; }
    uint64_t key(size_t i) const { return index ? index[i] : firstKey + i; }
};

struct BatchStream {
    // Records in memory
    const std::vector<Record> *all = nullptr;
    std::vector<uint32_t> order;
    size_t next = 0;
    // A shuffled set on disk
    const ShuffledSet *set = nullptr;
    uint64_t seed = 0;
    size_t bufferRecords = 0;
    std::vector<Record> current, batch;
    size_t used = 0;     // records of current taken
    uint64_t taken = 0;  // records of the epoch taken
    std::thread reader;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<Record>> ready;  // filled buffers, at most one
    bool finished = false, stop = false, failed = false;
};

uint64_t streamRecords(const BatchStream &b);

// Starts an epoch: the memory order drawn from rng (also for the epochs a
// resumed run skips, so that it goes on as the run it continues would have),
// the chunk order from the seed and the epoch alone.
void beginEpoch(BatchStream &b, int epoch, std::mt19937_64 &rng);

// The next batch of at most max records; a count of 0 at the end of the
// epoch, or when a chunk could not be read (streamFailed).
Batch nextBatch(BatchStream &b, size_t max);

bool streamFailed(BatchStream &b);

// Ends an epoch early or late: stops the reader.
void endEpoch(BatchStream &b);
