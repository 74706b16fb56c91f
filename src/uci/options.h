#pragma once

// The engine's options as one table: the "uci" listing and the parsing of
// "setoption" lines both come from it, so a new option is one new row.

struct Engine;

enum OptionType { OPTION_SPIN, OPTION_CHECK, OPTION_STRING, OPTION_BUTTON, OPTION_COMBO };

struct EngineOption {
    const char *name;
    OptionType type;
    const char *defaultValue;  // as listed; nullptr for a button
    long long min, max;        // range of a spin
    const char *choices;       // values of a combo, separated by spaces
    bool idleOnly;             // refused with an info string while a search runs
    // Applies the text after "value " (empty for a button) to the engine;
    // nullptr: the option is listed but setting it changes nothing and
    // prints nothing.
    void (*apply)(Engine &engine, const EngineOption &option, const char *value);
};

extern const EngineOption Options[];
extern const int OptionCount;

// The row of that exact name, or nullptr.
const EngineOption *findOption(const char *name);

// Prints one "option name ..." line per row, in table order.
void printOptions();

// Handles a line that begins with "setoption": "setoption name N value V"
// (a button: "setoption name N"), names compared exactly. A line naming
// no option is ignored without a reply. searchRunning says whether a
// search is under way, which options marked idleOnly refuse; the caller
// asks it by reading each go thread's done flag, which orders this change
// after every setting that search read.
void setOption(Engine &engine, const char *line, bool searchRunning);

// A number clamped to a spin's range, and the value text of a spin read as
// the protocol reads numbers, clamped likewise.
int clampSpin(const EngineOption &option, long long n);
int spinValue(const EngineOption &option, const char *value);

// A check's value: 1 for text beginning "true", 0 for "false", -1 otherwise.
int checkValue(const char *value);
