#include "platform.h"

#if defined(_WIN32)

#include <windows.h>

namespace {

// Large pages need the lock-memory privilege, which an administrator grants
// to the account; the process still has to enable it in its token.
bool enableLockMemoryPrivilege() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    bool enabled = false;
    if (LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &privileges.Privileges[0].Luid)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // Succeeds also when the privilege is not held; only the error says so.
        enabled =
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    }
    CloseHandle(token);
    return enabled;
}

void *allocateLargePages(size_t bytes) {
    const size_t page = GetLargePageMinimum();
    if (page == 0 || bytes < page || !enableLockMemoryPrivilege()) return nullptr;
    const size_t rounded = (bytes + page - 1) / page * page;
    return VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE);
}

}  // namespace

void *allocateLarge(size_t bytes, size_t hugeBytes) {
    if (bytes == 0) return nullptr;
    // Both kinds of block come back zero-filled and at least 64 KB aligned.
    // Large pages are committed at once, so only a block that may have them
    // throughout gets them.
    if (hugeBytes >= bytes)
        if (void *block = allocateLargePages(bytes)) return block;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freeLarge(void *block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

uint64_t availableMemoryBytes() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? (uint64_t)status.ullAvailPhys : 0;
}

#elif defined(__EMSCRIPTEN__)

// WebAssembly has one linear memory that only grows: a block is taken from
// the allocator, which grows the memory when it has to, up to the module's
// maximum.
#include <emscripten/heap.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

void *allocateLarge(size_t bytes, size_t) {
    if (bytes == 0) return nullptr;
    void *block = nullptr;
    if (posix_memalign(&block, 4096, bytes) != 0) return nullptr;
    memset(block, 0, bytes);  // a block given back earlier holds old data
    return block;
}

void freeLarge(void *block, size_t) { free(block); }

uint64_t availableMemoryBytes() {
    const uint64_t most = emscripten_get_heap_max();
    const uint64_t used = (uint64_t)mallinfo().uordblks;
    return most > used ? most - used : 0;
}

#else

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>

namespace {
constexpr size_t HUGE_PAGE = 2u << 20;
}

void *allocateLarge(size_t bytes, size_t hugeBytes) {
    if (bytes == 0 || bytes > SIZE_MAX - HUGE_PAGE) return nullptr;
    // Anonymous mappings come back zero-filled and are committed page by
    // page as they are touched. Mapping a huge page more than asked for lets
    // the block start on a huge-page boundary; the two ends are given back.
    const size_t request = bytes + HUGE_PAGE;
    void *raw = mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;

    const uintptr_t start = (uintptr_t)raw;
    const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1);
    const uintptr_t end = start + request, alignedEnd = aligned + bytes;
    if (aligned > start) munmap(raw, aligned - start);
    if (end > alignedEnd) munmap((void *)alignedEnd, end - alignedEnd);

#ifdef MADV_HUGEPAGE
    // The tables are read at random: fewer TLB misses are worth asking for.
    // Only the first hugeBytes, rounded up to whole huge pages.
    // bytes <= SIZE_MAX - HUGE_PAGE, so the rounding cannot overflow.
    if (hugeBytes < bytes) {
        hugeBytes = (hugeBytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        if (hugeBytes > bytes) hugeBytes = bytes;
    } else {
        hugeBytes = bytes;
    }
    if (hugeBytes) madvise((void *)aligned, hugeBytes, MADV_HUGEPAGE);
#endif
    return (void *)aligned;
}

void freeLarge(void *block, size_t bytes) {
    if (block) munmap(block, bytes);
}

uint64_t availableMemoryBytes() {
    FILE *f = fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kb = 0;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    fclose(f);
    return (uint64_t)kb * 1024;
}

#endif
