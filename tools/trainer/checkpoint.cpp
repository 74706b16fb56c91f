/*
 * Saves and restores a training run as model.bin (shape and weights), adam.bin (optimiser state)
 * and history.json in one directory. A save writes all three under temporary names and then
 * renames them, adam.bin first and model.bin last; adam.bin carries a hash of the model bytes,
 * which ties the two together. A load first completes renames that were cut short, then learns the
 * shape from model.bin, and only then reads adam.bin, whose array lengths follow from that shape.
 * Arrays lie in the files in the order the code walks them, so saving and loading must change
 * together.
 */
#include "checkpoint.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// Written to disk as it lies in memory: 8 + 10 * 4 + 4 + 64 = 116 bytes with no padding. A changed
// field order or width makes existing model.bin files unreadable.
struct ModelHeader {
    char magic[8];
    int32_t features, hidden, kingBuckets, mirror, outputBuckets, activation, qa, qb, scale, epoch;
    float k;
    uint8_t bucketMap[64];
};

// FNV-1a over the model file's bytes: adam.bin names the model.bin it
// belongs to, so that the two files of different epochs are never mixed.
uint64_t hashOf(const std::vector<std::pair<const void *, size_t>> &parts) {
    // The parts are hashed as one stream, so where they are split makes no difference: saving
    // hashes the header and the arrays one by one, loading hashes the whole file at once, and both
    // give the same value.
    uint64_t h = 0xcbf29ce484222325ull;
    for (auto &[data, bytes] : parts)
        for (size_t i = 0; i < bytes; i++) h = (h ^ ((const uint8_t *)data)[i]) * 0x100000001b3ull;
    return h;
}

bool writeTemporary(const std::string &path, const std::vector<std::pair<const void *, size_t>> &parts) {
    const std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;  // removes nothing: the path may be another's
    bool ok = true;
    for (auto &[data, bytes] : parts) ok = ok && fwrite(data, 1, bytes, f) == bytes;
    // Buffered data may fail to reach the disk only at fclose, so its result counts too; it stands
    // first so that the file is closed after a failed write as well.
    ok = (fclose(f) == 0) && ok;
    if (!ok) remove(tmp.c_str());
    return ok;
}

bool commit(const std::string &path) { return rename((path + ".tmp").c_str(), path.c_str()) == 0; }

bool readExact(FILE *f, void *data, size_t bytes) { return fread(data, 1, bytes, f) == bytes; }

}  // namespace

bool prepareDirectory(const std::string &dir) {
    std::error_code ec;
    // The result is left unused, as create_directories also returns false for a directory that is
    // already there; is_directory decides.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) return false;
    const std::string probe = dir + "/.write-test";
    FILE *f = fopen(probe.c_str(), "wb");
    if (!f) return false;
    fclose(f);
    return remove(probe.c_str()) == 0;
}

namespace {

// 32 bytes without padding. loadCheckpoint reads the first 16 and then the rest in one go from
// epoch on, so the fields must keep this order.
struct AdamHeader {
    char magic[8];
    uint64_t step;
    int32_t epoch, factorRows;  // INPUTS with a factoriser, else 0
    uint64_t model;             // hashOf the model.bin of the same checkpoint
};

// Fills *h and returns pointers into *h and m, not copies: both must stay alive and unchanged
// until the parts are hashed and written.
std::vector<std::pair<const void *, size_t>> modelParts(const Settings &s, Model &m, ModelHeader *h, int epoch,
                                                        float k) {
    memset(h, 0, sizeof(*h));
    memcpy(h->magic, "VLTRFLT1", 8);
    h->features = m.features;
    h->hidden = m.hidden;
    h->kingBuckets = kingBucketCount(s);
    h->mirror = s.mirror;
    h->outputBuckets = s.outputBuckets;
    h->activation = s.activation;
    h->qa = s.qa;
    h->qb = s.qb;
    h->scale = s.scale;
    h->epoch = epoch;
    h->k = k;
    memcpy(h->bucketMap, s.bucketMap, 64);
    std::vector<std::pair<const void *, size_t>> parts = {{h, sizeof(*h)}};
    for (auto *a : m.arrays()) parts.push_back({a->data(), a->size() * sizeof(float)});
    return parts;
}

bool readFile(const std::string &path, std::string *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char chunk[1 << 16];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;) out->append(chunk, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool readAdamHeader(const std::string &path, AdamHeader *h) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = readExact(f, h, sizeof(*h)) && !memcmp(h->magic, "VLTRADM2", 8);
    fclose(f);
    return ok;
}

// A run stopped between the renames of saveCheckpoint leaves adam.bin of
// the new checkpoint and its model.bin (and maybe history.json) still
// temporary: finish the renames.
void finishCommit(const std::string &dir) {
    AdamHeader a;
    std::string model;
    if (!exists(dir + "/model.bin.tmp") || !readAdamHeader(dir + "/adam.bin", &a)) return;
    // A matching hash shows that adam.bin was already renamed. If the stop came earlier, adam.bin
    // still belongs to the old model.bin, the hashes differ and the previous checkpoint stays in
    // force.
    if (!readFile(dir + "/model.bin.tmp", &model) || hashOf({{model.data(), model.size()}}) != a.model) return;
    if (exists(dir + "/history.json.tmp")) commit(dir + "/history.json");
    // Last, because model.bin.tmp is what marks the commit as unfinished: after a second stop
    // before this line, the next load can still complete it.
    commit(dir + "/model.bin");
}

}  // namespace

bool saveCheckpoint(const Settings &s, Model &m, const Optimiser &opt, int epoch, float k, const std::string &history) {
    ModelHeader h;
    const std::vector<std::pair<const void *, size_t>> parts = modelParts(s, m, &h, epoch, k);
    AdamHeader a;
    memset(&a, 0, sizeof(a));
    memcpy(a.magic, "VLTRADM2", 8);
    a.step = opt.step;
    a.epoch = epoch;
    a.model = hashOf(parts);
    a.factorRows = m.factor.empty() ? 0 : INPUTS;
    std::vector<std::pair<const void *, size_t>> state = {{&a, sizeof(a)}};
    for (const Optimiser::Moments &mo : opt.moments) {
        state.push_back({mo.m.data(), mo.m.size() * sizeof(float)});
        state.push_back({mo.v.data(), mo.v.size() * sizeof(float)});
    }
    // The factor rows are the optimiser's: the exported weights are the sums.
    state.push_back({m.factor.data(), m.factor.size() * sizeof(float)});
    state.push_back({opt.factor.m.data(), opt.factor.m.size() * sizeof(float)});
    state.push_back({opt.factor.v.data(), opt.factor.v.size() * sizeof(float)});
    // Every file whole before any replaces the previous checkpoint's; then
    // adam.bin, history.json and last model.bin, which finishCommit can
    // complete after a stop between the renames.
    const std::string dir = s.dir + "/";
    const std::vector<std::pair<const void *, size_t>> text = {{history.data(), history.size()}};
    // A failed write removes the temporaries written before it; the comma expressions do that and
    // then yield false. The previous checkpoint has not been touched so far.
    const bool written =
        writeTemporary(dir + "adam.bin", state)
        && (writeTemporary(dir + "history.json", text) || (remove((dir + "adam.bin.tmp").c_str()), false))
        && (writeTemporary(dir + "model.bin", parts)
            || (remove((dir + "adam.bin.tmp").c_str()), remove((dir + "history.json.tmp").c_str()), false));
    if (!written) return false;
    return commit(dir + "adam.bin") && commit(dir + "history.json") && commit(dir + "model.bin");
}

CheckpointRead loadCheckpoint(Settings &s, Model &m, Optimiser &opt, int *epoch, float *k, std::string *why) {
    finishCommit(s.dir);
    const std::string path = s.dir + "/model.bin";
    if (!exists(path)) return CHECKPOINT_MISSING;
    std::string bytes;
    if (!readFile(path, &bytes)) {
        *why = "model.bin cannot be read";
        return CHECKPOINT_UNREADABLE;
    }
    // Changes go to a copy, and s is replaced only on success. m, opt, *epoch and *k may already
    // be altered when CHECKPOINT_UNREADABLE is returned.
    Settings t = s;
    ModelHeader h;
    bool ok = bytes.size() >= sizeof(h);
    if (ok) memcpy(&h, bytes.data(), sizeof(h));
    ok = ok && !memcmp(h.magic, "VLTRFLT1", 8);
    if (ok) {
        t.hidden = h.hidden;
        t.mirror = h.mirror;
        t.outputBuckets = h.outputBuckets;
        t.activation = h.activation;
        memcpy(t.bucketMap, h.bucketMap, 64);
        // The quantisation too: a run begun with --init has its file's.
        t.qa = h.qa;
        t.qb = h.qb;
        t.scale = h.scale;
        // Checked before m.init is given these numbers. A hidden size of 256 passes; 100 does not,
        // as 100 % 32 = 4.
        ok = h.qa >= 1 && h.qa <= 32767 && h.qb >= 1 && h.qb <= 32767 && h.scale >= 1 && h.scale <= 100000
             && h.hidden >= 32 && h.hidden <= MAX_HIDDEN && h.hidden % 32 == 0 && h.outputBuckets >= 1
             && h.outputBuckets <= 16 && kingBucketCount(t) <= MAX_KING_BUCKETS
             && h.features == kingBucketCount(t) * INPUTS;
    }
    if (ok) {
        m.init(t, 0);
        size_t at = sizeof(h);
        for (auto *a : m.arrays()) {
            const size_t n = a->size() * sizeof(float);
            ok = ok && bytes.size() >= at + n;
            if (ok) memcpy(a->data(), bytes.data() + at, n);
            at += n;
        }
        // Leftover bytes are refused like missing ones: the file length must match the shape
        // exactly.
        ok = ok && at == bytes.size();
        *epoch = h.epoch;
        *k = h.k;
    }
    if (!ok) {
        *why = "model.bin is truncated or not a trainer model";
        return CHECKPOINT_UNREADABLE;
    }
    FILE *f = fopen((s.dir + "/adam.bin").c_str(), "rb");
    if (!f) {
        *why = "adam.bin is missing or cannot be read";
        return CHECKPOINT_UNREADABLE;
    }
    AdamHeader a;
    ok = readExact(f, a.magic, 8) && readExact(f, &a.step, sizeof(a.step));
    if (ok && !memcmp(a.magic, "VLTRADAM", 8)) {
        // The state of a trainer before adam.bin named its model.bin: read
        // as it was written, unchecked.
        a.model = hashOf({{bytes.data(), bytes.size()}});
        a.epoch = h.epoch;
        a.factorRows = 0;
    } else {
        ok = ok && !memcmp(a.magic, "VLTRADM2", 8) && readExact(f, &a.epoch, sizeof(a) - 16);
    }
    if (ok && (a.model != hashOf({{bytes.data(), bytes.size()}}) || a.epoch != h.epoch)) {
        fclose(f);
        *why = "adam.bin (epoch " + std::to_string(a.epoch) + ") is not the optimiser state of model.bin (epoch "
               + std::to_string(h.epoch) + "): the checkpoint was not written whole";
        return CHECKPOINT_UNREADABLE;
    }
    opt.step = a.step;
    ok = ok && (a.factorRows == 0 || a.factorRows == INPUTS);
    // The factor gets its size before opt.init is given the model, and the reads below take their
    // lengths from the buffers. With ok false it is left empty and nothing more is read.
    m.factor.assign(ok ? (size_t)a.factorRows * m.hidden : 0, 0.0f);
    t.factorise = !m.factor.empty();
    opt.init(m);
    for (Optimiser::Moments &mo : opt.moments) {
        ok = ok && readExact(f, mo.m.data(), mo.m.size() * sizeof(float))
             && readExact(f, mo.v.data(), mo.v.size() * sizeof(float));
    }
    ok = ok && readExact(f, m.factor.data(), m.factor.size() * sizeof(float))
         && readExact(f, opt.factor.m.data(), opt.factor.m.size() * sizeof(float))
         && readExact(f, opt.factor.v.data(), opt.factor.v.size() * sizeof(float));
    ok = ok && fgetc(f) == EOF;
    fclose(f);
    if (!ok) {
        *why = "adam.bin is truncated or not the optimiser state of this shape";
        return CHECKPOINT_UNREADABLE;
    }
    s = t;
    return CHECKPOINT_LOADED;
}

bool readHistory(const Settings &s, int epochs, std::string *entries, std::string *init, std::string *why) {
    std::string text;
    if (!readFile(s.dir + "/history.json", &text)) {
        *why = "history.json is missing";
        return false;
    }
    while (!text.empty() && isspace((unsigned char)text.back())) text.pop_back();
    // In {"history": [{"epoch": 1}]} from is 1, so from + 11 = 12 is the opening bracket; the
    // closing one at 25 is left out, and the entries come out as [{"epoch": 1}
    const size_t from = text.find("\"history\": [");
    size_t count = 0;
    for (size_t at = from; at != std::string::npos && (at = text.find("{\"epoch\": ", at)) != std::string::npos; at++)
        count++;
    if (from == std::string::npos || text.size() < 2 || text.compare(text.size() - 2, 2, "]}")
        || (int)count != epochs) {
        *why = "history.json is truncated or does not hold the " + std::to_string(epochs)
               + " epochs of the checkpoint (" + std::to_string(count) + " found)";
        return false;
    }
    // "[" and the entries, without the closing bracket
    *entries = text.substr(from + 11, text.size() - 2 - (from + 11));
    init->clear();
    const size_t i = text.find("\"init\": {");
    // An init entry is accepted only ahead of the history; *init stays empty without one.
    if (i != std::string::npos && i < from) {
        // The checksum comes last, and a quote in the path is escaped.
        const size_t to = text.find("\"}", text.find("\"crc32\": \"", i));
        // Without a crc32 field the inner find gives npos, the outer search from there gives npos
        // too, and the entry counts as broken.
        if (to == std::string::npos) {
            *why = "history.json has a broken init entry";
            return false;
        }
        *init = text.substr(i + 8, to + 2 - (i + 8));
    }
    return true;
}
