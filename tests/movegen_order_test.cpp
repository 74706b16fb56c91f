#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board_test_util.h"
#include "test_setup.h"

namespace {
std::string listText(const Move *moves, int n, int chess960 = 0) {
    std::string out;
    for (int i = 0; i < n; i++) {
        char s[6];
        moveToString(moves[i], s, chess960);
        if (i) out += ' ';
        out += s;
        if (moveType(moves[i]) == ENPASS_MOVE) out += "(ep)";
        if (moveType(moves[i]) == CASTLE_MOVE) out += "(o-o)";
    }
    return out;
}

std::string noisyText(const Board &b) {
    Move moves[MOVE_LIST_SIZE];
    return listText(moves, genAllNoisyMoves(&b, moves), b.chess960);
}

std::string quietText(const Board &b) {
    Move moves[MOVE_LIST_SIZE];
    return listText(moves, genAllQuietMoves(&b, moves), b.chess960);
}
}  // namespace

// Lists worked out by hand from the generation rules: en passant, pawn
// captures by direction, promotion pushes, promotion captures, knights,
// diagonal sliders, straight sliders, king; then pushes, double pushes,
// pieces, king, castling; every set lowest square first.
TEST(MoveOrder, NoisyAndQuietListsInGenerationOrder) {
    testSetup();
    struct Case {
        const char *fen, *noisy, *quiet;
    };
    const Case cases[] = {
        {"1n5k/P7/8/2PpP2b/p1p5/1Pr4n/5nP1/1N1QK2R w - d6 0 1",
         "c5d6(ep) e5d6(ep) b3a4 g2h3 b3c4 a7a8q a7a8r a7a8b a7a8n a7b8q a7b8r a7b8b a7b8n "
         "b1c3 d1h5 d1d5 h1h3 e1f2",
         "g2g3 b3b4 c5c6 e5e6 g2g4 b1d2 b1a3 d1c2 d1e2 d1f3 d1g4 d1c1 d1d2 d1d3 d1d4 "
         "h1f1 h1g1 h1h2 e1f1 e1d2 e1e2"},
        {"r3k2r/p6p/8/8/3p4/2P1P3/8/4K3 b kq - 0 1", "d4e3 d4c3",
         "d4d3 a7a6 h7h6 a7a5 h7h5 a8b8 a8c8 a8d8 h8f8 h8g8 e8d7 e8e7 e8f7 e8d8 e8f8 e8c8(o-o) e8g8(o-o)"},
        // double check: the king alone moves, to every empty neighbour
        {"4r1k1/8/8/8/8/3n4/8/R3K2R w KQ - 0 1", "", "e1d1 e1f1 e1d2 e1e2 e1f2"},
        // knight check: its capture and every promotion; quiet moves only for the king
        {"4k3/1P6/8/8/8/3n4/4P3/R3K2R w KQ - 0 1", "e2d3 b7b8q b7b8r b7b8b b7b8n", "e1d1 e1f1 e1d2 e1f2"},
        // bishop check: capture of the checker, blocks on b4, c3 and d2 (a double push among them)
        {"4k3/8/8/b7/8/8/1PP5/RN2K2R w K - 0 1", "a1a5", "c2c3 b2b4 b1d2 b1c3 e1d1 e1f1 e1d2 e1e2 e1f2"},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen);
        EXPECT_EQ(noisyText(b), c.noisy) << c.fen;
        EXPECT_EQ(quietText(b), c.quiet) << c.fen;
    }
}

// Castling through an attacked square is never generated; an attacked
// destination is generated and then fails the legality test.
TEST(MoveOrder, CastlingAndAttackedSquares) {
    testSetup();
    struct Case {
        const char *fen;
        const char *quietCastles;
        const char *legalCastles;
    };
    const Case cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1a1 e1h1", "e1a1 e1h1"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1 e1h1", "e1a1 e1h1"},
        {"5rk1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1", "e1a1"},             // f1 attacked
        {"3k2r1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1 e1h1", "e1a1"},       // only g1 attacked
        {"1r4k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1 e1h1", "e1a1 e1h1"},  // b1 may be attacked
        {"2r3k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1 e1h1", "e1h1"},
        {"3r2k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1h1", "e1h1"},
        {"4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1", "", ""},  // blocked
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "", ""},
        {"4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "e1h1", "e1h1"},
        {"4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1", "", ""},  // in check
        {"4k3/8/8/8/1b6/8/8/R3K2R w KQ - 0 1", "", ""},  // in check
        // Chess960: pieces standing on the destinations, king on its square already
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", "e1b1 e1g1", "e1b1 e1g1"},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1RB1K1R1 w GBgb - 0 1", "e1g1", "e1g1"},  // c1 blocked
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R1BK1R1 w GBgb - 0 1", "e1g1", "e1g1"},  // d1 blocked
        {"r5kr/pppppppp/8/8/8/8/PPPPPPPP/R5KR w HAha - 0 1", "g1a1 g1h1", "g1a1 g1h1"},
        {"r5kr/pppppppp/8/8/8/8/PPPPPPPP/R4BKR w HAha - 0 1", "", ""},  // f1 taken
        {"r5kr/pppppppp/8/8/8/8/PPPPPPPP/RB4KR w HAha - 0 1", "g1h1", "g1h1"},
        {"r4kr1/pppppppp/8/8/8/8/PPPPPPPP/R4KR1 w GAga - 0 1", "f1a1 f1g1", "f1a1 f1g1"},
        {"r4k1r/ppppppr1/8/8/8/8/PPPPPP1P/R4K1R w HAha - 0 1", "f1a1 f1h1",
         "f1a1"},  // g1 attacked: only the destination
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8 e8h8", "e8a8 e8h8"},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen, 1);
        ASSERT_EQ(boardValidationError(&b), nullptr) << c.fen;
        Move moves[MOVE_LIST_SIZE];
        std::string quiet, legal;
        int n = genAllQuietMoves(&b, moves);
        for (int i = 0; i < n; i++)
            if (moveType(moves[i]) == CASTLE_MOVE) quiet += (quiet.empty() ? "" : " ") + listText(&moves[i], 1, 1);
        n = genAllLegalMoves(&b, moves);
        for (int i = 0; i < n; i++)
            if (moveType(moves[i]) == CASTLE_MOVE) legal += (legal.empty() ? "" : " ") + listText(&moves[i], 1, 1);
        auto strip = [](std::string s) {
            for (size_t at; (at = s.find("(o-o)")) != std::string::npos;) s.erase(at, 5);
            return s;
        };
        EXPECT_EQ(strip(quiet), c.quietCastles) << c.fen;
        EXPECT_EQ(strip(legal), c.legalCastles) << c.fen;
    }
}

namespace {
// Positions to test pseudo-legality on: set-ups plus positions reached by
// random play from them.
std::vector<Board> samplePositions() {
    const char *fens[] = {
        StartPosition,
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "1n5k/P7/8/2PpP2b/p1p5/1Pr4n/5nP1/1N1QK2R w - d6 0 1",
        "r3k2r/p6p/8/8/3p4/2P1P3/8/4K3 b kq - 0 1",
        "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1",
        "r4kr1/8/8/8/8/8/8/R4KR1 w GAga - 0 1",
        "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",
        "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 2",
        "P3k3/8/8/8/8/8/8/p3K3 w - - 0 1",
        "4r1k1/8/8/8/8/3n4/8/R3K2R w KQ - 0 1",
        "4k3/1P6/8/8/8/3n4/4P3/R3K2R w KQ - 0 1",
    };
    std::vector<Board> out;
    std::mt19937 rng(5);
    for (const char *fen : fens) {
        Board b = boardOf(fen);
        out.push_back(b);
        for (int walk = 0; walk < 3; walk++) {
            Board w = b;
            UndoInfo u;
            for (int ply = 0; ply < 12; ply++) {
                Move moves[MOVE_LIST_SIZE];
                int n = genAllLegalMoves(&w, moves);
                if (!n) break;
                applyMove(&w, moves[rng() % n], &u);
                w.numMoves = 0;
            }
            out.push_back(w);
        }
    }
    return out;
}
}  // namespace

// Every generated move passes; when not in check nothing else among all
// 16-bit values does. Each noisy move is tactical and each quiet one is not.
TEST(PseudoLegal, AcceptsExactlyTheGeneratedMoves) {
    testSetup();
    int checked = 0, inCheck = 0;
    for (const Board &b : samplePositions()) {
        Move moves[MOVE_LIST_SIZE];
        int noisy = genAllNoisyMoves(&b, moves);
        int total = noisy + genAllQuietMoves(&b, moves + noisy);
        std::set<Move> generated(moves, moves + total);
        ASSERT_EQ((int)generated.size(), total) << "duplicate in " << fenOf(b);
        for (int i = 0; i < total; i++) {
            ASSERT_TRUE(moveIsPseudoLegal(&b, moves[i])) << listText(&moves[i], 1) << " in " << fenOf(b);
            ASSERT_EQ(moveIsTactical(&b, moves[i]), i < noisy) << listText(&moves[i], 1) << " in " << fenOf(b);
        }
        if (b.kingAttackers) {
            inCheck++;
            continue;
        }
        for (int value = 0; value < 65536; value++) {
            Move m = (Move)value;
            ASSERT_EQ(moveIsPseudoLegal(&b, m), (int)generated.count(m))
                << listText(&m, 1) << " type " << moveType(m) << " value " << value << " in " << fenOf(b);
        }
        checked++;
    }
    EXPECT_GT(checked, 30);
    EXPECT_GT(inCheck, 2);
}

TEST(PseudoLegal, RefusesTheDocumentedCases) {
    testSetup();
    Board start = boardOf(StartPosition);
    Board check = boardOf("4k3/8/8/8/8/8/4r3/R3K2R w KQ - 0 1");
    Board promo = boardOf("4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    struct Case {
        const Board *b;
        Move m;
        const char *what;
    };
    const Case cases[] = {
        {&start, NONE_MOVE, "none"},
        {&start, NULL_MOVE, "null"},
        {&start, makeMove(52, 36, NORMAL_MOVE), "opponent's pawn"},
        {&start, makeMove(28, 36, NORMAL_MOVE), "empty square"},
        {&check, makeMove(4, 7, CASTLE_MOVE), "castle in check"},
        {&check, makeMove(4, 0, CASTLE_MOVE), "castle in check"},
        {&start, makeMove(12, 20, ENPASS_MOVE), "en passant without a square"},
        {&promo, makeMove(48, 56, NORMAL_MOVE), "pawn to the last rank without promotion"},
        {&promo, makeMove(48, 56, NORMAL_MOVE, 3), "promotion bits on a normal move"},
        {&start, makeMove(12, 20, PROMOTION_MOVE, 3), "promotion short of the last rank"},
        {&start, makeMove(1, 18, NORMAL_MOVE, 1), "knight with promotion bits"},
        {&start, makeMove(4, 7, CASTLE_MOVE), "castle through own pieces"},
    };
    for (const Case &c : cases) EXPECT_EQ(moveIsPseudoLegal(c.b, c.m), 0) << c.what;
    EXPECT_EQ(moveIsPseudoLegal(&promo, makeMove(48, 56, PROMOTION_MOVE, 0)), 1);
    // Ignoring a check still passes here; the legality test rejects it later
    EXPECT_EQ(moveIsPseudoLegal(&check, makeMove(0, 1, NORMAL_MOVE)), 1);
}

// Set-up positions crowded with queens have more moves than any game
// reaches; the generators fill a MOVE_LIST_SIZE array without passing it, and
// boards with more than sixteen men a side are refused before they get here.
TEST(MoveLists, ManyQueensStayInsideTheList) {
    testSetup();
    const char *fens[] = {
        "1Q3Qbk/Q2Q2pp/Q5Q1/Q3Q3/K1Q4Q/Q4Q2/3Q4/1Q4Q1 w - - 0 1",
        "1Q1Q2bk/6pp/Q1Q1Q1Q1/8/1Q1Q1Q1Q/8/Q1Q1Q1Q1/K7 w - - 0 1",
        "k7/P1PPPPPP/1b6/8/8/8/8/QQQQQQQK w - - 0 1",
    };
    int most = 0;
    for (const char *fen : fens) {
        Board b = boardOf(fen);
        ASSERT_EQ(boardValidationError(&b), nullptr) << fen;
        Move moves[MOVE_LIST_SIZE + 8];
        for (Move &m : moves) m = 0xBEEF;
        int noisy = genAllNoisyMoves(&b, moves);
        int total = noisy + genAllQuietMoves(&b, moves + noisy);
        ASSERT_LE(total, MOVE_LIST_SIZE) << fen;
        for (int i = total; i < MOVE_LIST_SIZE + 8; i++) ASSERT_EQ(moves[i], 0xBEEF) << fen;
        most = std::max(most, total);

        Move legal[MOVE_LIST_SIZE];
        int n = genAllLegalMoves(&b, legal);
        uint64_t sum = 0;
        for (int i = 0; i < n; i++) {
            UndoInfo u;
            applyMove(&b, legal[i], &u);
            sum += perft(&b, 1);
            revertMove(&b, legal[i], &u);
        }
        EXPECT_EQ(perft(&b, 2), sum) << fen;
        EXPECT_EQ(perft(&b, 1), (uint64_t)n) << fen;
    }
    EXPECT_GT(most, 218);  // beyond the most any reachable position has

    Board crowded = boardOf("QQ1Q1Qbk/Q2Q2pp/Q1Q1Q1Q1/Q3Q3/K1Q1Q2Q/Q4Q2/Q2Q2Q1/1Q1Q1QQ1 w - - 0 1");
    EXPECT_NE(boardValidationError(&crowded), nullptr);
}
