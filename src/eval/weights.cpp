/*
 * Supplies the numeric weights of the evaluation as constants, with no code that runs. Most
 * positional terms are packed by S, with the midgame value in the low 16 bits and the endgame
 * value above it, so one int addition sums both phases at once. Tempo, the phase total, the scale
 * factors and the KS values are plain ints and must not be mixed into a packed sum as if they were
 * pairs. Because the initialisers are constant expressions, the tables are ready before any
 * dynamic initialisation and no setup call is needed.
 */
#include "weights.h"

#include "../board/types.h"

// Same packing as packScore, written so the tables are constant-initialised.
#define S(mg, eg) ((int)((uint32_t)(eg) << 16) + (mg))

// A plain int, not a packed pair: it belongs after the blend, once the two halves have become one
// value.
const int Tempo = 20;

// Endgame-only adjustments of the complexity step
const int ComplexityTotalPawns = S(0, 9);
const int ComplexityPawnFlanks = S(0, 71);
const int ComplexityPawnEndgame = S(0, 51);
// The shift in S works on an unsigned value because left-shifting a negative int such as -144 was
// undefined before C++20. One unit of each positive term above gives 9 + 71 + 51 = 131, which does
// not cancel this offset.
const int ComplexityAdjustment = S(0, -144);

const int PhaseTotal = 24;

// Read these against ScaleNormal (128): 64 is a half, 96 three quarters, 144 an eighth more than
// normal, and ScaleDraw removes whatever it multiplies. Changing ScaleNormal alone would shift the
// meaning of all the others.
const int ScaleOppositeBishops = 64;
const int ScaleOppositeBishopsKnights = 106;
const int ScaleOppositeBishopsRooks = 96;
const int ScaleLoneQueen = 88;
const int ScaleDraw = 0;
const int ScalePawnSurplus = 144;
const int ScaleNormal = 128;

// Attacker weights by piece type (pawn and king never attack as pieces)
const int KSAttackWeight[6] = {0, 16, 6, 10, 8, 0};

// The KS values are plain ints. KSNoEnemyQueens is large enough to outweigh the two biggest
// safe-check values together: 123 + 95 = 218 against 276.
const int KSAttackValue = 44;
const int KSWeakSquares = 38;
const int KSFriendlyPawns = -22;
const int KSNoEnemyQueens = -276;
const int KSSafeQueenCheck = 95;
const int KSSafeRookCheck = 94;
const int KSSafeBishopCheck = 51;
const int KSSafeKnightCheck = 123;
const int KSAdjustment = -18;

// A negative midgame half borrows one from the endgame half. This pair is -12 * 65536 - 5 =
// -786437, and a bare arithmetic shift right by 16 gives -13; adding 0x8000 before the shift gives
// back -12.
const int PawnIsolated = S(-5, -12);
const int PawnStacked[2] = {S(-6, -18), S(-7, -9)};
// Columns 0 and 5 to 7 are zero in both rows, so a lookup there adds nothing.
const int PawnBackwards[2][8] = {
    {S(0, 0), S(3, -7), S(10, -5), S(8, -11), S(7, -12), S(0, 0), S(0, 0), S(0, 0)},
    {S(0, 0), S(-10, -28), S(-5, -24), S(3, -27), S(28, -30), S(0, 0), S(0, 0), S(0, 0)},
};
const int PawnCandidatePasser[2][8] = {
    {S(0, 0), S(-27, -10), S(-10, 9), S(-17, 32), S(2, 60), S(39, 65), S(0, 0), S(0, 0)},
    {S(0, 0), S(-14, 19), S(-4, 21), S(4, 46), S(19, 86), S(38, 62), S(0, 0), S(0, 0)},
};
// A flat table written eight entries to a line. Entries 0 to 3 and 28 to 31 are zero, so the first
// and last four indices add nothing.
const int PawnConnected32[32] = {
    S(0, 0),     S(0, 0),    S(0, 0),    S(0, 0),    S(-2, -6), S(12, 0),  S(2, 1),   S(6, 12),
    S(14, 0),    S(27, -4),  S(21, 4),   S(23, 11),  S(8, -1),  S(24, 1),  S(10, 8),  S(16, 15),
    S(10, 9),    S(21, 14),  S(25, 20),  S(30, 19),  S(57, 19), S(42, 44), S(62, 55), S(75, 60),
    S(110, -10), S(202, -6), S(226, 24), S(235, 38), S(0, 0),   S(0, 0),   S(0, 0),   S(0, 0),
};
// The sign turns between entries 2 and 3: the first three are bonuses and the rest penalties in
// both halves.
const int KingPawnFileProximity[8] = {
    S(40, 26), S(29, 18), S(10, 9), S(-24, -14), S(-28, -46), S(-21, -61), S(-17, -66), S(-11, -64),
};
// With first index 1, column 0 is zero in every row, so that lookup is neutral; with first index 0
// the same column carries real values.
const int KingShelter[2][8][8] = {
    {
        {S(-9, 2), S(14, -26), S(26, -9), S(17, 6), S(14, 3), S(-1, -1), S(-3, -34), S(-51, 20)},
        {S(16, -7), S(21, -19), S(3, -5), S(-15, 4), S(-30, 16), S(-73, 67), S(91, 81), S(-18, 0)},
        {S(36, -4), S(10, -8), S(-30, 7), S(-13, -8), S(-17, -5), S(-12, 1), S(0, 68), S(-12, -1)},
        {S(2, 12), S(24, -13), S(5, -12), S(15, -21), S(31, -38), S(-58, 3), S(-135, 51), S(6, -6)},
        {S(-18, 11), S(4, -1), S(-31, 4), S(-20, 8), S(-21, -6), S(-45, -5), S(32, -18), S(-8, 2)},
        {S(48, -18), S(21, -14), S(-21, 4), S(-11, -19), S(7, -25), S(19, -21), S(40, -32), S(-23, 2)},
        {S(29, -16), S(-1, -16), S(-26, -1), S(-22, -7), S(-31, -5), S(-41, 30), S(1, 44), S(-9, 0)},
        {S(-9, -13), S(5, -19), S(8, 2), S(-1, 12), S(-11, 16), S(-11, 36), S(-190, 89), S(-19, 15)},
    },
    {
        {S(0, 0), S(-13, -26), S(7, -23), S(-39, 20), S(-23, 1), S(3, 42), S(-167, -7), S(-43, 9)},
        {S(0, 0), S(25, -22), S(8, -6), S(-16, 0), S(3, -18), S(26, 65), S(-184, -3), S(-30, 4)},
        {S(0, 0), S(25, -12), S(-1, -10), S(5, -20), S(21, -3), S(-87, 48), S(-84, -74), S(-19, -2)},
        {S(0, 0), S(-10, 9), S(-6, -2), S(-25, 5), S(-27, 4), S(-100, 30), S(7, -40), S(-22, -4)},
        {S(0, 0), S(14, 2), S(12, -6), S(15, -13), S(17, -31), S(-57, 14), S(-101, -60), S(-2, -3)},
        {S(0, 0), S(1, -6), S(-26, 2), S(-23, -9), S(23, -23), S(-37, 3), S(55, 39), S(-17, -4)},
        {S(0, 0), S(23, -17), S(11, -15), S(-11, -7), S(-28, 14), S(-8, 19), S(-57, -50), S(-31, 12)},
        {S(0, 0), S(12, -42), S(21, -32), S(-19, -7), S(-20, 19), S(-8, 21), S(-228, -56), S(-25, 3)},
    },
};
// The middle dimension is 4 here but 8 in KingShelter, so an index valid there must be reduced to
// 0 to 3 before it is used here.
const int KingStorm[2][4][8] = {
    {
        {S(-13, 32), S(112, -6), S(-23, 25), S(-14, 3), S(-12, 0), S(-6, -6), S(-15, 2), S(-24, 1)},
        {S(-8, 53), S(51, 14), S(-20, 22), S(-3, 9), S(-2, 4), S(6, -5), S(-2, 2), S(-11, 3)},
        {S(3, 43), S(4, 28), S(-22, 20), S(-10, 7), S(3, 1), S(7, 0), S(12, -6), S(6, 2)},
        {S(-7, 28), S(4, 25), S(-22, 9), S(-14, 0), S(-12, 1), S(9, -12), S(3, -9), S(-12, 4)},
    },
    {
        {S(0, 0), S(-18, -16), S(-16, -2), S(22, -20), S(10, -7), S(6, -21), S(4, 1), S(16, 29)},
        {S(0, 0), S(-17, -37), S(3, -11), S(44, -13), S(3, -4), S(17, -25), S(-6, -5), S(-19, 0)},
        {S(0, 0), S(-28, -52), S(-23, -7), S(17, -13), S(6, -2), S(-8, -13), S(-10, -12), S(-11, 6)},
        {S(0, 0), S(-2, -19), S(-20, -16), S(-14, -2), S(-3, -7), S(2, -23), S(73, -12), S(15, 20)},
    },
};
const int KnightBehindPawn = S(4, 20);
const int BishopPair = S(21, 68);
const int BishopRammedPawns = S(-8, -14);
const int BishopBehindPawn = S(2, 19);
const int BishopLongDiagonal = S(21, 10);
const int RookOnSeventh = S(-4, 30);
const int KnightOutpost[2][2] = {{S(10, -27), S(35, -3)}, {S(4, -22), S(19, -5)}};
const int BishopOutpost[2][2] = {{S(14, -13), S(43, -2)}, {S(6, -12), S(10, -4)}};
const int KnightInSiberia[4] = {S(-8, -1), S(-11, -6), S(-22, -3), S(-25, -6)};
const int RookFile[2] = {S(12, 3), S(34, 3)};
// Nine entries cover 0 to 8 target squares, the most a knight can have. The other mobility tables
// follow the same rule with maxima of 13, 14 and 27 on an empty board, so seeing through pieces
// cannot overrun them.
const int KnightMobility[9] = {
    S(-78, -106), S(-31, -102), S(-15, -42), S(-4, -15), S(8, -6), S(12, 10), S(20, 13), S(30, 12), S(43, -4),
};
const int BishopMobility[14] = {
    S(-69, -149), S(-33, -99), S(-12, -54), S(-2, -28), S(9, -17), S(17, -3), S(20, 7),
    S(21, 12),    S(20, 18),   S(25, 20),   S(24, 20),  S(46, 8),  S(47, 19), S(75, -17),
};
const int RookMobility[15] = {
    S(-159, -116), S(-58, -115), S(-18, -65), S(-9, -21), S(-9, 0),  S(-10, 14), S(-9, 26),  S(-2, 29),
    S(6, 33),      S(9, 37),     S(13, 43),   S(19, 47),  S(21, 51), S(37, 39),  S(106, -8),
};
// Not monotonic: entry 1 is far lower than entry 0, and the last two entries turn negative in both
// halves.
const int QueenMobility[28] = {
    S(-61, -263), S(-213, -388), S(-60, -200), S(-22, -191), S(-7, -144), S(-4, -80),  S(1, -44),
    S(1, -12),    S(7, -11),     S(8, 11),     S(13, 14),    S(14, 32),   S(17, 23),   S(19, 34),
    S(17, 38),    S(14, 44),     S(16, 42),    S(6, 44),     S(8, 41),    S(7, 31),    S(16, 8),
    S(30, -15),   S(31, -45),    S(30, -62),   S(8, -78),    S(19, -107), S(-55, -37), S(-32, -63),
};
// Entries 8 to 11 repeat one value, so the score is flat there, but an index above 11 would still
// read past the end.
const int KingDefenders[12] = {
    S(-26, 2), S(-6, -1), S(2, 4),  S(9, 6),  S(17, 5), S(27, 1),
    S(29, -4), S(12, -1), S(12, 6), S(12, 6), S(12, 6), S(12, 6),
};
// The last index runs 0 to 7 with zero at both ends. Midgame values are negative at 1 to 3 in all
// four rows, so a passed pawn can cost midgame score while gaining in the endgame half.
const int PassedPawn[2][2][8] = {
    {
        {S(0, 0), S(-36, 1), S(-48, 26), S(-73, 31), S(7, 10), S(82, -15), S(158, 41), S(0, 0)},
        {S(0, 0), S(-28, 13), S(-46, 36), S(-66, 38), S(0, 35), S(106, 23), S(189, 88), S(0, 0)},
    },
    {
        {S(0, 0), S(-24, 26), S(-48, 33), S(-68, 43), S(9, 40), S(102, 33), S(271, 97), S(0, 0)},
        {S(0, 0), S(-29, 22), S(-43, 31), S(-62, 49), S(11, 58), S(104, 116), S(157, 265), S(0, 0)},
    },
};
const int PassedFriendlyDistance[8] = {
    S(0, 0), S(1, 1), S(4, -4), S(6, -11), S(4, -14), S(-10, -10), S(-17, -1), S(0, 0),
};
const int PassedEnemyDistance[8] = {
    S(0, 0), S(3, -1), S(4, 0), S(9, 8), S(1, 20), S(6, 28), S(27, 25), S(0, 0),
};
const int PassedSafePromotionPath = S(-19, 38);
// The threat values from here to ThreatOverloadedPieces are negative in both halves, so they count
// against the side they are added for; ThreatByPawnPush is the one positive threat term.
const int ThreatWeakPawn = S(-12, -28);
const int ThreatMinorAttackedByPawn = S(-53, -57);
const int ThreatMinorAttackedByMinor = S(-24, -37);
const int ThreatMinorAttackedByMajor = S(-27, -46);
const int ThreatRookAttackedByLesser = S(-49, -22);
const int ThreatMinorAttackedByKing = S(-16, -16);
const int ThreatRookAttackedByKing = S(-18, -16);
const int ThreatQueenAttackedByOne = S(-40, -21);
const int ThreatOverloadedPieces = S(-8, -13);
const int ThreatByPawnPush = S(14, 24);
const int SpaceRestrictPiece = S(-3, -1);
const int SpaceRestrictEmpty = S(-4, -2);
const int SpaceCenterControl = S(5, -5);
// Both closedness tables accept only 0 to 8. The rook midgame value falls from 67 to -35 across
// that range, while the knight endgame value is negative only at entry 0.
const int ClosednessKnightAdjustment[9] = {
    S(-9, -7), S(-6, 8), S(-7, 16), S(-3, 16), S(-1, 20), S(2, 14), S(6, 5), S(-7, 24), S(-6, 9),
};
const int ClosednessRookAdjustment[9] = {
    S(67, -15), S(5, 34), S(4, 18), S(-2, 1), S(-10, 6), S(-10, -12), S(-12, -12), S(-23, -16), S(-35, -21),
};
