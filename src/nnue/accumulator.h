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

// The first layer of the last position refreshed under each of a few king
// keys, with that position's pieces. A refresh (the king changed bucket or
// side) then starts from the entry of its key and adds and removes only the
// pieces that differ, instead of summing a row for every piece. int16 sums
// wrap, so the values are the same as from scratch. Slot key % slots; an
// entry of another key in that slot is replaced.
constexpr int REFRESH_SLOTS = 8;
struct alignas(64) RefreshEntry {
    int16_t values[NETWORK_MAX_HIDDEN];
    Bitboard pieces[2][6];  // by colour and type
    int32_t filled;         // 0 in zeroed memory: empty
    int32_t kingKey;
};
struct RefreshCache {
    RefreshEntry entries[2][REFRESH_SLOTS];  // by perspective
};

// Empties the cache; needed when the network changes.
inline void invalidateRefreshCache(RefreshCache *cache) {
    for (auto &side : cache->entries)
        for (RefreshEntry &e : side) e.filled = 0;
}

// Bucket and mirroring of perspective p's features on board.
int networkKingKey(const Network &net, const Board *board, int p);

// Fills stack[height] for board and returns the network's value for the
// side to move, clamped to +-NETWORK_VALUE_LIMIT. board is the position
// after the moves of undos[0..height-1], each made with applyMove or
// applyNullMove (whose history entries give the positions on the way).
// Refreshes go through cache (filled for net only) when it is not null.
int evaluateNetwork(const Network &net, const Board *board, Accumulator *stack,
                    const UndoInfo *undos, int height, RefreshCache *cache);

// The value of board computed from a fresh accumulator in scratch.
int evaluateNetworkFresh(const Network &net, const Board *board, Accumulator *scratch);

// Name of the vector instructions the inference code was built with.
const char *networkInstructionSet();
