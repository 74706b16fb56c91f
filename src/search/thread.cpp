#include "thread.h"
#include "tt.h"
#include "../platform/platform.h"
#include "../eval/weights.h"
#include "../nnue/current.h"

#include <algorithm>
#include <cstring>
#include <thread>

std::atomic<int> ABORT_SIGNAL{0};
std::atomic<int> IS_PONDERING{0};

namespace {

size_t poolBytes(int count) { return (size_t)count * sizeof(SearchThread); }

// The records offered huge pages: as many as the processors run at once.
int hugePageRecords(int count) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    return (int)std::min<unsigned>((unsigned)count, processors);
}

void clearLearningTables(SearchThread *thread) {
    memset(&thread->pawnKingTable, 0, sizeof(thread->pawnKingTable));
    memset(thread->killers, 0, sizeof(thread->killers));
    memset(thread->counterMoves, 0, sizeof(thread->counterMoves));
    memset(thread->butterfly, 0, sizeof(thread->butterfly));
    memset(thread->continuation, 0, sizeof(thread->continuation));
    memset(thread->captureHistory, 0, sizeof(thread->captureHistory));
    memset(thread->correctionHistory, 0, sizeof(thread->correctionHistory));
    memset(thread->nonPawnCorrection, 0, sizeof(thread->nonPawnCorrection));
    memset(thread->continuationCorrection, 0, sizeof(thread->continuationCorrection));
}

}  // namespace

bool threadPoolFits(uint64_t bytes, uint64_t replacedBytes, uint64_t availableBytes) {
    if (availableBytes == 0) return true;  // unknown: the allocation itself decides
    const uint64_t freeBytes = availableBytes + std::min(replacedBytes, UINT64_MAX - availableBytes);
    return bytes <= freeBytes / 4 * 3;
}

SearchThread *createThreadPool(int count, const SearchThread *replaced) {
    if (count < 1) return nullptr;

    // Every record is committed once its thread searches: a pool beyond the
    // memory the system has free would get the process killed then, so it is
    // refused now.
    const uint64_t replacedBytes = replaced ? poolBytes(replaced->threadCount) : 0;
    if (!threadPoolFits(poolBytes(count), replacedBytes, availableMemoryBytes())) return nullptr;

    // One block from the large-memory allocator: zero-filled, so the stacks
    // and learning tables start cleared, and pages are only committed once a
    // thread touches them. The pawn-king caches and histories are read at
    // random, so the records of as many threads as the processors run at
    // once are offered huge pages; the others get small pages, since a huge
    // page is committed whole and preparing a record touches its first page.
    void *block = allocateLarge(poolBytes(count), poolBytes(hugePageRecords(count)));
    if (!block) return nullptr;

    SearchThread *threads = (SearchThread *)block;
    for (int i = 0; i < count; i++) {
        SearchThread *t = &threads[i];
        t->evalStack = t->evalStackData + STACK_OFFSET;
        t->moveStack = t->moveStackData + STACK_OFFSET;
        t->pieceStack = t->pieceStackData + STACK_OFFSET;
        t->index = i;
        t->threadCount = count;
        t->pool = threads;
        t->tt = &Table;
        t->abortSignal = &ABORT_SIGNAL;
        t->params = &HandWrittenParameters;
    }
    return threads;
}

void deleteThreadPool(SearchThread *threads) {
    if (threads) freeLarge(threads, poolBytes(threads->threadCount));
}

void newSearchThreadPool(SearchThread *threads, Board *board, SearchLimits *limits, SearchProgress *progress,
                         int contempt) {
    for (int i = 0; i < threads->threadCount; i++) {
        SearchThread *t = &threads[i];
        t->limits = limits;
        t->progress = progress;
        t->nodes = t->tbhits = 0;
        t->stopped = 0;
        memset(t->rootMoveNodes, 0, sizeof(t->rootMoveNodes));
        memcpy(&t->board, board, sizeof(Board));
        t->contempt = contempt;
        t->searched = true;
        t->network = networkForSearch();
        t->params = t->network ? &NetworkParameters : &HandWrittenParameters;
        // Entries of an earlier search may come from another network.
        if (t->network) {
            for (Accumulator &acc : t->accumulators) invalidateAccumulator(&acc);
            invalidateRefreshCache(&t->refreshCache);
        }
    }
}

void resetThreadPool(SearchThread *threads) {
    // The huge-page records are resident anyway. A small-page record that
    // has not searched since its last clearing still holds zeros, and
    // clearing it would commit its pages: for the idle threads of a large
    // pool, gigabytes and seconds.
    const int hugeRecords = hugePageRecords(threads->threadCount);
    for (int i = 0; i < threads->threadCount; i++) {
        if (i >= hugeRecords && !threads[i].searched) continue;
        clearLearningTables(&threads[i]);
        threads[i].searched = false;
    }
}

uint64_t nodesSearchedThreadPool(SearchThread *threads) {
    uint64_t nodes = 0;
    for (int i = 0; i < threads->threadCount; i++) nodes += threads[i].nodes;
    return nodes;
}

uint64_t tbhitsThreadPool(SearchThread *threads) {
    uint64_t tbhits = 0;
    for (int i = 0; i < threads->threadCount; i++) tbhits += threads[i].tbhits;
    return tbhits;
}

int apply(SearchThread *thread, Board *board, Move move, int height) {
    if (move == NULL_MOVE) {
        thread->moveStack[height] = NULL_MOVE;
        applyNullMove(board, &thread->undoStack[height]);
        prefetchTTEntry(thread->tt, board->hash);
        return 1;
    }

    thread->moveStack[height] = move;
    thread->pieceStack[height] = pieceType(board->squares[moveFrom(move)]);

    // The same as applyLegal, with the child's table bucket fetched while
    // the legality test runs.
    applyMove(board, move, &thread->undoStack[height]);
    prefetchTTEntry(thread->tt, board->hash);
    if (!moveWasLegal(board)) {
        revertMove(board, move, &thread->undoStack[height]);
        return 0;
    }
    return 1;
}

void revert(SearchThread *thread, Board *board, Move move, int height) {
    if (move == NULL_MOVE)
        revertNullMove(board, &thread->undoStack[height]);
    else
        revertMove(board, move, &thread->undoStack[height]);
}

bool CheckNetworkEvaluations = false;
std::atomic<uint64_t> NetworkEvaluationChecks{0}, NetworkEvaluationFailures{0};

int networkEvaluation(SearchThread *thread, int height) {
    const Board *board = &thread->board;
    const int value = evaluateNetwork(*thread->network, board, thread->accumulators, thread->undoStack, height,
                                      &thread->refreshCache);
    if (CheckNetworkEvaluations) {
        NetworkEvaluationChecks++;
        if (value != referenceNetworkValue(*thread->network, board)) NetworkEvaluationFailures++;
    }
    // Optionally the value shrinks as the fifty-move counter runs, so that
    // the search prefers lines that make progress
    const int shrink = thread->params->evalRule50Divisor;
    const int scaled = shrink ? value * std::max(0, shrink - (int)board->halfMoveCounter) / shrink : value;
    return scaled + packedForSideToMove(board, thread->contempt);
}
