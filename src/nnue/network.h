#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../board/board.h"

// The network evaluation's weights and the file they come from; the format
// is described in docs/network-format.md.

constexpr int NETWORK_INPUTS = 768;
constexpr int NETWORK_MAX_KING_BUCKETS = 32;
constexpr int NETWORK_MAX_HIDDEN = 2048;
constexpr int NETWORK_MAX_OUTPUT_BUCKETS = 16;
constexpr int NETWORK_HEADER_BYTES = 112;
constexpr size_t NETWORK_MAX_FILE_BYTES = 64u << 20;
constexpr int NETWORK_VERSION = 1;
constexpr int NETWORK_VALUE_LIMIT = 30000;

enum { ACTIVATION_CRELU = 0, ACTIVATION_SCRELU = 1 };

struct NetworkShape {
    int kingBuckets;    // 1..32
    int mirror;         // 1: own king always seen on files a..d
    int hidden;         // H, a multiple of 32
    int outputBuckets;  // 1..16
    int activation;
    int32_t qa, qb, scale;
    uint8_t kingBucketMap[64];  // by the perspective's own (oriented) king square
};

// Weights in one 64-byte aligned block; every row of w1 starts aligned.
struct Network {
    NetworkShape shape;
    int16_t *w1;  // [kingBuckets * 768][hidden]
    int16_t *b1;  // [hidden]
    int16_t *w2;  // [outputBuckets][2 * hidden]: side to move's half first
    int32_t *b2;  // [outputBuckets]
    uint32_t checksum;
    void *block;
    size_t blockBytes;
};

// Frees the weights of net (if any) and leaves it empty.
void releaseNetwork(Network *net);

// File size of a network of this shape.
size_t networkFileBytes(const NetworkShape &shape);

// Checks a shape against the format's ranges; 0 when valid, else a reason.
const char *networkShapeError(const NetworkShape &shape);

// Reads a network from the bytes of a file. On success fills *out (which
// must be empty) and returns nullptr; otherwise leaves *out empty and returns
// a reason ("wrong magic", "truncated: ...", ...), written into why.
const char *parseNetwork(const uint8_t *data, size_t size, Network *out, char *why, size_t whyLength);

// parseNetwork on the contents of a file; refuses missing, unreadable and
// oversized files before reading them whole.
const char *loadNetworkFile(const char *path, Network *out, char *why, size_t whyLength);

// The file bytes of net, checksum included.
std::vector<uint8_t> serialiseNetwork(const Network &net);

// A network of the given shape with seeded pseudo-random weights, small
// enough that no accumulator or output sum can wrap. For tests, tools and
// benchmark fingerprints only; it plays no chess worth the name.
void makeRandomNetwork(const NetworkShape &shape, uint64_t seed, Network *out);

// A shape with one king bucket, no mirroring, one output and the usual
// quantisation, for tests and tools.
NetworkShape defaultNetworkShape(int hidden);

// CRC-32 with the zlib polynomial.
uint32_t crc32Of(const uint8_t *data, size_t size);

// The network's value of board for the side to move, computed directly from
// the definition: every feature summed from scratch, plain integer loops.
// The reference that the incremental and vectorised code is tested against.
int referenceNetworkValue(const Network &net, const Board *board);

// Output bucket used for board.
int networkOutputBucket(const NetworkShape &shape, const Board *board);
