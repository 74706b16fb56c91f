// Trains the evaluation network on self-play records (the datagen format)
// with a sparse first layer: a position touches only the rows of its ~30
// active features, so each thread sums its share of a batch into its own
// gradient rows, and the rows are then added up and updated by Adam in
// slices, one per thread.
//
//   veltrane-trainer --data FILE... --dir DIR [--epochs N] [--batch N] [--lr X]
//                    [--lambda X] [--k CP] [--hidden H] [--activation screlu|crelu]
//                    [--output-buckets N] [--validation SHARE] [--threads N]
//                    [--seed N] [--limit N] [--max-batches N] [--resume]
//
// DIR (made if missing, refused at once if it cannot be written) receives
// model.bin (float weights; tools/train/export.py turns it into a network
// file), adam.bin (optimiser state, for --resume) and history.json (losses
// per epoch).
//
// Loss: mean squared error between sigmoid(network / K) and
// lambda * sigmoid(score / K) + (1 - lambda) * result, K fitted to the
// data's own score-to-result relation unless given.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datagen/datagen.h"

namespace {

// Two colours times six piece types times 64 squares, the range decodePosition fills for one king
// bucket.
constexpr int INPUTS = 768;
constexpr int MAX_HIDDEN = 2048;
constexpr int MAX_FEATURES = 32;

struct Settings {
    std::vector<std::string> data;
    std::string dir;
    int epochs = 8;
    int batch = 16384;
    double lr = 1e-3;
    double lrDrop = 0.3;
    double lambda = 0.7;
    // 0 asks for a K fitted to the data by fitScale.
    double k = 0;
    int hidden = 256;
    int activation = 1;  // 0 clipped ReLU, 1 squared clipped ReLU
    int outputBuckets = 1;
    int mirror = 0;
    // Indexed by the king's square after decodePosition has flipped and mirrored it; all zeros
    // means a single bucket.
    uint8_t bucketMap[64] = {};
    double validation = 0.01;
    int threads = 8;
    uint64_t seed = 1;
    // Counts accepted positions over all the data files together; 0 means no limit.
    uint64_t limit = 0;
    // Batches per epoch at most; 0 means the whole epoch.
    uint64_t maxBatches = 0;
    bool resume = false;
    bool flipFiles = true;  // also learn every position mirrored left to right
    // qa and qb bear on training only through the weight limits; scale turns the network's raw
    // output into centipawns.
    int qa = 255, qb = 256, scale = 400;
};

// A record reduced to row numbers of w1, so that no epoch has to decode it again. Only the first
// count entries of each view are filled.
struct Position {
    uint16_t features[2][MAX_FEATURES];  // side to move's view, then the other side's
    int count;
    int bucket;
    float score;
    float result;
};

// The highest bucket number in the map plus one, so an all-zero map counts as one bucket.
int kingBucketCount(const Settings &s) { return *std::max_element(s.bucketMap, s.bucketMap + 64) + 1; }

// Features of a record as the engine sees them: each side's view with the
// board flipped for black, optionally mirrored to put the own king on files
// a..d, offset by the own king's bucket.
bool decodePosition(const Settings &s, const uint8_t *bytes, Position *p) {
    TrainingRecord r;
    if (!decodeTrainingRecord(bytes, &r)) return false;
    int squares[32], colours[32], types[32], n = 0, kings[2] = {0, 0};
    // Takes the occupied squares from the lowest up, b &= b - 1 dropping the one just handled. The
    // piece codes lie in the same order, two per element with the low four bits first, so n = 5
    // reads the high half of pieces[2]. A code of 7 is colour 1, type 1.
    for (uint64_t b = r.occupied; b; b &= b - 1, n++) {
        const int code = (r.pieces[n / 2] >> (4 * (n & 1))) & 15;
        squares[n] = __builtin_ctzll(b);
        colours[n] = code / 6;
        types[n] = code % 6;
        // Both kings must be known before any feature is numbered, since bucket and mirroring
        // depend on them; hence the separate pass.
        if (types[n] == 5) kings[colours[n]] = squares[n];
    }
    const int stm = r.sideToMove;
    for (int view = 0; view < 2; view++) {
        const int persp = view == 0 ? stm : !stm;
        const int flip = persp == 0 ? 0 : 56;
        // The order matters: the king is flipped to its own side's view first, then tested for
        // files e to h, and only the final square is looked up in bucketMap.
        int k = kings[persp] ^ flip;
        const int mirrored = s.mirror && (k & 7) >= 4;
        if (mirrored) k ^= 7;
        const int base = s.bucketMap[k] * INPUTS;
        for (int i = 0; i < n; i++) {
            int sq = squares[i] ^ flip;
            if (mirrored) sq ^= 7;
            // Within a bucket the viewer's own pieces take 0 to 383 and the other side's 384 to
            // 767. In bucket 0, the king of colour 1 on square 60 becomes 60 ^ 56 = 4 in its own
            // view, so feature 5 * 64 + 4 = 324; with mirroring the square is 3 and the feature
            // 323.
            p->features[view][i] = (uint16_t)(base + (colours[i] != persp) * 384 + types[i] * 64 + sq);
        }
    }
    p->count = n;
    // Spreads the piece count over the output buckets: with 8 of them, 2 pieces give bucket 0, 16
    // give 14 * 8 / 31 = 3 and 32 give 240 / 31 = 7.
    p->bucket = std::min(s.outputBuckets - 1, ((n - 2) * s.outputBuckets) / 31);
    p->score = r.score;
    // Halves the stored result to bring it to the sigmoid's range: 1 becomes 0.5 and 2 becomes 1.
    p->result = r.result / 2.0f;
    return true;
}

// w1 has one row of hidden weights per feature, and both views share it and b1. w2 has, per output
// bucket, hidden weights for the side to move's accumulator followed by as many for the other
// side's.
struct Model {
    int features, hidden, buckets;
    std::vector<float> w1, b1, w2, b2;
    void init(const Settings &s, uint64_t seed) {
        features = kingBucketCount(s) * INPUTS;
        hidden = s.hidden;
        buckets = s.outputBuckets;
        w1.assign((size_t)features * hidden, 0);
        b1.assign(hidden, 0);
        w2.assign((size_t)buckets * 2 * hidden, 0);
        b2.assign(buckets, 0);
        // One generator serves both arrays, w1 first, so changing the order of the loops changes
        // the weights a seed gives. For 256 hidden units the spread of w2 is 1 / sqrt(512), about
        // 0.044.
        std::mt19937_64 rng(seed);
        std::normal_distribution<float> n1(0.0f, 0.05f), n2(0.0f, 1.0f / std::sqrt(2.0f * hidden));
        for (float &w : w1) w = n1(rng);
        for (float &w : w2) w = n2(rng);
    }
    // Every parameter array in file order.
    std::vector<std::vector<float> *> arrays() { return {&w1, &b1, &w2, &b2}; }
};

// The running means of the gradient (m) and of its square (v), one entry per weight of one
// parameter array. main keeps one Adam per array, in the order of Model::arrays.
struct Adam {
    std::vector<float> m, v;
    void init(size_t n) { m.assign(n, 0); v.assign(n, 0); }
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Forward pass of one position: fills the accumulators, returns the output
// in centipawns. With flip the position is mirrored left to right: with one
// king bucket the file is the feature's lowest three bits.
float forward(const Settings &s, const Model &m, const Position &p, float *acc, int flip = 0) {
    const int H = m.hidden;
    float out = m.b2[p.bucket];
    const float *w2 = &m.w2[(size_t)p.bucket * 2 * H];
    for (int view = 0; view < 2; view++) {
        // acc needs room for 2 * H floats. It keeps the sums unclamped, because backward has to
        // see which units lie outside 0 to 1.
        float *a = acc + view * H;
        std::memcpy(a, m.b1.data(), sizeof(float) * H);
        for (int i = 0; i < p.count; i++) {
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

// With lambda 0.7, a score of 0 and a win (result 1) the target is 0.7 * 0.5 + 0.3 = 0.65.
float targetOf(const Settings &s, float k, const Position &p) {
    return (float)s.lambda * sigmoid(p.score / k) + (float)(1 - s.lambda) * p.result;
}

// One thread's gradient: rows of w1 it touched, and the small arrays.
struct Gradient {
    // Each thread carries arrays of the model's full size. touched marks the rows of w1 that may
    // be nonzero, so the update can skip summing the others.
    std::vector<float> w1, b1, w2, b2;
    std::vector<uint8_t> touched;
    double loss = 0;
    void init(const Model &m) {
        w1.assign(m.w1.size(), 0);
        b1.assign(m.b1.size(), 0);
        w2.assign(m.w2.size(), 0);
        b2.assign(m.b2.size(), 0);
        touched.assign(m.features, 0);
    }
};

// Runs forward itself, then carries the error back through the output weights and the clamp to the
// feature rows. Gradients are added to what g holds, so calls build up a batch's sum until the
// update clears it. The loss is added unweighted; it is divided by the number of positions later.
void backward(const Settings &s, const Model &m, const Position &p, float k, float weight, int flip, Gradient *g) {
    const int H = m.hidden;
    // The fixed buffers require a hidden size of at most MAX_HIDDEN.
    float acc[2 * MAX_HIDDEN];
    const float cp = forward(s, m, p, acc, flip);
    const float pred = sigmoid(cp / k), target = targetOf(s, k, p);
    g->loss += (double)(pred - target) * (pred - target);
    // The derivative of the squared error with respect to the raw output, before forward
    // multiplies it by scale. With prediction 0.5, target 0.65, weight 1 and K equal to scale it
    // is 2 * -0.15 * 0.25 = -0.075.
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
            // The clamp is flat outside 0 to 1, so a unit at or beyond either end passes nothing
            // back to b1 and w1. A unit clamped to 1 still gives its output weight a gradient.
            const int inside = a[j] > 0.0f && a[j] < 1.0f;
            if (s.activation == 1) {
                gw[j] += dout * x * x;
                dacc[j] = inside ? dout * w[j] * 2.0f * x : 0.0f;
            } else {
                gw[j] += dout * x;
                dacc[j] = inside ? dout * w[j] : 0.0f;
            }
            // b1 starts both accumulators, so it collects the gradient of both views.
            g->b1[j] += dacc[j];
        }
        // Each active row entered the accumulator with factor 1, so it takes the accumulator's
        // gradient unchanged. The row number must use the same flip as forward, or the wrong rows
        // would learn.
        for (int i = 0; i < p.count; i++) {
            const int f = p.features[view][i] ^ flip;
            g->touched[f] = 1;
            float *row = &g->w1[(size_t)f * H];
            for (int j = 0; j < H; j++) row[j] += dacc[j];
        }
    }
}

// Threads take every s.threads-th position, so with 8 of them thread 3 handles 3, 11, 19 and so
// on. Each adds to its own entry of sums, which needs no lock and is read only after the joins.
// Positions are scored unmirrored.
double evaluateLoss(const Settings &s, const Model &m, const std::vector<Position> &set, float k) {
    std::vector<double> sums(s.threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < s.threads; t++)
        pool.emplace_back([&, t] {
            float acc[2 * MAX_HIDDEN];
            for (size_t i = t; i < set.size(); i += s.threads) {
                const float d = sigmoid(forward(s, m, set[i], acc) / k) - targetOf(s, k, set[i]);
                sums[t] += (double)d * d;
            }
        });
    for (auto &th : pool) th.join();
    double total = 0;
    for (double x : sums) total += x;
    // An empty set yields 0 instead of a division by zero.
    return set.empty() ? 0 : total / set.size();
}

// The K minimising the squared error of sigmoid(score / K) against the result.
double fitScale(const std::vector<Position> &set) {
    auto err = [&](double k) {
        double e = 0;
        // Samples large sets evenly: 2,500,000 positions give a stride of 3, while fewer than a
        // million are all used.
        for (size_t i = 0; i < set.size(); i += 1 + set.size() / 1000000) {
            const double d = 1.0 / (1.0 + std::exp(-set[i].score / k)) - set[i].result;
            e += d * d;
        }
        return e;
    };
    // Golden-section search between 50 and 1000, which relies on the error having a single minimum
    // there. The first probes are about 413 and 637; each round drops the part beyond the worse
    // probe and keeps 0.618 of the interval, so 80 rounds leave next to nothing of it.
    double a = 50, b = 1000;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 80; i++) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (err(c) < err(d)) b = d; else a = c;
    }
    return (a + b) / 2;
}

// ---- Files -------------------------------------------------------------

struct ModelHeader {
    // The struct is written to model.bin as it lies in memory, so the order and types of its
    // fields are the file format.
    char magic[8];
    int32_t features, hidden, kingBuckets, mirror, outputBuckets, activation, qa, qb, scale, epoch;
    float k;
    uint8_t bucketMap[64];
};

// Writes the parts one after another to a temporary file and renames it at the end, so a failed
// write does not damage the checkpoint already at path.
bool writeAll(const std::string &path, const std::vector<std::pair<const void *, size_t>> &parts) {
    const std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (auto &[data, bytes] : parts) ok = ok && fwrite(data, 1, bytes, f) == bytes;
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its own result counts too, since buffered data may fail only here.
    ok = (fclose(f) == 0) && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// Stores the weights and the optimiser state as two files. The parts point straight into m and
// adam, so no thread may be updating them during the call.
bool saveCheckpoint(const Settings &s, Model &m, const Adam *adam, uint64_t step, int epoch, float k) {
    ModelHeader h;
    memset(&h, 0, sizeof(h));
    memcpy(h.magic, "VLTRFLT1", 8);
    h.features = m.features; h.hidden = m.hidden; h.kingBuckets = kingBucketCount(s);
    h.mirror = s.mirror; h.outputBuckets = s.outputBuckets; h.activation = s.activation;
    h.qa = s.qa; h.qb = s.qb; h.scale = s.scale; h.epoch = epoch; h.k = k;
    memcpy(h.bucketMap, s.bucketMap, 64);
    std::vector<std::pair<const void *, size_t>> parts = {{&h, sizeof(h)}};
    for (auto *a : m.arrays()) parts.push_back({a->data(), a->size() * sizeof(float)});
    if (!writeAll(s.dir + "/model.bin", parts)) return false;
    // After the tag and the step count come m and v of each array in turn; loadCheckpoint reads
    // them in this same order.
    std::vector<std::pair<const void *, size_t>> opt = {{"VLTRADAM", 8}, {&step, sizeof(step)}};
    for (int i = 0; i < 4; i++) {
        opt.push_back({adam[i].m.data(), adam[i].m.size() * sizeof(float)});
        opt.push_back({adam[i].v.data(), adam[i].v.size() * sizeof(float)});
    }
    return writeAll(s.dir + "/adam.bin", opt);
}

bool readExact(FILE *f, void *data, size_t bytes) { return fread(data, 1, bytes, f) == bytes; }

// Reads both files back and returns false if either is missing, too short or has the wrong tag.
// The network shape and K in model.bin replace those of the command line.
bool loadCheckpoint(Settings &s, Model &m, Adam *adam, uint64_t *step, int *epoch, float *k) {
    FILE *f = fopen((s.dir + "/model.bin").c_str(), "rb");
    if (!f) return false;
    ModelHeader h;
    bool ok = readExact(f, &h, sizeof(h)) && !memcmp(h.magic, "VLTRFLT1", 8);
    if (ok) {
        s.hidden = h.hidden; s.mirror = h.mirror; s.outputBuckets = h.outputBuckets; s.activation = h.activation;
        memcpy(s.bucketMap, h.bucketMap, 64);
        // Called for the sizes: the arrays must have their full length before they are read into.
        // The random weights are overwritten, so the seed does not matter.
        m.init(s, 0);
        for (auto *a : m.arrays()) ok = ok && readExact(f, a->data(), a->size() * sizeof(float));
        *epoch = h.epoch;
        *k = h.k;
    }
    fclose(f);
    if (!ok) return false;
    f = fopen((s.dir + "/adam.bin").c_str(), "rb");
    if (!f) return false;
    char magic[8];
    ok = readExact(f, magic, 8) && !memcmp(magic, "VLTRADAM", 8) && readExact(f, step, sizeof(*step));
    auto arrays = m.arrays();
    for (int i = 0; i < 4 && ok; i++) {
        // Sized from the model just loaded, since adam.bin holds no lengths of its own.
        adam[i].init(arrays[i]->size());
        ok = readExact(f, adam[i].m.data(), adam[i].m.size() * sizeof(float))
          && readExact(f, adam[i].v.data(), adam[i].v.size() * sizeof(float));
    }
    fclose(f);
    return ok;
}

// Exits with status 2, which tells a bad command line from the failures in main that return 1.
// Being noreturn, it lets the callers go on without a fallback value.
[[noreturn]] void usage(const char *why) {
    fprintf(stderr, "veltrane-trainer: %s\n"
            "usage: veltrane-trainer --data FILE... --dir DIR [--epochs N] [--batch N] [--lr X] [--lr-drop X]\n"
            "       [--lambda X] [--k CP] [--hidden H] [--activation screlu|crelu] [--output-buckets N]\n"
            "       [--validation SHARE] [--threads N] [--seed N] [--limit N] [--max-batches N] [--resume]\n"
            "       [--no-flip (do not also train on positions mirrored left to right)]\n", why);
    exit(2);
}

Settings parseArguments(int argc, char **argv) {
    Settings s;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Steps i past the value, so the main loop does not take it for an option.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage((a + " needs a value").c_str());
            return argv[++i];
        };
        auto number = [&](double low, double high) {
            const char *v = value();
            char *end = nullptr;
            const double x = strtod(v, &end);
            // Refuses empty text, trailing characters such as in 12x, and values out of range.
            // Writing the range test as a negation also catches NaN, for which both comparisons
            // are false.
            if (!end || *end || end == v || !(x >= low && x <= high))
                usage((a + " wants a number from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
            return x;
        };
        // Takes every argument up to the next one starting with two dashes. A repeated --data adds
        // to the list, while for the other options the last value counts.
        if (a == "--data") {
            while (i + 1 < argc && strncmp(argv[i + 1], "--", 2)) s.data.push_back(argv[++i]);
        }
        else if (a == "--dir") s.dir = value();
        else if (a == "--epochs") s.epochs = (int)number(1, 10000);
        else if (a == "--batch") s.batch = (int)number(1, 1 << 24);
        else if (a == "--lr") s.lr = number(1e-9, 1);
        else if (a == "--lr-drop") s.lrDrop = number(0, 1);
        else if (a == "--lambda") s.lambda = number(0, 1);
        else if (a == "--k") s.k = number(0, 100000);
        else if (a == "--hidden") s.hidden = (int)number(32, MAX_HIDDEN);
        else if (a == "--output-buckets") s.outputBuckets = (int)number(1, 16);
        else if (a == "--validation") s.validation = number(0, 0.5);
        else if (a == "--threads") s.threads = (int)number(1, 256);
        else if (a == "--seed") s.seed = (uint64_t)number(0, 1e18);
        else if (a == "--limit") s.limit = (uint64_t)number(0, 1e18);
        else if (a == "--max-batches") s.maxBatches = (uint64_t)number(0, 1e18);
        else if (a == "--resume") s.resume = true;
        else if (a == "--no-flip") s.flipFiles = false;
        else if (a == "--activation") {
            std::string v = value();
            if (v == "screlu") s.activation = 1;
            else if (v == "crelu") s.activation = 0;
            else usage("--activation is screlu or crelu");
        }
        else usage(("unknown argument " + a).c_str());
    }
    // Checked after the loop because the options may come in any order.
    if (s.data.empty()) usage("no --data files");
    if (s.dir.empty()) usage("no --dir");
    if (s.hidden % 32) usage("--hidden must be a multiple of 32");
    return s;
}

}  // namespace

// Makes the checkpoint folder (and its parents) and checks that a file can be
// written there, so that a bad --dir is refused before any work.
bool prepareDirectory(const std::string &dir) {
    std::error_code ec;
    // The outcome is judged by is_directory below, so a folder that already exists is fine.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) return false;
    const std::string probe = dir + "/.write-test";
    FILE *f = fopen(probe.c_str(), "wb");
    if (!f) return false;
    fclose(f);
    // A probe that cannot be removed again also counts as a refusal.
    return remove(probe.c_str()) == 0;
}

int main(int argc, char **argv) {
    Settings s = parseArguments(argc, argv);
    if (!prepareDirectory(s.dir)) {
        fprintf(stderr, "veltrane-trainer: cannot make or write the checkpoint folder %s\n", s.dir.c_str());
        return 1;
    }

    // Records, decoded once into their features
    std::vector<Position> all;
    uint64_t refused = 0;
    for (const std::string &path : s.data) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) { fprintf(stderr, "veltrane-trainer: cannot read %s\n", path.c_str()); return 1; }
        std::error_code ec;
        const uintmax_t bytes = std::filesystem::file_size(path, ec);
        if (!ec && bytes % RECORD_BYTES)
            fprintf(stderr, "veltrane-trainer: warning: %s ends in a partial record (%ju bytes past the last "
                            "whole one), which is left out\n", path.c_str(), bytes % RECORD_BYTES);
        uint8_t rec[RECORD_BYTES];
        Position p;
        // The limit is tested before reading and counts accepted positions only, so refused
        // records do not use it up. A short read at the end of the file ends the loop.
        while ((!s.limit || all.size() < s.limit) && fread(rec, 1, RECORD_BYTES, f) == RECORD_BYTES) {
            if (decodePosition(s, rec, &p)) all.push_back(p);
            else refused++;
        }
        fclose(f);
    }
    if (all.size() < 2) { fprintf(stderr, "veltrane-trainer: fewer than two records\n"); return 1; }

    // One generator makes the split and then every epoch's order. The same data, seed and
    // validation share give the same split, so a resumed run validates on the same positions.
    std::mt19937_64 rng(s.seed);
    std::shuffle(all.begin(), all.end(), rng);
    // At least one position is held out even with a share of 0; 1000 positions at 0.01 give 10. As
    // the share is at most 0.5 and there are at least two positions, one or more remain for
    // training.
    const size_t nVal = std::max<size_t>(1, (size_t)(all.size() * s.validation));
    std::vector<Position> val(all.end() - nVal, all.end());
    all.resize(all.size() - nVal);

    Model m;
    Adam adam[4];
    uint64_t step = 0;
    int epoch0 = 0;
    float k = (float)s.k;
    if (s.resume && loadCheckpoint(s, m, adam, &step, &epoch0, &k))
        printf("trainer: resumed from %s/model.bin after epoch %d\n", s.dir.c_str(), epoch0);
    else {
        m.init(s, s.seed);
        auto arrays = m.arrays();
        for (int i = 0; i < 4; i++) adam[i].init(arrays[i]->size());
        if (!k) {
            // Fitted after the split, so the validation positions have no say in K.
            k = (float)fitScale(all);
            printf("trainer: score-to-result scale K = %.1f cp\n", k);
        }
    }
    printf("trainer: %zu training and %zu validation positions (%llu refused), %d->%dx2->%d, %s, lambda %.2f, batch %d, %d threads\n",
           all.size(), val.size(), (unsigned long long)refused, m.features, m.hidden, m.buckets,
           s.activation ? "screlu" : "crelu", s.lambda, s.batch, s.threads);
    printf("trainer: epoch %d validation loss %.6f\n", epoch0, evaluateLoss(s, m, val, k));
    fflush(stdout);

    const int T = s.threads;
    // Mirroring maps features onto features only when no king bucket or
    // king mirroring depends on the file.
    const bool flipFiles = s.flipFiles && kingBucketCount(s) == 1 && !s.mirror;
    // One full gradient per thread: with 768 features and 256 hidden units, w1 alone takes 768 KiB
    // in each.
    std::vector<Gradient> grads(T);
    for (Gradient &g : grads) g.init(m);

    // Integer limits of the export: |W1|, |B1| * QA within int16; the output
    // weights so that QA * |W2 * QB| fits int16 for the squared activation.
    const float lim1 = 32767.0f / s.qa * 0.99f;
    // About 0.497 for the squared activation and 126.7 for the clipped one, with qa 255 and qb
    // 256.
    const float lim2 = (s.activation == 1 ? 32767.0f / ((float)s.qa * s.qb) : 32767.0f / s.qb) * 0.99f;
    const float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;

    std::string history = "[";
    // Epochs shuffle these indices and leave the positions where they are.
    std::vector<size_t> order(all.size());
    double trainLoss = 0, valLoss = 0;

    for (int epoch = epoch0; epoch < s.epochs; epoch++) {
        // With 8 epochs the drop applies to epochs 6 and 7, counted from 0; with fewer than 4 it
        // never applies.
        const double lr = s.lr * (s.epochs >= 4 && epoch >= s.epochs - s.epochs / 4 ? s.lrDrop : 1.0);
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        // Rounds up, so a smaller last batch is trained too: 40000 positions in batches of 16384
        // make 3 batches, the last with 7232.
        size_t batches = (order.size() + s.batch - 1) / s.batch;
        if (s.maxBatches) batches = std::min<size_t>(batches, s.maxBatches);

        const auto start = std::chrono::steady_clock::now();
        double lossSum = 0;
        size_t seen = 0;
        size_t batchIndex = 0;
        float stepLr = 0;
        // The completion function runs while all T threads are held at the barrier, so it can read
        // their losses and write the shared totals without a lock. Clearing each loss keeps it
        // from being counted again.
        std::barrier sync(T, [&]() noexcept {
            // Between the gradient and the update of each batch: the step's
            // learning rate with Adam's bias correction, and the loss.
            for (Gradient &g : grads) { lossSum += g.loss; g.loss = 0; }
            step++;
            stepLr = (float)(lr * std::sqrt(1 - std::pow(beta2, (double)step)) / (1 - std::pow(beta1, (double)step)));
        });
        // With a zero gradient the moments still decay and the weight still moves by what is left
        // of them. The clamp comes last, so no step leaves a weight beyond its limit.
        auto update = [&](float *w, float *mm, float *vv, float g, float lim) {
            *mm = beta1 * *mm + (1 - beta1) * g;
            *vv = beta2 * *vv + (1 - beta2) * g * g;
            *w = std::clamp(*w - stepLr * *mm / (std::sqrt(*vv) + eps), -lim, lim);
        };

        // The workers use this epoch's locals by reference, so they must be joined before the loop
        // body ends.
        std::vector<std::thread> pool;
        for (int t = 0; t < T; t++)
            pool.emplace_back([&, t] {
                Gradient &mine = grads[t];
                const int H = m.hidden;
                for (size_t b = 0; b < batches; b++) {
                    const size_t lo = b * s.batch, hi = std::min(order.size(), lo + s.batch);
                    // Averages over the actual size of the batch, so a short last batch is not
                    // weakened.
                    const float weight = 1.0f / (float)(hi - lo);
                    // Threads interleave within the batch. In a batch smaller than T some get no
                    // position, yet they must still reach both barriers, or the others would wait
                    // forever.
                    for (size_t i = lo + t; i < hi; i += T) {
                        // Half of the positions, a different half every epoch, mirrored
                        const int flip = flipFiles && ((order[i] * 0x9E3779B97F4A7C15ull + (uint64_t)epoch * 0xD1B54A32D192ED03ull) >> 63) ? 7 : 0;
                        // flip depends only on the position's index and the epoch, so neither the
                        // thread nor the batch affects it. The gradient goes to this thread's own
                        // arrays.
                        backward(s, m, all[order[i]], k, weight, flip, &mine);
                    }
                    // No update may start before every thread has finished its gradients: the
                    // slices read all threads' gradients and change the weights that backward
                    // reads.
                    sync.arrive_and_wait();

                    // Rows of w1 in slices, one per thread: sum, update, clear.
                    const int f0 = (int)((int64_t)m.features * t / T), f1 = (int)((int64_t)m.features * (t + 1) / T);
                    // Neighbouring slices share their boundary, so each row belongs to exactly one
                    // thread: 768 rows over 5 threads split at 153, 307, 460 and 614. The 64-bit
                    // product avoids overflow.
                    for (int f = f0; f < f1; f++) {
                        // A row no thread touched has only zeros in every gradient, so the sum is
                        // skipped, but the update below still runs for its moments.
                        int any = 0;
                        for (int u = 0; u < T; u++) any |= grads[u].touched[f];
                        float *w = &m.w1[(size_t)f * H], *mm = &adam[0].m[(size_t)f * H], *vv = &adam[0].v[(size_t)f * H];
                        for (int j = 0; j < H; j++) {
                            float g = 0;
                            if (any)
                                for (int u = 0; u < T; u++) { g += grads[u].w1[(size_t)f * H + j]; grads[u].w1[(size_t)f * H + j] = 0; }
                            update(&w[j], &mm[j], &vv[j], g, lim1);
                        }
                        for (int u = 0; u < T; u++) grads[u].touched[f] = 0;
                    }
                    // b1, w2 and b2 are left to one thread; the others meanwhile write only their
                    // own rows of w1.
                    if (t == 0) {
                        std::vector<float> *small[3] = {&m.b1, &m.w2, &m.b2};
                        for (int a = 0; a < 3; a++) {
                            std::vector<float> &w = *small[a];
                            for (size_t j = 0; j < w.size(); j++) {
                                float g = 0;
                                for (int u = 0; u < T; u++) {
                                    // Entry a of the small arrays pairs with adam[a + 1], because
                                    // adam[0] belongs to w1.
                                    std::vector<float> &gv = a == 0 ? grads[u].b1 : a == 1 ? grads[u].w2 : grads[u].b2;
                                    g += gv[j];
                                    gv[j] = 0;
                                }
                                // The output bias gets a limit so large that it is in effect
                                // unbounded.
                                update(&w[j], &adam[a + 1].m[j], &adam[a + 1].v[j], g, a == 0 ? lim1 : a == 1 ? lim2 : 1e30f);
                            }
                        }
                    }
                    // Holds every thread until all weights are updated and all gradients cleared;
                    // otherwise the next batch would mix old and new weights.
                    sync.arrive_and_wait();
                    if (t == 0) {
                        // hi - lo is the whole batch, not this thread's share, so only one thread
                        // may add it.
                        seen += hi - lo;
                        batchIndex = b + 1;
                        // Reading lossSum here needs no lock: it changes only in the completion
                        // function, which cannot run until this thread arrives at the barrier
                        // again.
                        if (batchIndex % 100 == 0) {
                            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                            printf("trainer: epoch %d batch %zu/%zu loss %.6f %.0f positions/s\n", epoch + 1, batchIndex,
                                   batches, lossSum / seen, seen / secs);
                            fflush(stdout);
                        }
                    }
                }
            });
        for (auto &th : pool) th.join();

        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Averaged over batches taken while the weights were still changing, whereas the
        // validation loss uses the weights at the end of the epoch. The maximum avoids dividing by
        // zero.
        trainLoss = lossSum / std::max<size_t>(seen, 1);
        valLoss = evaluateLoss(s, m, val, k);
        printf("trainer: epoch %d training loss %.6f validation loss %.6f lr %g %.0f positions/s\n", epoch + 1,
               trainLoss, valLoss, lr, seen / secs);
        fflush(stdout);
        char line[256];
        // history starts as a lone bracket, so a length above 1 means an entry is already there
        // and a comma is needed.
        snprintf(line, sizeof(line), "%s{\"epoch\": %d, \"train_loss\": %.6f, \"validation_loss\": %.6f, \"lr\": %g, \"positions_per_second\": %.0f}",
                 history.size() > 1 ? ", " : "", epoch + 1, trainLoss, valLoss, lr, seen / secs);
        history += line;
        // Stores the number of finished epochs, which is the index at which a resumed run
        // continues.
        if (!saveCheckpoint(s, m, adam, step, epoch + 1, k)) {
            fprintf(stderr, "veltrane-trainer: cannot write the checkpoint in %s\n", s.dir.c_str());
            return 1;
        }
        // Rewritten in full after every epoch. The closing bracket is added only in the output, so
        // the file is complete each time while the string can still grow. Training goes on if it
        // cannot be opened.
        FILE *hf = fopen((s.dir + "/history.json").c_str(), "w");
        if (hf) {
            fprintf(hf, "{\"positions\": %zu, \"validation\": %zu, \"k\": %.3f, \"lambda\": %.3f, \"hidden\": %d, "
                        "\"activation\": \"%s\", \"output_buckets\": %d, \"batch\": %d, \"lr\": %g, \"epochs\": %d, "
                        "\"history\": %s]}\n", all.size(), val.size(), k, s.lambda, m.hidden,
                    s.activation ? "screlu" : "crelu", m.buckets, s.batch, s.lr, s.epochs, history.c_str());
            fclose(hf);
        }
    }
    printf("trainer: done, final training loss %.6f validation loss %.6f\n", trainLoss, valLoss);
    return 0;
}
