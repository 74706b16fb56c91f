#pragma once

#include <cstddef>

#include "network.h"

// The network the engine plays with: the one embedded in the program at
// build time, or one read from a file. Changed only while no search runs.

constexpr const char *EMBEDDED_NETWORK_NAME = "<embedded>";

// The network searches use: the current one when UseNetwork is on, else
// nullptr (the hand-written evaluation).
const Network *networkForSearch();

// The network loaded now (embedded or from a file), or nullptr.
const Network *currentNetwork();

// True when the program carries a network of its own.
bool hasEmbeddedNetwork();

// Turns the network evaluation on or off. Turning it on without a network
// is refused. Writes the reply for an info string into message.
bool setUseNetwork(bool on, char *message, size_t length);
bool usingNetwork();

// Loads the network named by value ("<embedded>" or a file path). On a
// refusal the previous network stays. Writes the reply into message.
bool setEvalFile(const char *value, char *message, size_t length);

// Loads the network named by value and turns the network evaluation on, for
// a mode that needs it. When it cannot, nothing changes and error receives
// the name and the reason ("x.nnue: cannot open the file").
bool useNetworkFile(const char *value, char *error, size_t length);

// One line describing a network's shape, e.g. "768x1 -> 256x2 -> 1, clipped ReLU".
void describeNetwork(const Network &net, char *text, size_t length);
