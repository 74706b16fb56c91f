// The transposition table when its size cannot be had. Limits the process's
// address space with a POSIX call, so it is not built for Windows.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "search/tt.h"
#include "test_setup.h"

TEST(TranspositionTable, UnobtainableSizeFallsBackAndSaysSo) {
    testSetup();
    // A petabyte cannot be had anywhere; the largest size that can be had
    // replaces it, and the table stays usable. Every page of the table is
    // written when it is made, so the process's address space is kept small
    // meanwhile: what it falls back to is then a few hundred MB at most (and
    // its helper threads, whose stacks cannot be mapped either, are not
    // needed for the work to be done).
    testing::internal::CaptureStdout();
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    long long vmKB = 0;
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) vmKB = std::atoll(line.c_str() + 7);
    }
    ASSERT_GT(vmKB, 0);
    struct rlimit tight = before;
    tight.rlim_cur = (rlim_t)vmKB * 1024 + (300ull << 20);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < tight.rlim_cur) tight.rlim_cur = before.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    // Under an emulator the limit may not hold: then the test cannot be
    // made cheap, and is skipped.
    void *probe = mmap(nullptr, 1ull << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED) {
        munmap(probe, 1ull << 30);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
        testing::internal::GetCapturedStdout();
        GTEST_SKIP() << "the address-space limit is not enforced here";
    }
    uint64_t got = initTT(1ull << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(got, 256u);

    EXPECT_LT(got, 1ull << 30);
    EXPECT_GE(got, 2u);
    EXPECT_EQ(got & (got - 1), 0u);
    EXPECT_EQ((uint64_t)hashSizeMBTT(), got);
    EXPECT_EQ(out.rfind("info string ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

    storeTTEntry(0xABCD000000000001ull, 42, 10, 20, 5, BOUND_EXACT);
    Move move;
    int value, eval, depth, bound;
    EXPECT_EQ(getTTEntry(0xABCD000000000001ull, &move, &value, &eval, &depth, &bound), 1);
    EXPECT_EQ(move, 42);

    testing::internal::CaptureStdout();
    EXPECT_EQ(initTT(16), 16u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
