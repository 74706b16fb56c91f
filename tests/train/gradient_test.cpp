// The trainer's batch pass against the dense network it stands for: on a
// tiny net, the gradient it sums into the rows of the active features (on
// threads that each own a slice of the neurons) must be the central
// difference of a dense, double precision loss (one-hot inputs times the
// whole first layer) for every parameter, and zero for the rows of features
// not present; the optimiser's step on the threads' slices must be Adam's
// (AdamW's) step on the whole gradient, with and without the factoriser; and
// the pass must give the same bits on any number of threads.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "model.h"
#include "optimiser.h"

namespace {

struct Case {
    int activation, buckets, flip;
};

Position positionFor(std::mt19937_64 &rng, int buckets, int kingBuckets) {
    Position p{};
    p.count = 12;
    std::vector<int> used;
    for (int view = 0; view < 2; view++)
        for (int i = 0; i < p.count; i++) {
            // distinct features of the view's king bucket
            int f;
            do f = (int)(rng() % (kingBuckets * INPUTS));
            while (std::count(p.features[view], p.features[view] + i, f));
            p.features[view][i] = (uint16_t)f;
        }
    p.bucket = (int)(rng() % buckets);
    p.score = 150;
    p.result = 0.5f;
    return p;
}

// The loss of one position, weight times the squared error, with the
// input as a dense vector of ones at the active features.
double denseLoss(const Settings &s, const Model &m, const Position &p, double k, double weight, int flip) {
    const int H = m.hidden, F = m.features;
    double out = m.b2[p.bucket];
    for (int view = 0; view < 2; view++) {
        std::vector<double> x(F, 0.0);
        for (int i = 0; i < p.count; i++) x[p.features[view][i] ^ flip] = 1.0;
        for (int j = 0; j < H; j++) {
            double a = m.b1[j];
            for (int f = 0; f < F; f++) a += x[f] * m.w1[(size_t)f * H + j];
            double c = std::clamp(a, 0.0, 1.0);
            if (s.activation == 1) c *= c;
            out += c * m.w2[(size_t)p.bucket * 2 * H + view * H + j];
        }
    }
    const double pred = 1 / (1 + std::exp(-out * s.scale / k));
    const double target = s.lambda / (1 + std::exp(-p.score / k)) + (1 - s.lambda) * p.result;
    return weight * (pred - target) * (pred - target);
}

class SparseGradient : public ::testing::TestWithParam<Case> {};

TEST_P(SparseGradient, IsTheDenseLossDerivative) {
    const Case c = GetParam();
    Settings s;
    s.hidden = 32;
    s.activation = c.activation;
    s.outputBuckets = c.buckets;
    if (!c.flip)
        for (int sq = 32; sq < 64; sq++) s.bucketMap[sq] = 1;  // two king buckets
    Model m;
    m.init(s, 7);
    std::mt19937_64 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (float &b : m.b1) b = 0.4f + noise(rng);  // accumulators on both sides of each kink
    for (float &b : m.b2) b = noise(rng);
    const Position p = positionFor(rng, c.buckets, kingBucketCount(s));
    const float k = 300, weight = 0.25f;

    Position mirrored = p;
    if (c.flip) mirrorFiles(&mirrored);
    const Gradient g = batchGradient(s, m, {mirrored}, k, weight, 3);  // 3 slices of 8, 8 and 16 neurons

    Floats *params[4] = {&m.w1, &m.b1, &m.w2, &m.b2};
    const Floats *grads[4] = {&g.w1, &g.b1, &g.w2, &g.b2};
    int checked = 0, inside = 0;
    for (int a = 0; a < 4; a++) {
        Floats &w = *params[a];
        double largest = 0;
        for (float x : *grads[a]) largest = std::max(largest, (double)std::fabs(x));
        for (size_t i = 0; i < w.size(); i++) {
            if (a == 0) {
                // Rows of absent features: no gradient, and not worth a
                // difference quotient each.
                const int f = (int)(i / s.hidden);
                bool active = false;
                for (int view = 0; view < 2; view++)
                    for (int n = 0; n < p.count; n++) active |= (p.features[view][n] ^ c.flip) == f;
                if (!active) {
                    ASSERT_EQ((*grads[a])[i], 0.0f) << "row " << f;
                    continue;
                }
            }
            const float saved = w[i];
            const double h = 1e-3;
            w[i] = saved + (float)h;
            const double up = denseLoss(s, m, p, k, weight, c.flip);
            w[i] = saved - (float)h;
            const double down = denseLoss(s, m, p, k, weight, c.flip);
            w[i] = saved;
            const double numeric = (up - down) / (2 * h);
            ASSERT_NEAR((*grads[a])[i], numeric, 2e-3 * largest + 1e-9) << "array " << a << " index " << i;
            checked++;
            inside += numeric != 0;
        }
    }
    EXPECT_GT(inside, checked / 4);  // most parameters do move the loss
}

INSTANTIATE_TEST_SUITE_P(Shapes, SparseGradient,
                         ::testing::Values(Case{1, 1, 0}, Case{1, 4, 0}, Case{0, 2, 0}, Case{1, 1, 7}));

struct StepCase {
    bool factorise;
    double decay;
};

class SparseStep : public ::testing::TestWithParam<StepCase> {};

// With a factoriser the parameters are each bucket's own rows W_b and the
// shared rows F, the network's rows W_b + F: Adam moves W_b by its row's
// gradient and F by the sum over the buckets; AdamW shrinks both (and the
// output weights, not the biases) by rate times decay.
TEST_P(SparseStep, IsAdamWOnTheWholeGradient) {
    const StepCase c = GetParam();
    Settings s;
    s.hidden = 32;
    s.outputBuckets = 2;
    s.factorise = c.factorise;
    for (int sq = 32; sq < 64; sq++) s.bucketMap[sq] = 1;
    Model m;
    m.init(s, 3);
    std::mt19937_64 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (float &f : m.factor) f = noise(rng);
    for (float &b : m.b1) b = noise(rng);  // which the decay must leave alone
    for (float &b : m.b2) b = noise(rng);
    for (size_t i = 0; i < m.w1.size(); i++) m.w1[i] += m.factor.empty() ? 0 : m.factor[i % m.factor.size()];
    Model start = m;
    const int T = 3, H = s.hidden, B = 2;
    std::vector<Position> batch;
    for (int n = 0; n < 12; n++) batch.push_back(positionFor(rng, 2, B));
    const Gradient whole = batchGradient(s, m, batch, 300, 0.1f, 1);
    std::vector<float> dense[4] = {{whole.w1.begin(), whole.w1.end()},
                                   {whole.b1.begin(), whole.b1.end()},
                                   {whole.w2.begin(), whole.w2.end()},
                                   {whole.b2.begin(), whole.b2.end()}};
    BatchPass pass;
    pass.init(m, T);  // slices of 8, 8 and 16 neurons
    std::vector<std::thread> pool;
    for (int t = 0; t < T; t++) pool.emplace_back([&, t] { pass.run(t, s, m, batch.data(), batch.size(), 300, 0.1f); });
    for (auto &th : pool) th.join();

    Optimiser opt;
    opt.init(m);
    opt.weightDecay = c.decay;
    weightLimits(s, opt.limits);
    for (int step = 0; step < 2; step++) {  // the second with moments and no gradient
        opt.beginStep(1e-3);
        for (int t = 0; t < T; t++) opt.applySlice(t, m, pass.grads[t]);
    }
    for (const Gradient &g : pass.grads)
        for (const Floats *part : {&g.w1, &g.b1, &g.w2, &g.b2})
            for (float x : *part) ASSERT_EQ(x, 0.0f);  // cleared for the next batch

    // The reference, in double: arrays 0-3 as in the file, 4 the factor, 5
    // the buckets' own rows.
    std::vector<double> w[6], g[6];
    for (int a = 0; a < 4; a++) w[a].assign(start.arrays()[a]->begin(), start.arrays()[a]->end());
    for (int a = 0; a < 4; a++) g[a].assign(dense[a].begin(), dense[a].end());
    w[4].assign(INPUTS * H, 0.0);
    g[4].assign(INPUTS * H, 0.0);
    w[5] = w[0];
    g[5] = g[0];
    if (c.factorise)
        for (size_t i = 0; i < w[0].size(); i++) {
            w[4][i % (INPUTS * H)] = start.factor[i % (INPUTS * H)];
            w[5][i] = w[0][i] - start.factor[i % (INPUTS * H)];
            g[4][i % (INPUTS * H)] += g[0][i];
        }
    for (int a : {c.factorise ? 5 : 0, 4, 1, 2, 3}) {
        std::vector<double> mo(w[a].size(), 0), v(w[a].size(), 0);
        for (int step = 0; step < 2; step++) {
            const double t = 2 * step + 1;  // the count the optimiser corrects with
            const double rate = 1e-3 * std::sqrt(1 - std::pow(0.999, t)) / (1 - std::pow(0.9, t));
            const double keep = a == 1 || a == 3 ? 1.0 : 1.0 - 1e-3 * c.decay;
            for (size_t i = 0; i < w[a].size(); i++) {
                const double gi = step == 0 ? g[a][i] : 0.0;
                mo[i] = 0.9 * mo[i] + 0.1 * gi;
                v[i] = 0.999 * v[i] + 0.001 * gi * gi;
                w[a][i] = w[a][i] * keep - rate * mo[i] / (std::sqrt(v[i]) + 1e-8);
            }
        }
    }
    if (c.factorise)
        for (size_t i = 0; i < w[0].size(); i++) w[0][i] = w[5][i] + w[4][i % (INPUTS * H)];
    for (int a = 0; a < 4; a++)
        for (size_t i = 0; i < w[a].size(); i++) {
            const double was = (*start.arrays()[a])[i];
            ASSERT_NEAR((*m.arrays()[a])[i], w[a][i], 1e-6 + 1e-3 * std::fabs(w[a][i] - was))
                << "array " << a << " index " << i;
        }
    for (size_t i = 0; i < m.factor.size(); i++)
        ASSERT_NEAR(m.factor[i], w[4][i], 1e-6 + 1e-3 * std::fabs(w[4][i] - start.factor[i])) << "factor " << i;
}

INSTANTIATE_TEST_SUITE_P(Settings, SparseStep,
                         ::testing::Values(StepCase{false, 0}, StepCase{true, 0}, StepCase{false, 0.5},
                                           StepCase{true, 0.5}));

// The batch pass splits the neurons between the threads and sums each
// position's output from fixed groups, so its gradient and loss are the
// same bits on any number of threads: here slices that do not divide the
// width, a thread with no neurons at all, blocks of positions that end
// inside a batch, and a second batch through the same pass. The wider net
// cuts its slices into passes over the rows differently on each number of
// threads (224 neurons on one thread take three passes).
class SlicedPass : public ::testing::TestWithParam<int> {};

TEST_P(SlicedPass, GivesTheSameBitsOnAnyNumberOfThreads) {
    Settings s;
    s.hidden = GetParam();
    s.outputBuckets = 4;
    for (int sq = 32; sq < 64; sq++) s.bucketMap[sq] = 1;
    Model m;
    m.init(s, 9);
    std::mt19937_64 rng(13);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (float &b : m.b1) b = 0.4f + noise(rng);
    std::vector<Position> batches[2];
    for (auto &batch : batches)
        for (int n = 0; n < 2 * BatchPass::BLOCK_POSITIONS + 37; n++) batch.push_back(positionFor(rng, 4, 2));
    // Both batches' gradients through one pass, in the model's layout
    auto gradientOn = [&](int threads) {
        BatchPass pass;
        pass.init(m, threads);
        for (const auto &batch : batches) {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; t++)
                pool.emplace_back([&, t] { pass.run(t, s, m, batch.data(), batch.size(), 300, 0.01f); });
            for (auto &th : pool) th.join();
        }
        Gradient g;
        g.init(m, 0, s.hidden);
        for (const Gradient &part : pass.grads) {
            const int W = part.j1 - part.j0;
            for (size_t i = 0; i < part.w1.size(); i++) g.w1[i / W * s.hidden + part.j0 + i % W] = part.w1[i];
            for (size_t i = 0; i < part.w2.size(); i++) g.w2[i / W * s.hidden + part.j0 + i % W] = part.w2[i];
            for (size_t i = 0; i < part.b1.size(); i++) g.b1[part.j0 + i] = part.b1[i];
        }
        g.b2 = pass.grads[0].b2;
        g.loss = pass.grads[0].loss;
        return g;
    };
    const Gradient one = gradientOn(1);
    EXPECT_GT(one.loss, 0.0);
    for (int threads : {2, 3, 5}) {
        const Gradient g = gradientOn(threads);
        EXPECT_EQ(g.loss, one.loss) << threads << " threads";
        EXPECT_EQ(g.w1, one.w1) << threads << " threads";
        EXPECT_EQ(g.b1, one.b1) << threads << " threads";
        EXPECT_EQ(g.w2, one.w2) << threads << " threads";
        EXPECT_EQ(g.b2, one.b2) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, SlicedPass, ::testing::Values(32, 224));  // four groups of 8, and 28

}  // namespace
