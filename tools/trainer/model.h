#pragma once

// The float network the trainer fits, its forward and backward passes, and
// the loss: the squared error between sigmoid(network / K) and
// lambda * sigmoid(score / K) + (1 - lambda) * result.

#include <cmath>
#include <cstdint>
#include <vector>

#include "data.h"
#include "settings.h"

struct Model {
    int features, hidden, buckets;
    std::vector<float> w1, b1, w2, b2;
    // The factoriser (--factorise; empty without): INPUTS rows of weights
    // that every king bucket's rows share. w1 is always the sum, each
    // bucket's own weights plus these, which the passes use and the export
    // writes; the optimiser moves both by their own gradients (a bucket's
    // rows by theirs, the factor rows by the sum over the buckets).
    std::vector<float> factor;
    // Zero biases and seeded normal weights for the shape of s (with
    // s.factorise, zero factor rows).
    void init(const Settings &s, uint64_t seed);
    // Every parameter array in file order.
    std::vector<std::vector<float> *> arrays() { return {&w1, &b1, &w2, &b2}; }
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

// One thread's gradient: rows of w1 it touched, and the small arrays.
struct Gradient {
    std::vector<float> w1, b1, w2, b2;
    std::vector<uint8_t> touched;
    double loss = 0;
    void init(const Model &m);
};

// Adds weight times the gradient of one position's loss to g (and its loss
// to g->loss).
void backward(const Settings &s, const Model &m, const Position &p, float k, float weight, int flip, Gradient *g);

// Mean loss over a set, on s.threads threads.
double evaluateLoss(const Settings &s, const Model &m, const std::vector<Record> &set, float k);

// The K minimising the squared error of sigmoid(score / K) against the
// result: the data's own score-to-result relation.
double fitScale(const Settings &s, const std::vector<Record> &set);
