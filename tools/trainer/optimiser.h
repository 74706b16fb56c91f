#pragma once

// Adam over the model's parameter arrays, with the clipping that keeps the
// weights exportable. The gradients of a batch are summed from every
// thread's Gradient; the rows of w1 are updated in slices, one per thread,
// and only rows some thread touched get a gradient (the others still decay
// their moments and move by them).

#include <cstdint>
#include <vector>

#include "model.h"

struct Optimiser {
    static constexpr float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
    struct Moments {
        std::vector<float> m, v;
    };
    Moments moments[4];  // per parameter array, in file order
    uint64_t step = 0;   // steps taken
    float limits[4];     // see weightLimits
    float rate = 0;      // this step's learning rate with the bias correction

    // Zero moments for the arrays of m.
    void init(const Model &m);
    // Starts the next step at learning rate lr.
    void beginStep(double lr);
    // Thread t of threads: sums the gradients of its slice of w1's rows (and
    // thread 0 those of the small arrays), updates those weights, and clears
    // the gradients it summed.
    void applySlice(int t, int threads, Model &m, std::vector<Gradient> &grads);
};
