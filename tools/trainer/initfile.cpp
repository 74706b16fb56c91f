#include "initfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "nnue/current.h"
#include "nnue/network.h"

namespace {

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += '\\', out += (char)c;
        else if (c < 0x20) {
            char code[8];
            snprintf(code, sizeof(code), "\\u%04x", c);
            out += code;
        } else
            out += (char)c;
    }
    return out + "\"";
}

std::string activationName(int activation) { return activation ? "screlu" : "crelu"; }

// Why the file's shape is not the one the command line asked for, or empty.
std::string mismatch(const Settings &s, const NetworkShape &f) {
    const std::string net = "the file's network ";
    // A wider --hidden grows the file's network (see loadInitNetwork)
    if (s.given.hidden && s.hidden < f.hidden)
        return net + "has hidden width " + std::to_string(f.hidden) + ", more than the " + std::to_string(s.hidden)
               + " of --hidden";
    if (s.given.activation && s.activation != f.activation)
        return net + "has activation " + activationName(f.activation) + ", not the " + activationName(s.activation)
               + " of --activation";
    if (s.given.outputBuckets && s.outputBuckets != f.outputBuckets)
        return net + "has " + std::to_string(f.outputBuckets) + " output buckets, not the "
               + std::to_string(s.outputBuckets) + " of --output-buckets";
    // An unmirrored network of one king bucket starts a mirrored one with
    // its weights as they are. Trained on positions flipped left to right
    // (the trainer's default), it evaluates a position whose kings share a
    // half of the board much as before; those with the kings on opposite
    // halves it has to learn again. With king buckets, the buckets of files
    // e..h would be lost.
    if (s.given.mirror && s.mirror != f.mirror && f.kingBuckets != 1)
        return net + "is not mirrored and has king buckets, so --mirror cannot fold it";
    // A network of one king bucket starts one of several: every bucket
    // begins as a copy of its weights, so the start evaluates as the file
    // does, and training then tells the buckets apart.
    if (s.given.kingBuckets && f.kingBuckets != 1 && memcmp(s.bucketMap, f.kingBucketMap, 64))
        return net + "has a king bucket map other than that of --king-buckets";
    int largest = 0;
    for (int sq = 0; sq < 64; sq++) largest = std::max<int>(largest, f.kingBucketMap[sq]);
    // The trainer's feature count is one block of inputs per bucket its map
    // uses, as the exporter writes it.
    if (f.kingBuckets != largest + 1)
        return net + "has " + std::to_string(f.kingBuckets) + " king buckets, of which its map uses only "
               + std::to_string(largest + 1);
    return "";
}

}  // namespace

bool loadInitNetwork(Settings &s, Model *m, std::string *about) {
    Network net;
    char why[256];
    if (loadNetworkFile(s.init.c_str(), &net, why, sizeof(why))) {
        *about = why;
        return false;
    }
    const NetworkShape &f = net.shape;
    if (const std::string wrong = mismatch(s, f); !wrong.empty()) {
        *about = wrong;
        releaseNetwork(&net);
        return false;
    }

    const int hidden = s.given.hidden ? s.hidden : f.hidden;
    s.hidden = hidden;
    s.activation = f.activation;
    s.outputBuckets = f.outputBuckets;
    if (!s.given.mirror) s.mirror = f.mirror;
    const bool copies = s.given.kingBuckets && f.kingBuckets == 1;
    if (!copies) memcpy(s.bucketMap, f.kingBucketMap, 64);
    s.qa = f.qa;
    s.qb = f.qb;
    s.scale = f.scale;
    m->features = kingBucketCount(s) * INPUTS;
    m->hidden = hidden;
    m->buckets = f.outputBuckets;
    // Each float is the one nearest the exact quotient, so the exporter's
    // rounding of it times the scale gives back the integer: the error is at
    // most |integer| * 2^-24, under one half for |integer| < 2^23 (every
    // int16, and any output bias a trained network has).
    auto dequantise = [](const auto *from, size_t count, double scale, Floats *to) {
        to->resize(count);
        for (size_t i = 0; i < count; i++) (*to)[i] = (float)(from[i] / scale);
    };
    const double qa = f.qa, qb = f.qb;
    dequantise(net.w1, (size_t)f.kingBuckets * INPUTS * f.hidden, qa, &m->w1);
    if (copies) {
        const size_t block = (size_t)INPUTS * f.hidden;
        const int buckets = kingBucketCount(s);
        m->w1.resize((size_t)buckets * block);
        for (int b = 1; b < buckets; b++)
            std::copy(m->w1.begin(), m->w1.begin() + block, m->w1.begin() + (size_t)b * block);
    }
    dequantise(net.b1, (size_t)f.hidden, qa, &m->b1);
    dequantise(net.w2, (size_t)f.outputBuckets * 2 * f.hidden, qb, &m->w2);
    dequantise(net.b2, (size_t)f.outputBuckets, qa * qb, &m->b2);

    // A wider network keeps the file's neurons first. The new ones start with
    // seeded normal input weights, as a fresh network's, but zero bias and
    // zero output weights: the start evaluates exactly as the file does, and
    // the new neurons' output weights have a gradient from the first step.
    if (hidden > f.hidden) {
        const int old = f.hidden;
        std::mt19937_64 rng(s.seed);
        std::normal_distribution<float> n1(0.0f, 0.05f);
        Floats w1((size_t)m->features * hidden), w2((size_t)m->buckets * 2 * hidden, 0.0f);
        for (int row = 0; row < m->features; row++) {
            std::copy_n(&m->w1[(size_t)row * old], old, &w1[(size_t)row * hidden]);
            for (int j = old; j < hidden; j++) w1[(size_t)row * hidden + j] = n1(rng);
        }
        for (int half = 0; half < m->buckets * 2; half++)
            std::copy_n(&m->w2[(size_t)half * old], old, &w2[(size_t)half * hidden]);
        m->w1.swap(w1);
        m->w2.swap(w2);
        m->b1.resize(hidden, 0.0f);
    }

    char shape[256], crc[16];
    describeNetwork(net, shape, sizeof(shape));
    snprintf(crc, sizeof(crc), "%08x", net.checksum);
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(s.init, ec).lexically_normal();
    const std::string path = ec ? s.init : full.string();
    s.initRecord = "{\"path\": " + jsonString(path) + ", \"crc32\": \"" + crc + "\"}";
    *about = path + " (" + shape + ")";
    releaseNetwork(&net);
    return true;
}
