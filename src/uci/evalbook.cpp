// Searches every position of a file of FEN lines to one depth.

#include <cstdio>
#include <cstring>
#include <string>

#include "../search/search.h"
#include "../search/thread.h"
#include "../search/timeman.h"
#include "../search/tt.h"
#include "engine.h"
#include "modes.h"
#include "report.h"

namespace {

constexpr const char *Usage = "evalbook FILE [DEPTH [THREADS [HASH_MB]]]";

int runEvalBook(const char *fname, int depth, int threadCount, int megabytes) {
    clampModeNumbers(&depth, &threadCount, &megabytes);

    static SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    // Unlike the benchmark's clock, this one also covers opening the engine and reading the book.
    double start = getRealTime();

    // A missing book, or one that is not a file to read, must not look like
    // a successful run.
    FILE *book = openTextFile(fname);
    if (!book) {
        fprintf(stderr, "evalbook: cannot open %s\n", fname);
        printf("info string cannot open evalbook file %s\n", fname);
        fflush(stdout);
        return 1;
    }

    // Opened after the book, so a wrong file name ends the run before a table or threads are made;
    // from here on a failure has to close the book too.
    static Engine engine;
    if (!openEngine(&engine, threadCount, megabytes)) {
        fclose(book);
        return 1;
    }
    limits.pvLines = 1;
    limits.maxDepth = depth;
    limits.hasDepthLimit = 1;
    limits.report = printSearchReport;

    Board &board = engine.board;
    std::string line;
    Move best, ponder;
    long number = 0;
    LineRead got;
    // Both the end of the file and an overlong line end the loop; got tells them apart below.
    while ((got = readWholeLine(book, line)) == LineRead::LINE) {
        number++;
        limits.startTime = getRealTime();
        const char *why = boardFromFEN(&board, line.c_str(), 0);
        // The board is validated when the text itself could be read, so why holds the first reason
        // found.
        if (!why) why = boardValidationError(&board);
        // A line that does not give a searchable position is reported and skipped.
        if (why) {
            printf("info string skipping invalid position (%s)\n", why);
        } else {
            getBestMove(engine.threads, &board, &limits, &best, &ponder);
            // Threads and table both start afresh for the next position, so that its result does
            // not depend on the lines before it.
            resetThreadPool(engine.threads);
            clearTT(&engine.table);
        }
        // Printed after the search's reports, and for skipped lines as well, so the FEN closes its
        // block of output.
        printf("FEN: %s\n", line.c_str());
        fflush(stdout);
    }
    // The error flag belongs to the open stream and must be read before fclose.
    bool failed = ferror(book);
    fclose(book);
    closeEngine(&engine);
    if (got == LineRead::TOO_LONG) {
        reportLongLine("evalbook file", fname, number + 1);
        return 1;
    }
    if (failed) {
        fprintf(stderr, "evalbook: error reading %s\n", fname);
        printf("info string error reading evalbook file %s\n", fname);
        fflush(stdout);
        return 1;
    }

    printf("Time %dms\n", (int)(getRealTime() - start));
    fflush(stdout);
    return 0;
}

}  // namespace

int evalbookMain(int argc, char **argv) {
    if (argc < 1) return usageError("evalbook: no file of positions", Usage);
    if (argc > 4) return usageError(tooManyArguments("evalbook", argv[4]), Usage);
    int values[3] = {12, 1, 2};
    // The file name comes before the numbers, hence the shift by one; "evalbook FILE 8" gives 8, 1
    // and 2.
    if (!readModeNumbers("evalbook", Usage, argc - 1, argv + 1, values)) return 2;
    return runEvalBook(argv[0], values[0], values[1], values[2]);
}
