/*
 * Maintains the first-layer sums of the network for both perspectives while a search walks through
 * positions, and passes them to networkOutput for the value. evaluateNetwork takes the cheapest
 * route it can: one delta for both perspectives from the parent, a chain of deltas from an
 * ancestor, the refresh cache's entry for the king key, or a full sum of rows. The routes agree
 * exactly because int16 addition wraps and so does not depend on order. A stack entry counts only
 * when its filled flag, position hash and king key all fit, so undos and the board's history must
 * describe the same line as the stack.
 */
#include "accumulator.h"

#include <cstring>

#include "../board/bitboards.h"
#include "output.h"
#include "simd.h"

using namespace simd;

namespace {

// Capacity of the row lists below. Callers with more rows than this empty a full list or finish
// one row at a time.
constexpr int MAX_ROWS = 32;

#if defined(NETWORK_VECTORS)
// updateRows for a move's usual counts (a quiet move adds one row and
// removes one, a capture removes two, castling moves two of each), known at
// compile time: no loop over the rows, and the 32 elements of a step in
// independent registers. The width is a multiple of 32.
template <int ADD, int SUB>
VECTOR_CODE void updateFixed(int16_t *out, const int16_t *in, const int16_t *const *add, const int16_t *const *sub,
                             int h) {
    // Registers needed for 32 elements: with 16 lanes R is 2, with 8 lanes it is 4.
    constexpr int R = 32 / LANES;
    for (int j = 0; j < h; j += 32) {
        Vec v[R];
        // A step loads its 32 elements of in before it stores any, so out may be the same array as
        // in. refreshCached updates its entry in place this way.
        for (int r = 0; r < R; r++) v[r] = vload(in + j + r * LANES);
        for (int k = 0; k < ADD; k++)
            for (int r = 0; r < R; r++) v[r] = vadd(v[r], vload(add[k] + j + r * LANES));
        for (int k = 0; k < SUB; k++)
            for (int r = 0; r < R; r++) v[r] = vsub(v[r], vload(sub[k] + j + r * LANES));
        for (int r = 0; r < R; r++) vstore(out + j + r * LANES, v[r]);
    }
}

// updateFixed for both perspectives of one move in one pass: twice the
// independent loads in flight.
template <int ADD, int SUB>
VECTOR_CODE void updateFixedBoth(int16_t *const *out, const int16_t *const *in, const int16_t *const (*add)[2],
                                 const int16_t *const (*sub)[2], int h) {
    constexpr int R = 32 / LANES;
    // Local copies of the pointers: the stores cannot change them, so they
    // stay in registers.
    int16_t *o[2] = {out[0], out[1]};
    // With ADD or SUB equal to 1 the second slot stays null and is not read.
    const int16_t *i[2] = {in[0], in[1]}, *a[2][2] = {}, *s[2][2] = {};
    for (int p = 0; p < 2; p++) {
        for (int k = 0; k < ADD; k++) a[p][k] = add[p][k];
        for (int k = 0; k < SUB; k++) s[p][k] = sub[p][k];
    }
    // Both perspectives go through the same ADD and SUB counts, which holds because both lists
    // come from one delta.
    for (int j = 0; j < h; j += 32) {
        Vec v[2][R];
        for (int p = 0; p < 2; p++)
            for (int r = 0; r < R; r++) v[p][r] = vload(i[p] + j + r * LANES);
        for (int p = 0; p < 2; p++) {
            for (int k = 0; k < ADD; k++)
                for (int r = 0; r < R; r++) v[p][r] = vadd(v[p][r], vload(a[p][k] + j + r * LANES));
            for (int k = 0; k < SUB; k++)
                for (int r = 0; r < R; r++) v[p][r] = vsub(v[p][r], vload(s[p][k] + j + r * LANES));
        }
        for (int p = 0; p < 2; p++)
            for (int r = 0; r < R; r++) vstore(o[p] + j + r * LANES, v[p][r]);
    }
}
#endif

// out = in + the added rows - the removed rows, element by element, int16
// wrapping. Row count is small: at most two of each for a move.
VECTOR_CODE void updateRows(int16_t *out, const int16_t *in, const int16_t *const *add, int addCount,
                            const int16_t *const *sub, int subCount, int h) {
#if defined(NETWORK_VECTORS)
    // The fixed versions give the same result as the loops below. Other counts, such as a cache
    // refresh with many rows or a delta without pieces, fall through; with no rows at all the
    // loops simply copy in to out.
    if (addCount == 1 && subCount == 1) return updateFixed<1, 1>(out, in, add, sub, h);
    if (addCount == 1 && subCount == 2) return updateFixed<1, 2>(out, in, add, sub, h);
    if (addCount == 2 && subCount == 2) return updateFixed<2, 2>(out, in, add, sub, h);
#endif
#if defined(NETWORK_AVX512)
    // One register holds all 32 elements of a step, so a width that is a multiple of 32 leaves no
    // remainder.
    for (int j = 0; j < h; j += 32) {
        __m512i v = _mm512_loadu_si512((const void *)(in + j));
        for (int k = 0; k < addCount; k++) v = _mm512_add_epi16(v, _mm512_loadu_si512((const void *)(add[k] + j)));
        for (int k = 0; k < subCount; k++) v = _mm512_sub_epi16(v, _mm512_loadu_si512((const void *)(sub[k] + j)));
        _mm512_storeu_si512((void *)(out + j), v);
    }
#elif defined(NETWORK_NEON)
    for (int j = 0; j < h; j += 8) {
        int16x8_t v = vld1q_s16(in + j);
        for (int k = 0; k < addCount; k++) v = vaddq_s16(v, vld1q_s16(add[k] + j));
        for (int k = 0; k < subCount; k++) v = vsubq_s16(v, vld1q_s16(sub[k] + j));
        vst1q_s16(out + j, v);
    }
#elif defined(NETWORK_AVX2)
    for (int j = 0; j < h; j += 16) {
        // The aligned loads and stores need every pointer on a 32-byte boundary. Rows keep the
        // alignment of the weight array because h is a multiple of 32, which makes each row a
        // multiple of 64 bytes long.
        __m256i v = _mm256_load_si256((const __m256i *)(in + j));
        for (int k = 0; k < addCount; k++) v = _mm256_add_epi16(v, _mm256_load_si256((const __m256i *)(add[k] + j)));
        for (int k = 0; k < subCount; k++) v = _mm256_sub_epi16(v, _mm256_load_si256((const __m256i *)(sub[k] + j)));
        _mm256_store_si256((__m256i *)(out + j), v);
    }
#elif defined(__SSE2__)
    for (int j = 0; j < h; j += 8) {
        // These accesses need 16-byte alignment, which the row length preserves in the same way.
        __m128i v = _mm_load_si128((const __m128i *)(in + j));
        for (int k = 0; k < addCount; k++) v = _mm_add_epi16(v, _mm_load_si128((const __m128i *)(add[k] + j)));
        for (int k = 0; k < subCount; k++) v = _mm_sub_epi16(v, _mm_load_si128((const __m128i *)(sub[k] + j)));
        _mm_store_si128((__m128i *)(out + j), v);
    }
#else
    for (int j = 0; j < h; j++) {
        // Summing in unsigned arithmetic keeps overflow defined, and the final cast keeps the low
        // 16 bits. For example 32767 plus 1 gives 32768, stored as -32768, just as the vector
        // versions wrap.
        uint32_t v = (uint16_t)in[j];
        for (int k = 0; k < addCount; k++) v += (uint16_t)add[k][j];
        for (int k = 0; k < subCount; k++) v -= (uint16_t)sub[k][j];
        out[j] = (int16_t)(uint16_t)v;
    }
#endif
}

// out = bias + the sum of rows, 32 elements at a time kept in registers.
VECTOR_CODE void sumRows(int16_t *out, const int16_t *bias, const int16_t *const *rows, int count, int h) {
#if defined(NETWORK_AVX512)
    int j = 0;
    // Two registers run over all rows before anything is stored, so partial sums never go through
    // memory. With h = 96 this loop does elements 0 to 63 and the block after it does 64 to 95.
    for (; j + 64 <= h; j += 64) {
        __m512i a = _mm512_loadu_si512((const void *)(bias + j));
        __m512i b = _mm512_loadu_si512((const void *)(bias + j + 32));
        for (int k = 0; k < count; k++) {
            a = _mm512_add_epi16(a, _mm512_loadu_si512((const void *)(rows[k] + j)));
            b = _mm512_add_epi16(b, _mm512_loadu_si512((const void *)(rows[k] + j + 32)));
        }
        _mm512_storeu_si512((void *)(out + j), a);
        _mm512_storeu_si512((void *)(out + j + 32), b);
    }
    if (j < h) {  // a size that is an odd multiple of 32
        __m512i a = _mm512_loadu_si512((const void *)(bias + j));
        for (int k = 0; k < count; k++) a = _mm512_add_epi16(a, _mm512_loadu_si512((const void *)(rows[k] + j)));
        _mm512_storeu_si512((void *)(out + j), a);
    }
#elif defined(NETWORK_NEON)
    for (int j = 0; j < h; j += 32) {
        int16x8_t v[4];
        for (int i = 0; i < 4; i++) v[i] = vld1q_s16(bias + j + 8 * i);
        for (int k = 0; k < count; k++)
            for (int i = 0; i < 4; i++) v[i] = vaddq_s16(v[i], vld1q_s16(rows[k] + j + 8 * i));
        for (int i = 0; i < 4; i++) vst1q_s16(out + j + 8 * i, v[i]);
    }
#elif defined(NETWORK_AVX2)
    for (int j = 0; j < h; j += 32) {
        __m256i a = _mm256_load_si256((const __m256i *)(bias + j));
        __m256i b = _mm256_load_si256((const __m256i *)(bias + j + 16));
        for (int k = 0; k < count; k++) {
            a = _mm256_add_epi16(a, _mm256_load_si256((const __m256i *)(rows[k] + j)));
            b = _mm256_add_epi16(b, _mm256_load_si256((const __m256i *)(rows[k] + j + 16)));
        }
        _mm256_store_si256((__m256i *)(out + j), a);
        _mm256_store_si256((__m256i *)(out + j + 16), b);
    }
#elif defined(__SSE2__)
    for (int j = 0; j < h; j += 32) {
        __m128i v[4];
        for (int i = 0; i < 4; i++) v[i] = _mm_load_si128((const __m128i *)(bias + j + 8 * i));
        for (int k = 0; k < count; k++)
            for (int i = 0; i < 4; i++)
                v[i] = _mm_add_epi16(v[i], _mm_load_si128((const __m128i *)(rows[k] + j + 8 * i)));
        for (int i = 0; i < 4; i++) _mm_store_si128((__m128i *)(out + j + 8 * i), v[i]);
    }
#else
    // Nothing is removed, so the null list is never read.
    updateRows(out, bias, rows, count, nullptr, 0, h);
#endif
}

// How one perspective reads the board under one king key. Rows may only be added to or taken from
// values built under the same orientation, otherwise a removed piece would not cancel the row it
// once added.
struct Orientation {
    const int16_t *base;  // rows of the king bucket in use
    int squareXor;        // vertical flip for black, horizontal when mirrored
    int perspective;
};

Orientation orientationOf(const Network &net, int p, int key) {
    // Undoes the packing of networkKingKey: key 5 is bucket 2, mirrored.
    const int bucket = key >> 1, mirrored = key & 1;
    // Each bucket owns NETWORK_INPUTS consecutive rows of hidden weights. The two flips combine by
    // xor: black with a mirrored key gets 56 ^ 7 = 63, which maps square 0 to 63.
    return {net.w1 + (size_t)bucket * NETWORK_INPUTS * net.shape.hidden, (p == BLACK ? 56 : 0) ^ (mirrored ? 7 : 0), p};
}

inline const int16_t *rowOf(const Orientation &o, int piece, int sq, int h) {
    // The perspective's own pieces use features 0 to 383 and the opponent's 384 to 767, with 64
    // per piece type. An opposing piece of type 1 on square 10 with squareXor 56 gives 384 + 64 +
    // 50 = 498.
    const int feature = (pieceColour(piece) == o.perspective ? 0 : 384) + pieceType(piece) * 64 + (sq ^ o.squareXor);
    return o.base + (size_t)feature * h;
}

// Builds one perspective from the biases and a row for every piece on the board. It depends on no
// earlier entry, so it works as the last resort.
void refresh(const Network &net, const Board *board, Accumulator *acc, int p, int key, uint64_t hash) {
    const int h = net.shape.hidden;
    const Orientation o = orientationOf(net, p, key);
    const int16_t *rows[MAX_ROWS];
    int count = 0;
    Bitboard occupied = boardOccupied(board);
    // poplsb takes each square out of occupied, so when the list fills up the squares left over
    // are exactly those not yet summed.
    while (occupied && count < MAX_ROWS) {
        const int sq = poplsb(&occupied);
        rows[count++] = rowOf(o, board->squares[sq], sq, h);
    }
    sumRows(acc->values[p], net.b1, rows, count, h);
    // A board with more pieces than a game can have: the rest one by one.
    while (occupied) {
        const int sq = poplsb(&occupied);
        const int16_t *row = rowOf(o, board->squares[sq], sq, h);
        updateRows(acc->values[p], acc->values[p], &row, 1, nullptr, 0, h);
    }
    // The flag, key and hash are set along with the values, since evaluateNetwork trusts values[p]
    // only when all three match.
    acc->filled[p] = 1;
    acc->kingKey[p] = key;
    acc->hash[p] = hash;
}

// refresh through the cache's entry for key: the entry is brought to
// board by the pieces that differ, then copied into acc.
void refreshCached(const Network &net, const Board *board, Accumulator *acc, int p, int key, uint64_t hash,
                   RefreshCache *cache) {
    const int h = net.shape.hidden;
    RefreshEntry &e = cache->entries[p][key];
    if (!(cache->filled[p] >> key & 1)) {
        // The sum for an empty board is the biases alone, so biases with no recorded pieces make a
        // consistent starting entry. The first refresh under a key then adds every piece through
        // the ordinary difference below.
        memcpy(e.values, net.b1, sizeof(int16_t) * h);
        memset(e.pieces, 0, sizeof(e.pieces));
        cache->filled[p] |= 1ull << key;
    }
    const Orientation o = orientationOf(net, p, key);
    const int16_t *add[MAX_ROWS], *sub[MAX_ROWS];
    int addCount = 0, subCount = 0;
    // Applies the waiting rows to the entry in place and empties both lists. When one list is full
    // the other is flushed with it, which does no harm because additions and removals may come in
    // any order.
    auto flush = [&] {
        updateRows(e.values, e.values, add, addCount, sub, subCount, h);
        addCount = subCount = 0;
    };
    for (int c = WHITE; c <= BLACK; c++) {
        for (int t = PAWN; t <= KING; t++) {
            const Bitboard now = board->pieces[t] & board->colours[c], before = e.pieces[c][t];
            const int piece = makePiece(t, c);
            // Squares occupied now but not in the entry need their row added, and the reverse loop
            // removes those that were left. A piece that moved shows up once in each, and one that
            // stayed put costs nothing.
            for (Bitboard b = now & ~before; b;) {
                if (addCount == MAX_ROWS) flush();
                const int sq = poplsb(&b);
                add[addCount++] = rowOf(o, piece, sq, h);
            }
            for (Bitboard b = before & ~now; b;) {
                if (subCount == MAX_ROWS) flush();
                const int sq = poplsb(&b);
                sub[subCount++] = rowOf(o, piece, sq, h);
            }
            // The entry's pieces are updated while their rows may still be waiting in the lists.
            // The last flush must therefore happen before the values are read.
            e.pieces[c][t] = now;
        }
    }
    if (addCount || subCount) flush();
    // The values are copied out because the next refresh under this key will change the entry.
    memcpy(acc->values[p], e.values, sizeof(int16_t) * h);
    acc->filled[p] = 1;
    acc->kingKey[p] = key;
    acc->hash[p] = hash;
}

// Carries one perspective over a single move. The values in from must have been built under key,
// since the rows are picked with that key's orientation.
void applyDelta(const Network &net, const Accumulator *from, Accumulator *to, const PieceDelta &d, int p, int key,
                uint64_t hash) {
    const int h = net.shape.hidden;
    const Orientation o = orientationOf(net, p, key);
    const int16_t *add[2], *sub[2];
    int addCount = 0, subCount = 0;
    for (int i = 0; i < 2; i++) {
        // EMPTY marks an unused slot of the delta and adds no row, so the counts come out as the
        // number of pieces really added and removed.
        if (d.addedPiece[i] != EMPTY) add[addCount++] = rowOf(o, d.addedPiece[i], d.addedSquare[i], h);
        if (d.removedPiece[i] != EMPTY) sub[subCount++] = rowOf(o, d.removedPiece[i], d.removedSquare[i], h);
    }
    updateRows(to->values[p], from->values[p], add, addCount, sub, subCount, h);
    to->filled[p] = 1;
    to->kingKey[p] = key;
    to->hash[p] = hash;
}

// applyDelta for both perspectives, whose keys are key[WHITE] and key[BLACK].
void applyDeltaBoth(const Network &net, const Accumulator *from, Accumulator *to, const PieceDelta &d, const int *key,
                    uint64_t hash) {
    const int h = net.shape.hidden;
    const int16_t *add[2][2], *sub[2][2];
    int addCount = 0, subCount = 0;
    for (int p = WHITE; p <= BLACK; p++) {
        const Orientation o = orientationOf(net, p, key[p]);
        // Counted afresh for each perspective. Both passes skip the same EMPTY slots, so the
        // counts left after the loop are right for both.
        addCount = subCount = 0;
        for (int i = 0; i < 2; i++) {
            if (d.addedPiece[i] != EMPTY) add[p][addCount++] = rowOf(o, d.addedPiece[i], d.addedSquare[i], h);
            if (d.removedPiece[i] != EMPTY) sub[p][subCount++] = rowOf(o, d.removedPiece[i], d.removedSquare[i], h);
        }
    }
#if defined(NETWORK_VECTORS)
    int16_t *const out[2] = {to->values[WHITE], to->values[BLACK]};
    const int16_t *const in[2] = {from->values[WHITE], from->values[BLACK]};
    // The two commonest shapes are done in one pass over both perspectives. Anything else, such as
    // castling with two rows each way, takes one updateRows call per perspective; without vector
    // support that loop is the only path.
    if (addCount == 1 && subCount == 1)
        updateFixedBoth<1, 1>(out, in, add, sub, h);
    else if (addCount == 1 && subCount == 2)
        updateFixedBoth<1, 2>(out, in, add, sub, h);
    else
#endif
        for (int p = WHITE; p <= BLACK; p++)
            updateRows(to->values[p], from->values[p], add[p], addCount, sub[p], subCount, h);
    for (int p = WHITE; p <= BLACK; p++) {
        to->filled[p] = 1;
        to->kingKey[p] = key[p];
        to->hash[p] = hash;
    }
}

}  // namespace

int networkKingKey(const Network &net, const Board *board, int p) {
    // The square as seen from the king's own side, so that both colours share one bucket map.
    int k = boardKingSquare(board, p) ^ (p == BLACK ? 56 : 0);
    // Kings on files 4 to 7 are reflected onto 3 to 0. A black king on square 60 becomes 60 ^ 56 =
    // 4, is mirrored to 4 ^ 7 = 3, and its key is kingBucketMap[3] * 2 + 1.
    const int mirrored = net.shape.mirror && (k & 7) >= 4;
    if (mirrored) k ^= 7;
    return net.shape.kingBucketMap[k] * 2 + mirrored;
}

int evaluateNetwork(const Network &net, const Board *board, Accumulator *stack, const UndoInfo *undos, int height,
                    RefreshCache *cache) {
    // Hash of the position at height i <= height: every move on the way
    // pushed the hash before it onto the board's history.
    auto hashAt = [board, height](int i) {
        // The last history entry belongs to height - 1, so at height 5 the hash for height 3 is
        // found two entries from the end. The mask wraps the index and works as a modulo only for
        // a capacity that is a power of two.
        return i == height ? board->hash : board->history[(board->numMoves - (height - i)) & (HISTORY_CAPACITY - 1)];
    };
    Accumulator *const acc = &stack[height];
    const uint64_t hash = board->hash;
    const int keys[2] = {networkKingKey(net, board, WHITE), networkKingKey(net, board, BLACK)};
    // The usual case: the parent holds both perspectives under the same
    // keys, and one move's delta brings both here.
    if (height > 0 && !(acc->filled[WHITE] && acc->hash[WHITE] == hash && acc->kingKey[WHITE] == keys[WHITE])
        && !(acc->filled[BLACK] && acc->hash[BLACK] == hash && acc->kingKey[BLACK] == keys[BLACK])) {
        // Reached only when neither perspective is valid here yet. If one already is, the loop
        // further down fills just the other.
        const Accumulator *parent = &stack[height - 1];
        const uint64_t parentHash = hashAt(height - 1);
        if (parent->filled[WHITE] && parent->hash[WHITE] == parentHash && parent->kingKey[WHITE] == keys[WHITE]
            && parent->filled[BLACK] && parent->hash[BLACK] == parentHash && parent->kingKey[BLACK] == keys[BLACK]) {
            applyDeltaBoth(net, parent, acc, undos[height - 1].delta, keys, hash);
            return networkOutput(net, board, acc);
        }
    }
    for (int p = WHITE; p <= BLACK; p++) {
        const int key = keys[p];
        // Already computed for this very position and key, so the values are used as they are.
        if (acc->filled[p] && acc->hash[p] == hash && acc->kingKey[p] == key) continue;

        // The nearest ancestor filled for its own position; usable when its
        // features were taken under the same king bucket and side, as every
        // delta after it is then applied under that same orientation.
        int from = height - 1;
        while (from >= 0 && !(stack[from].filled[p] && stack[from].hash[p] == hashAt(from))) from--;
        // Only the nearest filled ancestor is considered. If its key differs, older entries are
        // not searched and the perspective is refreshed instead.
        if (from >= 0 && stack[from].kingKey[p] == key) {
            // Fills the entries in between as well, so later evaluations below them have a nearer
            // start: from 2 to height 5 applies three deltas and fills 3, 4 and 5. They are
            // labelled with key even where the king stood under another one, and the key
            // comparison then keeps them from being used as that position's own.
            for (int i = from; i < height; i++)
                applyDelta(net, &stack[i], &stack[i + 1], undos[i].delta, p, key, hashAt(i + 1));
        } else if (cache) {
            refreshCached(net, board, acc, p, key, hash, cache);
        } else {
            refresh(net, board, acc, p, key, hash);
        }
    }
    return networkOutput(net, board, acc);
}

// Goes around both the stack and the cache, and refresh does not depend on what scratch held
// before. The result can thus be compared with that of evaluateNetwork.
int evaluateNetworkFresh(const Network &net, const Board *board, Accumulator *scratch) {
    for (int p = WHITE; p <= BLACK; p++) refresh(net, board, scratch, p, networkKingKey(net, board, p), board->hash);
    return networkOutput(net, board, scratch);
}

// The conditions stand in the same order as in updateRows and sumRows, so the name is that of the
// branch compiled there. Keep them in step when adding an instruction set.
const char *networkInstructionSet() {
#if defined(NETWORK_AVX512)
    return "AVX-512";
#elif defined(NETWORK_NEON)
    return "NEON";
#elif defined(NETWORK_AVX2)
    return "AVX2";
#elif defined(__SSE2__)
    return "SSE2";
#else
    return "scalar";
#endif
}
