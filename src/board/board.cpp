/*
 * Converts between FEN text and the Board record, sets up the Zobrist keys and decides whether a
 * position may be searched. initZobrist must run before boardFromFEN, because the hashes are built
 * from its keys while the text is read. boardFromFEN fills the piece sets first and derives
 * castling rights, en passant and checkers from them; it reports bad text, while
 * boardValidationError judges the finished position. On the way out, boardToFEN prepares the
 * fields and writeFEN lays them out, with printBoard using both.
 */
#include "board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../eval/psqt.h"
#include "bitboards.h"

uint64_t ZobristKeys[32][64];
uint64_t ZobristEnpassKeys[8];
uint64_t ZobristCastleKeys[64];
uint64_t ZobristTurnKey;

// The position of a letter is its piece type, so the order has to match the numbering from PAWN to
// KING.
const char *PieceLabel[2] = {"PNBRQK", "pnbrqk"};
const char *StartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A xorshift generator with a final multiplication. The state must never be zero, because the
// shifts and XORs would keep it there.
static uint64_t rand64(uint64_t *seed) {
    *seed ^= *seed >> 12;
    *seed ^= *seed << 25;
    *seed ^= *seed >> 27;
    return *seed * 0x2545F4914F6CDD1Dull;
}

void initZobrist() {
    // A fixed seed gives the same keys in every run. Each key depends on its place in the sequence
    // of calls, so reordering these loops changes every hash.
    uint64_t seed = 1070372ull;
    for (int type = PAWN; type <= KING; type++) {
        for (int sq = 0; sq < 64; sq++) {
            // Only real pieces get keys. Other rows stay zero, which lets the move code XOR in the
            // key of EMPTY without any effect.
            ZobristKeys[makePiece(type, WHITE)][sq] = rand64(&seed);
            ZobristKeys[makePiece(type, BLACK)][sq] = rand64(&seed);
        }
    }
    for (int file = 0; file < 8; file++) ZobristEnpassKeys[file] = rand64(&seed);
    for (int sq = 0; sq < 64; sq++) ZobristCastleKeys[sq] = rand64(&seed);
    ZobristTurnKey = rand64(&seed);
}

// The buffer needs three bytes. Squares off the board, such as the -1 for no en passant, become a
// dash.
void squareToString(int sq, char *str) {
    if (sq < 0 || sq > 63) {
        str[0] = '-', str[1] = '\0';
    } else {
        str[0] = 'a' + fileOf(sq), str[1] = '1' + rankOf(sq), str[2] = '\0';
    }
}

// Splits the FEN into its first six space-separated fields (missing ones
// stay empty) without touching the caller's text.
static void splitFields(const char *fen, char fields[6][128]) {
    for (int i = 0; i < 6; i++) fields[i][0] = '\0';
    int field = 0;
    while (*fen == ' ') fen++;
    while (*fen && field < 6) {
        int len = 0;
        while (*fen && *fen != ' ') {
            // Longer fields are cut at 127 characters, but the rest is still consumed so that it
            // does not spill into the next field.
            if (len < 127) fields[field][len++] = *fen;
            fen++;
        }
        fields[field][len] = '\0';
        field++;
        while (*fen == ' ') fen++;
    }
}

static long parseCounter(const char *text, long fallback, long lo, long hi) {
    while (*text == ' ' || *text == '\t') text++;
    // The fallback is only for a missing field. Text without a number counts as 0, and every
    // number is clamped: with a range of 0 to 10000, "-5" gives 0 and "99999" gives 10000.
    if (!*text) return fallback;
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text) v = 0;
    return v < lo ? lo : v > hi ? hi : v;
}

const char *boardFromFEN(Board *board, const char *fen, int chess960) {
    char fields[6][128];
    splitFields(fen, fields);

    memset(board, 0, sizeof(Board));
    // The earlier zeroing is not enough for the squares, which need the value EMPTY; writing it
    // bytewise works because each square is one byte.
    memset(board->squares, EMPTY, sizeof(board->squares));

    // Placement, from a8 onwards. Whatever the text holds is read without
    // leaving the board; the first way in which it is not eight ranks of
    // eight squares is remembered for the caller.
    const char *error = nullptr;
    auto fail = [&error](const char *why) {
        // Keeps the first reason only; reading goes on afterwards.
        if (!error) error = why;
    };
    // Starts at a8 with the first rank already counted, since slashes stand only between ranks.
    int sq = 56, ranks = 1, files = 0;
    bool afterDigit = false;
    for (const char *c = fields[0]; *c; c++) {
        if (*c >= '0' && *c <= '9') {
            if (*c == '0' || *c == '9') fail("a digit of the placement is not 1 to 8");
            if (afterDigit) fail("the placement has two digits in a row");
            sq += *c - '0';
            files += *c - '0';
        } else if (*c == '/') {
            if (files != 8) fail("a rank of the placement does not hold eight squares");
            // A full rank leaves sq one past its h-file, so going back 16 reaches the a-file one
            // rank lower: 56 + 8 - 16 = 48, which is a7.
            sq -= 16;
            ranks++, files = 0;
        } else {
            int colour = (*c >= 'a' && *c <= 'z') ? BLACK : WHITE;
            const char *found = strchr(PieceLabel[colour], *c);
            if (!found || !*c) {
                fail("the placement holds a letter that is no piece");
                continue;
            }
            int type = (int)(found - PieceLabel[colour]);
            // Men that fall outside the board or on a filled square are not placed, yet the
            // counters below still advance so that the rank check sees them.
            if (sq >= 0 && sq < 64 && board->squares[sq] == EMPTY) {
                int piece = makePiece(type, colour);
                board->squares[sq] = piece;
                setBit(&board->pieces[type], sq);
                setBit(&board->colours[colour], sq);
                // Summed without sign, so that a text with absurdly many men
                // cannot overflow before validation refuses it; for any board
                // that can be searched the result is the ordinary sum.
                board->psqtmat = (int32_t)((uint32_t)board->psqtmat + (uint32_t)PSQT[piece][sq]);
                board->hash ^= ZobristKeys[piece][sq];
                // This second hash covers pawns and kings alone, and the side to move is not part
                // of it.
                if (type == PAWN || type == KING) board->pkhash ^= ZobristKeys[piece][sq];
            }
            sq++;
            files++;
        }
        afterDigit = *c >= '0' && *c <= '9';
        if (sq < -64 || sq > 128) break;  // hopeless text; stop before the index runs away
    }
    if (files != 8) fail("a rank of the placement does not hold eight squares");
    if (ranks != 8) fail("the placement does not have eight ranks");

    // The side to move is w or b; a FEN of the placement alone is White's.
    if (strcmp(fields[1], "w") && strcmp(fields[1], "b") && fields[1][0]) fail("the side to move is neither w nor b");
    board->turn = fields[1][0] == 'b' ? BLACK : WHITE;
    if (board->turn == BLACK) board->hash ^= ZobristTurnKey;

    // K and k take the rook nearest the h-file, Q and q the one nearest the a-file. The letters A
    // to H and a to h name a rook's file directly, as needed when several rooks share the back
    // rank.
    Bitboard whiteRooks = board->colours[WHITE] & board->pieces[ROOK] & RANK_1;
    Bitboard blackRooks = board->colours[BLACK] & board->pieces[ROOK] & RANK_8;
    for (const char *c = fields[2]; *c; c++) {
        if (*c == 'K' && whiteRooks)
            board->castleRooks ^= 1ull << getmsb(whiteRooks);
        else if (*c == 'Q' && whiteRooks)
            board->castleRooks ^= 1ull << getlsb(whiteRooks);
        else if (*c == 'k' && blackRooks)
            board->castleRooks ^= 1ull << getmsb(blackRooks);
        else if (*c == 'q' && blackRooks)
            board->castleRooks ^= 1ull << getlsb(blackRooks);
        else if (*c >= 'A' && *c <= 'H')
            board->castleRooks ^= 1ull << square(0, *c - 'A');
        else if (*c >= 'a' && *c <= 'h')
            board->castleRooks ^= 1ull << square(7, *c - 'a');
    }

    // A castling right needs the rook itself and the king on the same back
    // rank; anything else would make the generators move pieces that are
    // not there.
    for (int colour = WHITE; colour <= BLACK; colour++) {
        Bitboard backRank = colour == WHITE ? RANK_1 : RANK_8;
        Bitboard kings = board->pieces[KING] & board->colours[colour] & backRank;
        Bitboard rooks = board->pieces[ROOK] & board->colours[colour] & backRank;
        if (!onlyOne(board->pieces[KING] & board->colours[colour]) || !kings) rooks = 0;
        // The other side's back rank passes through untouched, so each turn of the loop trims one
        // colour only.
        board->castleRooks &= ~backRank | rooks;
    }

    // A move ANDs the masks of its squares into castleRooks. A castling rook's square removes that
    // rook, whether it moves or is captured, and a king's square removes all rooks of its colour.
    // The masks are fixed here for the whole game.
    for (int s = 0; s < 64; s++) {
        board->castleMasks[s] = ~0ull;
        if (testBit(board->castleRooks, s)) clearBit(&board->castleMasks[s], s);
        if (testBit(board->colours[WHITE] & board->pieces[KING], s)) board->castleMasks[s] &= ~board->colours[WHITE];
        if (testBit(board->colours[BLACK] & board->pieces[KING], s)) board->castleMasks[s] &= ~board->colours[BLACK];
    }
    // One key per remaining rook, after the filtering above, so that rights which were dropped
    // leave no trace in the hash.
    for (Bitboard rooks = board->castleRooks; rooks;) board->hash ^= ZobristCastleKeys[poplsb(&rooks)];

    // En passant: accepted only where a pawn really could have just passed.
    board->epSquare = -1;
    const char *ep = fields[3];
    if (ep[0] >= 'a' && ep[0] <= 'h' && ep[1] >= '1' && ep[1] <= '8') {
        int epsq = (ep[0] - 'a') + 8 * (ep[1] - '1');
        // With White to move and e6 (44) given, the pushed pawn must be on e5 (36) and its origin
        // e7 (52) must be empty.
        int pusher = board->turn == WHITE ? epsq - 8 : epsq + 8;
        int origin = board->turn == WHITE ? epsq + 8 : epsq - 8;
        int wantRank = board->turn == WHITE ? 5 : 2;
        // The rank is tested first: on the expected rank both neighbouring squares lie on the
        // board, so the array reads that follow stay in range.
        if (rankOf(epsq) == wantRank && board->squares[pusher] == makePiece(PAWN, !board->turn)
            && board->squares[epsq] == EMPTY && board->squares[origin] == EMPTY)
            board->epSquare = epsq;
    }
    if (board->epSquare != -1) board->hash ^= ZobristEnpassKeys[fileOf(board->epSquare)];

    board->halfMoveCounter = (int)parseCounter(fields[4], 0, 0, 10000);
    board->fullMoveCounter = (int)parseCounter(fields[5], 1, 0, 1000000);
    board->numMoves = 0;

    // The lookup needs a king. Without exactly one, the attackers stay at the zero set by memset.
    if (onlyOne(board->pieces[KING] & board->colours[board->turn])) board->kingAttackers = attackersToKingSquare(board);

    // A castling rook away from a1, h1, a8 and h8 turns the mode on even if the caller did not ask
    // for it, since KQkq notation could not name it.
    board->chess960 = chess960 || (board->castleRooks & ~0x8100000000000081ull);
    return error;
}

void writeFEN(const char squares[64], int turn, const char *castling, const char *enPassant, int halfmove, int fullmove,
              char *fen) {
    char *out = fen;
    // FEN runs from rank 8 down, while the array starts at a1.
    for (int r = 7; r >= 0; r--) {
        int run = 0;
        for (int f = 0; f < 8; f++) {
            const char letter = squares[square(r, f)];
            // Empty squares are only counted; the number is written before the next man or at the
            // end of the rank. Four empty squares, a pawn and three more become 4P3.
            if (!letter) {
                run++;
                continue;
            }
            if (run) *out++ = '0' + run, run = 0;
            *out++ = letter;
        }
        if (run) *out++ = '0' + run;
        if (r) *out++ = '/';
    }
    sprintf(out, " %c %s %s %d %d", turn == WHITE ? 'w' : 'b', castling, enPassant, halfmove, fullmove);
}

void boardToFEN(const Board *board, char *fen) {
    char squares[64];
    for (int sq = 0; sq < 64; sq++) {
        const int piece = board->squares[sq];
        squares[sq] = piece == EMPTY ? 0 : PieceLabel[pieceColour(piece)][pieceType(piece)];
    }

    // Room for sixteen letters and the terminator. Taking the highest square first puts the king's
    // side before the queen's side, giving KQkq.
    char castling[17], *out = castling;
    if (!board->castleRooks) *out++ = '-';
    for (int colour = WHITE; colour <= BLACK; colour++) {
        Bitboard rooks = board->castleRooks & board->colours[colour];
        while (rooks) {
            int sq = popmsb(&rooks);
            if (board->chess960)
                *out++ = (colour == WHITE ? 'A' : 'a') + fileOf(sq);
            else if (fileOf(sq) == 7)
                *out++ = colour == WHITE ? 'K' : 'k';
            else if (fileOf(sq) == 0)
                *out++ = colour == WHITE ? 'Q' : 'q';
        }
    }
    *out = '\0';

    char ep[3];
    squareToString(board->epSquare, ep);
    writeFEN(squares, board->turn, castling, ep, board->halfMoveCounter, board->fullMoveCounter, fen);
}

void printBoard(const Board *board) {
    static const char *separator = "     |----|----|----|----|----|----|----|----|";
    printf("\n");
    for (int r = 7; r >= 0; r--) {
        printf("%s\n", separator);
        printf("   %d ", r + 1);
        for (int f = 0; f < 8; f++) {
            int piece = board->squares[square(r, f)];
            if (piece == EMPTY)
                printf("|    ");
            else if (pieceColour(piece) == WHITE)
                printf("| *%c ", PieceLabel[WHITE][pieceType(piece)]);
            else
                printf("|  %c ", PieceLabel[BLACK][pieceType(piece)]);
        }
        printf("|\n");
    }
    printf("%s\n", separator);
    printf("        A    B    C    D    E    F    G    H\n");
    char fen[256];
    boardToFEN(board, fen);
    printf("\n%s\n\n", fen);
}

const char *boardValidationError(const Board *board) {
    // The king counts are checked first because the check test at the end looks up a king square,
    // which needs a king to be there.
    if (popcount(board->pieces[KING] & board->colours[WHITE]) != 1) return "white must have exactly one king";
    if (popcount(board->pieces[KING] & board->colours[BLACK]) != 1) return "black must have exactly one king";
    if (popcount(board->colours[WHITE]) > 16 || popcount(board->colours[BLACK]) > 16)
        return "a side has more than sixteen men";
    // A pawn there could never have got there, and one push would take it
    // off the board.
    if (board->pieces[PAWN] & (RANK_1 | RANK_8)) return "a pawn stands on the first or last rank";
    int them = !board->turn;
    // If the side that just moved could lose its king, the previous move was illegal.
    if (squareIsAttacked(board, them, boardKingSquare(board, them))) return "the side not to move is in check";
    return nullptr;
}

int boardHasNonPawnMaterial(const Board *board, int colour) {
    Bitboard friendly = board->colours[colour];
    Bitboard kings = board->pieces[KING];
    Bitboard pawns = board->pieces[PAWN];
    // True if the side has at least one knight, bishop, rook or queen.
    return (friendly & (kings | pawns)) != friendly;
}
