#include <gtest/gtest.h>

#include <cstring>

#include "search/thread.h"
#include "search/timeman.h"
#include "test_setup.h"

namespace {

// Zeroing first switches the other modes off; a test that wants one clears usesClock and sets its
// flag. A movesToGo of -1 means that no count was given, while 0 is a count of its own with
// another formula, as the budget rows show.
SearchLimits clockLimits(double timeLeft, double increment, double movesToGo) {
    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    limits.usesClock = 1;
    limits.timeLeft = timeLeft;
    limits.increment = increment;
    limits.movesToGo = movesToGo;
    return limits;
}

SearchProgress zeroProgress() {
    SearchProgress progress;
    memset(&progress, 0, sizeof(progress));
    return progress;
}

}  // namespace

TEST(TimeManagement, BudgetFromTheClock) {
    testSetup();
    ASSERT_EQ(MoveOverhead, 250);

    struct Case {
        double time, inc, mtg, ideal, cap, hard;
    };
    const Case cases[] = {
        {60000, 0, -1, 1200, 6000, 12000},
        {1000, 0, 1, 125, 500, 750},  // hard limit capped by time minus overhead
        {10000, 100, -1, 250, 1250, 2500},
        {40000, 0, 0, 6000, 22857.142857142857, 39750},
    };
    for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
        const Case &c = cases[i];
        SearchLimits limits = clockLimits(c.time, c.inc, c.mtg);
        SearchProgress progress = zeroProgress();
        initTimeManagment(&limits, &progress);
        EXPECT_DOUBLE_EQ(progress.idealTime, c.ideal) << "row " << i;
        EXPECT_DOUBLE_EQ(progress.idealTimeCap, c.cap) << "row " << i;
        EXPECT_DOUBLE_EQ(progress.hardTimeLimit, c.hard) << "row " << i;
    }

    // Less time left than the overhead gives negative budgets
    SearchLimits limits = clockLimits(100, 0, -1);
    SearchProgress progress = zeroProgress();
    initTimeManagment(&limits, &progress);
    EXPECT_DOUBLE_EQ(progress.idealTime, -150);
    EXPECT_DOUBLE_EQ(progress.hardTimeLimit, -150);
}

TEST(TimeManagement, MoveTimeAndFixedDepthBudgets) {
    testSetup();
    SearchLimits limits = clockLimits(0, 0, -1);
    limits.usesClock = 0;
    limits.hasMoveTime = 1;
    limits.moveTime = 5000;
    SearchProgress progress = zeroProgress();
    initTimeManagment(&limits, &progress);
    EXPECT_EQ(progress.idealTime, 5000);
    EXPECT_EQ(progress.idealTimeCap, 5000);
    EXPECT_EQ(progress.hardTimeLimit, 5000);

    limits.hasMoveTime = 0;
    limits.hasDepthLimit = 1;
    // Zeroed again so that the 5000 from the first call cannot linger. limits.moveTime still holds
    // 5000, but without hasMoveTime it must not count.
    progress = zeroProgress();
    initTimeManagment(&limits, &progress);
    EXPECT_EQ(progress.idealTime, 0);
    EXPECT_EQ(progress.hardTimeLimit, 0);
}

TEST(TimeManagement, ScoreChangesScaleTheIdealTime) {
    testSetup();
    struct Case {
        int prev, cur;
        double factor;
    };
    const Case cases[] = {
        {0, -10, 1.0},  // a drop of exactly 10 is not enough
        {0, -11, 1.05}, {0, -21, 1.05 * 1.05}, {0, -41, 1.157625}, {0, 15, 1.0}, {0, 16, 1.025}, {0, 31, 1.07625},
    };
    for (const Case &c : cases) {
        SearchLimits limits = clockLimits(60000, 0, -1);
        SearchProgress progress = zeroProgress();
        progress.idealTime = 1000;
        progress.scores[4] = c.prev;
        progress.scores[5] = c.cur;
        updateTimeManagment(&limits, &progress, 5);
        EXPECT_NEAR(progress.idealTime, 1000 * c.factor, 1e-9) << c.prev << " -> " << c.cur;
    }

    // Depths below 4 and searches without a clock leave the budget alone
    SearchLimits limits = clockLimits(60000, 0, -1);
    SearchProgress progress = zeroProgress();
    progress.idealTime = 1000;
    progress.scores[2] = 100;
    updateTimeManagment(&limits, &progress, 3);
    EXPECT_EQ(progress.idealTime, 1000);
    limits.usesClock = 0;
    progress.scores[5] = 100;
    updateTimeManagment(&limits, &progress, 6);
    EXPECT_EQ(progress.idealTime, 1000);
}

TEST(TimeManagement, BestMoveChangesResetInstability) {
    testSetup();
    SearchLimits limits = clockLimits(60000, 0, -1);
    SearchProgress progress = zeroProgress();
    progress.idealTime = 1000;
    // An unchanged best move lowers the value by one, here from 3 to 2, and a new one sets it to 8
    // whatever it was. The last step shows that it stops at 0.
    progress.pvInstability = 3;
    progress.bestMoveAt[4] = progress.bestMoveAt[5] = 100;
    updateTimeManagment(&limits, &progress, 5);
    EXPECT_EQ(progress.pvInstability, 2);

    progress.bestMoveAt[6] = 200;
    updateTimeManagment(&limits, &progress, 6);
    EXPECT_EQ(progress.pvInstability, 8);

    progress.pvInstability = 0;
    progress.bestMoveAt[7] = 200;
    updateTimeManagment(&limits, &progress, 7);
    EXPECT_EQ(progress.pvInstability, 0);
}

TEST(TimeManagement, EndOfDepthStopRules) {
    testSetup();
    IS_PONDERING.store(0);

    // elapsed is set by moving the start stamp back; the clock ticks in whole
    // milliseconds, so the margins below are generous.
    struct Case {
        double ideal, cap, hard;
        int instability;
        double elapsed;
        int stop;
    };
    const Case cases[] = {
        {1000, 5000, 9000, 0, 900, 0},  {1000, 5000, 9000, 0, 1100, 1},
        {1000, 5000, 9000, 8, 1600, 0},                                  // 1.68 times the ideal time
        {1000, 5000, 9000, 8, 1750, 1}, {1000, 1200, 9000, 8, 1300, 1},  // never beyond the cap
        {5000, 9000, 1000, 0, 1100, 1},                                  // the hard limit
    };
    for (const Case &c : cases) {
        SearchLimits limits = clockLimits(60000, 0, -1);
        SearchProgress progress = zeroProgress();
        progress.idealTime = c.ideal;
        progress.idealTimeCap = c.cap;
        progress.hardTimeLimit = c.hard;
        progress.pvInstability = c.instability;
        progress.startTime = getRealTime() - c.elapsed;
        EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), c.stop)
            << "ideal " << c.ideal << " elapsed " << c.elapsed;

        // Pondering suspends every rule
        IS_PONDERING.store(1);
        EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 0);
        IS_PONDERING.store(0);
    }

    SearchLimits limits = clockLimits(0, 0, -1);
    limits.usesClock = 0;
    limits.hasDepthLimit = 1;
    limits.maxDepth = 6;
    SearchProgress progress = zeroProgress();
    progress.startTime = getRealTime() - 100000;  // time is no concern here
    EXPECT_EQ(terminateTimeManagment(&limits, &progress, 5), 0);
    EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 1);

    limits.hasDepthLimit = 0;
    limits.hasMoveTime = 1;
    limits.moveTime = 200000;
    EXPECT_EQ(terminateTimeManagment(&limits, &progress, 20), 0);
    limits.moveTime = 50000;
    EXPECT_EQ(terminateTimeManagment(&limits, &progress, 20), 1);

    // Infinite: nothing stops it
    limits.hasMoveTime = 0;
    limits.isInfinite = 1;
    EXPECT_EQ(terminateTimeManagment(&limits, &progress, 126), 0);
}

// A record with its own budget: a smaller divisor spends more of the clock
// (the cap and the hard limit stay), and the share of the nodes the best move
// took scales the end-of-depth threshold. Without a record, or with the share
// off, the documented budget holds.
TEST(TimeManagement, ARecordsOwnBudget) {
    testSetup();
    IS_PONDERING.store(0);
    SearchParameters params = HandWrittenParameters;
    params.timeIdealDivisor = 25;
    SearchLimits limits = clockLimits(10000, 100, -1);
    SearchProgress progress = zeroProgress();
    progress.timeParams = &params;
    initTimeManagment(&limits, &progress);
    EXPECT_DOUBLE_EQ(progress.idealTime, 500);
    EXPECT_DOUBLE_EQ(progress.idealTimeCap, 1250);
    EXPECT_DOUBLE_EQ(progress.hardTimeLimit, 2500);

    struct Case {
        int base;
        double share, factor;
    };
    const Case cases[] = {
        {0, 0.9, 1.0},           // off
        {150, 0.9, 0.6 * 1.35},  // a settled best move stops early
        {150, 0.1, 1.4 * 1.35},  // a contested one searches on
        {100, 1.0, 0.25},        // never below a quarter
    };
    for (const Case &c : cases) {
        params.timeNodeShareBase = c.base;
        progress = zeroProgress();
        progress.timeParams = &params;
        initTimeManagment(&limits, &progress);
        progress.idealTime = 1000;
        progress.idealTimeCap = 5000;
        progress.hardTimeLimit = 9000;
        progress.bestMoveShare = c.share;
        updateTimeManagment(&limits, &progress, 6);
        const double threshold = 1000 * c.factor;
        progress.startTime = getRealTime() - (threshold - 60);
        EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 0) << c.base << " " << c.share;
        progress.startTime = getRealTime() - (threshold + 60);
        EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 1) << c.base << " " << c.share;
    }

    // The hand-written evaluation's budget ignores the share
    progress.timeParams = nullptr;
    progress.startTime = getRealTime() - 500;
    EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 0);
}

// The record's stability rule shortens the threshold for each depth the
// best move held, and its trend rule lengthens it as the score falls below
// the three depths before (shortens as it rises), within its limit; mate
// scores leave the trend alone.
TEST(TimeManagement, StabilityAndScoreTrendScaleTheThreshold) {
    testSetup();
    IS_PONDERING.store(0);
    SearchParameters params = HandWrittenParameters;
    SearchLimits limits = clockLimits(10000, 100, -1);
    const Move a = makeMove(12, 28, NORMAL_MOVE), b = makeMove(11, 27, NORMAL_MOVE);

    struct Case {
        int stabilityBase, trendScale;
        int scores[4];
        bool changed;
        double factor;
    };
    const Case cases[] = {
        {0, 0, {0, 0, 0, -50}, false, 1.0},              // both off
        {120, 0, {0, 0, 0, 0}, false, 1.20 - 0.05 * 3},  // held for depths 4, 5 and 6
        {120, 0, {0, 0, 0, 0}, true, 1.20},              // changed at the last depth
        {40, 0, {0, 0, 0, 0}, false, 0.5},               // never below a half
        {0, 100, {10, 20, 30, 0}, false, 1.2},           // fell 20 below the average: 1% a centipawn
        {0, 100, {0, 0, 0, 15}, false, 0.85},
        {0, 100, {0, 0, 0, -100}, false, 1.4},  // the limit, 40%
        {0, 100, {0, 0, 0, MATE - 9}, false, 1.0},
        {120, 100, {0, 0, 0, -10}, false, (1.20 - 0.05 * 3) * 1.1},
    };
    for (const Case &c : cases) {
        params.timeStabilityBase = c.stabilityBase;
        params.timeTrendScale = c.trendScale;
        SearchProgress progress = zeroProgress();
        progress.timeParams = &params;
        initTimeManagment(&limits, &progress);
        progress.idealTimeCap = 5000;
        progress.hardTimeLimit = 9000;
        for (int depth = 1; depth <= 6; depth++) {
            progress.bestMoveAt[depth] = c.changed && depth == 6 ? b : a;
            progress.scores[depth] = depth >= 3 ? c.scores[depth - 3] : 0;
        }
        for (int depth = 4; depth <= 6; depth++) updateTimeManagment(&limits, &progress, depth);
        // The rules of every budget, tested above, are set aside
        progress.pvInstability = 0;
        progress.idealTime = 1000;
        const double threshold = 1000 * c.factor;
        SCOPED_TRACE(std::to_string(c.stabilityBase) + " " + std::to_string(c.trendScale) + " "
                     + std::to_string(c.scores[3]));
        progress.startTime = getRealTime() - (threshold - 25);
        EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 0);
        progress.startTime = getRealTime() - (threshold + 25);
        EXPECT_EQ(terminateTimeManagment(&limits, &progress, 6), 1);
    }
}

TEST(TimeManagement, HardLimitInsideTheTree) {
    testSetup();
    IS_PONDERING.store(0);
    SearchThread *pool = createThreadPool(1);
    ASSERT_NE(pool, nullptr);
    SearchThread *t = &pool[0];

    SearchLimits limits = clockLimits(60000, 0, -1);
    SearchProgress progress = zeroProgress();
    progress.hardTimeLimit = 1000;
    progress.startTime = getRealTime() - 5000;
    // The record only points at these locals, so changes to limits and progress below reach the
    // thread at once.
    t->limits = &limits;
    t->progress = &progress;

    t->depth = 2;
    // The clock is looked at when the low ten bits of nodes are all set: 1023 and 2047 qualify,
    // 1024 does not.
    t->nodes = 1023;
    EXPECT_TRUE(terminateSearchEarly(t));
    t->nodes = 2047;
    EXPECT_TRUE(terminateSearchEarly(t));

    t->nodes = 1024;  // only at the 1024-node marks
    EXPECT_FALSE(terminateSearchEarly(t));
    t->nodes = 1023;

    t->depth = 1;  // depth 1 always completes
    EXPECT_FALSE(terminateSearchEarly(t));
    t->depth = 2;

    IS_PONDERING.store(1);
    EXPECT_FALSE(terminateSearchEarly(t));
    IS_PONDERING.store(0);

    limits.usesClock = 0;  // fixed depth or infinite
    EXPECT_FALSE(terminateSearchEarly(t));
    // A fixed move time brings the hard limit back into force without a clock.
    limits.hasMoveTime = 1;
    EXPECT_TRUE(terminateSearchEarly(t));

    progress.startTime = getRealTime();  // still inside the limit
    EXPECT_FALSE(terminateSearchEarly(t));

    deleteThreadPool(pool);
}
