// setoption replies, clamping to the advertised ranges and the lines that
// must stay silent.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"
#include "../syzygy_dir.h"

namespace {
// Sends option commands to a running engine and compares the full list of lines printed before
// readyok, so an extra line fails a check just as a missing one does. Later tests also look past
// the replies, at the resident memory of the process and at a search that follows the change. Each
// test starts its own engine, so settings do not carry over from one test to the next. T is the
// reply timeout in milliseconds, before scaling by timeScale().
const int T = 10000;
}

TEST(Options, RepliesAndClamping) {
    // One command and all the lines it must print, in order. An empty reply means that the command
    // has to pass in silence.
    struct Case {
        const char *line;
        std::vector<std::string> reply;
    };
    // The rows run in order on one engine, so a setting stays until a later row changes it;
    // Threads and MultiPV end their groups at 1 again. Near misses have their own rows: "Hash
    // value abc" gets the same reply as 0, but "Hash value" with nothing after it is silent, and
    // so is a doubled space or another letter case. SyzygyPath differs, as it takes a missing
    // value as an empty path.
    const Case cases[] = {
        {"setoption name Hash value 16", {"info string set Hash to 16MB"}},
        // The largest power of two not above the value, at least 2 MB.
        {"setoption name Hash value 100", {"info string set Hash to 64MB"}},
        {"setoption name Hash value 3", {"info string set Hash to 2MB"}},
        {"setoption name Hash value 1", {"info string set Hash to 2MB"}},
        {"setoption name Hash value 0", {"info string set Hash to 2MB"}},
        {"setoption name Hash value -64", {"info string set Hash to 2MB"}},
        {"setoption name Hash value abc", {"info string set Hash to 2MB"}},
        {"setoption name Hash value 33", {"info string set Hash to 32MB"}},
        {"setoption name Threads value 4", {"info string set Threads to 4"}},
        {"setoption name Threads value 0", {"info string set Threads to 1"}},
        {"setoption name Threads value -7", {"info string set Threads to 1"}},
        {"setoption name Threads value 1", {"info string set Threads to 1"}},
        {"setoption name MultiPV value 3", {"info string set MultiPV to 3"}},
        {"setoption name MultiPV value 1000", {"info string set MultiPV to 256"}},
        {"setoption name MultiPV value 0", {"info string set MultiPV to 1"}},
        {"setoption name MultiPV value 1", {"info string set MultiPV to 1"}},
        {"setoption name ContemptDrawPenalty value 25", {"info string set ContemptDrawPenalty to 25"}},
        {"setoption name ContemptDrawPenalty value 999", {"info string set ContemptDrawPenalty to 300"}},
        {"setoption name ContemptDrawPenalty value -999", {"info string set ContemptDrawPenalty to -300"}},
        {"setoption name ContemptComplexity value -40", {"info string set ContemptComplexity to -40"}},
        {"setoption name ContemptComplexity value 101", {"info string set ContemptComplexity to 100"}},
        {"setoption name ContemptComplexity value -101", {"info string set ContemptComplexity to -100"}},
        {"setoption name MoveOverhead value 30", {"info string set MoveOverhead to 30"}},
        {"setoption name MoveOverhead value -5", {"info string set MoveOverhead to 0"}},
        {"setoption name MoveOverhead value 20000", {"info string set MoveOverhead to 10000"}},
        // Printed unsigned: a negative value shows its 32-bit pattern.
        {"setoption name SyzygyProbeDepth value -1", {"info string set SyzygyProbeDepth to 4294967295"}},
        {"setoption name SyzygyProbeDepth value 6", {"info string set SyzygyProbeDepth to 6"}},
        {"setoption name SyzygyPath value <empty>", {"info string set SyzygyPath to <empty>"}},
        {"setoption name SyzygyPath value ", {"info string set SyzygyPath to "}},
        {"setoption name SyzygyPath value", {"info string set SyzygyPath to "}},
        {"setoption name SyzygyPath value /nonexistent/veltrane-tb",
         {"info string found 0 tablebases", "info string set SyzygyPath to /nonexistent/veltrane-tb"}},
        {"setoption name UCI_Chess960 value true", {"info string set UCI_Chess960 to true"}},
        {"setoption name UCI_Chess960 value false", {"info string set UCI_Chess960 to false"}},
        {"setoption name UCI_AnalyseMode value true", {"info string set UCI_AnalyseMode to true"}},
        {"setoption name UCI_AnalyseMode value false", {"info string set UCI_AnalyseMode to false"}},
        {"setoption name Clear Hash", {"info string cleared the transposition and history tables"}},
        // Everything below is ignored without a word.
        {"setoption name UCI_AnalyseMode value on", {}},
        {"setoption name Clear", {}},
        {"setoption name Clear Hashes", {}},
        {"setoption name UCI_Chess960 value yes", {}},
        {"setoption name UCI_Chess960 value", {}},
        {"setoption name Ponder value true", {}},
        {"setoption name Ponder value false", {}},
        {"setoption name hash value 64", {}},
        {"setoption name HASH value 64", {}},
        {"setoption name threads value 2", {}},
        {"setoption name Hash value", {}},
        {"setoption name Hash  value 64", {}},
        {"setoption name Hash", {}},
        {"setoption name Unknown value 5", {}},
        {"setoption", {}},
        {"setoption  name Hash value 8", {}},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        bool ok = false;
        // The readyok that ends the transcript also proves silence: a command without a reply
        // gives an empty list as soon as readyok arrives, with no need to wait out a timeout.
        EXPECT_EQ(engine.transcript({c.line}, T * timeScale(), &ok), c.reply);
        // Fatal, because an engine that no longer answers would make each remaining row wait for
        // its full timeout.
        ASSERT_TRUE(ok);
    }
}

TEST(Options, SyzygyPathReportsTheTablesFound) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    // Has to stand before the first use of dir, which nothing else in this test declares.
    REQUIRE_TABLES(dir);
    bool ok = false;
    // A directory list separated by ';', with one entry that does not exist.
    auto lines = engine.transcript({"setoption name SyzygyPath value " + dir + ";/nonexistent"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), 2u);
    const std::string found = "info string found ";
    ASSERT_EQ(lines[0].rfind(found, 0), 0u) << lines[0];
    // atoi stops at the first character that is not a digit. Building the line again from the
    // number then checks the rest of it: "info string found 145 tablebases" gives 145 and must
    // come out the same. Text without a number gives 0 and fails the check below.
    int count = std::atoi(lines[0].c_str() + found.size());
    EXPECT_EQ(lines[0], found + std::to_string(count) + " tablebases");
    EXPECT_GT(count, 0);
    EXPECT_EQ(lines[1], "info string set SyzygyPath to " + dir + ";/nonexistent");

    // Setting the path again releases the old tables and finds the same ones.
    lines = engine.transcript({"setoption name SyzygyPath value " + dir}, T * timeScale(), &ok);
    // The count must match the first one although "/nonexistent" is gone from the list, since that
    // entry added no tables. Tables kept from the first setting and counted again would make it
    // larger.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], found + std::to_string(count) + " tablebases");

    // With tables loaded, a search in a covered ending still answers normally.
    lines = engine.transcript({"position fen 8/8/8/4k3/8/8/3QK3/8 w - - 0 1"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(engine.send("go depth 6"));
    std::string best;
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best));
    EXPECT_TRUE(parseBestmove(best, nullptr, nullptr)) << best;
    // a1a1 has the form of a move but starts and ends on the same square, so it is ruled out by
    // name in addition to the check of the line's form.
    EXPECT_NE(best, "bestmove a1a1 ");

    // "<empty>" unloads them: only the confirmation is printed.
    lines = engine.transcript({"setoption name SyzygyPath value <empty>"}, T * timeScale(), &ok);
    EXPECT_EQ(lines, std::vector<std::string>{"info string set SyzygyPath to <empty>"});
}

// A large table is in memory, every page of it, by the time readyok comes:
// the first searches after it must not pay for touching it.
TEST(Options, LargeHashIsBackedByMemoryBeforeReadyok) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    // Gets 30 seconds instead of T, because readyok may come only after the whole table has been
    // touched.
    auto lines = engine.transcript({"setoption name Hash value 256"}, 30000 * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines, std::vector<std::string>{"info string set Hash to 256MB"});
    // VmRSS is given in kB, so 256 MB is 262144. The program's other memory comes on top of the
    // table, which makes the table's size alone a valid lower bound.
    EXPECT_GE(engine.procStatus("VmRSS"), 256L * 1024) << "kB resident";
    // Set small again, the large table's memory is given back.
    engine.transcript({"setoption name Hash value 16"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    // 200 MB is below the size of the old table, so the check fails if that table is still
    // resident, yet it leaves ample room for the 16 MB one and the rest of the process.
    EXPECT_LT(engine.procStatus("VmRSS"), 200L * 1024) << "kB resident";
}

// More threads than the machine has processors: taken, and said.
TEST(Options, ThreadsBeyondTheProcessorsAreTakenWithAWarning) {
    // The standard library returns 0 when it cannot tell the number, and then there is no limit to
    // go beyond.
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors == 0) GTEST_SKIP() << "the processor count is unknown here";
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    // One more than the processors is the smallest number that must bring the warning: with 8
    // processors, 9 threads. Setting exactly 8 afterwards must print the confirmation alone, which
    // fixes the limit from both sides.
    const std::string many = std::to_string(processors + 1);
    auto lines = engine.transcript({"setoption name Threads value " + many}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "info string " + many + " threads are more than the " + std::to_string(processors)
                            + " logical processors of this machine; searches will be slower per thread and may "
                              "overrun short clocks");
    EXPECT_EQ(lines[1], "info string set Threads to " + many);
    lines = engine.transcript({"setoption name Threads value " + std::to_string(processors)}, T * timeScale(), &ok);
    EXPECT_EQ(lines, std::vector<std::string>{"info string set Threads to " + std::to_string(processors)});
}

// The largest pool is had at once, and idle threads cost no memory until
// they search: a new game must not commit gigabytes for them.
TEST(Options, TheLargestPoolCommitsMemoryOnlyAsItSearches) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    // 99999 is cut to 2048, the largest pool. The ucinewgame after it is part of the check,
    // because resetting for a new game must not touch the memory of threads that have not
    // searched.
    auto lines = engine.transcript({"setoption name Threads value 99999", "ucinewgame"}, 30000 * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, since a warning about the processor count can come before
    // it. Too little memory is a property of the machine, so the test is skipped and not failed.
    if (lines.back() == "info string not enough memory for 2048 threads, keeping 1")
        GTEST_SKIP() << "this machine has too little free memory for 2048 search threads";
    EXPECT_EQ(lines.back(), "info string set Threads to 2048");
    // The limit is 1 GB in kB. Spread over 2048 threads it allows 512 kB each, with the hash table
    // and the program itself included.
    EXPECT_LT(engine.procStatus("VmRSS"), 1024L * 1024) << "kB resident";
    lines =
        engine.transcript({"setoption name Threads value 1", "position startpos", "go depth 2"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    std::string best;
    EXPECT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best));
}
