// Malformed input of every kind must leave the engine alive and answering.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// Drives a live engine process through its standard input with text no well-behaved GUI would
// send, and judges it by its replies. Garbage builds each line from nested generators that share
// one random engine, so every draw shifts all later ones and a seed stands for a whole run.
// harmless then drops the lines that could end the session or ask for too much work, judging them
// by what effective says the engine will read. One test sends such lines in batches and wants an
// answer after each; the other plays a very long run of knight moves. Timeouts are in
// milliseconds, stretched by timeScale().
const int T = 30000;

// The command as the engine's line reader sees it: cut at the first '\r'
// (the line end is trimmed there) or NUL (the end of the text), without the
// spaces and tabs at its end.
std::string effective(const std::string &line) {
    // The length 2 is needed: without it the string would be built only up to the NUL, and NUL
    // would not be searched for.
    size_t end = line.find_first_of(std::string("\r\0", 2));
    // "quit \rabc" becomes "quit " here and "quit" after the loop below.
    std::string e = end == std::string::npos ? line : line.substr(0, end);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.pop_back();
    return e;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

class Garbage {
public:
    explicit Garbage(unsigned seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be above zero, as it is the divisor; the unsigned remainder cannot
    // come out negative.
    int below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    // Mixes plain small values with ones at the edges of integer types: -2147483649 is one below
    // the 32-bit int range, 4294967296 is 2^32 and would wrap to 0 in 32 bits, and the run of
    // nines overflows 64 bits too.
    std::string number() {
        switch (below(6)) {
        case 0: return std::to_string(below(10));
        case 1: return "-" + std::to_string(below(100000));
        case 2: return "99999999999999999999999";
        case 3: return "-2147483649";
        case 4: return std::to_string(below(5000));
        default: return "4294967296";
        }
    }

    // Nine choices on an eight-wide board: file 'i' and rank '9' lie just outside it, so texts
    // such as "i9a1" occur among well-formed moves. One in four gets a suffix, where 'x' names no
    // piece.
    std::string moveText() {
        std::string m;
        m += static_cast<char>('a' + below(9));
        m += static_cast<char>('1' + below(9));
        m += static_cast<char>('a' + below(9));
        m += static_cast<char>('1' + below(9));
        if (below(4) == 0) m += "qrbnkx"[below(6)];
        return m;
    }

    std::string fenLike() {
        static const char chars[] = "pnbrqkPNBRQK0123456789/ -wbKQkqHAha";
        std::string f;
        int n = 1 + below(90);
        // The - 1 leaves out the literal's closing NUL.
        for (int i = 0; i < n; i++) f += chars[below(sizeof chars - 1)];
        return f;
    }

    std::string bytes() {
        std::string b;
        int n = 1 + below(40);
        for (int i = 0; i < n; i++) {
            char c = static_cast<char>(below(256));
            // A newline would split this into two commands, and the second would reach the engine
            // without passing harmless on its own.
            if (c == '\n') c = '\r';
            b += c;
        }
        return b;
    }

    std::string word() {
        // Order matters: the last case of word() pairs one of the first ten entries, the
        // parameters of go, with a number.
        static const char *words[] = {"wtime",    "btime",       "winc",   "binc",    "movestogo", "depth", "movetime",
                                      "infinite", "searchmoves", "ponder", "fen",     "startpos",  "moves", "name",
                                      "value",    "true",        "false",  "<empty>", "",          " "};
        switch (below(6)) {
        case 0: return words[below(sizeof words / sizeof *words)];
        case 1: return number();
        case 2: return moveText();
        case 3: return fenLike();
        case 4: return bytes();
        default: return words[below(10)] + std::string(" ") + number();
        }
    }

    std::string tail() {
        std::string t;
        int n = below(8);
        // About one word in five is glued to the text before it, which also garbles the prefix
        // that line() puts in front.
        for (int i = 0; i < n; i++) t += (below(5) ? " " : "") + word();
        return t;
    }

    // One random input line. Lines that would end the session or start
    // unbounded work (quit, deep perft, huge Hash or Threads) are made only in
    // their harmless forms.
    std::string line() {
        static const char *prefixes[] = {
            "uci",
            "isready",
            "ucinewgame",
            "position",
            "position startpos",
            "position fen ",
            "position startpos moves ",
            "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves ",
            "go",
            "go ",
            "ponderhit",
            "stop",
            "print",
            "setoption",
            "setoption name ",
            "setoption name MultiPV value ",
            "setoption name ContemptDrawPenalty value ",
            "setoption name ContemptComplexity value ",
            "setoption name MoveOverhead value ",
            "setoption name SyzygyProbeDepth value ",
            "setoption name UCI_Chess960 value ",
            "setoption name SyzygyPath value ",
            "",
            "UCI",
            "quit ",
        };
        switch (below(12)) {
        // Depths run from -3 to 3.
        case 0: return "perft " + std::to_string(below(7) - 3) + " " + tail();
        // The blank keeps a tail's digits from joining the size: "16" and
        // "384" would ask for the largest table or pool.
        case 1: return "setoption name Hash value " + std::to_string(below(40) - 8) + " " + tail();
        // Asks for -1 to 4 threads, so zero and a negative count are tried as well.
        case 2: return "setoption name Threads value " + std::to_string(below(6) - 1) + " " + tail();
        case 3: return bytes();
        default: return prefixes[below(sizeof prefixes / sizeof *prefixes)] + tail();
        }
    }

private:
    std::mt19937 rng_;
};

// The flags let through perft and size lines whose numbers line() has kept small. Only a bare
// "quit" is dropped, with or without trailing blanks; "quit 5" passes and must not end the
// session.
bool harmless(const std::string &line, bool generatedPerft, bool generatedSize) {
    std::string e = effective(line);
    if (e == "quit") return false;
    if (startsWith(e, "perft") && !generatedPerft) return false;
    if ((startsWith(e, "setoption name Hash value ") || startsWith(e, "setoption name Threads value "))
        && !generatedSize)
        return false;
    return true;
}

}  // namespace

TEST(Robustness, RandomMalformedLinesLeaveTheEngineAnswering) {
    unsigned seed = 20251222;
    // Text that is not a number reads as seed 0.
    if (const char *env = std::getenv("VELTRANE_FUZZ_SEED")) seed = static_cast<unsigned>(std::atol(env));
    Garbage g(seed);
    EngineProcess engine;
    ASSERT_TRUE(engine.start());

    const int batches = 200, perBatch = 20;
    for (int b = 0; b < batches; b++) {
        std::vector<std::string> batch;
        // Counts accepted lines, so a dropped one is replaced by another draw. The added "stop"
        // counts too: a go accepted as the 20th line makes a batch of 21.
        while (static_cast<int>(batch.size()) < perBatch) {
            std::string line = g.line();
            std::string e = effective(line);
            bool perftLine = startsWith(line, "perft ");
            bool sizeLine =
                startsWith(line, "setoption name Hash value ") || startsWith(line, "setoption name Threads value ");
            if (!harmless(line, perftLine, sizeLine)) continue;
            batch.push_back(line);
            // Any go, however garbled, is ended right away.
            if (startsWith(e, "go")) batch.push_back("stop");
        }
        bool ok = false;
        engine.transcript(batch, T * timeScale(), &ok);
        // The engine keeps its state between batches, so the cause may lie in an earlier one; the
        // seed replays them all.
        if (!ok) {
            std::string dump;
            for (const auto &l : batch) dump += "  [" + l + "]\n";
            FAIL() << "no readyok after batch " << b << " (seed " << seed << "):\n" << dump;
        }
    }
    bool ok = false;
    engine.transcript({"stop", "position startpos"}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    // No position set by the random lines may show through here.
    EXPECT_EQ(printedFen(engine, T * timeScale()), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    ASSERT_TRUE(engine.send("quit"));
    ExitResult r = engine.waitExit(T * timeScale());
    EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << r.status;
}

TEST(Robustness, LongRunsOfReversibleMoves) {
    // More plies without a capture or pawn move than the board's history
    // holds, then a search on top of them.
    std::string shuffle = "position startpos moves";
    // Each round brings all knights home, so the position and castling rights stay those of the
    // start while 160 * 4 = 640 plies pile up.
    for (int i = 0; i < 160; i++) shuffle += " g1f3 g8f6 f3g1 f6g8";
    EngineProcess engine;
    ASSERT_TRUE(engine.start());
    bool ok = false;
    auto lines = engine.transcript({shuffle}, T * timeScale(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(lines.empty());
    // 640 plies without a capture or pawn move, and move number 1 + 640 / 2 = 321.
    EXPECT_EQ(printedFen(engine, T * timeScale()), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 640 321");
    ASSERT_TRUE(engine.send("go depth 6"));
    std::string best;
    ASSERT_TRUE(engine.waitFor("bestmove", T * timeScale(), &best));
    EXPECT_TRUE(parseBestmove(best, nullptr, nullptr)) << best;
    ASSERT_TRUE(engine.send("quit"));
    ExitResult r = engine.waitExit(T * timeScale());
    EXPECT_TRUE(r.exited && !r.signalled && r.status == 0) << r.status;
}
