#pragma once

struct Engine;

// The UCI command loop: reads protocol lines from standard input and acts
// on engine until "quit" or the end of input, which end the process.
[[noreturn]] void uciMain(Engine &engine);
