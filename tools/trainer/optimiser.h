#pragma once

// Adam (AdamW with a weight decay) over the model's parameter arrays and
// the factor rows, its learning-rate schedule, and the clipping that keeps
// the weights exportable. Each thread updates the columns of the neurons
// whose gradient it computed (BatchPass), straight from its own Gradient.
// Every row takes Adam's step, touched by the batch or not (its moments
// decay and move it), so that the update is dense Adam's exactly: with a
// batch of thousands of positions nearly every row is touched anyway.

#include <cstdint>
#include <vector>

#include "model.h"

// The learning rate of the step taken after `step` earlier ones, in epoch
// `epoch` (from 0) of a run of totalSteps steps:
//   step:   lr, times lrDrop in the last quarter of the epochs (with at
//           least four epochs);
//   cosine: from lr down to lr * lrFinal at the last step, along half a
//           cosine wave;
// either way multiplied by (step + 1) / warmup during the first warmup
// steps, the cosine then starting from the end of the warm-up.
double scheduledRate(const Settings &s, int epoch, uint64_t step, uint64_t totalSteps);

struct Optimiser {
    static constexpr float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
    struct Moments {
        Floats m, v;
    };
    Moments moments[4];  // per parameter array, in file order
    Moments factor;      // of the factor rows (none without)
    // Adam's step count for the bias correction. It counts two per batch, as
    // the trainer that made the shipped networks did (it advanced the count
    // at both of a batch's thread barriers), so that their training replays
    // bit for bit: batch n (from 1) is corrected as step 2n - 1.
    uint64_t step = 0;
    float limits[4];  // see weightLimits
    float rate = 0;   // this step's learning rate with the bias correction
    float decay = 0;  // this step's weight decay: the learning rate times the decay
    double weightDecay = 0;

    uint64_t batchesTaken() const { return step / 2; }
    // Zero moments for the arrays of m.
    void init(const Model &m);
    // Starts the next batch's step at learning rate lr.
    void beginStep(double lr);
    // Thread t's step on the columns [g.j0, g.j1) of its Gradient g (see
    // BatchPass): those columns of w1's rows (and of the factor rows), of b1
    // and of w2's rows, thread 0 also b2; then g is cleared. Decoupled
    // weight decay (AdamW) shrinks the weights, not the biases.
    void applySlice(int t, Model &m, Gradient &g);
};
