// Loading endgame tables: many threads probing tables nobody touched before,
// and table directories holding files that are not what their names say.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "../syzygy_dir.h"

namespace {

const int T = 20000;

}  // namespace

// Every engine is fresh, so each search is the first to reach the tables its
// position simplifies into, from many threads at once.
TEST(SyzygyFiles, ManyThreadsProbeTablesNoSearchTouchedBefore) {
    REQUIRE_TABLES(dir);
    const char *positions[] = {
        "position fen 2k5/5p2/5K2/8/8/N2p4/8/8 w - - 0 1",
        "position fen 8/2r5/8/3k4/8/2B1K3/4P3/8 w - - 0 1",
        "position fen 8/8/8/4k3/8/8/1p6/KQR5 w - - 0 1",
        "position fen 8/8/1n6/3k4/8/2BPK3/8/8 b - - 0 1",
    };
    for (int round = 0; round < 8; round++) {
        const char *position = positions[round % 4];
        SCOPED_TRACE(position);
        EngineProcess engine;
        ASSERT_TRUE(engine.start());
        bool ok = false;
        engine.transcript({"setoption name Threads value 12", "setoption name SyzygyPath value " + dir, position},
                          T * timeScale(), &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(engine.send("go movetime 300"));
        std::string best;
        ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best));
        EXPECT_TRUE(parseBestmove(best, nullptr, nullptr)) << best;
        ASSERT_TRUE(engine.send("quit"));
        ExitResult r = engine.waitExit(T * timeScale());
        EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << "status " << r.status;
    }
}

namespace {

namespace fs = std::filesystem;

// A scratch directory, removed with everything in it at the end of the test.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        char pattern[] = "/tmp/veltrane-test-tables-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

void writeBytes(const fs::path &file, size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    std::ofstream(file, std::ios::binary) << bytes;
}

int countPrefix(const std::vector<std::string> &lines, const std::string &prefix) {
    int n = 0;
    for (const auto &l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

// Each kind of bad file is refused by name and reason, the count says only
// what really loaded, and the good table beside them still works, WDL and
// DTZ alike.
TEST(SyzygyFiles, BadFilesAreRefusedAndTheCountIsHonest) {
    REQUIRE_TABLES(dir);
    ScratchDir scratch;
    const fs::path d = scratch.path, shared = dir;
    fs::copy_file(shared / "KQvK.rtbw", d / "KQvK.rtbw");
    fs::copy_file(shared / "KQvK.rtbz", d / "KQvK.rtbz");
    fs::copy_file(shared / "KQvK.rtbw", d / "KRvK.rtbw");    // another material's table
    fs::copy_file(shared / "KRvKP.rtbw", d / "KRvKN.rtbw");  // pawns where the name has none
    fs::copy_file(shared / "KQvK.rtbw", d / "KBvK.rtbz");    // WDL table under a DTZ name
    ASSERT_EQ(mkfifo((d / "KPvK.rtbw").c_str(), 0600), 0);   // opening it would block
    std::ofstream(d / "KNvK.rtbw").flush();                  // empty
    writeBytes(d / "KQvKQ.rtbw", 64 * 10 + 16, 7);           // a table's size, no magic number
    fs::create_directory(d / "KRvKR.rtbw");                  // not a file at all
    fs::create_symlink(d / "missing", d / "KRvKB.rtbw");     // dangling link

    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    auto lines = engine.transcript({"setoption name SyzygyPath value " + d.string()}, T * timeScale(), &ok);
    ASSERT_TRUE(ok) << "loading hung";
    const char *refused[] = {"KRvK.rtbw", "KRvKN.rtbw", "KBvK.rtbz",  "KPvK.rtbw",
                             "KNvK.rtbw", "KQvKQ.rtbw", "KRvKR.rtbw", "KRvKB.rtbw"};
    for (const char *name : refused)
        EXPECT_EQ(countPrefix(lines, "info string refusing tablebase file " + (d / name).string() + ": it "), 1)
            << name;
    EXPECT_EQ(countPrefix(lines, "info string refusing"), 8);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "info string found 1 tablebases");

    // The WDL table probes in the search, the DTZ table filters the root.
    ASSERT_TRUE(engine.send("position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1"));
    ASSERT_TRUE(engine.send("go depth 6"));
    std::vector<std::string> before;
    std::string best;
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best, &before));
    EXPECT_EQ(countPrefix(before, "info string ignoring "), 2);
    // The refused rook table is not probed, and nothing breaks.
    ASSERT_TRUE(engine.send("position fen 8/8/8/4k3/8/8/8/KR6 w - - 0 1"));
    ASSERT_TRUE(engine.send("go depth 6"));
    before.clear();
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best, &before));
    EXPECT_EQ(countPrefix(before, "info string ignoring "), 0);

    // A set of nothing but broken files loads nothing and says so.
    lines = engine.transcript(
        {"setoption name SyzygyPath value " + (d / "KRvKR.rtbw").string() + ";" + d.string() + "/KNvK.rtbw"},
        T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "info string found 0 tablebases");

    // The links the engine made to the good files go when it ends.
    const pid_t pid = engine.pid();
    ASSERT_TRUE(engine.send("quit"));
    ExitResult r = engine.waitExit(T * timeScale());
    EXPECT_TRUE(r.exited && !r.signalled && r.status == 0);
    const std::string mine = "veltrane-tables-" + std::to_string(pid) + "-";
    const char *tmp = std::getenv("TMPDIR");
    for (const auto &entry : fs::directory_iterator(tmp && *tmp ? tmp : "/tmp"))
        EXPECT_NE(entry.path().filename().string().rfind(mine, 0), 0u) << entry.path();
}

// Both separators work, and a directory list of any length is read whole.
TEST(SyzygyFiles, DirectoryListsWithEitherSeparatorOfAnyLength) {
    REQUIRE_TABLES(dir);
    std::string longList;
    while (longList.size() < 20000) longList += "/nonexistent/" + std::string(100, 'd') + ";";
    const std::string lists[] = {"/nonexistent:" + dir, "/nonexistent;" + dir + ":/nowhere", longList + dir};
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    for (const auto &list : lists) {
        bool ok = false;
        auto lines = engine.transcript({"setoption name SyzygyPath value " + list}, T * timeScale(), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "info string found 35 tablebases") << list.substr(0, 80);
        EXPECT_TRUE(lines[1] == "info string set SyzygyPath to " + list) << lines[1].substr(0, 80);
    }
}
