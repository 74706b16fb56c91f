#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "search/thread.h"
#include "tablebase/syzygy.h"
#include "syzygy_dir.h"
#include "test_setup.h"

namespace {


class Syzygy : public ::testing::Test {
protected:
    void SetUp() override { testSetup(); }
    void TearDown() override { tablebasesInit("<empty>"); }
};

unsigned probe(const char *fen) {
    Board board;
    boardFromFEN(&board, fen, 0);
    return tablebasesProbeWDL(&board, 0, 1);
}

struct RootFilterOutcome {
    std::string output;
    std::set<std::string> rejected;
    SearchLimits limits;
    unsigned verdict;
};

RootFilterOutcome rootFilter(const char *fen) {
    RootFilterOutcome out;
    memset(&out.limits, 0, sizeof(out.limits));
    Board board;
    boardFromFEN(&board, fen, 0);
    testing::internal::CaptureStdout();
    out.verdict = tablebasesProbeDTZ(&board, out.limits.rejectedRootMoves);
    out.output = testing::internal::GetCapturedStdout();

    // (An illegal position has no move list to compare with.)
    Move legal[MOVE_LIST_SIZE];
    bool valid = boardValidationError(&board) == nullptr;
    int count = valid ? genAllLegalMoves(&board, legal) : 0;
    for (int i = 0; i < MAX_MOVES; i++) {
        Move m = out.limits.rejectedRootMoves[i];
        if (m == NONE_MOVE) continue;
        char text[8];
        moveToString(m, text, 0);
        out.rejected.insert(text);
        // The root search skips a move by comparing it with the generated
        // ones, so the encoding has to match the generator's exactly.
        bool found = !valid;
        for (int j = 0; j < count; j++) found |= legal[j] == m;
        EXPECT_TRUE(found) << fen << ": rejected move " << text << " is not a generated move";
    }
    // The search's producer reports the rejected moves; the table is silent.
    EXPECT_EQ(out.output, "") << fen;
    return out;
}

// Makes a folder of links to a few of the shared table files.
std::string linkFolder(const std::string &dir, const std::vector<std::string> &files) {
    char tmpl[] = "/tmp/veltrane_tb_XXXXXX";
    std::string folder = mkdtemp(tmpl);
    for (const auto &f : files) {
        std::string target = dir + "/" + f;
        struct stat st;
        if (stat(target.c_str(), &st) == 0)
            EXPECT_EQ(symlink(target.c_str(), (folder + "/" + f).c_str()), 0);
        else  // a name the set does not have: an empty file of that name
            close(open((folder + "/" + f).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    return folder;
}

void removeFolder(const std::string &folder, const std::vector<std::string> &files) {
    for (const auto &f : files) unlink((folder + "/" + f).c_str());
    rmdir(folder.c_str());
}

const char *WdlNames[] = {"Loss", "BlessedLoss", "Draw", "CursedWin", "Win"};

struct WdlCase {
    const char *fen;
    unsigned expected;
};

// Expected classes as the standalone probing tool reports them.
const WdlCase WdlCases[] = {
    {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", TB_RESULT_WIN},    {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", TB_RESULT_LOSS},
    {"8/8/8/8/8/8/8/1k1K1B2 w - - 0 1", TB_RESULT_DRAW}, {"8/8/8/8/8/8/8/KRrk4 w - - 0 1", TB_RESULT_DRAW},
    {"8/8/8/8/8/8/8/KR1k2r1 b - - 0 1", TB_RESULT_LOSS}, {"8/8/8/8/8/8/8/K1Rkr3 b - - 0 1", TB_RESULT_WIN},
    {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", TB_RESULT_WIN},  {"4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", TB_RESULT_DRAW},
    {"7k/8/8/8/8/8/P7/K7 b - - 0 1", TB_RESULT_LOSS},    {"8/8/8/8/8/8/8/KNNk4 w - - 0 1", TB_RESULT_DRAW},
    {"8/8/8/8/8/5N2/N7/1K1k4 w - - 0 1", TB_RESULT_WIN}, {"8/8/8/8/8/8/8/KBNk4 w - - 0 1", TB_RESULT_WIN},
    {"8/8/8/8/8/8/8/KBNk4 b - - 0 1", TB_RESULT_DRAW},   {"8/8/8/8/8/8/8/KQ1k2r1 b - - 0 1", TB_RESULT_LOSS},
    {"8/8/8/8/8/8/8/KQrk4 w - - 0 1", TB_RESULT_DRAW},   {"8/8/8/8/8/8/P1p5/K2k4 w - - 0 1", TB_RESULT_LOSS},
    {"8/8/8/8/8/8/P1p5/K2k4 b - - 0 1", TB_RESULT_WIN},  {"8/8/8/8/8/8/6p1/KN1k4 w - - 0 1", TB_RESULT_LOSS},
    {"8/8/8/8/8/8/2p5/KB1k4 b - - 0 1", TB_RESULT_WIN},
};

std::string findProgram(const char *name) {
    for (const char *dir : {"/usr/games/", "/usr/bin/", "/usr/local/bin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Runs the standalone probing tool on one position and returns the value of
// its WDL tag ("" when it gives none).
std::string oracleWdl(const std::string &program, const std::string &dir, const char *fen) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::string pathArg = "--path=" + dir;
        execl(program.c_str(), program.c_str(), pathArg.c_str(), fen, (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    size_t at = text.find("[WDL \"");
    if (at == std::string::npos) return "";
    at += 6;
    return text.substr(at, text.find('"', at) - at);
}

}  // namespace

TEST_F(Syzygy, LoadsTheSharedSetAndReleasesIt) {
    REQUIRE_TABLES(dir);
    EXPECT_EQ(tablebasesInit(dir.c_str()), 35);
    EXPECT_EQ(syzygy::TB_LARGEST, 4);
    EXPECT_EQ(probe("8/8/8/4k3/8/8/8/KQ6 w - - 0 1"), (unsigned)TB_RESULT_WIN);

    // ';' separates directories; a missing one and a repeated one change nothing.
    std::string list = "/nonexistent/veltrane;" + dir + ";" + dir;
    EXPECT_EQ(tablebasesInit(list.c_str()), 35);
    EXPECT_EQ(syzygy::TB_LARGEST, 4);
    EXPECT_EQ(probe("8/8/8/4k3/8/8/8/KQ6 b - - 0 1"), (unsigned)TB_RESULT_LOSS);

    // Released tables must never be probed; the library would crash.
    for (const char *release : {"<empty>", ""}) {
        EXPECT_EQ(tablebasesInit(dir.c_str()), 35);
        EXPECT_EQ(tablebasesInit(release), 0) << "'" << release << "'";
        EXPECT_EQ(syzygy::TB_LARGEST, 0);
        EXPECT_EQ(probe("8/8/8/4k3/8/8/8/KQ6 w - - 0 1"), TB_RESULT_FAILED);
        RootFilterOutcome root = rootFilter("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
        EXPECT_TRUE(root.rejected.empty());
    }

    // Loading again after a release works.
    EXPECT_EQ(tablebasesInit(dir.c_str()), 35);
    EXPECT_EQ(probe("8/8/8/8/8/8/8/KRrk4 w - - 0 1"), (unsigned)TB_RESULT_DRAW);
}

TEST_F(Syzygy, FolderWithoutTablesLoadsNothing) {
    testSetup();
    EXPECT_EQ(tablebasesInit("/nonexistent/veltrane"), 0);
    EXPECT_EQ(syzygy::TB_LARGEST, 0);
    EXPECT_EQ(tablebasesInit("/nonexistent/a;/nonexistent/b;;"), 0);
    EXPECT_EQ(syzygy::TB_LARGEST, 0);
    EXPECT_EQ(probe("8/8/8/4k3/8/8/8/KQ6 w - - 0 1"), TB_RESULT_FAILED);
}

TEST_F(Syzygy, CountsOnlyTheWdlFilesOfKnownTables) {
    REQUIRE_TABLES(dir);
    // DTZ files alone, names the other way round and unknown names do not count.
    const std::vector<std::string> files = {"KQvK.rtbw", "KRvK.rtbz", "KvKQ.rtbw", "KRvKQ.rtbw", "KXvK.rtbw"};
    std::string folder = linkFolder(dir, files);
    EXPECT_EQ(tablebasesInit(folder.c_str()), 1);
    EXPECT_EQ(syzygy::TB_LARGEST, 3);
    EXPECT_EQ(probe("8/8/8/4k3/8/8/8/KQ6 w - - 0 1"), (unsigned)TB_RESULT_WIN);
    // Four men are more than the largest loaded table.
    EXPECT_EQ(probe("8/8/8/8/8/8/8/KRrk4 w - - 0 1"), TB_RESULT_FAILED);

    // The largest piece count comes from the tables found in any folder.
    // (A probe also looks up the tables its captures lead to.)
    const std::vector<std::string> more = {"KRvKR.rtbw", "KRvK.rtbw"};
    std::string second = linkFolder(dir, more);
    std::string list = folder + ";" + second;
    EXPECT_EQ(tablebasesInit(list.c_str()), 3);
    EXPECT_EQ(syzygy::TB_LARGEST, 4);
    EXPECT_EQ(probe("8/8/8/8/8/8/8/KRrk4 w - - 0 1"), (unsigned)TB_RESULT_DRAW);

    tablebasesInit("<empty>");
    removeFolder(folder, files);
    removeFolder(second, more);
}

TEST_F(Syzygy, WdlResults) {
    REQUIRE_TABLES(dir);
    ASSERT_EQ(tablebasesInit(dir.c_str()), 35);
    for (const auto &c : WdlCases) EXPECT_EQ(probe(c.fen), c.expected) << c.fen;
}

TEST_F(Syzygy, WdlResultsAgreeWithTheStandaloneProbe) {
    REQUIRE_TABLES(dir);
    std::string program = findProgram("fathom");
    if (program.empty()) GTEST_SKIP() << "standalone probing tool 'fathom' not installed (apt-get install fathom)";
    ASSERT_EQ(tablebasesInit(dir.c_str()), 35);
    for (const auto &c : WdlCases) {
        unsigned ours = probe(c.fen);
        ASSERT_LE(ours, 4u) << c.fen;
        EXPECT_EQ(oracleWdl(program, dir, c.fen), WdlNames[ours]) << c.fen;
    }
}

TEST_F(Syzygy, ProbeRefusesPositionsItCannotAnswer) {
    REQUIRE_TABLES(dir);
    ASSERT_EQ(tablebasesInit(dir.c_str()), 35);
    struct Case {
        const char *fen;
        bool answers;
    };
    const Case cases[] = {
        // en-passant square: only the root probe may see it
        {"8/8/8/K2pP2k/8/8/8/8 w - d6 0 1", false},
        {"8/8/8/K2pP2k/8/8/8/8 w - - 0 1", true},
        // fifty-move counter
        {"8/8/8/4k3/8/8/8/KQ6 w - - 7 40", false},
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 40", true},
        // castling right
        {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", false},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", true},
        // five men with four-man tables
        {"8/8/8/4k3/8/8/8/KQRB4 w - - 0 1", false},
        // the side not to move in check: illegal, and fatal to the library
        {"8/8/8/8/8/8/2k5/K1Q5 w - - 0 1", false},
        {"8/8/8/8/8/8/2k5/K1Q5 b - - 0 1", true},
    };
    for (const auto &c : cases) {
        unsigned r = probe(c.fen);
        if (c.answers)
            EXPECT_LE(r, 4u) << c.fen;
        else
            EXPECT_EQ(r, TB_RESULT_FAILED) << c.fen;
    }
}

TEST_F(Syzygy, RootFilterRejectsMovesThatChangeTheResult) {
    REQUIRE_TABLES(dir);
    ASSERT_EQ(tablebasesInit(dir.c_str()), 35);
    struct Case {
        const char *fen;
        std::set<std::string> rejected;
        unsigned verdict;
    };
    const unsigned none = TB_RESULT_FAILED;
    const Case cases[] = {
        // winning root: the two queen moves that hang her draw
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", {"b1e4", "b1f5"}, TB_RESULT_WIN},
        // under-promotions to a lone minor piece only draw
        {"7k/P7/8/8/8/8/8/K7 w - - 0 1", {"a7a8n", "a7a8b"}, TB_RESULT_WIN},
        // only the pawn push wins; the en-passant capture draws
        {"k7/8/8/3pP3/8/8/8/K7 w - d6 0 1", {"a1b1", "a1a2", "a1b2", "e5d6"}, TB_RESULT_WIN},
        // drawing root: king moves lose, the en-passant capture holds
        {"8/8/4k3/3pP3/8/8/8/K7 w - d6 0 1", {"a1b1", "a1a2", "a1b2"}, TB_RESULT_DRAW},
        // lost root: every move loses alike
        {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", {}, TB_RESULT_LOSS},
        // checkmated and stalemated roots are left alone
        {"k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", {}, none},
        {"k7/8/1QK5/8/8/8/8/8 b - - 0 1", {}, none},
        // castling rights and illegal positions are never asked about
        {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", {}, none},
        {"8/8/8/8/8/8/2k5/K1Q5 w - - 0 1", {}, none},
    };
    for (const auto &c : cases) {
        RootFilterOutcome root = rootFilter(c.fen);
        EXPECT_EQ(root.rejected, c.rejected) << c.fen;
        EXPECT_EQ(root.verdict, c.verdict) << c.fen;
    }
}

// Loading opens every table through a probe of a quiet position of its
// material; there must be one for every name, or that table would be left
// to open during a search. The names must also be exactly the library's
// 1511 (up to seven men), so that no file the library opens goes unchecked.
TEST(SyzygyNames, EveryTableNameHasAQuietPosition) {
    testSetup();
    const std::vector<std::string> names = tablebaseNames();
    EXPECT_EQ(names.size(), 1511u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const auto &stem : names) {
        SCOPED_TRACE(stem);
        Board board;
        ASSERT_TRUE(tablebaseQuietPosition(stem, &board));
        EXPECT_EQ(boardValidationError(&board), nullptr);
        EXPECT_EQ(board.kingAttackers, 0u);
        Move noisy[MAX_MOVES];
        EXPECT_EQ(genAllNoisyMoves(&board, noisy), 0);
        EXPECT_EQ(board.pieces[PAWN] & (RANK_1 | RANK_8), 0u) << "a pawn on a back rank";
        // The board holds exactly the men of the name.
        int colour = WHITE;
        int want[2][6] = {};
        for (char c : stem) {
            if (c == 'v')
                colour = BLACK;
            else
                want[colour][strchr("PNBRQK", c) - "PNBRQK"]++;
        }
        for (int c = WHITE; c <= BLACK; c++)
            for (int t = PAWN; t <= KING; t++)
                EXPECT_EQ(popcount(board.pieces[t] & board.colours[c]), want[c][t]) << c << " " << t;
    }
}
