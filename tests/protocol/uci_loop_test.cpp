// The command loop seen from outside: exact replies, silence for everything
// it does not know, line splitting, the board commands and perft.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

const int T = 5000;

std::vector<std::string> uciReply(const std::string &idName) {
    return {
        idName,
        "id author Veltrane developers",
        "option name Hash type spin default 16 min 2 max 65536",
        "option name Threads type spin default 1 min 1 max 2048",
        "option name MultiPV type spin default 1 min 1 max 256",
        "option name ContemptDrawPenalty type spin default 0 min -300 max 300",
        "option name ContemptComplexity type spin default 0 min -100 max 100",
        "option name MoveOverhead type spin default 100 min 0 max 10000",
        "option name SyzygyPath type string default <empty>",
        "option name SyzygyProbeDepth type spin default 0 min 0 max 127",
        "option name Ponder type check default false",
        "option name UCI_Chess960 type check default false",
        "uciok",
    };
}

// The ten options every GUI knows come first, exactly; options added since
// follow them, each once, before "uciok".
void expectUciReply(const std::vector<std::string> &reply, const std::string &idName) {
    const std::vector<std::string> expected = uciReply(idName);
    ASSERT_GE(reply.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(reply.begin(), reply.begin() + expected.size() - 1),
              std::vector<std::string>(expected.begin(), expected.end() - 1));
    EXPECT_EQ(reply.back(), "uciok");
    std::set<std::string> names;
    for (size_t i = 2; i + 1 < reply.size(); i++) {
        const std::string &line = reply[i];
        ASSERT_EQ(line.rfind("option name ", 0), 0u) << line;
        std::string name = line.substr(12, line.find(" type ") - 12);
        EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    }
}

const char *StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

}  // namespace

TEST(UciLoop, UciReplyOfEachBuild) {
    struct Build {
        const char *path;
        const char *idName;
    };
    std::vector<Build> builds = {
        {VELTRANE_ENGINE_GENERIC, "id name Veltrane " VELTRANE_VERSION},
        {VELTRANE_ENGINE, "id name Veltrane " VELTRANE_VERSION " (POPCNT)"},
        {VELTRANE_ENGINE_PEXT, "id name Veltrane " VELTRANE_VERSION " (PEXT)"},
    };
    // Elsewhere it refuses to start (tests/protocol/processor_test.cpp).
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        builds.push_back({VELTRANE_ENGINE_AVX512, "id name Veltrane " VELTRANE_VERSION " (AVX-512)"});
#endif
    for (const auto &b : builds) {
        SCOPED_TRACE(b.path);
        EngineProcess engine;
        ASSERT_TRUE(engine.start(b.path, {}));
        bool ok = false;
        // Nothing may be printed before the first command either.
        expectUciReply(engine.transcript({"uci"}, T * timeScale(), &ok), b.idName);
        EXPECT_TRUE(ok);
        ASSERT_TRUE(engine.send("quit"));
        ExitResult r = engine.waitExit(T * timeScale());
        EXPECT_TRUE(r.exited && !r.signalled && r.status == 0);
    }
}

TEST(UciLoop, CrLfLineEndsAreAccepted) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(engine.sendRaw("uci\r\nisready\r\n"));
    std::vector<std::string> lines;
    ASSERT_TRUE(engine.waitFor("readyok", T * timeScale(), nullptr, &lines));
    expectUciReply(lines, "id name Veltrane " VELTRANE_VERSION " (POPCNT)");
}

TEST(UciLoop, UnknownAndNearMissCommandsAreSilent) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    auto lines = engine.transcript({"UCI", " uci", "Isready", "isreadyx", "", "u ci", "   ", "hello world", "ponderhit",
                                    "stop", " quit", "quitx", "ucinewgamex", "setoption",
                                    "setoption name Nothing value 1", "position", "positionx"},
                                   T * timeScale(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(lines.empty()) << "first unexpected line: " << lines.front();
    // " quit" and "quitx" did not end the loop: the engine still answers.
    ASSERT_TRUE(engine.send("isready"));
    EXPECT_TRUE(engine.waitFor("readyok", T * timeScale()));
}

TEST(UciLoop, TrailingSpacesAndTabsNeverChangeACommand) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    expectUciReply(engine.transcript({"uci \t "}, T * timeScale(), &ok),
                   "id name Veltrane " VELTRANE_VERSION " (POPCNT)");
    ASSERT_TRUE(engine.sendRaw("isready\t\r\nposition startpos moves e2e4 \nprint  \n"));
    EXPECT_TRUE(engine.waitFor("readyok", T * timeScale()));
    std::string fenLine;
    EXPECT_TRUE(engine.waitFor("rnbqkbnr/pppp", T * timeScale(), &fenLine));
    EXPECT_EQ(fenLine, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    ASSERT_TRUE(engine.send("quit \t"));
    ExitResult r = engine.waitExit(T * timeScale());
    EXPECT_TRUE(r.exited && !r.signalled && r.status == 0);
}

TEST(UciLoop, PrintShowsStartPosition) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    const std::string sep = "     |----|----|----|----|----|----|----|----|";
    const std::string empty = "|    |    |    |    |    |    |    |    |";
    const std::vector<std::string> expected = {
        "",
        sep,
        "   8 |  r |  n |  b |  q |  k |  b |  n |  r |",
        sep,
        "   7 |  p |  p |  p |  p |  p |  p |  p |  p |",
        sep,
        "   6 " + empty,
        sep,
        "   5 " + empty,
        sep,
        "   4 " + empty,
        sep,
        "   3 " + empty,
        sep,
        "   2 | *P | *P | *P | *P | *P | *P | *P | *P |",
        sep,
        "   1 | *R | *N | *B | *Q | *K | *B | *N | *R |",
        sep,
        "        A    B    C    D    E    F    G    H",
        "",
        StartFen,
        "",
    };
    bool ok = false;
    // The engine starts in the start position; "position startpos" keeps it.
    EXPECT_EQ(engine.transcript({"print"}, T * timeScale(), &ok), expected);
    EXPECT_EQ(engine.transcript({"position startpos", "print"}, T * timeScale(), &ok), expected);
    // "print" is matched as a prefix.
    EXPECT_EQ(engine.transcript({"printme"}, T * timeScale(), &ok), expected);
}

TEST(UciLoop, PositionCommands) {
    struct Case {
        std::vector<std::string> commands;
        const char *fen;
        const char *refusal = nullptr;
    };
    const Case cases[] = {
        // The list stops at the first word that is not a legal move, and says
        // so: the moves after it would be played by the wrong side.
        {{"position startpos moves e2e4 e9e9 e7e5"},
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
         "info string move 2 of the list, e9e9, is not legal here; the moves before it are kept"},
        {{"position startpos moves e2e4 e7e5 e2e4 g8f6"},
         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
         "info string move 3 of the list, e2e4, is not legal here; the moves before it are kept"},
        {{"position startpos moves e2e4x e7e5"},
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
         "info string move 1 of the list, e2e4x, is not legal here; the moves before it are kept"},
        // Tabs and runs of spaces separate moves too.
        {{"position startpos moves\te2e4 \t e7e5"}, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {{"position startpos moves e2e4\te7e5"}, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"},
        {{"position fen 8/8/8/8/8/8/8/K6k w - - 0 1 moves a1a2"}, "8/8/8/8/8/8/K7/7k b - - 1 1"},
        // Without "fen" or "startpos" the moves go on top of the current board.
        {{"position startpos moves g1f3", "position moves g8f6"},
         "rnbqkb1r/pppppppp/5n2/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2"},
        // An empty move list and trailing fields after the six FEN fields.
        {{"position fen 4k3/8/8/8/8/8/8/4K2R w K - 3 40 moves"}, "4k3/8/8/8/8/8/8/4K2R w K - 3 40"},
        {{"position fen 4k3/8/8/8/8/8/8/4K2R w K - 3 40 extra words"}, "4k3/8/8/8/8/8/8/4K2R w K - 3 40"},
        // The en passant square is kept only when an enemy pawn can use it.
        {{"position fen 4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1 moves e2e4"}, "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1"},
        // Promotion letters are part of the move text.
        {{"position fen 8/1P6/8/8/8/8/8/K6k w - - 0 1 moves b7b8n"}, "1N6/8/8/8/8/8/8/K6k b - - 0 1"},
        {{"position fen 8/1P6/8/8/8/8/8/K6k w - - 0 1 moves b7b8"},
         "8/1P6/8/8/8/8/8/K6k w - - 0 1",
         "info string move 1 of the list, b7b8, is not legal here; the moves before it are kept"},
        // Castling text depends on the Chess960 setting at the time of "position".
        {{"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1"},
         "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
         "info string move 1 of the list, e1h1, is not legal here; the moves before it are kept"},
        {{"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1"}, "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
        {{"setoption name UCI_Chess960 value true", "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1 e8a8",
          "setoption name UCI_Chess960 value false"},
         "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2"},
        // The option only affects boards set up after it.
        {{"position startpos", "setoption name UCI_Chess960 value true"}, StartFen},
        {{"setoption name UCI_Chess960 value true", "position startpos", "setoption name UCI_Chess960 value false"},
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
        // A Chess960 start position with off-corner rooks switches the mode on by itself.
        {{"position fen nrbkqbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBKQBRN w GBgb - 0 1"},
         "nrbkqbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBKQBRN w GBgb - 0 1"},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.commands.back());
        bool ok = false;
        auto lines = engine.transcript(c.commands, T * timeScale(), &ok);
        ASSERT_TRUE(ok);
        // Besides the option replies, "position" speaks only of a bad move.
        std::vector<std::string> said;
        for (const auto &l : lines)
            if (l.rfind("info string set UCI_Chess960", 0) != 0) said.push_back(l);
        EXPECT_EQ(said, c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
        EXPECT_EQ(printedFen(engine, T * timeScale()), c.fen);
    }
}

TEST(UciLoop, PositionRefusesBoardsTheSearchCannotHandle) {
    const char *refused[] = {
        "position fen 8/8/8/8/8/8/8/8 w - - 0 1",                               // no kings at all
        "position fen 8/8/8/8/8/8/8/K7 w - - 0 1",                              // no black king
        "position fen k7/8/8/8/8/8/8/K6K w - - 0 1",                            // two white kings
        "position fen 4k3/8/8/8/8/8/4R3/4K3 w - - 0 1",                         // side not to move in check
        "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w kq - 0 1",  // white king missing
        // Placements that are not eight ranks of eight squares
        "position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "position fen 3knKqB02N2P4q0k w - - 0 1",
        "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/ w KQkq - 0 1",
        "position fen rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4",
        // Pawns on the first or last rank, of either colour
        "position fen pppPkppp/8/8/8/8/8/8/PPPpKPPP w - - 0 1",
        "position fen 4k2P/8/8/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/p3K3 b - - 0 1",
        // A side to move other than w or b
        "position fen 4k3/8/8/8/8/8/8/4K3 x - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/4K3 white - - 0 1",
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    const std::string kept = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    for (const char *line : refused) {
        SCOPED_TRACE(line);
        bool ok = false;
        auto lines = engine.transcript({"position startpos moves e2e4", line}, T * timeScale(), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("info string ", 0), 0u) << lines[0];
        EXPECT_EQ(printedFen(engine, T * timeScale()), kept);
    }
    // The side to move may be in check, of course.
    bool ok = false;
    auto lines = engine.transcript({"position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1"}, T * timeScale(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(printedFen(engine, T * timeScale()), "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
}

TEST(UciLoop, Perft) {
    struct Case {
        const char *position;
        const char *command;
        const char *count;
    };
    const Case cases[] = {
        {"position startpos", "perft 0", "1"},
        {"position startpos", "perft", "1"},
        {"position startpos", "perft 1", "20"},
        {"position startpos", "perft 2", "400"},
        {"position startpos", "perft 3", "8902"},
        {"position startpos", "perft 4", "197281"},
        {"position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "perft 3", "97862"},
        // Counts follow the board after the move list.
        {"position startpos moves e2e4 e7e5", "perft 2", "835"},
    };
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.position) + " / " + c.command);
        bool ok = false;
        auto lines = engine.transcript({c.position, c.command}, 30000 * timeScale(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(lines, std::vector<std::string>{c.count});
    }
}

TEST(UciLoop, LongLinesAreReadWhole) {
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    // No piece of a long line is ever read as a command of its own.
    ASSERT_TRUE(engine.send(std::string(8191, 'x') + "isready"));
    ASSERT_TRUE(engine.send(std::string(100000, 'x') + " isready"));
    // A position line with a long tail keeps its board.
    ASSERT_TRUE(engine.send("position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 " + std::string(9000, 'x')));
    ASSERT_TRUE(engine.send("isready"));
    std::vector<std::string> lines;
    std::string line;
    while (engine.readLine(line, 1000 * timeScale())) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"readyok"}));
    EXPECT_EQ(printedFen(engine, T * timeScale()), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");

    // Two thousand plies of moves, over ten thousand characters: every one
    // is played, and the search plays a legal move on top of them.
    std::string moves = "position startpos moves e2e4 e7e5";
    for (int i = 0; i < 500; i++) moves += " g1f3 g8f6 f3g1 f6g8";
    ASSERT_GT(moves.size(), 10000u);
    ASSERT_TRUE(engine.send(moves));
    EXPECT_EQ(printedFen(engine, T * timeScale()),
              "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 2000 1002");

    // A line beyond the bound is refused whole, with a reason, and nothing
    // of it is run.
    ASSERT_TRUE(engine.send("position startpos moves e2e4 " + std::string(2 << 20, ' ') + "e7e5"));
    bool ok = false;
    lines = engine.transcript({}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("info string input line longer than ", 0), 0u) << lines[0];
    EXPECT_EQ(printedFen(engine, T * timeScale()),
              "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 2000 1002");
}

TEST(UciLoop, QuitAndEndOfInputExitWithStatusZero) {
    {
        EngineProcess engine;
        ASSERT_TRUE(engine.start());
        ASSERT_TRUE(engine.send("quit"));
        ExitResult r = engine.waitExit(T * timeScale());
        EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << r.status;
    }
    {
        EngineProcess engine;
        ASSERT_TRUE(engine.start());
        ASSERT_TRUE(engine.send("isready"));
        ASSERT_TRUE(engine.waitFor("readyok", T * timeScale()));
        engine.closeInput();
        ExitResult r = engine.waitExit(T * timeScale());
        EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << r.status;
    }
    {
        // End of input in the middle of an unterminated line.
        EngineProcess engine;
        ASSERT_TRUE(engine.start());
        ASSERT_TRUE(engine.sendRaw("position startpos moves e2"));
        engine.closeInput();
        ExitResult r = engine.waitExit(T * timeScale());
        EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << r.status;
    }
}
