/*
 * Wraps the file, process and standard error calls that differ between Windows and POSIX systems
 * behind one set of functions. The two branches must keep the same results: -1 or false on
 * failure, and a process counted as running unless the system shows otherwise.
 */
#include "platform.h"

char directoryListSeparator() {
#if defined(_WIN32)
    return ';';
#else
    return ':';
#endif
}

#if defined(_WIN32)

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

int64_t openFileSize(FILE *file) {
    // Flushing first makes the size include data still in the stream's buffer.
    if (fflush(file) != 0) return -1;
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0) return -1;
    return (int64_t)status.st_size;
}

bool truncateOpenFile(FILE *file, uint64_t bytes) {
    fflush(file);
    return _chsize_s(_fileno(file), (__int64)bytes) == 0;
}

long currentProcessId() { return (long)GetCurrentProcessId(); }

bool processIsRunning(long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    // An invalid parameter error means no such process. Other failures, such as denied access,
    // count as running.
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

void withStandardErrorMuted(void (*work)()) {
    fflush(stderr);
    int saved = _dup(2);
    FILE *null = fopen("NUL", "w");
    // Redirects the descriptor itself, so output that bypasses stdio is muted too. work runs even
    // when redirection fails.
    if (saved >= 0 && null) _dup2(_fileno(null), 2);
    work();
    fflush(stderr);
    if (saved >= 0 && null) _dup2(saved, 2);
    if (null) fclose(null);
    if (saved >= 0) _close(saved);
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int64_t openFileSize(FILE *file) {
    if (fflush(file) != 0) return -1;
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return -1;
    return (int64_t)status.st_size;
}

bool truncateOpenFile(FILE *file, uint64_t bytes) {
    fflush(file);
    return ftruncate(fileno(file), (off_t)bytes) == 0;
}

long currentProcessId() { return (long)getpid(); }

// Signal 0 sends nothing and just tests for existence; a permission error still means the process
// exists.
bool processIsRunning(long pid) { return !(kill((pid_t)pid, 0) != 0 && errno == ESRCH); }

void withStandardErrorMuted(void (*work)()) {
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    work();
    // Flush before restoring, or text buffered during work would appear on the real standard
    // error.
    fflush(stderr);
    if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
}

#endif
