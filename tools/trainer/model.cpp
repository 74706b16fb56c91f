#include "model.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

void adviseHugePages(void *p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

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

namespace {

// Eight floats at a time (two SSE registers in the generic build, one AVX
// register in a native one); unaligned loads and stores.
typedef float V8 __attribute__((vector_size(32), aligned(4)));
typedef int I8 __attribute__((vector_size(32)));
// Vectors of a row slice summed in registers over all of a position's rows
// in one pass at most: with AVX 12 of the 16 registers (a pass then also
// holds a row's load and its pointer's), in the generic build, where each V8
// takes two SSE registers, 4.
#ifdef __AVX__
constexpr int MOST = 12;
#else
constexpr int MOST = 4;
#endif

inline V8 &at(float *p) { return *(V8 *)p; }
inline V8 at(const float *p) { return *(const V8 *)p; }
inline V8 splat(float x) { return V8{x, x, x, x, x, x, x, x}; }
inline V8 clamp01(V8 x) {
    const V8 zero = splat(0.0f), one = splat(1.0f);
    x = x > zero ? x : zero;
    return x < one ? x : one;
}
inline float total(V8 x) { return ((x[0] + x[4]) + (x[1] + x[5])) + ((x[2] + x[6]) + (x[3] + x[7])); }

// out[0, 8R) = first[j, j + 8R) + the sum of the rows' [j, j + 8R).
template <int R>
[[gnu::always_inline]] inline void addRowsBlock(float *out, const float *first, const float *const *rows, int count,
                                                int j) {
    // Unrolled, so that r stays in registers (not copied in and out)
    V8 r[R];
#pragma GCC unroll 16
    for (int q = 0; q < R; q++) r[q] = at(first + j + 8 * q);
    for (int i = 0; i < count; i++) {
        const float *row = rows[i] + j;
#pragma GCC unroll 16
        for (int q = 0; q < R; q++) r[q] += at(row + 8 * q);
    }
#pragma GCC unroll 16
    for (int q = 0; q < R; q++) at(out + 8 * q) = r[q];
}

// Adds d[0, 8R) to the floats [j, j + 8R) of every row.
template <int R>
[[gnu::always_inline]] inline void addToRowsBlock(float *const *rows, int count, const float *d, int j) {
    V8 dv[R];
#pragma GCC unroll 16
    for (int q = 0; q < R; q++) dv[q] = at(d + 8 * q);
    for (int i = 0; i < count; i++) {
        float *row = rows[i] + j;
#pragma GCC unroll 16
        for (int q = 0; q < R; q++) at(row + 8 * q) += dv[q];
    }
}

// The block of r vectors (1 to MOST), inlined: a call per pass would cost
// a narrow slice more than it sums.
template <int... R>
inline void sumBlock(int r, float *out, const float *first, const float *const *rows, int count, int j,
                     std::integer_sequence<int, R...>) {
    (void)((r == R + 1 ? (addRowsBlock<R + 1>(out, first, rows, count, j), true) : false) || ...);
}
template <int... R>
inline void addBlock(int r, float *const *rows, int count, const float *d, int j, std::integer_sequence<int, R...>) {
    (void)((r == R + 1 ? (addToRowsBlock<R + 1>(rows, count, d, j), true) : false) || ...);
}

// Calls block(j, vectors) for the passes over the rows that the slice
// [j0, j1) (whole vectors) takes: as few as MOST vectors a pass allows, each
// as wide as the others or one vector narrower. Every float is summed in the
// same order however the slice is cut.
template <class F> inline void byPasses(int j0, int j1, F block) {
    const int vectors = (j1 - j0) / 8, passes = (vectors + MOST - 1) / MOST;
    for (int k = 0, done = 0; k < passes; k++) {
        const int next = vectors * (k + 1) / passes;
        block(j0 + 8 * done, next - done);
        done = next;
    }
}

// out[0, j1 - j0) = first[j0, j1) + the sum of the rows' [j0, j1).
void sumRowSlice(float *out, const float *first, const float *const *rows, int count, int j0, int j1) {
    byPasses(j0, j1, [&](int j, int r) {
        sumBlock(r, out + (j - j0), first, rows, count, j, std::make_integer_sequence<int, MOST>());
    });
}

// Adds d[0, j1 - j0) to the slice [j0, j1) of every row.
void addToRowSlice(float *const *rows, int count, const float *d, int j0, int j1) {
    byPasses(j0, j1,
             [&](int j, int r) { addBlock(r, rows, count, d + (j - j0), j, std::make_integer_sequence<int, MOST>()); });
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
        sumRowSlice(a, m.b1.data(), rows, p.count, 0, H);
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

void Gradient::init(const Model &m, int from, int to) {
    j0 = from;
    j1 = to;
    const size_t width = (size_t)(to - from);
    w1.assign(m.features * width, 0);
    b1.assign(width, 0);
    w2.assign(m.buckets * 2 * width, 0);
    b2.assign(m.b2.size(), 0);
    loss = 0;
}

namespace {

// Asks for the cache lines of the slices [0, W) of p's rows in a table of
// rows `stride` floats apart (to be written, with write 1), a position
// before they are used, when the slices are narrow: a thread's slice of
// many threads is a few lines of each row, rows all over the table, and
// the hardware's prefetchers cannot see them coming (a wide slice they
// follow along the row).
inline void prefetchRows(const Position &p, const float *table, int stride, int W, int write) {
    if (W > 128) return;
    for (int view = 0; view < 2; view++)
        for (int f = 0; f < p.count; f++) {
            const float *row = table + (size_t)p.features[view][f] * stride;
            for (int j = 0; j < W; j += 16) {
                if (write)
                    __builtin_prefetch(row + j, 1);
                else
                    __builtin_prefetch(row + j, 0);
            }
        }
}

inline void waitFor(const std::atomic<uint64_t> &n, uint64_t target) {
    for (int spins = 0; n.load(std::memory_order_acquire) < target; spins++) {
        if (spins < 256)
            __builtin_ia32_pause();
        else
            std::this_thread::yield();
    }
}

}  // namespace

namespace {

// Thread t's neurons: whole groups of 8.
inline void sliceOf(int H, int t, int T, int *j0, int *j1) {
    const int groups = H / 8;
    *j0 = 8 * (groups * t / T);
    *j1 = 8 * (groups * (t + 1) / T);
}

}  // namespace

void BatchPass::init(const Model &m, int T) {
    threads = T;
    hidden = m.hidden;
    const int most = (hidden / 8 + T - 1) / T;  // groups of the widest slice
    stride = (2 * most + 15) / 16 * 16;
    sums.assign((size_t)SLOTS * T * BLOCK_POSITIONS * stride, 0.0f);
    grads.assign(T, Gradient());
    acc.assign(T, Floats());
    for (int t = 0; t < T; t++) {
        int j0, j1;
        sliceOf(hidden, t, T, &j0, &j1);
        grads[t].init(m, j0, j1);
        acc[t].assign((size_t)(AHEAD + 1) * BLOCK_POSITIONS * 2 * (j1 - j0), 0.0f);
    }
    blocksDone.assign(T, 0);
    for (int i = 0; i < SLOTS; i++) written[i].n = 0, read[i].n = 0;
}

void BatchPass::run(int t, const Settings &s, const Model &m, const Position *p, size_t n, float k, float weight) {
    const int H = m.hidden, T = threads, groups = H / 8, G = 2 * groups;
    Gradient &g = grads[t];
    const int j0 = g.j0, j1 = g.j1, W = j1 - j0, mine = W / 8;
    const size_t blocks = (n + BLOCK_POSITIONS - 1) / BLOCK_POSITIONS;
    const uint64_t base = blocksDone[t];
    const std::vector<float> bias(m.b2.begin(), m.b2.end());  // thread 0 may update m's once its own part is done
    const bool screlu = s.activation == 1;
    float *const accs = acc[t].data();
    const float *rows[MAX_FEATURES];
    float *grows[MAX_FEATURES];
    float dout[BLOCK_POSITIONS], dacc[MAX_HIDDEN], all[2 * MAX_HIDDEN / 8];
    const V8 zero = splat(0.0f), one = splat(1.0f);
    auto slotOf = [&](uint64_t seq, int thread) {
        return &sums[((size_t)(seq % SLOTS) * T + thread) * BLOCK_POSITIONS * stride];
    };

    // Block b: the slice of its positions' accumulators (into part
    // b % (AHEAD + 1) of acc) and its groups' output sums (into slot b % SLOTS).
    auto forwardBlock = [&](size_t b) {
        const uint64_t seq = base + b;
        waitFor(read[seq % SLOTS].n, (uint64_t)T * (seq / SLOTS));  // its sums of SLOTS blocks ago used by all
        float *slot = slotOf(seq, t);
        const size_t first = b * BLOCK_POSITIONS, last = std::min(n, first + BLOCK_POSITIONS);
        for (size_t i = first; i < last; i++) {
            const Position &q = p[i];
            if (i + 1 < n) prefetchRows(p[i + 1], m.w1.data() + j0, H, W, 0);
            const float *w2 = &m.w2[(size_t)q.bucket * 2 * H];
            float *out = slot + (i - first) * stride;
            for (int view = 0; view < 2; view++) {
                float *a = accs + (((b % (AHEAD + 1)) * BLOCK_POSITIONS + (i - first)) * 2 + view) * W;
                for (int f = 0; f < q.count; f++) rows[f] = &m.w1[(size_t)q.features[view][f] * H];
                sumRowSlice(a, m.b1.data(), rows, q.count, j0, j1);
                const float *w = w2 + view * H;
                for (int j = j0; j < j1; j += 8) {
                    const V8 x = clamp01(at(a + (j - j0)));
                    out[view * mine + (j - j0) / 8] = total(screlu ? x * x * at(w + j) : x * at(w + j));
                }
            }
        }
        written[seq % SLOTS].n.fetch_add(1, std::memory_order_release);
    };

    // Block b's outputs from every thread's sums, then its slice of the
    // gradient.
    auto backwardBlock = [&](size_t b) {
        const uint64_t seq = base + b;
        waitFor(written[seq % SLOTS].n, (uint64_t)T * (seq / SLOTS + 1));
        const size_t first = b * BLOCK_POSITIONS, last = std::min(n, first + BLOCK_POSITIONS);
        for (size_t i = first; i < last; i++) {
            const Position &q = p[i];
            // Every group's sum in the order of the neurons, view by view
            for (int u = 0; u < T; u++) {
                const float *from = slotOf(seq, u) + (i - first) * stride;
                const int g0 = groups * u / T, g1 = groups * (u + 1) / T;
                for (int view = 0; view < 2; view++)
                    for (int c = g0; c < g1; c++) all[view * groups + c] = from[view * (g1 - g0) + c - g0];
            }
            V8 sum = splat(0.0f);
            for (int j = 0; j < G; j += 8) sum += at(all + j);
            const float cp = (bias[q.bucket] + total(sum)) * s.scale;
            const float pred = sigmoid(cp / k), target = targetOf(s, k, q);
            dout[i - first] = weight * 2.0f * (pred - target) * pred * (1.0f - pred) / k * s.scale;
            if (t == 0) {
                g.loss += (double)(pred - target) * (pred - target);
                g.b2[q.bucket] += dout[i - first];
            }
        }
        read[seq % SLOTS].n.fetch_add(1, std::memory_order_release);
        for (size_t i = first; i < last; i++) {
            const Position &q = p[i];
            if (i + 1 < last) prefetchRows(p[i + 1], g.w1.data(), W, W, 1);
            const float *w2 = &m.w2[(size_t)q.bucket * 2 * H];
            float *gw2 = &g.w2[(size_t)q.bucket * 2 * W];
            const V8 vd = splat(dout[i - first]), v2d = splat(2.0f * dout[i - first]);
            for (int view = 0; view < 2; view++) {
                const float *a = accs + (((b % (AHEAD + 1)) * BLOCK_POSITIONS + (i - first)) * 2 + view) * W;
                const float *w = w2 + view * H + j0;
                float *gw = gw2 + view * W;
                for (int j = 0; j < W; j += 8) {
                    const V8 raw = at(a + j), x = clamp01(raw);
                    const I8 inside = (raw > zero) & (raw < one);
                    V8 d;
                    if (screlu) {
                        at(gw + j) += vd * x * x;
                        d = v2d * at(w + j) * x;
                    } else {
                        at(gw + j) += vd * x;
                        d = vd * at(w + j);
                    }
                    d = inside ? d : zero;
                    at(dacc + j) = d;
                    at(&g.b1[j]) += d;
                }
                for (int f = 0; f < q.count; f++) grows[f] = &g.w1[(size_t)q.features[view][f] * W];
                addToRowSlice(grows, q.count, dacc, 0, W);
            }
        }
    };

    for (size_t b = 0; b < blocks + AHEAD; b++) {
        if (b < blocks) forwardBlock(b);
        if (b >= AHEAD) backwardBlock(b - AHEAD);
    }
    blocksDone[t] = base + blocks;
}

Gradient batchGradient(const Settings &s, const Model &m, const std::vector<Position> &batch, float k, float weight,
                       int threads) {
    BatchPass pass;
    pass.init(m, threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] { pass.run(t, s, m, batch.data(), batch.size(), k, weight); });
    for (auto &th : pool) th.join();
    Gradient whole;
    whole.init(m, 0, m.hidden);
    const int H = m.hidden;
    for (const Gradient &g : pass.grads) {
        const int W = g.j1 - g.j0;
        for (size_t r = 0; r < (size_t)m.features; r++) std::copy_n(&g.w1[r * W], W, &whole.w1[r * H + g.j0]);
        std::copy_n(g.b1.begin(), W, &whole.b1[g.j0]);
        for (size_t r = 0; r < (size_t)m.buckets * 2; r++) std::copy_n(&g.w2[r * W], W, &whole.w2[r * H + g.j0]);
    }
    whole.b2 = pass.grads[0].b2;
    whole.loss = pass.grads[0].loss;
    return whole;
}

void mirrorFiles(Position *p) {
    for (int view = 0; view < 2; view++)
        for (int i = 0; i < p->count; i++) p->features[view][i] ^= 7;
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
