/*
 * Holds the one current network, its name and the switch that lets searches use it, all as
 * file-level state without a lock. currentNetwork and readNetwork first call prepare, which parses
 * the embedded network once if there is one. A replacement is read completely into a local Network
 * and installed only on success, so a refusal leaves the old one in place. Pointers handed out
 * refer to Loaded itself, whose weights install frees.
 */
#include "current.h"

#include <cstdio>
#include <cstring>

#include "../platform/platform.h"

namespace {

Network Loaded;      // weights of the current network (empty: none)
bool Ready = false;  // the embedded network has been looked at
// Independent of whether a network is loaded: an embedded one is not used until this is switched
// on.
bool UseNetwork = false;
char CurrentName[512] = "";

// Reads the embedded network once, on first need.
void prepare() {
    if (Ready) return;
    // Set before parsing, so an unusable embedded network is reported once and not tried again.
    Ready = true;
#if defined(VELTRANE_EMBEDDED_NETWORK)
    char why[160];
    Network net;
    size_t size;
    const uint8_t *bytes = embeddedNetworkBytes(&size);
    // parseNetwork returns nullptr on success and the reason otherwise.
    if (!parseNetwork(bytes, size, &net, why, sizeof(why))) {
        Loaded = net;
        snprintf(CurrentName, sizeof(CurrentName), "%s", EMBEDDED_NETWORK_NAME);
    } else {
        printf("info string the embedded network is unusable: %s\n", why);
        fflush(stdout);
    }
#endif
}

}  // namespace

const Network *currentNetwork() {
    prepare();
    return Loaded.block ? &Loaded : nullptr;
}

// While the switch is off, the embedded network is not even parsed.
const Network *networkForSearch() { return UseNetwork ? currentNetwork() : nullptr; }

bool hasEmbeddedNetwork() {
#if defined(VELTRANE_EMBEDDED_NETWORK)
    return true;
#else
    return false;
#endif
}

bool usingNetwork() { return UseNetwork && currentNetwork(); }

void describeNetwork(const Network &net, char *text, size_t length) {
    const NetworkShape &s = net.shape;
    // A plain shape of width 256 reads "768x1 -> 256x2 -> 1x1, clipped ReLU, QA 255 QB 64 scale
    // 400" and then the checksum.
    snprintf(text, length, "768x%d%s -> %dx2 -> 1x%d, %s, QA %d QB %d scale %d, crc32 %08x", s.kingBuckets,
             s.mirror ? " mirrored" : "", s.hidden, s.outputBuckets,
             s.activation == ACTIVATION_CRELU ? "clipped ReLU" : "squared clipped ReLU", s.qa, s.qb, s.scale,
             net.checksum);
}

bool setUseNetwork(bool on, char *message, size_t length) {
    // Only turning on can be refused.
    if (on && !currentNetwork()) {
        snprintf(message, length, "UseNetwork refused: no network loaded (%s); the hand-written evaluation stays",
                 hasEmbeddedNetwork() ? "the embedded one is unusable, set EvalFile to a network file"
                                      : "this build embeds none, set EvalFile to a network file");
        UseNetwork = false;
        return false;
    }
    UseNetwork = on;
    if (on) {
        char shape[200];
        describeNetwork(Loaded, shape, sizeof(shape));
        snprintf(message, length, "UseNetwork on: network %s (%s)", CurrentName, shape);
    } else {
        snprintf(message, length, "UseNetwork off: hand-written evaluation");
    }
    return true;
}

namespace {

// The network named by value into net; nullptr, or the reason it cannot be
// had, written into why.
const char *readNetwork(const char *value, Network *net, char *why, size_t length) {
    // Must come before an install: otherwise the first later call of currentNetwork would run
    // prepare and overwrite the installed network with the embedded one.
    prepare();
    if (!strcmp(value, EMBEDDED_NETWORK_NAME)) {
#if defined(VELTRANE_EMBEDDED_NETWORK)
        size_t size;
        const uint8_t *bytes = embeddedNetworkBytes(&size);
        return parseNetwork(bytes, size, net, why, length);
#else
        snprintf(why, length, "this build embeds no network");
        return why;
#endif
    }
    if (!*value) {
        snprintf(why, length, "empty file name");
        return why;
    }
    return loadNetworkFile(value, net, why, length);
}

// Takes over net's weight block, so the caller must not release it.
void install(const char *value, const Network &net) {
    releaseNetwork(&Loaded);
    Loaded = net;
    snprintf(CurrentName, sizeof(CurrentName), "%s", value);
}

}  // namespace

bool setEvalFile(const char *value, char *message, size_t length) {
    char why[160];
    Network net;
    // error may point into why, which therefore has to live until the message is written.
    if (const char *error = readNetwork(value, &net, why, sizeof(why))) {
        snprintf(message, length, "EvalFile refused: %s: %s; keeping %s", value, error,
                 Loaded.block ? CurrentName : "no network");
        return false;
    }
    install(value, net);
    char shape[200];
    describeNetwork(Loaded, shape, sizeof(shape));
    snprintf(message, length, "EvalFile %s loaded (%s)", CurrentName, shape);
    return true;
}

bool useNetworkFile(const char *value, char *error, size_t length) {
    char why[160];
    Network net;
    if (const char *problem = readNetwork(value, &net, why, sizeof(why))) {
        snprintf(error, length, "%s: %s", value, problem);
        return false;
    }
    install(value, net);
    // Unlike setEvalFile, this also turns the switch on, after the install has succeeded.
    UseNetwork = true;
    return true;
}
