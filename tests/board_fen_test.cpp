#include <gtest/gtest.h>

#include <random>
#include <string>

#include "board_test_util.h"
#include "test_setup.h"

namespace {
const char *Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

uint64_t pieceKeys(const Board &b, bool pawnsAndKingsOnly) {
    uint64_t key = 0;
    for (int sq = 0; sq < 64; sq++) {
        int p = b.squares[sq];
        if (p == EMPTY) continue;
        if (!pawnsAndKingsOnly || pieceType(p) == PAWN || pieceType(p) == KING) key ^= ZobristKeys[p][sq];
    }
    return key;
}
}  // namespace

// The keys come from one xorshift64* stream in a fixed order; any other order
// changes every hash in the engine.
TEST(Zobrist, DrawOrderAndUnusedRows) {
    testSetup();
    uint64_t seed = 0x105524;
    auto draw = [&seed] {
        seed ^= seed >> 12;
        seed ^= seed << 25;
        seed ^= seed >> 27;
        return seed * 0x2545F4914F6CDD1Dull;
    };
    for (int type = PAWN; type <= KING; type++)
        for (int sq = 0; sq < 64; sq++)
            for (int colour = WHITE; colour <= BLACK; colour++)
                ASSERT_EQ(ZobristKeys[makePiece(type, colour)][sq], draw()) << type << " " << sq << " " << colour;
    for (int f = 0; f < 8; f++) ASSERT_EQ(ZobristEnpassKeys[f], draw());
    for (int sq = 0; sq < 64; sq++) ASSERT_EQ(ZobristCastleKeys[sq], draw());
    EXPECT_EQ(ZobristTurnKey, draw());

    // Rows of codes that are not pieces stay zero; the make routines rely on EMPTY's.
    for (int code = 0; code < 32; code++)
        if (!isRealPiece(code)) {
            for (int sq = 0; sq < 64; sq++) ASSERT_EQ(ZobristKeys[code][sq], 0u) << code;
        }
}

TEST(Zobrist, StartPositionAndEnPassantKeys) {
    testSetup();
    Board b = boardOf(StartPosition);
    EXPECT_EQ(b.hash, pieceKeys(b, false) ^ ZobristCastleKeys[0] ^ ZobristCastleKeys[7] ^ ZobristCastleKeys[56]
                          ^ ZobristCastleKeys[63]);
    EXPECT_EQ(b.pkhash, pieceKeys(b, true));
    EXPECT_EQ(b.psqtmat, 0);

    Board e3 = boardOf("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    Board noEp = boardOf("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    EXPECT_EQ(e3.epSquare, 20);
    EXPECT_EQ(e3.hash, noEp.hash ^ ZobristEnpassKeys[4]);
    EXPECT_EQ(noEp.hash, pieceKeys(noEp, false) ^ ZobristTurnKey ^ ZobristCastleKeys[0] ^ ZobristCastleKeys[7]
                             ^ ZobristCastleKeys[56] ^ ZobristCastleKeys[63]);
}

TEST(Psqt, DocumentedEntriesAndColourMirror) {
    testSetup();
    EXPECT_EQ(PSQT[makePiece(PAWN, WHITE)][12], packScore(100, 117));     // e2
    EXPECT_EQ(PSQT[makePiece(PAWN, WHITE)][11], packScore(100, 117));     // d2
    EXPECT_EQ(PSQT[makePiece(KNIGHT, BLACK)][62], -packScore(450, 380));  // g8
    for (int type = PAWN; type <= KING; type++)
        for (int sq = 0; sq < 64; sq++) {
            ASSERT_EQ(PSQT[makePiece(type, BLACK)][sq ^ 56], -PSQT[makePiece(type, WHITE)][sq]);
            ASSERT_EQ(PSQT[makePiece(type, WHITE)][sq ^ 7], PSQT[makePiece(type, WHITE)][sq]);
        }
    for (int sq = 0; sq < 64; sq++) ASSERT_EQ(PSQT[EMPTY][sq], 0);

    // A position and its colour mirror have opposite sums
    Board b = boardOf(Kiwipete);
    Board m = boardOf("r3k2r/pppbbppp/2n2q1P/1P2p3/3pn3/BN2PNP1/P1PPQPB1/R3K2R b KQkq - 0 1");
    EXPECT_NE(b.psqtmat, 0);
    EXPECT_EQ(b.psqtmat, -m.psqtmat);
}

TEST(Fen, RoundTrips) {
    testSetup();
    struct Case {
        const char *in;
        int chess960;
        const char *out;
    };
    const Case cases[] = {
        {StartPosition, 0, nullptr},
        {Kiwipete, 0, nullptr},
        {"8/8/8/8/8/8/8/K6k w - - 0 1", 0, nullptr},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0, nullptr},
        {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", 0, nullptr},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 37 112", 0, nullptr},
        {"r3k2r/8/8/8/8/8/8/4K3 b kq - 5 40", 0, nullptr},
        // File letters for standard corners read like KQkq
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 0, StartPosition},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 1,
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
        {StartPosition, 1, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
        // A repeated letter toggles the right back off
        {"4k3/8/8/8/8/8/8/R3K2R w KK - 0 1", 0, "4k3/8/8/8/8/8/8/R3K2R w - - 0 1"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQK - 0 1", 0, "4k3/8/8/8/8/8/8/R3K2R w Q - 0 1"},
        // Chess960 rooks off the corners switch the mode on by themselves
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", 0, nullptr},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w KQkq - 0 1", 0,
         "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1"},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 0, nullptr},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 2 9", 0,
         "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9"},
        // Only one white right on b1; black keeps standard letters when the board is in Chess960 mode
        {"r3k2r/8/8/8/8/8/8/1R2K3 w Bkq - 0 1", 0, "r3k2r/8/8/8/8/8/8/1R2K3 w Bha - 0 1"},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.in, c.chess960);
        std::string want = c.out ? c.out : c.in;
        EXPECT_EQ(fenOf(b), want) << c.in;
        EXPECT_TRUE(boardConsistent(b)) << c.in;
        Board again = boardOf(fenOf(b).c_str(), c.chess960);
        EXPECT_TRUE(boardsIdentical(b, again)) << c.in;
    }

    Board b960 = boardOf("1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", 0);
    EXPECT_EQ(b960.chess960, 1);
    EXPECT_EQ(b960.castleRooks, (1ull << 1) | (1ull << 6) | (1ull << 57) | (1ull << 62));
    Board haha = boardOf("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 0);
    EXPECT_EQ(haha.castleRooks, boardOf(StartPosition).castleRooks);
    EXPECT_EQ(haha.chess960, 0);
}

TEST(Fen, CastleMasksClearRightsOfKingAndRookSquares) {
    testSetup();
    Board b = boardOf(StartPosition);
    EXPECT_EQ(b.castleMasks[4] & b.castleRooks, (1ull << 56) | (1ull << 63));   // e1
    EXPECT_EQ(b.castleMasks[60] & b.castleRooks, (1ull << 0) | (1ull << 7));    // e8
    EXPECT_EQ(b.castleMasks[7] & b.castleRooks, b.castleRooks & ~(1ull << 7));  // h1
    EXPECT_EQ(b.castleMasks[27], ~0ull);                                        // d4
}

TEST(Fen, PrintTranscriptOfStartPosition) {
    testSetup();
    Board b = boardOf(StartPosition);
    const char *sep = "     |----|----|----|----|----|----|----|----|\n";
    std::string want = "\n";
    want += sep;
    want += "   8 |  r |  n |  b |  q |  k |  b |  n |  r |\n";
    want += sep;
    want += "   7 |  p |  p |  p |  p |  p |  p |  p |  p |\n";
    for (int r = 6; r >= 3; r--) {
        want += sep;
        want += "   " + std::to_string(r) + " |    |    |    |    |    |    |    |    |\n";
    }
    want += sep;
    want += "   2 | *P | *P | *P | *P | *P | *P | *P | *P |\n";
    want += sep;
    want += "   1 | *R | *N | *B | *Q | *K | *B | *N | *R |\n";
    want += sep;
    want += "        A    B    C    D    E    F    G    H\n";
    want += "\nrnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n\n";
    fflush(stdout);
    testing::internal::CaptureStdout();
    printBoard(&b);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

// Texts a user or a GUI may send by mistake: parsed without leaving the
// board, with the usual defaults for what is missing.
TEST(Fen, OddTextsGetSensibleDefaults) {
    testSetup();
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 b", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
        {"   4k3/8/8/8/8/8/8/4K3    w   -  -  7  ", "4k3/8/8/8/8/8/8/4K3 w - - 7 1"},
        // castling letters without a fitting rook are dropped
        {"4k3/8/8/8/8/8/8/4K3 w KQkqABCDEFGHabcdefgh - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"},
        {"4k3/8/8/8/8/8/8/R6K w Q - 0 1", "4k3/8/8/8/8/8/8/R6K w Q - 0 1"},  // king and rook on one rank: kept
        {"4k3/8/8/8/8/8/8/4K3 w - z9 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - e3 0 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 99999999999999999999 -5", "4k3/8/8/8/8/8/8/4K3 w - - 10000 0"},
        {"4k3/8/8/8/8/8/8/4K3 w - - x y", "4k3/8/8/8/8/8/8/4K3 w - - 0 0"},
    };
    for (const Case &c : cases) {
        Board b;
        EXPECT_EQ(boardFromFEN(&b, c.in, 0), nullptr) << "'" << c.in << "'";
        EXPECT_EQ(fenOf(b), c.out) << "'" << c.in << "'";
        EXPECT_TRUE(boardConsistent(b)) << c.in;
    }
}

// A placement must be eight ranks of exactly eight squares: anything else
// is refused, though reading it never leaves the board.
TEST(Fen, PlacementThatIsNotEightByEightIsRefused) {
    testSetup();
    const char *refused[] = {
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",    // 9
        "rnbqkbnr/pppppppp/08/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   // 0
        "rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   // two digits for one run
        "rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   // nine squares
        "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",     // seven
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1",     // the last rank short
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRR w KQkq - 0 1",   // the last rank long
        "rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",      // seven ranks
        "rnbqkbnr/pppppppp/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",  // nine ranks
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/ w KQkq - 0 1",   // trailing '/'
        "/rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   // leading '/'
        "rnbqkbnr/pppppppp/8/8//8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",     // an empty rank
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKXNR w KQkq - 0 1",    // no such piece
        "3knKqB02N2P4q0k w - - 0 1",                                   // one rank of 24 squares
        "4k3/8/8/8/8/8/8/4K3PPPPPPPPPPPPPP w - - 0 1",
        "4k3/8/8/8/8/8/8/4K3/8/8/pppppppp w - - 0 1",
        "rnbqkbnr//////// w KQkq - 0 1",
        "",
    };
    for (const char *fen : refused) {
        Board b;
        memset(&b, 0xA5, sizeof b);
        EXPECT_NE(boardFromFEN(&b, fen, 0), nullptr) << "'" << fen << "'";
        EXPECT_TRUE(boardConsistent(b)) << fen;
    }
}

TEST(Fen, ValidationRefusesUnplayableBoards) {
    testSetup();
    struct Case {
        const char *fen;
        bool ok;
    };
    const Case cases[] = {
        {StartPosition, true},
        {Kiwipete, true},
        {"4k3/8/8/8/8/8/8/4K2r w - - 0 1", true},  // side to move in check is fine
        {"4k3/8/8/8/8/8/8/8 w - - 0 1", false},    // no white king
        {"8/8/8/8/8/8/8/4K3 b - - 0 1", false},    // no black king
        {"8/8/8/8/8/8/8/8 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", false},  // two white kings
        {"4kk2/8/8/8/8/8/8/4K3 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/4K2r b - - 0 1", false},   // white king capturable
        {"4k3/3P4/8/8/8/8/8/4K3 w - - 0 1", false},  // black king attacked by a pawn
        {"8/8/8/8/8/8/8/Kk6 w - - 0 1", false},      // adjacent kings
        {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", false},   // pawns on the back ranks
        {"4k3/8/8/8/8/8/8/p3K3 b - - 0 1", false},
        // Far more men than a side can have: reading must not overflow the
        // material sum on the way to refusing them.
        {"QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/8/8/8/K6k w - - 0 1", false},
        {"qqqqqqqq/qqqqqqqq/qqqqqqqq/qqqqqqqq/8/8/8/K6k w - - 0 1", false},
    };
    for (const Case &c : cases) {
        Board b = boardOf(c.fen);
        EXPECT_EQ(boardValidationError(&b) == nullptr, c.ok) << c.fen;
    }
}

// Thousands of mutated, truncated and random texts: every parse leaves a
// consistent board, and every board that passes validation can be searched.
TEST(Fen, FuzzedTextsKeepTheBoardConsistent) {
    testSetup();
    const char *seeds[] = {
        StartPosition,
        Kiwipete,
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",
        "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    };
    const char alphabet[] = "pnbrqkPNBRQK0123456789/ -wbKQkqABCDEFGHabcdefgh12345678xz\t";
    std::mt19937 rng(2024);
    int searched = 0;
    for (int i = 0; i < 20000; i++) {
        std::string text = seeds[rng() % 6];
        int kind = rng() % 5;
        if (kind == 0) {
            text.resize(rng() % (text.size() + 1));
        } else if (kind == 1 || kind == 2) {
            for (int k = 1 + rng() % 6; k > 0; k--) {
                size_t at = rng() % (text.size() + 1);
                char c = alphabet[rng() % (sizeof alphabet - 1)];
                int op = rng() % 3;
                if (op == 0 && at < text.size())
                    text[at] = c;
                else if (op == 1)
                    text.insert(text.begin() + at, c);
                else if (at < text.size())
                    text.erase(at, 1);
            }
        } else if (kind == 3) {
            text.clear();
            for (int k = rng() % 200; k > 0; k--) text += alphabet[rng() % (sizeof alphabet - 1)];
        } else {
            text.clear();
            for (int k = rng() % 300; k > 0; k--) text += (char)(1 + rng() % 255);
        }

        Board b;
        memset(&b, 0xA5, sizeof b);
        const bool placementRead = boardFromFEN(&b, text.c_str(), rng() & 1) == nullptr;
        ASSERT_TRUE(boardConsistent(b)) << "'" << text << "'";
        std::string written = fenOf(b);
        ASSERT_LT(written.size(), 100u);
        ASSERT_EQ(fenOf(boardOf(written.c_str(), b.chess960)), written) << "'" << text << "'";
        // A text is accepted exactly when its placement is the one written
        // back and its side to move is w, b or not given.
        auto wordAt = [&text](size_t from) {
            return from == std::string::npos ? std::string() : text.substr(from, text.find(' ', from) - from);
        };
        const size_t start = text.find_first_not_of(' ');
        const size_t end = start == std::string::npos ? start : text.find(' ', start);
        const std::string placement = wordAt(start);
        const std::string side = wordAt(end == std::string::npos ? end : text.find_first_not_of(' ', end));
        const bool sideRead = side.empty() || side == "w" || side == "b";
        ASSERT_EQ(placementRead, sideRead && placement == written.substr(0, written.find(' '))) << "'" << text << "'";

        if (boardValidationError(&b) == nullptr) {
            // A castling right always has its rook and its king on the back rank
            for (Bitboard r = b.castleRooks; r;) {
                int sq = poplsb(&r), colour = pieceColour(b.squares[sq]);
                ASSERT_EQ(pieceType(b.squares[sq]), ROOK) << text;
                ASSERT_EQ(rankOf(sq), colour == WHITE ? 0 : 7) << text;
                ASSERT_EQ(rankOf(boardKingSquare(&b, colour)), rankOf(sq)) << text;
            }
            Board copy = b;
            perft(&b, 2);
            ASSERT_TRUE(boardsIdentical(b, copy)) << text;
            searched++;
        }
    }
    EXPECT_GT(searched, 1000);
}
