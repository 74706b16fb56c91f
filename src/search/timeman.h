#pragma once

#include "thread.h"

// Milliseconds kept in reserve for communication with the interface.
extern int MoveOverhead;

// Monotonic millisecond clock (64-bit underneath, never wraps).
double getRealTime();

// Milliseconds since the search's start stamp.
double elapsedTime(const SearchProgress *progress);

// Budget of one search: idealTime, idealTimeCap and hardTimeLimit.
void initTimeManagment(const SearchLimits *limits, SearchProgress *progress);

// Adjusts the budget after thread 0 completed depth (a no-op below depth 4).
void updateTimeManagment(const SearchLimits *limits, SearchProgress *progress, int depth);

// End-of-depth stop test of thread 0: 1 to stop, 0 to search the next depth.
int terminateTimeManagment(const SearchLimits *limits, const SearchProgress *progress, int depth);

// Tested at every node: 1 when the hard limit has been reached. The clock is
// read only once every 1024 nodes, and never during the first iteration.
inline int terminateSearchEarly(const SearchThread *thread) {
    return thread->depth > 1
        && (thread->nodes & 1023) == 1023
        && (thread->limits->usesClock || thread->limits->hasMoveTime)
        && elapsedTime(thread->progress) >= thread->progress->hardTimeLimit
        && !IS_PONDERING.load(std::memory_order_relaxed);
}
