// Evaluation weights: an independent reference copy for cross-checking the engine tables.
// S(mg, eg) must be defined by the including file.
#pragma once

namespace weights_ref {

// A bare integer, not an S pair, so the packing macro has no part in it and the cross-check
// compares the number 20 itself.
constexpr int Tempo = 20;

// Complexity (midgame halves are zero)
constexpr int ComplexityTotalPawns = S(0, 9);
constexpr int ComplexityPawnFlanks = S(0, 71);
constexpr int ComplexityPawnEndgame = S(0, 51);
// The one negative term of the group. The including test's S shifts the endgame value as unsigned,
// so -144 still packs to -144 * 65536 = -9437184.
constexpr int ComplexityAdjustment = S(0, -144);

// Endgame scale factors (plain integers, 128 = unscaled)
constexpr int ScaleOppositeBishops = 64;
constexpr int ScaleOppositeBishopsKnights = 106;
constexpr int ScaleOppositeBishopsRooks = 96;
constexpr int ScaleLoneQueen = 88;
constexpr int ScaleDraw = 0;
// The one factor above 128: it enlarges instead of damping, by 144 / 128 = 1.125. Code that uses
// these factors must not assume that scaling can only shrink a value.
constexpr int ScalePawnSurplus = 144;
constexpr int ScaleNormal = 128;

// Pawn structure
constexpr int PawnIsolated = S(-5, -12);
constexpr int PawnStacked[2] = {
    S(-6, -18), S(-7, -9),
};
// Both rows are zero in slot 0 and in slots 5 to 7, so the term adds nothing there. The zeros keep
// each row eight wide: [1][4], S(28, -30), is flat index 8 + 4 = 12.
constexpr int PawnBackwards[2][8] = {
    {S(0, 0), S(3, -7), S(10, -5), S(8, -11), S(7, -12), S(0, 0), S(0, 0), S(0, 0)},
    {S(0, 0), S(-10, -28), S(-5, -24), S(3, -27), S(28, -30), S(0, 0), S(0, 0), S(0, 0)},
};
constexpr int PawnCandidatePasser[2][8] = {
    {S(0, 0), S(-27, -10), S(-10, 9), S(-17, 32), S(2, 60), S(39, 65), S(0, 0), S(0, 0)},
    {S(0, 0), S(-14, 19), S(-4, 21), S(4, 46), S(19, 86), S(38, 62), S(0, 0), S(0, 0)},
};
// Eight groups of four, the first and last all zero. Entry 27 is group 6, slot 3 (4 * 6 + 3) and
// holds the largest midgame value, S(235, 38).
constexpr int PawnConnected32[32] = {
    S(0, 0), S(0, 0), S(0, 0), S(0, 0),
    S(-2, -6), S(12, 0), S(2, 1), S(6, 12),
    S(14, 0), S(27, -4), S(21, 4), S(23, 11),
    S(8, -1), S(24, 1), S(10, 8), S(16, 15),
    S(10, 9), S(21, 14), S(25, 20), S(30, 19),
    S(57, 19), S(42, 44), S(62, 55), S(75, 60),
    S(110, -10), S(202, -6), S(226, 24), S(235, 38),
    S(0, 0), S(0, 0), S(0, 0), S(0, 0),
};

// King and pawns
constexpr int KingPawnFileProximity[8] = {
    S(40, 26), S(29, 18), S(10, 9), S(-24, -14),
    S(-28, -46), S(-21, -61), S(-17, -66), S(-11, -64),
};
// Row-major order gives flat index 64 * first + 8 * second + third, so a mismatch reported at 65
// is [1][0][1], S(-13, -26). In the second half slot 0 of each row is zero, while the first half
// has real values there.
constexpr int KingShelter[2][8][8] = {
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
// The middle dimension is four here, not eight as in KingShelter, so the flat index is 32 * first
// + 8 * second + third: [1][2][1], S(-28, -52), is 32 + 16 + 1 = 49. Indexing both tables alike
// would read wrong entries.
constexpr int KingStorm[2][4][8] = {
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

// Minor and major pieces
constexpr int KnightBehindPawn = S(4, 20);
constexpr int BishopPair = S(21, 68);
constexpr int BishopRammedPawns = S(-8, -14);
constexpr int BishopBehindPawn = S(2, 19);
constexpr int BishopLongDiagonal = S(21, 10);
constexpr int RookOnSeventh = S(-4, 30);
// Plain integers, not S pairs, so they must not be split into midgame and endgame halves. The
// zeros at both ends make slots 0 and 5 count for nothing.
constexpr int KSAttackWeight[6] = {0, 16, 6, 10, 8, 0};
constexpr int KnightOutpost[2][2] = {{S(10, -27), S(35, -3)}, {S(4, -22), S(19, -5)}};
constexpr int BishopOutpost[2][2] = {{S(14, -13), S(43, -2)}, {S(6, -12), S(10, -4)}};
constexpr int KnightInSiberia[4] = {
    S(-8, -1), S(-11, -6), S(-22, -3), S(-25, -6),
};
constexpr int RookFile[2] = {
    S(12, 3), S(34, 3),
};
// Nine slots cover the counts 0 to 8, as a knight reaches at most eight squares from any square.
constexpr int KnightMobility[9] = {
    S(-78, -106), S(-31, -102), S(-15, -42), S(-4, -15),
    S(8, -6), S(12, 10), S(20, 13), S(30, 12),
    S(43, -4),
};
constexpr int BishopMobility[14] = {
    S(-69, -149), S(-33, -99), S(-12, -54), S(-2, -28),
    S(9, -17), S(17, -3), S(20, 7), S(21, 12),
    S(20, 18), S(25, 20), S(24, 20), S(46, 8),
    S(47, 19), S(75, -17),
};
// A rook reaches 14 squares at most, hence 15 slots with the zero count included. The endgame half
// climbs to 51 at slot 12, then falls to -8 at slot 14.
constexpr int RookMobility[15] = {
    S(-159, -116), S(-58, -115), S(-18, -65), S(-9, -21),
    S(-9, 0), S(-10, 14), S(-9, 26), S(-2, 29),
    S(6, 33), S(9, 37), S(13, 43), S(19, 47),
    S(21, 51), S(37, 39), S(106, -8),
};
// At most 13 diagonal and 14 straight squares give a queen 27, hence 28 slots. The values do not
// rise steadily: slot 1 is far below slot 0.
constexpr int QueenMobility[28] = {
    S(-61, -263), S(-213, -388), S(-60, -200), S(-22, -191),
    S(-7, -144), S(-4, -80), S(1, -44), S(1, -12),
    S(7, -11), S(8, 11), S(13, 14), S(14, 32),
    S(17, 23), S(19, 34), S(17, 38), S(14, 44),
    S(16, 42), S(6, 44), S(8, 41), S(7, 31),
    S(16, 8), S(30, -15), S(31, -45), S(30, -62),
    S(8, -78), S(19, -107), S(-55, -37), S(-32, -63),
};

// King safety
constexpr int KingDefenders[12] = {
    S(-26, 2), S(-6, -1), S(2, 4), S(9, 6),
    S(17, 5), S(27, 1), S(29, -4), S(12, -1),
    S(12, 6), S(12, 6), S(12, 6), S(12, 6),
};
// From here to KSAdjustment the values are plain integers, without a midgame and endgame split.
constexpr int KSAttackValue = 44;
constexpr int KSWeakSquares = 38;
constexpr int KSFriendlyPawns = -22;
constexpr int KSNoEnemyQueens = -276;
constexpr int KSSafeQueenCheck = 95;
constexpr int KSSafeRookCheck = 94;
constexpr int KSSafeBishopCheck = 51;
constexpr int KSSafeKnightCheck = 123;
constexpr int KSAdjustment = -18;

// Passed pawns
constexpr int PassedPawn[2][2][8] = {
    {
        {S(0, 0), S(-36, 1), S(-48, 26), S(-73, 31), S(7, 10), S(82, -15), S(158, 41), S(0, 0)},
        {S(0, 0), S(-28, 13), S(-46, 36), S(-66, 38), S(0, 35), S(106, 23), S(189, 88), S(0, 0)},
    },
    {
        {S(0, 0), S(-24, 26), S(-48, 33), S(-68, 43), S(9, 40), S(102, 33), S(271, 97), S(0, 0)},
        {S(0, 0), S(-29, 22), S(-43, 31), S(-62, 49), S(11, 58), S(104, 116), S(157, 265), S(0, 0)},
    },
};
constexpr int PassedFriendlyDistance[8] = {
    S(0, 0), S(1, 1), S(4, -4), S(6, -11),
    S(4, -14), S(-10, -10), S(-17, -1), S(0, 0),
};
constexpr int PassedEnemyDistance[8] = {
    S(0, 0), S(3, -1), S(4, 0), S(9, 8),
    S(1, 20), S(6, 28), S(27, 25), S(0, 0),
};
// With opposite signs the halves share a borrow: 38 * 65536 - 19 = 2490349, whose upper 16 bits
// read 37, not 38. Code that unpacks the endgame half has to make up for the borrow, for example
// by adding 0x8000 before the shift.
constexpr int PassedSafePromotionPath = S(-19, 38);

// Threats
constexpr int ThreatWeakPawn = S(-12, -28);
constexpr int ThreatMinorAttackedByPawn = S(-53, -57);
constexpr int ThreatMinorAttackedByMinor = S(-24, -37);
constexpr int ThreatMinorAttackedByMajor = S(-27, -46);
constexpr int ThreatRookAttackedByLesser = S(-49, -22);
constexpr int ThreatMinorAttackedByKing = S(-16, -16);
constexpr int ThreatRookAttackedByKing = S(-18, -16);
constexpr int ThreatQueenAttackedByOne = S(-40, -21);
constexpr int ThreatOverloadedPieces = S(-8, -13);
constexpr int ThreatByPawnPush = S(14, 24);

// Space
constexpr int SpaceRestrictPiece = S(-3, -1);
constexpr int SpaceRestrictEmpty = S(-4, -2);
// Positive in the midgame and negative in the endgame, it packs to -5 * 65536 + 5 = -327675; the
// sign of the packed word follows the endgame half, not the midgame one.
constexpr int SpaceCenterControl = S(5, -5);

// Closedness, by clamped closedness class 0..8
constexpr int ClosednessKnightAdjustment[9] = {
    S(-9, -7), S(-6, 8), S(-7, 16), S(-3, 16), S(-1, 20),
    S(2, 14), S(6, 5), S(-7, 24), S(-6, 9),
};
// From class 0, S(67, -15), to class 8, S(-35, -21), the midgame half never rises from one class
// to the next. Clamping the class to 0..8 keeps the index inside the nine slots.
constexpr int ClosednessRookAdjustment[9] = {
    S(67, -15), S(5, 34), S(4, 18), S(-2, 1), S(-10, 6),
    S(-10, -12), S(-12, -12), S(-23, -16), S(-35, -21),
};

// Material
constexpr int PawnValue = S(105, 119);
constexpr int KnightValue = S(456, 408);
constexpr int BishopValue = S(477, 427);
constexpr int RookValue = S(660, 684);
constexpr int QueenValue = S(1301, 1347);
// Each side has exactly one king, so a material value would cancel out; zero leaves the sum
// unchanged.
constexpr int KingValue = S(0, 0);

// Piece-square tables: [4 * relative rank + folded file], folded files a/h, b/g, c/f, d/e
constexpr int PawnPSQT32[32] = {
    S(0, 0), S(0, 0), S(0, 0), S(0, 0),
    S(-21, 7), S(3, 2), S(-9, 4), S(-5, -2),
    S(-26, 4), S(-14, 4), S(-11, -4), S(-3, -13),
    S(-19, 11), S(-14, 11), S(6, -9), S(6, -22),
    S(-11, 13), S(-6, 8), S(-10, -6), S(-4, -20),
    S(-8, 28), S(-4, 24), S(1, 14), S(28, -13),
    S(-21, -61), S(-60, -29), S(2, -43), S(45, -58),
    S(0, 0), S(0, 0), S(0, 0), S(0, 0),
};
// Folding makes c3 and f3 share an entry: relative rank 2 and folded file 2 give 4 * 2 + 2 = 10,
// S(15, -16). For Black the same entry serves c6 and f6, as the rank is relative.
constexpr int KnightPSQT32[32] = {
    S(-48, -31), S(-6, -28), S(-12, -29), S(2, -15),
    S(0, -20), S(3, -11), S(5, -27), S(11, -17),
    S(12, -26), S(21, -22), S(15, -16), S(25, -4),
    S(20, 1), S(25, 6), S(32, 17), S(34, 23),
    S(26, 14), S(31, 9), S(41, 27), S(34, 38),
    S(-18, 11), S(2, 13), S(30, 29), S(31, 28),
    S(13, -12), S(-4, -1), S(30, -22), S(40, 0),
    S(-178, -25), S(-85, -4), S(-111, 18), S(-33, -3),
};
constexpr int BishopPSQT32[32] = {
    S(8, -26), S(12, -18), S(-8, -8), S(12, -11),
    S(30, -35), S(11, -35), S(21, -20), S(14, -11),
    S(16, -13), S(29, -15), S(5, -17), S(24, -5),
    S(15, -7), S(20, -3), S(17, 4), S(26, 5),
    S(-10, 14), S(21, 5), S(5, 14), S(15, 17),
    S(2, 7), S(-4, 17), S(-1, 6), S(14, 14),
    S(-44, 15), S(-51, 5), S(-7, 8), S(-23, 13),
    S(-58, -7), S(-45, 6), S(-84, 15), S(-90, 27),
};
constexpr int RookPSQT32[32] = {
    S(-13, -28), S(-15, -19), S(-3, -22), S(6, -28),
    S(-53, -14), S(-10, -33), S(-8, -31), S(4, -36),
    S(-29, -14), S(-5, -11), S(-15, -16), S(2, -25),
    S(-17, -2), S(-11, 7), S(-6, 2), S(8, -4),
    S(-4, 10), S(10, 7), S(22, 4), S(41, -1),
    S(-15, 20), S(29, 5), S(6, 19), S(38, 2),
    S(1, 6), S(-12, 13), S(12, 4), S(28, 6),
    S(35, 22), S(27, 23), S(1, 32), S(9, 28),
};
constexpr int QueenPSQT32[32] = {
    S(31, -66), S(6, -45), S(15, -59), S(21, -43),
    S(14, -42), S(28, -58), S(29, -71), S(19, -26),
    S(11, -30), S(26, -20), S(7, 7), S(8, 1),
    S(12, -8), S(16, 12), S(-1, 24), S(-14, 65),
    S(-4, 15), S(-7, 47), S(-13, 22), S(-29, 75),
    S(-25, 32), S(-16, 20), S(-23, 25), S(-11, 27),
    S(-1, 27), S(-64, 67), S(-3, 12), S(-38, 52),
    S(-11, 19), S(20, 9), S(9, 10), S(-5, 21),
};
// The two halves pull apart: g1 reads entry 1, S(38, -50), and e1 entry 3, S(-32, -20), so the
// castled square is 70 better in the midgame and 30 worse in the endgame.
constexpr int KingPSQT32[32] = {
    S(46, -77), S(38, -50), S(-17, -10), S(-32, -20),
    S(27, -20), S(-14, -11), S(-44, 13), S(-63, 15),
    S(-4, -20), S(6, -18), S(13, 3), S(-17, 19),
    S(1, -30), S(95, -34), S(46, 7), S(-4, 27),
    S(10, -14), S(108, -31), S(56, 13), S(12, 20),
    S(50, -27), S(134, -22), S(105, 4), S(43, 1),
    S(7, -58), S(48, -9), S(32, 5), S(9, -3),
    S(4, -123), S(73, -63), S(-23, -23), S(-20, -19),
};

} // namespace weights_ref
