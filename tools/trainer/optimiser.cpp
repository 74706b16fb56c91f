/*
 * Turns a batch's gradients into new weights. scheduledRate gives the plain learning rate,
 * beginStep folds Adam's bias correction into it, and applySlice reads the resulting rate and
 * decay for its own columns. So init comes first, then one beginStep per batch ahead of its
 * slices. Slices with disjoint columns write disjoint weights and moments. With factor rows, w1
 * stores the bucket's own part plus the factor, so a factor row has to move before the buckets
 * built on it.
 */
#include "optimiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Adam's step for gradient g, with the moments updated.
inline float adamStep(float *m, float *v, float g, float rate) {
    *m = Optimiser::beta1 * *m + (1 - Optimiser::beta1) * g;
    *v = Optimiser::beta2 * *v + (1 - Optimiser::beta2) * g * g;
    // The raw moments serve here because rate already carries the bias correction. eps turns the 0
    // / 0 of a weight that has seen only zero gradients into 0.
    return rate * *m / (std::sqrt(*v) + Optimiser::eps);
}

inline void update(float *w, float *m, float *v, float g, float rate, float limit, float keep = 1.0f) {
    const float step = adamStep(m, v, g, rate);
    *w = std::clamp(*w * keep - step, -limit, limit);
}

// Adam's steps of n weights, each clipped to [-limit, limit] after its
// decay (keep): adamStep and update unrolled over a row, with the row's
// arrays apart, so that the compiler can take 8 at a time.
void stepRow(float *__restrict w, float *__restrict m, float *__restrict v, const float *__restrict g, int n,
             float rate, float keep, float limit) {
    constexpr float b1 = Optimiser::beta1, b2 = Optimiser::beta2, eps = Optimiser::eps;
    for (int j = 0; j < n; j++) {
        const float mj = b1 * m[j] + (1 - b1) * g[j], vj = b2 * v[j] + (1 - b2) * g[j] * g[j];
        m[j] = mj;
        v[j] = vj;
        w[j] = std::clamp(w[j] * keep - rate * mj / (std::sqrt(vj) + eps), -limit, limit);
    }
}

// The factor row's steps: shared holds its gradient, then its move.
void stepFactorRow(float *__restrict w, float *__restrict m, float *__restrict v, float *__restrict shared, int n,
                   float rate, float keep, float limit) {
    constexpr float b1 = Optimiser::beta1, b2 = Optimiser::beta2, eps = Optimiser::eps;
    for (int j = 0; j < n; j++) {
        const float g = shared[j];
        const float mj = b1 * m[j] + (1 - b1) * g, vj = b2 * v[j] + (1 - b2) * g * g;
        m[j] = mj;
        v[j] = vj;
        // Kept so that shared gets the move that really happened, decay and clipping included:
        // going from 0.30 to 0.29 leaves 0.01, positive for a fall.
        const float before = w[j];
        w[j] = std::clamp(w[j] * keep - rate * mj / (std::sqrt(vj) + eps), -limit, limit);
        shared[j] = before - w[j];  // now the factor's move, which every bucket's sum makes too
    }
}

// A bucket's row w1 = own + factor: decays the bucket's own part, moves it
// by its gradient, and adds the factor's move.
void stepBucketRow(float *__restrict w, float *__restrict m, float *__restrict v, const float *__restrict g,
                   const float *__restrict own, const float *__restrict shared, int n, float rate, float decay,
                   float limit) {
    constexpr float b1 = Optimiser::beta1, b2 = Optimiser::beta2, eps = Optimiser::eps;
    for (int j = 0; j < n; j++) {
        const float mj = b1 * m[j] + (1 - b1) * g[j], vj = b2 * v[j] + (1 - b2) * g[j] * g[j];
        m[j] = mj;
        v[j] = vj;
        const float step = rate * mj / (std::sqrt(vj) + eps);
        // own is the factor row after its step and shared what it lost, so their sum is the factor
        // before it. With w 0.50, own 0.29 and shared 0.01, the bucket's part is 0.20. Only that
        // part decays here, since shared already contains the factor's decay.
        const float mine = w[j] - (own[j] + shared[j]);
        w[j] = std::clamp(w[j] - step - shared[j] - decay * mine, -limit, limit);
    }
}

}  // namespace

double scheduledRate(const Settings &s, int epoch, uint64_t step, uint64_t totalSteps) {
    const double warm = step < s.warmup ? (double)(step + 1) / (double)s.warmup : 1.0;
    if (s.lrSchedule == LR_STEP) {
        // The quarter is an integer division: 8 epochs drop from epoch 6, 10 epochs from epoch 8.
        const double lr = s.lr * (s.epochs >= 4 && epoch >= s.epochs - s.epochs / 4 ? s.lrDrop : 1.0);
        return step < s.warmup ? lr * warm : lr;
    }
    if (step < s.warmup) return s.lr * warm;
    // The span of 1 avoids a zero or wrapped unsigned difference when the warm-up fills the run.
    // With 100 warm-up steps of 1100, step 599 stands at 500 / 1000, which gives 0.505 lr for an
    // lrFinal of 0.01.
    const double span = totalSteps > s.warmup ? (double)(totalSteps - s.warmup) : 1.0;
    const double progress = std::min(1.0, (double)(step + 1 - s.warmup) / span);
    return s.lr * (s.lrFinal + (1 - s.lrFinal) * 0.5 * (1 + std::cos(std::numbers::pi * progress)));
}

void Optimiser::init(const Model &model) {
    // The order matters: moments uses these indices, and applySlice pairs limits with the same
    // ones.
    const Floats *arrays[5] = {&model.w1, &model.b1, &model.w2, &model.b2, &model.factor};
    for (int i = 0; i < 5; i++) {
        Moments &mo = i < 4 ? moments[i] : factor;
        mo.m.assign(arrays[i]->size(), 0);
        mo.v.assign(arrays[i]->size(), 0);
    }
}

void Optimiser::beginStep(double lr) {
    const double t = (double)(step + 1);
    // The first batch has t = 1 and gets lr * sqrt(0.001) / 0.1, about 0.316 lr. With moments of
    // 0.1 g and 0.001 g * g, its move is about lr, whatever the size of a g well above eps.
    rate = (float)(lr * std::sqrt(1 - std::pow(beta2, t)) / (1 - std::pow(beta1, t)));
    decay = (float)(lr * weightDecay);
    step += 2;
}

void Optimiser::applySlice(int t, Model &model, Gradient &grad) {
    // Model and moment rows are H wide but gradient rows only W, so j0 is added to the former's
    // offsets and not to the gradient's.
    const int H = model.hidden, buckets = model.features / INPUTS, j0 = grad.j0, W = grad.j1 - grad.j0;
    const float rate = this->rate, decay = this->decay, keep = 1.0f - decay, limit = limits[0];
    float shared[MAX_HIDDEN];
    for (int i = 0; i < INPUTS; i++) {
        if (!model.factor.empty()) {
            // The factor row: its gradient is the sum of the buckets' rows
            std::fill(shared, shared + W, 0.0f);
            for (int b = 0; b < buckets; b++) {
                const float *g = &grad.w1[((size_t)b * INPUTS + i) * W];
                for (int j = 0; j < W; j++) shared[j] += g[j];
            }
            const size_t at = (size_t)i * H + j0;
            stepFactorRow(&model.factor[at], &factor.m[at], &factor.v[at], shared, W, rate, keep, limit);
        }
        for (int b = 0; b < buckets; b++) {
            const size_t f = (size_t)b * INPUTS + i, at = f * H + j0;
            float *g = &grad.w1[f * W];
            if (model.factor.empty())
                stepRow(&model.w1[at], &moments[0].m[at], &moments[0].v[at], g, W, rate, keep, limit);
            else
                stepBucketRow(&model.w1[at], &moments[0].m[at], &moments[0].v[at], g, &model.factor[(size_t)i * H + j0],
                              shared, W, rate, decay, limit);
            // Cleared only now, as both the factor's sum and the bucket's step read it.
            std::fill(g, g + W, 0.0f);
        }
    }
    for (int j = 0; j < W; j++) {
        update(&model.b1[j0 + j], &moments[1].m[j0 + j], &moments[1].v[j0 + j], grad.b1[j], rate, limits[1]);
        grad.b1[j] = 0;
    }
    for (int r = 0; r < model.buckets * 2; r++)
        for (int j = 0; j < W; j++) {
            const size_t at = (size_t)r * H + j0 + j;
            update(&model.w2[at], &moments[2].m[at], &moments[2].v[at], grad.w2[(size_t)r * W + j], rate, limits[2],
                   keep);
            grad.w2[(size_t)r * W + j] = 0;
        }
    // b2 is not split by columns, so each further slice would step it again.
    if (t != 0) return;
    for (size_t j = 0; j < model.b2.size(); j++) {
        update(&model.b2[j], &moments[3].m[j], &moments[3].v[j], grad.b2[j], rate, limits[3]);
        grad.b2[j] = 0;
    }
}
