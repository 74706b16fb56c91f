#include "thread.h"
#include "tt.h"

#include <sys/mman.h>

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
}

}  // namespace

SearchThread *createThreadPool(int count) {
    if (count < 1)
        return nullptr;

    // One page-aligned anonymous mapping: zero-filled by the kernel, so the
    // stacks and learning tables start cleared, and pages of a large pool
    // are only committed once a thread touches them. A request the system
    // cannot grant fails here instead of later.
    // The block is aligned to 2 MB and offered huge pages: the pawn-king
    // caches and histories are read at random, and TLB misses are costly.
    const size_t bytes = poolBytes(count), huge = 2u << 20;
    void *raw = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = (uintptr_t)raw, aligned = (start + huge - 1) & ~(uintptr_t)(huge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    if (start + huge > aligned) munmap((void *)(aligned + bytes), start + huge - aligned);
    void *block = (void *)aligned;
    madvise(block, bytes, MADV_HUGEPAGE);

    SearchThread *threads = (SearchThread *)block;
    for (int i = 0; i < count; i++) {
        SearchThread *t = &threads[i];
        t->evalStack = t->evalStackData + STACK_OFFSET;
        t->moveStack = t->moveStackData + STACK_OFFSET;
        t->pieceStack = t->pieceStackData + STACK_OFFSET;
        t->index = i;
        t->threadCount = count;
        t->pool = threads;
    }
    return threads;
}

void deleteThreadPool(SearchThread *threads) {
    if (threads)
        munmap(threads, poolBytes(threads->threadCount));
}

void newSearchThreadPool(SearchThread *threads, Board *board, SearchLimits *limits,
                         SearchProgress *progress, int contempt) {
    for (int i = 0; i < threads->threadCount; i++) {
        SearchThread *t = &threads[i];
        t->limits = limits;
        t->progress = progress;
        t->nodes = t->tbhits = 0;
        memcpy(&t->board, board, sizeof(Board));
        t->contempt = contempt;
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
        prefetchTTEntry(board->hash);
        return 1;
    }

    thread->moveStack[height] = move;
    thread->pieceStack[height] = pieceType(board->squares[moveFrom(move)]);

    // The same as applyLegal, with the child's table bucket fetched while
    // the legality test runs.
    applyMove(board, move, &thread->undoStack[height]);
    prefetchTTEntry(board->hash);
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
