/*
 * Checks the order and completeness of the moves the staged pickers hand out: table move, good
 * noisy moves, killers, counter move, quiet moves, then losing captures. The fixture owns a
 * one-thread pool whose board, killers, counter moves and histories feed the picker. A test sets
 * the board first, then the refutations, then initialises a picker and drains it into a list of
 * moves with stages. Expected results come from small hand-made positions or from the move
 * generators and exchange evaluation, run on the same board.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "random_positions.h"
#include "search/history.h"
#include "search/movepicker.h"
#include "search/see.h"
#include "test_setup.h"

namespace {

// Turns "e4" into square(3, 4): rank first, then file, both counted from zero.
int sq(const char *s) { return square(s[1] - '1', s[0] - 'a'); }
Move mv(const char *from, const char *to) { return makeMove(sq(from), sq(to), NORMAL_MOVE); }
// The promotion piece is stored as an offset from KNIGHT, so a knight is 0.
Move promo(const char *from, const char *to, int type) {
    return makeMove(sq(from), sq(to), PROMOTION_MOVE, type - KNIGHT);
}

// The stage is read after the move has been returned, so for moves that come singly it is already
// the next one: the first killer is recorded with STAGE_KILLER_2. Moves handed out from a list
// keep the stage of that list.
struct Picked {
    Move move;
    int stage;
};

// Runs the picker until it returns NONE_MOVE, passing the same skipQuiets on each call. It also
// checks that an exhausted picker stays exhausted: the stage is STAGE_DONE and one more call still
// gives NONE_MOVE.
std::vector<Picked> drain(MovePicker *mp, Board *board, int skipQuiets = 0) {
    std::vector<Picked> out;
    for (Move m; (m = selectNextMove(mp, board, skipQuiets)) != NONE_MOVE;) out.push_back({m, mp->stage});
    EXPECT_EQ(mp->stage, STAGE_DONE);
    EXPECT_EQ(selectNextMove(mp, board, skipQuiets), NONE_MOVE);
    return out;
}

int countOf(const std::vector<Picked> &list, Move m) {
    return (int)std::count_if(list.begin(), list.end(), [m](const Picked &p) { return p.move == m; });
}
// Gives the first position of the move, or -1 when it was not picked.
int indexOf(const std::vector<Picked> &list, Move m) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].move == m) return (int)i;
    return -1;
}

// Height 2 of a one-thread pool, the previous move a pawn push to e5 by
// the side not to move (so the counter move of the node is read from
// counterMoves[them][PAWN][e5]).
struct PickerFixture : ::testing::Test {
    SearchThread *thread = nullptr;
    // The node under test has a ply before it, so slot H - 1 can hold the previous move.
    static constexpr int H = 2;

    void SetUp() override {
        testSetup();
        thread = createThreadPool(1);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override { deleteThreadPool(thread); }

    // Loads the position into the thread's own board, so a second call overwrites what an earlier
    // returned pointer shows. The previous move is written by hand, as no move is really played.
    Board *setBoard(const char *fen) {
        boardFromFEN(&thread->board, fen, 0);
        thread->moveStack[H - 1] = mv("e6", "e5");
        thread->pieceStack[H - 1] = PAWN;
        return &thread->board;
    }
    // Call it after setBoard: the counter move is filed under the side not to move, which is read
    // from the board. The e5 index has to match the previous move that setBoard stores.
    void setRefutations(Move k1, Move k2, Move counter) {
        thread->killers[H][0] = k1;
        thread->killers[H][1] = k2;
        thread->counterMoves[!thread->board.turn][PAWN][sq("e5")] = counter;
    }
};

// White queen on d5 can be taken by pawn, knight and rook; b7 promotes.
const char *QueenHunt = "4k3/1P6/8/3q4/4P3/2N5/8/3RK3 w - - 0 1";
// Every capture of the d4 queen loses it.
const char *AllBad = "4k3/2p5/1p1p1p2/2p1p3/3Q4/8/8/4K3 w - - 0 1";

}  // namespace

TEST_F(PickerFixture, NoisyOrderByVictimThenAttacker) {
    Board *board = setBoard(QueenHunt);
    MovePicker mp;
    initMovePicker(&mp, thread, NONE_MOVE, H);
    auto picked = drain(&mp, board);

    const Move pawnTakes = mv("e4", "d5"), queenPromo = promo("b7", "b8", QUEEN);
    const Move knightTakes = mv("c3", "d5"), rookTakes = mv("d1", "d5");
    // Stops the test before picked[0] to picked[3] are read from a shorter list.
    ASSERT_GE(picked.size(), 4u);
    // Both worth 1300: the one generated first comes first
    Move noisy[MOVE_LIST_SIZE];
    int n = genAllNoisyMoves(board, noisy);
    // std::find gives the end of the list for an absent move, which makes the index n; the two
    // assertions below catch that.
    int pawnAt = std::find(noisy, noisy + n, pawnTakes) - noisy;
    int promoAt = std::find(noisy, noisy + n, queenPromo) - noisy;
    ASSERT_LT(pawnAt, n);
    ASSERT_LT(promoAt, n);
    EXPECT_EQ(picked[0].move, pawnAt < promoAt ? pawnTakes : queenPromo);
    EXPECT_EQ(picked[1].move, pawnAt < promoAt ? queenPromo : pawnTakes);
    EXPECT_EQ(picked[2].move, knightTakes);  // 1299
    EXPECT_EQ(picked[3].move, rookTakes);    // 1297
    for (int i = 0; i < 4; i++) EXPECT_EQ(picked[i].stage, STAGE_GOOD_NOISY);
    // Under-promotions score 0 but still come before any quiet move
    for (int type : {KNIGHT, BISHOP, ROOK})
        EXPECT_EQ(picked[indexOf(picked, promo("b7", "b8", type))].stage, STAGE_GOOD_NOISY);
}

TEST_F(PickerFixture, TableMoveFirstAndNeverAgain) {
    const struct {
        const char *fen;
        Move table;
    } cases[] = {
        {QueenHunt, mv("d1", "d5")},                             // good capture
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", mv("d1", "d5")},  // losing capture
        {QueenHunt, mv("e1", "f2")},                             // quiet
    };
    // The losing case is a queen taking a pawn on d5 that the c6 pawn defends; as the table move
    // it must still come before everything else.
    for (const auto &c : cases) {
        Board *board = setBoard(c.fen);
        MovePicker mp;
        initMovePicker(&mp, thread, c.table, H);
        auto picked = drain(&mp, board);
        ASSERT_FALSE(picked.empty());
        EXPECT_EQ(picked[0].move, c.table);
        // The picker has already moved on to the stage that follows the table move.
        EXPECT_EQ(picked[0].stage, STAGE_GENERATE_NOISY);
        EXPECT_EQ(countOf(picked, c.table), 1) << c.fen;

        // The singular-extension picker never returns it at all
        initSingularMovePicker(&mp, thread, c.table, H);
        auto rest = drain(&mp, board);
        EXPECT_EQ(countOf(rest, c.table), 0);
        // Leaving out the table move must cost exactly that one move and no other.
        EXPECT_EQ(rest.size() + 1, picked.size());
    }

    // A stale table move that is not pseudo-legal here is dropped
    Board *board = setBoard(QueenHunt);
    MovePicker mp;
    // a1 is empty in this position, so there is no piece to make the move.
    initMovePicker(&mp, thread, mv("a1", "a8"), H);
    auto picked = drain(&mp, board);
    EXPECT_EQ(countOf(picked, mv("a1", "a8")), 0);
    EXPECT_EQ(picked[0].stage, STAGE_GOOD_NOISY);
}

TEST_F(PickerFixture, RefutationsComeOnceWithTheirStages) {
    Board *board = setBoard(QueenHunt);
    const Move k1 = mv("e1", "f2"), k2 = mv("c3", "b5"), counter = mv("d1", "d3");
    setRefutations(k1, k2, counter);
    MovePicker mp;
    initMovePicker(&mp, thread, NONE_MOVE, H);
    auto picked = drain(&mp, board);

    int at = indexOf(picked, k1);
    // The three captures of the queen and the queen promotion have to come before the first
    // killer.
    ASSERT_GE(at, 4);
    EXPECT_EQ(picked[at].stage, STAGE_KILLER_2);
    EXPECT_EQ(picked[at + 1].move, k2);
    EXPECT_EQ(picked[at + 1].stage, STAGE_COUNTER_MOVE);
    EXPECT_EQ(picked[at + 2].move, counter);
    EXPECT_EQ(picked[at + 2].stage, STAGE_GENERATE_QUIET);
    // By now the list of quiet moves is built, and the stage stays at STAGE_QUIET while it is
    // handed out. The three refutations are quiet moves too, so this stage must leave them out,
    // which the counts below check.
    EXPECT_EQ(picked[at + 3].stage, STAGE_QUIET);
    for (Move m : {k1, k2, counter}) EXPECT_EQ(countOf(picked, m), 1);

    // A killer that is a good capture comes as a capture, once
    setRefutations(mv("c3", "d5"), k2, k2);
    initMovePicker(&mp, thread, NONE_MOVE, H);
    picked = drain(&mp, board);
    EXPECT_EQ(countOf(picked, mv("c3", "d5")), 1);
    EXPECT_EQ(picked[indexOf(picked, mv("c3", "d5"))].stage, STAGE_GOOD_NOISY);
    // The counter move equals the second killer: one appearance, as the killer
    EXPECT_EQ(countOf(picked, k2), 1);
    EXPECT_EQ(picked[indexOf(picked, k2)].stage, STAGE_COUNTER_MOVE);

    // Counter move equal to the table move, killers not pseudo-legal here
    setRefutations(mv("h7", "h8"), mv("a2", "a4"), k1);
    // k1 is both table move and counter move here, so it may appear only in first place. h7 and a2
    // are empty, so neither killer can be played.
    initMovePicker(&mp, thread, k1, H);
    picked = drain(&mp, board);
    EXPECT_EQ(countOf(picked, k1), 1);
    EXPECT_EQ(picked[0].move, k1);
    EXPECT_EQ(countOf(picked, mv("h7", "h8")) + countOf(picked, mv("a2", "a4")), 0);
}

TEST_F(PickerFixture, BadNoisyLastInListOrder) {
    Board *board = setBoard(AllBad);
    Move noisy[MOVE_LIST_SIZE];
    // The queen can take on c5, e5 and d6, each defended by a pawn. The fixed count matters
    // because the expected order below is written in indices of this list.
    ASSERT_EQ(genAllNoisyMoves(board, noisy), 3);
    for (int i = 0; i < 3; i++) ASSERT_FALSE(staticExchangeEvaluation(board, noisy[i], 0));

    MovePicker mp;
    initMovePicker(&mp, thread, NONE_MOVE, H);
    auto picked = drain(&mp, board);
    ASSERT_GE(picked.size(), 4u);
    const size_t n = picked.size();
    // Index 0, then whatever was last, and so on
    EXPECT_EQ(picked[n - 3].move, noisy[0]);
    EXPECT_EQ(picked[n - 2].move, noisy[2]);
    EXPECT_EQ(picked[n - 1].move, noisy[1]);
    for (size_t i = n - 3; i < n; i++) EXPECT_EQ(picked[i].stage, STAGE_BAD_NOISY);
    EXPECT_EQ(picked[n - 4].stage, STAGE_QUIET);
}

TEST_F(PickerFixture, SkipQuietsJumpsToBadNoisy) {
    // Good: pawn takes knight. Bad: the three queen captures.
    const char *fen = "4k3/2p5/1p1p1p2/2p1pn2/3QP3/8/8/4K3 w - - 0 1";
    const Move k1 = mv("e1", "f1"), counter = mv("e1", "d1");

    // With 0 the skip begins straight after the good capture, so the stored killer and counter
    // move must not appear at all. With 2 both have been handed out and the skip begins before the
    // remaining quiet moves.
    for (int quietsFirst : {0, 2}) {
        Board *board = setBoard(fen);
        setRefutations(k1, NONE_MOVE, counter);
        MovePicker mp;
        initMovePicker(&mp, thread, NONE_MOVE, H);
        std::vector<Picked> picked;
        Move m = selectNextMove(&mp, board, 0);
        EXPECT_EQ(m, mv("e4", "f5"));
        // Optionally walk into the quiet moves first (killer, then the counter)
        for (int i = 0; i < quietsFirst; i++) picked.push_back({selectNextMove(&mp, board, 0), mp.stage});
        auto rest = drain(&mp, board, 1);

        ASSERT_EQ(rest.size(), 3u) << quietsFirst;
        for (const Picked &p : rest) {
            EXPECT_EQ(p.stage, STAGE_BAD_NOISY);
            // Each remaining move must start from the white queen's square, which tells the losing
            // captures from king moves.
            EXPECT_EQ(board->squares[moveFrom(p.move)], makePiece(QUEEN, WHITE));
        }
        if (quietsFirst) {
            EXPECT_EQ(picked[0].move, k1);
            EXPECT_EQ(picked[1].move, counter);
        }
    }
}

TEST_F(PickerFixture, NoisyPickerYieldsPassingCapturesBestFirst) {
    const char *fens[] = {QueenHunt, AllBad, "4k3/2p5/1p1p1p2/2p1pn2/3QP3/8/8/4K3 w - - 0 1",
                          "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"};
    for (const char *fen : fens)
        for (int threshold : {-200, 0, 1, 400}) {
            // Quiet refutations are stored on purpose: this picker must ignore them.
            Board *board = setBoard(fen);
            setRefutations(mv("e1", "f1"), mv("e1", "d1"), mv("e1", "f2"));
            MovePicker mp;
            initNoisyMovePicker(&mp, thread, threshold);
            auto picked = drain(&mp, board, 1);

            Move noisy[MOVE_LIST_SIZE];
            int n = genAllNoisyMoves(board, noisy);
            // The expected set is built directly from the generator and the exchange test. For the
            // AllBad position at threshold 0 it is empty, so the picker must finish at once.
            std::set<Move> expected;
            for (int i = 0; i < n; i++)
                if (staticExchangeEvaluation(board, noisy[i], threshold)) expected.insert(noisy[i]);
            std::set<Move> got;
            int previous = 1 << 30;
            for (const Picked &p : picked) {
                got.insert(p.move);
                EXPECT_EQ(p.stage, STAGE_GOOD_NOISY);
                // Rebuilds the ordering score: value of the piece taken minus the type of the
                // piece taking, so knight takes queen is 1300 - 1 = 1299. En passant needs its own
                // value because the target square is empty. A queen promotion, recognised by its
                // top four bits, adds 1300.
                int value = moveType(p.move) == ENPASS_MOVE ? 100
                                                            : MVVLVAValues[pieceType(board->squares[moveTo(p.move)])]
                                                                  - pieceType(board->squares[moveFrom(p.move)])
                                                                  + ((p.move & 0xF000) == 0xF000 ? 1300 : 0);
                EXPECT_LE(value, previous) << fen;
                previous = value;
            }
            EXPECT_EQ(got, expected) << fen << " threshold " << threshold;
            // A set hides repeats, so equal sizes prove that no capture came twice.
            EXPECT_EQ(got.size(), picked.size());
            // No quiet moves may be generated, not merely withheld.
            EXPECT_EQ(mp.quietSize, 0);
        }
}

// Never told to skip, every picker yields each generated move exactly once,
// whatever table move, killers and counter move it starts from.
TEST_F(PickerFixture, YieldsEveryMoveOnce) {
    // Fixed seeds make a failing run repeatable.
    uint64_t state = 0xC0FFEE;
    int positions = 0;
    for (const Board &position : randomPositions(1500, 0x9111)) {
        thread->board = position;
        Board *board = &thread->board;
        Move noisy[MOVE_LIST_SIZE], quiet[MOVE_LIST_SIZE], legal[MOVE_LIST_SIZE];
        int nn = genAllNoisyMoves(board, noisy), nq = genAllQuietMoves(board, quiet);
        int nl = genAllLegalMoves(board, legal);
        // Holds noisy and quiet moves before any legality test, as the picker may also return
        // moves that leave the king in check.
        std::vector<Move> all(noisy, noisy + nn);
        all.insert(all.end(), quiet, quiet + nq);

        // Refutations drawn from this position's moves or from nowhere
        auto pick = [&](int r) -> Move {
            switch (r % 4) {
            case 0: return NONE_MOVE;
            case 1: return makeMove(nextRandom(&state) % 64, nextRandom(&state) % 64, NORMAL_MOVE);
            default: return all[nextRandom(&state) % all.size()];
            }
        };
        const Move table = pick(nextRandom(&state));
        // About one time in three the previous move is a null move, so the picker also runs
        // without an ordinary previous move.
        thread->moveStack[H - 1] = nextRandom(&state) % 3 ? mv("e6", "e5") : NULL_MOVE;
        thread->pieceStack[H - 1] = PAWN;
        // The killer slots never hold one move twice (a new killer shifts the old one down)
        Move k1 = pick(nextRandom(&state)), k2 = pick(nextRandom(&state));
        setRefutations(k1, k2 == k1 ? NONE_MOVE : k2, pick(nextRandom(&state)));
        // Scatters values from -1000 to 999 over the side to move's table, so that quiet moves
        // differ in score. Earlier entries are not cleared and build up from position to position.
        for (int i = 0; i < 20; i++)
            thread->butterfly[board->turn][nextRandom(&state) % 64][nextRandom(&state) % 64] =
                (int16_t)(nextRandom(&state) % 2000) - 1000;

        MovePicker mp;
        initMovePicker(&mp, thread, table, H);
        auto picked = drain(&mp, board);

        std::multiset<Move> got;
        std::set<Move> gotLegal;
        for (const Picked &p : picked) {
            got.insert(p.move);
            // Only a move that apply accepts is reverted. After a refusal the loop goes straight
            // on with the same board, so it relies on apply leaving the position intact.
            if (apply(thread, board, p.move, H)) {
                gotLegal.insert(p.move);
                revert(thread, board, p.move, H);
            }
        }
        // The multiset catches a move yielded twice as well as one left out; a plain set would
        // miss the repeat.
        ASSERT_EQ(got, std::multiset<Move>(all.begin(), all.end()));
        ASSERT_EQ(gotLegal, std::set<Move>(legal, legal + nl));

        // Quiet moves come out best history first
        int previous = 1 << 30;
        // Killers and the counter move carry other stages and are passed over, as they come out
        // regardless of history.
        for (const Picked &p : picked)
            if (p.stage == STAGE_QUIET) {
                int hist, cmhist, fmhist;
                getHistory(thread, p.move, H, &hist, &cmhist, &fmhist);
                ASSERT_LE(hist + cmhist + fmhist, previous);
                previous = hist + cmhist + fmhist;
            }
        positions++;
    }
    // Fails if randomPositions returns fewer positions than asked for.
    EXPECT_EQ(positions, 1500);
}

TEST_F(PickerFixture, CaptureHistoryReordersNoisyMovesOnlyWhenOn) {
    Board *board = setBoard(QueenHunt);
    const Move knightTakes = mv("c3", "d5"), rookTakes = mv("d1", "d5");
    // The rook's capture of the queen has refuted often, the knight's never
    *captureHistoryEntry(thread, board, rookTakes) = 12000;
    *captureHistoryEntry(thread, board, knightTakes) = -12000;

    // A local copy, so changing the divisor leaves the shared HandWrittenParameters alone. The
    // thread keeps a pointer to it and sees each new divisor.
    SearchParameters params = HandWrittenParameters;
    thread->params = &params;
    // With divisor 0 the plain scores decide, 1299 for the knight before 1297 for the rook. With
    // 32 the stored histories must outweigh that gap of 2 and reverse the order.
    for (int divisor : {0, 32}) {
        params.captureHistoryDivisor = divisor;
        MovePicker mp;
        initMovePicker(&mp, thread, NONE_MOVE, H);
        auto picked = drain(&mp, board);
        const int rook = indexOf(picked, rookTakes), knight = indexOf(picked, knightTakes);
        if (divisor) {
            EXPECT_LT(rook, knight);
        } else {
            EXPECT_GT(rook, knight);
        }
        // The knight, held back by its history, still wins the queen: a good capture
        EXPECT_EQ(picked[knight].stage, STAGE_GOOD_NOISY) << divisor;
    }
    // The local copy ends with this test while the thread lives on until TearDown, so the pointer
    // must go back to the lasting object.
    thread->params = &HandWrittenParameters;
}
