#pragma once

#include <cstddef>
#include <cstdio>

// Every tunable constant of the search, one record per evaluation, its
// members listed with their values, ranges and meanings in parameters.def.
// A search thread reads the record of its evaluation through
// SearchThread::params. Pairs indexed [2] are chosen by whether the static
// evaluation is improving (index 1) or not (index 0).
struct SearchParameters {
#define PARAM(member, name, handWritten, network, min, max, step, meaning) int member;
#define PAIR(member, name, handWritten, network, min, max, step, meaning) int member[2];
#define TABLE(member, name, handWritten, network, min, max, step, meaning) int member[2][9];
#include "parameters.def"

    // Built from the values above by prepareSearchParameters; never set directly.
    int lmrTable[64][64];  // reductions by depth and moves played
};

// The hand-written record's starting values as constants, for code that
// takes a fast path when a value is the usual one.
namespace HandWrittenDefault {
#define PARAM(member, name, handWritten, network, min, max, step, meaning) constexpr int member = handWritten;
#define PAIR(member, name, handWritten, network, min, max, step, meaning)
#define TABLE(member, name, handWritten, network, min, max, step, meaning)
#include "parameters.def"
}  // namespace HandWrittenDefault

// n / d for a divisor d that is a parameter, usually Usual: a division by a
// constant is a multiplication and a shift, one by a variable tens of cycles.
// The same quotient whatever d is.
template <int Usual> inline int divideByParameter(int n, int d) { return d == Usual ? n / Usual : n / d; }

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
    double step;  // the tuner's perturbation, 0: not tuned
};
int searchParameterCount();
const SearchParameterOption *searchParameterOption(int index);
const SearchParameterOption *findSearchParameter(const char *name);
int getSearchParameter(const SearchParameters *params, const SearchParameterOption *option);
// Sets one value, clamped to the option's range, and rebuilds what depends on it.
void setSearchParameter(SearchParameters *params, const SearchParameterOption *option, int value);

// True in the tuning build: the network record's values are engine options.
extern bool SearchTuningOptions;

// The tuner's parameter file (tools/match/spsa.js): a line "name start min
// max c r" for each value with a step, its start the network record's
// value, r the rate given.
void writeSpsaParameters(FILE *out, double rate);
// Every parameter as a Markdown table: both records' values, range, step
// and meaning.
void writeParameterTable(FILE *out);
