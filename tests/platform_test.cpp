#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "board/board.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "test_setup.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

bool allZero(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// Uses about `bytes` of stack in 64 KB frames, touching every frame, and
// returns a value that depends on all of them so that none is optimised away.
__attribute__((noinline)) uint64_t burnStack(size_t bytes) {
    volatile unsigned char frame[64 << 10];
    for (size_t i = 0; i < sizeof(frame); i += 512) frame[i] = (unsigned char)(bytes >> 16);
    uint64_t below = bytes > sizeof(frame) ? burnStack(bytes - sizeof(frame)) : 0;
    return below + frame[bytes % sizeof(frame) & ~(size_t)511];
}

uint64_t expectedBurn(size_t bytes) {
    uint64_t sum = 0;
    for (;; bytes -= 64 << 10) {
        sum += (unsigned char)(bytes >> 16);
        if (bytes <= (64u << 10)) return sum;
    }
}

struct StackJob {
    size_t bytes;
    uint64_t result;
};

void *runStackJob(void *argument) {
    StackJob *job = (StackJob *)argument;
    job->result = burnStack(job->bytes);
    return nullptr;
}

}  // namespace

TEST(LargeMemory, BlocksAreZeroedAlignedAndWritable) {
    for (size_t bytes : {(size_t)1, (size_t)4096, (size_t)(3u << 20) + 5}) {
        unsigned char *block = (unsigned char *)allocateLarge(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ((uintptr_t)block % 4096, 0u) << bytes;
#if defined(__linux__)
        EXPECT_EQ((uintptr_t)block % (2u << 20), 0u) << "huge-page aligned, " << bytes;
#endif
        EXPECT_TRUE(allZero(block, bytes)) << bytes;
        memset(block, 0xAB, bytes);
        EXPECT_EQ(block[bytes - 1], 0xAB);
        freeLarge(block, bytes);
    }
    EXPECT_EQ(allocateLarge(0), nullptr);
    EXPECT_EQ(allocateLarge(SIZE_MAX - 4096), nullptr) << "an impossible size fails cleanly";
    freeLarge(nullptr, 0);

    // Every system the engine runs on can tell its free memory: more than
    // the few megabytes just used, less than a petabyte.
    const uint64_t available = availableMemoryBytes();
    EXPECT_GT(available, 16ull << 20);
    EXPECT_LT(available, 1ull << 50);
}

TEST(PlatformThreads, StackOfTheRequestedSizeIsUsable) {
    // Larger than any default (Linux 8 MB, Windows 1 MB): a thread that got
    // the default instead would crash here.
    StackJob job{11u << 20, 0};
    PlatformThread thread;
    ASSERT_TRUE(startThread(&thread, runStackJob, &job, 12u << 20));
    joinThread(&thread);
    EXPECT_EQ(job.result, expectedBurn(job.bytes)) << "every frame held its value";
    EXPECT_FALSE(thread.running);
    joinThread(&thread);  // a second join is harmless

    // The default size serves the search threads.
    StackJob search{THREAD_STACK_BYTES - (1u << 20), 0};
    ASSERT_TRUE(startThread(&thread, runStackJob, &search));
    joinThread(&thread);
    EXPECT_EQ(search.result, expectedBurn(search.bytes));
}

#if !defined(_WIN32)
namespace {

struct SearchJob {
    SearchThread *threads;
    Board board;
    int depth;
};

void *runSearchJob(void *argument) {
    SearchJob *job = (SearchJob *)argument;
    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    limits.hasDepthLimit = 1;
    limits.maxDepth = job->depth;
    limits.pvLines = 1;
    Move best, ponder;
    getBestMove(job->threads, &job->board, &limits, &best, &ponder);
    return nullptr;
}

}  // namespace

// The deepest line the search can follow is MAX_PLY heights of search and
// quiescence frames. A real search on a painted stack shows what one height
// costs (its own frames plus everything below the root, so an upper bound);
// MAX_PLY of them must fit the stack every search thread gets.
TEST(PlatformThreads, LongestSearchLineFitsTheThreadStack) {
    testSetup();
    initSearch();
    initTT(16);
    SearchThread *threads = createThreadPool(1);
    ASSERT_NE(threads, nullptr);

    const size_t size = THREAD_STACK_BYTES;
    std::vector<unsigned char> stack(size, 0xA5);
    SearchJob job{threads, Board{}, 12};
    boardFromFEN(&job.board, "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 0 9", 0);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack.data(), size), 0);
    pthread_t handle;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(pthread_create(&handle, &attributes, runSearchJob, &job), 0);
    pthread_join(handle, nullptr);
    ::testing::internal::GetCapturedStdout();
    pthread_attr_destroy(&attributes);

    size_t untouched = 0;
    while (untouched < size && stack[untouched] == 0xA5) untouched++;
    const size_t used = size - untouched;
    const int height = threads[0].seldepth;
    ASSERT_GT(height, 12);
    const size_t perHeight = used / height;
    EXPECT_LT(perHeight * (MAX_PLY + 1), THREAD_STACK_BYTES) << used << " bytes for " << height << " heights";
    deleteThreadPool(threads);
}
#endif

TEST(ThreadBinding, GroupListSpreadsCoresThenHyperThreads) {
    int groups[64];
    ASSERT_EQ(buildGroupList(2, 8, 16, groups, 64), 16);
    const int expected[16] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(groups[i], expected[i]) << i;

    // Uneven shares: integer division of the cores, the rest round-robin
    ASSERT_EQ(buildGroupList(3, 7, 7, groups, 64), 6);
    const int uneven[6] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < 6; i++) EXPECT_EQ(groups[i], uneven[i]) << i;

    EXPECT_EQ(buildGroupList(4, 64, 128, groups, 64), 64) << "the list is bounded";

    // This machine's own answer: a node number or -1, never more than it has,
    // and binding to it leaves the thread able to run
    const int g = bestGroup(0);
    EXPECT_GE(g, -1);
    EXPECT_EQ(bestGroup(1 << 20), -1);
    EXPECT_EQ(bestGroup(-1), -1);
    bindThisThread(0);
#if defined(_WIN32)
    // Windows always describes at least one node: one entry per logical
    // processor of the machine, counted from the cores and their
    // hyper-threading flag, so at least as many as this process may use.
    int entries = 0;
    while (entries < 4096 && bestGroup(entries) != -1) entries++;
    EXPECT_EQ(bestGroup(0), 0);
    EXPECT_GE(entries, (int)std::thread::hardware_concurrency());
    EXPECT_LE(entries, 2048);
#endif
}

TEST(Clock, IsMonotonicInWholeMilliseconds) {
    double previous = monotonicMilliseconds();
    EXPECT_EQ(previous, (double)(int64_t)previous);
    for (int i = 0; i < 100000; i++) {
        double now = monotonicMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

#if defined(__x86_64__)
// The programs' own cpuid reading agrees with the compiler's.
TEST(Processor, FeaturesAgreeWithTheCompilersReading) {
    const ProcessorFeatures f = processorFeatures();
    EXPECT_EQ(f.popcnt, bool(__builtin_cpu_supports("popcnt")));
    EXPECT_EQ(f.bmi2, __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"));
    EXPECT_EQ(f.avx2, bool(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(f.avx512, __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f")
                            && __builtin_cpu_supports("avx512bw"));
    if (__builtin_cpu_is("amd")) {
        EXPECT_EQ(f.slowPext, __builtin_cpu_is("amdfam15h") || __builtin_cpu_is("amdfam17h"));
    } else if (__builtin_cpu_is("intel")) {
        EXPECT_FALSE(f.slowPext);
    }
}
#endif

// The program named for a processor, and what the POPCNT program (the one
// these tests link) asks of it.
TEST(Processor, ProgramChoiceFollowsTheFeatures) {
    const struct {
        ProcessorFeatures has;
        const char *best;
    } cases[] = {
        {{false, false, false, false, false}, ""},
        {{true, false, false, false, false}, "-popcnt"},
        {{true, true, false, false, false}, "-popcnt"},  // BMI2 without AVX2
        {{true, false, true, false, false}, "-popcnt"},  // AVX2 without BMI2
        {{true, true, true, false, false}, "-pext"},
        {{true, true, true, false, true}, "-popcnt"},  // Zen 2: PEXT in microcode
        {{true, true, true, true, false}, "-avx512"},
        {{false, true, true, true, false}, ""},  // no POPCNT: none of the others
    };
    for (const auto &c : cases) {
#if defined(__x86_64__)
        EXPECT_STREQ(bestProgramSuffix(c.has), c.best);
#else
        EXPECT_STREQ(bestProgramSuffix(c.has), "");
#endif
    }
#if defined(VELTRANE_POPCNT)
    EXPECT_STREQ(thisProgramSuffix(), "-popcnt");
    EXPECT_STREQ(missingInstructions({false, true, true, true, false}), "POPCNT");
    EXPECT_EQ(missingInstructions({true, false, false, false, true}), nullptr);
#endif
}
