/*
 * Checks the 32-byte training record codec, the settings parser and whole generation runs, the
 * last by running the generator on a scratch file and reading back what it wrote. The fixture
 * prepares the search and its table once, and the tests share that state. Small helpers build a
 * cheap configuration, play it and return the file's bytes or its separate records, so runs can be
 * compared by value. A run adds to a record file that already exists, so tests that need a fresh
 * one delete the path first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "datagen/datagen.h"
#include "nnue/current.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/tt.h"
#include "test_setup.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {
// A file name of this process alone: test runs of other builds may share the
// temporary directory at the same time.
std::string scratchPath(const char *stem) {
    return ::testing::TempDir() + stem + "-" + std::to_string(currentProcessId()) + ".bin";
}

class Datagen : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test, so a
    // test must not leave global search state changed for the next one.
    static void SetUpTestSuite() {
        testSetup();
        initSearch();
        initTT(16);
    }
};

std::string placementAndTurn(const std::string &fen) {
    // Board and side to move: the two fields a record keeps exactly.
    const size_t first = fen.find(' ');
    // The second search starts one past the first space, so the cut falls at the second:
    // "8/8/8/4k3/8/8/8/K7 b - - 17 60" becomes "8/8/8/4k3/8/8/8/K7 b". With fewer than two spaces
    // the search finds nothing and the whole text is returned.
    return fen.substr(0, fen.find(' ', first + 1));
}

// Takes each position from board to record to bytes and back, then to FEN. Castling rights and the
// en-passant square are not compared; the halfmove counter is checked as a field of its own.
TEST_F(Datagen, RecordsRoundTripThroughTheirBytes) {
    const char *fens[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "8/8/8/4k3/8/8/8/K7 b - - 17 60",  // two pieces
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 3 12",
        "QQQQQQQQ/QQQQQQQQ/8/8/8/k7/qqqqqqqq/K6q w - - 0 1",  // 32 pieces, high codes
    };
    for (const char *fen : fens) {
        Board board;
        boardFromFEN(&board, fen, 0);
        // The values are picked to use both bytes of their fields: -1234 is 0xFB2E in 16 bits,
        // stored as 0x2E then 0xFB, and 301 is 45 + 1 * 256, stored as 45 then 1. A codec that
        // dropped a high byte or the sign would show here.
        const TrainingRecord r = makeTrainingRecord(&board, -1234, RESULT_WIN, 301);
        uint8_t bytes[RECORD_BYTES];
        encodeTrainingRecord(&r, bytes);
        // Little-endian fields at fixed offsets
        EXPECT_EQ(bytes[24] | (bytes[25] << 8), (uint16_t)(int16_t)-1234) << fen;
        EXPECT_EQ(bytes[28] | (bytes[29] << 8), 301) << fen;
        EXPECT_EQ(bytes[27], board.turn) << fen;

        TrainingRecord back;
        ASSERT_TRUE(decodeTrainingRecord(bytes, &back)) << fen;
        EXPECT_EQ(back.score, -1234);
        EXPECT_EQ(back.result, RESULT_WIN);
        EXPECT_EQ(back.ply, 301);
        EXPECT_EQ(back.halfmove, board.halfMoveCounter);
        char text[128];
        trainingRecordToFEN(&back, text);
        EXPECT_EQ(placementAndTurn(text), placementAndTurn(fen));
    }
}

// Starts from a record that decodes and spoils one byte at a time, so each refusal can only come
// from the field named in its case.
TEST_F(Datagen, MalformedRecordsAreRefused) {
    Board board;
    boardFromFEN(&board, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0);
    const TrainingRecord r = makeTrainingRecord(&board, 10, RESULT_DRAW, 9);
    uint8_t good[RECORD_BYTES];
    encodeTrainingRecord(&r, good);
    struct Case {
        const char *what;
        int offset;
        uint8_t value;
    };
    // The men's codes are packed two to a byte from offset 8, low half first. The position has
    // three men, so the black king, the third, is the low half of byte 9. The masks keep the other
    // half as it was, so only one man changes in each of the first two cases.
    const Case cases[] = {
        {"piece code 12", 8, (uint8_t)(0xC0 | (good[8] & 15))},
        {"no black king (king becomes queen)", 9, (uint8_t)((good[9] & 0xF0) | 10)},
        {"result 3", 26, 3},
        {"side 2", 27, 2},
    };
    TrainingRecord out;
    // The unspoiled record has to decode first, or the refusals below would prove nothing.
    ASSERT_TRUE(decodeTrainingRecord(good, &out));
    for (const Case &c : cases) {
        uint8_t bad[RECORD_BYTES];
        memcpy(bad, good, sizeof(bad));
        bad[c.offset] = c.value;
        EXPECT_FALSE(decodeTrainingRecord(bad, &out)) << c.what;
    }
    uint8_t full[RECORD_BYTES];
    // The codes fill bytes 8 to 23, room for 32 men, so a board with all 64 squares occupied
    // cannot be described and must not make the decoder read on past them.
    memset(full, 0xFF, sizeof(full));  // 64 pieces
    EXPECT_FALSE(decodeTrainingRecord(full, &out));
}

// Plays three games into a new file and returns its records in file order, each as a string of raw
// bytes, so that callers can sort and compare them. The file is removed before the run, since old
// records would be appended to, and again afterwards. Without a network the hand-written
// evaluation plays.
std::vector<std::string> generate(const char *path, int threads, uint64_t seed, const char *network = nullptr) {
    std::remove(path);
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.network = network;
    c.output = path;
    c.threads = threads;
    c.games = 3;
    c.nodes = 400;
    c.openingNodes = 400;
    c.seed = seed;
    c.hashMB = 2;
    c.progressSeconds = 3600;
    EXPECT_EQ(runDatagen(&c), 0);
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A size that is no multiple of a record means a partial write. The loop below stops before
    // such a tail, so each string it stores has full length.
    EXPECT_EQ(all.size() % RECORD_BYTES, 0u);
    std::vector<std::string> records;
    for (size_t i = 0; i + RECORD_BYTES <= all.size(); i += RECORD_BYTES)
        records.push_back(all.substr(i, RECORD_BYTES));
    std::remove(path);
    return records;
}

// Games of one seed are the same whether played one after another or side by
// side on threads with their own tables (the order in the file may differ);
// another seed plays other games.
TEST_F(Datagen, ASeedFixesTheGamesOnAnyNumberOfThreads) {
    const std::string path = scratchPath("datagen_test");
    std::vector<std::string> one = generate(path.c_str(), 1, 7);
    std::vector<std::string> again = generate(path.c_str(), 1, 7);
    std::vector<std::string> three = generate(path.c_str(), 3, 7);
    std::vector<std::string> other = generate(path.c_str(), 1, 8);
    // Two empty lists would compare equal, so the run must first have kept a fair number of
    // positions.
    ASSERT_GT(one.size(), 20u);
    // Compared before any sorting: on one thread the order of the records must repeat too.
    EXPECT_EQ(one, again);
    std::sort(one.begin(), one.end());
    std::sort(three.begin(), three.end());
    EXPECT_EQ(one, three);
    // Sorted like the first list, so that a difference means other records and not just another
    // order.
    std::sort(other.begin(), other.end());
    EXPECT_NE(one, other);

    // Every kept position passes the filters that can be seen in it: a legal
    // position, side to move not in check, no mate or tablebase score, a
    // result, and a ply past the random opening.
    for (const std::string &bytes : one) {
        TrainingRecord r;
        ASSERT_TRUE(decodeTrainingRecord((const uint8_t *)bytes.data(), &r));
        char fen[128];
        trainingRecordToFEN(&r, fen);
        Board board;
        boardFromFEN(&board, fen, 0);
        EXPECT_EQ(boardValidationError(&board), nullptr) << fen;
        EXPECT_EQ(board.kingAttackers, 0u) << fen;
        EXPECT_LT(std::abs((int)r.score), TB_WIN_BOUND) << fen;
        EXPECT_LE(r.result, RESULT_WIN);
        // The helper leaves the opening lengths at their defaults, so this bound depends on them.
        EXPECT_GE(r.ply, 8);
    }
}

// With a network the games are the network's: other scores, other moves.
// A network that cannot be loaded ends the run before any game.
TEST_F(Datagen, GamesCanBePlayedWithTheNetwork) {
    const std::string path = scratchPath("datagen_network");
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.output = path.c_str();
    c.network = "/nonexistent-directory/net.nnue";
    EXPECT_EQ(runDatagen(&c), 1);
    // The skip comes after the failed load above, so a build without a network still tests that
    // part.
    if (!hasEmbeddedNetwork()) GTEST_SKIP() << "this build carries no network";
    std::vector<std::string> handWritten = generate(path.c_str(), 1, 7);
    std::vector<std::string> network = generate(path.c_str(), 1, 7, "<embedded>");
    ASSERT_GT(network.size(), 20u);
    // Seed, thread count and node limits are the same in both runs, so only the evaluation can
    // account for the difference.
    EXPECT_NE(handWritten, network);
    // The next run without a network is hand-written again
    EXPECT_EQ(generate(path.c_str(), 1, 7), handWritten);
}

// Every setting reaches its own field.
TEST_F(Datagen, EverySettingSetsItsField) {
    // The numbers all differ from each other, so a value stored in the wrong field cannot pass
    // unnoticed. The output file comes first and has no keyword; the rest are pairs of name and
    // value.
    std::istringstream line(
        "out.bin threads 3 nodes 11 games 12 positions 13 seed 14 hash 15 minplies 5 maxplies 6 openingscore 17 "
        "openingnodes 18 openings 19 progress 20 seconds 21 syzygy /tb network <embedded> format games chess960 22");
    std::vector<std::string> words{std::istream_iterator<std::string>(line), {}};
    std::vector<char *> argv;
    // The pointers lead into the strings of words, which must therefore stay alive and unchanged
    // while argv is in use.
    for (std::string &w : words) argv.push_back(w.data());
    DatagenConfig c;
    ASSERT_TRUE(parseDatagenArguments((int)argv.size(), argv.data(), &c));
    EXPECT_STREQ(c.output, "out.bin");
    EXPECT_EQ(c.threads, 3);
    EXPECT_EQ(c.nodes, 11u);
    EXPECT_EQ(c.games, 12u);
    EXPECT_EQ(c.positions, 13u);
    EXPECT_EQ(c.seed, 14u);
    EXPECT_EQ(c.hashMB, 15);
    EXPECT_EQ(c.openingMinPlies, 5);
    EXPECT_EQ(c.openingMaxPlies, 6);
    EXPECT_EQ(c.openingMaxScore, 17);
    EXPECT_EQ(c.openingNodes, 18u);
    EXPECT_EQ(c.openingsOnly, 19u);
    EXPECT_EQ(c.progressSeconds, 20.0);
    EXPECT_EQ(c.maxSeconds, 21.0);
    EXPECT_STREQ(c.syzygyPath, "/tb");
    EXPECT_STREQ(c.network, "<embedded>");
    EXPECT_EQ(c.format, DATAGEN_GAMES);
    EXPECT_EQ(c.chess960PerMille, 22);
}

// A refused argument is named with what was wanted.
TEST_F(Datagen, ArgumentsAreCheckedAndAppendedRunsGrowTheFile) {
    struct Case {
        std::vector<const char *> args;
        const char *error;  // standard error; empty when accepted
    };
    // The accepted rows sit on the limits and the refused ones often just past them, such as hash
    // 4096 and 4097. A lone "colour" lacks a value while "colour white" is unknown, so the missing
    // value is noticed before the name is looked up. "minplies 11" alone clashes with a maximum of
    // 10 that no argument gave: the parser fills in the defaults itself.
    const Case cases[] = {
        {{"out.bin"}, ""},
        {{"out.bin", "threads", "4", "nodes", "8000", "seed", "12", "games", "9"}, ""},
        {{"out.bin", "threads", "1024", "hash", "4096", "openingscore", "30000", "progress", "86400", "openings",
          "1000000000", "seed", "4611686018427387904", "format", "records"},
         ""},
        {{"out.bin", "threads", "+1", "games", "0", "minplies", "0", "maxplies", "0", "chess960", "0"}, ""},
        {{"out.bin", "chess960", "1000"}, ""},
        {{}, "datagen: no output file\n"},
        {{""}, "datagen: no output file\n"},
        {{"--help"}, "datagen: output file \"--help\" looks like an option (write ./--help for such a file)\n"},
        {{"out.bin", "threads"}, "datagen: threads needs a value\n"},
        {{"out.bin", "colour"}, "datagen: colour needs a value\n"},
        {{"out.bin", "threads", "0"}, "datagen: threads wants a whole number from 1 to 1024, not \"0\"\n"},
        {{"out.bin", "hash", "4097"}, "datagen: hash wants a whole number from 2 to 4096, not \"4097\"\n"},
        {{"out.bin", "nodes", "12x"},
         "datagen: nodes wants a whole number from 1 to 4611686018427387904, not \"12x\"\n"},
        {{"out.bin", "seed", "-1"}, "datagen: seed wants a whole number from 0 to 4611686018427387904, not \"-1\"\n"},
        {{"out.bin", "games", ""}, "datagen: games wants a whole number from 0 to 4611686018427387904, not \"\"\n"},
        {{"out.bin", "openings", "1000000001"},
         "datagen: openings wants a whole number from 1 to 1000000000, not \"1000000001\"\n"},
        {{"out.bin", "progress", "0"}, "datagen: progress wants a whole number from 1 to 86400, not \"0\"\n"},
        {{"out.bin", "chess960", "1001"}, "datagen: chess960 wants a whole number from 0 to 1000, not \"1001\"\n"},
        {{"out.bin", "chess960", "-5"}, "datagen: chess960 wants a whole number from 0 to 1000, not \"-5\"\n"},
        {{"out.bin", "chess960", "0.5"}, "datagen: chess960 wants a whole number from 0 to 1000, not \"0.5\"\n"},
        {{"out.bin", "format", "pgn"}, "datagen: format is records or games, not \"pgn\"\n"},
        {{"out.bin", "colour", "white"}, "datagen: unknown setting \"colour\"\n"},
        {{"out.bin", "Threads", "2"}, "datagen: unknown setting \"Threads\"\n"},
        {{"out.bin", "minplies", "12", "maxplies", "10"}, "datagen: minplies 12 is above maxplies 10\n"},
        {{"out.bin", "minplies", "11"}, "datagen: minplies 11 is above maxplies 10\n"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        DatagenConfig config;
        testing::internal::CaptureStderr();
        // For the row without arguments the count is 0 and data() may be null, so the parser has
        // to look at the count before it reads a first argument.
        const int ok = parseDatagenArguments((int)argv.size(), argv.data(), &config);
        const std::string error = testing::internal::GetCapturedStderr();
        // Names the row in a failure message; back() on an empty vector would be undefined, hence
        // the separate case.
        const std::string last = c.args.empty() ? "(none)" : c.args.back();
        // The right side is 1 for an empty error text and 0 otherwise, so the parser must return
        // exactly those values.
        EXPECT_EQ(ok, !*c.error) << last;
        EXPECT_EQ(error, c.error) << last;
    }

    const std::string path = scratchPath("datagen_append");
    std::remove(path.c_str());
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.output = path.c_str();
    c.games = 1;
    c.nodes = c.openingNodes = 300;
    c.hashMB = 2;
    ASSERT_EQ(runDatagen(&c), 0);
    std::ifstream first(path, std::ios::binary | std::ios::ate);
    // Opened at its end, the stream's position is the file size. It has to be read here, before
    // the second run makes the file grow.
    const auto size1 = (long long)first.tellg();
    c.seed = 2;
    ASSERT_EQ(runDatagen(&c), 0);
    std::ifstream second(path, std::ios::binary | std::ios::ate);
    EXPECT_GT(size1, 0);
    EXPECT_GT((long long)second.tellg(), size1);
    std::remove(path.c_str());

    c.output = "/nonexistent-directory/out.bin";
    EXPECT_EQ(runDatagen(&c), 1);
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell a missing file
// from an empty one.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const std::string &bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before a following run opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A cheap configuration for tests to adjust. It keeps a pointer into path, so the caller's string
// must outlive the configuration and must not be a temporary.
DatagenConfig quickGames(const std::string &path, uint64_t games) {
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.output = path.c_str();
    c.games = games;
    c.nodes = c.openingNodes = 300;
    c.hashMB = 2;
    c.progressSeconds = 3600;
    return c;
}

// A file is never left with part of a record, and never replaced: a torn
// tail (an interrupted copy) is cut back before games are appended, and the
// openings mode refuses a file that exists.
TEST_F(Datagen, RecordFilesStayWholeAndAreNeverReplaced) {
    const std::string path = scratchPath("datagen_torn");
    DatagenConfig c = quickGames(path, 1);
    std::remove(path.c_str());
    ASSERT_EQ(runDatagen(&c), 0);
    const std::string whole = readAll(path);
    ASSERT_GT(whole.size(), 0u);
    writeAll(path, whole + std::string("torn!", 5));

    DatagenTotals totals;
    c.seed = 2;
    ASSERT_EQ(runDatagen(&c, &totals), 0);
    const std::string grown = readAll(path);
    // The totals cover the second run alone. The sum comes out only if the five torn bytes were
    // removed first; had they stayed, each later record would also start five bytes off.
    EXPECT_EQ(grown.size(), whole.size() + totals.positions * RECORD_BYTES);
    EXPECT_EQ(grown.substr(0, whole.size()), whole);
    for (size_t i = 0; i + RECORD_BYTES <= grown.size(); i += RECORD_BYTES) {
        TrainingRecord r;
        EXPECT_TRUE(decodeTrainingRecord((const uint8_t *)grown.data() + i, &r)) << "record " << i / RECORD_BYTES;
    }

    // Still aimed at the file just grown, so the openings run must refuse it and leave its bytes
    // as they are.
    DatagenConfig openings = quickGames(path, 0);
    openings.openingsOnly = 3;
    EXPECT_EQ(runDatagen(&openings), 1);
    EXPECT_EQ(readAll(path), grown);
    std::remove(path.c_str());

    // In a new file the openings come in index order, whatever the threads.
    const std::string list1 = scratchPath("datagen_openings1"), list3 = scratchPath("datagen_openings3");
    std::remove(list1.c_str());
    std::remove(list3.c_str());
    openings.output = list1.c_str();
    openings.openingsOnly = 6;
    ASSERT_EQ(runDatagen(&openings, &totals), 0);
    // In the openings mode the games total counts openings.
    EXPECT_EQ(totals.games, 6u);
    openings.output = list3.c_str();
    openings.threads = 3;
    ASSERT_EQ(runDatagen(&openings), 0);
    const std::string text = readAll(list1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(readAll(list3), text);
    std::remove(list1.c_str());
    std::remove(list3.c_str());

    // Counts no run could meet are refused before anything is allocated.
    const char *tooMany[] = {"o.txt", "openings", "4611686018427387904"};
    // The value is 2 to the power 62, which seed accepts; openings stops at 1000000000.
    EXPECT_FALSE(parseDatagenArguments(3, const_cast<char **>(tooMany), &c));
}

// Settings no opening can meet (here the one position of no plies, which
// no search scores within 0 cp) fail the run instead of searching forever,
// in both modes, and leave no record.
TEST_F(Datagen, SettingsNoOpeningMeetsFailTheRun) {
    const std::string path = scratchPath("datagen_noopening");
    // With 0 the run plays its two games; with 2 it only lists openings.
    for (uint64_t openingsOnly : {0, 2}) {
        std::remove(path.c_str());
        DatagenConfig c = quickGames(path, 2);
        c.openingsOnly = openingsOnly;
        c.threads = 2;
        c.openingMinPlies = c.openingMaxPlies = 0;
        c.openingMaxScore = 0;
        c.openingNodes = 1;
        DatagenTotals totals;
        EXPECT_EQ(runDatagen(&c, &totals), 1) << "openings " << openingsOnly;
        EXPECT_EQ(totals.games, 0u);
        // Holds whether the failed run left an empty file or none at all.
        EXPECT_EQ(readAll(path), "");
    }
    std::remove(path.c_str());
}

#if !defined(_WIN32)
// A write that fails part-way (here the file-size limit, as a full disk
// would) is cut back to the games before it, only those are counted, and
// the error says why.
TEST_F(Datagen, AFailedWriteLeavesWholeGamesAndCountsOnlyThem) {
    const std::string path = scratchPath("datagen_full");
    std::remove(path.c_str());
    // Forty games need more room than the limit below allows, so the run has to hit it part-way.
    DatagenConfig c = quickGames(path, 40);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Seven bytes beyond 400 records puts the limit inside a record: 400 * 32 + 7 = 12807. Only
    // the soft limit is lowered, so the saved one can be restored without privileges.
    small.rlim_cur = 400 * RECORD_BYTES + 7;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the run can then report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    DatagenTotals totals;
    testing::internal::CaptureStderr();
    const int status = runDatagen(&c, &totals);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Limit and handler belong to the whole process, so both are put back before the checks, which
    // may end the test early or write output of their own.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find("cannot write \"" + path + "\": " + strerror(EFBIG)), std::string::npos) << errors;
    const std::string bytes = readAll(path);
    EXPECT_GT(totals.games, 0u);
    EXPECT_LT(totals.games, 40u);
    // Ties the file to the totals: records from the game that failed to fit must be gone, even
    // those that were written whole.
    EXPECT_EQ(bytes.size(), totals.positions * RECORD_BYTES);
    std::remove(path.c_str());
}
#endif

}  // namespace
