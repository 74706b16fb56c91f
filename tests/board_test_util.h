/*
 * Turns boards into FEN text and back, and offers two checks that name the first mismatch they
 * meet. boardsIdentical compares two boards and suits a test that undoes a move; boardConsistent
 * looks at one board and recomputes its derived fields from the piece placement. They complement
 * each other: two identical boards can share the same wrong hash, and a consistent board can still
 * carry wrong move counters.
 */
#pragma once
// Helpers shared by the board and move-generation tests.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/bitboards.h"
#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "eval/psqt.h"

inline std::string fenOf(const Board &b) {
    char text[256];
    boardToFEN(&b, text);
    // The return copies the text into a std::string before the local buffer goes away.
    return text;
}

// Passing 0 need not leave b.chess960 at 0: the random games test loads positions with rights such
// as GBgb this way and expects Chess960 castles from them.
inline Board boardOf(const char *fen, int chess960 = 0) {
    Board b;
    boardFromFEN(&b, fen, chess960);
    return b;
}

// boardConsistent calls this before it uses a code as an index into the sets, ZobristKeys and
// PSQT.
inline bool isRealPiece(int code) { return code != EMPTY && pieceType(code) <= KING && pieceColour(code) <= BLACK; }

// Every field of the board compared, the history up to numMoves included.
inline ::testing::AssertionResult boardsIdentical(const Board &a, const Board &b) {
    if (memcmp(a.squares, b.squares, sizeof a.squares)) return ::testing::AssertionFailure() << "squares";
    for (int t = 0; t < 6; t++)
        if (a.pieces[t] != b.pieces[t]) return ::testing::AssertionFailure() << "pieces[" << t << "]";
    for (int c = 0; c < 2; c++)
        if (a.colours[c] != b.colours[c]) return ::testing::AssertionFailure() << "colours[" << c << "]";
    if (a.hash != b.hash) return ::testing::AssertionFailure() << "hash";
    if (a.pkhash != b.pkhash) return ::testing::AssertionFailure() << "pkhash";
    if (a.kingAttackers != b.kingAttackers) return ::testing::AssertionFailure() << "kingAttackers";
    if (a.castleRooks != b.castleRooks) return ::testing::AssertionFailure() << "castleRooks";
    if (memcmp(a.castleMasks, b.castleMasks, sizeof a.castleMasks))
        return ::testing::AssertionFailure() << "castleMasks";
    if (a.turn != b.turn) return ::testing::AssertionFailure() << "turn";
    if (a.epSquare != b.epSquare) return ::testing::AssertionFailure() << "epSquare";
    if (a.halfMoveCounter != b.halfMoveCounter) return ::testing::AssertionFailure() << "halfMoveCounter";
    if (a.fullMoveCounter != b.fullMoveCounter) return ::testing::AssertionFailure() << "fullMoveCounter";
    if (a.psqtmat != b.psqtmat) return ::testing::AssertionFailure() << "psqtmat";
    if (a.numMoves != b.numMoves) return ::testing::AssertionFailure() << "numMoves";
    if (a.chess960 != b.chess960) return ::testing::AssertionFailure() << "chess960";
    // numMoves is already known to be equal, so one bound serves both boards. The capacity test
    // stops the loop when the count itself is wrong, and entries from numMoves on may differ.
    for (int i = 0; i < a.numMoves && i < HISTORY_CAPACITY; i++)
        if (a.history[i] != b.history[i]) return ::testing::AssertionFailure() << "history[" << i << "]";
    return ::testing::AssertionSuccess();
}

// The structural invariants of a board, with hash, pkhash, psqtmat and
// kingAttackers recomputed from the placement alone.
inline ::testing::AssertionResult boardConsistent(const Board &b) {
    Bitboard seen = 0;
    uint64_t hash = 0, pkhash = 0;
    int psqtmat = 0;
    if (b.colours[WHITE] & b.colours[BLACK]) return ::testing::AssertionFailure() << "colour sets overlap";
    for (int t = 0; t < 6; t++) {
        // This must come before the merge below, after which a square held by two types would look
        // like any other.
        if (seen & b.pieces[t]) return ::testing::AssertionFailure() << "type sets overlap";
        seen |= b.pieces[t];
    }
    if (seen != (b.colours[WHITE] | b.colours[BLACK]))
        return ::testing::AssertionFailure() << "type and colour sets disagree";
    for (int sq = 0; sq < 64; sq++) {
        int p = b.squares[sq];
        if (p == EMPTY) {
            // Together with the set test further down this ties squares and sets in both
            // directions: no piece without its bits, no bit without its piece.
            if (testBit(seen, sq)) return ::testing::AssertionFailure() << "empty square " << sq << " in a set";
            continue;
        }
        if (!isRealPiece(p)) return ::testing::AssertionFailure() << "bad code " << p << " on " << sq;
        if (!testBit(b.pieces[pieceType(p)], sq) || !testBit(b.colours[pieceColour(p)], sq))
            return ::testing::AssertionFailure() << "piece on " << sq << " missing from its sets";
        hash ^= ZobristKeys[p][sq];
        // pkhash takes the same keys as hash, but for pawns and kings only.
        if (pieceType(p) == PAWN || pieceType(p) == KING) pkhash ^= ZobristKeys[p][sq];
        // Both colours are added alike, so any difference in sign has to come from the PSQT
        // entries.
        psqtmat += PSQT[p][sq];
    }
    if (b.turn != WHITE && b.turn != BLACK) return ::testing::AssertionFailure() << "turn " << b.turn;
    if (b.turn == BLACK) hash ^= ZobristTurnKey;
    if (b.epSquare != -1) {
        if (b.epSquare < 0 || b.epSquare > 63) return ::testing::AssertionFailure() << "epSquare " << b.epSquare;
        // The key depends on the file alone: squares 20 and 44 both use entry 4.
        hash ^= ZobristEnpassKeys[fileOf(b.epSquare)];
    }
    // Each castling rook's square adds its own key. poplsb empties the copy r, so the board stays
    // unchanged.
    for (Bitboard r = b.castleRooks; r;) hash ^= ZobristCastleKeys[poplsb(&r)];
    if (hash != b.hash) return ::testing::AssertionFailure() << "hash";
    if (pkhash != b.pkhash) return ::testing::AssertionFailure() << "pkhash";
    if (psqtmat != b.psqtmat) return ::testing::AssertionFailure() << "psqtmat";
    // kingAttackers belongs to the side to move, and is compared only when that side has exactly
    // one king.
    if (onlyOne(b.pieces[KING] & b.colours[b.turn]) && b.kingAttackers != attackersToKingSquare(&b))
        return ::testing::AssertionFailure() << "kingAttackers";
    // A count equal to the capacity is a full history and still valid.
    if (b.numMoves < 0 || b.numMoves > HISTORY_CAPACITY) return ::testing::AssertionFailure() << "numMoves";
    if (b.chess960 != 0 && b.chess960 != 1) return ::testing::AssertionFailure() << "chess960";
    return ::testing::AssertionSuccess();
}
