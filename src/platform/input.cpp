#include "platform.h"

// Standard input, which the protocol loop reads byte by byte. A native
// program reads its process's standard input. The WebAssembly module has
// none that can block: whoever runs it (the page's worker, or the module's
// own startup code under Node) hands every piece of text it receives to
// webInput and calls webInputEnd at the end of its input.

#if !defined(__EMSCRIPTEN__)

int readInputByte() { return getc(stdin); }

#elif defined(__EMSCRIPTEN_PTHREADS__)

// The protocol loop runs on a thread of its own and waits here; the text
// arrives from the module's first thread, which never blocks.
#include <emscripten.h>
#include <pthread.h>

#include <string>

namespace {
pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t Arrived = PTHREAD_COND_INITIALIZER;
std::string Pending;
size_t ReadAt = 0;
bool Ended = false;
}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void webInput(const char *text, int length) {
    pthread_mutex_lock(&Lock);
    Pending.erase(0, ReadAt);
    ReadAt = 0;
    Pending.append(text, (size_t)length);
    pthread_cond_broadcast(&Arrived);
    pthread_mutex_unlock(&Lock);
}

extern "C" EMSCRIPTEN_KEEPALIVE void webInputEnd() {
    pthread_mutex_lock(&Lock);
    Ended = true;
    pthread_cond_broadcast(&Arrived);
    pthread_mutex_unlock(&Lock);
}

int readInputByte() {
    pthread_mutex_lock(&Lock);
    while (ReadAt == Pending.size() && !Ended) pthread_cond_wait(&Arrived, &Lock);
    const int c = ReadAt < Pending.size() ? (unsigned char)Pending[ReadAt++] : EOF;
    pthread_mutex_unlock(&Lock);
    return c;
}

#else

// One thread: the threads started so far run first (see threads.cpp); then
// the protocol loop gives the thread back to the browser while it waits
// (the build makes this call asynchronous), and the text waits in the
// module's JavaScript until it is asked for.
#include <emscripten.h>

EM_ASYNC_JS(int, waitForInput, (char *buffer, int capacity),
            { return await Module['veltraneNextInput'](buffer, capacity); });

namespace {
char Buffer[4096];
int Filled = 0, ReadAt = 0;
bool Ended = false;
}  // namespace

int readInputByte() {
    // A search started by the last command runs before the next is read.
    runWaitingThreads();
    if (ReadAt == Filled && !Ended) {
        const int got = waitForInput(Buffer, (int)sizeof(Buffer));
        ReadAt = 0;
        Filled = got > 0 ? got : 0;
        Ended = got < 0;
    }
    return ReadAt < Filled ? (unsigned char)Buffer[ReadAt++] : EOF;
}

#endif
