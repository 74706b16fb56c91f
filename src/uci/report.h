#pragma once

struct SearchReport;

// Print a search's report as the protocol's "info" line, the second with
// the win, draw and loss chances (UCI_ShowWDL). Both are search reporters.
void printSearchReport(const SearchReport *report);
void printSearchReportWithWDL(const SearchReport *report);
