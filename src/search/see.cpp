/*
 * Decides whether a move wins at least a given amount of material, and bounds what one move could
 * win, using piece values and attack bitboards without making a move on the board. The exchange
 * test first tries two quick verdicts, then lets both sides capture on the target square in turn,
 * least valuable piece first. It stops when a side cannot capture or is ahead even if its capturer
 * is lost.
 */
#include "see.h"

#include "../board/bitboards.h"

// The king's 0 lets a king move that passes the first exchange test pass the second too.
const int SEEPieceValues[8] = {100, 450, 450, 675, 1300, 0, 0, 0};

namespace {

constexpr Bitboard RANK_2 = 0x000000000000FF00ull;
constexpr Bitboard RANK_7 = 0x00FF000000000000ull;

// What the move itself wins before any recapture.
int moveEstimatedValue(const Board *board, Move move) {
    int value = SEEPieceValues[pieceType(board->squares[moveTo(move)])];
    switch (moveType(move)) {
    case PROMOTION_MOVE: return value + SEEPieceValues[movePromoType(move)] - SEEPieceValues[PAWN];
    case ENPASS_MOVE: return SEEPieceValues[PAWN];
    case CASTLE_MOVE: return 0;
    default: return value;
    }
}

}  // namespace

int moveBestCaseValue(const Board *board) {
    const int us = board->turn, them = !us;
    const Bitboard theirs = board->colours[them];

    int value = SEEPieceValues[PAWN];
    for (int type = QUEEN; type >= KNIGHT; type--)
        if (board->pieces[type] & theirs) {
            value = SEEPieceValues[type];
            break;
        }

    const Bitboard seventh = us == WHITE ? RANK_7 : RANK_2;
    // Added on top of the best victim, so a queen target plus a pawn on the seventh gives 1300 +
    // 1200 = 2500.
    if (board->pieces[PAWN] & board->colours[us] & seventh) value += SEEPieceValues[QUEEN] - SEEPieceValues[PAWN];
    return value;
}

int staticExchangeEvaluation(const Board *board, Move move, int threshold) {
    const int from = moveFrom(move), to = moveTo(move), type = moveType(move);

    int nextVictim = type == PROMOTION_MOVE ? movePromoType(move) : pieceType(board->squares[from]);

    // Fails even if nothing recaptures
    int balance = moveEstimatedValue(board, move) - threshold;
    if (balance < 0) return 0;

    // Passes even if the moved piece is lost for nothing
    balance -= SEEPieceValues[nextVictim];
    if (balance >= 0) return 1;

    const Bitboard bishops = board->pieces[BISHOP] | board->pieces[QUEEN];
    const Bitboard rooks = board->pieces[ROOK] | board->pieces[QUEEN];

    Bitboard occupied = ((board->colours[WHITE] | board->colours[BLACK]) ^ (1ull << from)) | (1ull << to);
    // The pawn taken en passant stands behind the target square and may have blocked a slider.
    if (type == ENPASS_MOVE) occupied ^= 1ull << (board->turn == WHITE ? to - 8 : to + 8);

    Bitboard attackers = allAttackersToSquare(board, occupied, to) & occupied;

    int colour = !board->turn;

    while (true) {
        const Bitboard mine = attackers & board->colours[colour];
        if (!mine) break;

        for (nextVictim = PAWN; nextVictim < KING; nextVictim++)
            if (mine & board->pieces[nextVictim]) break;

        occupied ^= 1ull << getlsb(mine & board->pieces[nextVictim]);

        // A king may only take when nothing of the other side still guards
        if (nextVictim == KING) {
            // The side in colour at the end loses, so a permitted king capture passes the turn.
            if (!(attackers & occupied & board->colours[!colour])) colour = !colour;
            break;
        }

        // Sliders hidden behind the capturer join in
        if (nextVictim == PAWN || nextVictim == BISHOP || nextVictim == QUEEN)
            attackers |= bishopAttacks(to, occupied) & bishops;
        if (nextVictim == ROOK || nextVictim == QUEEN) attackers |= rookAttacks(to, occupied) & rooks;
        // The slider lookups can find pieces that have already captured; this drops them.
        attackers &= occupied;

        colour = !colour;

        // The extra 1 makes ties count for the other side. Knight takes a pawn guarded by a pawn,
        // threshold 0: 100 - 450 = -350, then 350 - 1 - 100 = 249, so the move fails.
        balance = -balance - 1 - SEEPieceValues[nextVictim];
        if (balance >= 0) break;
    }

    return board->turn != colour;
}
