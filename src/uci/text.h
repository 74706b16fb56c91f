#pragma once

// Reading the text of protocol lines and command-line arguments.

#include <cstddef>

// Longest line read from the protocol's input or from a text file of
// positions; a longer one is refused.
constexpr size_t MAX_TEXT_LINE = 1 << 20;

// Decimal conversion as the protocol reads numbers: leading blanks, an
// optional sign, digits; no digits reads as 0. Saturates instead of
// overflowing.
long long readInteger(const char *text);

// The same clamped to the range of int.
int readInt(const char *text);

// True for an optional sign and at least one digit, nothing else.
bool isWholeNumber(const char *text);

int strEquals(const char *str, const char *other);
int strStartsWith(const char *str, const char *key);
int strContains(const char *str, const char *key);
