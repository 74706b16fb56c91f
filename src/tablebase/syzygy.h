#pragma once

#include <string>
#include <vector>

#include "../board/board.h"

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
extern int TB_LARGEST;      // largest piece count among loaded tables, 0 when none
extern int TB_PROBE_DEPTH;  // SyzygyProbeDepth option
}  // namespace syzygy

// Loads the tables of a directory list separated by ';' or ':'; "" or
// "<empty>" only releases them. Files that are not tables of the material
// their name says are refused, each with an "info string" line. Returns the
// number of tables the library opened; all of them are opened here, so that
// probes from many threads at once never open one.
int tablebasesInit(const char *paths);

// Every table name the library may open ("KQvK", "KRPvKR", ... up to seven
// men), the side with more or stronger men first.
std::vector<std::string> tablebaseNames();

// A legal position of the named material, white (the first side) to move,
// in which white can neither capture nor promote: its WDL probe reads that
// one table and no other. Loading probes one of these for every table.
bool tablebaseQuietPosition(const std::string &stem, Board *board);

// Removes the files made for loading the tables; the loaded tables stay
// usable until the process ends. Called when the process ends.
void tablebasesCleanup();

// WDL probe of a position reached in the search. Returns one of the
// TB_RESULT_* classes, or TB_RESULT_FAILED.
unsigned tablebasesProbeWDL(const Board *board, int depth, int height);

// Root filter: writes every root move whose class differs from the root's
// into rejected (MAX_MOVES entries, NONE_MOVE where nothing is rejected; the
// other entries are left as they were). Returns the root's class
// (TB_RESULT_*), or TB_RESULT_FAILED when the root could not be probed (or
// has no move).
unsigned tablebasesProbeDTZ(Board *board, Move *rejected);
