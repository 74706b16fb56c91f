#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "../board/bitboards.h"
#include "../board/movegen.h"
#include "../platform/platform.h"
#include "../tablebase/syzygy.h"
#include "history.h"
#include "movepicker.h"
#include "parameters.h"
#include "see.h"
#include "timeman.h"
#include "tt.h"

int ContemptDrawPenalty = 0;
int ContemptComplexity = 0;

// How long a search runs before bounds and the current root move are reported
static constexpr int WindowTimerMS = 2500;
static constexpr int CurrmoveTimerMS = 2500;

// The table depth of a quiescence search result
static constexpr int QS_TABLE_DEPTH = -1;

void initSearch() { initSearchParameters(); }

// ---------------------------------------------------------------------------
// Driver

// Polled at every node: once the pool's stop flag or the thread's own
// limits end the search, the thread is marked stopped and every caller on
// the way back to the root returns without storing what it found.
static inline bool searchMustStop(SearchThread *thread) {
    if (thread->abortSignal->load(std::memory_order_relaxed) || terminateSearchEarly(thread)) {
        thread->stopped = 1;
        return true;
    }
    return false;
}

void scoreToUci(int score, const char **kind, int *number) {
    if (score >= MATE_BOUND) {
        *kind = "mate";
        *number = (MATE + 1 - score) / 2;
    } else if (score <= -MATE_BOUND) {
        *kind = "mate";
        *number = (-MATE - score) / 2;
    } else {
        *kind = "cp";
        *number = score;
    }
}

// Hands one principal variation of thread 0 to the producer's reporter.
// The tables' verdict on the root replaces the searched score, unless the
// search has found a mate that agrees with it.
static void reportLine(SearchThread *thread, int multipv, int score, int bound, const PrincipalVariation *pv,
                       int seldepth) {
    if (!thread->limits->report) return;
    SearchThread *pool = thread->pool;

    const unsigned verdict = thread->progress->rootVerdict;
    const int fromTables = verdict != TB_RESULT_FAILED && multipv == 1;
    if (fromTables) {
        if (verdict == TB_RESULT_WIN) {
            if (score < MATE_BOUND) score = TB_WIN, bound = BOUND_EXACT;
        } else if (verdict == TB_RESULT_LOSS) {
            if (score > -MATE_BOUND) score = -TB_WIN, bound = BOUND_EXACT;
        } else
            score = 0, bound = BOUND_EXACT;
    }

    SearchReport r;
    memset(&r, 0, sizeof(r));
    r.kind = REPORT_LINE;
    r.root = &thread->board;
    r.depth = thread->depth;
    r.seldepth = seldepth;
    r.multipv = multipv;
    r.score = score;
    r.bound = bound;
    r.elapsed = (int)elapsedTime(thread->progress);
    r.nodes = nodesSearchedThreadPool(pool);
    r.tbhits = tbhitsThreadPool(pool);
    r.hashfull = hashfullTT(thread->tt);
    r.pv = pv->line;
    r.pvLength = pv->length;
    r.tableVerdict = fromTables;
    thread->limits->report(&r);
}

// A line that ended outside its window, reported while the depth runs. A
// fail low leaves the root without a line of its own: the line of this
// index from the previous depth stands in for it.
static void reportBound(SearchThread *thread, int alpha, int beta, int value) {
    const int score = std::max(alpha, std::min(value, beta));
    const int bound = score >= beta ? BOUND_LOWER : score <= alpha ? BOUND_UPPER : BOUND_EXACT;
    const PrincipalVariation *pv = &thread->pv;
    if (pv->length == 0 && thread->depth > 1) pv = &thread->linePVs[thread->pvIndex];
    reportLine(thread, thread->pvIndex + 1, score, bound, pv, thread->seldepth);
}

static void reportCurrentMove(SearchThread *thread, Move move, int currmove) {
    if (!thread->limits->report) return;
    SearchReport r;
    memset(&r, 0, sizeof(r));
    r.kind = REPORT_CURRMOVE;
    r.root = &thread->board;
    r.depth = thread->depth;
    r.move = move;
    r.moveNumber = currmove;
    thread->limits->report(&r);
}

// Orders the lines of a completed depth by score, best first (a later line
// can come out above an earlier one, whose window it was not searched in).
static void sortLines(SearchThread *thread, int count) {
    // Insertion sort: stable, and the lines are nearly in order already
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && thread->lineScores[j] > thread->lineScores[j - 1]; j--) {
            std::swap(thread->lineScores[j], thread->lineScores[j - 1]);
            std::swap(thread->lineSeldepths[j], thread->lineSeldepths[j - 1]);
            std::swap(thread->lineBestMoves[j], thread->lineBestMoves[j - 1]);
            std::swap(thread->linePonderMoves[j], thread->linePonderMoves[j - 1]);
            std::swap(thread->linePVs[j], thread->linePVs[j - 1]);
        }
}

void initSearchWindow(SearchWindow *window, const SearchParameters *params, int depth, int centre) {
    window->alpha = -MATE;
    window->beta = MATE;
    window->delta = params->windowSize;
    window->searchDepth = depth;

    // Depth 1 has no earlier score of this search to centre on (line 0's
    // score there is an earlier search's), whatever the window depth says
    if (depth >= params->windowDepth && depth > 1) {
        window->alpha = std::max(-MATE, centre - params->windowSize);
        window->beta = std::min(MATE, centre + params->windowSize);
    }
}

void widenSearchWindow(SearchWindow *window, int value, int depth) {
    if (value <= window->alpha) {
        window->beta = (window->alpha + window->beta) / 2;
        window->alpha = std::max(-MATE, window->alpha - window->delta);
        window->searchDepth = depth;
    } else {
        window->beta = std::min(MATE, window->beta + window->delta);
        // A fail high that is not a mate is resolved a little shallower
        if (value >= -MATE / 2 && value <= MATE / 2) window->searchDepth -= 1;
    }
    window->delta = window->delta + window->delta / 2;
}

int aspirationWindow(SearchThread *thread) {
    const int depth = thread->depth;
    const int mainThread = thread->index == 0;

    // Every line's window is centred on line 0's latest score
    SearchWindow w;
    initSearchWindow(&w, thread->params, depth, thread->lineScores[0]);

    while (true) {
        const int value = search(thread, &thread->pv, w.alpha, w.beta, std::max(1, w.searchDepth), 0, 0);
        if (thread->stopped) return 0;

        // A root without moves scores -MATE: the window cannot be widened
        // past that, so the result is final
        const int inside = value > w.alpha && value < w.beta;
        const int settled = inside || (value <= -MATE && w.alpha <= -MATE) || (value >= MATE && w.beta >= MATE);

        // Bounds are only worth printing once the search has run a while;
        // several lines are reported together once the depth is done
        if (mainThread && !settled && elapsedTime(thread->progress) >= WindowTimerMS)
            reportBound(thread, w.alpha, w.beta, value);
        else if (mainThread && settled && thread->limits->pvLines == 1)
            reportLine(thread, 1, std::max(w.alpha, std::min(value, w.beta)),
                       value >= w.beta    ? BOUND_LOWER
                       : value <= w.alpha ? BOUND_UPPER
                                          : BOUND_EXACT,
                       &thread->pv, thread->seldepth);

        if (settled) return value;

        widenSearchWindow(&w, value, depth);
    }
}

int iterativeDeepening(SearchThread *thread) {
    SearchLimits *const limits = thread->limits;
    SearchProgress *const progress = thread->progress;

    if (thread->threadCount > 8) bindThisThread(thread->index);

    for (thread->depth = 1; thread->depth < MAX_PLY; thread->depth++) {
        for (thread->pvIndex = 0; thread->pvIndex < limits->pvLines; thread->pvIndex++) {
            const int value = aspirationWindow(thread);
            // A stopped depth is discarded whole and the thread is finished
            if (thread->stopped) return 0;
            const PrincipalVariation *pv = &thread->pv;
            thread->lineScores[thread->pvIndex] = value;
            thread->lineBestMoves[thread->pvIndex] = pv->length >= 1 ? pv->line[0] : NONE_MOVE;
            thread->linePonderMoves[thread->pvIndex] = pv->length > 1 ? pv->line[1] : NONE_MOVE;
            thread->lineSeldepths[thread->pvIndex] = thread->seldepth;
            thread->linePVs[thread->pvIndex] = *pv;
        }

        if (limits->pvLines > 1) sortLines(thread, limits->pvLines);

        if (thread->index != 0) continue;

        if (limits->pvLines > 1)
            for (int i = 0; i < limits->pvLines; i++)
                reportLine(thread, i + 1, thread->lineScores[i], BOUND_EXACT, &thread->linePVs[i],
                           thread->lineSeldepths[i]);

        const int depth = thread->depth;
        progress->completedDepth = depth;
        progress->scores[depth] = thread->lineScores[0];
        progress->bestMoveAt[depth] = thread->lineBestMoves[0];
        progress->ponderMoveAt[depth] = thread->linePonderMoves[0];
        progress->bestMoveShare =
            thread->nodes ? (double)thread->rootMoveNodes[thread->lineBestMoves[0] & 4095] / (double)thread->nodes : 0;

        if (limits->usesClock) updateTimeManagment(limits, progress, depth);
        if (terminateTimeManagment(limits, progress, depth)) return 0;
        if (limits->nodeLimit && nodesSearchedThreadPool(thread->pool) >= limits->nodeLimit) return 0;
    }

    return 0;
}

static void *runHelperThread(void *thread) {
    iterativeDeepening((SearchThread *)thread);
    return nullptr;
}

void getBestMove(SearchThread *threads, Board *board, SearchLimits *limits, Move *best, Move *ponder) {
    SearchProgress progress;
    memset(&progress, 0, sizeof(progress));

    // Root moves that lose a won or drawn tablebase result are never played
    progress.rootVerdict = TB_RESULT_FAILED;
    if (!limits->hasSearchMoves && limits->pvLines == 1 && !board->castleRooks
        && popcount(boardOccupied(board)) <= syzygy::TB_LARGEST) {
        progress.rootVerdict = tablebasesProbeDTZ(board, limits->rejectedRootMoves);
        for (int i = 0; i < MAX_MOVES && limits->report; i++) {
            if (limits->rejectedRootMoves[i] == NONE_MOVE) continue;
            SearchReport r;
            memset(&r, 0, sizeof(r));
            r.kind = REPORT_ROOT_FILTER;
            r.root = board;
            r.move = limits->rejectedRootMoves[i];
            limits->report(&r);
        }
    }

    progress.pvInstability = 0;
    updateTT(threads[0].tt);
    progress.startTime = limits->startTime;
    threads[0].abortSignal->store(0, std::memory_order_relaxed);

    // Contempt always favours the side to move at the root
    const int mg = ContemptDrawPenalty + ContemptComplexity;
    const int eg = ContemptDrawPenalty;
    const int contempt = board->turn == WHITE ? packScore(mg, eg) : packScore(-mg, -eg);

    newSearchThreadPool(threads, board, limits, &progress, contempt);

    // The hand-written evaluation keeps the documented budget
    progress.timeParams = threads[0].network ? threads[0].params : nullptr;
    initTimeManagment(limits, &progress);

    // A helper thread the system refuses to start simply does not search;
    // the others, thread 0 included, go on without it.
    const int count = threads[0].threadCount;
    std::vector<PlatformThread> helpers(count > 1 ? count - 1 : 0);
    for (int i = 1; i < count; i++) startThread(&helpers[i - 1], runHelperThread, &threads[i]);

    iterativeDeepening(&threads[0]);

    threads[0].abortSignal->store(1, std::memory_order_relaxed);
    for (PlatformThread &helper : helpers) joinThread(&helper);

    *best = progress.bestMoveAt[progress.completedDepth];
    *ponder = progress.ponderMoveAt[progress.completedDepth];

    // Without a line to search, line 0 still holds an earlier search's moves
    if (limits->pvLines == 0) *best = *ponder = NONE_MOVE;

    // The progress record dies with this frame
    for (int i = 0; i < count; i++) threads[i].progress = nullptr;
}

// ---------------------------------------------------------------------------
// Principal variation search

static int moveExaminedByMultiPV(const SearchThread *thread, Move move) {
    for (int i = 0; i < thread->pvIndex; i++)
        if (thread->lineBestMoves[i] == move) return 1;
    return 0;
}

// Whether the go line or the tables leave some root moves out: looked up
// once per root node, so that a root whose moves are all searched does not
// scan the lists for every move.
static int rootMovesFiltered(const SearchLimits *limits) {
    if (limits->hasSearchMoves) return 1;
    for (int i = 0; i < MAX_MOVES; i++)
        if (limits->rejectedRootMoves[i] != NONE_MOVE) return 1;
    return 0;
}

static int moveIsInRootMoves(const SearchThread *thread, Move move) {
    const SearchLimits *limits = thread->limits;

    for (int i = 0; i < MAX_MOVES; i++)
        if (limits->rejectedRootMoves[i] == move) return 0;

    if (!limits->hasSearchMoves) return 1;

    for (int i = 0; i < MAX_MOVES; i++)
        if (limits->searchMoves[i] == move) return 1;
    return 0;
}

static inline void extendPV(PrincipalVariation *pv, Move move, const PrincipalVariation *child) {
    pv->length = 1 + child->length;
    pv->line[0] = move;
    memcpy(pv->line + 1, child->line, sizeof(Move) * child->length);
}

int search(SearchThread *thread, PrincipalVariation *pv, int alpha, int beta, int depth, int height, int cutNode) {
    Board *const board = &thread->board;
    const SearchParameters &P = *thread->params;

    const int PvNode = alpha != beta - 1;
    const int RootNode = height == 0;
    const int inCheck = !!board->kingAttackers;

    // Horizon: resolve captures outside of check
    if (depth <= 0 && !inCheck) return qsearch(thread, pv, alpha, beta, height);

    prefetchTTEntry(thread->tt, board->hash);
    pv->length = 0;

    thread->seldepth = RootNode ? 0 : std::max(thread->seldepth, height);
    thread->nodes += 1;

    if (searchMustStop(thread)) return 0;

    if (!RootNode) {
        // Draws score +-1 by node parity, so that draws are not all equal
        if (boardIsDrawn(board, height)) return 1 - (int)(thread->nodes & 2);

        if (height >= MAX_PLY) return staticEvaluation(thread, height);

        // Mate distance pruning, without narrowing the window
        const int rAlpha = std::max(alpha, -MATE + height);
        const int rBeta = std::min(beta, MATE - height - 1);
        if (rAlpha >= rBeta) return rAlpha;
    }

    depth = std::max(0, depth);

    Move ttMove = NONE_MOVE;
    int ttValue = 0, ttEval = 0, ttDepth = 0, ttBound = 0;
    const int ttHit = getTTEntry(thread->tt, board->hash, &ttMove, &ttValue, &ttEval, &ttDepth, &ttBound);

    if (ttHit) {
        ttValue = valueFromTT(ttValue, height);
        // Shallow nodes may ask the bound to agree with what the node is
        // expected to do, so that a cut node's fail low is searched
        if (ttDepth >= depth && (depth == 0 || !PvNode)
            && (!P.tableCutNodeDepth || depth > P.tableCutNodeDepth || (cutNode != 0) == (ttValue >= beta))) {
            if (ttBound == BOUND_EXACT || (ttBound == BOUND_LOWER && ttValue >= beta)
                || (ttBound == BOUND_UPPER && ttValue <= alpha)) {
                // A quiet table move that cuts off is learnt as if searched
                if (P.tableCutHistory && ttValue >= beta && ttMove != NONE_MOVE && moveIsPseudoLegal(board, ttMove)
                    && !moveIsTactical(board, ttMove))
                    updateHistoryHeuristics(thread, &ttMove, 1, height, depth);
                return ttValue;
            }
        }
    }

    // Interior tablebase probe
    if (!RootNode && board->halfMoveCounter == 0 && !board->castleRooks && board->epSquare == -1) {
        const int men = popcount(boardOccupied(board));
        if (men < syzygy::TB_LARGEST || (men == syzygy::TB_LARGEST && depth >= syzygy::TB_PROBE_DEPTH)) {
            const unsigned tbresult = tablebasesProbeWDL(board, depth, height);
            if (tbresult != TB_RESULT_FAILED) {
                thread->tbhits += 1;

                int value, bound;
                if (tbresult == TB_RESULT_LOSS) {
                    value = -TB_WIN + height;
                    bound = BOUND_UPPER;
                } else if (tbresult == TB_RESULT_WIN) {
                    value = TB_WIN - height;
                    bound = BOUND_LOWER;
                } else {
                    value = 0;
                    bound = BOUND_EXACT;
                }

                if (bound == BOUND_EXACT || (bound == BOUND_LOWER && value >= beta)
                    || (bound == BOUND_UPPER && value <= alpha)) {
                    storeTTEntry(thread->tt, board->hash, NONE_MOVE, valueToTT(value, height), VALUE_NONE, depth,
                                 bound);
                    return value;
                }

                ttBound = bound;
            }
        }
    }

    // Internal iterative reduction: without a table move the node is
    // searched a ply shallower, and its result orders the moves next time
    if (P.iirDepth && depth >= P.iirDepth && ttMove == NONE_MOVE) depth -= 1;
    if (P.iirCutNodeDepth && cutNode && depth >= P.iirCutNodeDepth && ttMove == NONE_MOVE) depth -= 1;

    // The table and the stack keep the raw evaluation; the pruning below
    // reads it corrected by what searches of similar positions found
    int rawEval;
    if (ttHit && ttEval != VALUE_NONE)
        rawEval = ttEval;
    else
        rawEval = nodeEvaluation(thread, height);
    thread->evalStack[height] = rawEval;
    const int staticEval = correctedEvaluation(thread, rawEval, height);

    // A table score proven above the static evaluation is the better guess
    // of the node's value for the pruning below. Upper bounds are not
    // trusted: the moves pruned at that node did not count in them.
    // TableEvalAdjust 1 uses it everywhere; 2 only before the moves (razoring,
    // reverse futility, null move), 3 only in the futility pruning of the
    // moves, 4 only in ProbCut.
    int eval = staticEval, moveEval = staticEval, probCutEval = staticEval;
    if (P.tableEvalAdjust && ttHit && std::abs(ttValue) < TB_WIN_BOUND
        && (ttBound == BOUND_EXACT || (ttBound == BOUND_LOWER && ttValue > staticEval))) {
        const int use = P.tableEvalAdjust;
        if (use == 1 || use == 2) eval = ttValue;
        if (use == 1 || use == 3) moveEval = ttValue;
        if (use == 1 || use == 4) probCutEval = ttValue;
    }

    const int futilityMargin = moveEval + P.futilityMargin * depth;
    const int seeMargin[2] = {P.seeNoisyMargin * depth * depth, P.seeQuietMargin * depth};
    const int improving = height >= 2 && thread->evalStack[height - 2] < rawEval;

    thread->killers[height + 1][0] = NONE_MOVE;
    thread->killers[height + 1][1] = NONE_MOVE;
    if (RootNode) thread->doubleExtensions[0] = 0;
    thread->doubleExtensions[height + 1] = thread->doubleExtensions[height];

    PrincipalVariation lpv;
    MovePicker mp;

    if (!inCheck && !PvNode) {

        // Razoring: far below alpha, only a capture can save the node
        if (depth <= P.razorDepth && eval + P.razorMargin * depth < alpha) {
            const int value = qsearch(thread, &lpv, alpha, beta, height);
            if (thread->stopped) return 0;
            if (value <= alpha) return value;
        }

        // Reverse futility: far enough above beta to stand pat
        if (depth < P.betaPruningDepth && eval - P.betaMargin * depth > beta) return eval;

        // Null move, never twice in a row nor in pawn endings
        if (eval >= beta && depth >= P.nullMoveDepth && thread->moveStack[height - 1] != NULL_MOVE
            && thread->moveStack[height - 2] != NULL_MOVE && boardHasNonPawnMaterial(board, board->turn)
            && (!ttHit || !(ttBound & BOUND_UPPER) || ttValue >= beta)) {

            const int R =
                P.nullMoveReduction
                + divideByParameter<HandWrittenDefault::nullMoveDepthDivisor>(depth, P.nullMoveDepthDivisor)
                + std::min(P.nullMoveEvalReductionMax, divideByParameter<HandWrittenDefault::nullMoveEvalDivisor>(
                                                           eval - beta, P.nullMoveEvalDivisor));

            apply(thread, board, NULL_MOVE, height);
            const int value = -search(thread, &lpv, -beta, -beta + 1, depth - R, height + 1, !cutNode);
            revert(thread, board, NULL_MOVE, height);
            if (thread->stopped) return 0;

            if (value >= beta) return beta;
        }
    }

    // ProbCut: a good capture that beats beta by a margin at reduced depth
    if (depth >= P.probCutDepth && !PvNode && beta >= -31999 && beta <= 31999
        && !(P.probCutTableSkip && ttHit && ttDepth >= depth - 3
             && ttValue < std::min(beta, 31899) + P.probCutMargin)) {
        if (probCutEval + moveBestCaseValue(board) > beta + P.probCutMargin - 1) {
            const int rBeta = std::min(beta, 31899) + P.probCutMargin;
            initNoisyMovePicker(&mp, thread, rBeta - probCutEval);

            Move move;
            while ((move = selectNextMove(&mp, board, 1)) != NONE_MOVE) {
                if (!apply(thread, board, move, height)) continue;

                int value;
                if (depth >= 2 * P.probCutDepth) {
                    value = -search(thread, &lpv, -rBeta, -rBeta + 1, 1, height + 1, !cutNode);
                    if (value >= rBeta && !thread->stopped)
                        value =
                            -search(thread, &lpv, -rBeta, -rBeta + 1, depth - P.probCutReduction, height + 1, !cutNode);
                } else
                    value = -search(thread, &lpv, -rBeta, -rBeta + 1, depth - P.probCutReduction, height + 1, !cutNode);

                revert(thread, board, move, height);
                if (thread->stopped) return 0;
                if (value >= rBeta) return value;
            }
        }
    }

    Move quietsTried[MOVE_LIST_SIZE], noisyTried[MOVE_LIST_SIZE];
    int noisyCount = 0, quietCount = 0, played = 0, quietsSeen = 0, skipQuiets = 0;
    const int rootFiltered = RootNode && rootMovesFiltered(thread->limits);
    int best = -MATE, value = -MATE;
    Move bestMove = NONE_MOVE, move;
    const int oldAlpha = alpha;
    const int ttTactical = ttMove != NONE_MOVE && moveIsTactical(board, ttMove);

    initMovePicker(&mp, thread, ttMove, height);

    while ((move = selectNextMove(&mp, board, skipQuiets)) != NONE_MOVE) {

        if (RootNode && (moveExaminedByMultiPV(thread, move) || (rootFiltered && !moveIsInRootMoves(thread, move))))
            continue;

        const int isQuiet = !moveIsTactical(board, move);
        int hist = 0, cmhist = 0, fmhist = 0;

        if (isQuiet) {
            getHistory(thread, move, height, &hist, &cmhist, &fmhist);
            quietsSeen += 1;
        }

        if (best > -MATE_BOUND) {

            // Futility and late move pruning stop the quiet moves after this one
            if (isQuiet && depth <= P.futilityPruningDepth) {
                if (futilityMargin <= alpha && hist + cmhist + fmhist < P.futilityHistoryLimit[improving])
                    skipQuiets = 1;
                if (futilityMargin + P.futilityMarginNoHistory < alpha) skipQuiets = 1;
                if (quietsSeen >= P.lateMovePruningCounts[improving][depth]) skipQuiets = 1;
            }

            // Continuation history pruning of the sorted quiet moves, and
            // optionally of those whose histories together are poor
            if (isQuiet && mp.stage >= STAGE_GENERATE_QUIET) {
                if (P.historyPruningDepth && depth <= P.historyPruningDepth
                    && hist + cmhist + fmhist < -P.historyPruningMargin * depth)
                    continue;
                const int lmrDepth = depth - P.lmrTable[std::min(depth, 63)][std::min(played, 63)];
                if (cmhist < P.counterMoveHistoryLimit[improving] && lmrDepth <= P.counterMovePruningDepth[improving])
                    continue;
                if (fmhist < P.followUpMoveHistoryLimit[improving] && lmrDepth <= P.followUpMovePruningDepth[improving])
                    continue;
            }

            // Exchange pruning of everything but the table move and good captures
            if (depth <= P.seePruningDepth && mp.stage > STAGE_GOOD_NOISY
                && !staticExchangeEvaluation(board, move, seeMargin[isQuiet]))
                continue;
        }

        if (!apply(thread, board, move, height)) continue;

        const uint64_t nodesBefore = thread->nodes;
        played += 1;
        if (isQuiet)
            quietsTried[quietCount++] = move;
        else
            noisyTried[noisyCount++] = move;

        if (RootNode && thread->index == 0 && elapsedTime(thread->progress) > CurrmoveTimerMS)
            reportCurrentMove(thread, move, played + thread->pvIndex);

        const int histex = isQuiet && PvNode && cmhist > P.historyExtensionLimit && fmhist > P.historyExtensionLimit;
        int extension, extra;

        if (RootNode) {
            extension = 0;
            extra = inCheck ? 1 : histex;
        } else if (depth >= P.singularDepth && move == ttMove && ttDepth >= depth - P.singularTableDepth
                   && (ttBound & BOUND_LOWER)) {
            int shortfall;
            extension = extra = singularity(thread, &mp, ttValue, depth, beta, &shortfall);
            if (thread->stopped) {
                revert(thread, board, move, height);
                return 0;
            }
            // Far more singular than the bound asked: two plies, a few times a line
            if (extension && P.doubleExtensionMargin && !PvNode && shortfall > P.doubleExtensionMargin
                && thread->doubleExtensions[height] < P.doubleExtensionLimit)
                extension = 2;
            // Not singular, yet good enough: another move probably is too
            if (!extension && P.singularNegativeExtension && ttValue >= beta) extension = -1;
        } else {
            extension = extra = inCheck ? 1 : histex;
        }

        const int newDepth = depth + extension;
        thread->doubleExtensions[height + 1] = thread->doubleExtensions[height] + (extension > 1);

        // Multi-cut: another move also fails high without the table move
        if (mp.stage == STAGE_DONE) {
            revert(thread, board, move, height);
            return std::max(ttValue - P.singularMargin * depth, -MATE);
        }

        const int lmr =
            depth >= P.lmrDepth && played > 1 && (isQuiet || (P.lmrBadNoisy && mp.stage == STAGE_BAD_NOISY));
        int R = 0;

        if (lmr) {
            R = P.lmrTable[std::min(depth, 63)][std::min(played, 63)];
            R += !improving + !PvNode + extra;
            if (inCheck && pieceType(board->squares[moveTo(move)]) == KING) R += 1;
            if (mp.stage < STAGE_QUIET) R -= 1;
            if (ttTactical) R += P.lmrTableCapture;
            if (cutNode) R += P.lmrCutNode;
            if (board->kingAttackers) R -= P.lmrGivesCheck;  // the move made gives check
            R -= std::max(-P.lmrHistoryMax,
                          std::min(P.lmrHistoryMax, divideByParameter<HandWrittenDefault::lmrHistoryDivisor>(
                                                        hist + cmhist + fmhist, P.lmrHistoryDivisor)));
            R = std::max(R, 1);
            if (R >= depth) R = depth - 1;
        }

        bool done = false;
        int fullDepth = newDepth - 1;
        if (lmr && R != 1) {
            value = -search(thread, &lpv, -alpha - 1, -alpha, newDepth - R, height + 1, 1);
            done = value <= alpha || thread->stopped;
            // A reduced search that beat alpha by far earns a deeper search
            // than the move's; one that barely did, a shallower one
            if (!done && P.lmrDeeperMargin && value > best + P.lmrDeeperMargin)
                fullDepth += 1;
            else if (!done && P.lmrShallower && value < best + newDepth)
                fullDepth -= 1;
        }

        if (!done) {
            if (lmr || !PvNode || played != 1) {
                value = -search(thread, &lpv, -alpha - 1, -alpha, fullDepth, height + 1, !cutNode);
                if (PvNode && (played == 1 || value > alpha) && !thread->stopped)
                    value = -search(thread, &lpv, -beta, -alpha, newDepth - 1, height + 1, 0);
            } else
                value = -search(thread, &lpv, -beta, -alpha, newDepth - 1, height + 1, 0);
        }

        revert(thread, board, move, height);
        if (thread->stopped) return 0;
        if (RootNode) thread->rootMoveNodes[move & 4095] += thread->nodes - nodesBefore;

        if (value > best) {
            best = value;
            bestMove = move;
            if (value > alpha) {
                alpha = value;
                extendPV(pv, move, &lpv);
                if (alpha >= beta) break;
            }
        }
    }

    if (played == 0) return inCheck ? -MATE + height : 0;

    if (best >= beta && !moveIsTactical(board, bestMove))
        updateHistoryHeuristics(thread, quietsTried, quietCount, height, depth);
    if (best >= beta && P.captureHistoryDivisor) updateCaptureHistory(thread, noisyTried, noisyCount, bestMove, depth);

    if (RootNode && thread->pvIndex) return best;

    const int bound = best >= beta ? BOUND_LOWER : best > oldAlpha ? BOUND_EXACT : BOUND_UPPER;

    // The correction history learns from quiet results whose bound says
    // on which side of the static evaluation the value lies
    if (correctionsUsed(&P) && !inCheck && std::abs(best) < TB_WIN_BOUND
        && (bestMove == NONE_MOVE || !moveIsTactical(board, bestMove)) && !(bound == BOUND_LOWER && best <= staticEval)
        && !(bound == BOUND_UPPER && best >= staticEval))
        updateCorrectionHistory(thread, best - rawEval, depth, height);

    storeTTEntry(thread->tt, board->hash, bestMove, valueToTT(best, height), rawEval, depth, bound);

    return best;
}

int singularity(SearchThread *thread, MovePicker *mp, int ttValue, int depth, int beta, int *shortfall) {
    Board *const board = &thread->board;
    const int height = mp->height;
    const Move ttMove = mp->tableMove;
    const SearchParameters &P = *thread->params;
    const int rBeta = std::max(ttValue - P.singularMargin * depth, -MATE);

    revert(thread, board, ttMove, height);

    MovePicker spicker;
    PrincipalVariation lpv;
    initSingularMovePicker(&spicker, thread, ttMove, height);

    int noisyCount = 0, quietCount = 0, skip = 0, value = -MATE;
    Move move;

    while ((move = selectNextMove(&spicker, board, skip)) != NONE_MOVE) {
        if (!apply(thread, board, move, height)) continue;
        value = -search(thread, &lpv, -rBeta - 1, -rBeta, depth / 2 - 1, height + 1, 1);
        revert(thread, board, move, height);
        if (thread->stopped) break;

        if (value > rBeta) break;

        if (!moveIsTactical(board, move))
            quietCount++;
        else
            noisyCount++;
        skip = quietCount > P.singularQuietLimit;

        if (noisyCount > P.singularNoisyLimit && quietCount > P.singularQuietLimit) break;
    }

    if (value > rBeta && rBeta >= beta && !thread->stopped) {
        if (!moveIsTactical(board, move)) updateKillerMoves(thread, height, move);
        mp->stage = STAGE_DONE;
    }

    // Put the table move back the way the caller made it (it was legal then)
    apply(thread, board, ttMove, height);

    *shortfall = rBeta - value;
    return value <= rBeta;
}

// ---------------------------------------------------------------------------
// Quiescence search

int qsearch(SearchThread *thread, PrincipalVariation *pv, int alpha, int beta, int height) {
    Board *const board = &thread->board;

    prefetchTTEntry(thread->tt, board->hash);
    pv->length = 0;
    thread->seldepth = std::max(thread->seldepth, height);
    thread->nodes += 1;

    if (searchMustStop(thread)) return 0;

    if (boardIsDrawn(board, height)) return 1 - (int)(thread->nodes & 2);

    if (height >= MAX_PLY) return staticEvaluation(thread, height);

    Move ttMove = NONE_MOVE;
    int ttValue = 0, ttEval = 0, ttDepth = 0, ttBound = 0;
    const int ttHit = getTTEntry(thread->tt, board->hash, &ttMove, &ttValue, &ttEval, &ttDepth, &ttBound);

    if (ttHit) {
        ttValue = valueFromTT(ttValue, height);
        if (ttBound == BOUND_EXACT || (ttBound == BOUND_LOWER && ttValue >= beta)
            || (ttBound == BOUND_UPPER && ttValue <= alpha))
            return ttValue;
    }

    int rawEval;
    if (ttHit && ttEval != VALUE_NONE)
        rawEval = ttEval;
    else
        rawEval = nodeEvaluation(thread, height);
    thread->evalStack[height] = rawEval;
    const int eval = correctedEvaluation(thread, rawEval, height);

    // Results are stored a ply below the main search's shallowest, so that
    // they only ever answer a quiescence search
    const int store = thread->params->qsTableStore;
    const int oldAlpha = alpha;

    // Stand pat
    int best = eval;
    alpha = std::max(alpha, eval);
    if (alpha >= beta) {
        if (store && !ttHit)
            storeTTEntry(thread->tt, board->hash, NONE_MOVE, valueToTT(eval, height), rawEval, QS_TABLE_DEPTH,
                         BOUND_LOWER);
        return eval;
    }

    // Delta pruning: not even the best capture could lift us to alpha
    const int margin = alpha - eval - thread->params->qsDeltaMargin;
    if (margin > moveBestCaseValue(board)) return eval;

    PrincipalVariation lpv;
    MovePicker mp;
    initNoisyMovePicker(&mp, thread, std::max(1, margin));

    Move move, bestMove = NONE_MOVE;
    while ((move = selectNextMove(&mp, board, 1)) != NONE_MOVE) {
        if (!apply(thread, board, move, height)) continue;
        const int value = -qsearch(thread, &lpv, -beta, -alpha, height + 1);
        revert(thread, board, move, height);
        if (thread->stopped) return 0;

        if (value > best) {
            best = value;
            bestMove = move;
            if (value > alpha) {
                alpha = value;
                extendPV(pv, move, &lpv);
            }
        }
        if (alpha >= beta) break;
    }

    if (store) {
        const int bound = best >= beta ? BOUND_LOWER : best > oldAlpha ? BOUND_EXACT : BOUND_UPPER;
        storeTTEntry(thread->tt, board->hash, bestMove, valueToTT(best, height), rawEval, QS_TABLE_DEPTH, bound);
    }

    return best;
}
