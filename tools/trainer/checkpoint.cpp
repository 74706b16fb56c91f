/*
 * Saves a training run as two binary files, model.bin and adam.bin, and restores it from them.
 * Neither file stores array lengths: the reader takes the shape from the model header, sizes the
 * arrays by it and then reads them in the order in which they were written. Saving and loading
 * must therefore change together. Loading needs the model first, since the optimiser's arrays are
 * set up from it.
 */
#include "checkpoint.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// Written to disk as it lies in memory: 8 + 10 * 4 + 4 + 64 = 116 bytes, with no padding. Moving,
// adding or resizing a field makes existing model.bin files unreadable.
struct ModelHeader {
    char magic[8];
    int32_t features, hidden, kingBuckets, mirror, outputBuckets, activation, qa, qb, scale, epoch;
    float k;
    uint8_t bucketMap[64];
};

// Writes the parts to a temporary file and renames it over path at the end, so a failed write
// leaves the earlier file in place. The parts are bare pointers and must stay valid until this
// returns.
bool writeAll(const std::string &path, const std::vector<std::pair<const void *, size_t>> &parts) {
    const std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (auto &[data, bytes] : parts) ok = ok && fwrite(data, 1, bytes, f) == bytes;
    // fclose comes first in the expression so that it runs even after a failed write; it can
    // itself fail when buffered bytes are flushed.
    ok = (fclose(f) == 0) && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

bool readExact(FILE *f, void *data, size_t bytes) { return fread(data, 1, bytes, f) == bytes; }

}  // namespace

bool prepareDirectory(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The result of creating the folder is not used, since the folder may already exist; what
    // counts is that it is there now.
    if (!std::filesystem::is_directory(dir, ec)) return false;
    const std::string probe = dir + "/.write-test";
    FILE *f = fopen(probe.c_str(), "wb");
    if (!f) return false;
    fclose(f);
    return remove(probe.c_str()) == 0;
}

bool saveCheckpoint(const Settings &s, Model &m, const Optimiser &opt, int epoch, float k) {
    ModelHeader h;
    memset(&h, 0, sizeof(h));
    memcpy(h.magic, "VLTRFLT1", 8);
    h.features = m.features; h.hidden = m.hidden; h.kingBuckets = kingBucketCount(s);
    h.mirror = s.mirror; h.outputBuckets = s.outputBuckets; h.activation = s.activation;
    h.qa = s.qa; h.qb = s.qb; h.scale = s.scale; h.epoch = epoch; h.k = k;
    memcpy(h.bucketMap, s.bucketMap, 64);
    std::vector<std::pair<const void *, size_t>> parts = {{&h, sizeof(h)}};
    // The order of arrays() is the order in the file, and loadCheckpoint walks the same list.
    for (auto *a : m.arrays()) parts.push_back({a->data(), a->size() * sizeof(float)});
    if (!writeAll(s.dir + "/model.bin", parts)) return false;
    std::vector<std::pair<const void *, size_t>> state = {{"VLTRADAM", 8}, {&opt.step, sizeof(opt.step)}};
    for (const Optimiser::Moments &mo : opt.moments) {
        state.push_back({mo.m.data(), mo.m.size() * sizeof(float)});
        state.push_back({mo.v.data(), mo.v.size() * sizeof(float)});
    }
    return writeAll(s.dir + "/adam.bin", state);
}

// Works on a copy of the settings and assigns it to s at the very end. On CHECKPOINT_UNREADABLE,
// m, opt, epoch and k may already have been overwritten, so a caller must not go on with them.
CheckpointRead loadCheckpoint(Settings &s, Model &m, Optimiser &opt, int *epoch, float *k) {
    const std::string path = s.dir + "/model.bin";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return CHECKPOINT_MISSING;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return CHECKPOINT_UNREADABLE;
    Settings t = s;
    ModelHeader h;
    bool ok = readExact(f, &h, sizeof(h)) && !memcmp(h.magic, "VLTRFLT1", 8);
    if (ok) {
        t.hidden = h.hidden; t.mirror = h.mirror; t.outputBuckets = h.outputBuckets; t.activation = h.activation;
        memcpy(t.bucketMap, h.bucketMap, 64);
        // The quantisation too: a run begun with --init has its file's.
        t.qa = h.qa; t.qb = h.qb; t.scale = h.scale;
        // Checked before m.init sizes anything from these numbers. A hidden size of 256 passes and
        // 100 does not, as 100 % 32 is 4. The feature count must also agree with the bucket map
        // just copied into t.
        ok = h.qa >= 1 && h.qa <= 32767 && h.qb >= 1 && h.qb <= 32767 && h.scale >= 1 && h.scale <= 100000
          && h.hidden >= 32 && h.hidden <= MAX_HIDDEN && h.hidden % 32 == 0 && h.outputBuckets >= 1
          && h.outputBuckets <= 16 && kingBucketCount(t) <= MAX_KING_BUCKETS && h.features == kingBucketCount(t) * INPUTS;
    }
    if (ok) {
        m.init(t, 0);
        for (auto *a : m.arrays()) ok = ok && readExact(f, a->data(), a->size() * sizeof(float));
        *epoch = h.epoch;
        *k = h.k;
    }
    fclose(f);
    if (!ok) return CHECKPOINT_UNREADABLE;
    f = fopen((s.dir + "/adam.bin").c_str(), "rb");
    // A model without its optimiser state counts as unreadable, not as missing.
    if (!f) return CHECKPOINT_UNREADABLE;
    char magic[8];
    ok = readExact(f, magic, 8) && !memcmp(magic, "VLTRADAM", 8) && readExact(f, &opt.step, sizeof(opt.step));
    opt.init(m);
    // The file holds m before v for each entry, as saveCheckpoint wrote them.
    for (Optimiser::Moments &mo : opt.moments) {
        ok = ok && readExact(f, mo.m.data(), mo.m.size() * sizeof(float))
                && readExact(f, mo.v.data(), mo.v.size() * sizeof(float));
    }
    fclose(f);
    if (!ok) return CHECKPOINT_UNREADABLE;
    s = t;
    return CHECKPOINT_LOADED;
}
