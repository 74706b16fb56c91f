#pragma once

#include <string>

#include "../board/board.h"
#include "../search/thread.h"

// The protocol's search and position lines read into the records they
// describe, and nothing else done.

// Reads a go line ("go wtime 1000 ...") for board into a limits record. A
// line without any limit (no clock, depth, movetime, nodes, mate) searches
// until stopped, as "go infinite" does.
SearchLimits parseGoLine(const char *line, const Board *board, int multiPV);

// Applies the move list of a position line ("e2e4 e7e5 ...") to board, up
// to the first word that is not a legal move there.
struct MoveListResult {
    bool complete = true;  // every word was a legal move
    int applied = 0;       // moves made
    std::string badMove;   // the first word that was not (shortened), if any
};
MoveListResult applyMoveList(Board *board, const char *moves);
