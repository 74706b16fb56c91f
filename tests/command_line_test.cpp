#include <gtest/gtest.h>

#include <climits>

#include "uci/text.h"

// Numbers of the command line clamp to the range of int instead of wrapping
// (a depth of 2^32 + 2 must not become 2).
TEST(CommandLine, NumbersClampInsteadOfWrapping) {
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"13", 13},
        {"-5", -5},
        {"", 0},
        {"abc", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967298", INT_MAX},
        {"99999999999999", INT_MAX},
        {"-2147483649", INT_MIN},
        {"-4294967295", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto &c : cases) EXPECT_EQ(readInt(c.text), c.value) << c.text;
}
