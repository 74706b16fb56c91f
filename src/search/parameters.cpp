/*
 * Expands parameters.def three times: into the hand-written record, the network record and a list
 * of field descriptions. That list is flattened into one named option per int, and reading or
 * setting an option goes through its byte offset, so the same option serves either record. The
 * static initialisers leave lmrTable at zero, so initSearchParameters has to run before a search
 * reads it. The two writers at the end print the values for the tuner and as a Markdown table.
 */
#include "parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Array values come as one parenthesised macro argument, so that their commas do not split it.
// UNWRAP (3, 5) leaves 3, 5 for the braces.
#define UNWRAP(...) __VA_ARGS__

SearchParameters HandWrittenParameters = {
#define PARAM(member, name, handWritten, network, min, max, step, meaning) .member = handWritten,
#define PAIR(member, name, handWritten, network, min, max, step, meaning) .member = {UNWRAP handWritten},
#define TABLE(member, name, handWritten, network, min, max, step, meaning) .member = {UNWRAP handWritten},
#include "parameters.def"
    .lmrTable = {},
};

const SearchParameters NetworkParameterDefaults = {
#define PARAM(member, name, handWritten, network, min, max, step, meaning) .member = network,
#define PAIR(member, name, handWritten, network, min, max, step, meaning) .member = {UNWRAP network},
#define TABLE(member, name, handWritten, network, min, max, step, meaning) .member = {UNWRAP network},
#include "parameters.def"
    .lmrTable = {},
};
// The copy that gets prepared and can be changed. The constant keeps the start-up values, with its
// lmrTable left at zero.
SearchParameters NetworkParameters = NetworkParameterDefaults;

bool SearchTuningOptions = false;

// lmrBase and lmrDivisor are in hundredths, and the divisor must not be zero. With 75 and 225,
// depth 10 and move 10 give 0.75 + 2.303 * 2.303 / 2.25 = 3.1, cut to 3.
void prepareSearchParameters(SearchParameters *params) {
    const double base = params->lmrBase / 100.0, divisor = params->lmrDivisor / 100.0;
    for (int d = 0; d < 64; d++)
        for (int p = 0; p < 64; p++)
            params->lmrTable[d][p] =
                (d == 0 || p == 0) ? 0 : (int)(base + std::log((double)d) * std::log((double)p) / divisor);
}

namespace {

// One field of the record: count ints from offset, named name, name0 and
// name1, or name0_0... for a [2][9] table.
struct Field {
    const char *name;
    size_t offset;
    // Zero marks an absent dimension: 0, 0 is a single int and 0, 2 a pair. Loops count it as one,
    // while the naming code tests it to choose the suffix.
    int rows, columns;
    int min, max;
    double step;
    const char *meaning;
};

const Field Fields[] = {
#define PARAM(member, name, handWritten, network, min, max, step, meaning) \
    {#name, offsetof(SearchParameters, member), 0, 0, min, max, step, meaning},
#define PAIR(member, name, handWritten, network, min, max, step, meaning) \
    {#name, offsetof(SearchParameters, member), 0, 2, min, max, step, meaning},
#define TABLE(member, name, handWritten, network, min, max, step, meaning) \
    {#name, offsetof(SearchParameters, member), 2, 9, min, max, step, meaning},
#include "parameters.def"
};

// Each option's name points into names, so neither vector may change once the pointers are set.
struct Flat {
    std::vector<SearchParameterOption> options;
    std::vector<char> names;  // every name, each ended by a zero
};

// One option per int of the record, built once.
const Flat &flatOptions() {
    static const Flat flat = [] {
        Flat f;
        std::vector<size_t> starts;
        for (const Field &field : Fields) {
            const int rows = field.rows ? field.rows : 1, columns = field.columns ? field.columns : 1;
            for (int r = 0; r < rows; r++)
                for (int c = 0; c < columns; c++) {
                    char name[64];
                    if (field.rows)
                        snprintf(name, sizeof(name), "%s%d_%d", field.name, r, c);
                    else if (field.columns)
                        snprintf(name, sizeof(name), "%s%d", field.name, c);
                    else
                        snprintf(name, sizeof(name), "%s", field.name);
                    starts.push_back(f.names.size());
                    f.names.insert(f.names.end(), name, name + strlen(name) + 1);
                    // Tables are stored row by row: entry 1_5 is int 1 * 9 + 5 = 14 of its field.
                    const size_t offset = field.offset + sizeof(int) * (size_t)(r * columns + c);
                    f.options.push_back({nullptr, offset, field.min, field.max, field.step});
                }
        }
        // Pointers are taken only after the last insertion, since a growing vector moves its
        // characters. Until then starts holds positions.
        for (size_t i = 0; i < f.options.size(); i++) f.options[i].name = &f.names[starts[i]];
        return f;
    }();
    return flat;
}

}  // namespace

void initSearchParameters() {
    prepareSearchParameters(&HandWrittenParameters);
    prepareSearchParameters(&NetworkParameters);
    // Builds the option list now rather than at the first lookup.
    flatOptions();
}

int searchParameterCount() { return (int)flatOptions().options.size(); }

// The index must lie in 0..searchParameterCount()-1. The pointer stays valid until the program
// exits.
const SearchParameterOption *searchParameterOption(int index) { return &flatOptions().options[index]; }

// Exact, case-sensitive match by linear scan; null when no option has the name.
const SearchParameterOption *findSearchParameter(const char *name) {
    for (const SearchParameterOption &o : flatOptions().options)
        if (!strcmp(o.name, name)) return &o;
    return nullptr;
}

int getSearchParameter(const SearchParameters *params, const SearchParameterOption *option) {
    int value;
    memcpy(&value, (const char *)params + option->offset, sizeof(value));
    return value;
}

void setSearchParameter(SearchParameters *params, const SearchParameterOption *option, int value) {
    value = value < option->min ? option->min : value > option->max ? option->max : value;
    memcpy((char *)params + option->offset, &value, sizeof(value));
    // Rebuilt whichever value changed, so the record must not be in use by a running search.
    prepareSearchParameters(params);
}

namespace {

// A field's values in a record: one number, "a, b" for a pair, the rows of
// a table separated by " / ".
void writeFieldValues(FILE *out, const SearchParameters *params, const Field &field) {
    const int rows = field.rows ? field.rows : 1, columns = field.columns ? field.columns : 1;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            int value;
            memcpy(&value, (const char *)params + field.offset + sizeof(int) * (size_t)(r * columns + c),
                   sizeof(value));
            // A later row opens with the slash; the very first value gets no separator.
            fprintf(out, "%s%d", c ? (field.rows ? " " : ", ") : r ? " / " : "", value);
        }
}

}  // namespace

void writeSpsaParameters(FILE *out, double rate) {
    fprintf(out, "# name start min max c r: the network record's values and the tuned ones' steps\n");
    for (const SearchParameterOption &o : flatOptions().options) {
        if (o.step <= 0) continue;
        // Start values come from the constant defaults, so options set earlier do not alter the
        // file.
        fprintf(out, "%s %d %d %d %g %g\n", o.name, getSearchParameter(&NetworkParameterDefaults, &o), o.min, o.max,
                o.step, rate);
    }
}

void writeParameterTable(FILE *out) {
    fprintf(out, "| Name | Hand-written | Network | Range | c | Meaning |\n|---|---|---|---|---|---|\n");
    for (const Field &field : Fields) {
        fprintf(out, "| `%s%s` | ", field.name, field.rows ? "0_0`..`1_8" : field.columns ? "0`, `1" : "");
        // This column reads the live record, so it shows changed values, unlike the network
        // column.
        writeFieldValues(out, &HandWrittenParameters, field);
        fprintf(out, " | ");
        writeFieldValues(out, &NetworkParameterDefaults, field);
        fprintf(out, " | %d..%d | %g | %s |\n", field.min, field.max, field.step, field.meaning);
    }
}
