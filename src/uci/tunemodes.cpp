// The tuning build's command-line modes: the search parameters as the
// tuner's input file and as a table.

#include <cmath>
#include <cstdlib>

#include "../search/parameters.h"
#include "modes.h"

int spsaParamsMain(int argc, char **argv) {
    static const char usage[] = "spsa-params [r], r the learning rate of every line (default 0.0025)";
    // argv[0] is already the rate, so argv[1] is the first argument too many.
    if (argc > 1) return usageError(tooManyArguments("spsa-params", argv[1]), usage);
    double rate = 0.0025;
    if (argc == 1) {
        char *end = nullptr;
        rate = strtod(argv[0], &end);
        // strtod leaves end at the start when it read no number, and before any leftover text:
        // "0.01x" fails on *end, while "inf" parses and fails on isfinite.
        if (end == argv[0] || *end || !std::isfinite(rate) || rate <= 0)
            return usageError(std::string("spsa-params: rate '") + argv[0] + "' is not a positive number", usage);
    }
    writeSpsaParameters(stdout, rate);
    return 0;
}

int parametersMain(int argc, char **argv) {
    if (argc > 0) return usageError(tooManyArguments("parameters", argv[0]), "parameters");
    writeParameterTable(stdout);
    return 0;
}
