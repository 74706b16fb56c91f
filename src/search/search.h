#pragma once

#include "thread.h"

// Contempt settings (engine options), 0 at start-up.
extern int ContemptDrawPenalty;
extern int ContemptComplexity;

// Prepares the search parameter records; run once at start-up.
void initSearch();

// Searches board on every thread of the pool until the limits (or a stop)
// end it; writes thread 0's best move and expected reply of its last
// completed depth (NONE_MOVE when there is none).
void getBestMove(SearchThread *threads, Board *board, SearchLimits *limits, Move *best, Move *ponder);

// Depth loop of one search thread; returns 0.
int iterativeDeepening(SearchThread *thread);

// Aspiration window of the root search.
struct SearchWindow {
    int alpha, beta;
    int delta;        // next widening step
    int searchDepth;  // depth of the next root search (at least 1 is searched)
};

// The full window at depth 1 and below the parameters' window depth, else
// centre plus or minus their window size.
void initSearchWindow(SearchWindow *window, const SearchParameters *params, int depth, int centre);
// Widens the window after value fell outside it at iteration depth.
void widenSearchWindow(SearchWindow *window, int value, int depth);

// One MultiPV line at the thread's current depth, widening the window until
// the score falls inside it.
int aspirationWindow(SearchThread *thread);

// cutNode: a node expected to fail high, one whose parent searches it to
// refute the move that led to it (a null window below a PV or an expected
// fail-low node).
int search(SearchThread *thread, PrincipalVariation *pv, int alpha, int beta, int depth, int height, int cutNode);
int qsearch(SearchThread *thread, PrincipalVariation *pv, int alpha, int beta, int height);

// Verification search for the table move at the picker's height; 1 when no
// other move reaches ttValue - depth. Sets the picker's stage to STAGE_DONE
// when another move shows that the node fails high anyway.
int singularity(SearchThread *thread, struct MovePicker *mp, int ttValue, int depth, int beta, int *shortfall);

// Text of a score for the info line: kind "cp" or "mate" and its number.
void scoreToUci(int score, const char **kind, int *number);
