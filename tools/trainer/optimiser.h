#pragma once

// Adam over the model's parameter arrays, its learning-rate schedule, and
// the clipping that keeps the weights exportable. The gradients of a batch are summed from every
// thread's Gradient; the rows of w1 are updated in slices, one per thread,
// and only rows some thread touched get a gradient (the others still decay
// their moments and move by them).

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
        std::vector<float> m, v;
    };
    Moments moments[4];  // per parameter array, in file order
    // Adam's step count for the bias correction. It counts two per batch, as
    // the trainer that made the shipped networks did (it advanced the count
    // at both of a batch's thread barriers), so that their training replays
    // bit for bit: batch n (from 1) is corrected as step 2n - 1.
    uint64_t step = 0;
    float limits[4];     // see weightLimits
    float rate = 0;      // this step's learning rate with the bias correction

    uint64_t batchesTaken() const { return step / 2; }
    // Zero moments for the arrays of m.
    void init(const Model &m);
    // Starts the next batch's step at learning rate lr.
    void beginStep(double lr);
    // Thread t of threads: sums the gradients of its slice of w1's rows (and
    // thread 0 those of the small arrays), updates those weights, and clears
    // the gradients it summed.
    void applySlice(int t, int threads, Model &m, std::vector<Gradient> &grads);
};
