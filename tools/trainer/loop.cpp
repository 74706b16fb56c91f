#include "loop.h"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "checkpoint.h"

namespace {

std::string historyText(const Settings &s, const Model &m, size_t positions, size_t validation, float k,
                        const std::string &init, const std::string &epochs) {
    char head[1024];
    snprintf(head, sizeof(head),
             "{\"positions\": %zu, \"validation\": %zu, \"k\": %.3f, \"lambda\": %.3f, \"hidden\": %d, "
             "\"activation\": \"%s\", \"output_buckets\": %d, \"king_buckets\": %d, \"mirror\": %d, "
             "\"batch\": %d, \"lr\": %g, \"lr_schedule\": \"%s\", \"lr_drop\": %g, \"lr_final\": %g, "
             "\"warmup\": %llu, \"epochs\": %d, ", positions, validation, k, s.lambda,
             m.hidden, s.activation ? "screlu" : "crelu", m.buckets, kingBucketCount(s), s.mirror, s.batch, s.lr,
             s.lrSchedule == LR_COSINE ? "cosine" : "step", s.lrDrop, s.lrFinal, (unsigned long long)s.warmup,
             s.epochs);
    return head + (init.empty() ? "" : "\"init\": " + init + ", ") + "\"history\": " + epochs + "]}\n";
}

}  // namespace

int trainEpochs(const Settings &s, Model &m, Optimiser &opt, const std::vector<Record> &all,
                const std::vector<Record> &val, float k, int epoch0, const std::string &earlier,
                const std::string &init, std::mt19937_64 &rng) {
    const int T = s.threads;
    // Mirroring maps features onto features only when no king bucket or
    // king mirroring depends on the file.
    const bool flipFiles = s.flipFiles && kingBucketCount(s) == 1 && !s.mirror;
    std::vector<Gradient> grads(T);
    for (Gradient &g : grads) g.init(m);
    weightLimits(s, opt.limits);

    std::string history = epoch0 > 0 ? earlier : "[";
    std::vector<uint32_t> order(all.size());  // readRecords keeps fewer than 2^32
    double trainLoss = 0, valLoss = 0;
    size_t batches = (order.size() + s.batch - 1) / s.batch;
    batches = (size_t)std::min<uint64_t>(batches, s.maxBatches);
    const uint64_t totalSteps = (uint64_t)batches * s.epochs;
    auto shuffleOrder = [&] {
        for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
        std::shuffle(order.begin(), order.end(), rng);
    };
    // A resumed run draws the orders of the epochs it skips, so that it goes
    // on exactly as the run it continues would have.
    for (int epoch = 0; epoch < epoch0; epoch++) shuffleOrder();

    for (int epoch = epoch0; epoch < s.epochs; epoch++) {
        double lr = 0;  // of the latest step
        shuffleOrder();

        const auto start = std::chrono::steady_clock::now();
        double lossSum = 0;
        size_t seen = 0;
        std::barrier summed(T, [&]() noexcept {
            // Between the gradient and the update of each batch.
            for (Gradient &g : grads) { lossSum += g.loss; g.loss = 0; }
            lr = scheduledRate(s, epoch, opt.batchesTaken(), totalSteps);
            opt.beginStep(lr);
        });
        std::barrier updated(T);

        std::vector<std::thread> pool;
        for (int t = 0; t < T; t++)
            pool.emplace_back([&, t] {
                Gradient &mine = grads[t];
                for (size_t b = 0; b < batches; b++) {
                    const size_t lo = b * s.batch, hi = std::min(order.size(), lo + s.batch);
                    const float weight = 1.0f / (float)(hi - lo);
                    for (size_t i = lo + t; i < hi; i += T) {
                        // Half of the positions, a different half every epoch, mirrored
                        const int flip = flipFiles && ((order[i] * 0x9E3779B97F4A7C15ull + (uint64_t)epoch * 0xD1B54A32D192ED03ull) >> 63) ? 7 : 0;
                        backward(s, m, positionOf(s, all[order[i]]), k, weight, flip, &mine);
                    }
                    summed.arrive_and_wait();
                    opt.applySlice(t, T, m, grads);
                    updated.arrive_and_wait();
                    if (t == 0) {
                        seen += hi - lo;
                        if ((b + 1) % 100 == 0) {
                            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                            printf("trainer: epoch %d batch %zu/%zu loss %.6f lr %g %.0f positions/s\n", epoch + 1,
                                   b + 1, batches, lossSum / seen, lr, seen / secs);
                            fflush(stdout);
                        }
                    }
                }
            });
        for (auto &th : pool) th.join();

        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        trainLoss = lossSum / std::max<size_t>(seen, 1);
        valLoss = evaluateLoss(s, m, val, k);
        printf("trainer: epoch %d training loss %.6f validation loss %.6f lr %g %.0f positions/s\n", epoch + 1,
               trainLoss, valLoss, lr, seen / secs);
        fflush(stdout);
        char line[256];
        snprintf(line, sizeof(line), "%s{\"epoch\": %d, \"train_loss\": %.6f, \"validation_loss\": %.6f, \"lr\": %g, \"positions_per_second\": %.0f}",
                 history.size() > 1 ? ", " : "", epoch + 1, trainLoss, valLoss, lr, seen / secs);
        history += line;
        if (!saveCheckpoint(s, m, opt, epoch + 1, k, historyText(s, m, all.size(), val.size(), k, init, history))) {
            fprintf(stderr, "veltrane-trainer: cannot write the checkpoint in %s\n", s.dir.c_str());
            return 1;
        }
    }
    printf("trainer: done, final training loss %.6f validation loss %.6f\n", trainLoss, valLoss);
    return 0;
}
