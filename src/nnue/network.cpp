/*
 * Defines the network file format and the memory layout of the weights. parseNetwork checks size,
 * magic, version, shape, exact length and checksum before it allocates and copies anything.
 * serialiseNetwork writes the same byte order, so the two and networkFileBytes must change
 * together, while countsOf gives the array lengths to all of them. makeRandomNetwork makes
 * repeatable weights from a seed, and referenceNetworkValue evaluates a position with plain loops
 * that keep no state between calls.
 */
#include "network.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../board/bitboards.h"
#include "../platform/platform.h"

namespace {

// Exactly eight characters without a terminator, so it is compared by length and not as a string.
const char MAGIC[8] = {'V', 'L', 'T', 'R', 'N', 'N', 'U', 'E'};

uint32_t readU32(const uint8_t *p) {
    // Low byte first whatever the host's byte order. The casts come before the shifts so that a
    // high top byte does not shift into the sign bit of an int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void writeU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

void writeI16(std::vector<uint8_t> &out, int16_t v) {
    const uint16_t u = (uint16_t)v;
    out.push_back((uint8_t)u);
    out.push_back((uint8_t)(u >> 8));
}

// Array lengths in elements, not bytes: the first three hold int16 values and b2 holds int32.
struct Counts {
    size_t w1, b1, w2, b2;
};

Counts countsOf(const NetworkShape &s) {
    const size_t h = (size_t)s.hidden;
    // One king bucket, one output bucket and width 256 give 196608, 256, 512 and 1. The 2 in w2 is
    // for the two perspectives.
    return {(size_t)s.kingBuckets * NETWORK_INPUTS * h, h, (size_t)s.outputBuckets * 2 * h, (size_t)s.outputBuckets};
}

// Leaves multiples of 64 alone and raises others: 64 stays 64, 65 becomes 128.
size_t roundUp64(size_t n) { return (n + 63) & ~(size_t)63; }

// Allocates the weight block for shape and points the arrays into it.
bool allocateNetwork(const NetworkShape &shape, Network *net) {
    const Counts c = countsOf(shape);
    // Each array starts at a multiple of 64 bytes from the block's start, which the aligned vector
    // loads build on. The padding exists only in memory, not in the file.
    const size_t o1 = roundUp64(c.w1 * 2), o2 = o1 + roundUp64(c.b1 * 2);
    const size_t o3 = o2 + roundUp64(c.w2 * 2), total = o3 + roundUp64(c.b2 * 4);
    void *block = allocateLarge(total);
    // On failure net is left as it was.
    if (!block) return false;
    uint8_t *base = (uint8_t *)block;
    net->shape = shape;
    net->block = block;
    net->blockBytes = total;
    net->w1 = (int16_t *)base;
    net->b1 = (int16_t *)(base + o1);
    net->w2 = (int16_t *)(base + o2);
    net->b2 = (int32_t *)(base + o3);
    net->checksum = 0;
    return true;
}

// Returns why itself, so a caller can write the reason and return it in one statement. Numbers in
// fmt must be %lld because both arguments are passed as long long.
const char *refuse(char *why, size_t whyLength, const char *fmt, long long a = 0, long long b = 0) {
    snprintf(why, whyLength, fmt, a, b);
    return why;
}

// Wrapping int16 and int32 arithmetic without signed overflow.
inline int16_t add16(int16_t a, int b) { return (int16_t)(uint16_t)((uint32_t)(uint16_t)a + (uint32_t)b); }
inline int32_t add32(int32_t a, int64_t b) { return (int32_t)(uint32_t)((uint64_t)(uint32_t)a + (uint64_t)b); }

}  // namespace

void releaseNetwork(Network *net) {
    if (net->block) freeLarge(net->block, net->blockBytes);
    // With block null the structure reads as no network, and a second release does nothing.
    memset(net, 0, sizeof(*net));
}

size_t networkFileBytes(const NetworkShape &shape) {
    const Counts c = countsOf(shape);
    // Two bytes for each int16, four for each int32 bias, and four at the end for the checksum.
    return NETWORK_HEADER_BYTES + 2 * (c.w1 + c.b1 + c.w2) + 4 * c.b2 + 4;
}

const char *networkShapeError(const NetworkShape &s) {
    if (s.kingBuckets < 1 || s.kingBuckets > NETWORK_MAX_KING_BUCKETS) return "king bucket count outside 1..32";
    if (s.mirror != 0 && s.mirror != 1) return "mirror flag not 0 or 1";
    // The vector loops step 32 elements at a time without handling a remainder, so other widths
    // cannot be allowed.
    if (s.hidden < 32 || s.hidden > NETWORK_MAX_HIDDEN || s.hidden % 32)
        return "hidden width not a multiple of 32 in 32..2048";
    if (s.outputBuckets < 1 || s.outputBuckets > NETWORK_MAX_OUTPUT_BUCKETS) return "output bucket count outside 1..16";
    if (s.activation != ACTIVATION_CRELU && s.activation != ACTIVATION_SCRELU) return "unknown activation";
    // The clip limit has to fit an int16, and zero would divide by zero when the output is scaled.
    if (s.qa < 1 || s.qa > 32767) return "QA outside 1..32767";
    if (s.qb < 1 || s.qb > 32767) return "QB outside 1..32767";
    if (s.scale < 1 || s.scale > 100000) return "SCALE outside 1..100000";
    // Each entry selects a block of rows in w1, so one at or above the bucket count would point
    // past the array.
    for (int sq = 0; sq < 64; sq++)
        if (s.kingBucketMap[sq] >= s.kingBuckets) return "king bucket map entry not below the bucket count";
    return nullptr;
}

uint32_t crc32Of(const uint8_t *data, size_t size) {
    static uint32_t table[256];
    // The initialiser of a static local runs once, on the first call, even if several threads
    // arrive together.
    static const bool ready = [] {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    // The usual CRC-32 inversion before and after, so empty input yields 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

const char *parseNetwork(const uint8_t *data, size_t size, Network *out, char *why, size_t whyLength) {
    // Cleared first, so after any refusal out has no block. A network that out still held would
    // not be freed here.
    memset(out, 0, sizeof(*out));
    // The 4 is for the checksum. From here on the header fields and the last four bytes can be
    // read without further length checks.
    if (size < NETWORK_HEADER_BYTES + 4)
        return refuse(why, whyLength, "truncated: %lld bytes, shorter than the header", (long long)size);
    if (memcmp(data, MAGIC, 8) != 0) return refuse(why, whyLength, "wrong magic (not a network file)");
    const uint32_t version = readU32(data + 8);
    if (version != NETWORK_VERSION) return refuse(why, whyLength, "unsupported version %lld", version);
    if (readU32(data + 12) != NETWORK_INPUTS)
        return refuse(why, whyLength, "wrong shape: %lld inputs per king bucket, expected 768", readU32(data + 12));

    NetworkShape s;
    // Read into 64-bit first so that huge values cannot wrap into range.
    const uint32_t fields[5] = {readU32(data + 16), readU32(data + 20), readU32(data + 24), readU32(data + 28),
                                readU32(data + 32)};
    for (uint32_t f : fields)
        if (f > 1000000u) return refuse(why, whyLength, "wrong shape: header field %lld out of range", f);
    s.kingBuckets = (int)fields[0];
    s.mirror = (int)fields[1];
    s.hidden = (int)fields[2];
    s.outputBuckets = (int)fields[3];
    s.activation = (int)fields[4];
    // These three skip the range loop above, but a value of 2^31 or more turns negative in the
    // cast and is refused by the lower bounds: 0xFFFFFFFF becomes -1.
    s.qa = (int32_t)readU32(data + 36);
    s.qb = (int32_t)readU32(data + 40);
    s.scale = (int32_t)readU32(data + 44);
    memcpy(s.kingBucketMap, data + 48, 64);
    if (const char *e = networkShapeError(s)) {
        snprintf(why, whyLength, "wrong shape: %s", e);
        return why;
    }

    // Computed only after the shape has passed, so the counts are bounded. Requiring the exact
    // length lets the copy loops below run without bounds checks.
    const size_t expected = networkFileBytes(s);
    if (size < expected)
        return refuse(why, whyLength, "truncated: %lld bytes, the header's shape needs %lld", (long long)size,
                      (long long)expected);
    if (size > expected)
        return refuse(why, whyLength, "oversized: %lld bytes, the header's shape needs %lld", (long long)size,
                      (long long)expected);

    // Covers everything except the checksum's own four bytes, header included.
    const uint32_t stored = readU32(data + size - 4), actual = crc32Of(data, size - 4);
    if (stored != actual) return refuse(why, whyLength, "wrong checksum");

    if (!allocateNetwork(s, out)) return refuse(why, whyLength, "not enough memory for the network");
    const Counts c = countsOf(s);
    const uint8_t *p = data + NETWORK_HEADER_BYTES;
    // Captures p by reference and moves it along, so the order of the calls is the order of the
    // arrays in the file.
    auto readI16s = [&p](int16_t *dst, size_t n) {
        for (size_t i = 0; i < n; i++, p += 2) dst[i] = (int16_t)(uint16_t)(p[0] | (p[1] << 8));
    };
    readI16s(out->w1, c.w1);
    readI16s(out->b1, c.b1);
    readI16s(out->w2, c.w2);
    for (size_t i = 0; i < c.b2; i++, p += 4) out->b2[i] = (int32_t)readU32(p);
    out->checksum = stored;
    return nullptr;
}

const char *loadNetworkFile(const char *path, Network *out, char *why, size_t whyLength) {
    memset(out, 0, sizeof(*out));
    // Only a regular file is read: opening a named pipe would wait for a
    // writer forever, and a device never ends.
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    // A missing file or a failed status query is let through, so that fopen fails and gives the
    // reason. The error_code overload keeps status from throwing.
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found
        && type != std::filesystem::file_type::none)
        return refuse(why, whyLength, "not a regular file");
    FILE *f = fopen(path, "rb");
    if (!f) return refuse(why, whyLength, "cannot open the file");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        // Tested before the chunk is added, so the buffer never holds more than the limit.
        if (bytes.size() + n > NETWORK_MAX_FILE_BYTES) {
            fclose(f);
            return refuse(why, whyLength, "oversized: more than %lld bytes", (long long)NETWORK_MAX_FILE_BYTES);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart,
    // and it must be asked before fclose.
    const bool failed = ferror(f);
    fclose(f);
    if (failed) return refuse(why, whyLength, "cannot read the file");
    return parseNetwork(bytes.data(), bytes.size(), out, why, whyLength);
}

std::vector<uint8_t> serialiseNetwork(const Network &net) {
    const NetworkShape &s = net.shape;
    const Counts c = countsOf(s);
    std::vector<uint8_t> out(MAGIC, MAGIC + 8);
    out.reserve(networkFileBytes(s));
    writeU32(out, NETWORK_VERSION);
    writeU32(out, NETWORK_INPUTS);
    writeU32(out, (uint32_t)s.kingBuckets);
    writeU32(out, (uint32_t)s.mirror);
    writeU32(out, (uint32_t)s.hidden);
    writeU32(out, (uint32_t)s.outputBuckets);
    writeU32(out, (uint32_t)s.activation);
    writeU32(out, (uint32_t)s.qa);
    writeU32(out, (uint32_t)s.qb);
    writeU32(out, (uint32_t)s.scale);
    out.insert(out.end(), s.kingBucketMap, s.kingBucketMap + 64);
    for (size_t i = 0; i < c.w1; i++) writeI16(out, net.w1[i]);
    for (size_t i = 0; i < c.b1; i++) writeI16(out, net.b1[i]);
    for (size_t i = 0; i < c.w2; i++) writeI16(out, net.w2[i]);
    for (size_t i = 0; i < c.b2; i++) writeU32(out, (uint32_t)net.b2[i]);
    // The checksum is computed as an argument, before writeU32 appends to out, so it covers
    // exactly the bytes written so far.
    writeU32(out, crc32Of(out.data(), out.size()));
    return out;
}

NetworkShape defaultNetworkShape(int hidden) {
    NetworkShape s;
    // Also zeroes the king bucket map, which puts every square in bucket 0, the only one this
    // shape has. The width is taken unchecked.
    memset(&s, 0, sizeof(s));
    s.kingBuckets = 1;
    s.mirror = 0;
    s.hidden = hidden;
    s.outputBuckets = 1;
    s.activation = ACTIVATION_CRELU;
    s.qa = 255;
    s.qb = 64;
    s.scale = 400;
    return s;
}

void makeRandomNetwork(const NetworkShape &shape, uint64_t seed, Network *out) {
    memset(out, 0, sizeof(*out));
    // A bad shape or a failed allocation is not reported: the caller sees a network whose block is
    // null.
    if (networkShapeError(shape) || !allocateNetwork(shape, out)) return;
    // The added constant keeps seed 0 from giving a zero state, which the xorshift steps below
    // could never leave.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    auto next = [&x](int lo, int hi) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        // Uses the top 31 bits of the product; both lo and hi can occur.
        return lo + (int)(((x * 0x2545F4914F6CDD1Dull) >> 33) % (uint64_t)(hi - lo + 1));
    };
    const Counts c = countsOf(shape);
    // Biases around the middle of the clipping range and feature weights
    // that move it by a fraction of it, so that both clip edges are reached.
    const int q = shape.qa, w = q / 6 + 1;
    // With QA 255 the weights lie in -43..43 and the biases in -63..255.
    for (size_t i = 0; i < c.w1; i++) out->w1[i] = (int16_t)next(-w, w);
    for (size_t i = 0; i < c.b1; i++) out->b1[i] = (int16_t)next(-q / 4, q);
    // The squared activation multiplies a clipped value of up to QA by the weight in int16, so the
    // weight is limited to keep that product in range: QA 255 allows 8, QA 10000 only 3.
    const int ow = shape.activation == ACTIVATION_SCRELU ? std::min(32767 / q, 8) : 8;
    for (size_t i = 0; i < c.w2; i++) out->w2[i] = (int16_t)next(-ow, ow);
    for (size_t i = 0; i < c.b2; i++) out->b2[i] = next(-q * shape.qb / 4, q * shape.qb / 4);
    // The checksum its file would carry, as after a load.
    std::vector<uint8_t> bytes = serialiseNetwork(*out);
    out->checksum = readU32(bytes.data() + bytes.size() - 4);
}

int networkOutputBucket(const NetworkShape &shape, const Board *board) {
    const int n = popcount(boardOccupied(board));
    // Spreads 2 to 32 pieces over the buckets. With 8 buckets, 2 pieces give 0, 17 give 15 * 8 /
    // 31 = 3 and 32 give 7. The clamp matters for odd boards: 33 pieces would give 8.
    const int b = ((n - 2) * shape.outputBuckets) / 31;
    return b < 0 ? 0 : b >= shape.outputBuckets ? shape.outputBuckets - 1 : b;
}

int referenceNetworkValue(const Network &net, const Board *board) {
    const NetworkShape &s = net.shape;
    const int h = s.hidden;
    std::vector<int16_t> acc[2];
    for (int p = WHITE; p <= BLACK; p++) {
        acc[p].assign(net.b1, net.b1 + h);
        // Found by scanning the squares. Both kings must be on the board, because the result
        // indexes the bucket map.
        int king = -1;
        for (int sq = 0; sq < 64; sq++)
            if (board->squares[sq] == makePiece(KING, p)) king = sq;
        int k = p == WHITE ? king : king ^ 56;
        const bool mirrored = s.mirror && (k & 7) >= 4;
        if (mirrored) k ^= 7;
        const int bucket = s.kingBucketMap[k];
        for (int sq = 0; sq < 64; sq++) {
            const int piece = board->squares[sq];
            if (piece == EMPTY) continue;
            int rs = p == WHITE ? sq : sq ^ 56;
            if (mirrored) rs ^= 7;
            const int rel = pieceColour(piece) == p ? 0 : 1;
            // The same numbering as rowOf, with the bucket folded into the index instead of into a
            // base pointer.
            const size_t feature = (size_t)bucket * 768 + rel * 384 + pieceType(piece) * 64 + rs;
            for (int j = 0; j < h; j++) acc[p][j] = add16(acc[p][j], net.w1[feature * h + j]);
        }
    }

    const int ob = networkOutputBucket(s, board);
    const int16_t *w2 = net.w2 + (size_t)ob * 2 * h;
    int32_t sum = 0;
    for (int half = 0; half < 2; half++) {
        // The side to move always feeds the first half of the output weights, whichever colour it
        // is.
        const std::vector<int16_t> &a = acc[half == 0 ? board->turn : !board->turn];
        for (int j = 0; j < h; j++) {
            const int v = a[j] < 0 ? 0 : a[j] > s.qa ? s.qa : a[j];
            const int w = w2[half * h + j];
            // The clipped form adds v * w. The squared form adds v * (v * w) with the inner
            // product cut to int16: v 255 and w 8 give 2040, but w 200 gives 51000, which wraps to
            // -14536.
            if (s.activation == ACTIVATION_CRELU)
                sum = add32(sum, (int64_t)v * w);
            else
                sum = add32(sum, (int64_t)v * (int16_t)(uint16_t)(uint32_t)(v * w));
        }
    }
    // Squaring leaves one extra factor of QA in the sum. It is divided out before the bias is
    // added, so that both are in the same units.
    if (s.activation == ACTIVATION_SCRELU) sum /= s.qa;
    // The product with scale is formed in 64 bits because it can exceed int32. With QA 255, QB 64
    // and scale 400, a total of 16320 gives 400; the division rounds toward zero.
    const int64_t value = ((int64_t)sum + net.b2[ob]) * s.scale / ((int64_t)s.qa * s.qb);
    return value > NETWORK_VALUE_LIMIT    ? NETWORK_VALUE_LIMIT
           : value < -NETWORK_VALUE_LIMIT ? -NETWORK_VALUE_LIMIT
                                          : (int)value;
}
