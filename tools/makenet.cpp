// Writes a network file with seeded pseudo-random weights: a fixture for
// tests and benchmarks of the network code, not a network that plays well.
//
//   veltrane-makenet OUT [hidden=256] [seed=1] [kingBuckets=1] [outputBuckets=1] [activation=0] [mirror=0]
//
// With several king buckets the squares are spread over the buckets by
// rank (and file pairs), so that king moves cross buckets.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nnue/network.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT [hidden] [seed] [kingBuckets] [outputBuckets] [activation] [mirror]\n", argv[0]);
        return 2;
    }
    auto arg = [&](int i, long fallback) { return argc > i ? strtol(argv[i], nullptr, 10) : fallback; };
    NetworkShape shape = defaultNetworkShape((int)arg(2, 256));
    const uint64_t seed = (uint64_t)arg(3, 1);
    shape.kingBuckets = (int)arg(4, 1);
    shape.outputBuckets = (int)arg(5, 1);
    shape.activation = (int)arg(6, ACTIVATION_CRELU);
    shape.mirror = (int)arg(7, 0);
    for (int sq = 0; sq < 64; sq++)
        shape.kingBucketMap[sq] = shape.kingBuckets > 0 ? (uint8_t)((sq / 4) % shape.kingBuckets) : 0;
    if (const char *why = networkShapeError(shape)) {
        fprintf(stderr, "invalid shape: %s\n", why);
        return 2;
    }
    Network net;
    makeRandomNetwork(shape, seed, &net);
    if (!net.block) {
        fprintf(stderr, "not enough memory\n");
        return 1;
    }
    const std::vector<uint8_t> bytes = serialiseNetwork(net);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    releaseNetwork(&net);
    return 0;
}
