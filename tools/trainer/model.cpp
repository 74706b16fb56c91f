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
    std::normal_distribution<float> n1(0.0f, 0.05f), n2(0.0f, 1.0f / std::sqrt(2.0f * hidden));
    for (float &w : w1) w = n1(rng);
    for (float &w : w2) w = n2(rng);
    factor.assign(s.factorise ? (size_t)INPUTS * hidden : 0, 0.0f);
}

void weightLimits(const Settings &s, float out[4]) {
    const float lim1 = 32767.0f / s.qa * 0.99f;
    const float lim2 = (s.activation == 1 ? 32767.0f / ((float)s.qa * s.qb) : 32767.0f / s.qb) * 0.99f;
    out[0] = lim1;
    out[1] = lim1;
    out[2] = lim2;
    out[3] = 1e30f;
}

namespace {

// Eight floats at a time (two SSE registers in the generic build, one AVX
// register in a native one); unaligned loads and stores.
typedef float V8 __attribute__((vector_size(32), aligned(4)));
typedef int I8 __attribute__((vector_size(32)));
constexpr int BLOCK = 32;  // floats summed in registers over all of a position's rows

inline V8 &at(float *p) { return *(V8 *)p; }
inline V8 at(const float *p) { return *(const V8 *)p; }
inline V8 splat(float x) { return V8{x, x, x, x, x, x, x, x}; }
inline V8 clamp01(V8 x) {
    const V8 zero = splat(0.0f), one = splat(1.0f);
    x = x > zero ? x : zero;
    return x < one ? x : one;
}
inline float total(V8 x) { return ((x[0] + x[4]) + (x[1] + x[5])) + ((x[2] + x[6]) + (x[3] + x[7])); }

// out = first + the sum of the rows, BLOCK floats at a time.
void sumRows(float *out, const float *first, const float *const *rows, int count, int H) {
    for (int j = 0; j < H; j += BLOCK) {
        V8 r0 = at(first + j), r1 = at(first + j + 8), r2 = at(first + j + 16), r3 = at(first + j + 24);
        for (int i = 0; i < count; i++) {
            const float *row = rows[i] + j;
            r0 += at(row);
            r1 += at(row + 8);
            r2 += at(row + 16);
            r3 += at(row + 24);
        }
        at(out + j) = r0;
        at(out + j + 8) = r1;
        at(out + j + 16) = r2;
        at(out + j + 24) = r3;
    }
}

// Adds d to every row.
void addToRows(float *const *rows, int count, const float *d, int H) {
    for (int j = 0; j < H; j += BLOCK) {
        const V8 d0 = at(d + j), d1 = at(d + j + 8), d2 = at(d + j + 16), d3 = at(d + j + 24);
        for (int i = 0; i < count; i++) {
            float *row = rows[i] + j;
            at(row) += d0;
            at(row + 8) += d1;
            at(row + 16) += d2;
            at(row + 24) += d3;
        }
    }
}

}  // namespace

float forward(const Settings &s, const Model &m, const Position &p, float *acc, int flip) {
    const int H = m.hidden;
    float out = m.b2[p.bucket];
    const float *w2 = &m.w2[(size_t)p.bucket * 2 * H];
    const float *rows[MAX_FEATURES];
    for (int view = 0; view < 2; view++) {
        float *a = acc + view * H;
        for (int i = 0; i < p.count; i++) rows[i] = &m.w1[(size_t)(p.features[view][i] ^ flip) * H];
        sumRows(a, m.b1.data(), rows, p.count, H);
        const float *w = w2 + view * H;
        V8 sum = splat(0.0f);
        if (s.activation == 1)
            for (int j = 0; j < H; j += 8) {
                const V8 x = clamp01(at(a + j));
                sum += x * x * at(w + j);
            }
        else
            for (int j = 0; j < H; j += 8) sum += clamp01(at(a + j)) * at(w + j);
        out += total(sum);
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
    const float dout = weight * 2.0f * (pred - target) * pred * (1.0f - pred) / k * s.scale;

    g->b2[p.bucket] += dout;
    const float *w2 = &m.w2[(size_t)p.bucket * 2 * H];
    float *gw2 = &g->w2[(size_t)p.bucket * 2 * H];
    float dacc[MAX_HIDDEN];
    float *rows[MAX_FEATURES];
    const V8 vd = splat(dout), v2d = splat(2.0f * dout), zero = splat(0.0f), one = splat(1.0f);
    for (int view = 0; view < 2; view++) {
        const float *a = acc + view * H;
        const float *w = w2 + view * H;
        float *gw = gw2 + view * H;
        for (int j = 0; j < H; j += 8) {
            const V8 raw = at(a + j), x = clamp01(raw);
            const I8 inside = (raw > zero) & (raw < one);
            V8 d;
            if (s.activation == 1) {
                at(gw + j) += vd * x * x;
                d = v2d * at(w + j) * x;
            } else {
                at(gw + j) += vd * x;
                d = vd * at(w + j);
            }
            d = inside ? d : zero;
            at(dacc + j) = d;
            at(&g->b1[j]) += d;
        }
        for (int i = 0; i < p.count; i++) {
            const int f = p.features[view][i] ^ flip;
            g->touched[f] = 1;
            rows[i] = &g->w1[(size_t)f * H];
        }
        addToRows(rows, p.count, dacc, H);
    }
}

double evaluateLoss(const Settings &s, const Model &m, const std::vector<Record> &set, float k) {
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
    for (int i = 0; i < 80; i++) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (err(c) < err(d))
            b = d;
        else
            a = c;
    }
    return (a + b) / 2;
}
