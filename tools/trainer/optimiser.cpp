/*
 * Applies Adam to the model's arrays, one batch at a time. init must size the moments and limits
 * must be filled before the first step. For each batch scheduledRate gives a learning rate,
 * beginStep turns it into the shared bias-corrected rate, and applySlice then runs once for every
 * t below threads. The slices write disjoint rows of w1, so they may run side by side, but not
 * while gradients are still being added or the rate is being set.
 */
#include "optimiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

inline void update(float *w, float *m, float *v, float g, float rate, float limit) {
    *m = Optimiser::beta1 * *m + (1 - Optimiser::beta1) * g;
    *v = Optimiser::beta2 * *v + (1 - Optimiser::beta2) * g * g;
    *w = std::clamp(*w - rate * *m / (std::sqrt(*v) + Optimiser::eps), -limit, limit);
}

}  // namespace

double scheduledRate(const Settings &s, int epoch, uint64_t step, uint64_t totalSteps) {
    // With a warm-up of 10 steps, step 0 gets a tenth of the rate and step 9 the full rate.
    const double warm = step < s.warmup ? (double)(step + 1) / (double)s.warmup : 1.0;
    if (s.lrSchedule == LR_STEP) {
        const double lr = s.lr * (s.epochs >= 4 && epoch >= s.epochs - s.epochs / 4 ? s.lrDrop : 1.0);
        return step < s.warmup ? lr * warm : lr;
    }
    if (step < s.warmup) return s.lr * warm;
    const double span = totalSteps > s.warmup ? (double)(totalSteps - s.warmup) : 1.0;
    // With 10 warm-up steps out of 110, step 10 gives 1/100 and step 109 gives 1, where the cosine
    // term vanishes and lr * lrFinal remains.
    const double progress = std::min(1.0, (double)(step + 1 - s.warmup) / span);
    return s.lr * (s.lrFinal + (1 - s.lrFinal) * 0.5 * (1 + std::cos(std::numbers::pi * progress)));
}

void Optimiser::init(const Model &model) {
    const std::vector<float> *arrays[4] = {&model.w1, &model.b1, &model.w2, &model.b2};
    for (int i = 0; i < 4; i++) {
        moments[i].m.assign(arrays[i]->size(), 0);
        moments[i].v.assign(arrays[i]->size(), 0);
    }
}

void Optimiser::beginStep(double lr) {
    const double t = (double)(step + 1);
    // The factor on lr is about 0.316 when step is 0 and 0.202 when it is 2.
    rate = (float)(lr * std::sqrt(1 - std::pow(beta2, t)) / (1 - std::pow(beta1, t)));
    step += 2;
}

void Optimiser::applySlice(int t, int threads, Model &model, std::vector<Gradient> &grads) {
    const int T = threads, H = model.hidden;
    const int f0 = (int)((int64_t)model.features * t / T), f1 = (int)((int64_t)model.features * (t + 1) / T);
    for (int f = f0; f < f1; f++) {
        int any = 0;
        for (int u = 0; u < T; u++) any |= grads[u].touched[f];
        float *w = &model.w1[(size_t)f * H], *mm = &moments[0].m[(size_t)f * H], *vv = &moments[0].v[(size_t)f * H];
        for (int j = 0; j < H; j++) {
            float g = 0;
            if (any)
                for (int u = 0; u < T; u++) { g += grads[u].w1[(size_t)f * H + j]; grads[u].w1[(size_t)f * H + j] = 0; }
            update(&w[j], &mm[j], &vv[j], g, rate, limits[0]);
        }
        for (int u = 0; u < T; u++) grads[u].touched[f] = 0;
    }
    // The small arrays are not sliced; a second thread here would sum and clear the same entries.
    if (t != 0) return;
    std::vector<float> *small[3] = {&model.b1, &model.w2, &model.b2};
    for (int a = 0; a < 3; a++) {
        std::vector<float> &w = *small[a];
        for (size_t j = 0; j < w.size(); j++) {
            float g = 0;
            for (int u = 0; u < T; u++) {
                std::vector<float> &gv = a == 0 ? grads[u].b1 : a == 1 ? grads[u].w2 : grads[u].b2;
                g += gv[j];
                gv[j] = 0;
            }
            update(&w[j], &moments[a + 1].m[j], &moments[a + 1].v[j], g, rate, limits[a + 1]);
        }
    }
}
