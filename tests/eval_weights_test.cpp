// Cross-checks every evaluation weight against a second, independent copy.
#include <gtest/gtest.h>

#include <cstdint>

#include "eval/psqt.h"
#include "eval/weights.h"
#include "test_setup.h"

// Packs the endgame value into the upper 16 bits and adds the midgame value. The unsigned cast
// makes the shift of a negative endgame value well defined: S(-5, -12) is -12 * 65536 - 5 =
// -786437. The reference header needs S defined before it is included, and the #undef drops it
// right after.
#define S(mg, eg) ((int)((uint32_t)(eg) << 16) + (mg))
#include "eval_weights_ref.h"
#undef S

namespace {

// Compares two tables of any shape as flat int arrays, reporting each index.
template <typename A, typename B>
void expectSameTable(const char *name, const A &ours, const B &ref) {
    // Equal byte size keeps the loop below, whose bound comes from A, inside B as well; a table of
    // another size stops the build.
    static_assert(sizeof(A) == sizeof(B), "table shapes differ");
    const int *a = reinterpret_cast<const int *>(&ours);
    const int *b = reinterpret_cast<const int *>(&ref);
    // A scalar is one int and takes a single pass, while KingShelter takes 2 * 8 * 8 = 128.
    // EXPECT_EQ does not stop the loop, so one run lists all differing entries.
    for (size_t i = 0; i < sizeof(A) / sizeof(int); i++)
        EXPECT_EQ(a[i], b[i]) << name << " flat index " << i;
}

// The leading :: looks the name up from global scope, not in weights_ref, and #name supplies the
// label for failure messages. A weight takes part in the check once it is listed in a test below.
#define SAME(name) expectSameTable(#name, ::name, weights_ref::name)

} // namespace

TEST(EvalWeights, ScalarsMatchReference) {
    testSetup();
    SAME(Tempo);
    SAME(ComplexityTotalPawns); SAME(ComplexityPawnFlanks);
    SAME(ComplexityPawnEndgame); SAME(ComplexityAdjustment);
    SAME(ScaleOppositeBishops); SAME(ScaleOppositeBishopsKnights); SAME(ScaleOppositeBishopsRooks);
    SAME(ScaleLoneQueen); SAME(ScaleDraw); SAME(ScalePawnSurplus); SAME(ScaleNormal);
    SAME(PawnIsolated);
    SAME(KnightBehindPawn); SAME(BishopPair); SAME(BishopRammedPawns);
    SAME(BishopBehindPawn); SAME(BishopLongDiagonal); SAME(RookOnSeventh);
    SAME(KSAttackValue); SAME(KSWeakSquares); SAME(KSFriendlyPawns); SAME(KSNoEnemyQueens);
    SAME(KSSafeQueenCheck); SAME(KSSafeRookCheck); SAME(KSSafeBishopCheck);
    SAME(KSSafeKnightCheck); SAME(KSAdjustment);
    SAME(PassedSafePromotionPath);
    SAME(ThreatWeakPawn); SAME(ThreatMinorAttackedByPawn); SAME(ThreatMinorAttackedByMinor);
    SAME(ThreatMinorAttackedByMajor); SAME(ThreatRookAttackedByLesser);
    SAME(ThreatMinorAttackedByKing); SAME(ThreatRookAttackedByKing);
    SAME(ThreatQueenAttackedByOne); SAME(ThreatOverloadedPieces); SAME(ThreatByPawnPush);
    SAME(SpaceRestrictPiece); SAME(SpaceRestrictEmpty); SAME(SpaceCenterControl);
    SAME(PawnValue); SAME(KnightValue); SAME(BishopValue);
    SAME(RookValue); SAME(QueenValue); SAME(KingValue);
}

TEST(EvalWeights, TablesMatchReference) {
    testSetup();
    SAME(PawnStacked); SAME(PawnBackwards); SAME(PawnCandidatePasser); SAME(PawnConnected32);
    SAME(KingPawnFileProximity); SAME(KingShelter); SAME(KingStorm);
    SAME(KSAttackWeight); SAME(KnightOutpost); SAME(BishopOutpost); SAME(KnightInSiberia);
    SAME(RookFile); SAME(KnightMobility); SAME(BishopMobility); SAME(RookMobility); SAME(QueenMobility);
    SAME(KingDefenders);
    SAME(PassedPawn); SAME(PassedFriendlyDistance); SAME(PassedEnemyDistance);
    SAME(ClosednessKnightAdjustment); SAME(ClosednessRookAdjustment);
    SAME(PawnPSQT32); SAME(KnightPSQT32); SAME(BishopPSQT32);
    SAME(RookPSQT32); SAME(QueenPSQT32); SAME(KingPSQT32);
}
