#pragma once

#include "../board/board.h"
#include "../search/tt.h"

struct SearchThread;

// Everything the protocol's commands and the command-line modes act on,
// owned by the main thread and handed to every handler: the board of the
// next search, the search threads and their table, and the settings of the
// options that the front end reads. Settings that the search itself reads
// (contempt, move overhead, tablebase depth) live with the search.
struct Engine {
    Board board;
    SearchThread *threads = nullptr;
    int threadCount = 0;
    TranspositionTable table{};
    int multiPV = 1;
    int chess960 = 0;
    int analyseMode = 0;  // set by GUIs that analyse; searches run the same
    int showWDL = 0;
    int limitStrength = 0;
    int strengthElo = 2000;
};

// Builds every global table in order: attacks, masks, evaluation, search
// reductions, Zobrist keys. Once, at start-up, before anything searches.
void initGlobalTables();

// Gives engine a table of megabytes, a pool of threadCount search threads
// searching with it and the start position. False, with a message on
// standard error, when the threads cannot be had.
bool openEngine(Engine *engine, int threadCount, int megabytes);
void closeEngine(Engine *engine);

// Replaces the engine's threads with a pool of count searching with the
// engine's table; false, keeping the old pool, when the memory cannot be had.
bool setEngineThreads(Engine *engine, int count);

// The name this build reports on "id name".
const char *engineName();
