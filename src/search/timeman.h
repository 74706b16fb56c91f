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

// 1 when the threads together have searched the node limit. A lone thread
// compares its own counter at every node; with helpers the pool is summed
// once every 64 nodes of each thread.
inline int nodeLimitReached(const SearchThread *thread) {
    const uint64_t limit = thread->limits->nodeLimit;
    if (thread->threadCount == 1) return thread->nodes >= limit;
    return (thread->nodes & 63) == 0 && nodesSearchedThreadPool(thread->pool) >= limit;
}

// Tested at every node: 1 when the hard limit or the node limit has been
// reached. The clock is read only once every 1024 nodes, and neither limit
// applies during the first iteration.
inline int terminateSearchEarly(const SearchThread *thread) {
    if (thread->depth <= 1) return 0;
    if (thread->limits->nodeLimit && nodeLimitReached(thread)) return 1;
    return (thread->nodes & 1023) == 1023 && (thread->limits->usesClock || thread->limits->hasMoveTime)
           && elapsedTime(thread->progress) >= thread->progress->hardTimeLimit
           && !IS_PONDERING.load(std::memory_order_relaxed);
}
