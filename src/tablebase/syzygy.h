#pragma once

#include "../board/board.h"

struct SearchLimits;

// Results of a WDL probe, for the side to move.
enum {
    TB_RESULT_LOSS = 0,
    TB_RESULT_BLESSED_LOSS = 1,
    TB_RESULT_DRAW = 2,
    TB_RESULT_CURSED_WIN = 3,
    TB_RESULT_WIN = 4,
};
constexpr unsigned TB_RESULT_FAILED = 0xFFFFFFFFu;

// Our own settings live in a namespace: the probing library exports a C
// symbol of the same name, and a global here would interpose on it.
namespace syzygy {
extern int TB_LARGEST;           // largest piece count among loaded tables, 0 when none
extern int TB_PROBE_DEPTH;       // SyzygyProbeDepth option
}

// Loads the tables of a ';'-separated directory list; "" or "<empty>" only
// releases them. Returns the number of tables found.
int tablebasesInit(const char *paths);

// WDL probe of a position reached in the search. Returns one of the
// TB_RESULT_* classes, or TB_RESULT_FAILED.
unsigned tablebasesProbeWDL(const Board *board, int depth, int height);

// Root filter: marks every root move whose class differs from the root's in
// limits->rejectedRootMoves. Returns the root's class (TB_RESULT_*), or
// TB_RESULT_FAILED when the root could not be probed (or has no move).
unsigned tablebasesProbeDTZ(Board *board, SearchLimits *limits);
