/*
 * Makes and releases what a search needs: the global tables, and an engine's transposition table,
 * thread pool and board. openEngine sets up the table first and then gets its threads through
 * setEngineThreads, which can also swap the pool of an engine already open. closeEngine releases
 * both, threads before table.
 */
#include "engine.h"

#include <cstdio>

#include "../board/bitboards.h"
#include "../eval/psqt.h"
#include "../search/search.h"
#include "../search/thread.h"

void initGlobalTables() {
    initAttacks();
    initMasks();
    initEval();
    initSearch();
    initZobrist();
}

bool setEngineThreads(Engine *engine, int count) {
    // The old pool is deleted after the new one exists, so a failure here leaves the engine as it
    // was.
    SearchThread *pool = createThreadPool(count, engine->threads);
    if (!pool) return false;
    // The threads point into the engine itself, so an Engine must stay at its address while its
    // pool lives.
    for (int i = 0; i < count; i++) pool[i].tt = &engine->table;
    deleteThreadPool(engine->threads);
    engine->threads = pool;
    engine->threadCount = count;
    return true;
}

bool openEngine(Engine *engine, int threadCount, int megabytes) {
    initTT(&engine->table, (uint64_t)megabytes);
    if (!setEngineThreads(engine, threadCount)) {
        if (threadCount == 1)
            fprintf(stderr, "not enough memory for one search thread\n");
        else
            fprintf(stderr, "not enough memory for %d search threads\n", threadCount);
        freeTT(&engine->table);
        return false;
    }
    boardFromFEN(&engine->board, StartPosition, 0);
    return true;
}

void closeEngine(Engine *engine) {
    deleteThreadPool(engine->threads);
    engine->threads = nullptr;
    engine->threadCount = 0;
    freeTT(&engine->table);
}

// The version comes from the build (CMakeLists.txt's project()).
#ifndef VELTRANE_VERSION
#error "VELTRANE_VERSION is not defined: build through CMake"
#endif

const char *engineName() {
#if defined(VELTRANE_AVX512)
    return "Veltrane " VELTRANE_VERSION " (AVX-512)";
#elif defined(VELTRANE_PEXT)
    return "Veltrane " VELTRANE_VERSION " (PEXT)";
#elif defined(VELTRANE_POPCNT)
    return "Veltrane " VELTRANE_VERSION " (POPCNT)";
#else
    return "Veltrane " VELTRANE_VERSION;
#endif
}
