/*
 * Turns raw training records into the network's input features and reads files of them into
 * memory. scanRecords is the shared reader: it tries decodePosition on every record it takes and
 * hands on the raw bytes of those that pass, which readRecords collects and takeValidation then
 * shuffles and splits. Features depend on the mirroring, bucket map and output buckets in
 * Settings, so these must be settled before positions are decoded for use.
 */
#include "data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>


// Each side's view with the board flipped for black, optionally mirrored to
// put the own king on files a..d, offset by the own king's bucket.
bool decodePosition(const Settings &s, const uint8_t *bytes, Position *p) {
    TrainingRecord r;
    if (!decodeTrainingRecord(bytes, &r)) return false;
    int squares[32], colours[32], types[32], n = 0, kings[2] = {0, 0};
    for (uint64_t b = r.occupied; b; b &= b - 1, n++) {
        // Men are stored in the order of their squares, two to a byte, low half first: the sixth
        // man (n = 5) is the high half of pieces[2]. Codes 0 to 5 are colour 0, 6 to 11 colour 1.
        const int code = (r.pieces[n / 2] >> (4 * (n & 1))) & 15;
        squares[n] = __builtin_ctzll(b);
        colours[n] = code / 6;
        types[n] = code % 6;
        if (types[n] == 5) kings[colours[n]] = squares[n];
    }
    const int stm = r.sideToMove;
    for (int view = 0; view < 2; view++) {
        const int persp = view == 0 ? stm : !stm;
        const int flip = persp == 0 ? 0 : 56;
        // A king of colour 1 on g8 (62) flips to 6, which is on files e..h, so it mirrors to 1.
        // Every man of this view must take the same two steps.
        int k = kings[persp] ^ flip;
        const int mirrored = s.mirror && (k & 7) >= 4;
        if (mirrored) k ^= 7;
        const int base = s.bucketMap[k] * INPUTS;
        for (int i = 0; i < n; i++) {
            int sq = squares[i] ^ flip;
            if (mirrored) sq ^= 7;
            // The other side's men lie 384 higher: type 1 on square 10 is base + 74 for the view's
            // own side, base + 458 for the other.
            p->features[view][i] = (uint16_t)(base + (colours[i] != persp) * 384 + types[i] * 64 + sq);
        }
    }
    p->count = n;
    // With 8 output buckets, 5 men give 24 / 31 = 0, 6 men 32 / 31 = 1 and 32 men 240 / 31 = 7.
    p->bucket = std::min(s.outputBuckets - 1, ((n - 2) * s.outputBuckets) / 31);
    p->score = r.score;
    p->result = r.result / 2.0f;
    return true;
}

bool startsGame(GameCut *cut, const Record &r) {
    uint64_t occupied = 0;
    for (int i = 0; i < 8; i++) occupied |= (uint64_t)r.bytes[i] << (8 * i);
    const int ply = r.bytes[28] | (r.bytes[29] << 8), men = __builtin_popcountll(occupied);
    // A new GameCut holds ply 1 << 30, above any 16-bit ply, so the first record starts a game.
    const bool starts = ply <= cut->ply || men > cut->men;
    cut->ply = ply;
    cut->men = men;
    return starts;
}

uint64_t recordsIn(const Settings &s) {
    uint64_t total = 0;
    for (const std::string &path : s.data) {
        std::error_code ec;
        const uintmax_t bytes = std::filesystem::file_size(path, ec);
        // On failure file_size returns the largest uintmax_t, which must not enter the sum.
        if (!ec) total += bytes / RECORD_BYTES;
    }
    return s.limit ? std::min<uint64_t>(total, s.limit) : total;
}

bool scanRecords(const Settings &s, const std::function<void(const Record &)> &keep, uint64_t *kept, uint64_t *refused,
                 bool quiet) {
    std::vector<Record> block(1 << 14);
    for (const std::string &path : s.data) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            fprintf(stderr, "veltrane-trainer: cannot read %s\n", path.c_str());
            return false;
        }
        std::error_code ec;
        const uintmax_t bytes = std::filesystem::file_size(path, ec);
        if (!ec && bytes % RECORD_BYTES && !quiet)
            fprintf(stderr,
                    "veltrane-trainer: warning: %s ends in a partial record (%ju bytes past the last "
                    "whole one), which is left out\n",
                    path.c_str(), bytes % RECORD_BYTES);
        Position p;
        // *kept is not reset here: the caller sets it to 0, and the limit counts across files.
        // fread returns whole records only, which drops a partial tail.
        for (size_t n; (!s.limit || *kept < s.limit) && (n = fread(block.data(), RECORD_BYTES, block.size(), f)) > 0;)
            for (size_t i = 0; i < n && (!s.limit || *kept < s.limit); i++) {
                if (decodePosition(s, block[i].bytes, &p))
                    keep(block[i]), ++*kept;
                else
                    ++*refused;
            }
        // A directory opens but cannot be read, like a file whose disk
        // fails: neither may pass for a file of no records.
        const bool failed = ferror(f);
        fclose(f);
        if (failed) {
            fprintf(stderr, "veltrane-trainer: cannot read %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool readRecords(const Settings &s, std::vector<Record> *out, uint64_t *refused) {
    // Room for every record at once: a set of many gigabytes must not be
    // copied while it grows.
    const uint64_t total = recordsIn(s);
    if (total >= (1ull << 32)) {
        fprintf(stderr, "veltrane-trainer: more than 2^32 records; use --limit or --shuffle-into\n");
        return false;
    }
    out->reserve(total);
    uint64_t kept = 0;
    return scanRecords(
        s, [&](const Record &r) { out->push_back(r); }, &kept, refused);
}

std::vector<Record> takeValidation(std::vector<Record> *all, double share, std::mt19937_64 &rng) {
    std::shuffle(all->begin(), all->end(), rng);
    // Even a share of 0 holds out one record, so *all must not be empty.
    const size_t n = std::max<size_t>(1, (size_t)(all->size() * share));
    std::vector<Record> validation(all->end() - n, all->end());
    all->resize(all->size() - n);
    all->shrink_to_fit();
    return validation;
}
