#include "optimiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Adam's step for gradient g, with the moments updated.
inline float adamStep(float *m, float *v, float g, float rate) {
    *m = Optimiser::beta1 * *m + (1 - Optimiser::beta1) * g;
    *v = Optimiser::beta2 * *v + (1 - Optimiser::beta2) * g * g;
    return rate * *m / (std::sqrt(*v) + Optimiser::eps);
}

inline void update(float *w, float *m, float *v, float g, float rate, float limit, float keep = 1.0f) {
    const float step = adamStep(m, v, g, rate);
    *w = std::clamp(*w * keep - step, -limit, limit);
}

// The gradient of row f summed over the threads (zero when none touched
// it), cleared; with clear false, only summed.
inline void rowGradient(std::vector<Gradient> &grads, size_t f, int H, float *out, bool clear) {
    int any = 0;
    for (const Gradient &g : grads) any |= g.touched[f];
    std::fill(out, out + H, 0.0f);
    if (!any) return;
    for (Gradient &g : grads) {
        float *row = &g.w1[f * H];
        for (int j = 0; j < H; j++) out[j] += row[j];
        if (clear) std::fill(row, row + H, 0.0f);
    }
}

}  // namespace

double scheduledRate(const Settings &s, int epoch, uint64_t step, uint64_t totalSteps) {
    const double warm = step < s.warmup ? (double)(step + 1) / (double)s.warmup : 1.0;
    if (s.lrSchedule == LR_STEP) {
        const double lr = s.lr * (s.epochs >= 4 && epoch >= s.epochs - s.epochs / 4 ? s.lrDrop : 1.0);
        return step < s.warmup ? lr * warm : lr;
    }
    if (step < s.warmup) return s.lr * warm;
    const double span = totalSteps > s.warmup ? (double)(totalSteps - s.warmup) : 1.0;
    const double progress = std::min(1.0, (double)(step + 1 - s.warmup) / span);
    return s.lr * (s.lrFinal + (1 - s.lrFinal) * 0.5 * (1 + std::cos(std::numbers::pi * progress)));
}

void Optimiser::init(const Model &model) {
    const std::vector<float> *arrays[5] = {&model.w1, &model.b1, &model.w2, &model.b2, &model.factor};
    for (int i = 0; i < 5; i++) {
        Moments &mo = i < 4 ? moments[i] : factor;
        mo.m.assign(arrays[i]->size(), 0);
        mo.v.assign(arrays[i]->size(), 0);
    }
}

void Optimiser::beginStep(double lr) {
    const double t = (double)(step + 1);
    rate = (float)(lr * std::sqrt(1 - std::pow(beta2, t)) / (1 - std::pow(beta1, t)));
    decay = (float)(lr * weightDecay);
    step += 2;
}

void Optimiser::applySlice(int t, int threads, Model &model, std::vector<Gradient> &grads) {
    const int T = threads, H = model.hidden, buckets = model.features / INPUTS;
    const int i0 = INPUTS * t / T, i1 = INPUTS * (t + 1) / T;
    const float keep = 1.0f - decay;
    float g[MAX_HIDDEN], shared[MAX_HIDDEN];
    for (int i = i0; i < i1; i++) {
        if (!model.factor.empty()) {
            // The factor row: its gradient is the sum of the buckets' rows
            std::fill(shared, shared + H, 0.0f);
            for (int b = 0; b < buckets; b++) {
                rowGradient(grads, (size_t)b * INPUTS + i, H, g, false);
                for (int j = 0; j < H; j++) shared[j] += g[j];
            }
            float *w = &model.factor[(size_t)i * H], *mm = &factor.m[(size_t)i * H], *vv = &factor.v[(size_t)i * H];
            for (int j = 0; j < H; j++) {
                const float step = adamStep(&mm[j], &vv[j], shared[j], rate);
                const float before = w[j];
                w[j] = std::clamp(w[j] * keep - step, -limits[0], limits[0]);
                shared[j] = before - w[j];  // now the factor's move, which every bucket's sum makes too
            }
        }
        for (int b = 0; b < buckets; b++) {
            const size_t f = (size_t)b * INPUTS + i;
            rowGradient(grads, f, H, g, true);
            float *w = &model.w1[f * H], *mm = &moments[0].m[f * H], *vv = &moments[0].v[f * H];
            if (model.factor.empty()) {
                for (int j = 0; j < H; j++) update(&w[j], &mm[j], &vv[j], g[j], rate, limits[0], keep);
            } else {
                const float *own = &model.factor[(size_t)i * H];
                for (int j = 0; j < H; j++) {
                    // w1 = own + factor: decay the bucket's own part, move it, add the factor's move
                    const float step = adamStep(&mm[j], &vv[j], g[j], rate);
                    const float mine = w[j] - (own[j] + shared[j]);
                    w[j] = std::clamp(w[j] - step - shared[j] - decay * mine, -limits[0], limits[0]);
                }
            }
            for (Gradient &gr : grads) gr.touched[f] = 0;
        }
    }
    if (t != 0) return;
    std::vector<float> *small[3] = {&model.b1, &model.w2, &model.b2};
    for (int a = 0; a < 3; a++) {
        std::vector<float> &w = *small[a];
        for (size_t j = 0; j < w.size(); j++) {
            float sum = 0;
            for (int u = 0; u < T; u++) {
                std::vector<float> &gv = a == 0 ? grads[u].b1 : a == 1 ? grads[u].w2 : grads[u].b2;
                sum += gv[j];
                gv[j] = 0;
            }
            update(&w[j], &moments[a + 1].m[j], &moments[a + 1].v[j], sum, rate, limits[a + 1], a == 1 ? keep : 1.0f);
        }
    }
}
