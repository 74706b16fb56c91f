/*
 * Builds lists of pseudo-legal moves, which may still leave the mover's own king attacked, then
 * filters, tests or counts them. One generator emits captures and promotions, the other the
 * remaining moves including castling; each writes from the pointer it is given and returns a
 * count, so callers append the second list where the first ends. Legality is settled by playing
 * the move: applyMove, then moveWasLegal, then revertMove with the same undo record. Both
 * generators rely on board->kingAttackers holding the pieces that check the side to move.
 */
#include "movegen.h"

#include "bitboards.h"

// Knight and king attacks depend on the square alone; sliders also need the occupancy that cuts
// their rays short.
typedef Bitboard (*JumperFunc)(int);
typedef Bitboard (*SliderFunc)(int, Bitboard);

// Here the set holds the capturing pawns, not the targets: the popped square is the origin and
// epsq the shared destination.
static int buildEnpassMoves(Move *moves, Bitboard attacks, int epsq) {
    int found = 0;
    while (attacks) moves[found++] = makeMove(poplsb(&attacks), epsq, ENPASS_MOVE);
    return found;
}

// Pawns are shifted as a whole set, so the origin is recovered from the target by subtracting the
// shift. A white double step landing on 28 with delta 16 came from 12; black passes negative
// deltas.
static int buildPawnMoves(Move *moves, Bitboard attacks, int delta) {
    int found = 0;
    while (attacks) {
        int sq = poplsb(&attacks);
        moves[found++] = makeMove(sq - delta, sq, NORMAL_MOVE);
    }
    return found;
}

// Each target yields four moves, queen first: movePromoType adds KNIGHT (1) to the stored bits, so
// 3 reads back as QUEEN (4) and 0 as KNIGHT.
static int buildPawnPromotions(Move *moves, Bitboard attacks, int delta) {
    int found = 0;
    while (attacks) {
        int sq = poplsb(&attacks);
        moves[found++] = makeMove(sq - delta, sq, PROMOTION_MOVE, 3);
        moves[found++] = makeMove(sq - delta, sq, PROMOTION_MOVE, 2);
        moves[found++] = makeMove(sq - delta, sq, PROMOTION_MOVE, 1);
        moves[found++] = makeMove(sq - delta, sq, PROMOTION_MOVE, 0);
    }
    return found;
}

static int buildNormalMoves(Move *moves, Bitboard attacks, int sq) {
    int found = 0;
    while (attacks) moves[found++] = makeMove(sq, poplsb(&attacks), NORMAL_MOVE);
    return found;
}

static int buildJumperMoves(JumperFunc func, Move *moves, Bitboard pieces, Bitboard targets) {
    int found = 0;
    while (pieces) {
        int sq = poplsb(&pieces);
        // Each piece's moves go right behind those already written, and the returned count moves
        // the write position on.
        found += buildNormalMoves(moves + found, func(sq) & targets, sq);
    }
    return found;
}

static int buildSliderMoves(SliderFunc func, Move *moves, Bitboard pieces, Bitboard targets, Bitboard occupied) {
    int found = 0;
    while (pieces) {
        int sq = poplsb(&pieces);
        found += buildNormalMoves(moves + found, func(sq, occupied) & targets, sq);
    }
    return found;
}

// Writes captures, en passant and all promotions, including those by a plain advance. The caller
// supplies the room and must still test each move for legality.
int genAllNoisyMoves(const Board *board, Move *moves) {
    const int us = board->turn, them = !us;
    const Bitboard friendly = board->colours[us];
    const Bitboard enemy = board->colours[them];
    const Bitboard occupied = friendly | enemy;
    const Bitboard pawns = friendly & board->pieces[PAWN];
    const Bitboard knights = friendly & board->pieces[KNIGHT];
    const Bitboard bishops = friendly & board->pieces[BISHOP];
    const Bitboard rooks = friendly & board->pieces[ROOK];
    const Bitboard kings = friendly & board->pieces[KING];
    const Bitboard queens = friendly & board->pieces[QUEEN];
    const Bitboard promoRank = us == WHITE ? RANK_8 : RANK_1;
    const int left = us == WHITE ? 7 : -7;
    const int right = us == WHITE ? 9 : -9;
    const int forward = us == WHITE ? 8 : -8;

    int found = 0;

    // Double check: only the king may move
    if (several(board->kingAttackers)) return buildJumperMoves(kingAttacks, moves, kings, enemy);

    // In single check a capture helps only if it takes the checker, so the other enemy men drop
    // out as targets.
    Bitboard targets = board->kingAttackers ? board->kingAttackers : enemy;

    Bitboard pawnEnpass = pawnEnpassCaptures(pawns, board->epSquare, us);
    Bitboard pawnLeft = pawnLeftAttacks(pawns, enemy, us);
    Bitboard pawnRight = pawnRightAttacks(pawns, enemy, us);
    Bitboard pawnPromoForward = pawnAdvance(pawns, occupied, us) & promoRank;
    // The promotion captures must be split off before pawnLeft and pawnRight lose the last rank
    // below, or they would vanish.
    Bitboard pawnPromoLeft = pawnLeft & promoRank;
    Bitboard pawnPromoRight = pawnRight & promoRank;
    pawnLeft &= ~promoRank & targets;
    pawnRight &= ~promoRank & targets;

    // En passant is not masked by targets, because the pawn it removes, possibly the checker, does
    // not stand on the landing square. Promotions skip the mask too, so in check some of these
    // moves fail the later legality test.
    found += buildEnpassMoves(moves + found, pawnEnpass, board->epSquare);
    found += buildPawnMoves(moves + found, pawnLeft, left);
    found += buildPawnMoves(moves + found, pawnRight, right);
    found += buildPawnPromotions(moves + found, pawnPromoForward, forward);
    found += buildPawnPromotions(moves + found, pawnPromoLeft, left);
    found += buildPawnPromotions(moves + found, pawnPromoRight, right);

    found += buildJumperMoves(knightAttacks, moves + found, knights, targets);
    // Queens take part in both slider passes; diagonal and straight lines share no target, so no
    // move appears twice.
    found += buildSliderMoves(bishopAttacks, moves + found, bishops | queens, targets, occupied);
    found += buildSliderMoves(rookAttacks, moves + found, rooks | queens, targets, occupied);
    // The king uses enemy rather than targets: in check it may escape by taking a piece other than
    // the checker.
    found += buildJumperMoves(kingAttacks, moves + found, kings, enemy);

    return found;
}

// Writes the moves to empty squares, except promotions and en passant, plus castling. As with the
// noisy list, the result is only pseudo-legal.
int genAllQuietMoves(const Board *board, Move *moves) {
    const int us = board->turn, them = !us;
    const Bitboard friendly = board->colours[us];
    const Bitboard enemy = board->colours[them];
    const Bitboard occupied = friendly | enemy;
    const Bitboard empty = ~occupied;
    const Bitboard pawns = friendly & board->pieces[PAWN];
    const Bitboard knights = friendly & board->pieces[KNIGHT];
    const Bitboard bishops = friendly & board->pieces[BISHOP];
    const Bitboard rooks = friendly & board->pieces[ROOK];
    const Bitboard kings = friendly & board->pieces[KING];
    const Bitboard queens = friendly & board->pieces[QUEEN];
    const Bitboard castles = friendly & board->castleRooks;
    const Bitboard promoRank = us == WHITE ? RANK_8 : RANK_1;
    const Bitboard thirdRank = us == WHITE ? Ranks[2] : Ranks[5];
    const int forward = us == WHITE ? 8 : -8;

    int found = 0;

    if (several(board->kingAttackers)) return buildJumperMoves(kingAttacks, moves, kings, empty);

    // In single check a quiet move by another piece must land between the king and the checker.
    Bitboard targets = empty;
    if (board->kingAttackers) {
        int kingsq = getlsb(kings);
        targets = bitsBetweenMasks(kingsq, getlsb(board->kingAttackers)) & empty;
    }

    Bitboard pawnForwardOne = pawnAdvance(pawns, occupied, us) & ~promoRank;
    // The double step continues from single steps that reached the third rank, so both squares
    // must be empty. It starts from the unmasked single steps, because in check the second square
    // may block when the first does not.
    Bitboard pawnForwardTwo = pawnAdvance(pawnForwardOne & thirdRank, occupied, us);
    found += buildPawnMoves(moves + found, pawnForwardOne & targets, forward);
    found += buildPawnMoves(moves + found, pawnForwardTwo & targets, forward * 2);

    found += buildJumperMoves(knightAttacks, moves + found, knights, targets);
    found += buildSliderMoves(bishopAttacks, moves + found, bishops | queens, targets, occupied);
    found += buildSliderMoves(rookAttacks, moves + found, rooks | queens, targets, occupied);
    // King steps ignore the blocking mask, since the king answers a check by leaving the line.
    found += buildJumperMoves(kingAttacks, moves + found, kings, empty);

    if (!board->kingAttackers && castles) {
        const int king = getlsb(kings);
        for (Bitboard rooksLeft = castles; rooksLeft;) {
            const int rook = poplsb(&rooksLeft);
            const int kingTo = castleKingTo(king, rook);
            const int rookTo = castleRookTo(king, rook);

            // Both paths and both destinations must be free. With the king on e1 and the rook on
            // a1 they end on c1 and d1, so b1, c1 and d1 are required.
            Bitboard mustBeEmpty =
                bitsBetweenMasks(rook, rookTo) | (1ull << rookTo) | bitsBetweenMasks(king, kingTo) | (1ull << kingTo);
            // King and rook are lifted off first, since in Chess960 either may stand on the
            // other's path or destination.
            Bitboard blockers = occupied ^ (1ull << king) ^ (1ull << rook);
            if (mustBeEmpty & blockers) continue;

            // Only the squares strictly between are tested here. The start is covered by the
            // no-check condition above, while the destination is left to moveWasLegal.
            Bitboard mustBeSafe = bitsBetweenMasks(king, kingTo);
            bool attacked = false;
            while (mustBeSafe && !attacked) attacked = squareIsAttacked(board, us, poplsb(&mustBeSafe));
            if (attacked) continue;

            // Castling is encoded as the king moving onto its own rook, which tells the two sides
            // apart in Chess960 as well.
            moves[found++] = makeMove(king, rook, CASTLE_MOVE);
        }
    }

    return found;
}

// Plays and takes back each candidate on the caller's board, which ends up unchanged. A result of
// 0 means checkmate or stalemate, told apart by board->kingAttackers.
int genAllLegalMoves(Board *board, Move *moves) {
    Move pseudo[MOVE_LIST_SIZE];
    UndoInfo undo;
    int size = 0;
    int count = genAllNoisyMoves(board, pseudo);
    count += genAllQuietMoves(board, pseudo + count);
    for (int i = 0; i < count; i++) {
        applyMove(board, pseudo[i], &undo);
        if (moveWasLegal(board)) moves[size++] = pseudo[i];
        revertMove(board, pseudo[i], &undo);
    }
    return size;
}

int moveAllowsMateInOne(Board *board, Move move) {
    Move replies[MOVE_LIST_SIZE], answers[MOVE_LIST_SIZE];
    UndoInfo undo, replyUndo;
    applyMove(board, move, &undo);
    int count = genAllNoisyMoves(board, replies);
    count += genAllQuietMoves(board, replies + count);
    int mates = 0;
    // The loop ends only after the mating reply has been reverted, so the outer revertMove finds
    // the position that move produced.
    for (int i = 0; i < count && !mates; i++) {
        applyMove(board, replies[i], &replyUndo);
        // A mate is a legal reply that checks and leaves no legal answer.
        mates = moveWasLegal(board) && board->kingAttackers && genAllLegalMoves(board, answers) == 0;
        revertMove(board, replies[i], &replyUndo);
    }
    revertMove(board, move, &undo);
    return mates;
}

// Matches what genAllNoisyMoves emits. Castling needs the exclusion because its target square
// holds the mover's own rook, and en passant its own test because its target is empty.
int moveIsTactical(const Board *board, Move move) {
    return (board->squares[moveTo(move)] != EMPTY && moveType(move) != CASTLE_MOVE) || moveType(move) == ENPASS_MOVE
           || moveType(move) == PROMOTION_MOVE;
}

// Tests a move from elsewhere without generating a list. Check is considered only for castling, so
// in check this accepts moves the generators omit; moveWasLegal must still decide.
int moveIsPseudoLegal(const Board *board, Move move) {
    const int from = moveFrom(move), to = moveTo(move);
    const int type = moveType(move);
    const int ftype = pieceType(board->squares[from]);
    const int us = board->turn;
    const Bitboard friendly = board->colours[us];
    const Bitboard enemy = board->colours[!us];
    const Bitboard occupied = friendly | enemy;
    const Bitboard castles = friendly & board->castleRooks;

    if (move == NONE_MOVE || move == NULL_MOVE) return 0;
    // This also rejects an empty origin, as EMPTY has a colour that is neither side's.
    if (pieceColour(board->squares[from]) != us) return 0;

    // Promotion bits belong to pawn promotions only
    if ((move >> 14) && (type != PROMOTION_MOVE || ftype == KNIGHT)) {
        // Bit 12 is set for castling and promotion types. A castling move with stray promotion
        // bits therefore passes here, but fails the exact comparison further down.
        if (ftype == KNIGHT || !(move & 0x1000)) return 0;
    }

    if (ftype == KNIGHT) return type == NORMAL_MOVE && testBit(knightAttacks(from) & ~friendly, to);

    if (ftype == BISHOP) return type == NORMAL_MOVE && testBit(bishopAttacks(from, occupied) & ~friendly, to);

    if (ftype == ROOK) return type == NORMAL_MOVE && testBit(rookAttacks(from, occupied) & ~friendly, to);

    if (ftype == QUEEN) return type == NORMAL_MOVE && testBit(queenAttacks(from, occupied) & ~friendly, to);

    if (ftype == PAWN) {
        if (type == CASTLE_MOVE) return 0;

        // Without an en passant square epSquare is -1, which no decoded target from 0 to 63 can
        // equal.
        if (type == ENPASS_MOVE) return to == board->epSquare && testBit(pawnAttacks(us, from), to);

        Bitboard forward = pawnAdvance(1ull << from, occupied, us);
        Bitboard reachable = pawnAttacks(us, from) & enemy;
        reachable |= forward;
        if (forward && relativeRankOf(us, from) == 1) reachable |= pawnAdvance(forward, occupied, us);

        // A pawn reaching the last rank must carry the promotion type, and one stopping short must
        // not.
        if (type == PROMOTION_MOVE) return testBit(reachable & (RANK_1 | RANK_8), to);
        return testBit(reachable & ~(RANK_1 | RANK_8), to);
    }

    // The king
    if (type == NORMAL_MOVE) return testBit(kingAttacks(from) & ~friendly, to);
    if (type != CASTLE_MOVE) return 0;
    if (!castles || board->kingAttackers) return 0;

    for (Bitboard rooks = castles; rooks;) {
        const int rook = poplsb(&rooks);
        // Comparing the whole encoded move also rejects a target that is not a castling rook.
        if (move != makeMove(from, rook, CASTLE_MOVE)) continue;

        const int kingTo = castleKingTo(from, rook);
        const int rookTo = castleRookTo(from, rook);
        Bitboard mustBeEmpty =
            bitsBetweenMasks(rook, rookTo) | (1ull << rookTo) | bitsBetweenMasks(from, kingTo) | (1ull << kingTo);
        Bitboard blockers = occupied ^ (1ull << from) ^ (1ull << rook);
        if (mustBeEmpty & blockers) return 0;

        Bitboard mustBeSafe = bitsBetweenMasks(from, kingTo);
        while (mustBeSafe)
            if (squareIsAttacked(board, us, poplsb(&mustBeSafe))) return 0;
        return 1;
    }
    return 0;
}

// Counts the legal move sequences of the given depth. At depth 1 each legal move adds 1 directly,
// the value a further call would return, which saves that call.
uint64_t perft(Board *board, int depth) {
    if (depth <= 0) return 1;

    Move moves[MOVE_LIST_SIZE];
    UndoInfo undo;
    uint64_t found = 0;

    int size = genAllNoisyMoves(board, moves);
    size += genAllQuietMoves(board, moves + size);

    for (int i = size - 1; i >= 0; i--) {
        applyMove(board, moves[i], &undo);
        if (moveWasLegal(board)) found += depth == 1 ? 1 : perft(board, depth - 1);
        revertMove(board, moves[i], &undo);
    }
    return found;
}
