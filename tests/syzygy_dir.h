#pragma once

// Where the tests find the shared 3-4-piece Syzygy set: the folder named by
// VELTRANE_SYZYGY_PATH first, else the one beside the checkout. Tests that
// need the tables skip with a message when neither holds them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

inline bool hasSyzygyTables(const std::string &dir) {
    struct stat st;
    return !dir.empty() && stat((dir + "/KQvK.rtbw").c_str(), &st) == 0;
}

inline std::string syzygyTableDir() {
    const char *env = getenv("VELTRANE_SYZYGY_PATH");
    if (env && hasSyzygyTables(env)) return env;
#ifdef VELTRANE_SYZYGY_DIR
    if (hasSyzygyTables(VELTRANE_SYZYGY_DIR)) return VELTRANE_SYZYGY_DIR;
#endif
    return "";
}

#define REQUIRE_TABLES(dir)                                                              \
    std::string dir = syzygyTableDir();                                                  \
    if (dir.empty())                                                                     \
        GTEST_SKIP() << "Syzygy tables not found: set VELTRANE_SYZYGY_PATH to a folder " \
                        "holding the 3-4-piece set (KQvK.rtbw ...)";
