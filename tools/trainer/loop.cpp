/*
 * Runs training epoch by epoch, on threads that live for one epoch and meet at a barrier between
 * batches. In each round a thread computes its part of the current batch, updates its slice of the
 * weights and decodes its share of the next batch. Once the threads run, the shared batch, next
 * and now change only in the barrier's completion function, which also opens the optimiser's step.
 * After the threads are joined, the epoch is validated and saved together with the whole history
 * so far.
 */
#include "loop.h"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "checkpoint.h"

namespace {

// epochs arrives as an open list, the bracket and its entries, and is closed here; init is pasted
// in as ready-made JSON. The factoriser, weight decay and init entries appear only when in use.
std::string historyText(const Settings &s, const Model &m, size_t positions, size_t validation, float k,
                        const std::string &init, const std::string &epochs) {
    char head[1024];
    snprintf(head, sizeof(head),
             "{\"positions\": %zu, \"validation\": %zu, \"k\": %.3f, \"lambda\": %.3f, \"hidden\": %d, "
             "\"activation\": \"%s\", \"output_buckets\": %d, \"king_buckets\": %d, \"mirror\": %d, "
             "\"batch\": %d, \"lr\": %g, \"lr_schedule\": \"%s\", \"lr_drop\": %g, \"lr_final\": %g, "
             "\"warmup\": %llu, \"epochs\": %d, %s",
             positions, validation, k, s.lambda, m.hidden, s.activation ? "screlu" : "crelu", m.buckets,
             kingBucketCount(s), s.mirror, s.batch, s.lr, s.lrSchedule == LR_COSINE ? "cosine" : "step", s.lrDrop,
             s.lrFinal, (unsigned long long)s.warmup, s.epochs, m.factor.empty() ? "" : "\"factoriser\": 1, ");
    std::string decay;
    if (s.weightDecay) decay = "\"weight_decay\": " + std::to_string(s.weightDecay) + ", ";
    return head + decay + (init.empty() ? "" : "\"init\": " + init + ", ") + "\"history\": " + epochs + "]}\n";
}

}  // namespace

double validationLoss(const Settings &s, const Model &m, const std::vector<Record> &val, const ShuffledSet *set,
                      float k) {
    if (!set) return evaluateLoss(s, m, val, k);
    // The held-out records of a shuffled set, a buffer at a time
    FILE *f = fopen((set->dir + "/validation.bin").c_str(), "rb");
    if (!f) return 0;
    std::vector<Record> block(std::min<uint64_t>(s.bufferRecords, std::max<uint64_t>(set->validation, 1)));
    double total = 0;
    uint64_t count = 0;
    for (size_t n; (n = fread(block.data(), RECORD_BYTES, block.size(), f)) > 0;) {
        block.resize(n);
        // evaluateLoss gives a mean, so it is weighted by the block's size: 1000 records at 0.02
        // and 500 at 0.05 give 45 / 1500 = 0.03, where a plain average of the blocks would give
        // 0.035.
        total += evaluateLoss(s, m, block, k) * (double)n;
        count += n;
    }
    fclose(f);
    return count ? total / (double)count : 0;
}

int trainEpochs(const Settings &s, Model &m, Optimiser &opt, BatchStream &stream, const std::vector<Record> &val,
                float k, int epoch0, const std::string &earlier, const std::string &init, std::mt19937_64 &rng) {
    const int T = s.threads;
    // Mirroring maps features onto features only when no king bucket or
    // king mirroring depends on the file.
    const bool flipFiles = s.flipFiles && kingBucketCount(s) == 1 && !s.mirror;
    BatchPass pass;
    pass.init(m, T);
    // The batch being trained and the next one, which the threads decode
    // as they finish their part of the current one.
    std::vector<Position> positions[2] = {std::vector<Position>(std::max(s.batch, 1)),
                                          std::vector<Position>(std::max(s.batch, 1))};
    weightLimits(s, opt.limits);

    // The list stays open while entries are added; readHistory returns the earlier ones in the
    // same form.
    std::string history = epoch0 > 0 ? earlier : "[";
    const uint64_t records = streamRecords(stream), held = stream.set ? stream.set->validation : val.size();
    double trainLoss = 0, valLoss = 0;
    // Rounded up so that a short last batch counts: 1000 records in batches of 300 make 1299 / 300
    // = 4.
    size_t batches = (size_t)((records + s.batch - 1) / s.batch);
    batches = (size_t)std::min<uint64_t>(batches, s.maxBatches);
    // Spans all epochs of the run, those before a resume included, as the schedule measures
    // opt.batchesTaken() against it.
    const uint64_t totalSteps = (uint64_t)batches * s.epochs;
    // A resumed run draws the orders of the epochs it skips, so that it goes
    // on exactly as the run it continues would have.
    if (stream.all)
        for (int epoch = 0; epoch < epoch0; epoch++) beginEpoch(stream, epoch, rng);

    for (int epoch = epoch0; epoch < s.epochs; epoch++) {
        double lr = 0;  // of the latest step
        beginEpoch(stream, epoch, rng);

        const auto start = std::chrono::steady_clock::now();
        double lossSum = 0;
        size_t seen = 0, b = 0;
        // The batch trained (its positions in positions[now]) and the next
        // one (its records, decoded into the other half).
        Batch batch = batches ? nextBatch(stream, s.batch) : Batch(), next;
        int now = 0;
        // Thread t's share of a batch's positions, decoded (half of them, a
        // different half every epoch, mirrored).
        auto decodeShare = [&](int t, const Batch &from, std::vector<Position> &into) {
            // The shares meet without gap or overlap for any count: 10 positions on 4 threads
            // split into 0-1, 2-4, 5-6 and 7-9.
            for (size_t i = from.count * t / T; i < from.count * (t + 1) / T; i++) {
                Position &p = into[i];
                decodePosition(s, from.record(i).bytes, &p);
                const uint64_t key = from.key(i);
                // The choice is the top bit of a hash of key and epoch. It draws nothing from rng,
                // so it does not depend on which thread decodes the position or when.
                if (flipFiles && ((key * 0x9E3779B97F4A7C15ull + (uint64_t)epoch * 0xD1B54A32D192ED03ull) >> 63))
                    mirrorFiles(&p);
            }
        };
        // Between two batches: the loss of the one done, the step of the
        // one to come, and the records of the one after it.
        bool first = true;
        // The completion function runs on one thread while the others are held at the barrier, so
        // it may change shared state without locks. std::barrier requires that it cannot throw.
        std::barrier between(T, [&]() noexcept {
            // The first arrival follows the decoding of the first batch, when no batch has been
            // trained yet and there is no loss to collect.
            if (!first) {
                lossSum += pass.grads[0].loss;
                pass.grads[0].loss = 0;
                seen += batch.count;
                if (++b % 100 == 0) {
                    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    printf("trainer: epoch %d batch %zu/%zu loss %.6f lr %g %.0f positions/s\n", epoch + 1, b, batches,
                           lossSum / seen, lr, seen / secs);
                    fflush(stdout);
                }
                // These two change together: next was decoded into the half that now is about to
                // select.
                batch = next;
                now ^= 1;
            }
            first = false;
            // An empty batch opens no step, and it is what makes the threads leave their loop.
            if (batch.count) {
                lr = scheduledRate(s, epoch, opt.batchesTaken(), totalSteps);
                opt.beginStep(lr);
            }
            // b counts the batches done. With 3 batches, next is the second at b = 0, the third at
            // b = 1 and empty at b = 2; the call at b = 3 then makes batch empty and ends the
            // epoch.
            next = batch.count && b + 1 < batches ? nextBatch(stream, s.batch) : Batch();
        });

        std::vector<std::thread> pool;
        for (int t = 0; t < T; t++)
            pool.emplace_back([&, t] {
                // Goes into half 0 because now starts at 0.
                decodeShare(t, batch, positions[0]);
                between.arrive_and_wait();
                while (batch.count) {
                    pass.run(t, s, m, positions[now].data(), batch.count, k, 1.0f / (float)batch.count);
                    opt.applySlice(t, m, pass.grads[t]);
                    // Uses the half not being trained on, since slower threads may still be
                    // reading positions[now].
                    decodeShare(t, next, positions[now ^ 1]);
                    between.arrive_and_wait();
                }
            });
        for (auto &th : pool) th.join();
        const bool failed = streamFailed(stream);
        endEpoch(stream);
        // A stream that runs dry early gives an empty batch, which ends the threads' loop with b
        // below batches. Returning before validation and saving leaves the previous checkpoint in
        // place.
        if (failed || b < batches) {
            fprintf(stderr,
                    "veltrane-trainer: epoch %d ended after %zu of its %zu batches: its records could not "
                    "be read; the checkpoint of epoch %d stands\n",
                    epoch + 1, b, batches, epoch);
            return 1;
        }

        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With no batches at all seen is 0, and the max avoids dividing by it.
        trainLoss = lossSum / std::max<size_t>(seen, 1);
        valLoss = validationLoss(s, m, val, stream.set, k);
        printf("trainer: epoch %d training loss %.6f validation loss %.6f lr %g %.0f positions/s\n", epoch + 1,
               trainLoss, valLoss, lr, seen / secs);
        fflush(stdout);
        char line[256];
        snprintf(line, sizeof(line),
                 "%s{\"epoch\": %d, \"train_loss\": %.6f, \"validation_loss\": %.6f, \"lr\": %g, "
                 "\"positions_per_second\": %.0f}",
                 history.size() > 1 ? ", " : "", epoch + 1, trainLoss, valLoss, lr, seen / secs);
        history += line;
        // epoch + 1 is the number of epochs finished, which a resumed run takes as its epoch0.
        if (!saveCheckpoint(s, m, opt, epoch + 1, k, historyText(s, m, records, held, k, init, history))) {
            fprintf(stderr, "veltrane-trainer: cannot write the checkpoint in %s\n", s.dir.c_str());
            return 1;
        }
    }
    printf("trainer: done, final training loss %.6f validation loss %.6f\n", trainLoss, valLoss);
    return 0;
}
