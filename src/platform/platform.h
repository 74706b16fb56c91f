#pragma once

// Everything the engine needs from the operating system, behind plain
// functions: the search and protocol code call these and never test which
// system they run on. Each concern has one source file holding the code of
// every system.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Memory (memory.cpp) ----

// A zero-filled block of at least bytes, aligned to at least 4096 bytes, for
// the large tables. Linux aligns it to 2 MB and offers it huge pages;
// Windows uses large pages when the process holds the lock-memory privilege
// and plain pages otherwise. Pages are committed lazily where the system
// allows it. Returns nullptr when the memory cannot be had. hugeBytes limits
// the huge pages on Linux to the block's first hugeBytes: a huge page is
// committed whole when one byte of it is touched.
void *allocateLarge(size_t bytes, size_t hugeBytes = SIZE_MAX);

// Returns a block of allocateLarge; bytes is the size that was asked for.
void freeLarge(void *block, size_t bytes);

// Physical memory the system can hand out now without swapping (Linux's
// MemAvailable, Windows' available physical memory); 0 when unknown.
uint64_t availableMemoryBytes();

// ---- Threads (threads.cpp) ----

// Search and go threads get this much stack everywhere: a line of the search
// runs 128 plies of search and quiescence frames, and Windows would give a
// new thread only 1 MB.
constexpr size_t THREAD_STACK_BYTES = 8u << 20;

// Lives with its owner until joinThread: the new thread reads its entry
// point from here.
struct PlatformThread {
    alignas(8) unsigned char handle[16];
    void *(*entry)(void *);
    void *argument;
    bool running;
};

// Starts entry(argument) on a new thread with stackBytes of stack. Returns
// false (and starts nothing) when the system refuses. The one-thread
// WebAssembly module has no threads: there a started thread runs, to its
// end, when it is joined or when the protocol loop waits for input.
bool startThread(PlatformThread *thread, void *(*entry)(void *), void *argument,
                 size_t stackBytes = THREAD_STACK_BYTES);

// Waits for a thread of startThread to end. A thread that never started is
// ignored.
void joinThread(PlatformThread *thread);

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
// The one-thread module: runs the threads started and not yet run.
void runWaitingThreads();
#endif

// ---- Processor binding (affinity.cpp) ----

// Processor group (NUMA node) of search thread index, or -1 when threads are
// not bound: a one-node machine, no way to query the topology, or an index
// beyond the machine's processors.
int bestGroup(int index);

// Restricts the calling thread to the processors of bestGroup(index); does
// nothing when that is -1 or a system call is missing or fails.
void bindThisThread(int index);

// Group of each thread index: every node's share of the physical cores in
// node order, then one entry per extra hardware thread, round-robin over the
// nodes. Returns the number of entries written (at most capacity).
int buildGroupList(int nodes, int cores, int logical, int *groups, int capacity);

// ---- Clock (clock.cpp) ----

// Monotonic milliseconds from an arbitrary origin, 64-bit underneath.
double monotonicMilliseconds();

// ---- Files (files.cpp) ----

// Separator of a directory list for the tablebase library: ';' on Windows,
// whose paths hold ':' after the drive letter, ':' elsewhere.
char directoryListSeparator();

// The calling process's id, and whether a process of that id still runs
// (false only when the system says for certain that none does).
long currentProcessId();
bool processIsRunning(long pid);

// Size in bytes of an open file (after flushing what is buffered), -1 when
// the system cannot tell.
int64_t openFileSize(FILE *file);

// Cuts an open file back to bytes; false when the system refuses.
bool truncateOpenFile(FILE *file, uint64_t bytes);

// Runs work with the process's standard error sent nowhere, for libraries
// that report successes there as if they were failures.
void withStandardErrorMuted(void (*work)());

// ---- Embedded network (embedded.cpp) ----

// The bytes of the default network that the build copied into the program,
// and their count in size; nullptr and 0 when the build embeds none.
const uint8_t *embeddedNetworkBytes(size_t *size);

// ---- Standard input (input.cpp) ----

// The next byte of the engine's standard input, EOF at its end. The
// WebAssembly module reads the text its host hands over (see input.cpp).
int readInputByte();

// ---- Processor (processor.cpp) ----

// What the processor and the system offer of the instructions some programs
// are built for (AVX2 and AVX-512 only when the system saves their
// registers), and whether its PEXT is too slow to be worth using. All false
// on other architectures.
struct ProcessorFeatures {
    bool popcnt, bmi2, avx2, avx512, slowPext;
};
ProcessorFeatures processorFeatures();

// The instructions this program is built for that has lacks, as words for a
// person ("POPCNT"); nullptr when it has them all.
const char *missingInstructions(const ProcessorFeatures &has);

// Name suffix of this program ("", "-popcnt", "-pext", "-avx512") and of the
// fastest one that runs on a processor with has (POPCNT where PEXT is slow).
const char *thisProgramSuffix();
const char *bestProgramSuffix(const ProcessorFeatures &has);

// Whether this processor runs this program; when not, one line on standard
// error names the program to use instead (baseName plus the suffix that
// fits: "veltrane" gives "veltrane-pext"). Called first in main, before
// anything that may use the program's instructions.
bool processorRunsThisProgram(const char *baseName);
