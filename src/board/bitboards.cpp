/*
 * Builds the attack and mask tables of a chess engine once and answers which men attack a given
 * square. initAttacks has to run first: it fills the step tables, points the first entry of each
 * slider table at its attack array and lets initSliderAttacks chain the rest. initMasks then
 * derives its masks from those lookups, so calling it earlier would read through null slider
 * pointers. After both, the tables are only read, and squareIsAttacked and allAttackersToSquare
 * combine them with the piece sets of a Board.
 */
#include "bitboards.h"

#include <algorithm>
#include <cstdlib>

#include "board.h"

const Bitboard Files[8] = {
    FILE_A << 0, FILE_A << 1, FILE_A << 2, FILE_A << 3, FILE_A << 4, FILE_A << 5, FILE_A << 6, FILE_A << 7,
};

const Bitboard Ranks[8] = {
    RANK_1 << 0, RANK_1 << 8, RANK_1 << 16, RANK_1 << 24, RANK_1 << 32, RANK_1 << 40, RANK_1 << 48, RANK_1 << 56,
};

// One multiplier per square, used by sliderIndex in builds without PEXT. A value works only if two
// blocker subsets that land on the same index also have the same attack set; the table is filled
// by plain overwriting, so a value that breaks this rule would spoil lookups silently.
const uint64_t RookMagics[64] = {
    0xA180022080400230ull, 0x0040100040022000ull, 0x0080088020001002ull, 0x0080080280841000ull, 0x4200042010460008ull,
    0x04800A0003040080ull, 0x0400110082041008ull, 0x008000A041000880ull, 0x10138001A080C010ull, 0x0000804008200480ull,
    0x00010011012000C0ull, 0x0022004128102200ull, 0x000200081201200Cull, 0x202A001048460004ull, 0x0081000100420004ull,
    0x4000800380004500ull, 0x0000208002904001ull, 0x0090004040026008ull, 0x0208808010002001ull, 0x2002020020704940ull,
    0x8048010008110005ull, 0x6820808004002200ull, 0x0A80040008023011ull, 0x00B1460000811044ull, 0x4204400080008EA0ull,
    0xB002400180200184ull, 0x2020200080100380ull, 0x0010080080100080ull, 0x2204080080800400ull, 0x0000A40080360080ull,
    0x02040604002810B1ull, 0x008C218600004104ull, 0x8180004000402000ull, 0x488C402000401001ull, 0x4018A00080801004ull,
    0x1230002105001008ull, 0x8904800800800400ull, 0x0042000C42003810ull, 0x008408110400B012ull, 0x0018086182000401ull,
    0x2240088020C28000ull, 0x001001201040C004ull, 0x0A02008010420020ull, 0x0010003009010060ull, 0x0004008008008014ull,
    0x0080020004008080ull, 0x0282020001008080ull, 0x50000181204A0004ull, 0x48FFFE99FECFAA00ull, 0x48FFFE99FECFAA00ull,
    0x497FFFADFF9C2E00ull, 0x613FFFDDFFCE9200ull, 0xFFFFFFE9FFE7CE00ull, 0xFFFFFFF5FFF3E600ull, 0x0010301802830400ull,
    0x510FFFF5F63C96A0ull, 0xEBFFFFB9FF9FC526ull, 0x61FFFEDDFEEDAEAEull, 0x53BFFFEDFFDEB1A2ull, 0x127FFFB9FFDFB5F6ull,
    0x411FFFDDFFDBF4D6ull, 0x0801000804000603ull, 0x0003FFEF27EEBE74ull, 0x7645FFFECBFEA79Eull,
};

const uint64_t BishopMagics[64] = {
    0xFFEDF9FD7CFCFFFFull, 0xFC0962854A77F576ull, 0x5822022042000000ull, 0x2CA804A100200020ull, 0x0204042200000900ull,
    0x2002121024000002ull, 0xFC0A66C64A7EF576ull, 0x7FFDFDFCBD79FFFFull, 0xFC0846A64A34FFF6ull, 0xFC087A874A3CF7F6ull,
    0x1001080204002100ull, 0x1810080489021800ull, 0x0062040420010A00ull, 0x5028043004300020ull, 0xFC0864AE59B4FF76ull,
    0x3C0860AF4B35FF76ull, 0x73C01AF56CF4CFFBull, 0x41A01CFAD64AAFFCull, 0x040C0422080A0598ull, 0x4228020082004050ull,
    0x0200800400E00100ull, 0x020B001230021040ull, 0x7C0C028F5B34FF76ull, 0xFC0A028E5AB4DF76ull, 0x0020208050A42180ull,
    0x001004804B280200ull, 0x2048020024040010ull, 0x0102C04004010200ull, 0x020408204C002010ull, 0x02411100020080C1ull,
    0x102A008084042100ull, 0x0941030000A09846ull, 0x0244100800400200ull, 0x4000901010080696ull, 0x0000280404180020ull,
    0x0800042008240100ull, 0x0220008400088020ull, 0x04020182000904C9ull, 0x0023010400020600ull, 0x0041040020110302ull,
    0xDCEFD9B54BFCC09Full, 0xF95FFA765AFD602Bull, 0x1401210240484800ull, 0x0022244208010080ull, 0x1105040104000210ull,
    0x2040088800C40081ull, 0x43FF9A5CF4CA0C01ull, 0x4BFFCD8E7C587601ull, 0xFC0FF2865334F576ull, 0xFC0BF6CE5924F576ull,
    0x80000B0401040402ull, 0x0020004821880A00ull, 0x8200002022440100ull, 0x0009431801010068ull, 0xC3FFB7DC36CA8C89ull,
    0xC3FF8A54F4CA2C89ull, 0xFFFFFCFCFD79EDFFull, 0xFC0863FCCB147576ull, 0x040C000022013020ull, 0x2000104000420600ull,
    0x0400000260142410ull, 0x0800633408100500ull, 0xFC087E8E4BB2F736ull, 0x43FF9E4EF4CA2C89ull,
};

Bitboard PawnAttacks[2][64];
Bitboard KnightAttacks[64];
Bitboard KingAttacks[64];
MagicEntry RookTable[64];
MagicEntry BishopTable[64];
// Shared by all squares and sized as the sum of 2^popcount(mask). For rooks, 4 corners with 4096
// entries, 24 edge squares with 2048 and 36 inner squares with 1024 make 102400.
Bitboard RookAttacks[102400];
Bitboard BishopAttacks[5248];

int DistanceBetween[64][64];
int KingPawnFileDistance[8][256];
Bitboard BitsBetweenMasks[64][64];
Bitboard KingAreaMasks[2][64];
Bitboard ForwardRanksMasks[2][8];
Bitboard ForwardFileMasks[2][64];
Bitboard AdjacentFilesMasks[8];
Bitboard PassedPawnMasks[2][64];
Bitboard OutpostSquareMasks[2][64];
Bitboard OutpostRanksMasks[2];
Bitboard PawnConnectedMasks[2][64];

// Each pair is a rank step followed by a file step.
const int BishopDirections[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
const int RookDirections[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};

static bool onBoard(int rank, int file) { return rank >= 0 && rank < 8 && file >= 0 && file < 8; }

// Steps in rank and file rather than in square numbers, so a step over the side of the board is
// dropped instead of wrapping round. From a1 the knight step {2, -1} gives file -1 and is skipped.
static Bitboard stepTargets(int sq, const int steps[][2], int count) {
    Bitboard result = 0;
    for (int i = 0; i < count; i++) {
        int r = rankOf(sq) + steps[i][0], f = fileOf(sq) + steps[i][1];
        if (onBoard(r, f)) setBit(&result, square(r, f));
    }
    return result;
}

// Walks each ray until the board ends or a man is met. The blocker's own square is included
// whatever its colour, so the result can hold squares of friendly men.
Bitboard slowSliderAttacks(int sq, Bitboard occ, const int dirs[4][2]) {
    Bitboard result = 0;
    for (int d = 0; d < 4; d++) {
        int r = rankOf(sq) + dirs[d][0], f = fileOf(sq) + dirs[d][1];
        while (onBoard(r, f)) {
            setBit(&result, square(r, f));
            if (testBit(occ, square(r, f))) break;
            r += dirs[d][0], f += dirs[d][1];
        }
    }
    return result;
}

// Squares must be handled in the order 0 to 63 with table[0].offset already set, because each call
// places the slice of the following square.
void initSliderAttacks(int sq, MagicEntry *table, uint64_t magic, const int dirs[4][2]) {
    MagicEntry &e = table[sq];
    e.magic = magic;

    Bitboard mask = 0;
    for (int d = 0; d < 4; d++) {
        int r = rankOf(sq) + dirs[d][0], f = fileOf(sq) + dirs[d][1];
        while (onBoard(r, f)) {
            setBit(&mask, square(r, f));
            r += dirs[d][0], f += dirs[d][1];
        }
    }
    // A man on the last square of a ray cannot shorten it, so edge squares are left out of the
    // mask, except along an edge the slider itself stands on. A rook on a1 keeps a2-a7 and b1-g1:
    // 12 bits, so a shift of 52 and 4096 entries.
    Bitboard edges = ((RANK_1 | RANK_8) & ~Ranks[rankOf(sq)]) | ((FILE_A | FILE_H) & ~Files[fileOf(sq)]);
    mask &= ~edges;
    e.mask = mask;
    e.shift = 64 - popcount(mask);

    // The next slice starts right after the 2^popcount(mask) entries of this one; square 63 has no
    // successor.
    if (sq != 63) table[sq + 1].offset = e.offset + (1ull << popcount(mask));

    Bitboard subset = 0;
    do {
        // The slot comes from the same sliderIndex that lookups use, so filling and reading agree
        // in both the PEXT and the multiplying build.
        e.offset[sliderIndex(e, subset)] = slowSliderAttacks(sq, subset, dirs);
        // Steps through the subsets of mask in rising order by letting the borrow skip the bits
        // outside it. For mask 101 the sequence is 000, 001, 100, 101 and then 000 again, which
        // ends the loop; do-while is needed because the empty subset comes first.
        subset = (subset - mask) & mask;
    } while (subset);
}

void initAttacks() {
    static const int KnightSteps[8][2] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};
    static const int KingSteps[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    static const int WhitePawnSteps[2][2] = {{1, -1}, {1, 1}};
    static const int BlackPawnSteps[2][2] = {{-1, -1}, {-1, 1}};

    for (int sq = 0; sq < 64; sq++) {
        PawnAttacks[WHITE][sq] = stepTargets(sq, WhitePawnSteps, 2);
        PawnAttacks[BLACK][sq] = stepTargets(sq, BlackPawnSteps, 2);
    }
    for (int sq = 0; sq < 64; sq++) {
        KnightAttacks[sq] = stepTargets(sq, KnightSteps, 8);
        KingAttacks[sq] = stepTargets(sq, KingSteps, 8);
    }

    BishopTable[0].offset = BishopAttacks;
    RookTable[0].offset = RookAttacks;
    for (int sq = 0; sq < 64; sq++) {
        initSliderAttacks(sq, BishopTable, BishopMagics[sq], BishopDirections);
        initSliderAttacks(sq, RookTable, RookMagics[sq], RookDirections);
    }
}

// The order of the blocks matters: the forward-rank masks feed the file and passed-pawn masks, and
// the adjacent-file masks feed the passed-pawn masks, from which the outpost masks are cut.
void initMasks() {
    for (int s1 = 0; s1 < 64; s1++)
        for (int s2 = 0; s2 < 64; s2++)
            DistanceBetween[s1][s2] = std::max(std::abs(rankOf(s1) - rankOf(s2)), std::abs(fileOf(s1) - fileOf(s2)));

    for (int file = 0; file < 8; file++) {
        for (int set = 0; set < 256; set++) {
            int best = 0;
            // An empty set of files yields 0, the same as a pawn on the king's own file. Otherwise
            // 8 is a start value above the largest distance, 7. File 4 with files 0 and 7 set
            // gives min(4, 3) = 3.
            if (set) {
                best = 8;
                for (int f = 0; f < 8; f++)
                    if (set & (1 << f)) best = std::min(best, std::abs(file - f));
            }
            KingPawnFileDistance[file][set] = best;
        }
    }

    for (int s1 = 0; s1 < 64; s1++) {
        for (int s2 = 0; s2 < 64; s2++) {
            // Each square acts as the blocker for the other, and the two attack sets meet only
            // strictly between them. For a1 and d4 that leaves b2 and c3. Adjacent squares and
            // pairs not on a common line keep an empty mask.
            if (testBit(bishopAttacks(s1, 0), s2))
                BitsBetweenMasks[s1][s2] = bishopAttacks(s1, 1ull << s2) & bishopAttacks(s2, 1ull << s1);
            if (s1 != s2 && (rankOf(s1) == rankOf(s2) || fileOf(s1) == fileOf(s2)))
                BitsBetweenMasks[s1][s2] = rookAttacks(s1, 1ull << s2) & rookAttacks(s2, 1ull << s1);
        }
    }

    for (int sq = 0; sq < 64; sq++) {
        // The king's square and its neighbours, plus one more rank towards the enemy. A king on e4
        // gets d3-f6 for White, twelve squares.
        Bitboard k = KingAttacks[sq] | (1ull << sq);
        KingAreaMasks[WHITE][sq] = k | (KingAttacks[sq] << 8);
        KingAreaMasks[BLACK][sq] = k | (KingAttacks[sq] >> 8);
        for (int c = 0; c < 2; c++) {
            // On a side file the area is only two files wide, so it is copied one file inwards: a
            // king on the a-file covers files a to c.
            if (fileOf(sq) == 0) KingAreaMasks[c][sq] |= KingAreaMasks[c][sq] << 1;
            if (fileOf(sq) == 7) KingAreaMasks[c][sq] |= KingAreaMasks[c][sq] >> 1;
        }
    }

    for (int rank = 0; rank < 8; rank++) {
        // The starting rank itself is part of the mask, for both colours.
        for (int r = rank; r < 8; r++) ForwardRanksMasks[WHITE][rank] |= Ranks[r];
        for (int r = rank; r >= 0; r--) ForwardRanksMasks[BLACK][rank] |= Ranks[r];
    }

    for (int c = 0; c < 2; c++)
        for (int sq = 0; sq < 64; sq++) ForwardFileMasks[c][sq] = Files[fileOf(sq)] & ForwardRanksMasks[c][rankOf(sq)];

    for (int f = 0; f < 8; f++) AdjacentFilesMasks[f] = (f > 0 ? Files[f - 1] : 0) | (f < 7 ? Files[f + 1] : 0);

    for (int c = 0; c < 2; c++) {
        for (int sq = 0; sq < 64; sq++) {
            int f = fileOf(sq);
            // Removing the other colour's forward ranks also removes the pawn's own rank, which
            // leaves only the ranks strictly ahead. For White on e4 these are d5-d8, e5-e8 and
            // f5-f8.
            PassedPawnMasks[c][sq] = (Files[f] | AdjacentFilesMasks[f]) & ~ForwardRanksMasks[!c][rankOf(sq)];
            OutpostSquareMasks[c][sq] = PassedPawnMasks[c][sq] & ~Files[f];
        }
    }

    // Ranks 4 to 6 for White and 3 to 5 for Black.
    OutpostRanksMasks[WHITE] = 0x0000FFFFFF000000ull;
    OutpostRanksMasks[BLACK] = 0x000000FFFFFF0000ull;

    // Squares from which a friendly pawn defends sq or stands beside it: d3, f3, d4 and f4 for a
    // white pawn on e4. The first and last ranks are left empty, which also keeps sq + 8 and sq -
    // 8 on the board.
    for (int sq = 8; sq < 56; sq++) {
        PawnConnectedMasks[WHITE][sq] = PawnAttacks[BLACK][sq] | PawnAttacks[BLACK][sq + 8];
        PawnConnectedMasks[BLACK][sq] = PawnAttacks[WHITE][sq] | PawnAttacks[WHITE][sq - 8];
    }
}

// Here colour is the defending side. Pawns are found in reverse: an enemy pawn attacks sq exactly
// when a pawn of this colour on sq would attack it. Slider lookups are skipped when the enemy has
// no such piece.
int squareIsAttacked(const Board *board, int colour, int sq) {
    Bitboard enemy = board->colours[!colour];
    Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    Bitboard enemyPawns = enemy & board->pieces[PAWN];
    Bitboard enemyKnights = enemy & board->pieces[KNIGHT];
    Bitboard enemyBishops = enemy & (board->pieces[BISHOP] | board->pieces[QUEEN]);
    Bitboard enemyRooks = enemy & (board->pieces[ROOK] | board->pieces[QUEEN]);
    Bitboard enemyKings = enemy & board->pieces[KING];

    return (PawnAttacks[colour][sq] & enemyPawns) || (KnightAttacks[sq] & enemyKnights)
           || (enemyBishops && (bishopAttacks(sq, occupied) & enemyBishops))
           || (enemyRooks && (rookAttacks(sq, occupied) & enemyRooks)) || (KingAttacks[sq] & enemyKings);
}

// Finds attackers of both colours. The occupancy is a parameter so that rays can be traced with
// some men taken away, but it affects only the rays: men missing from it are still reported if the
// board's piece sets hold them, so such a caller must mask the result.
Bitboard allAttackersToSquare(const Board *board, Bitboard occupied, int sq) {
    return (PawnAttacks[BLACK][sq] & board->colours[WHITE] & board->pieces[PAWN])
           | (PawnAttacks[WHITE][sq] & board->colours[BLACK] & board->pieces[PAWN])
           | (KnightAttacks[sq] & board->pieces[KNIGHT])
           | (bishopAttacks(sq, occupied) & (board->pieces[BISHOP] | board->pieces[QUEEN]))
           | (rookAttacks(sq, occupied) & (board->pieces[ROOK] | board->pieces[QUEEN]))
           | (KingAttacks[sq] & board->pieces[KING]);
}

Bitboard attackersToKingSquare(const Board *board) {
    // The side to move must have a king, since getlsb has no defined result for an empty set.
    int kingsq = getlsb(board->colours[board->turn] & board->pieces[KING]);
    Bitboard occupied = board->colours[WHITE] | board->colours[BLACK];
    return allAttackersToSquare(board, occupied, kingsq) & board->colours[!board->turn];
}
