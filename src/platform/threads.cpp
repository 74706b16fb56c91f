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
    HANDLE handle = CreateThread(nullptr, stackBytes, threadMain, thread,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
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
