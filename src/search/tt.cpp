#include "tt.h"

#include "../platform/platform.h"

#include <cstdio>
#include <cstring>
#include <thread>

TranspositionTable Table;

namespace {

constexpr uint64_t MB = 1ull << 20;
constexpr uint64_t MIN_BUCKETS = 1ull << 16;  // 2 MB

// Last resort that needs no allocation: the engine always has a table.
alignas(4096) TTBucket FallbackBuckets[MIN_BUCKETS];
const TranspositionTable *FallbackOwner = nullptr;  // the table using them

// Zero-filled and aligned for huge pages by the large-memory allocator.
TTBucket *mapBuckets(uint64_t bytes) { return (TTBucket *)allocateLarge(bytes); }

// Bucket count for a request: the largest power of two whose size is not
// above it, never below 2 MB.
uint64_t bucketsForMegabytes(uint64_t megabytes) {
    int log2MB = megabytes ? 63 - __builtin_clzll(megabytes) : 0;
    if (log2MB > 40) log2MB = 40;
    uint64_t buckets = (MB << log2MB) / sizeof(TTBucket);
    return buckets < MIN_BUCKETS ? MIN_BUCKETS : buckets;
}

// Writes zeros over the whole table. Besides clearing it, this makes the
// system back every page now, so that a large table costs its first-touch
// time here, before the engine says it is ready, and not in the first
// searches. Large tables are shared out among several threads.
struct ZeroJob {
    char *start;
    uint64_t bytes;
};

// Work is shared out in whole huge pages.
constexpr uint64_t SHARE_UNIT = 2 * MB;

void *zeroRange(void *job) {
    ZeroJob *j = (ZeroJob *)job;
    memset(j->start, 0, j->bytes);
    return nullptr;
}

void zeroTable(TTBucket *buckets, uint64_t count) {
    constexpr int MAX_WORKERS = 16;
    const uint64_t bytes = count * sizeof(TTBucket);
    int workers = (int)std::thread::hardware_concurrency();
    if (workers > MAX_WORKERS) workers = MAX_WORKERS;
    if (workers < 1 || bytes < 64 * MB) workers = 1;

    ZeroJob jobs[MAX_WORKERS];
    PlatformThread threads[MAX_WORKERS] = {};
    bool started[MAX_WORKERS] = {};
    // Whole huge pages per worker; the last one takes the rest.
    uint64_t share = (bytes / workers) & ~(SHARE_UNIT - 1);
    for (int i = 0; i < workers; i++) {
        jobs[i].start = (char *)buckets + i * share;
        jobs[i].bytes = i == workers - 1 ? bytes - i * share : share;
    }
    for (int i = 1; i < workers; i++) started[i] = startThread(&threads[i], zeroRange, &jobs[i], 256 * 1024);
    zeroRange(&jobs[0]);
    // A worker the system would not start has its part done here.
    for (int i = 1; i < workers; i++) {
        if (started[i])
            joinThread(&threads[i]);
        else
            zeroRange(&jobs[i]);
    }
}

}  // namespace

void freeTT(TranspositionTable *table) {
    if (table->hashMask && table->mapped) freeLarge(table->buckets, (table->hashMask + 1) * sizeof(TTBucket));
    if (FallbackOwner == table) FallbackOwner = nullptr;
    table->buckets = nullptr;
    table->hashMask = 0;
    table->mapped = false;
}

uint64_t initTT(TranspositionTable *table, uint64_t megabytes) {
    uint64_t wanted = bucketsForMegabytes(megabytes);

    // The contents are lost on any resize, so the old block goes first and
    // its memory is available to the new one.
    freeTT(table);

    // Every page is written at once, so a table larger than the memory the
    // system has free would not merely be slow: it would get the process
    // killed. Three quarters of that memory is the most it may take.
    uint64_t buckets = wanted;
    if (uint64_t available = availableMemoryBytes())
        while (buckets > MIN_BUCKETS && buckets * sizeof(TTBucket) > available / 4 * 3) buckets /= 2;
    TTBucket *block = nullptr;
    while (buckets >= MIN_BUCKETS && !(block = mapBuckets(buckets * sizeof(TTBucket)))) buckets /= 2;

    if (block) {
        table->buckets = block;
        table->mapped = true;
        zeroTable(block, buckets);
    } else if (!FallbackOwner) {
        buckets = MIN_BUCKETS;
        memset(FallbackBuckets, 0, sizeof(FallbackBuckets));
        table->buckets = FallbackBuckets;
        FallbackOwner = table;
    } else {
        return 0;
    }
    table->hashMask = buckets - 1;

    if (buckets != wanted) {
        printf("info string unable to allocate %llu MB for the hash table, using %llu MB\n",
               (unsigned long long)(wanted * sizeof(TTBucket) / MB),
               (unsigned long long)(buckets * sizeof(TTBucket) / MB));
        fflush(stdout);
    }
    return buckets * sizeof(TTBucket) / MB;
}

int hashSizeMBTT(const TranspositionTable *table) { return (int)((table->hashMask + 1) * sizeof(TTBucket) / MB); }

void clearTT(TranspositionTable *table) {
    if (table->hashMask) zeroTable(table->buckets, table->hashMask + 1);
}

void updateTT(TranspositionTable *table) { table->generation = (uint8_t)(table->generation + 4); }

int hashfullTT(const TranspositionTable *table) {
    int used = 0;
    for (int i = 0; i < 1000; i++)
        for (int j = 0; j < 3; j++) {
            const TTEntry &e = table->buckets[i].slots[j];
            used += (e.genBound & 3) != BOUND_NONE && (e.genBound & 0xFC) == table->generation;
        }
    return used / 3;
}

uint64_t initTT(uint64_t megabytes) { return initTT(&Table, megabytes); }
int hashSizeMBTT() { return hashSizeMBTT(&Table); }
void clearTT() { clearTT(&Table); }
void updateTT() { updateTT(&Table); }
int hashfullTT() { return hashfullTT(&Table); }

int getTTEntry(TranspositionTable *table, uint64_t hash, Move *move, int *value, int *eval, int *depth, int *bound) {
    const uint16_t hash16 = (uint16_t)(hash >> 48);
    TTEntry *slots = table->buckets[hash & table->hashMask].slots;

    for (int i = 0; i < 3; i++) {
        if (slots[i].hash16 != hash16) continue;
        slots[i].genBound = (uint8_t)(table->generation | (slots[i].genBound & 3));
        *move = slots[i].move;
        *value = slots[i].value;
        *eval = slots[i].eval;
        *depth = slots[i].depth;
        *bound = slots[i].genBound & 3;
        return 1;
    }
    return 0;
}

void storeTTEntry(TranspositionTable *table, uint64_t hash, Move move, int value, int eval, int depth, int bound) {
    const uint16_t hash16 = (uint16_t)(hash >> 48);
    TTEntry *slots = table->buckets[hash & table->hashMask].slots;
    TTEntry *replace = nullptr;

    for (int i = 0; i < 3; i++)
        if (slots[i].hash16 == hash16) {
            replace = &slots[i];
            break;
        }

    if (!replace) {
        // Worth is depth less age (4 per search since last touched); the
        // cheapest entry goes, the later slot on ties.
        const int generation = table->generation;
        auto worth = [generation](const TTEntry &e) { return e.depth - ((259 + generation - e.genBound) & 0xFC); };
        replace = &slots[0];
        for (int i = 1; i < 3; i++)
            if (worth(slots[i]) <= worth(*replace)) replace = &slots[i];
    } else if (bound != BOUND_EXACT && replace->depth - 3 > depth)
        return;

    replace->depth = (int8_t)depth;
    replace->genBound = (uint8_t)(table->generation | bound);
    replace->value = (int16_t)value;
    replace->eval = (int16_t)eval;
    replace->move = move;
    replace->hash16 = hash16;
}

int valueToTT(int value, int height) {
    return value >= TB_WIN_BOUND ? value + height : value <= -TB_WIN_BOUND ? value - height : value;
}

int valueFromTT(int value, int height) {
    return value >= TB_WIN_BOUND ? value - height : value <= -TB_WIN_BOUND ? value + height : value;
}
