#include "thread.h"
#include "tt.h"
#include "../platform/platform.h"
#include "../eval/weights.h"
#include "../nnue/current.h"

#include <algorithm>
#include <cstring>

std::atomic<int> ABORT_SIGNAL{0};
std::atomic<int> IS_PONDERING{0};

namespace {

size_t poolBytes(int count) { return (size_t)count * sizeof(SearchThread); }

void clearLearningTables(SearchThread *thread) {
    memset(&thread->pawnKingTable, 0, sizeof(thread->pawnKingTable));
    memset(thread->killers, 0, sizeof(thread->killers));
    memset(thread->counterMoves, 0, sizeof(thread->counterMoves));
    memset(thread->butterfly, 0, sizeof(thread->butterfly));
    memset(thread->continuation, 0, sizeof(thread->continuation));
    memset(thread->captureHistory, 0, sizeof(thread->captureHistory));
    memset(thread->correctionHistory, 0, sizeof(thread->correctionHistory));
}

}  // namespace

SearchThread *createThreadPool(int count) {
    if (count < 1)
        return nullptr;

    // One block from the large-memory allocator: zero-filled, so the stacks
    // and learning tables start cleared, and pages of a large pool are only
    // committed once a thread touches them. A request the system cannot grant
    // fails here instead of later. The pawn-king caches and histories are
    // read at random, so the block is offered huge pages.
    void *block = allocateLarge(poolBytes(count));
    if (!block)
        return nullptr;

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
    if (threads)
        freeLarge(threads, poolBytes(threads->threadCount));
}

void newSearchThreadPool(SearchThread *threads, Board *board, SearchLimits *limits,
                         SearchProgress *progress, int contempt) {
    for (int i = 0; i < threads->threadCount; i++) {
        SearchThread *t = &threads[i];
        t->limits = limits;
        t->progress = progress;
        t->nodes = t->tbhits = 0;
        t->stopped = 0;
        memset(t->rootMoveNodes, 0, sizeof(t->rootMoveNodes));
        memcpy(&t->board, board, sizeof(Board));
        t->contempt = contempt;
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
    for (int i = 0; i < threads->threadCount; i++)
        clearLearningTables(&threads[i]);
}

uint64_t nodesSearchedThreadPool(SearchThread *threads) {
    uint64_t nodes = 0;
    for (int i = 0; i < threads->threadCount; i++)
        nodes += threads[i].nodes;
    return nodes;
}

uint64_t tbhitsThreadPool(SearchThread *threads) {
    uint64_t tbhits = 0;
    for (int i = 0; i < threads->threadCount; i++)
        tbhits += threads[i].tbhits;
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
