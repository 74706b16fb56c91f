#include "modes.h"

#include <sys/stat.h>

#include <algorithm>

#include "../board/types.h"
#include "../nnue/current.h"
#include "options.h"
#include "text.h"

int usageError(const std::string &problem, const char *usage) {
    fprintf(stderr, "%s\nusage: %s\n", problem.c_str(), usage);
    return 2;
}

std::string tooManyArguments(const char *mode, const char *first) {
    return std::string(mode) + ": too many arguments, from '" + first + "' on";
}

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

void clampModeNumbers(int *depth, int *threads, int *megabytes) {
    *depth = std::clamp(*depth, 1, MAX_PLY - 1);
    *threads = clampSpin(*findOption("Threads"), *threads);
    *megabytes = clampSpin(*findOption("Hash"), *megabytes);
}

bool useNetworkForMode(const char *file, const char *notDone) {
    char error[1024];
    if (useNetworkFile(file, error, sizeof(error))) return true;
    printf("info string cannot use network %s; %s\n", error, notDone);
    fflush(stdout);
    return false;
}

FILE *openTextFile(const char *fname) {
    struct stat st;
    return stat(fname, &st) == 0 && !S_ISDIR(st.st_mode) ? fopen(fname, "r") : nullptr;
}

LineRead readWholeLine(FILE *file, std::string &line) {
    line.clear();
    int c;
    while ((c = getc(file)) != EOF && c != '\n') {
        if (line.size() == MAX_TEXT_LINE) return LineRead::TOO_LONG;
        line += (char)c;
    }
    const bool any = c != EOF || !line.empty();
    line.resize(std::min(line.size(), line.find('\r')));
    return any ? LineRead::LINE : LineRead::END_OF_FILE;
}

void reportLongLine(const char *what, const char *fname, long number) {
    printf("info string line %ld of %s %s is longer than %zu characters: not a file of positions, stopped\n",
           number, what, fname, MAX_TEXT_LINE);
    fflush(stdout);
}
