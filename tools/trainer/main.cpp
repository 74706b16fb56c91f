// Trains the evaluation network on self-play records (the datagen format)
// with a sparse first layer: a position touches only the rows of its ~30
// active features. Each thread owns a slice of the hidden neurons: it
// computes that slice of every position of a batch, sums that slice's
// columns of the gradient rows, and updates those columns by Adam (model.h,
// BatchPass), so the result does not depend on the number of threads.
//
//   veltrane-trainer --data FILE... --dir DIR [--epochs N] [--batch N] [--lr X]
//                    [--lr-schedule step|cosine] [--lr-drop X] [--lr-final X]
//                    [--warmup STEPS] [--lambda X | --result-weight X] [--k CP]
//                    [--hidden H] [--activation screlu|crelu] [--output-buckets N]
//                    [--mirror] [--king-buckets MAP] [--validation SHARE]
//                    [--threads N] [--seed N] [--limit N] [--max-batches N]
//                    [--resume | --init NETFILE] [--no-flip] [--factorise]
//                    [--weight-decay X]
//   veltrane-trainer --shuffled SHUFFLED --dir DIR ... [--buffer-records N]
//   veltrane-trainer --shuffle-into SHUFFLED --data FILE... [--chunk-records N]
//                    [--validation SHARE] [--seed N] [--limit N]
//
// --shuffle-into shuffles the records once on disk into chunk files, and
// --shuffled trains from them, streamed (shuffle.h): a set larger than
// memory.
//
// DIR (made if missing, refused at once if it cannot be written) receives
// model.bin (float weights; tools/train/export.py turns it into a network
// file), adam.bin (optimiser state, for --resume) and history.json (losses
// per epoch). --init starts from the weights of an engine network file
// (initfile.h) instead of random ones.
//
// Loss: mean squared error between sigmoid(network / K) and
// lambda * sigmoid(score / K) + (1 - lambda) * result, K fitted to the
// data's own score-to-result relation unless given.
//
// The parts: settings.h (what the command line sets), data.* (records into
// input features), model.* (the float network, its passes and the loss),
// optimiser.* (Adam and the weight clipping), checkpoint.* (the files of
// DIR), initfile.* (--init: weights from a network file), shuffle.* (the
// shuffle on disk), stream.* (where an epoch's batches come from), loop.*
// (epochs, batches and threads); this file reads the command line and puts them
// together.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checkpoint.h"
#include "data.h"
#include "initfile.h"
#include "loop.h"
#include "model.h"
#include "optimiser.h"
#include "settings.h"
#include "shuffle.h"
#include "stream.h"

namespace {

[[noreturn]] void usage(const char *why) {
    fprintf(stderr,
            "veltrane-trainer: %s\n"
            "usage: veltrane-trainer --data FILE... --dir DIR [--epochs N] [--batch N] [--lr X]\n"
            "       [--lr-schedule step|cosine] [--lr-drop X (step)] [--lr-final X (cosine)] [--warmup STEPS]\n"
            "       [--lambda X (weight of the score) | --result-weight X (weight of the result, 1 - lambda)]\n"
            "       [--k CP] [--hidden H] [--activation screlu|crelu] [--output-buckets N]\n"
            "       [--mirror (own king always on files a..d)] [--king-buckets B0,B1,...,B63 (by own king square)]\n"
            "       [--validation SHARE] [--threads N] [--seed N] [--limit N] [--max-batches N (0: none)]\n"
            "       [--resume | --init NETFILE (start from an engine network file's weights)]\n"
            "       [--no-flip (do not also train on positions mirrored left to right)]\n"
            "       [--buffer-records N (of the shuffle buffer, with --shuffled)]\n"
            "       [--factorise (king buckets share trained weights, folded into the export)]\n"
            "       [--weight-decay X (AdamW's decoupled decay of the weights)]\n"
            "   or: veltrane-trainer --shuffled DIR --dir DIR ... (train from a shuffled set, streamed from disk)\n"
            "   or: veltrane-trainer --shuffle-into DIR --data FILE... [--chunk-records N] [--validation SHARE]\n"
            "       [--seed N] [--limit N] (shuffle the records once on disk into chunks)\n",
            why);
    exit(2);
}

Settings parseArguments(int argc, char **argv) {
    Settings s;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage((a + " needs a value").c_str());
            return argv[++i];
        };
        auto number = [&](double low, double high) {
            const char *v = value();
            char *end = nullptr;
            const double x = strtod(v, &end);
            if (!end || *end || end == v || !(x >= low && x <= high))
                usage((a + " wants a number from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
            return x;
        };
        if (a == "--data") {
            while (i + 1 < argc && strncmp(argv[i + 1], "--", 2)) s.data.push_back(argv[++i]);
        } else if (a == "--dir")
            s.dir = value();
        else if (a == "--epochs")
            s.epochs = (int)number(1, 10000);
        else if (a == "--batch")
            s.batch = (int)number(1, 1 << 24);
        else if (a == "--lr")
            s.lr = number(1e-9, 1);
        else if (a == "--lr-drop")
            s.lrDrop = number(0, 1);
        else if (a == "--lr-final")
            s.lrFinal = number(0, 1);
        else if (a == "--warmup")
            s.warmup = (uint64_t)number(0, 1e18);
        else if (a == "--lr-schedule") {
            std::string v = value();
            if (v == "step")
                s.lrSchedule = LR_STEP;
            else if (v == "cosine")
                s.lrSchedule = LR_COSINE;
            else
                usage("--lr-schedule is step or cosine");
        } else if (a == "--lambda")
            s.lambda = number(0, 1);
        else if (a == "--result-weight")
            s.lambda = 1 - number(0, 1);
        else if (a == "--mirror")
            s.mirror = 1, s.given.mirror = true;
        else if (a == "--king-buckets") {
            // 64 bucket numbers, by the own king's square seen from its own side (a1 = 0 ... h8 = 63)
            std::string v = value();
            int n = 0;
            for (size_t at = 0; at <= v.size(); n++) {
                const size_t comma = std::min(v.find(',', at), v.size());
                const std::string item = v.substr(at, comma - at);
                char *end = nullptr;
                const long b = strtol(item.c_str(), &end, 10);
                if (n >= 64 || item.empty() || *end || b < 0 || b >= MAX_KING_BUCKETS)
                    usage("--king-buckets wants 64 comma-separated bucket numbers from 0 to 31");
                s.bucketMap[n] = (uint8_t)b;
                at = comma + 1;
            }
            if (n != 64) usage("--king-buckets wants 64 comma-separated bucket numbers from 0 to 31");
            s.given.kingBuckets = true;
        } else if (a == "--k")
            s.k = number(0, 100000);
        else if (a == "--hidden")
            s.hidden = (int)number(32, MAX_HIDDEN), s.given.hidden = true;
        else if (a == "--output-buckets")
            s.outputBuckets = (int)number(1, 16), s.given.outputBuckets = true;
        else if (a == "--validation")
            s.validation = number(0, 0.5);
        else if (a == "--threads")
            s.threads = (int)number(1, 256);
        else if (a == "--seed")
            s.seed = (uint64_t)number(0, 1e18);
        else if (a == "--limit")
            s.limit = (uint64_t)number(0, 1e18);
        else if (a == "--max-batches")
            s.maxBatches = (uint64_t)number(0, 1e18);
        else if (a == "--resume")
            s.resume = true;
        else if (a == "--init")
            s.init = value();
        else if (a == "--no-flip")
            s.flipFiles = false;
        else if (a == "--factorise")
            s.factorise = true;
        else if (a == "--weight-decay")
            s.weightDecay = number(0, 1);
        else if (a == "--shuffle-into")
            s.shuffleInto = value();
        else if (a == "--shuffled")
            s.shuffled = value();
        else if (a == "--chunk-records")
            s.chunkRecords = (uint64_t)number(1, 1e12);
        else if (a == "--buffer-records")
            s.bufferRecords = (uint64_t)number(1, 1e12);
        else if (a == "--activation") {
            std::string v = value();
            if (v == "screlu")
                s.activation = 1;
            else if (v == "crelu")
                s.activation = 0;
            else
                usage("--activation is screlu or crelu");
            s.given.activation = true;
        } else
            usage(("unknown argument " + a).c_str());
    }
    if (!s.shuffleInto.empty()) {
        if (s.data.empty()) usage("--shuffle-into needs --data files");
        if (!s.dir.empty() || !s.shuffled.empty()) usage("--shuffle-into only shuffles: no --dir or --shuffled");
        return s;
    }
    if (s.data.empty() == s.shuffled.empty()) usage("give either --data files or --shuffled DIR");
    if (s.dir.empty()) usage("no --dir");
    if (s.hidden % 32) usage("--hidden must be a multiple of 32");
    if (s.resume && !s.init.empty()) usage("--init and --resume exclude each other");
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    Settings s = parseArguments(argc, argv);
    if (!s.shuffleInto.empty()) return shuffleRecords(s) ? 0 : 1;
    // The weights an --init file starts from, and the shape they take,
    // before the folder is made or any record read.
    Model m;
    bool initialised = false;
    if (!s.init.empty()) {
        std::string about;
        if (!loadInitNetwork(s, &m, &about)) {
            fprintf(stderr, "veltrane-trainer: --init %s: %s\n", s.init.c_str(), about.c_str());
            return 2;
        }
        initialised = true;
        printf("trainer: starting from the weights of %s\n", about.c_str());
    }
    if (s.factorise && !s.resume && kingBucketCount(s) < 2) {
        fprintf(stderr, "veltrane-trainer: --factorise needs two or more --king-buckets\n");
        return 2;
    }
    if (!prepareDirectory(s.dir)) {
        fprintf(stderr, "veltrane-trainer: cannot make or write the checkpoint folder %s\n", s.dir.c_str());
        return 1;
    }

    // A resumed run takes its shape from the checkpoint, before the records
    // are decoded with it.
    Optimiser opt;
    int epoch0 = 0;
    float k = (float)s.k;
    bool resumed = false;
    std::string earlier, init = s.initRecord, why;
    if (s.resume) {
        switch (loadCheckpoint(s, m, opt, &epoch0, &k, &why)) {
        case CHECKPOINT_LOADED:
            resumed = true;
            // Resumed over a torn history, the run would drop the earlier
            // epochs and the file it started from.
            if (!readHistory(s, epoch0, &earlier, &init, &why)) {
                fprintf(stderr, "veltrane-trainer: the checkpoint in %s cannot be resumed: %s\n", s.dir.c_str(),
                        why.c_str());
                return 1;
            }
            printf("trainer: resumed from %s/model.bin after epoch %d\n", s.dir.c_str(), epoch0);
            break;
        case CHECKPOINT_MISSING: printf("trainer: no checkpoint in %s, starting afresh\n", s.dir.c_str()); break;
        case CHECKPOINT_UNREADABLE:
            fprintf(stderr, "veltrane-trainer: the checkpoint in %s cannot be read: %s\n", s.dir.c_str(), why.c_str());
            return 1;
        }
    }

    // The records that decode, kept whole, or the chunks of a shuffled set
    std::vector<Record> all, val;
    ShuffledSet set;
    BatchStream stream;
    uint64_t refused = 0;
    std::mt19937_64 rng(s.seed);
    if (!s.shuffled.empty()) {
        if (!openShuffledSet(s.shuffled, &set, &why)) {
            fprintf(stderr, "veltrane-trainer: --shuffled %s: %s\n", s.shuffled.c_str(), why.c_str());
            return 1;
        }
        if (set.records < 1) {
            fprintf(stderr, "veltrane-trainer: no training records\n");
            return 1;
        }
        stream.set = &set;
        stream.seed = s.seed;
        stream.bufferRecords = (size_t)s.bufferRecords;
        refused = set.refused;
    } else {
        if (!readRecords(s, &all, &refused)) return 1;
        if (all.size() < 2) {
            fprintf(stderr, "veltrane-trainer: fewer than two records\n");
            return 1;
        }
        val = takeValidation(&all, s.validation, rng);
        stream.all = &all;
    }

    if (!resumed) {
        if (!initialised) m.init(s, s.seed);
        if (s.factorise && kingBucketCount(s) < 2) {
            fprintf(stderr, "veltrane-trainer: --factorise needs two or more --king-buckets\n");
            return 2;
        }
        m.factor.assign(s.factorise ? (size_t)INPUTS * m.hidden : 0, 0.0f);
        opt.init(m);
        if (!k && stream.set) {
            // On the first chunk's first million records: a random sample
            std::vector<Record> sample((size_t)std::min<uint64_t>(set.counts[0], 1 << 20));
            FILE *f = fopen(set.chunks[0].c_str(), "rb");
            const bool read = f && fread(sample.data(), RECORD_BYTES, sample.size(), f) == sample.size();
            if (f) fclose(f);
            if (!read) {
                fprintf(stderr, "veltrane-trainer: cannot read %s\n", set.chunks[0].c_str());
                return 1;
            }
            k = (float)fitScale(s, sample);
            printf("trainer: score-to-result scale K = %.1f cp\n", k);
        }
        if (!k) {
            k = (float)fitScale(s, all);
            printf("trainer: score-to-result scale K = %.1f cp\n", k);
        }
    }
    printf("trainer: %zu training and %zu validation positions (%llu refused), %d->%dx2->%d%s%s, %s, lambda %.2f, "
           "batch %d, %s learning rate, %d threads\n",
           (size_t)streamRecords(stream), (size_t)(stream.set ? set.validation : val.size()),
           (unsigned long long)refused, m.features, m.hidden, m.buckets, s.mirror ? " mirrored" : "",
           m.factor.empty() ? "" : " factorised", s.activation ? "screlu" : "crelu", s.lambda, s.batch,
           s.lrSchedule == LR_COSINE ? "cosine" : "step", s.threads);
    opt.weightDecay = s.weightDecay;
    printf("trainer: epoch %d validation loss %.6f\n", epoch0, validationLoss(s, m, val, stream.set, k));
    fflush(stdout);
    return trainEpochs(s, m, opt, stream, val, k, epoch0, earlier, init, rng);
}
