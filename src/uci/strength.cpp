#include "strength.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "../board/movegen.h"
#include "../search/thread.h"

namespace {

// Node budget at a few settings, set from matches against Stockfish 15.1
// (docs/strength.md); between them the budget grows geometrically. The
// budget buys less strength per doubling higher up, so the steps widen.
struct Anchor {
    int elo;
    double nodes;
};
constexpr Anchor Anchors[] = {
    {1350, 2850}, {1500, 4700}, {2000, 70000}, {2500, 1000000}, {2850, 5600000},
};

// The temperature falls from 60 cp at the bottom of the range to nothing at
// the top, faster near the top: (distance to the top)^1.5.
constexpr double BottomTemperature = 60;

}  // namespace

static int clampElo(int elo) { return std::clamp(elo, STRENGTH_MIN_ELO, STRENGTH_MAX_ELO); }

uint64_t strengthNodes(int elo) {
    elo = clampElo(elo);
    int i = 1;
    while (Anchors[i].elo < elo) i++;
    const Anchor &lo = Anchors[i - 1], &hi = Anchors[i];
    const double t = (double)(elo - lo.elo) / (hi.elo - lo.elo);
    return (uint64_t)(lo.nodes * std::pow(hi.nodes / lo.nodes, t));
}

int strengthLines(int elo) {
    elo = clampElo(elo);
    return elo <= 2100 ? 4 : elo <= 2300 ? 3 : elo <= 2600 ? 2 : 1;
}

double strengthTemperature(int elo) {
    const double rest = (double)(STRENGTH_MAX_ELO - clampElo(elo)) / (STRENGTH_MAX_ELO - STRENGTH_MIN_ELO);
    return BottomTemperature * rest * std::sqrt(rest);
}

int strengthMaxLoss(int elo) { return (int)(3 * strengthTemperature(elo)); }

int chooseLine(const int *scores, int count, int elo, double random) {
    const double t = strengthTemperature(elo);
    if (count <= 1 || t <= 0) return 0;
    const int best = scores[0], cap = strengthMaxLoss(elo);

    double weights[MAX_MOVES], total = 0;
    for (int i = 0; i < count; i++) {
        const bool allowed = best - scores[i] <= cap && !(scores[i] <= -MATE_BOUND && best > -MATE_BOUND);
        // Mate scores are far apart: a line that keeps a mate counts as a
        // near-equal of the best mate, one that loses it as beyond the cap.
        weights[i] = allowed ? std::exp(-(double)std::min(best - scores[i], cap) / t) : 0;
        total += weights[i];
    }
    double x = random * total;
    for (int i = 0; i < count; i++) {
        if (x < weights[i]) return i;
        x -= weights[i];
    }
    return 0;
}

double strengthRandom() {
    static std::mt19937_64 generator((uint64_t)std::chrono::steady_clock::now().time_since_epoch().count());
    return std::uniform_real_distribution<double>(0, 1)(generator);
}

Move strengthMove(const SearchThread *thread, const Board *root, int lines, int elo, Move best, Move *ponder,
                  double random) {
    // Lines of a depth that was cut short mix two depths and may repeat a
    // move: only the first line of each move is a candidate.
    int scores[MAX_MOVES], index[MAX_MOVES], count = 0;
    for (int i = 0; i < lines && i < MAX_MOVES; i++) {
        const Move m = thread->lineBestMoves[i];
        if (m == NONE_MOVE) continue;
        bool seen = false;
        for (int j = 0; j < count; j++) seen |= thread->lineBestMoves[index[j]] == m;
        if (seen) continue;
        index[count] = i;
        scores[count++] = thread->lineScores[i];
    }
    if (count == 0) return best;

    // Best first, as the choice expects.
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && scores[j] > scores[j - 1]; j--) {
            std::swap(scores[j], scores[j - 1]);
            std::swap(index[j], index[j - 1]);
        }

    // Lines whose move lets the opponent mate at once drop out.
    Board board = *root;
    int safe = 0;
    for (int i = 0; i < count; i++)
        if (!moveAllowsMateInOne(&board, thread->lineBestMoves[index[i]]))
            scores[safe] = scores[i], index[safe++] = index[i];
    const int pick = safe ? index[chooseLine(scores, safe, elo, random)] : index[0];
    *ponder = thread->linePonderMoves[pick];
    return thread->lineBestMoves[pick];
}
