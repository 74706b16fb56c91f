#pragma once

// Fifty FEN texts ended by an empty text.
extern const char *Benchmarks[];
