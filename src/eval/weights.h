/*
 * Declares the constants that weigh the terms of the hand-written evaluation, without their
 * values, so changing a number does not touch this header. A const at namespace scope is local to
 * its source file in C++ unless it is declared extern, so the source that defines these must see
 * these declarations or repeat extern, or linking fails. The array bounds are part of each type
 * and have to agree with the definition.
 */
#pragma once

// Evaluation weights. Every score is packed (see packScore); the king-danger
// weights and attacker weights are plain integers.

// Whole-position adjustments
extern const int Tempo;
extern const int ComplexityTotalPawns, ComplexityPawnFlanks;
extern const int ComplexityPawnEndgame, ComplexityAdjustment;
extern const int PhaseTotal;
extern const int ScaleOppositeBishops, ScaleOppositeBishopsKnights, ScaleOppositeBishopsRooks;
extern const int ScaleLoneQueen, ScaleDraw, ScalePawnSurplus, ScaleNormal;

// Pawn structure and king shelter
extern const int PawnIsolated;
extern const int PawnStacked[2];
extern const int PawnBackwards[2][8];
extern const int PawnCandidatePasser[2][8];
extern const int PawnConnected32[32];
extern const int KingPawnFileProximity[8];
extern const int KingShelter[2][8][8];
extern const int KingStorm[2][4][8];

// Pieces
extern const int KnightBehindPawn, BishopPair, BishopRammedPawns;
extern const int BishopBehindPawn, BishopLongDiagonal, RookOnSeventh;
extern const int KnightOutpost[2][2], BishopOutpost[2][2];
extern const int KnightInSiberia[4];
extern const int RookFile[2];
// Each size is one more than the most squares the piece can reach on an empty board (8, 13, 14 and
// 27), so a count from zero to that maximum is a valid index.
extern const int KnightMobility[9], BishopMobility[14], RookMobility[15], QueenMobility[28];
extern const int KSAttackWeight[6];

// King safety
extern const int KingDefenders[12];
extern const int KSAttackValue, KSWeakSquares, KSFriendlyPawns, KSNoEnemyQueens;
extern const int KSSafeQueenCheck, KSSafeRookCheck, KSSafeBishopCheck, KSSafeKnightCheck;
extern const int KSAdjustment;

// Passed pawns
extern const int PassedPawn[2][2][8];
extern const int PassedFriendlyDistance[8], PassedEnemyDistance[8];
extern const int PassedSafePromotionPath;

// Threats
extern const int ThreatWeakPawn, ThreatMinorAttackedByPawn, ThreatMinorAttackedByMinor;
extern const int ThreatMinorAttackedByMajor, ThreatRookAttackedByLesser;
extern const int ThreatMinorAttackedByKing, ThreatRookAttackedByKing;
extern const int ThreatQueenAttackedByOne, ThreatOverloadedPieces, ThreatByPawnPush;

// Space and closedness
extern const int SpaceRestrictPiece, SpaceRestrictEmpty, SpaceCenterControl;
extern const int ClosednessKnightAdjustment[9], ClosednessRookAdjustment[9];
