#pragma once

#include <atomic>

#include "../board/move.h"
#include "../eval/evaluate.h"
#include "../eval/weights.h"
#include "../nnue/accumulator.h"
#include "parameters.h"

constexpr int STACK_OFFSET = 4;
constexpr int STACK_SIZE = MAX_PLY + STACK_OFFSET;
constexpr int CORRECTION_HISTORY_SIZE = 16384;  // entries per side, a power of two

struct PrincipalVariation {
    Move line[MAX_PLY];
    int length;
};

// What a running search tells its producer, one record per event; the
// protocol code turns them into "info" lines.
enum ReportKind {
    REPORT_LINE,         // a principal variation at a depth, exact or a bound
    REPORT_CURRMOVE,     // the root move now being searched
    REPORT_ROOT_FILTER,  // a root move the tables reject (before the search)
};

struct SearchReport {
    int kind;
    const Board *root;
    int depth, seldepth, multipv;
    int score;
    int bound;               // BOUND_EXACT, BOUND_LOWER (failed high), BOUND_UPPER
    int elapsed;             // milliseconds since the search started
    uint64_t nodes, tbhits;  // of all threads
    int hashfull;            // per mille
    const Move *pv;
    int pvLength;
    Move move;         // REPORT_CURRMOVE, REPORT_ROOT_FILTER
    int moveNumber;    // REPORT_CURRMOVE
    int tableVerdict;  // 1 when score is the tables' verdict on the root
};

// Receives the reports of thread 0; nullptr keeps the search silent.
using SearchReporter = void (*)(const SearchReport *report);

// Filled by the producer of a search (go command, bench, evalbook), zeroed
// first, read-only while the search threads run.
struct SearchLimits {
    double startTime;
    double timeLeft;
    double increment;
    double movesToGo;
    double moveTime;
    int isInfinite;
    int hasMoveTime;
    int usesClock;
    int hasDepthLimit;
    int hasSearchMoves;
    int maxDepth;
    int pvLines;
    // Extra stop rules, 0 when unused: the search ends once the nodes of all
    // threads together reach nodeLimit (checked from depth 2 on, so depth 1
    // always completes), or once a mate in at most mateLimit moves is proven.
    uint64_t nodeLimit;
    int mateLimit;
    int isPonder;  // the go line asked to ponder
    SearchReporter report;
    Move searchMoves[MAX_MOVES];
    Move rejectedRootMoves[MAX_MOVES];
};

// Owned by getBestMove for one search; written by thread 0 only.
struct SearchProgress {
    int completedDepth;
    int scores[MAX_PLY];
    Move bestMoveAt[MAX_PLY];
    Move ponderMoveAt[MAX_PLY];
    double startTime;
    double idealTime;
    double idealTimeCap;
    double hardTimeLimit;
    int pvInstability;
    // The budget's settings: the searching record's, or nullptr for the
    // documented budget. The share is thread 0's nodes on its best root move
    // over all its nodes, and the factor it scales the end-of-depth threshold by.
    const SearchParameters *timeParams;
    double bestMoveShare;
    double nodeShareFactor;
    // The depths since thread 0's best move last changed, and the factors
    // the record's stability and score-trend rules scale the threshold by.
    int bestMoveStability;
    double stabilityFactor;
    double trendFactor;
    // The tables' verdict on the root (TB_RESULT_*), or TB_RESULT_FAILED
    // when the root was not probed; reported in place of the searched score.
    unsigned rootVerdict;
};

// One record per search thread, all records of a pool in one block. Every
// table a thread writes lives inline here; records are cache-line aligned so
// that the hot counters of neighbouring threads never share a line.
struct alignas(64) SearchThread {
    Board board;
    PrincipalVariation pv;
    SearchLimits *limits;
    SearchProgress *progress;

    int pvIndex;
    int lineScores[MAX_MOVES];
    Move lineBestMoves[MAX_MOVES];
    Move linePonderMoves[MAX_MOVES];
    int lineSeldepths[MAX_MOVES];
    PrincipalVariation linePVs[MAX_MOVES];  // the last completed line of each index

    int contempt;
    int depth;
    int seldepth;
    alignas(64) uint64_t nodes;
    int stopped;  // set once this search must end; every frame then returns
    uint64_t tbhits;
    const Network *network;          // nullptr: the hand-written evaluation
    const SearchParameters *params;  // the search parameters of that evaluation

    // Per-height stacks; the views start STACK_OFFSET slots in so that
    // heights -1..-4 can be read at the root.
    int *evalStack;
    Move *moveStack;
    int *pieceStack;
    int evalStackData[STACK_SIZE];
    Move moveStackData[STACK_SIZE];
    int pieceStackData[STACK_SIZE];
    UndoInfo undoStack[STACK_SIZE];

    PawnKingTable pawnKingTable;

    Move killers[MAX_PLY + 1][2];
    int doubleExtensions[MAX_PLY + 2];  // two-ply extensions on the line to each height
    uint64_t rootMoveNodes[4096];       // nodes under each root move this search, by from and to squares
    Move counterMoves[2][6][64];
    int16_t butterfly[2][64][64];
    int16_t continuation[2][6][64][6][64];
    int16_t captureHistory[2][6][64][8];                       // mover, piece, target, piece type taken (6: none)
    int16_t correctionHistory[2][CORRECTION_HISTORY_SIZE];     // mover, pawn-king hash
    int16_t nonPawnCorrection[2][2][CORRECTION_HISTORY_SIZE];  // mover, colour, hash of its pieces but pawns
    int16_t continuationCorrection[2][6][64][6][64];           // mover; piece and target two plies, then one ply back

    int index;
    int threadCount;
    SearchThread *pool;
    bool searched;  // since the learning tables were last cleared

    // The table and the stop flag this pool searches with: the shared ones
    // unless the pool's owner gives it its own (independent self-play games).
    struct TranspositionTable *tt;
    std::atomic<int> *abortSignal;

    // The network's first layer by height, beside undoStack whose deltas
    // lead from one entry to the next. Only touched in network mode.
    Accumulator accumulators[MAX_PLY + 1];
    RefreshCache refreshCache;
};

// Polled at every node with relaxed loads; a write only has to become
// visible eventually.
extern std::atomic<int> ABORT_SIGNAL;
extern std::atomic<int> IS_PONDERING;

// Allocates count zeroed records in one aligned block and prepares them.
// Returns nullptr (and allocates nothing) when the memory cannot be had or
// the records would take more than threadPoolFits allows; replaced is a pool
// the caller frees once this one is made, whose memory counts as free.
SearchThread *createThreadPool(int count, const SearchThread *replaced = nullptr);

// Whether a pool of bytes may be made with availableBytes of memory free
// (0: unknown) and a pool of replacedBytes about to be freed: at most three
// quarters of what is free, as the transposition table.
bool threadPoolFits(uint64_t bytes, uint64_t replacedBytes, uint64_t availableBytes);
void deleteThreadPool(SearchThread *threads);
void newSearchThreadPool(SearchThread *threads, Board *board, SearchLimits *limits, SearchProgress *progress,
                         int contempt);
void resetThreadPool(SearchThread *threads);
uint64_t nodesSearchedThreadPool(SearchThread *threads);
uint64_t tbhitsThreadPool(SearchThread *threads);

// Makes move at height; 0 (and nothing changed) when it leaves the mover in
// check. The only way the search makes moves, so the undo record, the move
// stacks and the accumulators stay in step.
int apply(SearchThread *thread, Board *board, Move move, int height);
void revert(SearchThread *thread, Board *board, Move move, int height);

// The network's value of the thread's board at height, contempt included.
int networkEvaluation(SearchThread *thread, int height);

// Self-check for tests: when set, every network evaluation of a search is
// recomputed from scratch and each difference counted in the failures.
extern bool CheckNetworkEvaluations;
extern std::atomic<uint64_t> NetworkEvaluationChecks, NetworkEvaluationFailures;

// The static evaluation of the thread's board at height: the network's when
// the thread has one, else the hand-written one. Contempt is included.
inline int staticEvaluation(SearchThread *thread, int height) {
    if (thread->network) return networkEvaluation(thread, height);
    return evaluateBoard(&thread->board, &thread->pawnKingTable, thread->contempt);
}

// staticEvaluation for a search node; after a null move the hand-written
// value is the parent's seen from the other side, plus twice the tempo.
inline int nodeEvaluation(SearchThread *thread, int height) {
    if (!thread->network && thread->moveStack[height - 1] == NULL_MOVE)
        return 2 * Tempo - thread->evalStack[height - 1];
    return staticEvaluation(thread, height);
}
