// The start-up check of the processor: each program runs where the
// processor has its instructions, and elsewhere refuses in one line that
// names the program to take, before any mode or command runs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// The compiler's own reading of the processor, beside the programs' cpuid.
#if defined(__x86_64__)
#define HAS(feature) __builtin_cpu_supports(feature)
#define IS(kind) __builtin_cpu_is(kind)
#else
#define HAS(feature) false
#define IS(kind) false
#endif

bool popcntRuns() { return HAS("popcnt"); }
bool pextRuns() { return HAS("popcnt") && HAS("bmi2") && HAS("avx2"); }
bool avx512Runs() { return pextRuns() && HAS("avx512f") && HAS("avx512bw"); }

// The program this processor should be given: not one with PEXT where
// PEXT is slow microcode (AMD before Zen 3).
std::string bestProgram() {
    const bool slowPext = IS("amdfam15h") || IS("amdfam17h");
    if (avx512Runs() && !slowPext) return "veltrane-avx512";
    if (pextRuns() && !slowPext) return "veltrane-pext";
    if (popcntRuns()) return "veltrane-popcnt";
    return "veltrane";
}

struct Program {
    const char *path, *name;
    bool runs;
};

std::vector<Program> programs() {
    return {{VELTRANE_ENGINE_GENERIC, "veltrane", true},
            {VELTRANE_ENGINE, "veltrane-popcnt", popcntRuns()},
            {VELTRANE_ENGINE_PEXT, "veltrane-pext", pextRuns()},
            {VELTRANE_ENGINE_AVX512, "veltrane-avx512", avx512Runs()}};
}

struct ProgramRun {
    ExitResult exit;
    std::vector<std::string> out, err;
};

ProgramRun run(const std::string &path, const std::vector<std::string> &args, const std::vector<std::string> &input) {
    ProgramRun r;
    const std::string errPath = "/tmp/veltrane-cpu-" + std::to_string(getpid()) + ".err";
    EngineProcess engine;
    if (!engine.start(path, args, errPath)) return r;
    for (const std::string &line : input) engine.send(line);
    engine.closeInput();
    std::string line;
    while (engine.readLine(line, 60000 * timeScale())) r.out.push_back(line);
    r.exit = engine.waitExit(60000 * timeScale());
    std::ifstream in(errPath);
    while (std::getline(in, line)) r.err.push_back(line);
    std::remove(errPath.c_str());
    return r;
}

}  // namespace

// The protocol, and each mode: a program the processor runs does its work;
// one it cannot run prints the one line and exits 1 without reading a
// command or writing a file.
TEST(Processor, EachProgramRunsOrRefusesInEveryMode) {
    const std::string out = "/tmp/veltrane-cpu-" + std::to_string(getpid()) + ".bin";
    const std::string fens = "/tmp/veltrane-cpu-" + std::to_string(getpid()) + ".fen";
    std::ofstream(fens) << "8/8/8/4k3/8/8/3QK3/8 w - - 0 1\n";
    const struct {
        std::vector<std::string> args;
        const char *works;  // a line the mode prints when it runs
    } modes[] = {
        {{}, "uciok"},
        {{"bench", "2"}, "OVERALL:"},
        {{"evalbook", fens, "2"}, "FEN: 8/8/8/4k3/8/8/3QK3/8 w - - 0 1"},
        {{"datagen", out, "games", "1", "nodes", "200"}, nullptr},
        {{"--help"}, "usage: "},
    };
    bool refusedOne = false;
    for (const Program &p : programs()) {
        for (const auto &m : modes) {
            SCOPED_TRACE(std::string(p.name) + " " + (m.args.empty() ? "(protocol)" : m.args[0]));
            std::remove(out.c_str());
            ProgramRun r = run(p.path, m.args, {"uci", "quit"});
            ASSERT_TRUE(r.exit.exited);
            ASSERT_FALSE(r.exit.signalled) << "signal " << r.exit.status;
            struct stat st;
            const bool wrote = stat(out.c_str(), &st) == 0;
            if (p.runs) {
                EXPECT_EQ(r.exit.status, 0);
                bool seen = m.works == nullptr;
                for (const std::string &l : r.out) seen = seen || l.rfind(m.works, 0) == 0;
                EXPECT_TRUE(seen) << "no line starting " << m.works;
                if (m.args.size() > 1 && m.args[0] == "datagen") EXPECT_TRUE(wrote && st.st_size > 0);
            } else {
                refusedOne = true;
                EXPECT_EQ(r.exit.status, 1);
                EXPECT_TRUE(r.out.empty()) << r.out[0];
                ASSERT_EQ(r.err.size(), 1u);
                EXPECT_EQ(r.err[0].rfind(std::string(p.name) + ": this processor lacks ", 0), 0u) << r.err[0];
                EXPECT_NE(r.err[0].find("; use " + bestProgram() + " instead"), std::string::npos) << r.err[0];
                EXPECT_FALSE(wrote);
            }
        }
    }
    std::remove(out.c_str());
    std::remove(fens.c_str());
    if (!refusedOne) GTEST_SKIP() << "this processor runs every program: the refusal is not seen";
}
