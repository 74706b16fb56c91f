#include "timeman.h"

#include "../platform/platform.h"

#include <algorithm>
#include <cstdlib>

int MoveOverhead = 250;

double getRealTime() { return monotonicMilliseconds(); }

double elapsedTime(const SearchProgress *progress) { return getRealTime() - progress->startTime; }

void initTimeManagment(const SearchLimits *limits, SearchProgress *progress) {
    const double t = limits->timeLeft;
    const double inc = limits->increment;
    const double mtg = limits->movesToGo;

    progress->idealTime = progress->idealTimeCap = progress->hardTimeLimit = 0;
    progress->nodeShareFactor = progress->stabilityFactor = progress->trendFactor = 1;
    progress->bestMoveStability = 0;

    // A record may spend more (or less) of the clock than the documented 1/50
    const double spend = progress->timeParams ? 50.0 / progress->timeParams->timeIdealDivisor : 1.0;

    if (limits->usesClock) {
        if (mtg >= 0) {
            progress->idealTime = spend * 0.75 * t / (mtg + 5) + inc;
            progress->idealTimeCap = 4 * t / (mtg + 7) + inc;
            progress->hardTimeLimit = 10 * t / (mtg + 10) + inc;
        } else {
            const double base = t + 25 * inc;
            progress->idealTime = spend * base / 50;
            progress->idealTimeCap = 5 * base / 50;
            progress->hardTimeLimit = 10 * base / 50;
        }
        const double ceiling = t - MoveOverhead;
        progress->idealTime = std::min(progress->idealTime, ceiling);
        progress->idealTimeCap = std::min(progress->idealTimeCap, ceiling);
        progress->hardTimeLimit = std::min(progress->hardTimeLimit, ceiling);
    }

    if (limits->hasMoveTime) progress->idealTime = progress->idealTimeCap = progress->hardTimeLimit = limits->moveTime;
}

void updateTimeManagment(const SearchLimits *limits, SearchProgress *progress, int depth) {
    if (!limits->usesClock || depth < 4) return;

    const int prev = progress->scores[depth - 1];
    const int cur = progress->scores[depth];

    // Falling scores buy time, cumulatively over the three steps
    if (prev > cur + 10) progress->idealTime *= 1.05;
    if (prev > cur + 20) progress->idealTime *= 1.05;
    if (prev > cur + 40) progress->idealTime *= 1.05;

    // So do rising ones, a little less
    if (cur > prev + 15) progress->idealTime *= 1.025;
    if (cur > prev + 30) progress->idealTime *= 1.05;

    progress->pvInstability = std::max(0, progress->pvInstability - 1);
    if (progress->bestMoveAt[depth] != progress->bestMoveAt[depth - 1]) progress->pvInstability = 8;

    // A best move that took most of the nodes needs less time, one that took
    // few needs more; the factor replaces the last depth's, it does not add up
    const SearchParameters *p = progress->timeParams;
    if (p && p->timeNodeShareBase)
        progress->nodeShareFactor =
            std::max(0.25, (p->timeNodeShareBase / 100.0 - progress->bestMoveShare) * p->timeNodeShareScale / 100.0);

    // A best move that has held for depths needs less time; so does a score
    // that rose against the depths before, and one that fell needs more.
    // Both factors replace the last depth's.
    progress->bestMoveStability =
        progress->bestMoveAt[depth] == progress->bestMoveAt[depth - 1] ? progress->bestMoveStability + 1 : 0;
    if (p && p->timeStabilityBase)
        progress->stabilityFactor = std::max(
            0.5, (p->timeStabilityBase - p->timeStabilityStep * std::min(progress->bestMoveStability, 10)) / 100.0);

    if (p && p->timeTrendScale) {
        const int *s = progress->scores;
        const bool mates =
            std::max({std::abs(s[depth]), std::abs(s[depth - 1]), std::abs(s[depth - 2]), std::abs(s[depth - 3])})
            >= MATE_BOUND;
        const double fall = (s[depth - 1] + s[depth - 2] + s[depth - 3]) / 3.0 - s[depth];
        const double limit = p->timeTrendLimit / 100.0;
        progress->trendFactor = mates ? 1 : std::clamp(1 + fall * p->timeTrendScale / 10000.0, 1 - limit, 1 + limit);
    }
}

int terminateTimeManagment(const SearchLimits *limits, const SearchProgress *progress, int depth) {
    if (IS_PONDERING.load(std::memory_order_relaxed)) return 0;

    const double elapsed = elapsedTime(progress);

    if (limits->usesClock) {
        const SearchParameters *p = progress->timeParams;
        const double share = p && p->timeNodeShareBase ? progress->nodeShareFactor : 1.0;
        const double stability = p && p->timeStabilityBase ? progress->stabilityFactor : 1.0;
        const double trend = p && p->timeTrendScale ? progress->trendFactor : 1.0;
        const double scaled = progress->idealTime * (1 + 0.085 * progress->pvInstability) * share * stability * trend;
        if (elapsed > std::min(scaled, progress->idealTimeCap)) return 1;
        if (elapsed > progress->hardTimeLimit) return 1;
    }

    if (limits->hasMoveTime && elapsed > limits->moveTime) return 1;

    if (limits->hasDepthLimit && depth >= limits->maxDepth) return 1;

    if (limits->mateLimit > 0 && progress->scores[depth] >= MATE_BOUND
        && (MATE + 1 - progress->scores[depth]) / 2 <= limits->mateLimit)
        return 1;

    return 0;
}
