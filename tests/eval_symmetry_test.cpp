// Colour symmetry, cache exactness and breakdown consistency of the
// evaluation, over positions reached by random legal play.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "test_setup.h"

namespace {

// The same position with colours exchanged: ranks mirrored, piece colours,
// castling rights and side to move swapped, en-passant square mirrored.
std::string flipFen(const std::string &fen) {
    std::vector<std::string> fields;
    size_t pos = 0;
    // With <= even an empty last field is kept. When no further space is found, pos becomes size +
    // 1 and the loop ends. The code below reads fields[1] to fields[3] unchecked, so the input
    // needs at least four fields.
    while (pos <= fen.size()) {
        size_t next = fen.find(' ', pos);
        if (next == std::string::npos) next = fen.size();
        fields.push_back(fen.substr(pos, next - pos));
        pos = next + 1;
    }

    std::vector<std::string> ranks;
    pos = 0;
    while (pos <= fields[0].size()) {
        size_t next = fields[0].find('/', pos);
        if (next == std::string::npos) next = fields[0].size();
        ranks.push_back(fields[0].substr(pos, next - pos));
        pos = next + 1;
    }
    std::string placement;
    // The test runs before the decrement, so the unsigned i never wraps and the body sees size - 1
    // down to 0. Files keep their order within a rank; only the ranks are reversed.
    for (size_t i = ranks.size(); i-- > 0;) {
        for (char c : ranks[i])
            placement += isalpha((unsigned char)c) ? (char)(isupper((unsigned char)c) ? tolower(c) : toupper(c)) : c;
        if (i) placement += '/';
    }

    std::string turn = fields[1] == "w" ? "b" : "w";
    std::string castle;
    if (fields[2] == "-")
        castle = "-";
    else {
        std::string upper, lower;
        for (char c : fields[2]) {
            if (isupper((unsigned char)c))
                lower += (char)tolower(c);
            else
                upper += (char)toupper(c);
        }
        // White's rights go first to keep the usual KQkq order, which matters because results are
        // compared as strings: "Kq" becomes "Qk", not "kQ".
        castle = upper + lower;
    }
    std::string ep = fields[3];
    // The file letter stays and only the rank digit changes, so d6 becomes d3.
    if (ep != "-") ep[1] = ep[1] == '3' ? '6' : '3';

    std::string out = placement + " " + turn + " " + castle + " " + ep;
    for (size_t i = 4; i < fields.size(); i++) out += " " + fields[i];
    return out;
}

std::string fenOf(const Board &board) {
    char text[256];
    boardToFEN(&board, text);
    return text;
}

// A 64-bit linear congruential generator that relies on unsigned wraparound. The shift keeps the
// upper 31 bits, since the low bits of such a generator repeat after short periods.
struct Lcg {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
};

// Positions along random legal games from each start, the starts included.
std::vector<std::string> randomPositions(const std::vector<const char *> &starts, int games, int plies) {
    std::vector<std::string> out;
    // The fixed seed makes every run play the same games. One generator serves all starts, so
    // games from the same start differ, and adding or moving a start changes the games after it.
    Lcg rng{12345};
    for (const char *start : starts) {
        for (int g = 0; g < games; g++) {
            Board board;
            boardFromFEN(&board, start, 0);
            out.push_back(fenOf(board));
            for (int ply = 0; ply < plies; ply++) {
                Move moves[MOVE_LIST_SIZE];
                const int count = genAllLegalMoves(&board, moves);
                // No legal move means mate or stalemate. Stopping here also keeps the modulo below
                // from dividing by zero.
                if (!count) break;
                UndoInfo undo;
                applyMove(&board, moves[rng.next() % count], &undo);
                // The check comes before the push, so a position reached by a move is recorded
                // only while its counter is at most 90.
                if (board.halfMoveCounter > 90) break;
                out.push_back(fenOf(board));
            }
        }
    }
    return out;
}

// The order matters: the contempt test picks entries 0 and 7 by index, the initial position and a
// pawn ending.
const std::vector<const char *> Starts = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "rnbqkb1r/pp2pppp/3p1n2/8/3NP3/8/PPP2PPP/RNBQKB1R w KQkq - 1 5",
    "r2q1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R2QK2R b KQ - 3 9",
    "rnbq1rk1/ppp1ppbp/3p1np1/8/2PPP3/2N2N2/PP2BPPP/R1BQK2R b KQ - 3 6",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "8/5pk1/6p1/8/2B5/1b4P1/5PK1/8 w - - 0 1",
    "4k3/pp3ppp/8/8/8/8/PPP2PPP/4K3 w - - 0 1",
    "2r3k1/5ppp/8/8/8/8/5PPP/3R2K1 b - - 0 1",
    "6k1/8/8/3N4/8/8/2p5/6K1 w - - 0 1",
    "3qk3/8/8/8/8/8/8/R2NK1B1 w - - 0 1",
};

// The parentheses value-initialise the table, which the probe test relies on when it expects a
// miss before anything is stored.
std::unique_ptr<PawnKingTable> freshTable() { return std::unique_ptr<PawnKingTable>(new PawnKingTable()); }

}  // namespace

// Flipping twice would also succeed with a helper that changes nothing, so the first check
// compares against a written-out result with uneven pawns, one castling right per side and an
// en-passant square.
TEST(EvalSymmetry, FlipHelperRoundTrips) {
    testSetup();
    const std::string fen = "r3k2r/pp3ppp/8/3pP3/8/8/PPP2PPP/R3K2R w Kq d6 0 1";
    EXPECT_EQ(flipFen(fen), "r3k2r/ppp2ppp/8/8/3Pp3/8/PP3PPP/R3K2R b Qk d3 0 1");
    EXPECT_EQ(flipFen(flipFen(fen)), "r3k2r/pp3ppp/8/3pP3/8/8/PPP2PPP/R3K2R w Kq d6 0 1");
}

// A position and its colour-flipped mirror with the other side to move must
// evaluate to the same number; any asymmetric mask, shift or table index
// shows up here.
TEST(EvalSymmetry, MirroredPositionsEvaluateEqually) {
    testSetup();
    // Eleven starts, three games each and at most 61 positions a game give no more than 2013
    // entries. The assertion below notices if games end so early that the sample becomes too
    // small.
    const auto positions = randomPositions(Starts, 3, 60);
    ASSERT_GT(positions.size(), 1000u);

    // One table serves both boards and all positions, so pawn entries stored earlier may be reused
    // and take part in the comparison.
    auto table = freshTable();
    for (const auto &fen : positions) {
        Board board, flipped;
        boardFromFEN(&board, fen.c_str(), 0);
        const std::string mirrored = flipFen(fen);
        boardFromFEN(&flipped, mirrored.c_str(), 0);
        // psqtmat is white minus black and so changes sign, while the evaluation is relative to
        // the side to move and must come out equal without a sign change.
        ASSERT_EQ(board.psqtmat, -flipped.psqtmat) << fen;
        EXPECT_EQ(evaluateBoard(&board, table.get(), 0), evaluateBoard(&flipped, table.get(), 0))
            << fen << "  vs  " << mirrored;
    }
}

// Contempt is white-relative, so flipping the board and negating the
// contempt must leave the value unchanged.
TEST(EvalSymmetry, ContemptFlipsWithColours) {
    testSetup();
    const auto positions = randomPositions({Starts[0], Starts[7]}, 1, 40);
    auto table = freshTable();
    const int contempt = packScore(13, 5);
    for (const auto &fen : positions) {
        Board board, flipped;
        boardFromFEN(&board, fen.c_str(), 0);
        boardFromFEN(&flipped, flipFen(fen).c_str(), 0);
        EXPECT_EQ(evaluateBoard(&board, table.get(), contempt), evaluateBoard(&flipped, table.get(), -contempt)) << fen;
    }
}

// A hit reuses the stored terms: the value with a cold table, with a warm
// one and with one warmed by unrelated positions must all agree.
TEST(EvalCache, WarmAndColdTablesAgree) {
    testSetup();
    const auto positions = randomPositions(Starts, 2, 50);
    auto warm = freshTable();
    for (const auto &fen : positions) {
        Board board;
        boardFromFEN(&board, fen.c_str(), 0);
        // Called only to fill the table, so the value is dropped. The comparison waits until this
        // pass is complete, so a slot may by then hold another position's entry.
        evaluateBoard(&board, warm.get(), 0);
    }
    for (const auto &fen : positions) {
        Board board;
        boardFromFEN(&board, fen.c_str(), 0);
        auto cold = freshTable();
        const int coldValue = evaluateBoard(&board, cold.get(), 0);
        EXPECT_EQ(evaluateBoard(&board, warm.get(), 0), coldValue) << fen;
        // The store is exact: a second call on the table just filled hits
        ASSERT_NE(getPKEntry(cold.get(), board.pkhash), nullptr) << fen;
        EXPECT_EQ(evaluateBoard(&board, cold.get(), 0), coldValue) << fen;
    }
}

// The steps share one table and build on each other: miss, fill from a, plant for b, evict, refill
// from a. Reordering them changes what each probe should find.
TEST(EvalCache, ProbeAndStoreRules) {
    testSetup();
    auto table = freshTable();
    Board a, b;
    boardFromFEN(&a, "4k3/pp3ppp/8/8/8/8/PPP2PPP/4K3 w - - 0 1", 0);
    // Same pawns and kings, different pieces: same key, one slot
    boardFromFEN(&b, "4k3/pp3ppp/8/8/8/2N5/PPP2PPP/4K3 w - - 0 1", 0);
    ASSERT_EQ(a.pkhash, b.pkhash);

    EXPECT_EQ(getPKEntry(table.get(), a.pkhash), nullptr);  // zeroed table misses
    evaluateBoard(&a, table.get(), 0);
    PKEntry *slot = getPKEntry(table.get(), a.pkhash);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, &table->entries[a.pkhash >> 48]);

    // A planted entry for b's key is used as is: pawn score and passed set
    EvalTrace before, after;
    // b needs its own empty table for the baseline, because the shared one already holds an entry
    // under the same key.
    auto cold = freshTable();
    const int coldValue = evaluateBoardTraced(&b, cold.get(), 0, &before);
    EXPECT_EQ(before.pawnKingHit, 0);
    // Only the pawn score is shifted; the passed set stays as stored, so any difference between
    // the two traces comes from this offset.
    storePKEntry(table.get(), b.pkhash, slot->passed, slot->eval + packScore(256, -512));
    const int planted = evaluateBoardTraced(&b, table.get(), 0, &after);
    EXPECT_EQ(after.pawnKingHit, 1);
    // Complexity depends on the endgame score and may move with the planted offset. Taking its
    // change out leaves exactly the offset.
    EXPECT_EQ(after.total - before.total - (after.complexity - before.complexity), packScore(256, -512));
    EXPECT_NE(planted, coldValue);

    // Another key in the same slot evicts, and a miss overwrites it
    const uint64_t other = a.pkhash ^ 1;
    storePKEntry(table.get(), other, 0, 0);
    EXPECT_EQ(getPKEntry(table.get(), a.pkhash), nullptr);
    // This evaluation must ignore the foreign entry and also store its own, which the two probes
    // below depend on.
    EXPECT_EQ(evaluateBoard(&a, table.get(), 0), evaluateBoard(&a, freshTable().get(), 0));
    EXPECT_EQ(getPKEntry(table.get(), other), nullptr);
    EXPECT_NE(getPKEntry(table.get(), a.pkhash), nullptr);
}

// The recorded term groups add up to the value itself.
TEST(EvalBreakdown, TermsSumToTheValue) {
    testSetup();
    const auto positions = randomPositions(Starts, 1, 40);
    for (const auto &fen : positions) {
        Board board;
        boardFromFEN(&board, fen.c_str(), 0);
        auto table = freshTable();
        EvalTrace t;
        const int value = evaluateBoardTraced(&board, table.get(), 0, &t);
        ASSERT_EQ(value, evaluateBoard(&board, freshTable().get(), 0)) << fen;

        int sum = 0;
        // Each group holds one score per colour, while complexity is a single white-relative
        // number added once. A new term group in the evaluation has to be listed here too, or the
        // sum falls short.
        const int *groups[] = {t.pawns, t.kingPawns, t.knights, t.bishops, t.rooks,      t.queens,
                               t.kings, t.passed,    t.threats, t.space,   t.closedness, t.psqtmat};
        for (const int *g : groups) sum += g[WHITE] - g[BLACK];
        sum += t.complexity;
        EXPECT_EQ(t.psqtmat[WHITE] - t.psqtmat[BLACK], board.psqtmat) << fen;
        EXPECT_EQ(sum, t.total) << fen;

        // Counts both colours: the initial pieces give 24 - 8 - 8 - 8 = 0, hence phase 0, and bare
        // kings give 24, hence 6156 / 24 = 256. Adding 12 rounds to nearest when p is not
        // negative.
        const int p = 24 - 4 * popcount(board.pieces[QUEEN]) - 2 * popcount(board.pieces[ROOK])
                      - popcount(board.pieces[KNIGHT] | board.pieces[BISHOP]);
        EXPECT_EQ(t.phase, (256 * p + 12) / 24);
        // A factor of 128 leaves the endgame half unchanged. The two divisions truncate
        // separately, so their order matters. With midgame 100, endgame 50, phase 128 and factor
        // 64, e is 3200 and the blend is 16000 / 256 = 62.
        const long long e = (long long)endgameOf(t.total) * t.phase * t.scaleFactor / 128;
        const int blended = (int)(((long long)midgameOf(t.total) * (256 - t.phase) + e) / 256);
        EXPECT_EQ(t.blended, blended) << fen;
        // The blend is white-relative and the side to move gets 20 on top: a blend of 35 is 55 for
        // white to move and -15 for black.
        EXPECT_EQ(value, board.turn == WHITE ? blended + 20 : 20 - blended) << fen;
    }
}

TEST(EvalBreakdown, PrintsTableEndingWithValue) {
    testSetup();
    Board board;
    boardFromFEN(&board, "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 5 4", 0);
    const int expected = evaluateBoard(&board, freshTable().get(), 0);

    testing::internal::CaptureStdout();
    printEvalBreakdown(&board);
    const std::string out = testing::internal::GetCapturedStdout();

    for (const char *label :
         {"pawns", "king-pawns", "knights", "bishops", "rooks", "queens", "king safety", "passed pawns", "threats",
          "space", "closedness", "psqtmat", "complexity", "phase", "scale factor"})
        EXPECT_NE(out.find(label), std::string::npos) << label;
    ASSERT_GE(out.size(), 2u);
    // Starting at size - 2 skips the final newline and finds the one before the last line; the
    // size check above keeps that subtraction from wrapping. If there is only one line, npos + 1
    // is 0 and the whole output is compared.
    const size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last + 1), "eval " + std::to_string(expected) + "\n");
}
