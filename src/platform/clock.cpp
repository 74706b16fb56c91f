#include "platform.h"

// Whole milliseconds on every system, so that times and speeds read the same.

#if defined(_WIN32)

#include <windows.h>

// The performance counter is monotonic and exact to well below a
// millisecond; the tick count would move in steps of 10 to 16 ms.
double monotonicMilliseconds() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const LONGLONG seconds = now.QuadPart / frequency, rest = now.QuadPart % frequency;
    return (double)(seconds * 1000 + rest * 1000 / frequency);
}

#else

#include <time.h>

double monotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)((int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

#endif
