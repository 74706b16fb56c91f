#pragma once

#include "../board/move.h"
#include "network.h"

// The first layer's output for both perspectives of one position. A search
// keeps one per height; an entry is filled lazily, from the nearest valid
// ancestor through the moves' piece deltas, or from scratch when the
// perspective's king changed bucket or side on the way. An entry is valid
// for the position whose hash it carries, so making and unmaking moves never
// has to touch the stack: whatever an abandoned line left behind belongs to
// another position and is ignored.
struct alignas(64) Accumulator {
    int16_t values[2][NETWORK_MAX_HIDDEN];
    uint64_t hash[2];    // position values[p] belongs to
    int32_t filled[2];   // values[p] holds that position's features under kingKey[p]
    int32_t kingKey[2];  // king bucket * 2 + mirrored
    // Entries of a stack lie 3 KiB past a multiple of 4 KiB apart: a load
    // from the parent's values then never has the low 12 address bits of a
    // store just made to the child's (up to 1536 wide), which the processor
    // would take for a dependence and stall on.
    char spacing[3040];
};
static_assert(sizeof(Accumulator) % 4096 == 3072, "the spacing of accumulator entries");

// Forgets an entry; needed only when the network changes.
inline void invalidateAccumulator(Accumulator *acc) { acc->filled[WHITE] = acc->filled[BLACK] = 0; }

// For each perspective and king key (bucket and mirroring), the first layer
// of the last position refreshed under that key, with that position's
// pieces. A refresh (the king changed bucket or side) then starts from the
// entry of its key and adds and removes only the pieces that differ,
// instead of summing a row for every piece. int16 sums wrap, so the values
// are the same as from scratch. Every key has its own entry, so a king that
// goes back and forth between buckets always finds the one it left.
constexpr int REFRESH_KEYS = 2 * NETWORK_MAX_KING_BUCKETS;
static_assert(REFRESH_KEYS <= 64, "one bit of RefreshCache::filled per key");
struct alignas(64) RefreshEntry {
    int16_t values[NETWORK_MAX_HIDDEN];
    Bitboard pieces[2][6];  // by colour and type
};
struct RefreshCache {
    // Bit key of filled[p]: entries[p][key] holds a position. Emptying the
    // cache clears these two words only, so that the entries of keys the
    // network never uses are never written (nor their memory committed).
    uint64_t filled[2];
    RefreshEntry entries[2][REFRESH_KEYS];  // by perspective and key
};

// Empties the cache; needed when the network changes.
inline void invalidateRefreshCache(RefreshCache *cache) { cache->filled[WHITE] = cache->filled[BLACK] = 0; }

// Bucket and mirroring of perspective p's features on board.
int networkKingKey(const Network &net, const Board *board, int p);

// Fills stack[height] for board and returns the network's value for the
// side to move, clamped to +-NETWORK_VALUE_LIMIT. board is the position
// after the moves of undos[0..height-1], each made with applyMove or
// applyNullMove (whose history entries give the positions on the way).
// Refreshes go through cache (filled for net only) when it is not null.
int evaluateNetwork(const Network &net, const Board *board, Accumulator *stack, const UndoInfo *undos, int height,
                    RefreshCache *cache);

// The value of board computed from a fresh accumulator in scratch.
int evaluateNetworkFresh(const Network &net, const Board *board, Accumulator *scratch);

// Name of the vector instructions the inference code was built with.
const char *networkInstructionSet();
