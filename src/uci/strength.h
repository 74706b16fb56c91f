#pragma once

#include <cstdint>

#include "../board/types.h"

struct Board;
struct SearchThread;

// A weaker player for UCI_LimitStrength: a node budget and a choice among
// the best few root lines, both set from the Elo asked for.

constexpr int STRENGTH_MIN_ELO = 1350;
constexpr int STRENGTH_MAX_ELO = 2850;

// Node budget of one move at elo.
uint64_t strengthNodes(int elo);

// Root lines searched to choose from at elo: fewer near the top, where the
// choice hardly matters and every line costs depth.
int strengthLines(int elo);

// Temperature of the choice in centipawns: a line that scores t below the
// best is chosen e^-1 times as often as the best one. 0 plays the best.
double strengthTemperature(int elo);

// Lines scoring more than this below the best are never chosen.
int strengthMaxLoss(int elo);

// Picks one of the first count lines of scores (best first) with weights
// e^((score - best) / temperature), given a uniform random number in [0, 1).
// Lines beyond the loss cap, and a line that walks into a mate when the
// best does not, are never picked. Returns the index of the line.
int chooseLine(const int *scores, int count, int elo, double random);

// The move to play from thread 0's lines of a finished search of root; sets
// *ponder to that line's expected reply. A line whose move lets the opponent
// mate at once is passed over while another is left (a short search can miss
// the mate); when every line allows one, the best-scored is played. best is
// the search's own choice, kept when no line is available; elo sets the
// choice (UCI_Elo). random is the uniform number in [0, 1) for the choice.
Move strengthMove(const SearchThread *thread, const Board *root, int lines, int elo, Move best, Move *ponder,
                  double random);

// A uniform random number in [0, 1), from a generator seeded by the clock.
double strengthRandom();
