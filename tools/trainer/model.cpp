/*
 * Evaluates the float network and computes its gradient. forward sums the rows of the active
 * features into one accumulator per view, clamps them and applies the weights of the position's
 * output bucket; backward calls it, then goes back through the same steps from the squared error
 * to the rows. Both only read the model, so threads can share it while each fills its own
 * Gradient. fitScale finds the K that the sigmoids divide by.
 */
#include "model.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

void Model::init(const Settings &s, uint64_t seed) {
    features = kingBucketCount(s) * INPUTS;
    hidden = s.hidden;
    buckets = s.outputBuckets;
    w1.assign((size_t)features * hidden, 0);
    b1.assign(hidden, 0);
    w2.assign((size_t)buckets * 2 * hidden, 0);
    b2.assign(buckets, 0);
    std::mt19937_64 rng(seed);
    // The output sums 2 * hidden terms, so this spread keeps its size about the same at any width;
    // 512 neurons give 1/32.
    std::normal_distribution<float> n1(0.0f, 0.05f), n2(0.0f, 1.0f / std::sqrt(2.0f * hidden));
    for (float &w : w1) w = n1(rng);
    for (float &w : w2) w = n2(rng);
}

// Keeps the quantised weights within int16 with 1% to spare: a QA of 255 holds the first layer to
// about 127.2. With screlu the quantised output weight times QA has to fit as well, hence the
// smaller limit. 1e30 is in effect no limit.
void weightLimits(const Settings &s, float out[4]) {
    const float lim1 = 32767.0f / s.qa * 0.99f;
    const float lim2 = (s.activation == 1 ? 32767.0f / ((float)s.qa * s.qb) : 32767.0f / s.qb) * 0.99f;
    out[0] = lim1;
    out[1] = lim1;
    out[2] = lim2;
    out[3] = 1e30f;
}

// acc needs room for 2 * hidden floats and is left holding the sums before clamping, which
// backward reads.
float forward(const Settings &s, const Model &m, const Position &p, float *acc, int flip) {
    const int H = m.hidden;
    float out = m.b2[p.bucket];
    const float *w2 = &m.w2[(size_t)p.bucket * 2 * H];
    for (int view = 0; view < 2; view++) {
        float *a = acc + view * H;
        std::memcpy(a, m.b1.data(), sizeof(float) * H);
        for (int i = 0; i < p.count; i++) {
            // A flip of 7 inverts the three file bits of the square, so e1 (4) becomes d1 (3).
            const float *row = &m.w1[(size_t)(p.features[view][i] ^ flip) * H];
            for (int j = 0; j < H; j++) a[j] += row[j];
        }
        const float *w = w2 + view * H;
        float sum = 0;
        if (s.activation == 1)
            for (int j = 0; j < H; j++) { const float x = std::clamp(a[j], 0.0f, 1.0f); sum += x * x * w[j]; }
        else
            for (int j = 0; j < H; j++) sum += std::clamp(a[j], 0.0f, 1.0f) * w[j];
        out += sum;
    }
    return out * s.scale;
}

float targetOf(const Settings &s, float k, const Position &p) {
    return (float)s.lambda * sigmoid(p.score / k) + (float)(1 - s.lambda) * p.result;
}

void Gradient::init(const Model &m) {
    w1.assign(m.w1.size(), 0);
    b1.assign(m.b1.size(), 0);
    w2.assign(m.w2.size(), 0);
    b2.assign(m.b2.size(), 0);
    touched.assign(m.features, 0);
}

void backward(const Settings &s, const Model &m, const Position &p, float k, float weight, int flip, Gradient *g) {
    const int H = m.hidden;
    float acc[2 * MAX_HIDDEN];
    const float cp = forward(s, m, p, acc, flip);
    const float pred = sigmoid(cp / k), target = targetOf(s, k, p);
    g->loss += (double)(pred - target) * (pred - target);
    // The chain rule through the square, the sigmoid and the final scaling in forward. With
    // prediction 0.6, target 0.5, weight 1 and k equal to the scale, it gives 2 * 0.1 * 0.24 =
    // 0.048.
    const float dout = weight * 2.0f * (pred - target) * pred * (1.0f - pred) / k * s.scale;

    g->b2[p.bucket] += dout;
    const float *w2 = &m.w2[(size_t)p.bucket * 2 * H];
    float *gw2 = &g->w2[(size_t)p.bucket * 2 * H];
    float dacc[MAX_HIDDEN];
    for (int view = 0; view < 2; view++) {
        const float *a = acc + view * H;
        const float *w = w2 + view * H;
        float *gw = gw2 + view * H;
        for (int j = 0; j < H; j++) {
            const float x = std::clamp(a[j], 0.0f, 1.0f);
            // Outside the clamp's range the slope is zero, so nothing flows back to the rows,
            // though a neuron held at 1 still gives its output weight a gradient.
            const int inside = a[j] > 0.0f && a[j] < 1.0f;
            if (s.activation == 1) {
                gw[j] += dout * x * x;
                dacc[j] = inside ? dout * w[j] * 2.0f * x : 0.0f;
            } else {
                gw[j] += dout * x;
                dacc[j] = inside ? dout * w[j] : 0.0f;
            }
            g->b1[j] += dacc[j];
        }
        for (int i = 0; i < p.count; i++) {
            const int f = p.features[view][i] ^ flip;
            g->touched[f] = 1;
            float *row = &g->w1[(size_t)f * H];
            for (int j = 0; j < H; j++) row[j] += dacc[j];
        }
    }
}

double evaluateLoss(const Settings &s, const Model &m, const std::vector<Record> &set, float k) {
    // One sum per thread needs no lock, and adding them in thread order makes the result
    // repeatable for a given thread count.
    std::vector<double> sums(s.threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < s.threads; t++)
        pool.emplace_back([&, t] {
            float acc[2 * MAX_HIDDEN];
            for (size_t i = t; i < set.size(); i += s.threads) {
                const Position p = positionOf(s, set[i]);
                const float d = sigmoid(forward(s, m, p, acc) / k) - targetOf(s, k, p);
                sums[t] += (double)d * d;
            }
        });
    for (auto &th : pool) th.join();
    double total = 0;
    for (double x : sums) total += x;
    return set.empty() ? 0 : total / set.size();
}

double fitScale(const Settings &s, const std::vector<Record> &set) {
    std::vector<float> score, result;
    // Takes at most a million samples, evenly spaced: 2,500,000 records give a step of 3.
    for (size_t i = 0; i < set.size(); i += 1 + set.size() / 1000000) {
        const Position p = positionOf(s, set[i]);
        score.push_back(p.score);
        result.push_back(p.result);
    }
    auto err = [&](double k) {
        double e = 0;
        for (size_t i = 0; i < score.size(); i++) {
            const double d = 1.0 / (1.0 + std::exp(-score[i] / k)) - result[i];
            e += d * d;
        }
        return e;
    };
    // Golden-section search over a unimodal error curve
    double a = 50, b = 1000;
    const double g = (std::sqrt(5.0) - 1) / 2;
    // Each step keeps 0.618 of the interval, first 50 to 637 or 413 to 1000, so 80 steps shrink it
    // to rounding error. The result cannot leave 50 to 1000.
    for (int i = 0; i < 80; i++) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (err(c) < err(d)) b = d; else a = c;
    }
    return (a + b) / 2;
}
