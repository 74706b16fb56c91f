// The network's value of every position of a file of FEN lines.

#include <cstdio>
#include <string>

#include "../board/board.h"
#include "../nnue/accumulator.h"
#include "../nnue/current.h"
#include "modes.h"

namespace {

constexpr const char *Usage = "evalnet NETWORK FENFILE";

// Prints "FEN ; value" with the current network for every FEN line of fname.
int runNetworkEvaluation(const char *fname) {
    FILE *file = openTextFile(fname);
    if (!file) {
        printf("info string cannot open FEN file %s\n", fname);
        fflush(stdout);
        return 1;
    }
    const Network *net = currentNetwork();
    static Accumulator scratch;
    static Board board;
    // Every output line answers exactly one input line.
    std::string line;
    long number = 0;
    LineRead got;
    while ((got = readWholeLine(file, line)) == LineRead::LINE) {
        number++;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const char *why = boardFromFEN(&board, line.c_str(), 0);
        if (!why) why = boardValidationError(&board);
        if (why)
            printf("info string skipping invalid position (%s): %s\n", why, line.c_str());
        else
            printf("%s ; %d\n", line.c_str(), evaluateNetworkFresh(*net, &board, &scratch));
    }
    const bool tooLong = got == LineRead::TOO_LONG;
    if (tooLong) reportLongLine("FEN file", fname, number + 1);
    const bool failed = ferror(file);
    fclose(file);
    if (failed) printf("info string error reading FEN file %s\n", fname);
    fflush(stdout);
    return failed || tooLong ? 1 : 0;
}

}  // namespace

int evalnetMain(int argc, char **argv) {
    // Without both files there is nothing to evaluate; waiting for UCI
    // commands instead would look like a hang.
    if (argc < 2) return usageError(argc < 1 ? "evalnet: no network and no FEN file" : "evalnet: no FEN file", Usage);
    if (argc > 2) return usageError(tooManyArguments("evalnet", argv[2]), Usage);
    if (!useNetworkForMode(argv[0], "nothing is evaluated")) return 1;
    return runNetworkEvaluation(argv[1]);
}
