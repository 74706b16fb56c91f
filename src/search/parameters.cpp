/*
 * Holds the tunable numbers of the search and makes them reachable by name. Two records exist, one
 * for each kind of evaluation, and Fields describes where their values lie and which limits apply.
 * flatOptions expands that description into one option per int, and the get and set functions use
 * an option's byte offset on whichever record they are given. The reduction table inside a record
 * is derived from other values, so initSearchParameters has to run before a search uses it, and
 * setSearchParameter rebuilds it after a change.
 */
#include "parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Designated initialisers must follow the order in which SearchParameters declares its members.
// The limits in Fields are not applied to the values written here, so a new default has to be kept
// inside them by hand. lmrTable stays zero until prepareSearchParameters fills it.
SearchParameters HandWrittenParameters = {
    .windowDepth = 5,
    .windowSize = 14,

    .betaPruningDepth = 9,
    .betaMargin = 85,

    .nullMoveDepth = 2,
    .nullMoveReduction = 4,
    .nullMoveDepthDivisor = 6,
    .nullMoveEvalDivisor = 200,
    .nullMoveEvalReductionMax = 3,

    .probCutDepth = 5,
    .probCutMargin = 100,
    .probCutReduction = 4,
    .probCutTableSkip = 0,

    .futilityPruningDepth = 8,
    .futilityMargin = 90,
    .futilityMarginNoHistory = 255,
    .futilityHistoryLimit = { 12000, 6000 },
    .lateMovePruningCounts = {
        { 0, 3, 4,  6, 10, 14, 19, 25, 31 },
        { 0, 5, 7, 11, 17, 26, 36, 48, 63 },
    },

    .counterMoveHistoryLimit = { 0, -1000 },
    .counterMovePruningDepth = { 3, 2 },
    .followUpMoveHistoryLimit = { -2000, -4000 },
    .followUpMovePruningDepth = { 3, 2 },

    .seePruningDepth = 9,
    .seeQuietMargin = -80,
    .seeNoisyMargin = -18,

    .singularDepth = 8,
    .singularTableDepth = 2,
    .singularMargin = 1,
    .singularQuietLimit = 5,
    .singularNoisyLimit = 2,
    .historyExtensionLimit = 10000,
    .singularNegativeExtension = 0,
    .doubleExtensionMargin = 0,
    .doubleExtensionLimit = 8,

    .lmrDepth = 3,
    .lmrBase = 75,
    .lmrDivisor = 225,
    .lmrHistoryDivisor = 5000,
    .lmrHistoryMax = 2,
    .lmrTableCapture = 0,
    .lmrBadNoisy = 0,
    .lmrCutNode = 0,
    .lmrGivesCheck = 0,
    .lmrDeeperMargin = 0,
    .lmrShallower = 0,

    .iirDepth = 0,
    .iirCutNodeDepth = 0,

    .razorDepth = 0,
    .razorMargin = 250,

    .tableEvalAdjust = 0,
    .qsTableStore = 0,
    .evalRule50Divisor = 0,

    .qsDeltaMargin = 100,

    .historyMaxBonus = 400,
    .historySkipDepth = 3,
    .captureHistoryDivisor = 0,
    .correctionHistoryScale = 0,

    .timeIdealDivisor = 50,
    .timeNodeShareBase = 0,
    .timeNodeShareScale = 135,

    .lmrTable = {},
};

// The network's own values replace these once they are tuned for its scale.
const SearchParameters NetworkParameterDefaults = HandWrittenParameters;
// Initialisation runs from top to bottom within a source file, so this starts as a copy of the
// hand-written values. From then on the records are separate, and a change to one does not reach
// the other.
SearchParameters NetworkParameters = NetworkParameterDefaults;

bool SearchTuningOptions = false;

void prepareSearchParameters(SearchParameters *params) {
    // Both are stored in hundredths to keep the record all ints: 75 and 225 mean 0.75 and 2.25.
    // With these, d = p = 8 gives 0.75 + 2.079 * 2.079 / 2.25 = 2.67, cut to 2. Index 0 is handled
    // apart because the logarithm of 0 is minus infinity, which has no int value.
    const double base = params->lmrBase / 100.0, divisor = params->lmrDivisor / 100.0;
    for (int d = 0; d < 64; d++)
        for (int p = 0; p < 64; p++)
            params->lmrTable[d][p] = (d == 0 || p == 0) ? 0
                : (int)(base + std::log((double)d) * std::log((double)p) / divisor);
}

namespace {

// One field of the record: count ints from offset, named name, name0 and
// name1, or name0_0... for a [2][9] table.
struct Field {
    const char *name;
    // In bytes from the start of SearchParameters.
    size_t offset;
    // Zeros choose the form of the name as well as the count: 0 and 0 for a single int, 0 and 2
    // for a pair, 2 and 9 for the table.
    int rows, columns;
    // One pair of limits serves all ints of the field.
    int min, max;
};

// The member has to be an int, or an array of ints for PAIR: options copy sizeof(int) bytes at the
// offset, and nothing here checks the type or the array's length.
#define FIELD(member, name, min, max) {name, offsetof(SearchParameters, member), 0, 0, min, max}
#define PAIR(member, name, min, max) {name, offsetof(SearchParameters, member), 0, 2, min, max}

// The order here is the order of the option indices. Some limits protect the arithmetic:
// LMRDivisor starts at 50 so that the table never divides by zero, and HistoryMaxBonus ends at
// 512, the HISTORY_DIVISOR that keeps history entries in range. CaptureHistoryDivisor may be 0,
// which its user tests for and takes as off.
const Field Fields[] = {
    FIELD(windowDepth, "WindowDepth", 1, 20),
    FIELD(windowSize, "WindowSize", 1, 200),
    FIELD(betaPruningDepth, "BetaPruningDepth", 0, 20),
    FIELD(betaMargin, "BetaMargin", 0, 400),
    FIELD(nullMoveDepth, "NullMoveDepth", 1, 20),
    FIELD(nullMoveReduction, "NullMoveReduction", 1, 10),
    FIELD(nullMoveDepthDivisor, "NullMoveDepthDivisor", 1, 30),
    FIELD(nullMoveEvalDivisor, "NullMoveEvalDivisor", 10, 1000),
    FIELD(nullMoveEvalReductionMax, "NullMoveEvalReductionMax", 0, 10),
    FIELD(probCutDepth, "ProbCutDepth", 1, 20),
    FIELD(probCutMargin, "ProbCutMargin", 0, 500),
    FIELD(probCutReduction, "ProbCutReduction", 1, 10),
    FIELD(probCutTableSkip, "ProbCutTableSkip", 0, 1),
    FIELD(futilityPruningDepth, "FutilityPruningDepth", 0, 8),
    FIELD(futilityMargin, "FutilityMargin", 0, 400),
    FIELD(futilityMarginNoHistory, "FutilityMarginNoHistory", 0, 1000),
    PAIR(futilityHistoryLimit, "FutilityHistoryLimit", -32768, 32768),
    {"LateMovePruning", offsetof(SearchParameters, lateMovePruningCounts), 2, 9, 0, 256},
    PAIR(counterMoveHistoryLimit, "CounterMoveHistoryLimit", -16384, 16384),
    PAIR(counterMovePruningDepth, "CounterMovePruningDepth", 0, 20),
    PAIR(followUpMoveHistoryLimit, "FollowUpMoveHistoryLimit", -16384, 16384),
    PAIR(followUpMovePruningDepth, "FollowUpMovePruningDepth", 0, 20),
    FIELD(seePruningDepth, "SEEPruningDepth", 0, 20),
    FIELD(seeQuietMargin, "SEEQuietMargin", -400, 0),
    FIELD(seeNoisyMargin, "SEENoisyMargin", -200, 0),
    FIELD(singularDepth, "SingularDepth", 1, 30),
    FIELD(singularTableDepth, "SingularTableDepth", 0, 10),
    FIELD(singularMargin, "SingularMargin", 0, 10),
    FIELD(singularQuietLimit, "SingularQuietLimit", 0, 64),
    FIELD(singularNoisyLimit, "SingularNoisyLimit", 0, 64),
    FIELD(historyExtensionLimit, "HistoryExtensionLimit", 0, 16384),
    FIELD(singularNegativeExtension, "SingularNegativeExtension", 0, 1),
    FIELD(doubleExtensionMargin, "DoubleExtensionMargin", 0, 500),
    FIELD(doubleExtensionLimit, "DoubleExtensionLimit", 0, 64),
    FIELD(lmrDepth, "LMRDepth", 1, 20),
    FIELD(lmrBase, "LMRBase", 0, 300),
    FIELD(lmrDivisor, "LMRDivisor", 50, 1000),
    FIELD(lmrHistoryDivisor, "LMRHistoryDivisor", 100, 50000),
    FIELD(lmrHistoryMax, "LMRHistoryMax", 0, 6),
    FIELD(lmrTableCapture, "LMRTableCapture", 0, 3),
    FIELD(lmrBadNoisy, "LMRBadNoisy", 0, 1),
    FIELD(lmrCutNode, "LMRCutNode", 0, 4),
    FIELD(lmrGivesCheck, "LMRGivesCheck", 0, 3),
    FIELD(lmrDeeperMargin, "LMRDeeperMargin", 0, 500),
    FIELD(lmrShallower, "LMRShallower", 0, 1),
    FIELD(iirDepth, "IIRDepth", 0, 20),
    FIELD(iirCutNodeDepth, "IIRCutNodeDepth", 0, 20),
    FIELD(razorDepth, "RazorDepth", 0, 8),
    FIELD(razorMargin, "RazorMargin", 0, 1000),
    FIELD(tableEvalAdjust, "TableEvalAdjust", 0, 4),
    FIELD(qsTableStore, "QSTableStore", 0, 1),
    FIELD(evalRule50Divisor, "EvalRule50Divisor", 0, 1000),
    FIELD(qsDeltaMargin, "QSDeltaMargin", 0, 1000),
    FIELD(historyMaxBonus, "HistoryMaxBonus", 1, 512),
    FIELD(historySkipDepth, "HistorySkipDepth", 0, 20),
    FIELD(captureHistoryDivisor, "CaptureHistoryDivisor", 0, 256),
    FIELD(correctionHistoryScale, "CorrectionHistoryScale", 0, 200),
    FIELD(timeIdealDivisor, "TimeIdealDivisor", 10, 200),
    FIELD(timeNodeShareBase, "TimeNodeShareBase", 0, 300),
    FIELD(timeNodeShareScale, "TimeNodeShareScale", 0, 400),
};

#undef FIELD
#undef PAIR

// The options point into names, so names must not grow once the pointers are set, and a copied
// Flat would still point into the original's characters.
struct Flat {
    std::vector<SearchParameterOption> options;
    std::vector<char> names;  // every name, each ended by a zero
};

// One option per int of the record, built once.
const Flat &flatOptions() {
    // A function-local static is built on the first call, once even when several threads arrive
    // together.
    static const Flat flat = [] {
        Flat f;
        // Positions rather than pointers, because names may move to a new buffer each time it
        // grows.
        std::vector<size_t> starts;
        for (const Field &field : Fields) {
            // A zero dimension still stands for one int, so the loops run at least once.
            const int rows = field.rows ? field.rows : 1, columns = field.columns ? field.columns : 1;
            for (int r = 0; r < rows; r++)
                for (int c = 0; c < columns; c++) {
                    char name[64];
                    if (field.rows) snprintf(name, sizeof(name), "%s%d_%d", field.name, r, c);
                    else if (field.columns) snprintf(name, sizeof(name), "%s%d", field.name, c);
                    else snprintf(name, sizeof(name), "%s", field.name);
                    starts.push_back(f.names.size());
                    // The extra one copies the terminating zero, which lets each name be used as a
                    // C string.
                    f.names.insert(f.names.end(), name, name + strlen(name) + 1);
                    // Rows lie one after another. For LateMovePruning1_3 the index is 1 * 9 + 3 =
                    // 12, the thirteenth int of the table, which is 11 by default.
                    const size_t offset = field.offset + sizeof(int) * (size_t)(r * columns + c);
                    f.options.push_back({nullptr, offset, field.min, field.max});
                }
        }
        // Safe to point into names only now that its last character is in. Returning f moves or
        // elides the vectors, which keeps their buffers and so these pointers.
        for (size_t i = 0; i < f.options.size(); i++) f.options[i].name = &f.names[starts[i]];
        return f;
    }();
    return flat;
}

}  // namespace

// Both records need their reduction table filled, as the copy was made while it was still zero.
// NetworkParameterDefaults is not prepared, so a record copied from it has to go through
// prepareSearchParameters before use. Building the options here spares the first lookup the work.
void initSearchParameters() {
    prepareSearchParameters(&HandWrittenParameters);
    prepareSearchParameters(&NetworkParameters);
    flatOptions();
}

int searchParameterCount() { return (int)flatOptions().options.size(); }

// The index must lie in 0 to searchParameterCount() - 1; it is not checked. The pointer stays
// valid until the program's static objects are destroyed.
const SearchParameterOption *searchParameterOption(int index) {
    return &flatOptions().options[index];
}

// Compares exactly, including case, and returns nullptr for an unknown name, which the caller must
// test before passing the result to the get or set function.
const SearchParameterOption *findSearchParameter(const char *name) {
    for (const SearchParameterOption &o : flatOptions().options)
        if (!strcmp(o.name, name)) return &o;
    return nullptr;
}

int getSearchParameter(const SearchParameters *params, const SearchParameterOption *option) {
    int value;
    // Copying bytes reads an int at a run-time offset without naming the member.
    memcpy(&value, (const char *)params + option->offset, sizeof(value));
    return value;
}

void setSearchParameter(SearchParameters *params, const SearchParameterOption *option, int value) {
    // Out-of-range values are clamped silently: 0 for LMRDivisor is stored as 50.
    value = value < option->min ? option->min : value > option->max ? option->max : value;
    memcpy((char *)params + option->offset, &value, sizeof(value));
    // Runs for each option, not only the two the table depends on. It rewrites the whole table, so
    // no other thread may be reading this record meanwhile.
    prepareSearchParameters(params);
}
