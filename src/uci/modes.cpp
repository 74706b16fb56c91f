/*
 * Holds what the command-line modes share: the help text, usage errors, the reading of numbers and
 * text files, and the choice of a network. A mode that takes numbers lets readModeNumbers
 * overwrite its defaults, then passes them through clampModeNumbers before it opens an engine.
 * Files of positions are opened with openTextFile and read with readWholeLine until it returns
 * something other than a line. Wrong arguments are reported on standard error with status 2, while
 * trouble with a network or an overlong line is an "info string" on standard output.
 */
#include "modes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "../board/types.h"
#include "../datagen/datagen.h"
#include "../nnue/current.h"
#include "../platform/platform.h"
#include "../search/parameters.h"
#include "engine.h"
#include "options.h"
#include "text.h"

bool isHelpArgument(const char *argument) { return !strcmp(argument, "--help") || !strcmp(argument, "-h"); }

int helpMain() {
    const std::string program = std::string("veltrane") + thisProgramSuffix();
    const char *p = program.c_str();
    // The defaults shown in brackets are read from the configuration datagen starts with, so the
    // help follows them when they change. The values passed to printf must stay in the order of
    // the text's placeholders.
    DatagenConfig d;
    defaultDatagenConfig(&d);
    printf("%s, a UCI chess engine.\n"
           "Without arguments it reads UCI commands on standard input, as chess GUIs and\n"
           "match runners start it; each mode below runs one job and exits.\n\n",
           engineName());
    printf("usage: %s                 the UCI protocol\n"
           "       %s bench [DEPTH [THREADS [HASH_MB [NETWORK|<embedded>]]]]\n"
           "       %s evalbook FILE [DEPTH [THREADS [HASH_MB]]]\n"
           "       %s evalnet NETWORK FENFILE\n"
           "       %s datagen OUT [KEY VALUE ...]\n"
           "       %s expand GAMES OUT|- [checks 0|1] [captures 0|1] [minply N]\n"
           "                [maxscore CP]\n",
           p, p, p, p, p, p);
    // These two modes are listed under the same switch that makes main accept them.
    if (SearchTuningOptions)
        printf("       %s spsa-params [RATE]\n"
               "       %s parameters\n",
               p, p);
    printf("       %s --help | -h (also after a mode's name)\n\n", p);
    printf("bench     searches 50 built-in positions to DEPTH (default 13, 1 thread, 16 MB)\n"
           "          and prints the nodes of each and in all: on one thread the same on\n"
           "          every run and build, the search's fingerprint. With a network file or\n"
           "          <embedded>, with the network evaluation.\n"
           "evalbook  searches every FEN line of FILE (default depth 12, 1 thread, 2 MB).\n"
           "evalnet   prints \"FEN ; value\" of NETWORK for every FEN line of FENFILE.\n"
           "datagen   self-play training data appended to OUT, 32-byte records or, with\n"
           "          format games, whole games. Keys (defaults in brackets):\n"
           "          threads N [%d], nodes N [%llu] per move,\n"
           "          games N, positions N, seconds N [0: no limit], seed N [%llu],\n"
           "          hash MB [%d], minplies N [%d], maxplies N [%d], openingscore CP [%d],\n"
           "          openingnodes N [%llu], chess960 PERMILLE [%d] of Chess960 starts,\n"
           "          syzygy PATH, network FILE|<embedded>,\n"
           "          openings N (writes N opening FENs instead), progress SECONDS [%.0f].\n"
           "          Ctrl-C finishes the games under way.\n"
           "expand    turns a file of games into records (- only counts them).\n",
           d.threads, (unsigned long long)d.nodes, (unsigned long long)d.seed, d.hashMB, d.openingMinPlies,
           d.openingMaxPlies, d.openingMaxScore, (unsigned long long)d.openingNodes, d.chess960PerMille,
           d.progressSeconds);
    if (SearchTuningOptions)
        printf("spsa-params  the search parameters as a tuner's parameter file.\n"
               "parameters   the search parameters as a Markdown table.\n");
    printf("\nA mode that cannot read its arguments says why and exits with status 2, one\n"
           "that cannot run (a file missing) with status 1. For the strongest play set\n"
           "the UCI option UseNetwork to true. On a processor without the instructions\n"
           "this program is built for, it names the program to use and exits with 1.\n");
    fflush(stdout);
    return 0;
}

// Returns 2 so that a mode can end with "return usageError(...)"; readModeNumbers drops the value,
// and its callers return 2 themselves.
int usageError(const std::string &problem, const char *usage) {
    fprintf(stderr, "%s\nusage: %s\n", problem.c_str(), usage);
    return 2;
}

std::string tooManyArguments(const char *mode, const char *first) {
    return std::string(mode) + ": too many arguments, from '" + first + "' on";
}

// Writes values[i] for the arguments given and leaves the rest, which is how defaults survive.
// count may be at most 3, the length of names, and values needs as many places. On a bad argument
// the numbers before it are already stored, so the caller must not go on with them.
bool readModeNumbers(const char *mode, const char *usage, int count, char **args, int *values) {
    static const char *const names[] = {"depth", "threads", "hash size"};
    for (int i = 0; i < count; i++) {
        if (!isWholeNumber(args[i])) {
            usageError(std::string(mode) + ": " + names[i] + " '" + args[i] + "' is not a whole number", usage);
            return false;
        }
        values[i] = readInt(args[i]);
    }
    return true;
}

// Numbers out of range are moved to the nearest limit rather than refused: depth 0 becomes 1.
// Threads and hash size take their ranges from the UCI options of those names, which must
// therefore exist in the option table, since the result of findOption is dereferenced unchecked.
void clampModeNumbers(int *depth, int *threads, int *megabytes) {
    *depth = std::clamp(*depth, 1, MAX_PLY - 1);
    *threads = clampSpin(*findOption("Threads"), *threads);
    *megabytes = clampSpin(*findOption("Hash"), *megabytes);
}

// On failure the buffer holds the text that names the network and the problem; notDone completes
// the sentence with what the mode leaves undone. The caller then exits with 1.
bool useNetworkForMode(const char *file, const char *notDone) {
    char error[1024];
    if (useNetworkFile(file, error, sizeof(error))) return true;
    printf("info string cannot use network %s; %s\n", error, notDone);
    fflush(stdout);
    return false;
}

// A directory is refused here because fopen can succeed on one for reading, and the failure would
// show up only at the first read. A null result covers a missing file, a directory and a failed
// open alike.
FILE *openTextFile(const char *fname) {
    struct stat st;
    return stat(fname, &st) == 0 && !S_ISDIR(st.st_mode) ? fopen(fname, "r") : nullptr;
}

// Replaces line with the next line, without its line end. After TOO_LONG the rest of that line is
// still unread, so a further call would start in its middle; callers stop there.
LineRead readWholeLine(FILE *file, std::string &line) {
    line.clear();
    // An int, not a char, so that EOF stays distinct from a byte of value 255.
    int c;
    while ((c = getc(file)) != EOF && c != '\n') {
        // Tested before the character is added: a line of exactly MAX_TEXT_LINE characters passes,
        // one more is refused.
        if (line.size() == MAX_TEXT_LINE) return LineRead::TOO_LONG;
        line += (char)c;
    }
    // A last line without a newline still counts, and so does an empty line, whose newline was
    // read. This is decided before the cut below, which may empty the text.
    const bool any = c != EOF || !line.empty();
    // Cuts at the first carriage return, so "abc\r" becomes "abc". Without one, find gives npos,
    // the largest size, and min keeps the whole line.
    line.resize(std::min(line.size(), line.find('\r')));
    return any ? LineRead::LINE : LineRead::END_OF_FILE;
}

void reportLongLine(const char *what, const char *fname, long number) {
    printf("info string line %ld of %s %s is longer than %zu characters: not a file of positions, stopped\n", number,
           what, fname, MAX_TEXT_LINE);
    fflush(stdout);
}
