// The engine must answer within its clock however little is left.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Sends one go and returns the bestmove's move text ("" on timeout) and the
// time from sending the line to reading the answer.
std::string timedGo(EngineProcess &engine, const std::string &go, long long *took) {
    // The clock starts before the send, so the measured time also covers the pipe and the engine's
    // parsing of the command, as a real opponent's clock would.
    auto sent = Clock::now();
    std::string line, best;
    // On a failed send or a timeout the function returns before writing to took, so callers set it
    // to 0 first and must check for an empty move before trusting it.
    if (!engine.send(go) || !engine.waitFor("bestmove", 10000, &line)) return "";
    *took = msSince(sent);
    // A bestmove line that does not parse also gives "", so the callers' one emptiness check
    // covers both failures.
    if (!parseBestmove(line, &best, nullptr)) return "";
    return best;
}

}  // namespace

TEST(TimePressure, AnswersWithinAShortClock) {
    if (slowEngine()) GTEST_SKIP() << "wall-clock limits mean nothing under a sanitizer";
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    struct Case {
        const char *position;
        const char *go;
        long long limit;
    };
    // Each limit is the mover's remaining time in milliseconds without the increment: with 50 ms
    // left and 10 ms to come, the answer must arrive in under 50, not 60.
    const Case cases[] = {
        {"position startpos", "go wtime 100 btime 100", 100},
        {"position startpos moves e2e4", "go wtime 100 btime 100", 100},
        {"position startpos", "go wtime 50 btime 50 winc 10 binc 10", 50},
        {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "go wtime 300 btime 300",
         300},
        {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
         "go wtime 1000 btime 1000 movestogo 1", 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.position) + " / " + c.go);
        for (int i = 0; i < 10; i++) {
            ASSERT_TRUE(engine.send(c.position));
            long long took = 0;
            std::string best = timedGo(engine, c.go, &took);
            ASSERT_FALSE(best.empty());
            // Every position above has legal moves, so the null move would be a wrong answer here,
            // not the end of a game.
            EXPECT_NE(best, "0000");
            EXPECT_LT(took, c.limit);
        }
    }
}

TEST(TimePressure, SelfPlayAtTinyClocksNeverLosesOnTime) {
    if (slowEngine()) GTEST_SKIP() << "wall-clock limits mean nothing under a sanitizer";
    // Games of 1 s + 10 ms and of 200 ms + 10 ms, a few hundred moves in all.
    struct Control {
        long long base, inc;
    };
    const Control controls[] = {{1000, 10}, {200, 10}};
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    int moves = 0;
    for (const auto &tc : controls) {
        int movesBefore = moves;
        // The 150-move budget is counted per control, so the first cannot use up the second's
        // share. It is checked only between games: one started at 149 moves may still add 120.
        for (int game = 0; game < 8 && moves - movesBefore < 150; game++) {
            SCOPED_TRACE("base " + std::to_string(tc.base) + " game " + std::to_string(game));
            ASSERT_TRUE(engine.send("ucinewgame"));
            // Index 0 is White and 1 is Black, matching ply % 2 because every game begins from the
            // start position.
            long long clock[2] = {tc.base, tc.base};
            std::string moveList;
            for (int ply = 0; ply < 120; ply++) {
                int side = ply % 2;
                ASSERT_TRUE(engine.send("position startpos" + (moveList.empty() ? "" : " moves" + moveList)));
                std::string go = "go wtime " + std::to_string(clock[0]) + " btime " + std::to_string(clock[1])
                                 + " winc " + std::to_string(tc.inc) + " binc " + std::to_string(tc.inc);
                long long took = 0;
                std::string best = timedGo(engine, go, &took);
                ASSERT_FALSE(best.empty()) << "no bestmove at ply " << ply;
                if (best == "0000") break;  // mate or stalemate on the board
                EXPECT_LT(took, clock[side]) << "ply " << ply << " (" << go << ")";
                // EXPECT_LT records the failure but carries on, so the test ends here rather than
                // send a spent clock in later commands.
                if (took >= clock[side]) return;
                // The increment is credited only after the move has been judged: with 200 ms left
                // and 12 used, the side goes on with 198.
                clock[side] += tc.inc - took;
                moveList += " " + best;
                moves++;
            }
        }
    }
    // Guards against games that end so early that hardly any moves were timed.
    EXPECT_GE(moves, 300);
}

TEST(TimePressure, StrengthLimitPlaysLegalMovesOnTime) {
    if (slowEngine()) GTEST_SKIP() << "wall-clock limits mean nothing under a sanitizer";
    // Self-play of the weaker player at 1 s + 10 ms, at both ends of the
    // range and between: every move must be legal (it changes the board the
    // engine shows) and come within the clock.
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.send("setoption name UCI_LimitStrength value true"));
    int moves = 0;
    for (int elo : {1350, 2000, 2850}) {
        SCOPED_TRACE("UCI_Elo " + std::to_string(elo));
        ASSERT_TRUE(engine.send("setoption name UCI_Elo value " + std::to_string(elo)));
        ASSERT_TRUE(engine.send("ucinewgame"));
        long long clock[2] = {1000, 1000};
        // The board shown before any move is the baseline that the first move is compared with.
        std::string moveList, fen = printedFen(engine, 10000);
        for (int ply = 0; ply < 100; ply++) {
            const int side = ply % 2;
            ASSERT_TRUE(engine.send("position startpos" + (moveList.empty() ? "" : " moves" + moveList)));
            std::string go =
                "go wtime " + std::to_string(clock[0]) + " btime " + std::to_string(clock[1]) + " winc 10 binc 10";
            long long took = 0;
            std::string best = timedGo(engine, go, &took);
            ASSERT_FALSE(best.empty()) << "no bestmove at ply " << ply;
            if (best == "0000") break;
            EXPECT_LT(took, clock[side]) << "ply " << ply << " (" << go << ")";
            if (took >= clock[side]) return;
            clock[side] += 10 - took;
            moveList += " " + best;
            // The list is sent again with the new move included. A legal move at least passes the
            // turn, so an unchanged FEN means the engine did not accept its own move.
            ASSERT_TRUE(engine.send("position startpos moves" + moveList));
            std::string next = printedFen(engine, 10000);
            ASSERT_NE(next, fen) << "illegal move " << best << " at ply " << ply;
            fen = next;
            moves++;
        }
    }
    // Three games of at most 100 plies could give 300 moves; the low floor leaves room for early
    // mates.
    EXPECT_GE(moves, 60);
}
