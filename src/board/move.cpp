/*
 * Makes and takes back moves in place on a Board and detects draws. applyMove saves the old state
 * in an UndoInfo, hands the move to one of four handlers by its type, then switches the side and
 * finds the checkers. The handlers keep the piece sets, squares, hashes, castling rights and
 * square-table sum in step. revertMove needs the same move and UndoInfo, and moves must be undone
 * in reverse order. Every move stores the previous hash in a ring, which the repetition test
 * reads.
 */
#include <cstddef>
#include "move.h"

#include <cstddef>
#include <cstring>

#include "../eval/psqt.h"
#include "bitboards.h"

// applyMove and revertMove copy four 8-byte words in one go between these structs. A member
// inserted among them would shift castleRooks away from offset 24 and stop the build here.
static_assert(offsetof(UndoInfo, pkhash) == 8 && offsetof(UndoInfo, castleRooks) == 24, "undo layout");
static_assert(offsetof(Board, pkhash) == offsetof(Board, hash) + 8, "board layout");
static_assert(offsetof(Board, castleRooks) == offsetof(Board, hash) + 24, "board layout");

namespace {

// Records which pieces a move removed and added and updates the square-table
// sum from that record: the one place where a move's pieces are accounted
// for. Slots a move does not use hold EMPTY, whose table row is all zero.
inline void recordDelta(Board *board, PieceDelta *d, int r0, int rs0, int r1, int rs1, int a0, int as0, int a1,
                        int as1) {
    d->removedPiece[0] = (uint8_t)r0;
    d->removedSquare[0] = (uint8_t)rs0;
    d->removedPiece[1] = (uint8_t)r1;
    d->removedSquare[1] = (uint8_t)rs1;
    d->addedPiece[0] = (uint8_t)a0;
    d->addedSquare[0] = (uint8_t)as0;
    d->addedPiece[1] = (uint8_t)a1;
    d->addedSquare[1] = (uint8_t)as1;
    board->psqtmat += PSQT[a0][as0] + PSQT[a1][as1] - PSQT[r0][rs0] - PSQT[r1][rs1];
}

}  // namespace

static void updateCastleZobrist(Board *board, Bitboard oldRooks, Bitboard newRooks) {
    // Only rooks whose right changed differ, so each lost right toggles its key once and an
    // unchanged set costs nothing.
    Bitboard diff = oldRooks ^ newRooks;
    while (diff) board->hash ^= ZobristCastleKeys[poplsb(&diff)];
}

// Expects both sides to have a king. The move may leave the mover's own king attacked;
// moveWasLegal finds that out afterwards.
void applyMove(Board *board, Move move, UndoInfo *undo) {
    // Indexed by the move type, so the entries must keep the numeric order of the type constants.
    static void (*const table[4])(Board *, Move, UndoInfo *) = {
        applyNormalMove,
        applyCastleMove,
        applyEnpassMove,
        applyPromotionMove,
    };

    // Takes hash, pkhash, kingAttackers and castleRooks, and must come before anything below
    // changes them.
    memcpy(undo, &board->hash, 4 * sizeof(uint64_t));
    undo->epSquare = board->epSquare;
    undo->halfMoveCounter = board->halfMoveCounter;
    undo->psqtmat = board->psqtmat;

    // Stores the hash of the position before the move. The mask works because the capacity is a
    // power of two: entry 512 reuses slot 0.
    board->history[board->numMoves++ & (HISTORY_CAPACITY - 1)] = board->hash;
    board->fullMoveCounter += board->turn == BLACK;

    // The old key leaves the hash now, but the field stays, so that the test after the handler can
    // tell a new square from the old one.
    if (board->epSquare != -1) board->hash ^= ZobristEnpassKeys[fileOf(board->epSquare)];

    table[moveType(move)](board, move, undo);

    // An unchanged square means the handler set none, so the old right lapses. A new square never
    // equals the old one: White's double pushes give rank 3, while a right White could use is on
    // rank 6.
    if (board->epSquare == undo->epSquare) board->epSquare = -1;

    board->turn = !board->turn;

    // Checkers of the new side to move: the pieces of the side that moved
    int us = !board->turn, kingsq = getlsb(board->pieces[KING] & board->colours[board->turn]);
    // Taken after the men have moved, so that checks discovered by the move are found as well.
    Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    Bitboard mine = board->colours[us];
    board->kingAttackers =
        mine
        & ((PawnAttacks[board->turn][kingsq] & board->pieces[PAWN]) | (KnightAttacks[kingsq] & board->pieces[KNIGHT])
           | (bishopAttacks(kingsq, occupied) & (board->pieces[BISHOP] | board->pieces[QUEEN]))
           | (rookAttacks(kingsq, occupied) & (board->pieces[ROOK] | board->pieces[QUEEN]))
           | (KingAttacks[kingsq] & board->pieces[KING]));
}

// Covers quiet moves and ordinary captures. The turn has not been switched yet, so board->turn is
// the mover, as in all four handlers.
void applyNormalMove(Board *board, Move move, UndoInfo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int fromPiece = board->squares[from], toPiece = board->squares[to];
    const int fromType = pieceType(fromPiece), toType = pieceType(toPiece);
    const int toColour = pieceColour(toPiece);

    if (fromType == PAWN || toPiece != EMPTY)
        board->halfMoveCounter = 0;
    else
        board->halfMoveCounter++;

    // XOR clears from and sets to, then the next pair takes out the captured man. If a rook takes
    // a rook, the target bit is toggled twice and rightly stays set.
    board->pieces[fromType] ^= (1ull << from) ^ (1ull << to);
    board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
    // Runs without a test for an empty target, so EMPTY has to decode to slots other than those of
    // real types and colours.
    board->pieces[toType] ^= 1ull << to;
    board->colours[toColour] ^= 1ull << to;

    board->squares[from] = EMPTY;
    board->squares[to] = fromPiece;
    undo->capturePiece = toPiece;

    Bitboard oldRooks = board->castleRooks;
    // The mask of from handles a king or rook leaving home, the mask of to a rook captured there.
    board->castleRooks &= board->castleMasks[from];
    board->castleRooks &= board->castleMasks[to];
    updateCastleZobrist(board, oldRooks, board->castleRooks);

    recordDelta(board, &undo->delta, fromPiece, from, toPiece, to, fromPiece, to, EMPTY, 0);

    board->hash ^=
        ZobristKeys[fromPiece][from] ^ ZobristKeys[fromPiece][to] ^ ZobristKeys[toPiece][to] ^ ZobristTurnKey;

    if (fromType == PAWN || fromType == KING)
        board->pkhash ^= ZobristKeys[fromPiece][from] ^ ZobristKeys[fromPiece][to];
    // A captured pawn must leave this hash too, whatever piece took it.
    if (toType == PAWN) board->pkhash ^= ZobristKeys[toPiece][to];

    // A double push changes only bit 4 of the square number: e2 to e4 is 12 ^ 28 = 16, while a
    // single push to e3 gives 12 ^ 20 = 24.
    if (fromType == PAWN && (from ^ to) == 16) {
        // The square is set only if an enemy pawn stands next to the pushed one. Otherwise
        // positions that differ only in a useless right would hash differently and a repetition
        // would be missed. With a black pawn on d4, e2-e4 sets e3 (20).
        Bitboard enemyPawns = board->pieces[PAWN] & board->colours[!board->turn] & adjacentFilesMasks(fileOf(from))
                              & (board->turn == WHITE ? Ranks[3] : Ranks[4]);
        if (enemyPawns) {
            board->epSquare = board->turn == WHITE ? from + 8 : from - 8;
            board->hash ^= ZobristEnpassKeys[fileOf(from)];
        }
    }
}

void applyCastleMove(Board *board, Move move, UndoInfo *undo) {
    // Castling is encoded as the king moving onto its own rook, so the target field is the rook's
    // square and the real destinations are computed.
    const int from = moveFrom(move), rFrom = moveTo(move);
    const int to = castleKingTo(from, rFrom);
    const int rTo = castleRookTo(from, rFrom);
    const int fromPiece = makePiece(KING, board->turn);
    const int rFromPiece = makePiece(ROOK, board->turn);

    board->halfMoveCounter++;

    board->pieces[KING] ^= (1ull << from) ^ (1ull << to);
    // King and rook are toggled separately because their squares may overlap. If a king on f1 and
    // a rook on g1 change places, both bits go off here and come back on below. A man that stays
    // put cancels itself out.
    board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
    board->pieces[ROOK] ^= (1ull << rFrom) ^ (1ull << rTo);
    board->colours[board->turn] ^= (1ull << rFrom) ^ (1ull << rTo);

    // Both origins are emptied before either destination is written; in the other order a man that
    // landed on the partner's origin would be wiped out.
    board->squares[from] = EMPTY;
    board->squares[rFrom] = EMPTY;
    board->squares[to] = fromPiece;
    board->squares[rTo] = rFromPiece;
    undo->capturePiece = EMPTY;

    Bitboard oldRooks = board->castleRooks;
    // The king's mask already removes all rooks of its colour, so the rook's square needs no mask
    // of its own.
    board->castleRooks &= board->castleMasks[from];
    updateCastleZobrist(board, oldRooks, board->castleRooks);

    recordDelta(board, &undo->delta, fromPiece, from, rFromPiece, rFrom, fromPiece, to, rFromPiece, rTo);

    board->hash ^= ZobristKeys[fromPiece][from] ^ ZobristKeys[fromPiece][to] ^ ZobristKeys[rFromPiece][rFrom]
                   ^ ZobristKeys[rFromPiece][rTo] ^ ZobristTurnKey;

    board->pkhash ^= ZobristKeys[fromPiece][from] ^ ZobristKeys[fromPiece][to];
}

void applyEnpassMove(Board *board, Move move, UndoInfo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    // The captured pawn is one rank behind the target: White capturing on e6 (44) removes e5 (36),
    // Black on e3 (20) removes e4 (28). Castling rights need no update, as none of the three
    // squares is on a back rank.
    const int ep = to - 8 + (board->turn << 4);
    const int fromPiece = makePiece(PAWN, board->turn);
    const int enpassPiece = makePiece(PAWN, !board->turn);

    board->halfMoveCounter = 0;

    board->pieces[PAWN] ^= (1ull << from) ^ (1ull << to) ^ (1ull << ep);
    board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
    board->colours[!board->turn] ^= 1ull << ep;

    board->squares[from] = EMPTY;
    board->squares[to] = fromPiece;
    board->squares[ep] = EMPTY;
    undo->capturePiece = enpassPiece;

    recordDelta(board, &undo->delta, fromPiece, from, enpassPiece, ep, fromPiece, to, EMPTY, 0);

    board->hash ^=
        ZobristKeys[fromPiece][from] ^ ZobristKeys[fromPiece][to] ^ ZobristKeys[enpassPiece][ep] ^ ZobristTurnKey;

    board->pkhash ^= ZobristKeys[fromPiece][from] ^ ZobristKeys[fromPiece][to] ^ ZobristKeys[enpassPiece][ep];
}

void applyPromotionMove(Board *board, Move move, UndoInfo *undo) {
    const int from = moveFrom(move), to = moveTo(move);
    const int fromPiece = board->squares[from], toPiece = board->squares[to];
    const int promoType = movePromoType(move);
    const int promoPiece = makePiece(promoType, board->turn);
    const int toType = pieceType(toPiece), toColour = pieceColour(toPiece);

    board->halfMoveCounter = 0;

    board->pieces[PAWN] ^= 1ull << from;
    // If the new piece is of the captured type, this bit is toggled off and then on again, and
    // ends up set.
    board->pieces[promoType] ^= 1ull << to;
    board->pieces[toType] ^= 1ull << to;
    board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
    board->colours[toColour] ^= 1ull << to;

    board->squares[from] = EMPTY;
    board->squares[to] = promoPiece;
    undo->capturePiece = toPiece;

    Bitboard oldRooks = board->castleRooks;
    // Only the target matters: capturing a rook in its corner ends that right, while the pawn's
    // origin is no castling rook's square.
    board->castleRooks &= board->castleMasks[to];
    updateCastleZobrist(board, oldRooks, board->castleRooks);

    recordDelta(board, &undo->delta, fromPiece, from, toPiece, to, promoPiece, to, EMPTY, 0);

    board->hash ^=
        ZobristKeys[fromPiece][from] ^ ZobristKeys[promoPiece][to] ^ ZobristKeys[toPiece][to] ^ ZobristTurnKey;

    // The pawn simply disappears from this hash, since the new piece is not part of it.
    board->pkhash ^= ZobristKeys[fromPiece][from];
}

void revertMove(Board *board, Move move, UndoInfo *undo) {
    const int to = moveTo(move);
    const int from = moveFrom(move);

    // The hashes, checkers, castling rights and square-table sum come back from the record, so
    // only the sets and squares have to be rebuilt.
    memcpy(&board->hash, undo, 4 * sizeof(uint64_t));
    board->epSquare = undo->epSquare;
    board->halfMoveCounter = undo->halfMoveCounter;
    board->psqtmat = undo->psqtmat;

    board->numMoves--;
    // Switched back first, because everything below takes board->turn to be the side that made the
    // move.
    board->turn = !board->turn;
    board->fullMoveCounter -= board->turn == BLACK;

    if (moveType(move) == NORMAL_MOVE) {
        // The mover's type is read from the target square, so this must happen before the captured
        // man is put back there.
        const int fromType = pieceType(board->squares[to]);
        const int toType = pieceType(undo->capturePiece);
        const int toColour = pieceColour(undo->capturePiece);

        board->pieces[fromType] ^= (1ull << from) ^ (1ull << to);
        board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
        board->pieces[toType] ^= 1ull << to;
        board->colours[toColour] ^= 1ull << to;

        board->squares[from] = board->squares[to];
        board->squares[to] = undo->capturePiece;
    } else if (moveType(move) == CASTLE_MOVE) {
        const int rFrom = to;
        const int kTo = castleKingTo(from, rFrom);
        const int rTo = castleRookTo(from, rFrom);

        board->pieces[KING] ^= (1ull << from) ^ (1ull << kTo);
        board->colours[board->turn] ^= (1ull << from) ^ (1ull << kTo);
        board->pieces[ROOK] ^= (1ull << rFrom) ^ (1ull << rTo);
        board->colours[board->turn] ^= (1ull << rFrom) ^ (1ull << rTo);

        // As when castling, the squares being left are emptied first, because one of them can be
        // an origin that is filled just after.
        board->squares[kTo] = EMPTY;
        board->squares[rTo] = EMPTY;
        board->squares[from] = makePiece(KING, board->turn);
        board->squares[rFrom] = makePiece(ROOK, board->turn);
    } else if (moveType(move) == PROMOTION_MOVE) {
        const int toType = pieceType(undo->capturePiece);
        const int toColour = pieceColour(undo->capturePiece);
        const int promoType = movePromoType(move);

        board->pieces[PAWN] ^= 1ull << from;
        board->pieces[promoType] ^= 1ull << to;
        board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
        board->pieces[toType] ^= 1ull << to;
        board->colours[toColour] ^= 1ull << to;

        // The target holds the promoted piece, so the pawn is created anew instead of being moved
        // back.
        board->squares[from] = makePiece(PAWN, board->turn);
        board->squares[to] = undo->capturePiece;
    } else {
        const int ep = to - 8 + (board->turn << 4);

        board->pieces[PAWN] ^= (1ull << from) ^ (1ull << to) ^ (1ull << ep);
        board->colours[board->turn] ^= (1ull << from) ^ (1ull << to);
        board->colours[!board->turn] ^= 1ull << ep;

        board->squares[from] = board->squares[to];
        board->squares[to] = EMPTY;
        board->squares[ep] = undo->capturePiece;
    }
}

// To be called after applyMove: the turn has already passed on, so !board->turn is the side that
// moved and whose king must not be attacked.
int moveWasLegal(Board *board) {
    int sq = getlsb(board->colours[!board->turn] & board->pieces[KING]);
    return !squareIsAttacked(board, !board->turn, sq);
}

// On 0 the board is back as it was and undo is spent. On 1 the move stays made, and the caller has
// to revert it later.
int applyLegal(Board *board, Move move, UndoInfo *undo) {
    applyMove(board, move, undo);
    if (!moveWasLegal(board)) {
        revertMove(board, move, undo);
        return 0;
    }
    return 1;
}

void applyNullMove(Board *board, UndoInfo *undo) {
    // Four EMPTY slots leave the square-table sum as it is and record that no piece changed.
    recordDelta(board, &undo->delta, EMPTY, 0, EMPTY, 0, EMPTY, 0, EMPTY, 0);
    // Only the hash is saved of the four words, since passing alters neither pawn hash nor
    // castling rights. The checkers are not saved, and revertNullMove sets them to zero, so a null
    // move is valid only when the side to move is not in check.
    undo->hash = board->hash;
    undo->epSquare = board->epSquare;
    undo->halfMoveCounter = board->halfMoveCounter++;

    board->turn = !board->turn;
    board->history[board->numMoves++ & (HISTORY_CAPACITY - 1)] = board->hash;
    board->fullMoveCounter += board->turn == WHITE;  // the side that passed was Black
    board->hash ^= ZobristTurnKey;

    if (board->epSquare != -1) {
        // The right to capture en passant lasts for one reply and is given up by passing.
        board->hash ^= ZobristEnpassKeys[fileOf(board->epSquare)];
        board->epSquare = -1;
    }
}

void revertNullMove(Board *board, UndoInfo *undo) {
    board->hash = undo->hash;
    board->kingAttackers = 0ull;
    board->epSquare = undo->epSquare;
    board->halfMoveCounter = undo->halfMoveCounter;

    board->turn = !board->turn;
    board->numMoves--;
    board->fullMoveCounter -= board->turn == BLACK;
}

int boardIsDrawn(const Board *board, int height) {
    return boardDrawnByFiftyMoveRule(board) || boardDrawnByRepetition(board, height)
           || boardDrawnByInsufficientMaterial(board);
}

// Counted in half moves, so 100 of them make the fifty moves of each side.
int boardDrawnByFiftyMoveRule(const Board *board) { return board->halfMoveCounter > 99; }

int boardDrawnByRepetition(const Board *board, int height) {
    int reps = 0;
    // Steps by two, since only positions with the same side to move can match.
    for (int i = board->numMoves - 2; i >= 0; i -= 2) {
        // Nothing before the last capture or pawn move can come back, so the scan stops there.
        if (i < board->numMoves - board->halfMoveCounter) break;
        // A single match counts if it lies within the last height plies, otherwise two are needed.
        // With numMoves 20 and height 6, one match at entry 18 or 16 is enough, while entries 14
        // and older need two.
        if (board->history[i & (HISTORY_CAPACITY - 1)] == board->hash && (i > board->numMoves - height || ++reps == 2))
            return 1;
    }
    return 0;
}

int boardDrawnByInsufficientMaterial(const Board *board) {
    if (board->pieces[PAWN] | board->pieces[ROOK] | board->pieces[QUEEN]) return 0;
    // From here on at least one side has a bare king. Knight against knight, for example, is not
    // treated as drawn.
    if (several(board->colours[WHITE]) && several(board->colours[BLACK])) return 0;
    Bitboard minors = board->pieces[KNIGHT] | board->pieces[BISHOP];
    if (!several(minors)) return 1;
    // With two or more minor pieces, any bishop keeps the game going; two knights alone still
    // count as a draw.
    if (board->pieces[BISHOP]) return 0;
    return popcount(board->pieces[KNIGHT]) <= 2;
}

void moveToString(Move move, char *str, int chess960) {
    int from = moveFrom(move), to = moveTo(move);
    // The target of a castling move is the rook's square. Standard notation shows the king's
    // destination instead, so e1h1 is printed as e1g1.
    if (moveType(move) == CASTLE_MOVE && !chess960) to = castleKingTo(from, to);
    squareToString(from, &str[0]);
    // Overwrites the terminator from the first call and adds its own at str[4]. A promotion moves
    // it to str[5], so the buffer needs six bytes.
    squareToString(to, &str[2]);
    if (moveType(move) == PROMOTION_MOVE) {
        // The two top bits count from the knight: 0 gives n and 3 gives q.
        str[4] = "pnbrqk"[((move >> 14) & 3) + 1];
        str[5] = '\0';
    }
}

void boardTrimHistory(Board *board) {
    constexpr int KEEP = 256;
    if (board->numMoves <= KEEP) return;
    uint64_t newest[KEEP];
    // Copies through a buffer because the source can wrap round and overlap the target. With 600
    // moves, entries 344 to 599 sit in slots 344 to 511 and 0 to 87, and end up in slots 0 to 255.
    for (int k = 0; k < KEEP; k++) newest[k] = board->history[(board->numMoves - KEEP + k) & (HISTORY_CAPACITY - 1)];
    memcpy(board->history, newest, sizeof(newest));
    // All entries shift by the same amount, and the repetition test counts back from numMoves, so
    // its distances still hold.
    board->numMoves = KEEP;
}
