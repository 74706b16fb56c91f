#pragma once

struct Board;

// Win, draw and loss chances in per mille for the side to move, from a
// search score and the material on the board: a model fitted to the
// engine's own games (tools/wdl/fit.py, docs/wdl.md). Table and mate
// scores count as certain. The three figures sum to 1000.
void wdlFromScore(int score, int material, int *win, int *draw, int *loss);

// Material of both sides: pawn 1, knight and bishop 3, rook 5, queen 9.
int wdlMaterial(const Board *board);
