#pragma once

#include <string>

#include "../board/board.h"

struct SearchThread;
struct SearchReport;
struct SearchLimits;

// Engine state owned by the main thread; the options write it.
extern Board EngineBoard;
extern SearchThread *Threads;
extern int ThreadCount;
extern int MultiPV;
extern int Chess960;
extern int AnalyseMode;  // set by GUIs that analyse; searches run the same

// True while a search of some go line has not yet ended.
bool searchRunning();

// Start-up: builds every global table in order, the 16 MB transposition
// table, a pool of one search thread and the start position.
void initEngine();

// The UCI front end; returns the process's exit status.
int uciMain(int argc, char **argv);

// A number of the command line, read as the protocol reads numbers and
// clamped to the range of int.
int commandLineNumber(const char *text);

// Command-line modes. Each ends the process.
void handleCommandLine(int argc, char **argv);
[[noreturn]] void runBenchmark(int depth, int threads, int megabytes);
[[noreturn]] void runEvalBook(const char *fname, int depth, int threads, int megabytes);
// Prints "FEN ; value" with the current network for every FEN line of fname.
[[noreturn]] void runNetworkEvaluation(const char *fname);

// Prints a search's report as the protocol's "info" line.
void printSearchReport(const SearchReport *report);

// Reads a go line ("go wtime 1000 ...") for board into a limits record and
// does nothing else. A line without any limit (no clock, depth, movetime,
// nodes, mate) searches until stopped, as "go infinite" does.
SearchLimits parseGoLine(const char *line, const Board *board, int multiPV);

// Text tests of the command loop.
int strEquals(const char *str, const char *other);
int strStartsWith(const char *str, const char *key);
int strContains(const char *str, const char *key);

// Decimal conversion as the protocol reads numbers: leading blanks, an
// optional sign, digits; no digits reads as 0. Saturates instead of
// overflowing.
long long readInteger(const char *text);

// The name this build reports on "id name".
const char *engineName();

// Applies the move list of a position line ("e2e4 e7e5 ...") to board, up
// to the first word that is not a legal move there.
struct MoveListResult {
    bool complete = true;   // every word was a legal move
    int applied = 0;        // moves made
    std::string badMove;    // the first word that was not (shortened), if any
};
MoveListResult applyMoveList(Board *board, const char *moves);
