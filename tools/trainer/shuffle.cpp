/*
 * Shuffles a set larger than memory in two passes over the disk, and checks the result when it is
 * opened. shuffleRecords deals records at random to part files, sending held-out games whole to
 * validation.bin, then shuffles each part in memory into a chunk. The list of chunks gets its
 * final name last, so its presence marks a finished folder: shuffleRecords refuses to start over
 * one, and openShuffledSet rejects a folder without it. Dealing and chunk shuffling draw from one
 * generator in turn, so an added draw changes what follows.
 */
#include "shuffle.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "data.h"

namespace {

constexpr int MAX_PARTS = 512;        // files open at once in the first pass
// With 512 parts and validation.bin this comes to 513 * 2048, about a million records in memory at
// most.
constexpr size_t PART_BUFFER = 2048;  // records gathered per part before a write

std::string nameOf(const std::string &dir, const char *stem, size_t i) {
    char name[64];
    snprintf(name, sizeof(name), "/%s-%05zu.bin", stem, i);
    return dir + name;
}

bool writeRecords(FILE *f, const std::vector<Record> &records) {
    return records.empty() || fwrite(records.data(), RECORD_BYTES, records.size(), f) == records.size();
}

// Works from the file size alone. A missing file gives 0 with whole false; a file with bytes left
// over gives its full records, also with whole false.
uint64_t fileRecords(const std::string &path, bool *whole) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    *whole = !ec && bytes % RECORD_BYTES == 0 && std::filesystem::is_regular_file(path, ec);
    return ec ? 0 : bytes / RECORD_BYTES;
}

}  // namespace

uint64_t heldOutGames(uint64_t games, double share) {
    if (share <= 0 || games < 2) return 0;
    // Rounds, then leaves at least one game on each side: 30 games at 0.01 round to 0 and become
    // 1, and at 1.0 they become 29. With a single game the upper bound would fall below the lower,
    // hence the test above.
    return std::clamp<uint64_t>((uint64_t)std::llround(share * (double)games), 1, games - 1);
}

bool shuffleRecords(const Settings &s) {
    const std::string &dir = s.shuffleInto;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        fprintf(stderr, "veltrane-trainer: cannot make the folder %s\n", dir.c_str());
        return false;
    }
    if (std::filesystem::exists(dir + "/shuffle.txt", ec)) {
        fprintf(stderr, "veltrane-trainer: %s already holds a shuffled set; remove it or name another folder\n",
                dir.c_str());
        return false;
    }
    // The games, counted first (startsGame) when a share is held out: that
    // share of them, drawn from the seed, goes whole to validation.bin.
    uint64_t games = 0, kept = 0, refused = 0;
    if (s.validation > 0) {
        GameCut cut;
        if (!scanRecords(
                s, [&](const Record &r) { games += startsGame(&cut, r); }, &kept, &refused, true))
            return false;
    }
    // Without a validation share games is still 0, so no game is wanted.
    const uint64_t wanted = heldOutGames(games, s.validation);

    // The first pass: every record of a held-out game to validation.bin,
    // every other to a random part, so that each part is a random sample of
    // the set.
    const uint64_t total = recordsIn(s);
    // Rounded up: 10,000,000 records in chunks of 4,194,304 make 3 parts of about 3.3 million
    // each. Past 512 full chunks the number of parts stays put and the parts grow instead, and
    // with them the memory the second pass takes.
    const size_t parts = (size_t)std::clamp<uint64_t>((total + s.chunkRecords - 1) / s.chunkRecords, 1, MAX_PARTS);
    // Index parts, one past the last part, stands for validation.bin in both files and pending.
    std::vector<FILE *> files(parts + 1, nullptr);
    std::vector<std::vector<Record>> pending(parts + 1);
    bool ok = true;
    for (size_t i = 0; i <= parts && ok; i++) {
        const std::string path = i < parts ? nameOf(dir, "part", i) : dir + "/validation.bin";
        ok = (files[i] = fopen(path.c_str(), "wb")) != nullptr;
        if (!ok) fprintf(stderr, "veltrane-trainer: cannot write %s\n", path.c_str());
        pending[i].reserve(PART_BUFFER);
    }
    std::mt19937_64 rng(s.seed);
    // Its own stream, so that which games are held out does not hang on
    // the number of parts.
    std::mt19937_64 holdRng(s.seed ^ 0x9e3779b97f4a7c15ull);
    std::uniform_int_distribution<size_t> pick(0, parts - 1);
    std::uniform_real_distribution<double> unit(0, 1);
    uint64_t seen = 0, heldGames = 0, held = 0;
    bool holding = false, written = true;
    GameCut cut;
    kept = refused = 0;
    ok = ok
         && scanRecords(
             s,
             [&](const Record &r) {
                 if (startsGame(&cut, r)) {
                     // Selection sampling: exactly `wanted` of the games,
                     // every one as likely as another.
                     const double left = games > seen ? (double)(games - seen) : 1.0;
                     // The chance is the games still wanted over the games left: 2 of 4 starts at
                     // 2/4, then goes on at 1/3 after a hit or 2/3 after a miss. Once as many are
                     // left as wanted, the test holds for each of them, as unit stays below 1.
                     // holding keeps its value until the next game starts, which keeps a game
                     // whole.
                     holding = heldGames < wanted && left * unit(holdRng) < (double)(wanted - heldGames);
                     heldGames += holding;
                     seen++;
                 }
                 const size_t to = holding ? parts : pick(rng);
                 held += to == parts;
                 pending[to].push_back(r);
                 if (pending[to].size() == PART_BUFFER) {
                     // After a failed write nothing more is written, but the buffer is still
                     // emptied, or it would grow for the rest of the scan.
                     written = written && writeRecords(files[to], pending[to]);
                     pending[to].clear();
                 }
             },
             &kept, &refused);
    for (size_t i = 0; i <= parts; i++) {
        if (!files[i]) continue;
        written = written && writeRecords(files[i], pending[i]);
        // fclose flushes what stdio still holds, so a full disk may show only here. It stands
        // before written in the test so that the file is closed either way.
        written = (fclose(files[i]) == 0) && written;
        std::vector<Record>().swap(pending[i]);
    }
    if (ok && !written) fprintf(stderr, "veltrane-trainer: cannot write the parts in %s (disk full?)\n", dir.c_str());
    ok = ok && written;

    // The second pass: each part shuffled in memory into its chunk.
    std::string manifest = "veltrane shuffled records 1\n";
    std::vector<Record> chunk;
    size_t chunks = 0;
    for (size_t i = 0; i < parts; i++) {
        const std::string part = nameOf(dir, "part", i);
        bool whole;
        // After a failure n is 0, and the remaining turns only delete their parts.
        const uint64_t n = ok ? fileRecords(part, &whole) : 0;
        if (ok && n) {
            // Freed first: grown in place, the largest part would be held twice
            std::vector<Record>().swap(chunk);
            chunk.resize(n);
            FILE *f = fopen(part.c_str(), "rb");
            ok = f && fread(chunk.data(), RECORD_BYTES, n, f) == n;
            if (f) fclose(f);
            std::shuffle(chunk.begin(), chunk.end(), rng);
            const std::string path = nameOf(dir, "chunk", chunks);
            FILE *out = ok ? fopen(path.c_str(), "wb") : nullptr;
            ok = out && writeRecords(out, chunk);
            ok = (out && fclose(out) == 0) && ok;
            if (!ok) fprintf(stderr, "veltrane-trainer: cannot write %s (disk full?)\n", path.c_str());
            char line[96];
            // chunks counts the chunks made, not the parts, so an empty part leaves no gap in the
            // numbering.
            snprintf(line, sizeof(line), "chunk chunk-%05zu.bin %" PRIu64 "\n", chunks++, n);
            manifest += line;
        }
        // Deleting each part right after its chunk is written limits the extra disk space to about
        // one part.
        remove(part.c_str());
    }
    if (!ok) return false;
    char line[200];
    // The records line leaves out the held-out ones, because openShuffledSet compares it with the
    // sum of the chunks alone.
    snprintf(line, sizeof(line),
             "validation validation.bin %" PRIu64 "\nrecords %" PRIu64 "\nrefused %" PRIu64 "\ngames %" PRIu64
             " held %" PRIu64 "\n",
             held, kept - held, refused, seen, heldGames);
    manifest += line;
    const std::string tmp = dir + "/shuffle.txt.tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    ok = f && fwrite(manifest.data(), 1, manifest.size(), f) == manifest.size();
    // The rename waits for a successful write and close, so a list cut short does not get the
    // final name.
    ok = (f && fclose(f) == 0) && ok && rename(tmp.c_str(), (dir + "/shuffle.txt").c_str()) == 0;
    if (!ok) {
        fprintf(stderr, "veltrane-trainer: cannot write %s/shuffle.txt\n", dir.c_str());
        return false;
    }
    printf("trainer: shuffled %" PRIu64 " records (%" PRIu64 " refused) into %zu chunks and %" PRIu64
           " validation records, %" PRIu64 " of %" PRIu64 " games, in %s\n",
           kept - held, refused, chunks, held, heldGames, seen, dir.c_str());
    return true;
}

bool openShuffledSet(const std::string &dir, ShuffledSet *set, std::string *why) {
    FILE *f = fopen((dir + "/shuffle.txt").c_str(), "r");
    if (!f) {
        *why = "no shuffle.txt: not a folder --shuffle-into has finished";
        return false;
    }
    *set = ShuffledSet();
    set->dir = dir;
    char line[512];
    bool header = false, ok = true, validation = false, records = false;
    // Only the header has a fixed place. A later line that fits none of the forms ends the reading
    // as a failure. chunks and counts grow together and share an index.
    for (int n = 0; ok && fgets(line, sizeof(line), f); n++) {
        char name[256];
        uint64_t count;
        if (n == 0)
            header = !strcmp(line, "veltrane shuffled records 1\n");
        else if (sscanf(line, "chunk %255s %" SCNu64, name, &count) == 2) {
            set->chunks.push_back(dir + "/" + name);
            set->counts.push_back(count);
        } else if (sscanf(line, "validation %255s %" SCNu64, name, &count) == 2)
            set->validation = count, validation = true;
        else if (sscanf(line, "records %" SCNu64, &count) == 1)
            set->records = count, records = true;
        else if (sscanf(line, "refused %" SCNu64, &count) == 1)
            set->refused = count;
        else  // the games, a line that folders shuffled before games were held out lack
            ok = sscanf(line, "games %" SCNu64 " held %" SCNu64, &set->games, &set->heldGames) == 2;
    }
    fclose(f);
    if (!header || !ok || !validation || !records || set->chunks.empty()) {
        *why = "shuffle.txt is not a list of chunks";
        return false;
    }
    uint64_t sum = 0;
    // The extra turn, with i equal to the number of chunks, checks validation.bin, which must
    // exist even when it holds 0 records.
    for (size_t i = 0; i <= set->chunks.size(); i++) {
        const std::string path = i < set->chunks.size() ? set->chunks[i] : dir + "/validation.bin";
        const uint64_t want = i < set->chunks.size() ? set->counts[i] : set->validation;
        bool whole;
        const uint64_t have = fileRecords(path, &whole);
        if (!whole || have != want) {
            *why = path + " holds " + std::to_string(have) + " records" + (whole ? "" : " and a partial one")
                   + ", shuffle.txt says " + std::to_string(want);
            return false;
        }
        if (i < set->chunks.size()) sum += have;
    }
    // Catches a chunk line missing from the list, which the check file by file cannot notice.
    if (sum != set->records) {
        *why = "the chunks hold " + std::to_string(sum) + " records, shuffle.txt says " + std::to_string(set->records);
        return false;
    }
    return true;
}
