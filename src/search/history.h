#pragma once

#include "thread.h"

// Entries are pulled towards plus or minus HISTORY_MULTIPLIER * HISTORY_DIVISOR.
constexpr int HISTORY_MULTIPLIER = 32;
constexpr int HISTORY_DIVISOR = 512;

// moves holds the quiet moves tried at the node in order, the cut-off move
// last; the thread's board is the node's position.
void updateHistoryHeuristics(SearchThread *thread, Move *moves, int length, int height, int depth);
void updateKillerMoves(SearchThread *thread, int height, Move move);
void getRefutationMoves(SearchThread *thread, int height, Move *killer1, Move *killer2, Move *counter);
void getHistoryScores(SearchThread *thread, Move *moves, int *scores, int start, int length, int height);

// moves holds the noisy moves tried at a node that failed high, best the
// move that did: a noisy best gains, every other noisy move tried loses.
void updateCaptureHistory(SearchThread *thread, const Move *moves, int length, Move best, int depth);

// The capture history entry of a noisy move on the thread's board.
inline int16_t *captureHistoryEntry(SearchThread *thread, const Board *board, Move move) {
    const int from = moveFrom(move), to = moveTo(move);
    return &thread->captureHistory[board->turn][pieceType(board->squares[from])][to][pieceType(board->squares[to])];
}

// The correction histories hold a running average of how far the searched
// value of a node lay from its static evaluation, in CORRECTION_GRAIN-ths
// of a centipawn and within plus or minus CORRECTION_LIMIT: per side to
// move and placement of the pawns and kings; per side to move, colour and
// placement of that colour's other pieces; and per side to move and the
// last two moves made.
constexpr int CORRECTION_GRAIN = 256;
constexpr int CORRECTION_LIMIT = 64 * CORRECTION_GRAIN;

inline int16_t *correctionHistoryEntry(SearchThread *thread, const Board *board) {
    return &thread->correctionHistory[board->turn][board->pkhash & (CORRECTION_HISTORY_SIZE - 1)];
}

// A hash of where the knights, bishops, rooks, queens and king of colour
// stand, read from the board's sets.
inline uint64_t nonPawnKey(const Board *board, int colour) {
    const Bitboard own = board->colours[colour];
    uint64_t key = 0;
    for (int type = KNIGHT; type <= KING; type++) {
        key = (key ^ (board->pieces[type] & own)) * 0x9E3779B97F4A7C15ull;
        key ^= key >> 29;
    }
    return key;
}

inline int16_t *nonPawnCorrectionEntry(SearchThread *thread, const Board *board, int colour) {
    const uint64_t key = nonPawnKey(board, colour);
    return &thread->nonPawnCorrection[board->turn][colour][(key >> 40) & (CORRECTION_HISTORY_SIZE - 1)];
}

// The entry after the two moves that led to height, or nullptr when one of
// them is not a real move (a null move, or before the root).
inline int16_t *continuationCorrectionEntry(SearchThread *thread, int height) {
    const Move prev = thread->moveStack[height - 1], prev2 = thread->moveStack[height - 2];
    if (prev == NONE_MOVE || prev == NULL_MOVE || prev2 == NONE_MOVE || prev2 == NULL_MOVE) return nullptr;
    return &thread->continuationCorrection[thread->board.turn][thread->pieceStack[height - 2]][moveTo(prev2)]
                                          [thread->pieceStack[height - 1]][moveTo(prev)];
}

inline bool correctionsUsed(const SearchParameters *params) {
    return params->correctionHistoryScale || params->nonPawnCorrectionScale || params->continuationCorrectionScale;
}

// The static evaluation raw of the thread's board at height, corrected by
// each table's entry times its scale's hundredths (raw itself when every
// scale is 0).
inline int correctedEvaluation(SearchThread *thread, int raw, int height) {
    const SearchParameters *params = thread->params;
    if (!correctionsUsed(params)) return raw;
    const Board *board = &thread->board;
    int sum = *correctionHistoryEntry(thread, board) * params->correctionHistoryScale;
    if (params->nonPawnCorrectionScale)
        sum += (*nonPawnCorrectionEntry(thread, board, WHITE) + *nonPawnCorrectionEntry(thread, board, BLACK))
               * params->nonPawnCorrectionScale;
    if (params->continuationCorrectionScale)
        if (const int16_t *entry = continuationCorrectionEntry(thread, height))
            sum += *entry * params->continuationCorrectionScale;
    return raw + sum / (100 * CORRECTION_GRAIN);
}

// Moves the entries of the thread's board at height towards error (the
// searched value minus the raw static evaluation), the more the deeper
// the search.
void updateCorrectionHistory(SearchThread *thread, int error, int depth, int height);

// A move the continuation tables learn behind: not a null move, not the root's.
inline bool isRealHistoryMove(Move move) { return move != NONE_MOVE && move != NULL_MOVE; }

// The butterfly, counter-move and follow-up histories of a quiet move at
// height (0 for a table the move has no entry in). Inline: read for every
// quiet move the search looks at.
inline void getHistory(SearchThread *thread, Move move, int height, int *hist, int *cmhist, int *fmhist) {
    const Board *board = &thread->board;
    const int from = moveFrom(move), to = moveTo(move);
    const int piece = pieceType(board->squares[from]);
    const Move prev = thread->moveStack[height - 1];
    const Move prev2 = thread->moveStack[height - 2];

    *hist = thread->butterfly[board->turn][from][to];
    *cmhist =
        isRealHistoryMove(prev) ? thread->continuation[0][thread->pieceStack[height - 1]][moveTo(prev)][piece][to] : 0;
    *fmhist = isRealHistoryMove(prev2)
                  ? thread->continuation[1][thread->pieceStack[height - 2]][moveTo(prev2)][piece][to]
                  : 0;
}
