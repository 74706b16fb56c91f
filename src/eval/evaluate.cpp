/*
 * Scores a position from the pieces' activity, pawn structure, king safety and material. Terms are
 * packed integers holding a midgame and an endgame half, and they are blended only at the end by
 * how much material is left. initEvalInfo seeds an EvalInfo with pawn and king attacks, the piece
 * terms add their own attacks to it through trackPiece, and king safety, passed pawns, threats and
 * space read the finished maps, so both sides' pieces must be scored first. Pawn and king-pawn
 * terms depend on those men alone and are kept in a table under the pawn-king hash. The traced
 * variant runs the same code and also records each term for the printed breakdown.
 */
#include "evaluate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../board/bitboards.h"
#include "psqt.h"
#include "weights.h"

namespace {

// Both long diagonals without their four central squares, so a bishop already in the centre does
// not qualify for the long-diagonal term.
constexpr Bitboard LongDiagonals = 0x8142240000244281ull;
constexpr Bitboard CenterSquares = 0x0000001818000000ull;
// The squares d4, e4, d5 and e5. CenterBig below is the wider block c3 to f6.
constexpr Bitboard CenterBig = 0x00003C3C3C3C0000ull;
constexpr Bitboard FilesAH = 0x8181818181818181ull;
// The low four bits of each rank byte are files a to d.
constexpr Bitboard QueenSide = 0x0F0F0F0F0F0F0F0Full;
constexpr Bitboard KingSide = 0xF0F0F0F0F0F0F0F0ull;

// One rank towards the opponent; bits pushed off the board are lost.
inline Bitboard shiftForward(Bitboard b, int colour) { return colour == WHITE ? b << 8 : b >> 8; }

// The square one rank forward of sq, or -1 on the colour's last rank.
inline int squareAhead(int colour, int sq) {
    if (colour == WHITE) return sq < 56 ? sq + 8 : -1;
    return sq >= 8 ? sq - 8 : -1;
}

// The one must be 64 bits wide, as a shift of a plain int would be undefined from square 32 on.
inline Bitboard bitOf(int sq) { return 1ull << sq; }

// Every file holding a pawn, as an 8-bit set.
inline int pawnFileSet(Bitboard pawns) {
    // Folds the eight ranks onto the first by halves. Pawns on a2, a7 and c4 leave bits 0 and 2,
    // so the result is 5.
    pawns |= pawns >> 32;
    pawns |= pawns >> 16;
    pawns |= pawns >> 8;
    return (int)(pawns & 0xFF);
}

// Resets everything the later terms add to, so it must run first for each position. It reads the
// square of both kings, so each side must have one.
void initEvalInfo(EvalInfo *ei, const Board *board) {
    const Bitboard occupied = boardOccupied(board);
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard kings = board->pieces[KING];
    const Bitboard bishops = board->pieces[BISHOP] | board->pieces[QUEEN];
    const Bitboard rooks = board->pieces[ROOK] | board->pieces[QUEEN];
    const Bitboard white = board->colours[WHITE], black = board->colours[BLACK];

    ei->pawnAttackSet[WHITE] = pawnAttackSpan(white & pawns, ~0ull, WHITE);
    ei->pawnAttackSet[BLACK] = pawnAttackSpan(black & pawns, ~0ull, BLACK);
    ei->pawnDoubleAttackSet[WHITE] = pawnAttackDouble(white & pawns, ~0ull, WHITE);
    ei->pawnDoubleAttackSet[BLACK] = pawnAttackDouble(black & pawns, ~0ull, BLACK);

    // A black pawn shifted down one rank lands on the white pawn it faces. The two sets therefore
    // hold the two halves of the same pairs and have equal counts.
    ei->rammedPawnSet[WHITE] = white & pawns & ((black & pawns) >> 8);
    ei->rammedPawnSet[BLACK] = black & pawns & ((white & pawns) << 8);

    // Blocked by a man of either colour, so the rammed pawns are among these.
    ei->blockedPawnSet[WHITE] = white & pawns & (occupied >> 8);
    ei->blockedPawnSet[BLACK] = black & pawns & (occupied << 8);

    for (int us = WHITE; us <= BLACK; us++) {
        const int them = !us;
        const Bitboard mine = board->colours[us];
        const int ksq = getlsb(kings & mine);
        const Bitboard kingAtt = KingAttacks[ksq];

        ei->kingSq[us] = ksq;
        ei->kingArea[us] = KingAreaMasks[us][ksq];
        // Squares that earn no mobility: the side's own blocked pawns, its own king, and those an
        // enemy pawn attacks. Other own men do not reduce it.
        ei->mobilityArea[us] = ~(ei->blockedPawnSet[us] | (kings & mine) | ei->pawnAttackSet[them]);

        ei->attackedSet[us] = kingAtt | ei->pawnAttackSet[us];
        // At the start only squares covered by both king and pawns count as doubly attacked. Those
        // covered by two pawns are held apart in pawnDoubleAttackSet.
        ei->doubleAttackedSet[us] = kingAtt & ei->pawnAttackSet[us];
        ei->attackedByType[us][PAWN] = ei->pawnAttackSet[us];
        ei->attackedByType[us][KNIGHT] = 0;
        ei->attackedByType[us][BISHOP] = 0;
        ei->attackedByType[us][ROOK] = 0;
        ei->attackedByType[us][QUEEN] = 0;
        ei->attackedByType[us][KING] = kingAtt;

        // Own bishops and queens are lifted off the board, so a bishop's attacks pass through a
        // friendly piece on the same diagonal. The rook set does the same for rooks and queens.
        ei->bishopXrayOcc[us] = occupied & ~(bishops & mine);
        ei->rookXrayOcc[us] = occupied & ~(rooks & mine);

        // These two are indexed by the attacking side, not by the side whose king is under fire.
        ei->kingAttackerCount[us] = 0;
        ei->kingAttackerWeight[us] = 0;
    }

    // Pawn pressure on the enemy king area counts from the start
    ei->kingZoneHits[WHITE] = popcount(ei->kingArea[BLACK] & ei->pawnAttackSet[WHITE]);
    ei->kingZoneHits[BLACK] = popcount(ei->kingArea[WHITE] & ei->pawnAttackSet[BLACK]);

    ei->pawnKingScore[WHITE] = ei->pawnKingScore[BLACK] = 0;
    ei->passedSet = 0;
    ei->pawnKingHit = nullptr;
}

// ---------------------------------------------------------------------------
// Pawn structure and king shelter (computed only on a cache miss)

// This and the piece and passed pawn terms take the colour as a template
// argument, so that each side's copy has it folded in whatever the
// optimiser's budget for cloning functions.
template <int us> int evaluatePawns(EvalInfo *ei, const Board *board) {
    // The score is from this side's own view. Passed pawns are also collected in ei->passedSet,
    // which both colours' calls share, so the caller has to run both before using it.
    const int them = !us;
    const Bitboard my = board->pieces[PAWN] & board->colours[us];
    const Bitboard their = board->pieces[PAWN] & board->colours[them];
    int eval = 0;

    Bitboard todo = my;
    while (todo) {
        const int sq = poplsb(&todo);
        const int file = fileOf(sq);
        const int rank = relativeRankOf(us, sq);
        const int fwd = squareAhead(us, sq);

        const Bitboard neighbours = my & AdjacentFilesMasks[file];
        const Bitboard stoppers = their & PassedPawnMasks[us][sq];
        const Bitboard threats = their & PawnAttacks[us][sq];
        // Uses the symmetry of pawn attacks: the squares from which an own pawn guards sq are
        // those an enemy pawn on sq would attack.
        const Bitboard support = my & PawnAttacks[them][sq];
        const Bitboard fwdAttacks = fwd >= 0 ? PawnAttacks[us][fwd] : 0;
        const Bitboard fwdDefends = fwd >= 0 ? PawnAttacks[them][fwd] : 0;
        // Enemy pawns that could take this one after a single step. pushSupport holds the own
        // pawns that guard that same square.
        const Bitboard pushThreats = their & fwdAttacks;
        // For a candidate, each stopper must be able to capture the pawn now or after one step,
        // and pushThreats must not outnumber pushSupport. One enemy and one own pawn bearing on
        // the square in front pass, as 1 <= 1. A stopper further up the file fails.
        const Bitboard pushSupport = my & fwdDefends;

        // Passed, or a candidate whose stoppers can all be met by exchanges
        if (!stoppers)
            ei->passedSet |= bitOf(sq);
        else if (!(stoppers & ~(PawnAttacks[us][sq] | fwdAttacks)) && popcount(pushThreats) <= popcount(pushSupport))
            eval += PawnCandidatePasser[popcount(threats) <= popcount(support)][rank];

        // Isolated: no neighbours and nothing to capture
        if (!threats && !neighbours) eval += PawnIsolated;

        // Stacked, worse when the pawn is also contested
        if (several(my & Files[file])) {
            // True when the pawn still has ways to leave its file by a capture, or enemy stoppers
            // stand anywhere but straight ahead. The flag selects the table entry.
            const bool contested = (stoppers && (threats || neighbours)) || (stoppers & ~ForwardFileMasks[us][sq]);
            eval += PawnStacked[contested];
        }

        // Backward: cannot advance safely and has no pawn behind to support it
        if (neighbours && pushThreats && !(my & PassedPawnMasks[them][sq]))
            eval += PawnBackwards[!(their & Files[file])][rank];

        // Connected: a neighbour beside or diagonally behind
        if (my & PawnConnectedMasks[us][sq]) eval += PawnConnected32[relativeSquare32(us, sq)];
    }

    return eval;
}

// Uses nothing but pawns and king squares. It has to stay that way, because the result is cached
// under a key for those men only, and another input would make cached scores wrong.
int evaluateKingPawns(const EvalInfo *ei, const Board *board, int us) {
    const int them = !us;
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard my = pawns & board->colours[us];
    const Bitboard their = pawns & board->colours[them];
    const int ksq = ei->kingSq[us];
    const int kf = fileOf(ksq), kr = rankOf(ksq);
    int eval = KingPawnFileProximity[KingPawnFileDistance[kf][pawnFileSet(pawns)]];

    // Kept on the board: a king on the a-file looks at two files, one in the middle at three.
    const int lo = kf > 0 ? kf - 1 : 0, hi = kf < 7 ? kf + 1 : 7;
    for (int file = lo; file <= hi; file++) {
        const Bitboard ahead = ForwardRanksMasks[us][kr] & Files[file];
        const Bitboard ours = my & ahead;
        const Bitboard theirs = their & ahead;

        // Nearest pawn of each set: the lowest rank for white, highest for black
        int ourDist = 7, theirDist = 7;
        // Seven stands for no pawn on the file. It cannot be a real distance, since a pawn never
        // stands on a first or last rank and so is at most six ranks from a king. A king on g1
        // with a pawn on g2 gives 1.
        if (ours) ourDist = std::abs(kr - rankOf(us == WHITE ? getlsb(ours) : getmsb(ours)));
        if (theirs) theirDist = std::abs(kr - rankOf(us == WHITE ? getlsb(theirs) : getmsb(theirs)));

        eval += KingShelter[file == kf][file][ourDist];

        // The enemy pawn stands directly against the own one, as with distances 1 and 2, and so
        // cannot advance. Such a storm has its own half of the table.
        const bool blocked = ourDist != 7 && ourDist == theirDist - 1;
        eval += KingStorm[blocked][Mirror[file]][theirDist];
    }

    return eval;
}

// ---------------------------------------------------------------------------
// Pieces

// Attack maps, mobility and king-area pressure shared by every piece type.
inline int trackPiece(EvalInfo *ei, int us, int type, Bitboard attacks, const int *mobility) {
    const int them = !us;
    // Must come before the next line. Once the new attacks are merged into attackedSet, each of
    // them would look like a second attack.
    ei->doubleAttackedSet[us] |= ei->attackedSet[us] & attacks;
    ei->attackedSet[us] |= attacks;
    ei->attackedByType[us][type] |= attacks;

    // Squares near the enemy king that two of its pawns guard do not count as pressure.
    const Bitboard pressure = attacks & ei->kingArea[them] & ~ei->pawnDoubleAttackSet[them];
    if (pressure) {
        // Counts pieces, while kingZoneHits counts squares. Pawns added to the hits in
        // initEvalInfo but are not counted as attackers.
        ei->kingAttackerCount[us] += 1;
        ei->kingZoneHits[us] += popcount(pressure);
        ei->kingAttackerWeight[us] += KSAttackWeight[type];
    }

    // The table is indexed by the number of reachable squares, so it needs an entry for each count
    // from zero up to the piece's maximum.
    return mobility[popcount(attacks & ei->mobilityArea[us])];
}

// Outpost and behind-a-pawn terms of knights and bishops.
inline int minorPlacement(const EvalInfo *ei, const Board *board, int us, int sq, const int outpost[2][2],
                          int behindPawn) {
    const int them = !us;
    // An outpost needs a square on the right ranks with no enemy pawn left in its mask. The table
    // is then indexed by edge file first and own pawn cover second.
    const Bitboard enemyPawns = board->pieces[PAWN] & board->colours[them];
    int eval = 0;

    if (testBit(OutpostRanksMasks[us], sq) && !(enemyPawns & OutpostSquareMasks[us][sq]))
        eval += outpost[testBit(FilesAH, sq)][testBit(ei->pawnAttackSet[us], sq)];

    // A pawn of either colour in front gives shelter.
    if (shiftForward(bitOf(sq), us) & board->pieces[PAWN]) eval += behindPawn;

    return eval;
}

template <int us> int evaluateKnights(EvalInfo *ei, const Board *board) {
    int eval = 0;
    Bitboard knights = board->pieces[KNIGHT] & board->colours[us];

    while (knights) {
        const int sq = poplsb(&knights);
        const Bitboard attacks = KnightAttacks[sq];

        eval += minorPlacement(ei, board, us, sq, KnightOutpost, KnightBehindPawn);

        const int wd = DistanceBetween[sq][ei->kingSq[WHITE]];
        const int bd = DistanceBetween[sq][ei->kingSq[BLACK]];
        // The nearer of the two kings decides. From distance 4 on the table applies, so a knight 5
        // away from the closer king reads entry 1.
        const int d = wd < bd ? wd : bd;
        if (d >= 4) eval += KnightInSiberia[d - 4];

        eval += trackPiece(ei, us, KNIGHT, attacks, KnightMobility);
    }

    return eval;
}

template <int us> int evaluateBishops(EvalInfo *ei, const Board *board) {
    int eval = 0;
    Bitboard bishops = board->pieces[BISHOP] & board->colours[us];
    const Bitboard allPawns = board->pieces[PAWN];

    // Needs a bishop on each square colour, so two on the same colour do not count. It is tested
    // here because the loop below empties the set.
    if ((bishops & LightSquares) && (bishops & DarkSquares)) eval += BishopPair;

    while (bishops) {
        const int sq = poplsb(&bishops);
        const Bitboard attacks = bishopAttacks(sq, ei->bishopXrayOcc[us]);
        const Bitboard sameColour = testBit(LightSquares, sq) ? LightSquares : DarkSquares;

        // Counts the side's own rammed pawns on the bishop's square colour, which stand in its way
        // and cannot move on.
        eval += BishopRammedPawns * popcount(ei->rammedPawnSet[us] & sameColour);

        eval += minorPlacement(ei, board, us, sq, BishopOutpost, BishopBehindPawn);

        // Only pawns block here, and at least two central squares must be reached. From b2 an open
        // diagonal gives d4 and e5, while a pawn on d4 leaves just that square and no bonus.
        if (testBit(LongDiagonals, sq) && several(bishopAttacks(sq, allPawns) & CenterSquares))
            eval += BishopLongDiagonal;

        eval += trackPiece(ei, us, BISHOP, attacks, BishopMobility);
    }

    return eval;
}

template <int us> int evaluateRooks(EvalInfo *ei, const Board *board) {
    const int them = !us;
    const Bitboard myPawns = board->pieces[PAWN] & board->colours[us];
    const Bitboard theirPawns = board->pieces[PAWN] & board->colours[them];
    int eval = 0;
    Bitboard rooks = board->pieces[ROOK] & board->colours[us];

    while (rooks) {
        const int sq = poplsb(&rooks);
        const Bitboard attacks = rookAttacks(sq, ei->rookXrayOcc[us]);
        const Bitboard file = Files[fileOf(sq)];

        // With no own pawn on the file, entry 0 is a file that still has an enemy pawn and entry 1
        // a fully open one.
        if (!(myPawns & file)) eval += RookFile[!(theirPawns & file)];

        // Ranks count from the rook's side starting at 0, so 6 is the seventh. The rook scores
        // there only while the enemy king is on that rank or the last one.
        if (relativeRankOf(us, sq) == 6 && relativeRankOf(us, ei->kingSq[them]) >= 6) eval += RookOnSeventh;

        eval += trackPiece(ei, us, ROOK, attacks, RookMobility);
    }

    return eval;
}

template <int us> int evaluateQueens(EvalInfo *ei, const Board *board) {
    const Bitboard occupied = boardOccupied(board);
    int eval = 0;
    Bitboard queens = board->pieces[QUEEN] & board->colours[us];

    while (queens) {
        const int sq = poplsb(&queens);
        // Queens see the real occupancy, with no looking through friendly pieces as bishops and
        // rooks do.
        eval += trackPiece(ei, us, QUEEN, queenAttacks(sq, occupied), QueenMobility);
    }

    return eval;
}

// ---------------------------------------------------------------------------
// King safety

int evaluateKings(EvalInfo *ei, const Board *board, int us) {
    // Judges the danger to the king of us, so the attack counts read are those of them. Both
    // sides' piece terms must have run, or checks and weak squares would be missing.
    const int them = !us;
    const Bitboard mine = board->colours[us];
    const Bitboard theirs = board->colours[them];
    const Bitboard occupied = mine | theirs;
    const Bitboard myPawns = board->pieces[PAWN] & mine;
    const Bitboard minors = board->pieces[KNIGHT] | board->pieces[BISHOP];
    // Also sets the number of attackers required below: two without a queen, one with a queen, and
    // with two queens the limit is -1, so the danger is worked out even with no attacker.
    const int enemyQueens = popcount(board->pieces[QUEEN] & theirs);
    const int ksq = ei->kingSq[us];
    const Bitboard area = ei->kingArea[us];

    int eval = KingDefenders[popcount((myPawns | (minors & mine)) & area)];

    // With an enemy queen one attacker is enough, otherwise two are needed
    if (ei->kingAttackerCount[them] > 1 - enemyQueens) {
        // Attacked by the enemy, not covered twice, and covered at most by the queen or the king,
        // which make poor defenders.
        const Bitboard weak = ei->attackedSet[them] & ~ei->doubleAttackedSet[us]
                              & (~ei->attackedSet[us] | ei->attackedByType[us][QUEEN] | ei->attackedByType[us][KING]);

        // Scales the hits to a nine-square area, so kings with smaller or larger areas compare
        // fairly. Four hits on an area of 12 squares give 3.
        const float scaled = (float)(9.0 * ei->kingZoneHits[them] / popcount(area));

        // Squares the enemy can move to without simply losing the piece: not held by its own men,
        // and either unattacked by us or weak and attacked twice.
        const Bitboard safe = ~theirs & (~ei->attackedSet[us] | (weak & ei->doubleAttackedSet[them]));

        // Looks outwards from the king: a piece checks from just those squares it would reach if
        // it stood where the king is. Meeting this with the enemy's attack maps gives the squares
        // where a check can be made.
        const Bitboard knightThreats = KnightAttacks[ksq];
        const Bitboard bishopThreats = bishopAttacks(ksq, occupied);
        const Bitboard rookThreats = rookAttacks(ksq, occupied);
        const Bitboard queenThreats = bishopThreats | rookThreats;

        // Counts checking squares, not pieces, so one knight with two such squares counts twice.
        const Bitboard knightChecks = knightThreats & safe & ei->attackedByType[them][KNIGHT];
        const Bitboard bishopChecks = bishopThreats & safe & ei->attackedByType[them][BISHOP];
        const Bitboard rookChecks = rookThreats & safe & ei->attackedByType[them][ROOK];
        const Bitboard queenChecks = queenThreats & safe & ei->attackedByType[them][QUEEN];

        // Single precision, accumulated strictly left to right
        float danger = (float)KSAttackValue * scaled;
        // Keep these additions separate and in this order, as float rounding depends on it and a
        // regrouped sum could change the score.
        danger = danger + (float)(KSWeakSquares * popcount(weak & area));
        danger = danger + (float)(KSFriendlyPawns * popcount(myPawns & area & ~weak));
        if (!enemyQueens) danger = danger + (float)KSNoEnemyQueens;
        danger = danger + (float)(KSSafeQueenCheck * popcount(queenChecks));
        danger = danger + (float)(KSSafeRookCheck * popcount(rookChecks));
        danger = danger + (float)(KSSafeBishopCheck * popcount(bishopChecks));
        danger = danger + (float)(KSSafeKnightCheck * popcount(knightChecks));
        danger = danger + (float)KSAdjustment;
        // The summed weights are multiplied by the number of attackers, so the danger grows faster
        // than the attackers are added.
        danger = danger + (float)(ei->kingAttackerWeight[them] * ei->kingAttackerCount[them]);

        const int d = (int)danger;
        // Quadratic in the midgame and linear in the endgame: d = 120 costs 120 * 120 / 720 = 20
        // and 120 / 20 = 6. Danger of zero or less changes nothing, so a very well guarded king
        // gains no bonus here.
        if (d > 0) eval -= packScore(d * d / 720, d / 20);
    }

    return eval;
}

// ---------------------------------------------------------------------------
// Passed pawns, threats, space, closedness

template <int us> int evaluatePassed(const EvalInfo *ei, const Board *board) {
    const int them = !us;
    const Bitboard occupied = boardOccupied(board);
    // passedSet holds both colours and may come from the cache, so it is cut down to this side's
    // pawns.
    const Bitboard myPassers = ei->passedSet & board->pieces[PAWN] & board->colours[us];
    int eval = 0;

    Bitboard todo = myPassers;
    while (todo) {
        const int sq = poplsb(&todo);
        const int rank = relativeRankOf(us, sq);
        const int ahead = squareAhead(us, sq);

        // Off the board in front counts as an empty, unattacked square
        const bool empty = ahead < 0 || !testBit(occupied, ahead);
        const bool safe = ahead < 0 || !testBit(ei->attackedSet[them], ahead);
        // Indexed by whether the next square is empty, whether it is free of enemy attacks, and
        // how far the pawn has come.
        eval += PassedPawn[empty][safe][rank];

        // King distances and the free path only for the front pawn of a file
        if (several(myPassers & ForwardFileMasks[us][sq])) continue;

        // Distances are weighted by rank, so the kings' places can matter more as the pawn nears
        // promotion.
        eval += PassedFriendlyDistance[rank] * DistanceBetween[sq][ei->kingSq[us]];
        eval += PassedEnemyDistance[rank] * DistanceBetween[sq][ei->kingSq[them]];

        // Enemy men or enemy attacks anywhere ahead on the file spoil the path. The side's own men
        // do not.
        const Bitboard path = Files[fileOf(sq)] & ForwardRanksMasks[us][rankOf(sq)];
        if (!(path & (board->colours[them] | ei->attackedSet[them]))) eval += PassedSafePromotionPath;
    }

    return eval;
}

int evaluateThreats(const EvalInfo *ei, const Board *board, int us) {
    // Apart from the pawn push term at the end, these terms look at this side's own men under
    // attack, so the attack maps used are the opponent's.
    const int them = !us;
    const Bitboard mine = board->colours[us];
    const Bitboard theirs = board->colours[them];
    const Bitboard occupied = mine | theirs;
    const Bitboard empty = ~occupied;

    const Bitboard pawns = board->pieces[PAWN] & mine;
    const Bitboard minors = (board->pieces[KNIGHT] | board->pieces[BISHOP]) & mine;
    const Bitboard rooks = board->pieces[ROOK] & mine;
    const Bitboard queens = board->pieces[QUEEN] & mine;
    const Bitboard pieces = minors | rooks | queens;

    const Bitboard attacksByPawns = ei->pawnAttackSet[them];
    const Bitboard attacksByMinors = ei->attackedByType[them][KNIGHT] | ei->attackedByType[them][BISHOP];
    const Bitboard attacksByMajors = ei->attackedByType[them][ROOK] | ei->attackedByType[them][QUEEN];
    const Bitboard attacksByKing = ei->attackedByType[them][KING];

    // Either attacked with no defence at all, or attacked twice while defended neither twice nor
    // by a pawn.
    const Bitboard poorlyDefended =
        (ei->attackedSet[them] & ~ei->attackedSet[us])
        | (ei->doubleAttackedSet[them] & ~ei->doubleAttackedSet[us] & ~ei->pawnAttackSet[us]);

    // Pieces attacked exactly once and defended exactly once, so the single defender is tied down.
    const Bitboard overloaded = pieces & ei->attackedSet[us] & ~ei->doubleAttackedSet[us] & ei->attackedSet[them]
                                & ~ei->doubleAttackedSet[them];

    // Safe pawn pushes that would attack an enemy man
    const Bitboard pushRank = us == WHITE ? Ranks[3] : Ranks[4];
    const Bitboard single = shiftForward(pawns, us) & empty;
    // The double step starts only from squares no enemy pawn attacks, since such a pawn could
    // capture en passant. Keeping to pushRank leaves just the pawns that came from their starting
    // rank.
    const Bitboard dbl = shiftForward(single & ~attacksByPawns, us) & empty & pushRank;
    // The arrival square must be free of pawn attacks, and defended if any enemy piece attacks it.
    const Bitboard safePushes = (single | dbl) & ~attacksByPawns & (ei->attackedSet[us] | ~ei->attackedSet[them]);
    // Men that pawns attack already are removed, so only new threats count.
    const Bitboard pushThreats = pawnAttackSpan(safePushes, theirs, us) & ~ei->pawnAttackSet[us];

    int eval = 0;
    // The terms below are independent, and one man may count in several: a knight attacked by both
    // a pawn and a bishop adds two of them.
    eval += ThreatWeakPawn * popcount(pawns & ~attacksByPawns & poorlyDefended);
    eval += ThreatMinorAttackedByPawn * popcount(minors & attacksByPawns);
    eval += ThreatMinorAttackedByMinor * popcount(minors & attacksByMinors);
    eval += ThreatMinorAttackedByMajor * popcount(minors & poorlyDefended & attacksByMajors);
    eval += ThreatRookAttackedByLesser * popcount(rooks & (attacksByPawns | attacksByMinors));
    eval += ThreatMinorAttackedByKing * popcount(minors & poorlyDefended & attacksByKing);
    eval += ThreatRookAttackedByKing * popcount(rooks & poorlyDefended & attacksByKing);
    eval += ThreatQueenAttackedByOne * popcount(queens & ei->attackedSet[them]);
    eval += ThreatOverloadedPieces * popcount(overloaded);
    eval += ThreatByPawnPush * popcount(pushThreats);
    return eval;
}

int evaluateSpace(const EvalInfo *ei, const Board *board, int us) {
    const int them = !us;
    const Bitboard occupied = boardOccupied(board);

    // Squares this side covers once and not with a pawn, while the opponent covers them twice.
    const Bitboard uncontrolled =
        ~ei->pawnAttackSet[us] & ei->attackedSet[us] & ~ei->doubleAttackedSet[us] & ei->doubleAttackedSet[them];

    int eval = SpaceRestrictPiece * popcount(uncontrolled & occupied)
               + SpaceRestrictEmpty * popcount(uncontrolled & ~occupied);

    // Counts both sides' pieces, minors as 1 and majors as 2. The starting set gives 8 + 2 * 6 =
    // 20, and the centre term stops once the count has fallen to 12.
    const int piecePoints = popcount(board->pieces[KNIGHT] | board->pieces[BISHOP])
                            + 2 * popcount(board->pieces[ROOK] | board->pieces[QUEEN]);
    if (piecePoints > 12)
        eval += SpaceCenterControl
                * popcount((ei->attackedSet[us] | board->colours[us]) & ~ei->attackedSet[them] & CenterBig);
    return eval;
}

int closednessClass(const EvalInfo *ei, const Board *board) {
    const Bitboard pawns = board->pieces[PAWN];
    const int openFiles = 8 - popcount((Bitboard)pawnFileSet(pawns));
    // Rammed pawns are counted for white alone, as each pair has one pawn of each colour. With 14
    // pawns, 2 rams and no open file c is 14 + 6 = 20, which is class 6. An empty set of pawns
    // gives -32 and is clamped to class 0.
    const int c = popcount(pawns) + 3 * popcount(ei->rammedPawnSet[WHITE]) - 4 * openFiles;
    const int cls = c / 3;
    return cls < 0 ? 0 : cls > 8 ? 8 : cls;
}

// One colour's share of the closedness adjustment; white's minus black's is
// the whole term.
inline int closednessShare(const Board *board, int cls, int colour) {
    return popcount(board->pieces[KNIGHT] & board->colours[colour]) * ClosednessKnightAdjustment[cls]
           + popcount(board->pieces[ROOK] & board->colours[colour]) * ClosednessRookAdjustment[cls];
}

// ---------------------------------------------------------------------------
// Whole-position adjustments

int evaluateComplexity(const Board *board, int eval) {
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard pieces = board->pieces[KNIGHT] | board->pieces[BISHOP] | board->pieces[ROOK] | board->pieces[QUEEN];
    // Only the endgame half is looked at and changed, so this must be given the sum of the other
    // terms.
    const int eg = endgameOf(eval);
    // Zero for a level endgame, which makes the whole adjustment zero: there is no leading side to
    // favour.
    const int sign = (eg > 0) - (eg < 0);

    const int complexity = endgameOf(ComplexityTotalPawns) * popcount(pawns)
                           + endgameOf(ComplexityPawnFlanks) * ((pawns & QueenSide) && (pawns & KingSide))
                           + endgameOf(ComplexityPawnEndgame) * !pieces + endgameOf(ComplexityAdjustment);

    // The adjustment may wipe out the lead but not reverse it. With an endgame score of 30 and a
    // complexity of -50, v is held at -30 and the result is 0. With -30 and +20, black's lead
    // grows to -50.
    const int floor = -std::abs(eg);
    const int v = complexity > floor ? complexity : floor;
    return packScore(0, sign * v);
}

// Rules are tried in order and the first match decides, so the narrow cases must stay ahead of the
// general ones.
int evaluateScaleFactor(const Board *board, int eval) {
    const Bitboard white = board->colours[WHITE], black = board->colours[BLACK];
    const Bitboard pawns = board->pieces[PAWN];
    const Bitboard knights = board->pieces[KNIGHT];
    const Bitboard bishops = board->pieces[BISHOP];
    const Bitboard rooks = board->pieces[ROOK];
    const Bitboard queens = board->pieces[QUEEN];
    const Bitboard minors = knights | bishops;
    const Bitboard pieces = minors | rooks | queens;

    // The side ahead in the endgame half, with white taken for an exact zero.
    const int strong = endgameOf(eval) >= 0 ? WHITE : BLACK;
    const Bitboard strongMen = board->colours[strong];
    const Bitboard weakMen = board->colours[!strong];

    // One bishop each, and exactly one of the two on a light square, means they are of opposite
    // colours. Other material may still rule out a special factor below.
    if (onlyOne(white & bishops) && onlyOne(black & bishops) && onlyOne(bishops & LightSquares)) {
        if (!(knights | rooks | queens)) return ScaleOppositeBishops;
        if (!(rooks | queens) && onlyOne(white & knights) && onlyOne(black & knights))
            return ScaleOppositeBishopsKnights;
        if (!(knights | queens) && onlyOne(white & rooks) && onlyOne(black & rooks)) return ScaleOppositeBishopsRooks;
    }

    if (onlyOne(queens) && several(rooks | minors) && !((rooks | minors) & strongMen)) return ScaleLoneQueen;

    // Two men of which one is a minor leaves a king and a single minor, which cannot force mate.
    if ((strongMen & minors) && popcount(strongMen) == 2) return ScaleDraw;

    if (!queens && !several(white & pieces) && !several(black & pieces)
        && popcount(strongMen & pawns) - popcount(weakMen & pawns) >= 3)
        return ScalePawnSurplus;

    return ScaleNormal;
}

// Sum of PSQT over one colour's men, for the breakdown only.
int psqtOfColour(const Board *board, int colour) {
    int sum = 0;
    Bitboard men = board->colours[colour];
    while (men) {
        const int sq = poplsb(&men);
        sum += PSQT[board->squares[sq]][sq];
    }
    return sum;
}

// Trace is a template argument, so the plain copy carries none of the recording and can be passed
// a null trace. The order of the calls matters: pawns or cache first, then both sides' pieces,
// then the terms that read the finished attack maps.
template <bool Trace> int evaluate(const Board *board, PawnKingTable *table, int contempt, EvalTrace *trace) {
    EvalInfo ei;
    initEvalInfo(&ei, board);

    PKEntry *entry = getPKEntry(table, board->pkhash);
    if (entry) {
        // The cached value is already white minus black. It goes in white's slot while black's
        // stays zero, so the subtraction further down gives the same number as on a miss.
        ei.pawnKingScore[WHITE] = entry->eval;
        // Restored along with the score, because evaluatePawns is skipped on a hit and
        // evaluatePassed still needs the set.
        ei.passedSet = entry->passed;
        ei.pawnKingHit = entry;
    } else {
        ei.pawnKingScore[WHITE] = evaluatePawns<WHITE>(&ei, board);
        ei.pawnKingScore[BLACK] = evaluatePawns<BLACK>(&ei, board);
    }
    if (Trace) {
        trace->pawnKingHit = entry != nullptr;
        trace->pawnKingCached = entry ? entry->eval : 0;
        // On a hit the two sides can no longer be told apart, so both show zero and the combined
        // value is recorded instead.
        trace->pawns[WHITE] = entry ? 0 : ei.pawnKingScore[WHITE];
        trace->pawns[BLACK] = entry ? 0 : ei.pawnKingScore[BLACK];
    }

    const int knightsW = evaluateKnights<WHITE>(&ei, board);
    const int knightsB = evaluateKnights<BLACK>(&ei, board);
    const int bishopsW = evaluateBishops<WHITE>(&ei, board);
    const int bishopsB = evaluateBishops<BLACK>(&ei, board);
    const int rooksW = evaluateRooks<WHITE>(&ei, board);
    const int rooksB = evaluateRooks<BLACK>(&ei, board);
    const int queensW = evaluateQueens<WHITE>(&ei, board);
    const int queensB = evaluateQueens<BLACK>(&ei, board);

    // King safety; on a miss the king/pawn terms go to the cached score
    const int kingsW = evaluateKings(&ei, board, WHITE);
    int kingPawnsW = 0, kingPawnsB = 0;
    // On a hit the shelter terms are part of the cached score, and adding them again would count
    // them twice.
    if (!entry) {
        kingPawnsW = evaluateKingPawns(&ei, board, WHITE);
        ei.pawnKingScore[WHITE] += kingPawnsW;
    }
    const int kingsB = evaluateKings(&ei, board, BLACK);
    if (!entry) {
        kingPawnsB = evaluateKingPawns(&ei, board, BLACK);
        ei.pawnKingScore[BLACK] += kingPawnsB;
    }

    const int passedW = evaluatePassed<WHITE>(&ei, board);
    const int passedB = evaluatePassed<BLACK>(&ei, board);
    const int threatsW = evaluateThreats(&ei, board, WHITE);
    const int threatsB = evaluateThreats(&ei, board, BLACK);
    const int spaceW = evaluateSpace(&ei, board, WHITE);
    const int spaceB = evaluateSpace(&ei, board, BLACK);

    const int cls = closednessClass(&ei, board);
    const int closedW = closednessShare(board, cls, WHITE);
    const int closedB = closednessShare(board, cls, BLACK);

    const int pieces = (knightsW - knightsB) + (bishopsW - bishopsB) + (rooksW - rooksB) + (queensW - queensB)
                       + (kingsW - kingsB) + (passedW - passedB) + (threatsW - threatsB) + (spaceW - spaceB);

    int eval =
        pieces + (ei.pawnKingScore[WHITE] - ei.pawnKingScore[BLACK]) + board->psqtmat + contempt + (closedW - closedB);

    // Works on the full sum, contempt and closedness included. The scale factor is chosen after
    // it, from the corrected endgame half.
    const int complexity = evaluateComplexity(board, eval);
    eval += complexity;

    const int p = PhaseTotal - 4 * popcount(board->pieces[QUEEN]) - 2 * popcount(board->pieces[ROOK])
                  - popcount(board->pieces[KNIGHT] | board->pieces[BISHOP]);
    // Adding half the divisor rounds to the nearest step when p is positive: p = 12 gives (3072 +
    // 12) / 24 = 128. A higher phase means less material and more weight on the endgame half.
    const int phase = (256 * p + 12) / 24;

    const int factor = evaluateScaleFactor(board, eval);

    // Widened to 64 bits because the endgame half is multiplied by both the phase and the scale
    // factor before anything is divided.
    const int64_t mg = midgameOf(eval);
    int64_t eg = (int64_t)endgameOf(eval) * phase;
    if (factor != ScaleNormal) eg = eg * factor / ScaleNormal;
    // Only the endgame half has been scaled. With a normal factor, halves of 40 and 80 at phase
    // 128 give (5120 + 10240) / 256 = 60.
    const int blended = (int)((mg * (256 - phase) + eg) / 256);
    // The score up to here is white's. It is turned to the side to move, and that side gets Tempo
    // whichever colour it is.
    const int result = board->turn == WHITE ? blended + Tempo : Tempo - blended;

    // Stored only now, when the shelter terms of both kings have been added. Contempt and the
    // piece terms stay out, as the key does not cover them.
    if (!entry) storePKEntry(table, board->pkhash, ei.passedSet, ei.pawnKingScore[WHITE] - ei.pawnKingScore[BLACK]);

    if (Trace) {
        trace->kingPawns[WHITE] = kingPawnsW;
        trace->kingPawns[BLACK] = kingPawnsB;
        trace->knights[WHITE] = knightsW;
        trace->knights[BLACK] = knightsB;
        trace->bishops[WHITE] = bishopsW;
        trace->bishops[BLACK] = bishopsB;
        trace->rooks[WHITE] = rooksW;
        trace->rooks[BLACK] = rooksB;
        trace->queens[WHITE] = queensW;
        trace->queens[BLACK] = queensB;
        trace->kings[WHITE] = kingsW;
        trace->kings[BLACK] = kingsB;
        trace->passed[WHITE] = passedW;
        trace->passed[BLACK] = passedB;
        trace->threats[WHITE] = threatsW;
        trace->threats[BLACK] = threatsB;
        trace->space[WHITE] = spaceW;
        trace->space[BLACK] = spaceB;
        trace->closedness[WHITE] = closedW;
        trace->closedness[BLACK] = closedB;
        trace->psqtmat[WHITE] = psqtOfColour(board, WHITE);
        // Negated so that white minus black in printRow comes back to the plain sum of the two
        // table totals.
        trace->psqtmat[BLACK] = -psqtOfColour(board, BLACK);
        trace->psqtmatTotal = board->psqtmat;
        trace->contempt = contempt;
        trace->complexity = complexity;
        trace->total = eval;
        trace->phase = phase;
        trace->scaleFactor = factor;
        trace->blended = blended;
        trace->result = result;
    }

    return result;
}

void printRow(const char *name, int white, int black) {
    const int total = white - black;
    printf("%-16s | %6d %6d | %6d %6d | %6d %6d\n", name, midgameOf(white), endgameOf(white), midgameOf(black),
           endgameOf(black), midgameOf(total), endgameOf(total));
}

}  // namespace

PKEntry *getPKEntry(PawnKingTable *table, uint64_t pkhash) {
    // The top 16 bits of the hash pick one of 65536 slots. Many hashes share a slot, so the full
    // key is compared before the entry is used. The pointer is into the table, and a later store
    // to that slot changes what it shows.
    PKEntry *slot = &table->entries[pkhash >> 48];
    return slot->key == pkhash ? slot : nullptr;
}

void storePKEntry(PawnKingTable *table, uint64_t pkhash, Bitboard passed, int eval) {
    // The newer entry replaces whatever the slot held, with no chain or second choice.
    PKEntry *slot = &table->entries[pkhash >> 48];
    slot->key = pkhash;
    slot->passed = passed;
    slot->eval = eval;
}

// Blends a packed score by the same phase formula as evaluate, but without scale factor or tempo.
int packedForSideToMove(const Board *board, int packed) {
    const int p = PhaseTotal - 4 * popcount(board->pieces[QUEEN]) - 2 * popcount(board->pieces[ROOK])
                  - popcount(board->pieces[KNIGHT] | board->pieces[BISHOP]);
    // Promoted pieces can push the count beyond PhaseTotal. The lower limit then keeps the endgame
    // weight from turning negative.
    const int phase = std::max(0, (256 * p + 12) / 24);
    const int blended = (midgameOf(packed) * (256 - phase) + endgameOf(packed) * phase) / 256;
    return board->turn == WHITE ? blended : -blended;
}

int evaluateBoard(const Board *board, PawnKingTable *pktable, int contempt) {
    return evaluate<false>(board, pktable, contempt, nullptr);
}

int evaluateBoardTraced(const Board *board, PawnKingTable *pktable, int contempt, EvalTrace *trace) {
    return evaluate<true>(board, pktable, contempt, trace);
}

int printEvalBreakdown(const Board *board, bool finalLine) {
    // The evaluation needs a king square for each side, so a board without exactly one king each
    // is turned away with 0 and nothing printed.
    if (!onlyOne(board->pieces[KING] & board->colours[WHITE]) || !onlyOne(board->pieces[KING] & board->colours[BLACK]))
        return 0;

    // A zero-initialised table of our own, so the breakdown shows every term
    std::unique_ptr<PawnKingTable> table(new PawnKingTable());

    EvalTrace t;
    // Clears the trace so that a field left unset would print as zero.
    memset(&t, 0, sizeof(t));
    // Run with zero contempt, so the printed total has no such share.
    const int value = evaluateBoardTraced(board, table.get(), 0, &t);

    // Black's column holds black's own sums; the total is white minus black
    printf("%-16s | %6s %6s | %6s %6s | %6s %6s\n", "term", "w-mg", "w-eg", "b-mg", "b-eg", "mg", "eg");
    printRow("pawns", t.pawns[WHITE], t.pawns[BLACK]);
    printRow("king-pawns", t.kingPawns[WHITE], t.kingPawns[BLACK]);
    printRow("knights", t.knights[WHITE], t.knights[BLACK]);
    printRow("bishops", t.bishops[WHITE], t.bishops[BLACK]);
    printRow("rooks", t.rooks[WHITE], t.rooks[BLACK]);
    printRow("queens", t.queens[WHITE], t.queens[BLACK]);
    printRow("king safety", t.kings[WHITE], t.kings[BLACK]);
    printRow("passed pawns", t.passed[WHITE], t.passed[BLACK]);
    printRow("threats", t.threats[WHITE], t.threats[BLACK]);
    printRow("space", t.space[WHITE], t.space[BLACK]);
    printRow("closedness", t.closedness[WHITE], t.closedness[BLACK]);
    printRow("psqtmat", t.psqtmat[WHITE], t.psqtmat[BLACK]);
    // Complexity and the total exist only for the position as a whole, so the columns of the two
    // colours stay blank.
    printf("%-16s | %6s %6s | %6s %6s | %6d %6d\n", "complexity", "", "", "", "", midgameOf(t.complexity),
           endgameOf(t.complexity));
    printf("%-16s | %6s %6s | %6s %6s | %6d %6d\n", "total", "", "", "", "", midgameOf(t.total), endgameOf(t.total));
    printf("phase %d (0 opening, 256 endgame), scale factor %d/128\n", t.phase, t.scaleFactor);
    printf("white-relative %d, side to move %s, tempo %d\n", t.blended, board->turn == WHITE ? "white" : "black",
           Tempo);
    if (finalLine) printf("eval %d\n", value);
    // Pushes the table out at once, so a program reading through a pipe does not wait for a full
    // buffer.
    fflush(stdout);
    return value;
}
