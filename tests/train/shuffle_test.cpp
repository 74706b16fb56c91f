// The shuffle on disk holds the validation share out by game: on files of
// made-up games (each record names its game in its score), every game must
// lie whole on one side, the held-out games must be the share of all of
// them, from every file alike, and the choice must hang on the seed alone.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "data.h"
#include "shuffle.h"

namespace {

namespace fs = std::filesystem;

// A position of game `game`: kings on a1 and h8 and men - 2 white pawns from
// a2 on.
Record recordOf(int game, int ply, int men) {
    TrainingRecord t{};
    t.occupied = 1ull | (1ull << 63);
    for (int i = 0; i < men - 2; i++) t.occupied |= 1ull << (8 + i);
    t.pieces[0] = 5;  // the white king; pawns are code 0
    const int black = men - 1;
    t.pieces[black / 2] |= (uint8_t)(11 << (4 * (black & 1)));
    t.score = (int16_t)game;
    t.result = 1;
    t.ply = (uint16_t)ply;
    Record r;
    encodeTrainingRecord(&t, r.bytes);
    return r;
}

struct Fixture {
    fs::path dir;
    std::vector<std::string> files;
    std::map<int, int> length;  // positions of each game
    std::map<int, int> fileOf;
};

// Games of 5 to 40 positions, from ply 6 to 8 on, losing a man a ply down
// to 8; every seventh starts at ply 300, after the one before it: only its
// 32 men tell it from that one.
Fixture makeGames(const std::string &name) {
    Fixture f;
    f.dir = fs::temp_directory_path() / ("veltrane-shuffle-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(f.dir);
    fs::create_directories(f.dir);
    std::mt19937_64 rng(7);
    int game = 0;
    for (const int games : {420, 180}) {  // expanded games, then an older record seed
        const std::string path = (f.dir / ("data-" + std::to_string(f.files.size()) + ".bin")).string();
        std::ofstream out(path, std::ios::binary);
        for (int g = 0; g < games; g++, game++) {
            const int n = 5 + (int)(rng() % 36);
            int ply = game % 7 == 6 ? 300 : 6 + (int)(rng() % 3);
            for (int i = 0; i < n; i++, ply += 1 + (int)(rng() % 3)) {
                const Record r = recordOf(game, ply, std::max(8, 32 - i));
                out.write((const char *)r.bytes, RECORD_BYTES);
            }
            f.length[game] = n;
            f.fileOf[game] = (int)f.files.size();
        }
        f.files.push_back(path);
    }
    return f;
}

std::vector<Record> readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Record> out;
    Record r;
    while (in.read((char *)r.bytes, RECORD_BYTES)) out.push_back(r);
    return out;
}
int gameOf(const Record &r) { return (int16_t)(r.bytes[24] | (r.bytes[25] << 8)); }

Settings shuffleSettings(const Fixture &f, const std::string &into, uint64_t seed, uint64_t chunk) {
    Settings s;
    s.data = f.files;
    s.shuffleInto = (f.dir / into).string();
    s.seed = seed;
    s.chunkRecords = chunk;
    s.validation = 0.1;
    return s;
}

TEST(ShuffleHoldOut, EveryGameWholeOnOneSideAndTheShareOfGames) {
    const Fixture f = makeGames("whole");
    ASSERT_TRUE(shuffleRecords(shuffleSettings(f, "a", 3, 2000)));
    ShuffledSet set;
    std::string why;
    ASSERT_TRUE(openShuffledSet((f.dir / "a").string(), &set, &why)) << why;

    std::map<int, int> inValidation, inTraining;
    for (const Record &r : readAll(f.dir / "a" / "validation.bin")) inValidation[gameOf(r)]++;
    for (const std::string &chunk : set.chunks)
        for (const Record &r : readAll(chunk)) inTraining[gameOf(r)]++;
    const int games = (int)f.length.size();
    const size_t held = inValidation.size();
    int both = 0, positions = 0;
    int heldByFile[2] = {0, 0};
    for (const auto &[game, n] : f.length) {
        const int v = inValidation.count(game) ? inValidation[game] : 0;
        const int t = inTraining.count(game) ? inTraining[game] : 0;
        both += v && t;
        EXPECT_EQ(v + t, n) << "game " << game;
        if (v) heldByFile[f.fileOf.at(game)]++, positions += v;
    }
    EXPECT_EQ(both, 0);
    EXPECT_EQ(held, (size_t)std::llround(0.1 * games));
    EXPECT_EQ((uint64_t)positions, set.validation);
    EXPECT_EQ(set.games, (uint64_t)games);
    EXPECT_EQ(set.heldGames, held);
    // 42 of the first file's 420 games and 18 of the second's 180 on
    // average, the old record seed held out as the new games are.
    EXPECT_GT(heldByFile[0], 25);
    EXPECT_GT(heldByFile[1], 6);
    fs::remove_all(f.dir);
}

TEST(ShuffleHoldOut, TheSeedAloneChoosesTheGames) {
    const Fixture f = makeGames("seed");
    ASSERT_TRUE(shuffleRecords(shuffleSettings(f, "a", 3, 2000)));
    ASSERT_TRUE(shuffleRecords(shuffleSettings(f, "b", 3, 500)));  // other chunks, the same games held out
    ASSERT_TRUE(shuffleRecords(shuffleSettings(f, "c", 4, 2000)));
    auto games = [&](const char *into) {
        std::set<int> out;
        for (const Record &r : readAll(f.dir / into / "validation.bin")) out.insert(gameOf(r));
        return out;
    };
    EXPECT_EQ(games("a"), games("b"));
    EXPECT_NE(games("a"), games("c"));
    EXPECT_EQ(games("a").size(), games("c").size());
    fs::remove_all(f.dir);
}

TEST(ShuffleHoldOut, GamesHeldOutOfACount) {
    struct {
        uint64_t games;
        double share;
        uint64_t held;
    } cases[] = {{0, 0.1, 0},  {1, 0.5, 0},      {100, 0, 0},      {2, 0.01, 1},    {3, 0.5, 2},
                 {10, 0.5, 5}, {1000, 0.01, 10}, {1049, 0.01, 10}, {1060, 0.01, 11}};
    for (const auto &c : cases) EXPECT_EQ(heldOutGames(c.games, c.share), c.held) << c.games << " " << c.share;
}

TEST(ShuffleHoldOut, GameStartsInARecordStream) {
    // Ply and men of each record, and whether it starts a game.
    struct {
        int ply, men;
        bool starts;
    } stream[] = {{8, 32, true},   {9, 32, false},  {12, 30, false}, {12, 30, true},  // the same ply again
                  {7, 32, true},   {40, 20, false}, {41, 21, true},                   // a man more
                  {300, 32, true}, {301, 2, false}};
    GameCut cut;
    for (const auto &r : stream)
        EXPECT_EQ(startsGame(&cut, recordOf(0, r.ply, r.men)), r.starts) << r.ply << " " << r.men;
}

}  // namespace
