#include "platform.h"

#include <cstring>

namespace {

// The thread reads what to run from its own record.
void *runEntry(PlatformThread *thread) { return thread->entry(thread->argument); }

}  // namespace

#if defined(_WIN32)

#include <windows.h>

namespace {

static_assert(sizeof(HANDLE) <= sizeof(PlatformThread::handle));

DWORD WINAPI threadMain(LPVOID record) {
    runEntry((PlatformThread *)record);
    return 0;
}

}  // namespace

bool startThread(PlatformThread *thread, void *(*entry)(void *), void *argument, size_t stackBytes) {
    thread->entry = entry;
    thread->argument = argument;
    // The size is reserved, not committed: pages are committed as the stack
    // grows into them.
    HANDLE handle = CreateThread(nullptr, stackBytes, threadMain, thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    thread->running = handle != nullptr;
    memcpy(thread->handle, &handle, sizeof(handle));
    return thread->running;
}

void joinThread(PlatformThread *thread) {
    if (!thread->running) return;
    HANDLE handle;
    memcpy(&handle, thread->handle, sizeof(handle));
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    thread->running = false;
}

#elif defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)

// The one-thread WebAssembly module: a started thread waits until the one
// thread would wait for it, then runs to its end there. That is when it is
// joined, or, for the protocol loop's search, when the loop asks for its
// next input. A search therefore runs to its limits before the next command
// is read; its helper threads run after it, when it joins them, and see
// that the search is over.

namespace {
constexpr int MOST_WAITING = 256;
PlatformThread *Waiting[MOST_WAITING];
int WaitingCount = 0;

void runWaiting(int index) {
    PlatformThread *thread = Waiting[index];
    for (int i = index + 1; i < WaitingCount; i++) Waiting[i - 1] = Waiting[i];
    WaitingCount--;
    runEntry(thread);
}
}  // namespace

bool startThread(PlatformThread *thread, void *(*entry)(void *), void *argument, size_t) {
    thread->entry = entry;
    thread->argument = argument;
    thread->running = WaitingCount < MOST_WAITING;
    if (thread->running) Waiting[WaitingCount++] = thread;
    return thread->running;
}

void joinThread(PlatformThread *thread) {
    if (!thread->running) return;
    for (int i = 0; i < WaitingCount; i++)
        if (Waiting[i] == thread) {
            runWaiting(i);
            break;
        }
    thread->running = false;
}

void runWaitingThreads() {
    while (WaitingCount > 0) runWaiting(0);
}

#else

#include <pthread.h>

namespace {

static_assert(sizeof(pthread_t) <= sizeof(PlatformThread::handle));

void *threadMain(void *record) { return runEntry((PlatformThread *)record); }

}  // namespace

bool startThread(PlatformThread *thread, void *(*entry)(void *), void *argument, size_t stackBytes) {
    thread->entry = entry;
    thread->argument = argument;
    thread->running = false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t handle;
    // A size the system refuses leaves the default stack rather than no thread.
    pthread_attr_setstacksize(&attributes, stackBytes);
    thread->running = pthread_create(&handle, &attributes, threadMain, thread) == 0;
    pthread_attr_destroy(&attributes);
    if (thread->running) memcpy(thread->handle, &handle, sizeof(handle));
    return thread->running;
}

void joinThread(PlatformThread *thread) {
    if (!thread->running) return;
    pthread_t handle;
    memcpy(&handle, thread->handle, sizeof(handle));
    pthread_join(handle, nullptr);
    thread->running = false;
}

#endif
