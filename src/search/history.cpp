/*
 * Keeps a search thread's move-ordering and evaluation-correction memory. A cut-off feeds the
 * killers, the counter move and the quiet or capture tables, and the two getters read the killers,
 * counter moves and quiet tables back for the next nodes, so writer and reader must index a table
 * alike. The move and piece stacks are read one and two places below height, so those entries must
 * be readable.
 */
#include "history.h"

#include <algorithm>

namespace {

// Pulls entry towards plus or minus HISTORY_MULTIPLIER * HISTORY_DIVISOR;
// an entry inside that range stays inside it.
inline void updateEntry(int16_t *entry, int delta, int bonus) {
    int value = *entry;
    // With delta at plus or minus bonus, the decay grows with the entry until it cancels the gain
    // at 32 * 512 = 16384, which fits int16_t. With bonus 64 an entry goes from 0 to 2048, then to
    // 2048 + 2048 - 256 = 3840.
    value += HISTORY_MULTIPLIER * delta - value * bonus / HISTORY_DIVISOR;
    *entry = (int16_t)value;
}

// The bonus of one update: depth squared, at most HistoryMaxBonus. It is
// also the decay rate; at most HISTORY_DIVISOR keeps the entries in range.
inline int historyBonus(const SearchParameters *params, int depth) {
    return depth * depth < params->historyMaxBonus ? depth * depth : params->historyMaxBonus;
}

}  // namespace

void updateKillerMoves(SearchThread *thread, int height, Move move) {
    // Without this test a repeated cut-off by the first killer would fill both slots with one move
    // and lose the second.
    if (thread->killers[height][0] != move) {
        thread->killers[height][1] = thread->killers[height][0];
        thread->killers[height][0] = move;
    }
}

void updateHistoryHeuristics(SearchThread *thread, Move *moves, int length, int height, int depth) {
    const Board *board = &thread->board;
    const int us = board->turn;
    // An empty list would be read before its start, so length must be at least 1.
    const Move best = moves[length - 1];

    const Move prev = thread->moveStack[height - 1];
    const Move prev2 = thread->moveStack[height - 2];
    const int cmPiece = thread->pieceStack[height - 1], cmTo = moveTo(prev);
    const int fmPiece = thread->pieceStack[height - 2], fmTo = moveTo(prev2);

    updateKillerMoves(thread, height, best);

    // Filed under the side that made prev, as getRefutationMoves looks it up. Like the killers, it
    // is stored before the shallow-depth return below.
    if (isRealHistoryMove(prev)) thread->counterMoves[!us][cmPiece][cmTo] = best;

    // A first quiet move cutting off at a shallow depth teaches nothing
    const SearchParameters *params = thread->params;
    if (length == 1 && depth <= params->historySkipDepth) return;

    const int bonus = historyBonus(params, depth);

    int16_t(*butterfly)[64] = thread->butterfly[us];
    // The continuation tables learn only behind real moves (not after a
    // null move or at the root).
    int16_t(*cm)[64] = isRealHistoryMove(prev) ? thread->continuation[0][cmPiece][cmTo] : nullptr;
    int16_t(*fm)[64] = isRealHistoryMove(prev2) ? thread->continuation[1][fmPiece][fmTo] : nullptr;

    for (int i = 0; i < length; i++) {
        // With three moves and a bonus of 25, entries at 0 become -800, -800 and, for the cut-off
        // move, +800.
        const int delta = i == length - 1 ? bonus : -bonus;
        const int from = moveFrom(moves[i]), to = moveTo(moves[i]);
        const int piece = pieceType(board->squares[from]);
        updateEntry(&butterfly[from][to], delta, bonus);
        if (cm) updateEntry(&cm[piece][to], delta, bonus);
        if (fm) updateEntry(&fm[piece][to], delta, bonus);
    }
}

// A quiet best matches nothing in moves, so every listed entry then goes down.
void updateCaptureHistory(SearchThread *thread, const Move *moves, int length, Move best, int depth) {
    const int bonus = historyBonus(thread->params, depth);
    for (int i = 0; i < length; i++)
        updateEntry(captureHistoryEntry(thread, &thread->board, moves[i]), moves[i] == best ? bonus : -bonus, bonus);
}

void updateCorrectionHistory(SearchThread *thread, int error, int depth, int height) {
    const Board *board = &thread->board;
    // The new error's share in 256ths, at most 16. An error of 50 at depth 7 has weight 8 and
    // target 12800, so an entry of 0 becomes 12800 * 8 / 256 = 400.
    const int weight = std::min(depth + 1, 16);
    const int target = std::clamp(error * CORRECTION_GRAIN, -CORRECTION_LIMIT, CORRECTION_LIMIT);
    auto update = [&](int16_t *entry) {
        const int value = (*entry * (256 - weight) + target * weight) / 256;
        *entry = (int16_t)std::clamp(value, -CORRECTION_LIMIT, CORRECTION_LIMIT);
    };
    update(correctionHistoryEntry(thread, board));
    update(nonPawnCorrectionEntry(thread, board, WHITE));
    update(nonPawnCorrectionEntry(thread, board, BLACK));
    if (int16_t *entry = continuationCorrectionEntry(thread, height)) update(entry);
}

void getRefutationMoves(SearchThread *thread, int height, Move *killer1, Move *killer2, Move *counter) {
    const Move prev = thread->moveStack[height - 1];

    *killer1 = thread->killers[height][0];
    *killer2 = thread->killers[height][1];
    *counter = isRealHistoryMove(prev)
                   ? thread->counterMoves[!thread->board.turn][thread->pieceStack[height - 1]][moveTo(prev)]
                   : NONE_MOVE;
}

void getHistoryScores(SearchThread *thread, Move *moves, int *scores, int start, int length, int height) {
    const Board *board = &thread->board;
    const Move prev = thread->moveStack[height - 1];
    const Move prev2 = thread->moveStack[height - 2];
    const bool hasCM = isRealHistoryMove(prev), hasFM = isRealHistoryMove(prev2);

    int16_t(*butterfly)[64] = thread->butterfly[board->turn];
    // Without a real previous move, index 0 replaces the stack's piece; the hasCM and hasFM tests
    // in the loop keep that table from being read.
    int16_t(*cm)[64] = thread->continuation[0][hasCM ? thread->pieceStack[height - 1] : 0][moveTo(prev)];
    int16_t(*fm)[64] = thread->continuation[1][hasFM ? thread->pieceStack[height - 2] : 0][moveTo(prev2)];

    for (int i = start; i < start + length; i++) {
        const int from = moveFrom(moves[i]), to = moveTo(moves[i]);
        const int piece = pieceType(board->squares[from]);
        // Three entries of up to 16384 can sum to 49152, too much for int16_t.
        int score = butterfly[from][to];
        if (hasCM) score += cm[piece][to];
        if (hasFM) score += fm[piece][to];
        scores[i] = score;
    }
}
