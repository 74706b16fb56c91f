/*
 * Converts and compares protocol text. readInteger stops at the first character that is not a
 * digit and reports no error, so isWholeNumber is the strict check for callers that must reject
 * such text.
 */
#include "text.h"

#include <climits>
#include <cstring>

long long readInteger(const char *text) {
    while (*text == ' ' || *text == '\t') text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        // Testing after each digit keeps value below about ten times 2^40 before the cut, which a
        // long long holds.
        if (value > (1ll << 40)) {
            value = 1ll << 40;
            break;
        }  // saturate
    }
    return negative ? -value : value;
}

int readInt(const char *text) {
    const long long value = readInteger(text);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : (int)value;
}

bool isWholeNumber(const char *text) {
    if (*text == '+' || *text == '-') text++;
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

int strEquals(const char *str, const char *other) { return strcmp(str, other) == 0; }

int strStartsWith(const char *str, const char *key) { return strncmp(str, key, strlen(key)) == 0; }

int strContains(const char *str, const char *key) { return strstr(str, key) != nullptr; }
