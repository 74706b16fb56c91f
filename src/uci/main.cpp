// Start-up: the processor check, the global tables, then the command-line
// mode the first argument names, or else the UCI protocol on a fresh engine.

#include <cstdio>
#include <cstring>

#include "../datagen/datagen.h"
#include "../datagen/games.h"
#include "../platform/platform.h"
#include "../search/parameters.h"
#include "engine.h"
#include "modes.h"
#include "uci.h"

int main(int argc, char **argv) {
    // A processor without this program's instructions: say which program to
    // take, before any mode or command runs.
    if (!processorRunsThisProgram("veltrane")) return 1;
#ifdef VELTRANE_TUNE
    SearchTuningOptions = true;
#endif
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    initGlobalTables();

    if (argc > 1) {
        const char *mode = argv[1];
        // --help, alone or after a mode's name, and not a mode's argument.
        const char *modes[] = {"bench", "evalbook", "evalnet", "datagen", "expand", "spsa-params", "parameters"};
        bool isMode = false;
        for (const char *m : modes) isMode = isMode || !strcmp(mode, m);
        if (isHelpArgument(mode) || (isMode && argc > 2 && isHelpArgument(argv[2]))) return helpMain();
        if (!strcmp(mode, "bench")) return benchMain(argc - 2, argv + 2);
        if (!strcmp(mode, "evalbook")) return evalbookMain(argc - 2, argv + 2);
        if (!strcmp(mode, "evalnet")) return evalnetMain(argc - 2, argv + 2);
        if (!strcmp(mode, "datagen")) datagenMain(argc - 2, argv + 2);
        if (!strcmp(mode, "expand")) expandMain(argc - 2, argv + 2);
        if (SearchTuningOptions && !strcmp(mode, "spsa-params")) return spsaParamsMain(argc - 2, argv + 2);
        if (SearchTuningOptions && !strcmp(mode, "parameters")) return parametersMain(argc - 2, argv + 2);
        // GUIs may start an engine with arguments of their own: the protocol
        // still starts, and the argument is named where a person would look.
        fprintf(stderr, "veltrane: unknown argument '%s' ignored; reading UCI commands\n", mode);
    }

    // A 16 MB table, one search thread and the start position.
    static Engine engine;
    if (!openEngine(&engine, 1, 16)) return 1;
    uciMain(engine);
}
