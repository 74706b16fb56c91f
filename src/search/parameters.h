#pragma once

#include <cstddef>

// Every tunable constant of the search, one record per evaluation: the
// margins are in the evaluation's centipawns, and the network's scale is not
// the hand-written one's. A search thread reads the record of its
// evaluation through SearchThread::params. Pairs indexed [2] are chosen by
// whether the static evaluation is improving (index 1) or not (index 0).
struct SearchParameters {
    // Aspiration windows
    int windowDepth;               // first depth searched in a window around the last score
    int windowSize;                // half-width of the first window, and the first widening step

    // Reverse futility pruning
    int betaPruningDepth;          // nodes shallower than this may stand pat above beta
    int betaMargin;                // the margin over beta per depth

    // Null move pruning
    int nullMoveDepth;             // shallowest depth that tries a null move
    int nullMoveReduction;         // base reduction of the null move search
    int nullMoveDepthDivisor;      // one more ply of reduction per this much depth
    int nullMoveEvalDivisor;       // one more ply per this much of the evaluation over beta...
    int nullMoveEvalReductionMax;  // ...up to this many plies

    // ProbCut
    int probCutDepth;              // shallowest depth that tries ProbCut (twice this: a 1-ply check first)
    int probCutMargin;             // a capture must beat beta by this much
    int probCutReduction;          // the capture's search is this much shallower
    int probCutTableSkip;          // 1: no ProbCut where the table's score, searched at most 3 plies shallower, is below its bound

    // Futility and late move pruning of quiet moves
    int futilityPruningDepth;      // deepest node that prunes quiet moves (at most 8)
    int futilityMargin;            // the evaluation's margin over alpha per depth
    int futilityMarginNoHistory;   // futility margin past which history does not matter
    int futilityHistoryLimit[2];   // combined history under which futile quiet moves are pruned
    int lateMovePruningCounts[2][9];  // quiet moves searched by depth before the rest are pruned

    // Continuation history pruning
    int counterMoveHistoryLimit[2];   // counter-move history under which a quiet move is pruned...
    int counterMovePruningDepth[2];   // ...at a reduced depth of at most this
    int followUpMoveHistoryLimit[2];  // follow-up history under which a quiet move is pruned...
    int followUpMovePruningDepth[2];  // ...at a reduced depth of at most this

    // Exchange pruning
    int seePruningDepth;           // deepest node that prunes moves losing material
    int seeQuietMargin;            // exchange loss tolerated for a quiet move, per depth
    int seeNoisyMargin;            // exchange loss tolerated for a capture, per depth squared

    // Extensions
    int singularDepth;             // shallowest depth that tests the table move for singularity
    int singularTableDepth;        // the table entry may be this much shallower than the node
    int singularMargin;            // singular beta: the table score minus this per depth
    int singularQuietLimit;        // quiet moves the singular search tries...
    int singularNoisyLimit;        // ...once more captures than this are tried
    int historyExtensionLimit;     // both continuation histories above this extend a quiet move
    int singularNegativeExtension; // 1: a table move that is not singular but beats beta is searched a ply shallower
    int doubleExtensionMargin;     // 0: off; else a singular table move whose rivals all fall this far short
                                   // of the singular bound is searched two plies deeper outside the PV...
    int doubleExtensionLimit;      // ...at most this many times on one line

    // Late move reductions
    int lmrDepth;                  // shallowest depth that reduces quiet moves after the first
    int lmrBase;                   // hundredths: constant part of the reduction table
    int lmrDivisor;                // hundredths: log(depth) * log(moves) is divided by this
    int lmrHistoryDivisor;         // one ply less (or more) per this much history...
    int lmrHistoryMax;             // ...up to this many plies
    int lmrTableCapture;           // plies more for quiet moves when the table move is a capture or promotion
    int lmrBadNoisy;               // 1: captures that lose material (by exchange) are reduced too
    int lmrCutNode;                // plies more at nodes expected to fail high (searched to refute the move before)
    int lmrGivesCheck;             // plies less for moves that give check
    int lmrDeeperMargin;           // 0: off; else a reduced search this far above the best score so far
                                   // is searched again a ply deeper than the move
    int lmrShallower;              // 1: a reduced search that beats alpha, but the best score so far by
                                   // less than the move's depth, is searched again a ply shallower

    // Internal iterative reduction
    int iirDepth;                  // 0: off; else nodes this deep without a table move search a ply shallower
    int iirCutNodeDepth;           // 0: off; else expected fail-high nodes this deep without one search a ply shallower

    // Razoring
    int razorDepth;                // 0: off; else nodes this shallow far below alpha try the quiescence search...
    int razorMargin;               // ...when the evaluation plus this per depth is still below alpha

    // The table and the static evaluation
    int tableEvalAdjust;           // 1: an exact table score, or a lower bound above it, replaces the static evaluation for pruning
                                   // (2: before the moves only, 3: the moves' futility only, 4: ProbCut only)
    int qsTableStore;              // 1: the quiescence search stores its results in the table
    int evalRule50Divisor;         // 0: off; else the network's value times (this - the fifty-move counter) over this

    // Quiescence search
    int qsDeltaMargin;             // delta pruning margin over the best capture's gain

    // History tables
    int historyMaxBonus;           // largest bonus of one update (depth squared below it), at most 512
    int historySkipDepth;          // a lone quiet cut-off at this depth or less teaches nothing
    int captureHistoryDivisor;     // 0: off; else noisy moves are ordered by value plus capture history over this
    int correctionHistoryScale;    // 0: off; else hundredths of the learnt error of the pawns' and kings' placement
                                   // that correct the static evaluation

    // Time management (a clock without moves to go: the ideal time is the
    // time left plus 25 increments, over this divisor)
    int timeIdealDivisor;          // 50: the budget as documented; less spends more of the clock
    int timeNodeShareBase;         // 0: off; else hundredths: the end-of-depth threshold is scaled by (this - the
    int timeNodeShareScale;        // share of the root's nodes spent on the best move) times this, in hundredths

    // Built from the values above by prepareSearchParameters; never set directly.
    int lmrTable[64][64];          // reductions by depth and moves played
};

// The record the search uses with the hand-written evaluation.
extern SearchParameters HandWrittenParameters;
// The record used with the network evaluation, and its values at start-up.
extern SearchParameters NetworkParameters;
extern const SearchParameters NetworkParameterDefaults;

// Builds the tables of a record that depend on its values.
void prepareSearchParameters(SearchParameters *params);
// Prepares both records; run once at start-up.
void initSearchParameters();

// Each value of a record as a named option (arrays one option per entry,
// the indices appended: FutilityHistoryLimit1, LateMovePruning0_5...).
struct SearchParameterOption {
    const char *name;
    size_t offset;  // of the int in SearchParameters
    int min, max;
};
int searchParameterCount();
const SearchParameterOption *searchParameterOption(int index);
const SearchParameterOption *findSearchParameter(const char *name);
int getSearchParameter(const SearchParameters *params, const SearchParameterOption *option);
// Sets one value, clamped to the option's range, and rebuilds what depends on it.
void setSearchParameter(SearchParameters *params, const SearchParameterOption *option, int value);

// True in the tuning build: the network record's values are engine options.
extern bool SearchTuningOptions;
