/*
 * Hands out a node's moves one per call, likely best first, generating each group only when it is
 * reached so that an early cut-off saves the work. An init function sets the starting stage, then
 * selectNextMove resumes from the stored stage until it returns NONE_MOVE. Noisy moves lie at the
 * front of the moves array and quiet ones from split on, with values running parallel. The board
 * must be back at the node's position for each call.
 */
#include "movepicker.h"

#include <algorithm>

#include "history.h"
#include "see.h"

// Indexed by piece type. The victim's value dominates and the attacker's type number only breaks
// ties: a victim worth 1300 scores 1300 against attacker type 0 and 1299 against type 1, while
// different victims lie at least 25 apart.
const int MVVLVAValues[8] = {100, 450, 475, 700, 1300, 0, 0, 0};

namespace {

// Index of the highest value in [start, end), the first one on ties.
inline int bestIndex(const int *values, int start, int end) {
    int best = start;
    for (int i = start + 1; i < end; i++)
        if (values[i] > values[best]) best = i;
    return best;
}

// Takes the move at index out of the list by moving the last one in.
inline Move popMove(MovePicker *mp, int index, int last) {
    // The caller shrinks its count itself; last must be the final index of the same group, or
    // noisy and quiet moves would mix.
    Move move = mp->moves[index];
    mp->moves[index] = mp->moves[last];
    mp->values[index] = mp->values[last];
    return move;
}

inline bool isRefutation(const MovePicker *mp, Move move) {
    return move == mp->tableMove || move == mp->killer1 || move == mp->killer2 || move == mp->counter;
}

void scoreNoisyMoves(MovePicker *mp, const Board *board) {
    const int divisor = mp->thread->params->captureHistoryDivisor;
    for (int i = 0; i < mp->noisySize; i++) {
        const Move move = mp->moves[i];
        // The landing square of an en passant capture is empty, so the victim cannot be read from
        // it.
        if (moveType(move) == ENPASS_MOVE)
            mp->values[i] = 100;
        else {
            mp->values[i] =
                MVVLVAValues[pieceType(board->squares[moveTo(move)])] - pieceType(board->squares[moveFrom(move)]);
            // Queen promotions: all four top bits set
            if ((move & 0xF000) == 0xF000) mp->values[i] += 1300;
        }
        // Never below zero, which marks a losing capture
        if (divisor)
            mp->values[i] = std::max(0, mp->values[i] + *captureHistoryEntry(mp->thread, board, move) / divisor);
    }
}

}  // namespace

void initMovePicker(MovePicker *mp, SearchThread *thread, Move ttMove, int height) {
    mp->stage = STAGE_TABLE;
    mp->tableMove = ttMove;
    // These are copies, so killers stored while the subtree is searched do not change which moves
    // count as already handed out.
    getRefutationMoves(thread, height, &mp->killer1, &mp->killer2, &mp->counter);
    mp->thread = thread;
    mp->height = height;
    mp->type = NORMAL_PICKER;
    mp->threshold = 0;
    mp->split = mp->noisySize = mp->quietSize = 0;
}

void initSingularMovePicker(MovePicker *mp, SearchThread *thread, Move ttMove, int height) {
    initMovePicker(mp, thread, ttMove, height);
    // Skipping the table stage means ttMove is not returned at all: the later stages still drop it
    // as a duplicate.
    mp->stage = STAGE_GENERATE_NOISY;
}

void initNoisyMovePicker(MovePicker *mp, SearchThread *thread, int threshold) {
    mp->stage = STAGE_GENERATE_NOISY;
    mp->tableMove = mp->killer1 = mp->killer2 = mp->counter = NONE_MOVE;
    mp->thread = thread;
    // Height is used only to score quiet moves, which this picker does not generate.
    mp->height = 0;
    mp->type = NOISY_PICKER;
    mp->threshold = threshold;
    mp->split = mp->noisySize = mp->quietSize = 0;
}

Move selectNextMove(MovePicker *mp, Board *board, int skipQuiets) {
    // A noisy picker never reaches the quiet stages
    skipQuiets |= mp->type == NOISY_PICKER;

    // The stage is advanced before a move is returned, so the next call continues behind it; a
    // stage with nothing to give falls through to the next.
    switch (mp->stage) {
    case STAGE_TABLE:
        mp->stage = STAGE_GENERATE_NOISY;
        if (moveIsPseudoLegal(board, mp->tableMove)) return mp->tableMove;
        [[fallthrough]];

    case STAGE_GENERATE_NOISY:
        mp->noisySize = mp->split = genAllNoisyMoves(board, mp->moves);
        scoreNoisyMoves(mp, board);
        mp->stage = STAGE_GOOD_NOISY;
        [[fallthrough]];

    case STAGE_GOOD_NOISY:
        while (mp->noisySize) {
            const int best = bestIndex(mp->values, 0, mp->noisySize);
            // A negative maximum means that only marked captures are left.
            if (mp->values[best] < 0) break;

            // A losing capture stays listed, marked, for the last stage
            if (!staticExchangeEvaluation(board, mp->moves[best], mp->threshold)) {
                // The move keeps its place below noisySize, and the next round picks the best of
                // the others. Exchanges are thus evaluated only as captures come up, not for the
                // whole list.
                mp->values[best] = -1;
                continue;
            }

            const Move move = popMove(mp, best, --mp->noisySize);
            if (move == mp->tableMove) continue;
            // Clearing a refutation handed out here keeps its own stage from returning it a second
            // time.
            if (move == mp->killer1) mp->killer1 = NONE_MOVE;
            if (move == mp->killer2) mp->killer2 = NONE_MOVE;
            if (move == mp->counter) mp->counter = NONE_MOVE;
            return move;
        }
        if (skipQuiets) {
            mp->stage = STAGE_BAD_NOISY;
            goto badNoisy;
        }
        mp->stage = STAGE_KILLER_1;
        [[fallthrough]];

    case STAGE_KILLER_1:
        // Tested again in each quiet stage because the caller may begin to skip quiets between two
        // calls.
        if (skipQuiets) {
            mp->stage = STAGE_BAD_NOISY;
            goto badNoisy;
        }
        mp->stage = STAGE_KILLER_2;
        if (mp->killer1 != mp->tableMove && moveIsPseudoLegal(board, mp->killer1)) return mp->killer1;
        [[fallthrough]];

    case STAGE_KILLER_2:
        if (skipQuiets) {
            mp->stage = STAGE_BAD_NOISY;
            goto badNoisy;
        }
        mp->stage = STAGE_COUNTER_MOVE;
        if (mp->killer2 != mp->tableMove && moveIsPseudoLegal(board, mp->killer2)) return mp->killer2;
        [[fallthrough]];

    case STAGE_COUNTER_MOVE:
        if (skipQuiets) {
            mp->stage = STAGE_BAD_NOISY;
            goto badNoisy;
        }
        mp->stage = STAGE_GENERATE_QUIET;
        // The killers need no such test against each other, since updateKillerMoves keeps them
        // different; the counter move comes from another table and may equal either.
        if (mp->counter != mp->tableMove && mp->counter != mp->killer1 && mp->counter != mp->killer2
            && moveIsPseudoLegal(board, mp->counter))
            return mp->counter;
        [[fallthrough]];

    case STAGE_GENERATE_QUIET:
        if (skipQuiets) {
            mp->stage = STAGE_BAD_NOISY;
            goto badNoisy;
        }
        // Writing from split, not noisySize, leaves the losing captures intact. With 5 noisy moves
        // of which 2 are losing, those sit at 0 and 1 and the quiets start at 5.
        mp->quietSize = genAllQuietMoves(board, mp->moves + mp->split);
        getHistoryScores(mp->thread, mp->moves, mp->values, mp->split, mp->quietSize, mp->height);
        mp->stage = STAGE_QUIET;
        [[fallthrough]];

    case STAGE_QUIET:
        if (!skipQuiets) {
            while (mp->quietSize) {
                const int end = mp->split + mp->quietSize;
                const int best = bestIndex(mp->values, mp->split, end);
                const Move move = popMove(mp, best, end - 1);
                mp->quietSize--;
                // The generator lists the refutations too, and they have had their turn in earlier
                // stages.
                if (!isRefutation(mp, move)) return move;
            }
        }
        mp->stage = STAGE_BAD_NOISY;
        [[fallthrough]];

    case STAGE_BAD_NOISY:
    badNoisy:
        while (mp->noisySize && mp->type != NOISY_PICKER) {
            // Losing captures come unsorted, as their scores were overwritten by the mark: A, B, C
            // are taken as A, C, B. A noisy picker leaves them out.
            const Move move = popMove(mp, 0, --mp->noisySize);
            if (!isRefutation(mp, move)) return move;
        }
        mp->stage = STAGE_DONE;
        [[fallthrough]];

    case STAGE_DONE:
    default: return NONE_MOVE;
    }
}
