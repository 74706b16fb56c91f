#pragma once

#include <cstdint>

#include "../board/types.h"

enum { BOUND_NONE = 0, BOUND_LOWER = 1, BOUND_UPPER = 2, BOUND_EXACT = 3 };

// One remembered search result. genBound holds the generation in its upper
// six bits and the bound in its lower two.
struct TTEntry {
    int8_t depth;
    uint8_t genBound;
    int16_t eval;
    int16_t value;
    uint16_t move;
    uint16_t hash16;
};

// Three entries padded to 32 bytes, so one probe reads one contiguous block.
struct TTBucket {
    TTEntry slots[3];
    uint16_t padding;
};

static_assert(sizeof(TTEntry) == 10, "TTEntry must be 10 bytes");
static_assert(sizeof(TTBucket) == 32, "TTBucket must be 32 bytes");

struct TranspositionTable {
    TTBucket *buckets;
    uint64_t hashMask;   // bucket count minus one; 0 while no table exists
    uint8_t generation;  // multiple of 4, wraps
    bool mapped;         // buckets are the table's own block (not the fallback)
};

// (Re)allocates table, zero-filled and with every page already backed by
// memory (large tables are written by several threads); returns the size
// obtained in MB: the largest power of two not above the request, at least
// 2, and at most three quarters of the memory the system has available.
// When less than asked is taken, one "info string" line says so. When not
// even 2 MB can be had, the first table to need it gets a static block of
// 2 MB; any other is left without buckets and 0 is returned.
uint64_t initTT(TranspositionTable *table, uint64_t megabytes);
// Gives the table's memory back; the table is then empty (no buckets).
void freeTT(TranspositionTable *table);
int hashSizeMBTT(const TranspositionTable *table);
// Zeroes every entry; the generation is kept.
void clearTT(TranspositionTable *table);
// Per mille of the first thousand buckets' entries written in the current
// generation.
int hashfullTT(const TranspositionTable *table);

// The table of thread pools given no other (tests and tools), and the same
// operations on it.
extern TranspositionTable Table;
uint64_t initTT(uint64_t megabytes);
int hashSizeMBTT();
void clearTT();
void updateTT();
int hashfullTT();

// 1 and the stored fields (value in table form) on a hit, refreshing the
// entry's generation; 0 otherwise.
int getTTEntry(TranspositionTable *table, uint64_t hash, Move *move, int *value, int *eval, int *depth, int *bound);
// value is already in table form (valueToTT).
void storeTTEntry(TranspositionTable *table, uint64_t hash, Move move, int value, int eval, int depth, int bound);
// Starts a new search generation of table.
void updateTT(TranspositionTable *table);

inline void prefetchTTEntry(const TranspositionTable *table, uint64_t hash) {
    __builtin_prefetch(&table->buckets[hash & table->hashMask]);
}

// The same on the default table.
inline int getTTEntry(uint64_t hash, Move *move, int *value, int *eval, int *depth, int *bound) {
    return getTTEntry(&Table, hash, move, value, eval, depth, bound);
}
inline void storeTTEntry(uint64_t hash, Move move, int value, int eval, int depth, int bound) {
    storeTTEntry(&Table, hash, move, value, eval, depth, bound);
}
inline void prefetchTTEntry(uint64_t hash) { prefetchTTEntry(&Table, hash); }

int valueToTT(int value, int height);
int valueFromTT(int value, int height);
