/*
 * Spreads threads over NUMA nodes by turning a thread index into a node and restricting the
 * calling thread to that node's processors. readTopology counts nodes, cores and logical
 * processors, buildGroupList turns the counts into a table, and topology() keeps the result for
 * the life of the process. bestGroup looks an index up in it and bindThisThread applies the
 * answer. Whenever the topology can't be read or the index lies past the table, the group is -1
 * and the thread is left as it was.
 */
#include "platform.h"

// Binding search threads to processor groups (NUMA nodes) on large
// machines. The topology is read once, on first use; the group of a thread
// index follows buildGroupList on every system.

namespace {
constexpr int MAX_GROUP_ENTRIES = 2048;
}

// Entry i is the node for thread i; the return value is how many entries were written, never more
// than capacity. With 2 nodes, 8 cores and 16 logical processors the list is 0,0,0,0,1,1,1,1 and
// then 0,1,0,1,0,1,0,1. nodes must be positive when logical exceeds cores, because of the modulo;
// both callers return early without nodes.
int buildGroupList(int nodes, int cores, int logical, int *groups, int capacity) {
    // Fill every node with its share of physical cores first, then spread the
    // hyper-threads round-robin over the nodes.
    int entries = 0;
    for (int n = 0; n < nodes; n++)
        for (int i = 0; i < cores / nodes && entries < capacity; i++) groups[entries++] = n;
    for (int j = 0; j < logical - cores && entries < capacity; j++) groups[entries++] = j % nodes;
    return entries;
}

#if defined(_WIN32)

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <vector>

namespace {

// Looked up by name at run time: older systems lack them, and the program
// must still start there (unbound).
using GetInformationFn = BOOL(WINAPI *)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                                        PDWORD);
using GetNodeMaskFn = BOOL(WINAPI *)(USHORT, PGROUP_AFFINITY);
using SetGroupAffinityFn = BOOL(WINAPI *)(HANDLE, const GROUP_AFFINITY *, PGROUP_AFFINITY);

// Gives null when the function is not exported, so callers must test the result before calling it.
// The module handle is borrowed and needs no release.
template <typename Fn> Fn kernelFunction(const char *name) {
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    return kernel ? (Fn)(void (*)())GetProcAddress(kernel, name) : nullptr;
}

// Only the first entries elements of groups are filled; zero entries means no thread is bound.
struct GroupTopology {
    int entries = 0;
    int groups[MAX_GROUP_ENTRIES];
};

void readTopology(GroupTopology *topo) {
    auto getInformation = kernelFunction<GetInformationFn>("GetLogicalProcessorInformationEx");
    if (!getInformation) return;

    DWORD length = 0;
    // The first call passes no buffer and is expected to fail, reporting the needed size in
    // length; any other outcome leaves the table empty.
    if (getInformation(RelationAll, nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
    std::vector<char> buffer(length);
    auto *first = (PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)buffer.data();
    if (!getInformation(RelationAll, first, &length)) return;

    int nodes = 0, cores = 0, logical = 0;
    // Records vary in length, so each is stepped over by its own Size. The condition makes sure
    // that Relationship and Size, the two leading DWORDs, lie inside the buffer before they are
    // read.
    for (DWORD offset = 0; offset + sizeof(DWORD) * 2 <= length;) {
        auto *info = (PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX)(buffer.data() + offset);
        // A zero Size would loop forever, and a record running past the end can't be read whole.
        if (info->Size == 0 || offset + info->Size > length) break;
        if (info->Relationship == RelationNumaNode)
            nodes++;
        else if (info->Relationship == RelationProcessorCore) {
            cores++;
            // The flag marks a core with more than one logical processor; it is counted as two.
            logical += info->Processor.Flags == LTP_PC_SMT ? 2 : 1;
        }
        offset += info->Size;
    }
    if (nodes == 0) return;
    topo->entries = buildGroupList(nodes, cores, logical, topo->groups, MAX_GROUP_ENTRIES);
}

const GroupTopology &topology() {
    // Initialisation of a function-local static runs once even if several threads arrive together;
    // the others wait for it.
    static GroupTopology topo = [] {
        GroupTopology t;
        readTopology(&t);
        return t;
    }();
    return topo;
}

}  // namespace

int bestGroup(int index) {
    const GroupTopology &topo = topology();
    return (index >= 0 && index < topo.entries) ? topo.groups[index] : -1;
}

// Acts on the calling thread, so each thread has to call it for itself.
void bindThisThread(int index) {
    const int group = bestGroup(index);
    if (group == -1) return;
    auto getNodeMask = kernelFunction<GetNodeMaskFn>("GetNumaNodeProcessorMaskEx");
    auto setGroupAffinity = kernelFunction<SetGroupAffinityFn>("SetThreadGroupAffinity");
    if (!getNodeMask || !setGroupAffinity) return;
    GROUP_AFFINITY affinity;
    if (getNodeMask((USHORT)group, &affinity))
        setGroupAffinity(GetCurrentThread(), &affinity, nullptr);  // failure leaves it unbound
}

#elif defined(__linux__)

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int MAX_NODES = 64;

// groups holds positions in cpus, not the kernel's node numbers: with nodes 0 and 8 present, group
// 1 means node 8.
struct NodeTopology {
    int nodeCount;
    int entries;
    int groups[MAX_GROUP_ENTRIES];
    cpu_set_t cpus[MAX_NODES];
};

// Parses a kernel cpu list such as "0-7,16-23" into set; returns the count.
int parseCpuList(const char *path, cpu_set_t *set) {
    // An unreadable file counts as no processors. Bits are only ever added, so the caller clears
    // set first.
    FILE *fin = fopen(path, "r");
    if (!fin) return 0;
    char text[4096];
    int count = 0;
    if (fgets(text, sizeof(text), fin)) {
        const char *p = text;
        // Each round takes one number or range, and the newline ends the loop. "0-7,16-23" sets 16
        // bits and returns 16.
        while (*p >= '0' && *p <= '9') {
            char *end;
            long lo = strtol(p, &end, 10), hi = lo;
            p = end;
            if (*p == '-') {
                hi = strtol(p + 1, &end, 10);
                p = end;
            }
            // Processors beyond what cpu_set_t can hold are neither set nor counted.
            for (long c = lo; c <= hi && c < CPU_SETSIZE; c++) {
                CPU_SET(c, set);
                count++;
            }
            if (*p == ',') p++;
        }
    }
    fclose(fin);
    return count;
}

// Returns the first processor listed as sharing a core with cpu, or cpu itself if the list can't
// be read, which makes it count as a core of its own.
int firstSibling(int cpu) {
    char path[128];
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list", cpu);
    FILE *fin = fopen(path, "r");
    if (!fin) return cpu;
    int first = cpu;
    if (fscanf(fin, "%d", &first) != 1) first = cpu;
    fclose(fin);
    return first;
}

void readTopology(NodeTopology *topo) {
    // Set before anything can return early, since the caller's struct starts uninitialised.
    topo->nodeCount = topo->entries = 0;

    int ids[MAX_NODES], count = 0;
    if (DIR *dir = opendir("/sys/devices/system/node")) {
        while (dirent *e = readdir(dir)) {
            int id;
            char rest;
            // The extra %c rejects names with a tail: "node3" converts one item and is taken,
            // "node3x" converts two and is not.
            if (sscanf(e->d_name, "node%d%c", &id, &rest) == 1 && count < MAX_NODES) ids[count++] = id;
        }
        closedir(dir);
    }
    // readdir promises no order; sorting gives each node the same position on every run.
    std::sort(ids, ids + count);
    // With a single node there is nothing to choose between, so nodeCount stays 0 and bestGroup
    // answers -1.
    if (count <= 1) return;

    int cores = 0, logical = 0;
    for (int n = 0; n < count; n++) {
        char path[128];
        snprintf(path, sizeof(path), "/sys/devices/system/node/node%d/cpulist", ids[n]);
        CPU_ZERO(&topo->cpus[n]);
        logical += parseCpuList(path, &topo->cpus[n]);
        // A core is counted only at its first sibling: if 0 and 8 share one, 0 adds to cores and 8
        // does not.
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &topo->cpus[n]) && firstSibling(c) == c) cores++;
    }
    topo->nodeCount = count;

    topo->entries = buildGroupList(count, cores, logical, topo->groups, MAX_GROUP_ENTRIES);
}

const NodeTopology &topology() {
    static NodeTopology topo = [] {
        NodeTopology t;
        readTopology(&t);
        return t;
    }();
    return topo;
}

}  // namespace

int bestGroup(int index) {
    const NodeTopology &topo = topology();
    if (topo.nodeCount <= 1) return -1;
    return (index >= 0 && index < topo.entries) ? topo.groups[index] : -1;
}

void bindThisThread(int index) {
    const int group = bestGroup(index);
    if (group == -1) return;
    // group is already a position in cpus, so it indexes the array directly.
    cpu_set_t set = topology().cpus[group];
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);  // failure leaves it unbound
}

#else

// No binding where the system offers no portable way to ask.
int bestGroup(int) { return -1; }
void bindThisThread(int) {}

#endif
