/*
 * Runs the four table initialisers once per process, however many tests ask for them.
 */
#include "test_setup.h"
#include <mutex>
#include "board/bitboards.h"
#include "board/board.h"
#include "eval/psqt.h"

void testSetup() {
    static std::once_flag once;
    std::call_once(once, [] {
        initAttacks();
        initMasks();
        initEval();
        initZobrist();
    });
}
