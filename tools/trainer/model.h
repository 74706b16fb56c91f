#pragma once

// The float network the trainer fits, its forward and backward passes, and
// the loss: the squared error between sigmoid(network / K) and
// lambda * sigmoid(score / K) + (1 - lambda) * result.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "data.h"
#include "settings.h"

// Asks the kernel to back [p, p + bytes) with huge pages (Linux's
// transparent ones; nothing elsewhere).
void adviseHugePages(void *p, size_t bytes);

// The trainer's arrays: each on cache lines of its own (from the start of
// one, 64 bytes), so that arrays different threads write share none; one of
// megabytes on 2 MB boundaries and in huge pages, since the passes read and
// write rows all over w1, its gradient and its moments, and with small pages
// nearly every row would miss the address translation cache.
template <class T> struct ArrayAllocator {
    static constexpr size_t LINE = 64, HUGE_PAGE = 2 << 20;
    using value_type = T;
    ArrayAllocator() = default;
    template <class U> ArrayAllocator(const ArrayAllocator<U> &) {}
    T *allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < HUGE_PAGE) return static_cast<T *>(::operator new(bytes, std::align_val_t(LINE)));
        const size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void *p = ::operator new(whole, std::align_val_t(HUGE_PAGE));
        adviseHugePages(p, whole);
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) {
        ::operator delete(p, std::align_val_t(n * sizeof(T) < HUGE_PAGE ? LINE : HUGE_PAGE));
    }
    bool operator==(const ArrayAllocator &) const { return true; }
};
using Floats = std::vector<float, ArrayAllocator<float>>;

struct Model {
    int features, hidden, buckets;
    Floats w1, b1, w2, b2;
    // The factoriser (--factorise; empty without): INPUTS rows of weights
    // that every king bucket's rows share. w1 is always the sum, each
    // bucket's own weights plus these, which the passes use and the export
    // writes; the optimiser moves both by their own gradients (a bucket's
    // rows by theirs, the factor rows by the sum over the buckets).
    Floats factor;
    // Zero biases and seeded normal weights for the shape of s (with
    // s.factorise, zero factor rows).
    void init(const Settings &s, uint64_t seed);
    // Every parameter array in file order.
    std::vector<Floats *> arrays() { return {&w1, &b1, &w2, &b2}; }
};

// Bounds each parameter array (in file order) is clipped to after every
// step, so that the exported integers fit: |W1|, |B1| * QA within int16; the
// output weights so that QA * |W2 * QB| fits int16 for the squared
// activation (QB alone for the clipped one); no bound on the output bias.
void weightLimits(const Settings &s, float out[4]);

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Output in centipawns of one position; fills acc with both accumulators.
// With flip 7 the position is mirrored left to right: with one king bucket
// the file is the feature's lowest three bits.
float forward(const Settings &s, const Model &m, const Position &p, float *acc, int flip = 0);

float targetOf(const Settings &s, float k, const Position &p);


// One thread's share of a batch's gradient: the columns [j0, j1) of the
// first layer's rows, of b1 and of the output weights' rows, each as its own
// compact array (features x width, width, buckets x 2 x width), so that no
// two threads ever write the same cache line; the output biases' gradient
// and the loss only in thread 0's.
struct Gradient {
    int j0 = 0, j1 = 0;
    Floats w1, b1, w2, b2;
    double loss = 0;
    void init(const Model &m, int j0, int j1);
};

// The gradient pass over a batch, split by hidden neurons: thread t of
// threads owns a slice of them (whole groups of 8, about H / threads),
// computes that slice of both accumulators of every position, and in the
// backward pass that slice's columns of the gradient, into its own
// Gradient; the optimiser then updates the same columns (Optimiser::
// applySlice), so that the threads share nothing but each position's
// output. For that output each thread writes its groups' sums of the
// output's dot product, and after a block of positions every thread adds
// up all groups in their fixed order. Nothing then depends on the number
// of threads: the gradient, the loss and so the training are the same bits
// on any number of them.
struct BatchPass {
    static constexpr int BLOCK_POSITIONS = 256;  // positions between two exchanges of the output's sums
    // A thread computes the accumulators of up to AHEAD blocks before it
    // needs the others' sums of the first of them: a thread held up for a
    // while (on a busy machine) does not stop the others at once.
    static constexpr int AHEAD = 8;
    static constexpr int SLOTS = AHEAD + 2;  // blocks whose sums can be in flight
    struct alignas(64) Counter {
        std::atomic<uint64_t> n{0};
    };
    int threads = 0, hidden = 0, stride = 0;  // stride: floats of a thread's sums of a position
    std::vector<Gradient> grads;              // per thread
    Floats sums;                              // SLOTS x threads x BLOCK_POSITIONS x stride
    std::vector<Floats> acc;                  // per thread: AHEAD + 1 blocks of its slice of the accumulators
    std::vector<uint64_t> blocksDone;         // per thread: blocks of earlier batches
    Counter written[SLOTS], read[SLOTS];      // threads done writing / reading a slot, over all batches
    void init(const Model &m, int threads);
    // Thread t's part of the gradient of batch p[0..n): adds weight times
    // the gradient of every position's loss to grads[t], thread 0 the
    // losses to its loss. Each of the threads calls it once for every
    // batch, with the same arguments but t. While any thread is in it, m's
    // output biases must not change, nor the other threads' columns (the
    // calls return when the thread's part is done; the others may still be
    // at work).
    void run(int t, const Settings &s, const Model &m, const Position *p, size_t n, float k, float weight);
};

// The gradient of a batch on `threads` threads (a BatchPass of its own), as
// whole arrays in the model's layout (j0 0, j1 H): weight times the sum
// over the positions.
Gradient batchGradient(const Settings &s, const Model &m, const std::vector<Position> &batch, float k, float weight,
                       int threads);

// The mirrored position (left to right): with one king bucket the file is
// the feature's lowest three bits.
void mirrorFiles(Position *p);

// Mean loss over a set, on s.threads threads.
double evaluateLoss(const Settings &s, const Model &m, const std::vector<Record> &set, float k);

// The K minimising the squared error of sigmoid(score / K) against the
// result: the data's own score-to-result relation.
double fitScale(const Settings &s, const std::vector<Record> &set);
