// The protocol's text for what a running search reports.
#include "report.h"

#include <cstdio>

#include "../board/move.h"
#include "../search/search.h"
#include "../search/thread.h"
#include "../search/tt.h"
#include "wdl.h"

namespace {

void printReport(const SearchReport *r, bool showWDL) {
    const int chess960 = r->root->chess960;
    char text[6];

    if (r->kind == REPORT_ROOT_FILTER) {
        moveToString(r->move, text, chess960);
        printf("info string ignoring %s as per Syzygy\n", text);
        fflush(stdout);
        return;
    }

    if (r->kind == REPORT_CURRMOVE) {
        moveToString(r->move, text, chess960);
        printf("info depth %d currmove %s currmovenumber %d\n", r->depth, text, r->moveNumber);
        fflush(stdout);
        return;
    }

    const char *kind;
    int number;
    scoreToUci(r->score, &kind, &number);
    const char *bound = r->bound == BOUND_LOWER ? " lowerbound " : r->bound == BOUND_UPPER ? " upperbound " : " ";
    const int nps = (int)((r->nodes / (uint64_t)(r->elapsed + 1)) * 1000);

    char wdl[32] = "";
    if (showWDL) {
        int w, d, l;
        // A drawn verdict of the tables is as certain as a won or lost one.
        if (r->tableVerdict && r->score == 0)
            w = 0, d = 1000, l = 0;
        else
            wdlFromScore(r->score, wdlMaterial(r->root), &w, &d, &l);
        snprintf(wdl, sizeof(wdl), "wdl %d %d %d ", w, d, l);
    }

    // The line is put together first and written with one call: the main
    // thread may print at the same moment, and its line must never land
    // inside this one.
    char line[256 + MAX_PLY * 6];
    int n = snprintf(line, sizeof(line),
                     "info depth %d seldepth %d multipv %d score %s %d%s%stime %d "
                     "nodes %llu nps %d tbhits %llu hashfull %d pv ",
                     r->depth, r->seldepth, r->multipv, kind, number, bound, wdl, r->elapsed,
                     (unsigned long long)r->nodes, nps, (unsigned long long)r->tbhits, r->hashfull);
    for (int i = 0; i < r->pvLength && n > 0 && n < (int)sizeof(line) - 8; i++) {
        moveToString(r->pv[i], text, chess960);
        n += snprintf(line + n, sizeof(line) - n, "%s ", text);
    }
    if (n > 0 && n < (int)sizeof(line) - 1) {
        line[n] = '\n';
        line[n + 1] = '\0';
    }
    fputs(line, stdout);
    fflush(stdout);
}

}  // namespace

void printSearchReport(const SearchReport *report) { printReport(report, false); }

void printSearchReportWithWDL(const SearchReport *report) { printReport(report, true); }
