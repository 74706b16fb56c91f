#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "board_test_util.h"
#include "test_setup.h"

namespace {
// Standard and Chess960 positions rich in castling, en passant and promotions.
const char *const Positions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1",
    "r5kr/pppppppp/8/8/8/8/PPPPPPPP/R5KR w HAha - 0 1",
    "r3kr2/pppppppp/8/8/8/8/PPPPPPPP/R3KR2 w FAfa - 0 1",
    "r4kr1/pppppppp/8/8/8/8/PPPPPPPP/R4KR1 w GAga - 0 1",
    "2rk3r/pppppppp/8/8/8/8/PPPPPPPP/2RK3R w HChc - 0 1",
    "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1",
};

Move findMove(Board &b, const char *text) {
    Move moves[MOVE_LIST_SIZE];
    int n = genAllLegalMoves(&b, moves);
    for (int i = 0; i < n; i++) {
        char s[6];
        moveToString(moves[i], s, b.chess960);
        if (std::string(s) == text) return moves[i];
    }
    return NONE_MOVE;
}

// Plays text moves on the board; fails the test on an unknown move.
void play(Board &b, std::vector<UndoInfo> &undos, std::initializer_list<const char *> moves) {
    for (const char *text : moves) {
        Move m = findMove(b, text);
        ASSERT_NE(m, NONE_MOVE) << text << " in " << fenOf(b);
        undos.emplace_back();
        applyMove(&b, m, &undos.back());
    }
}

// The fields a from-scratch set-up computes agree with the incremental ones.
::testing::AssertionResult matchesFreshSetup(const Board &b) {
    Board fresh = boardOf(fenOf(b).c_str(), b.chess960);
    if (fresh.hash != b.hash) return ::testing::AssertionFailure() << "hash of " << fenOf(b);
    if (fresh.pkhash != b.pkhash) return ::testing::AssertionFailure() << "pkhash of " << fenOf(b);
    if (fresh.psqtmat != b.psqtmat) return ::testing::AssertionFailure() << "psqtmat of " << fenOf(b);
    if (fresh.kingAttackers != b.kingAttackers) return ::testing::AssertionFailure() << "kingAttackers of " << fenOf(b);
    if (fresh.castleRooks != b.castleRooks) return ::testing::AssertionFailure() << "castleRooks of " << fenOf(b);
    if (fresh.epSquare != b.epSquare) return ::testing::AssertionFailure() << "epSquare of " << fenOf(b);
    return boardConsistent(b);
}
}  // namespace

// Random legal games with null moves mixed in: every position matches a
// fresh set-up, and unwinding restores every earlier board bit for bit.
TEST(MakeUnmake, RandomGamesRestoreEveryField) {
    testSetup();
    std::mt19937 rng(77);
    int seenType[4] = {}, nulls = 0, chess960Castles = 0;
    for (int game = 0; game < 300; game++) {
        const char *fen = Positions[game % (sizeof Positions / sizeof *Positions)];
        Board b = boardOf(fen);
        std::vector<Board> before;
        std::vector<Move> played;
        std::vector<UndoInfo> undos(200);
        for (int ply = 0; ply < 120; ply++) {
            Move moves[MOVE_LIST_SIZE];
            int n = genAllLegalMoves(&b, moves);
            bool null = !b.kingAttackers && rng() % 8 == 0;
            if (!n && !null) break;
            before.push_back(b);
            if (null) {
                applyNullMove(&b, &undos[ply]);
                played.push_back(NULL_MOVE);
                nulls++;
            } else {
                // Prefer the rarer move types so each game exercises them
                Move m = moves[rng() % n];
                for (int i = 0; i < n; i++)
                    if (moveType(moves[i]) != NORMAL_MOVE && rng() % 2) m = moves[i];
                applyMove(&b, m, &undos[ply]);
                played.push_back(m);
                seenType[moveType(m)]++;
                chess960Castles += moveType(m) == CASTLE_MOVE && b.chess960;
            }
            ASSERT_TRUE(matchesFreshSetup(b)) << fen << " after " << ply;
            ASSERT_EQ(b.numMoves, ply + 1);
            ASSERT_EQ(b.history[ply], before.back().hash);
        }
        for (int ply = (int)played.size() - 1; ply >= 0; ply--) {
            if (played[ply] == NULL_MOVE)
                revertNullMove(&b, &undos[ply]);
            else
                revertMove(&b, played[ply], &undos[ply]);
            ASSERT_TRUE(boardsIdentical(b, before[ply])) << fen << " ply " << ply;
        }
    }
    for (int t = 0; t < 4; t++) EXPECT_GT(seenType[t], 50) << "move type " << t;
    EXPECT_GT(nulls, 50);
    EXPECT_GT(chess960Castles, 20);
}

// Chess960 castles where the king stays, the rook stays, or the two trade squares.
TEST(MakeUnmake, Chess960CastlesLandOnTheRightSquares) {
    testSetup();
    struct Case {
        const char *fen, *move, *after;
        int chess960 = 1;
    };
    const Case cases[] = {
        {"r5kr/pppppppp/8/8/8/8/PPPPPPPP/R5KR w HAha - 0 1", "g1h1", "r5kr/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 b ha - 1 1"},
        {"r5kr/pppppppp/8/8/8/8/PPPPPPPP/R5KR w HAha - 0 1", "g1a1", "r5kr/pppppppp/8/8/8/8/PPPPPPPP/2KR3R b ha - 1 1"},
        {"r3kr2/pppppppp/8/8/8/8/PPPPPPPP/R3KR2 w FAfa - 0 1", "e1f1",
         "r3kr2/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 b fa - 1 1"},
        {"r4kr1/pppppppp/8/8/8/8/PPPPPPPP/R4KR1 w GAga - 0 1", "f1g1",
         "r4kr1/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 b ga - 1 1"},
        {"2rk3r/pppppppp/8/8/8/8/PPPPPPPP/2RK3R w HChc - 0 1", "d1c1",
         "2rk3r/pppppppp/8/8/8/8/PPPPPPPP/2KR3R b hc - 1 1"},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 b GBgb - 0 1", "e8b8",
         "2kr2r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GB - 1 2"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RN2K2R w KQkq - 0 1", "e1g1",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RN3RK1 b kq - 1 1", 0},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen, c.chess960);
        Board start = b;
        Move m = findMove(b, c.move);
        ASSERT_NE(m, NONE_MOVE) << c.fen << " " << c.move;
        EXPECT_EQ(moveType(m), CASTLE_MOVE);
        UndoInfo u;
        applyMove(&b, m, &u);
        EXPECT_EQ(fenOf(b), c.after) << c.fen;
        EXPECT_TRUE(matchesFreshSetup(b)) << c.fen;
        revertMove(&b, m, &u);
        EXPECT_TRUE(boardsIdentical(b, start)) << c.fen;
    }
}

// A reply that checks and leaves no legal answer is a mate; one that only
// leaves no move (stalemate) is not, nor is a move that itself ends the game.
TEST(MateInOne, RepliesThatMate) {
    testSetup();
    struct Case {
        const char *fen, *move;
        bool allows;
        int chess960 = 0;
    };
    const Case cases[] = {
        {"4r1k1/5ppp/8/8/3R4/8/5PPP/6K1 w - - 0 1", "d4d7", true},   // ...Re1
        {"4r1k1/5ppp/8/8/3R4/8/5PPP/6K1 w - - 0 1", "d4d1", false},  // the rook guards e1
        {"4r1k1/5ppp/8/8/3R4/8/5PPP/6K1 w - - 0 1", "h2h3", false},  // a square for the king
        {"6k1/8/8/8/8/8/1p4PP/2R4K w - - 0 1", "c1a1", true},        // ...bxa1=Q
        {"6k1/8/8/8/8/8/1p4PP/2R4K w - - 0 1", "g2g3", false},
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "d1d8", false},  // mates: no reply at all
        {"K7/P1k5/8/7p/8/8/7P/8 w - - 0 1", "h2h4", false},        // ...Kc8 only stalemates
        // Chess960: castling beside the rook walks into ...Qxh2
        {"k7/8/3b4/8/7q/8/5PPP/4K1R1 w G - 0 1", "e1g1", true, 1},
        {"k7/8/3b4/8/7q/8/5PPP/4K1R1 w G - 0 1", "e1d1", false, 1},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen, c.chess960);
        const Board start = b;
        const Move m = findMove(b, c.move);
        ASSERT_NE(m, NONE_MOVE) << c.fen << " " << c.move;
        EXPECT_EQ(moveAllowsMateInOne(&b, m) != 0, c.allows) << c.fen << " " << c.move;
        EXPECT_TRUE(boardsIdentical(b, start)) << c.fen << " " << c.move;
    }
}

TEST(MakeUnmake, CastlingRightsAndCounters) {
    testSetup();
    struct Case {
        const char *fen, *move, *after;
    };
    const Case cases[] = {
        // king move clears both rights of its colour
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 10", "e1d1", "r3k2r/8/8/8/8/8/8/R2K3R b kq - 4 10"},
        // a rook leaving its square, and a rook captured there, clear one right each
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 10", "a1a8", "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 10"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 10", "h8h1", "r3k3/8/8/8/8/8/8/R3K2r w Qq - 0 11"},
        // a promotion capturing a rook on its castling square
        {"r3k2r/1P6/8/8/8/8/8/4K3 w kq - 0 1", "b7a8q", "Q3k2r/8/8/8/8/8/8/4K3 b k - 0 1"},
        {"r3k2r/1P6/8/8/8/8/8/4K3 w kq - 0 1", "b7a8n", "N3k2r/8/8/8/8/8/8/4K3 b k - 0 1"},
        // a pawn move resets the counter; Black's move adds to the full-move number
        {"4k3/4p3/8/8/8/8/8/4K3 b - - 7 1", "e7e6", "4k3/8/4p3/8/8/8/8/4K3 w - - 0 2"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 7 1", "e1e2", "4k3/8/8/8/8/8/4K3/8 b - - 8 1"},
        // en passant removes the pawn behind the landing square
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", "4k3/8/3P4/8/8/8/8/4K3 b - - 0 2"},
        {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 2", "e4d3", "4k3/8/8/8/8/3p4/8/4K3 w - - 0 3"},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen);
        Board start = b;
        Move m = findMove(b, c.move);
        ASSERT_NE(m, NONE_MOVE) << c.fen << " " << c.move;
        UndoInfo u;
        applyMove(&b, m, &u);
        EXPECT_EQ(fenOf(b), c.after) << c.fen << " " << c.move;
        EXPECT_TRUE(matchesFreshSetup(b)) << c.fen;
        revertMove(&b, m, &u);
        EXPECT_TRUE(boardsIdentical(b, start)) << c.fen;
    }

    // White's move keeps the full-move number, Black's reply raises it
    Board b = boardOf(StartPosition);
    std::vector<UndoInfo> undos;
    play(b, undos, {"e2e4"});
    EXPECT_EQ(b.fullMoveCounter, 1);
    play(b, undos, {"e7e5"});
    EXPECT_EQ(b.fullMoveCounter, 2);
}

// A double push leaves an en passant square only when an enemy pawn stands
// beside the landing square, pinned or not.
TEST(MakeUnmake, EnPassantSquareOnlyNextToAnEnemyPawn) {
    testSetup();
    struct Case {
        const char *fen, *move;
        int ep;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e2e4", -1},
        {"4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1", "e2e4", 20},
        {"4k3/8/8/8/5p2/8/4P3/4K3 w - - 0 1", "e2e4", 20},
        {"3k4/8/8/8/3p4/8/4P3/3RK3 w - - 0 1", "e2e4", 20},  // d4 pawn pinned on the d-file
        {"4k3/8/8/8/3P4/8/4P3/4K3 w - - 0 1", "e2e4", -1},   // own pawn beside
        {"4k3/8/8/8/8/3p4/4P3/4K3 w - - 0 1", "e2e4", -1},   // enemy pawn on the wrong rank
        {"4k3/8/8/8/p7/8/7P/4K3 w - - 0 1", "h2h4", -1},     // no wrap from h to a
        {"4k3/8/8/8/1p6/8/P7/4K3 w - - 0 1", "a2a4", 16},
        {"4k3/4p3/8/3P4/8/8/8/4K3 b - - 0 1", "e7e5", 44},
        {"4k3/4p3/8/8/8/8/8/4K3 b - - 0 1", "e7e5", -1},
        {"4k3/p7/8/7P/8/8/8/4K3 b - - 0 1", "a7a5", -1},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen);
        UndoInfo u;
        Move m = findMove(b, c.move);
        ASSERT_NE(m, NONE_MOVE) << c.fen;
        applyMove(&b, m, &u);
        EXPECT_EQ(b.epSquare, c.ep) << c.fen;
        EXPECT_TRUE(boardConsistent(b)) << c.fen;  // the key carries the en passant term exactly then
    }
}

TEST(MoveText, UciForms) {
    testSetup();
    struct Case {
        Move move;
        int chess960;
        const char *text;
    };
    const Case cases[] = {
        {makeMove(4, 7, CASTLE_MOVE), 0, "e1g1"},
        {makeMove(4, 7, CASTLE_MOVE), 1, "e1h1"},
        {makeMove(4, 0, CASTLE_MOVE), 0, "e1c1"},
        {makeMove(60, 56, CASTLE_MOVE), 0, "e8c8"},
        {makeMove(57, 62, CASTLE_MOVE), 0, "b8g8"},
        {makeMove(48, 56, PROMOTION_MOVE, 0), 0, "a7a8n"},
        {makeMove(48, 57, PROMOTION_MOVE, 1), 0, "a7b8b"},
        {makeMove(9, 0, PROMOTION_MOVE, 2), 0, "b2a1r"},
        {makeMove(9, 0, PROMOTION_MOVE, 3), 1, "b2a1q"},
        {makeMove(36, 43, ENPASS_MOVE), 0, "e5d6"},
        {makeMove(12, 28, NORMAL_MOVE), 0, "e2e4"},
        {NONE_MOVE, 0, "a1a1"},
        {NULL_MOVE, 0, "d2a1"},
    };
    for (const Case &c : cases) {
        char text[8];
        memset(text, 'x', sizeof text);
        moveToString(c.move, text, c.chess960);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Draws, FiftyMoveRuleComesFirst) {
    testSetup();
    // Black is mated; the fifty-move rule still decides at 100
    Board mated = boardOf("R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80");
    Move moves[MOVE_LIST_SIZE];
    ASSERT_EQ(genAllLegalMoves(&mated, moves), 0);
    EXPECT_EQ(boardIsDrawn(&mated, 0), 1);
    Board at99 = boardOf("R5k1/5ppp/8/8/8/8/8/6K1 b - - 99 80");
    EXPECT_EQ(boardIsDrawn(&at99, 0), 0);
    Board knight = boardOf("4k3/8/8/8/8/8/8/4KN2 w - - 99 80");
    EXPECT_EQ(boardIsDrawn(&knight, 0), 1);  // by material
}

// Root at the start position; the search line shuffles knights.
TEST(Draws, RepetitionInsideTheLineAndBeforeTheRoot) {
    testSetup();
    Board b = boardOf(StartPosition);
    std::vector<UndoInfo> undos;
    play(b, undos, {"g1f3", "g8f6", "f3g1", "f6g8"});
    // The start position again: it is the root (height 4) or lies before it
    // (height 0 to 3), so one earlier occurrence is not enough.
    for (int height = 0; height <= 4; height++) EXPECT_EQ(boardIsDrawn(&b, height), 0) << height;

    play(b, undos, {"g1f3"});
    // After Nf3 for the second time: inside the line when the first Nf3 came
    // after the root (height 5 means the root was the start position).
    EXPECT_EQ(boardIsDrawn(&b, 5), 1);
    EXPECT_EQ(boardIsDrawn(&b, 4), 0);
    EXPECT_EQ(boardIsDrawn(&b, 0), 0);

    play(b, undos, {"g8f6", "f3g1", "f6g8"});
    // Third time the start position stands on the board: a draw from any root
    for (int height = 0; height <= 8; height++) EXPECT_EQ(boardIsDrawn(&b, height), 1) << height;
}

TEST(Draws, InsufficientMaterial) {
    testSetup();
    struct Case {
        const char *fen;
        int drawn;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 1},   {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", 1},
        {"4k3/8/8/8/8/8/8/4KB2 b - - 0 1", 1},  {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", 1},
        {"3nkn2/8/8/8/8/8/8/4K3 w - - 0 1", 1}, {"4kn2/8/8/8/8/8/8/4KB2 w - - 0 1", 0},
        {"4kn2/8/8/8/8/8/8/4KN2 w - - 0 1", 0}, {"4k3/8/8/8/8/8/8/3BKB2 w - - 0 1", 0},
        {"4k3/8/8/8/8/8/8/3BKN2 w - - 0 1", 0}, {"4k3/8/8/8/8/8/8/2NNKN2 w - - 0 1", 0},
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0}, {"4k3/8/8/8/8/8/8/4KR2 w - - 0 1", 0},
        {"4k3/8/8/8/8/8/8/4KQ2 w - - 0 1", 0},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen);
        EXPECT_EQ(boardIsDrawn(&b, 0), c.drawn) << c.fen;
    }
}

// A GUI may send hundreds of reversible moves; the history keeps the newest
// keys and still sees the repetitions that matter.
TEST(History, LongShufflesKeepTheNewestKeys) {
    testSetup();
    Board b = boardOf(StartPosition);
    const char *shuffle[4] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    std::vector<uint64_t> keys;
    for (int ply = 0; ply < 600; ply++) {
        keys.push_back(b.hash);
        UndoInfo u;
        Move m = findMove(b, shuffle[ply % 4]);
        ASSERT_NE(m, NONE_MOVE);
        applyMove(&b, m, &u);
        boardTrimHistory(&b);
        ASSERT_LT(b.numMoves, HISTORY_CAPACITY);
    }
    ASSERT_EQ(b.halfMoveCounter, 600);
    for (int i = 0; i < b.numMoves; i++) ASSERT_EQ(b.history[i], keys[keys.size() - b.numMoves + i]) << i;
    EXPECT_EQ(boardDrawnByRepetition(&b, 0), 1);

    // A fresh position after the shuffles is no repetition, and a search of
    // two hundred plies on top stays inside the record and finds its own.
    UndoInfo undos[200];
    Move m = findMove(b, "b1c3");
    applyMove(&b, m, &undos[0]);
    boardTrimHistory(&b);
    EXPECT_EQ(boardDrawnByRepetition(&b, 0), 0);
    const char *search[4] = {"b8c6", "c3b1", "c6b8", "b1c3"};
    std::vector<Move> line;
    for (int ply = 0; ply < 199; ply++) {
        Move s = findMove(b, search[ply % 4]);
        ASSERT_NE(s, NONE_MOVE);
        applyMove(&b, s, &undos[ply + 1]);
        line.push_back(s);
        ASSERT_LE(b.numMoves, HISTORY_CAPACITY);
        // five plies in, the line has repeated its own first position
        if (ply == 4) {
            EXPECT_EQ(boardDrawnByRepetition(&b, 5), 1);
            EXPECT_EQ(boardDrawnByRepetition(&b, 4), 0);
        }
    }
    for (int ply = 198; ply >= 0; ply--) revertMove(&b, line[ply], &undos[ply + 1]);
    EXPECT_TRUE(boardConsistent(b));
}
