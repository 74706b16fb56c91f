/*
 * Lists the engine's options for the protocol and carries out "setoption" lines, both from the
 * Options table. setOption finds the row, cuts out the value text, refuses an idleOnly row during
 * a search and otherwise calls the row's apply function, which converts, stores and confirms.
 * Settings end up in the Engine or in variables the search reads directly. A line that no row
 * takes is tried as a tuning parameter name.
 */
#include "options.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "../nnue/current.h"
#include "../search/parameters.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "../tablebase/syzygy.h"
#include "engine.h"
#include "strength.h"
#include "text.h"

namespace {

// The confirmation shows the size initTT returned, not the size asked for, so the two may differ.
void setHash(Engine &engine, const EngineOption &option, const char *value) {
    uint64_t got = initTT(&engine.table, spinValue(option, value));
    printf("info string set Hash to %dMB\n", (int)got);
}

// On failure count falls back to the engine's current threadCount, so the processor check and the
// confirmation below speak of the threads really kept.
void setThreads(Engine &engine, const EngineOption &option, const char *value) {
    int count = spinValue(option, value);
    if (!setEngineThreads(&engine, count)) {
        printf("info string not enough memory for %d threads, keeping %d\n", count, engine.threadCount);
        count = engine.threadCount;
    }
    // Accepted as asked, but said: threads beyond the processors share them,
    // and a short clock can then be overrun.
    unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the number is unknown; no warning is given then.
    if (processors && (unsigned)count > processors)
        printf("info string %d threads are more than the %u logical processors of this machine; "
               "searches will be slower per thread and may overrun short clocks\n",
               count, processors);
    printf("info string set Threads to %d\n", count);
}

// Stores a spin into an int setting and confirms it: one of the engine's,
// or one the search reads.
void confirmInt(const EngineOption &option, int value) { printf("info string set %s to %d\n", option.name, value); }

// The member is a template argument, so each instantiation is a plain function that fits the
// table's apply pointer. The number confirmed is the stored, clamped one: "MultiPV value 999"
// stores and prints 256.
template <int Engine::*Setting> void setEngineInt(Engine &engine, const EngineOption &option, const char *value) {
    confirmInt(option, engine.*Setting = spinValue(option, value));
}

template <int *Setting> void setInt(Engine &, const EngineOption &option, const char *value) {
    confirmInt(option, *Setting = spinValue(option, value));
}

// An empty text or the listed default "<empty>" stops after the first call and prints no count;
// any other text is handed on whole, so a path may contain spaces.
void setSyzygyPath(Engine &, const EngineOption &option, const char *value) {
    tablebasesInit("");
    if (*value && strcmp(value, "<empty>")) {
        int found = tablebasesInit(value);
        printf("info string found %d tablebases\n", found);
    }
    printf("info string set SyzygyPath to %s\n", value);
}

void setSyzygyProbeDepth(Engine &, const EngineOption &option, const char *value) {
    // Any value is harmless here; it is kept as given and echoed unsigned.
    syzygy::TB_PROBE_DEPTH = readInt(value);
    printf("info string set SyzygyProbeDepth to %u\n", (unsigned)syzygy::TB_PROBE_DEPTH);
}

// Stores a check into one of the engine's settings and confirms it; any
// other value text changes nothing and prints nothing.
template <int Engine::*Setting> void setCheck(Engine &engine, const EngineOption &option, const char *value) {
    int on = checkValue(value);
    if (on < 0) return;
    engine.*Setting = on;
    printf("info string set %s to %s\n", option.name, on ? "true" : "false");
}

// Both calls are needed: the history tables belong to the thread pool, the transposition table to
// the engine. The row is idleOnly because a running search uses both.
void clearHash(Engine &engine, const EngineOption &option, const char *value) {
    resetThreadPool(engine.threads);
    clearTT(&engine.table);
    printf("info string cleared the transposition and history tables\n");
}

// Which evaluation the search uses: 0 for the hand-written one, else the
// network's checksum (its file's contents) marked as a network.
uint64_t evaluationInUse() {
    const Network *net = networkForSearch();
    // Bit 32 is set for any network, so even one whose checksum is 0 differs from the hand-written
    // evaluation's 0.
    return net ? 1ull << 32 | net->checksum : 0;
}

// The table's stored evaluations and the history tables were learned with
// one evaluation: after a change to another one they are forgotten, as
// Clear Hash does, so that nothing of the two is mixed.
void forgetIfEvaluationChanged(Engine &engine, uint64_t before) {
    // Comparing identities instead of option texts keeps the tables when the evaluation stays the
    // same, as after a rejected value or when a file of equal checksum is named.
    if (evaluationInUse() == before) return;
    resetThreadPool(engine.threads);
    clearTT(&engine.table);
}

// The evaluation in use must be noted before the switch, or there would be nothing to compare with
// afterwards. Each path fills message, which is printed last; a rejected value is quoted up to 64
// characters.
void setUseNetworkOption(Engine &engine, const EngineOption &option, const char *value) {
    char message[512];
    const uint64_t before = evaluationInUse();
    const int on = checkValue(value);
    if (on < 0)
        snprintf(message, sizeof(message), "UseNetwork takes true or false, not '%.64s'", value);
    else
        setUseNetwork(on, message, sizeof(message));
    forgetIfEvaluationChanged(engine, before);
    printf("info string %s\n", message);
}

void setEvalFileOption(Engine &engine, const EngineOption &option, const char *value) {
    char message[1024];
    const uint64_t before = evaluationInUse();
    setEvalFile(value, message, sizeof(message));
    forgetIfEvaluationChanged(engine, before);
    printf("info string %s\n", message);
}

}  // namespace

// The ten options every GUI has always seen come first, in this order.
const EngineOption Options[] = {
    {"Hash", OPTION_SPIN, "16", 2, 65536, nullptr, true, setHash},
    {"Threads", OPTION_SPIN, "1", 1, 2048, nullptr, true, setThreads},
    {"MultiPV", OPTION_SPIN, "1", 1, 256, nullptr, false, setEngineInt<&Engine::multiPV>},
    {"ContemptDrawPenalty", OPTION_SPIN, "0", -300, 300, nullptr, false, setInt<&ContemptDrawPenalty>},
    {"ContemptComplexity", OPTION_SPIN, "0", -100, 100, nullptr, false, setInt<&ContemptComplexity>},
    {"MoveOverhead", OPTION_SPIN, "100", 0, 10000, nullptr, false, setInt<&MoveOverhead>},
    {"SyzygyPath", OPTION_STRING, "<empty>", 0, 0, nullptr, true, setSyzygyPath},
    {"SyzygyProbeDepth", OPTION_SPIN, "0", 0, 127, nullptr, false, setSyzygyProbeDepth},
    {"Ponder", OPTION_CHECK, "false", 0, 0, nullptr, false, nullptr},
    {"UCI_Chess960", OPTION_CHECK, "false", 0, 0, nullptr, false, setCheck<&Engine::chess960>},
    // Options added since, listed after the ten.
    {"Clear Hash", OPTION_BUTTON, nullptr, 0, 0, nullptr, true, clearHash},
    {"UCI_AnalyseMode", OPTION_CHECK, "false", 0, 0, nullptr, false, setCheck<&Engine::analyseMode>},
    {"UCI_ShowWDL", OPTION_CHECK, "false", 0, 0, nullptr, false, setCheck<&Engine::showWDL>},
    {"UCI_LimitStrength", OPTION_CHECK, "false", 0, 0, nullptr, false, setCheck<&Engine::limitStrength>},
    {"UCI_Elo", OPTION_SPIN, "2000", STRENGTH_MIN_ELO, STRENGTH_MAX_ELO, nullptr, false,
     setEngineInt<&Engine::strengthElo>},
    {"UseNetwork", OPTION_CHECK, "false", 0, 0, nullptr, true, setUseNetworkOption},
    {"EvalFile", OPTION_STRING, EMBEDDED_NETWORK_NAME, 0, 0, nullptr, true, setEvalFileOption},
};
const int OptionCount = sizeof(Options) / sizeof(Options[0]);

const EngineOption *findOption(const char *name) {
    for (int i = 0; i < OptionCount; i++)
        if (!strcmp(Options[i].name, name)) return &Options[i];
    return nullptr;
}

void printOptions() {
    // Indexed by OptionType, so the names must stay in the order of that enum.
    static const char *const typeNames[] = {"spin", "check", "string", "button", "combo"};
    for (int i = 0; i < OptionCount; i++) {
        const EngineOption &o = Options[i];
        printf("option name %s type %s", o.name, typeNames[o.type]);
        // A button's defaultValue is nullptr and must not reach %s.
        if (o.type != OPTION_BUTTON) printf(" default %s", o.defaultValue);
        if (o.type == OPTION_SPIN) printf(" min %lld max %lld", o.min, o.max);
        if (o.type == OPTION_COMBO) {
            char choice[64];
            for (const char *p = o.choices; *p;) {
                size_t n = strcspn(p, " ");
                snprintf(choice, sizeof(choice), "%.*s", (int)n, p);
                printf(" var %s", choice);
                p += n;
                while (*p == ' ') p++;
            }
        }
        printf("\n");
    }
    // The tuning build's options: the network's search parameters, last
    for (int i = 0; SearchTuningOptions && i < searchParameterCount(); i++) {
        const SearchParameterOption *o = searchParameterOption(i);
        // The default comes from NetworkParameterDefaults, not from the NetworkParameters that
        // setoption changes, so a second "uci" lists the same defaults.
        printf("option name %s type spin default %d min %d max %d\n", o->name,
               getSearchParameter(&NetworkParameterDefaults, o), o->min, o->max);
    }
}

namespace {

// "NAME value N" naming a search parameter, in the tuning build only.
bool setSearchParameterOption(const char *rest, bool searchRunning) {
    if (!SearchTuningOptions) return false;
    const char *space = strchr(rest, ' ');
    if (!space || strncmp(space, " value ", 7)) return false;
    char name[64];
    // The name ends at the first space, so a parameter name cannot contain one, and it is cut to
    // 63 characters before the lookup.
    snprintf(name, sizeof(name), "%.*s", (int)(space - rest), rest);
    const SearchParameterOption *o = findSearchParameter(name);
    if (!o) return false;
    if (searchRunning) {
        printf("info string cannot change %s while a search runs\n", name);
        return true;
    }
    const long long n = readInteger(space + 7);
    // Clamped as a long long before the cast: 5000000000 becomes o->max, where casting first would
    // wrap it to 705032704.
    setSearchParameter(&NetworkParameters, o, (int)(n < o->min ? o->min : n > o->max ? o->max : n));
    return true;
}

}  // namespace

void setOption(Engine &engine, const char *line, bool searchRunning) {
    static const char prefix[] = "setoption name ";
    if (strncmp(line, prefix, sizeof(prefix) - 1)) return;
    const char *rest = line + sizeof(prefix) - 1;

    for (int i = 0; i < OptionCount; i++) {
        const EngineOption &o = Options[i];
        const size_t n = strlen(o.name);
        // Only a prefix is compared here; the text after it decides. "Hashes value 64" passes this
        // test for Hash, but "es value 64" does not begin with " value ", so the row is skipped.
        if (strncmp(rest, o.name, n)) continue;
        const char *after = rest + n, *value;
        if (o.type == OPTION_BUTTON) {
            if (*after != '\0' && strncmp(after, " value", 6)) continue;
            value = "";
        } else if (!strncmp(after, " value ", 7)) {
            value = after + 7;
        } else if (o.type == OPTION_STRING && !strcmp(after, " value")) {
            value = "";  // GUIs send an emptied text field this way
        } else
            continue;
        // Tested before apply runs, so a refused line leaves the setting untouched.
        if (o.idleOnly && searchRunning) {
            printf("info string cannot %s %s while a search runs\n", o.type == OPTION_BUTTON ? "use" : "change",
                   o.name);
            return;
        }
        if (o.apply) o.apply(engine, o, value);
        return;
    }
    // The result is dropped, so a name unknown here too gets no reply.
    setSearchParameterOption(rest, searchRunning);
}

// Compares in long long and narrows last, so a huge number lands on the bound: 99999999999 for
// Hash gives 65536.
int clampSpin(const EngineOption &option, long long n) {
    return (int)(n < option.min ? option.min : n > option.max ? option.max : n);
}

// Text without digits reads as 0 and is then clamped, so "abc" sets Hash to its minimum, 2.
int spinValue(const EngineOption &option, const char *value) { return clampSpin(option, readInteger(value)); }

// Case matters and only the beginning is compared: "True" gives -1, "true " gives 1.
int checkValue(const char *value) {
    if (!strncmp(value, "true", 4)) return 1;
    if (!strncmp(value, "false", 5)) return 0;
    return -1;
}
