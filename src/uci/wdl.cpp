#include "wdl.h"

#include <algorithm>
#include <cmath>

#include "../board/bitboards.h"
#include "../board/board.h"

namespace {

// Fitted by tools/wdl/fit.py on a million positions of about 21000
// self-play games at 5000 nodes a move (docs/wdl.md). With x = material / 78,
//   win  = 1 / (1 + e^-((s - a(x)) / b(x))), loss likewise for -s,
// and a, b cubic in x.
constexpr double WdlA[4] = {352.991751, -1005.889683, 1382.382176, -635.856761};
constexpr double WdlB[4] = {116.642302, -105.647585, 194.345447, -40.805725};

double cubic(const double *c, double x) { return ((c[3] * x + c[2]) * x + c[1]) * x + c[0]; }

}  // namespace

int wdlMaterial(const Board *board) {
    return popcount(board->pieces[PAWN]) + 3 * popcount(board->pieces[KNIGHT] | board->pieces[BISHOP])
           + 5 * popcount(board->pieces[ROOK]) + 9 * popcount(board->pieces[QUEEN]);
}

void wdlFromScore(int score, int material, int *win, int *draw, int *loss) {
    if (score >= TB_WIN_BOUND) {
        *win = 1000, *draw = 0, *loss = 0;
        return;
    }
    if (score <= -TB_WIN_BOUND) {
        *win = 0, *draw = 0, *loss = 1000;
        return;
    }

    const double x = std::clamp(material, 8, 78) / 78.0;
    const double a = cubic(WdlA, x), b = cubic(WdlB, x);
    const double w = 1 / (1 + std::exp(-(score - a) / b));
    const double l = 1 / (1 + std::exp(-(-score - a) / b));
    *win = (int)std::lround(1000 * w);
    *loss = (int)std::lround(1000 * l);
    *draw = std::max(0, 1000 - *win - *loss);
    if (*win + *draw + *loss != 1000) *loss = 1000 - *win - *draw;
}
