#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/move.h"
#include "board/movegen.h"
#include "datagen/datagen.h"
#include "datagen/games.h"
#include "platform/platform.h"
#include "search/search.h"
#include "search/tt.h"
#include "test_setup.h"

namespace {

std::string scratch(const char *stem) {
    return ::testing::TempDir() + stem + "-" + std::to_string(currentProcessId()) + ".bin";
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Games : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testSetup();
        initSearch();
        initTT(16);
    }
};

std::string play(const std::string &path, int format, int threads, uint64_t seed, uint64_t games,
                 DatagenTotals *totals = nullptr, const std::function<void(DatagenConfig *)> &adjust = {}) {
    std::remove(path.c_str());
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.output = path.c_str();
    c.format = format;
    c.threads = threads;
    c.games = games;
    c.nodes = c.openingNodes = 400;
    c.seed = seed;
    c.hashMB = 2;
    c.progressSeconds = 3600;
    if (adjust) adjust(&c);
    EXPECT_EQ(runDatagen(&c, totals), 0);
    const std::string bytes = readAll(path);
    std::remove(path.c_str());
    return bytes;
}

// Records of the games in bytes under filter; the status in *status.
std::string expand(const std::string &games, const PositionFilter &filter, ExpandTotals *totals, int *status = nullptr,
                   std::string *messages = nullptr) {
    const std::string in = scratch("games_in"), out = scratch("games_out");
    writeAll(in, games);
    std::remove(out.c_str());
    testing::internal::CaptureStderr();
    const int s = expandGames(in.c_str(), out.c_str(), &filter, totals);
    const std::string text = testing::internal::GetCapturedStderr();
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, 0) << text;
    if (messages) *messages = text;
    const std::string records = readAll(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return records;
}

Move findMove(Board *board, const char *text) {
    Move moves[MOVE_LIST_SIZE];
    const int count = genAllLegalMoves(board, moves);
    for (int i = 0; i < count; i++) {
        char name[8];
        moveToString(moves[i], name, board->chess960);
        if (!strcmp(name, text)) return moves[i];
    }
    ADD_FAILURE() << text << " is not legal";
    return NONE_MOVE;
}

// A game frame from fen and moves (UCI text, or raw moves), scores 10 apart.
std::string frame(const char *fen, const std::vector<Move> &moves, int whiteResult = RESULT_DRAW, int startPly = 20,
                  int chess960 = 0) {
    Board board;
    boardFromFEN(&board, fen, chess960);
    std::vector<uint8_t> out(GAME_HEADER_MAX + 4 * moves.size() + 4);
    size_t size = 0;
    beginGame(out.data(), &size, &board, startPly);
    for (size_t i = 0; i < moves.size(); i++) appendGamePly(out.data(), &size, moves[i], 10 * (int)i);
    finishGame(out.data(), &size, whiteResult);
    return std::string((const char *)out.data(), size);
}

std::vector<Move> line(const char *fen, std::vector<const char *> texts, int chess960 = 0) {
    Board board;
    boardFromFEN(&board, fen, chess960);
    std::vector<Move> moves;
    for (const char *t : texts) {
        moves.push_back(findMove(&board, t));
        UndoInfo undo;
        applyMove(&board, moves.back(), &undo);
    }
    return moves;
}

// The point of the format: expanding a seed's games gives the very records
// the record format writes for that seed, byte for byte, and the games of a
// seed are the same bytes on any number of threads.
TEST_F(Games, ExpandedGamesAreTheRecordsOfTheSameSeed) {
    const std::string path = scratch("games_seed");
    DatagenTotals recordTotals, gameTotals;
    const std::string records = play(path, DATAGEN_RECORDS, 1, 7, 4, &recordTotals);
    const std::string games = play(path, DATAGEN_GAMES, 1, 7, 4, &gameTotals);
    ASSERT_GT(records.size(), 40u * RECORD_BYTES);
    EXPECT_EQ(play(path, DATAGEN_GAMES, 3, 7, 4), games);
    EXPECT_NE(play(path, DATAGEN_GAMES, 1, 8, 4), games);
    EXPECT_EQ(gameTotals.games, 4u);
    EXPECT_EQ(gameTotals.positions, recordTotals.positions);
    // A few bytes a kept position instead of 32.
    EXPECT_LT(games.size(), records.size() / 4);

    ExpandTotals totals;
    const PositionFilter filter = defaultPositionFilter();
    EXPECT_EQ(expand(games, filter, &totals), records);
    EXPECT_EQ(totals.games, 4u);
    EXPECT_EQ(totals.positions * RECORD_BYTES, records.size());
    EXPECT_EQ(totals.bytesRead, games.size());

    // Other filters, no new games: everything, or only past ply 40.
    const PositionFilter all = {1, 1, 0, 32767};
    ExpandTotals everything;
    const std::string allRecords = expand(games, all, &everything);
    EXPECT_EQ(allRecords.size(), everything.plies * RECORD_BYTES);
    EXPECT_GT(everything.positions, totals.positions);
    PositionFilter late = filter;
    late.minPly = 40;
    ExpandTotals lateTotals;
    const std::string lateRecords = expand(games, late, &lateTotals);
    ASSERT_GT(lateTotals.positions, 0u);
    EXPECT_LT(lateTotals.positions, totals.positions);
    for (size_t i = 0; i < lateRecords.size(); i += RECORD_BYTES) {
        TrainingRecord r;
        ASSERT_TRUE(decodeTrainingRecord((const uint8_t *)lateRecords.data() + i, &r));
        EXPECT_GE(r.ply, 40);
    }
}

// What a start position needs beyond its men: side to move, castling
// rights (also of Chess960 rooks), the en-passant pawn and the counters.
TEST_F(Games, StartPositionsSurviveTheirEncoding) {
    const char *fens[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 11",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b Kq - 3 11",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 11",
        "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 11",
        "1rk2r2/pppppppp/8/8/8/8/PPPPPPPP/1RK2R2 w FBfb - 5 11",
        "8/8/8/4k3/8/8/8/K7 b - - 99 11",
    };
    for (const char *fen : fens) {
        const std::string bytes = frame(fen, {}, RESULT_WIN);
        size_t length = 0;
        ASSERT_EQ(checkGameFrame((const uint8_t *)bytes.data(), bytes.size(), &length), GAME_WHOLE) << fen;
        EXPECT_EQ(length, bytes.size());
        Board board, original;
        boardFromFEN(&original, fen, 0);
        GameView view;
        const char *error = nullptr;
        ASSERT_TRUE(decodeGame((const uint8_t *)bytes.data(), &board, &view, &error)) << fen << ": " << error;
        char text[128], want[128];
        boardToFEN(&board, text);
        boardToFEN(&original, want);
        EXPECT_STREQ(text, want);
        EXPECT_EQ(board.hash, original.hash) << fen;
        EXPECT_EQ(view.whiteResult, RESULT_WIN);
        EXPECT_EQ(view.startPly, 20);
    }
}

// Castling by the Chess960 rules, from FEN and a 960 move, and the men it
// must leave: the king and rook of one wing, where the king stays, where the
// two trade squares, where the king passes the square of the other rook;
// and rooks in the corners, where only the game's Chess960 bit says that
// castling is written king takes rook.
TEST_F(Games, Chess960CastlesReplayThroughTheirGames) {
    struct Case {
        const char *fen, *castle, *reply, *after;  // after: the placement once castled
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/RK5R w HA - 0 11", "b1a1", "e8e7", "4k3/8/8/8/8/8/8/2KR3R"},
        {"4k3/8/8/8/8/8/8/R5KR w HA - 0 11", "g1h1", "e8e7", "4k3/8/8/8/8/8/8/R4RK1"},
        {"4k3/8/8/8/8/8/8/R4KR1 w GA - 0 11", "f1g1", "e8e7", "4k3/8/8/8/8/8/8/R4RK1"},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 b GBgb - 0 11", "e8b8", "b1a1",
         "2kr2r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1"},
        {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w HAha - 0 11", "e1h1", "e8d8",
         "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R4RK1"},
    };
    for (const Case &c : cases) {
        const std::vector<Move> moves = line(c.fen, {c.castle, c.reply}, 1);
        ASSERT_EQ(moveType(moves[0]), CASTLE_MOVE) << c.fen;
        const std::string bytes = frame(c.fen, moves, RESULT_DRAW, 20, 1);

        Board board;
        GameView view;
        const char *error = nullptr;
        ASSERT_TRUE(decodeGame((const uint8_t *)bytes.data(), &board, &view, &error)) << c.fen << ": " << error;
        char text[128];
        boardToFEN(&board, text);
        EXPECT_STREQ(text, c.fen);
        EXPECT_EQ(board.chess960, 1) << c.fen;

        ExpandTotals totals;
        const std::string records = expand(bytes, {1, 1, 0, 32767}, &totals);
        ASSERT_EQ(records.size(), 2u * RECORD_BYTES) << c.fen;
        TrainingRecord r;
        ASSERT_TRUE(decodeTrainingRecord((const uint8_t *)records.data() + RECORD_BYTES, &r));
        char fen[128];
        trainingRecordToFEN(&r, fen);
        EXPECT_EQ(std::string(fen).substr(0, strlen(c.after) + 1), std::string(c.after) + " ") << c.fen;
    }
}

// What is wrong with fen as a Chess960 start position ("" when nothing):
// one arrangement of the eight men for both sides, bishops on squares of
// both colours, the king between the rooks, the pawns in front, White to
// move and castling written as the rooks' files.
std::string chess960StartError(const std::string &fen) {
    std::vector<std::string> fields, ranks;
    std::istringstream words(fen);
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.size() != 6) return "not six fields";
    std::istringstream placement(fields[0]);
    for (std::string r; std::getline(placement, r, '/');) ranks.push_back(r);
    if (ranks.size() != 8 || ranks[1] != "pppppppp" || ranks[6] != "PPPPPPPP") return "pawns";
    for (int i = 2; i < 6; i++)
        if (ranks[i] != "8") return "middle ranks";
    const std::string back = ranks[7];
    std::string mirrored = back, sorted = back;
    for (char &ch : mirrored) ch = (char)tolower(ch);
    std::sort(sorted.begin(), sorted.end());
    if (mirrored != ranks[0]) return "the sides differ";
    if (sorted != "BBKNNQRR") return "the men";
    const size_t b1 = back.find('B'), b2 = back.rfind('B'), r1 = back.find('R'), r2 = back.rfind('R'),
                 k = back.find('K');
    if ((b1 + b2) % 2 == 0) return "bishops on one colour";
    if (!(r1 < k && k < r2)) return "the king is not between the rooks";
    std::string castling = fields[2], want = {char('A' + r1), char('A' + r2), char('a' + r1), char('a' + r2)};
    std::sort(castling.begin(), castling.end());
    std::sort(want.begin(), want.end());
    if (castling != want) return "castling " + fields[2];
    if (fields[1] != "w" || fields[3] != "-") return "side or en passant";
    return "";
}

// The numbering every Chess960 list uses, and all 960 arrangements.
TEST_F(Games, TheChess960StartsAreAllNineHundredSixty) {
    const std::pair<int, const char *> known[] = {
        {0, "BBQNNRKR"}, {1, "BQNBNRKR"}, {518, "RNBQKBNR"}, {959, "RKRNNQBB"}};
    char fen[100];
    for (const auto &[number, back] : known) {
        chess960StartFEN(number, fen);
        std::string white(fen, 8);
        for (char &ch : white) ch = (char)toupper(ch);
        EXPECT_EQ(white, back) << number;
    }
    std::set<std::string> seen;
    for (int n = 0; n < 960; n++) {
        chess960StartFEN(n, fen);
        EXPECT_EQ(chess960StartError(fen), "") << n << ": " << fen;
        seen.insert(fen);
        Board board;
        EXPECT_EQ(boardFromFEN(&board, fen, 1), nullptr) << fen;
        EXPECT_EQ(popcount(board.castleRooks), 4) << fen;
    }
    EXPECT_EQ(seen.size(), 960u);
}

// A run with only Chess960 games: each starts from a Chess960 arrangement
// (no random plies here, so the file shows it), its castles are those rules'
// ones, and its games replay to the very records of the same seed.
TEST_F(Games, Chess960GamesStartFromTheirArrangementsAndReplay) {
    const std::string path = scratch("games_960");
    const auto allChess960 = [](DatagenConfig *c) {
        c->chess960PerMille = 1000;
        c->openingMinPlies = c->openingMaxPlies = 0;
    };
    DatagenTotals gameTotals;
    const std::string games = play(path, DATAGEN_GAMES, 2, 11, 8, &gameTotals, allChess960);
    const std::string records = play(path, DATAGEN_RECORDS, 1, 11, 8, nullptr, allChess960);
    ASSERT_EQ(gameTotals.games, 8u);

    std::set<std::string> arrangements;
    int castles = 0;
    Move legal[MOVE_LIST_SIZE];
    for (size_t at = 0, length = 0; at < games.size(); at += length) {
        ASSERT_EQ(checkGameFrame((const uint8_t *)games.data() + at, games.size() - at, &length), GAME_WHOLE);
        Board board;
        GameView view;
        const char *error = nullptr;
        ASSERT_TRUE(decodeGame((const uint8_t *)games.data() + at, &board, &view, &error)) << error;
        char fen[128];
        boardToFEN(&board, fen);
        EXPECT_EQ(chess960StartError(fen), "") << fen;
        EXPECT_EQ(board.chess960, 1);
        EXPECT_EQ(view.startPly, 0);
        arrangements.insert(std::string(fen).substr(0, 8));
        for (int i = 0; i + 1 < view.plies; i++) {
            const Move move = gamePlyMove(&view, i);
            const int count = genAllLegalMoves(&board, legal);
            ASSERT_NE(std::find(legal, legal + count, move), legal + count) << fen;
            if (moveType(move) == CASTLE_MOVE) {
                // King to the c or g file, the rook beside it on the inside.
                const int side = board.turn, rank = side == WHITE ? 0 : 7;
                const bool kingside = moveTo(move) > moveFrom(move);
                castles++;
                UndoInfo undo;
                applyMove(&board, move, &undo);
                EXPECT_EQ(board.squares[square(rank, kingside ? 6 : 2)], makePiece(KING, side)) << fen;
                EXPECT_EQ(board.squares[square(rank, kingside ? 5 : 3)], makePiece(ROOK, side)) << fen;
                EXPECT_EQ(board.castleRooks & board.colours[side], 0u) << fen;
            } else {
                UndoInfo undo;
                applyMove(&board, move, &undo);
            }
            boardTrimHistory(&board);
        }
    }
    EXPECT_GT(arrangements.size(), 4u);
    EXPECT_GT(castles, 0);

    ExpandTotals totals;
    EXPECT_EQ(expand(games, defaultPositionFilter(), &totals), records);
    EXPECT_EQ(totals.refused, 0u);
    EXPECT_EQ(totals.positions, gameTotals.positions);
}

// A share of the games: the others start from the standard position, and
// the opening lines write each Chess960 start's castling as its rooks' files.
TEST_F(Games, AShareOfTheOpeningsAreChess960Starts) {
    const std::string path = scratch("openings_960");
    std::remove(path.c_str());
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.output = path.c_str();
    c.openingsOnly = 200;
    c.openingMinPlies = c.openingMaxPlies = 0;
    c.openingNodes = 50;
    c.chess960PerMille = 250;
    c.hashMB = 2;
    c.progressSeconds = 3600;
    ASSERT_EQ(runDatagen(&c), 0);
    std::istringstream lines(readAll(path));
    std::remove(path.c_str());
    int standard = 0, chess960 = 0;
    for (std::string fen; std::getline(lines, fen);) {
        if (!fen.empty() && fen.back() == '\r') fen.pop_back();  // a text file, as Windows writes one
        if (fen == StartPosition)
            standard++;
        else {
            EXPECT_EQ(chess960StartError(fen), "") << fen;
            chess960++;
        }
    }
    EXPECT_EQ(standard + chess960, 200);
    EXPECT_GT(chess960, 25);
    EXPECT_LT(chess960, 75);
}

// A game whose move is not legal where it is played, or whose start
// position is none, is refused by its offset; the games around it are read.
TEST_F(Games, GamesWithIllegalMovesAreRefusedByTheirOffset) {
    const char *start = StartPosition;
    const std::string good = frame(start, line(start, {"e2e4", "e7e5", "g1f3"}));
    // Black's reply played twice: the second one is White's turn.
    std::vector<Move> illegal = line(start, {"d2d4", "d7d5"});
    illegal.push_back(illegal[1]);
    const std::string bad = frame(start, illegal);
    const std::string noKing = frame("4k3/8/8/8/8/8/8/4K3 w - - 0 1", {});
    std::string twoKings = noKing;
    // The black king's code (11) becomes a white king's (5): two white kings.
    twoKings[GAME_FIXED_BYTES] = (char)((twoKings[GAME_FIXED_BYTES] & 0x0F) | 0x50);
    const uint32_t crc = gameChecksum((const uint8_t *)twoKings.data(), twoKings.size() - 4);
    for (int i = 0; i < 4; i++) twoKings[twoKings.size() - 4 + i] = (char)(crc >> (8 * i));

    ExpandTotals totals;
    int status = 0;
    std::string messages;
    const std::string records = expand(good + bad + twoKings + good, {1, 1, 0, 32767}, &totals, &status, &messages);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(totals.games, 2u);
    EXPECT_EQ(totals.refused, 2u);
    EXPECT_EQ(records.size(), 2 * 3 * (size_t)RECORD_BYTES);
    EXPECT_NE(messages.find("at offset " + std::to_string(good.size()) + " is refused: its move 3"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("at offset " + std::to_string(good.size() + bad.size()) + " is refused: its start"),
              std::string::npos)
        << messages;
}

// A torn tail (wherever the cut falls) is read up to the last whole game and
// cut back before a run appends; a damaged game is never read past, named
// with where whole games start again, and a run does not append to it.
TEST_F(Games, TornAndDamagedFilesAreReadOnlyAsFarAsTheyAreWhole) {
    const std::string path = scratch("games_damaged");
    const std::string games = play(path, DATAGEN_GAMES, 1, 3, 3);
    ExpandTotals whole;
    const std::string wholeRecords = expand(games, defaultPositionFilter(), &whole);
    ASSERT_EQ(whole.games, 3u);

    // The offsets of the games.
    std::vector<size_t> starts;
    for (size_t at = 0, length = 0; at < games.size(); at += length) {
        ASSERT_EQ(checkGameFrame((const uint8_t *)games.data() + at, games.size() - at, &length), GAME_WHOLE);
        starts.push_back(at);
    }
    const size_t last = starts[2];
    for (size_t cut : {last + 2, last + 9, last + 30, games.size() - 1}) {
        ExpandTotals totals;
        int status = -1;
        std::string messages;
        const std::string records = expand(games.substr(0, cut), defaultPositionFilter(), &totals, &status, &messages);
        EXPECT_EQ(status, 0) << cut;
        EXPECT_EQ(totals.games, 2u) << cut;
        EXPECT_EQ(records, wholeRecords.substr(0, records.size())) << cut;
        EXPECT_NE(messages.find("torn game"), std::string::npos) << messages;
    }

    // A run appending to a torn file cuts it back to its whole games first.
    writeAll(path, games.substr(0, last + 30));
    DatagenConfig c;
    defaultDatagenConfig(&c);
    c.output = path.c_str();
    c.format = DATAGEN_GAMES;
    c.games = 1;
    c.nodes = c.openingNodes = 400;
    c.seed = 3;
    c.hashMB = 2;
    c.progressSeconds = 3600;
    testing::internal::CaptureStderr();
    EXPECT_EQ(runDatagen(&c), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cut back to its 2 whole games"), std::string::npos);
    EXPECT_EQ(readAll(path), games.substr(0, last) + games.substr(0, starts[1]));

    // One byte of the middle game's moves changed.
    std::string damaged = games;
    damaged[starts[1] + 40] ^= 0x10;
    ExpandTotals totals;
    int status = -1;
    std::string messages;
    const std::string records = expand(damaged, defaultPositionFilter(), &totals, &status, &messages);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(totals.games, 1u);
    EXPECT_EQ(records, wholeRecords.substr(0, records.size()));
    EXPECT_NE(messages.find("no game at offset " + std::to_string(starts[1])
                            + ", where whole games start again only "
                              "at offset "
                            + std::to_string(starts[2])),
              std::string::npos)
        << messages;
    writeAll(path, damaged);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runDatagen(&c), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nothing written"), std::string::npos);
    EXPECT_EQ(readAll(path), damaged);

    // Neither format is appended to a file of the other.
    const std::string records3 = play(path, DATAGEN_RECORDS, 1, 3, 1);
    writeAll(path, records3);
    EXPECT_EQ(runDatagen(&c), 1);
    EXPECT_EQ(readAll(path), records3);
    writeAll(path, games);
    c.format = DATAGEN_RECORDS;
    EXPECT_EQ(runDatagen(&c), 1);
    EXPECT_EQ(readAll(path), games);
    std::remove(path.c_str());

    // A missing input and an output that exists are refused, nothing written.
    const std::string exists = scratch("games_exists");
    writeAll(exists, "keep");
    ExpandTotals none;
    const PositionFilter filter = defaultPositionFilter();
    testing::internal::CaptureStderr();
    EXPECT_EQ(expandGames("/nonexistent-directory/games.bin", "-", &filter, &none), 2);
    writeAll(path, games);
    EXPECT_EQ(expandGames(path.c_str(), exists.c_str(), &filter, &none), 2);
#if !defined(_WIN32)
    // An endless input is searched for a whole game only so far.
    EXPECT_EQ(expandGames("/dev/zero", "-", &filter, &none), 1);
#endif
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readAll(exists), "keep");
    std::remove(exists.c_str());
    std::remove(path.c_str());
}

}  // namespace
