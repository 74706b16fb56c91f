#pragma once

// What a training run is told on the command line (main.cpp reads it): the
// data, the network's shape, the loss and the optimiser's settings.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

constexpr int INPUTS = 768;       // features per king bucket
constexpr int MAX_HIDDEN = 2048;  // the network format's limit
constexpr int MAX_FEATURES = 32;  // pieces on a board
constexpr int MAX_KING_BUCKETS = 32;

enum { LR_STEP = 0, LR_COSINE = 1 };

struct Settings {
    std::vector<std::string> data;
    std::string dir;
    int epochs = 8;
    int batch = 16384;
    double lr = 1e-3;
    int lrSchedule = 0;     // LR_STEP or LR_COSINE
    double lrDrop = 0.3;    // step: the factor of the last quarter of the epochs
    double lrFinal = 0.01;  // cosine: the last step's share of lr
    uint64_t warmup = 0;    // steps rising linearly to lr at the start of the run
    double lambda = 0.7;
    double k = 0;
    int hidden = 256;
    int activation = 1;  // 0 clipped ReLU, 1 squared clipped ReLU
    int outputBuckets = 1;
    int mirror = 0;
    uint8_t bucketMap[64] = {};
    double validation = 0.01;
    int threads = 8;
    uint64_t seed = 1;
    uint64_t limit = 0;
    uint64_t maxBatches = UINT64_MAX;  // batches per epoch at most; 0 trains none
    bool resume = false;
    std::string init;  // --init: the engine network file the weights start from
    // The shape settings the command line gave; the others come from an
    // --init file, which must match those given.
    struct {
        bool hidden, activation, outputBuckets, mirror, kingBuckets;
    } given = {};
    // The "init" entry of history.json (path and crc32 of the --init file),
    // or empty.
    std::string initRecord;
    std::string shuffleInto;           // --shuffle-into: the folder the shuffle pass writes
    std::string shuffled;              // --shuffled: the folder training streams from
    uint64_t chunkRecords = 1 << 22;   // records of a chunk the shuffle pass writes
    uint64_t bufferRecords = 1 << 20;  // records of the shuffle buffer streamed training draws from
    bool factorise = false;            // --factorise: king buckets share a trained set of weights
    double weightDecay = 0;            // AdamW's decoupled decay of the weights (not the biases), per unit rate
    bool flipFiles = true;             // also learn every position mirrored left to right
    int qa = 255, qb = 256, scale = 400;
};

inline int kingBucketCount(const Settings &s) { return *std::max_element(s.bucketMap, s.bucketMap + 64) + 1; }
