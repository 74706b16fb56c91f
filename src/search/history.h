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
void getHistory(SearchThread *thread, Move move, int height, int *hist, int *cmhist, int *fmhist);
void getHistoryScores(SearchThread *thread, Move *moves, int *scores, int start, int length, int height);
