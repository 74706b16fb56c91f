#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "../board/board.h"

// Self-play games on disk: every searched position's best move and score,
// so that which positions a network learns from is chosen when the games
// are read, not when they are played.
//
// A file is games one after another, each whole in itself (files of games
// are joined by concatenation). One game, little-endian:
//
//   offset size  field
//        0    4  magic "VGm1"
//        4    1  version, 1
//        5    1  result for white: 0 lost, 1 draw, 2 won
//        6    2  plies N: searched positions that follow
//        8    2  ply of the start position (plies played before it)
//       10    2  halfmove clock of the start position
//       12    1  bit 0 side to move (1 black), bit 1 Chess960 castling
//       13    8  occupied squares of the start position (a1 = bit 0)
//       21    P  one 4-bit code per occupied square, increasing square order,
//                low nibble first, P = (pieces + 1) / 2 bytes: colour * 6 +
//                type as in the 32-byte records, and 12 a white rook with
//                its castling right, 13 a black one, 14 a pawn of the side
//                not to move that has just advanced two squares and can be
//                taken en passant
//   21 + P  4N  per ply: uint16 move (types.h: from, to, type, promotion), int16 score of
//                the search in centipawns, side to move's view; the move is
//                played before the next ply (the last one's need not be)
//   21+P+4N  4  CRC-32 of every byte of the game before it
//
// A reader checks the magic, the length and the CRC before it trusts a
// byte, so a torn or damaged game is never read as another.
constexpr uint8_t GAME_MAGIC[4] = {'V', 'G', 'm', '1'};
constexpr int GAME_VERSION = 1;
constexpr int GAME_FIXED_BYTES = 21;  // header up to the piece codes
constexpr int GAME_MAX_PLIES = 65535;

uint32_t gameChecksum(const uint8_t *bytes, size_t size);

// Appends the game's header for its start position; then each ply with
// appendGamePly, then finishGame.
void beginGame(uint8_t *out, size_t *size, const Board *start, int startPly);
// Bytes beginGame writes at most.
constexpr size_t GAME_HEADER_MAX = GAME_FIXED_BYTES + 16;
void appendGamePly(uint8_t *out, size_t *size, Move move, int score);
// Fills in the ply count and result (for white, RESULT_*) and appends the
// checksum.
void finishGame(uint8_t *out, size_t *size, int whiteResult);

// What a frame at the start of bytes is.
enum GameFrameStatus {
    GAME_WHOLE,    // a whole game of *length bytes, its checksum right
    GAME_TORN,     // the bytes end inside what may be a game: a cut tail
    GAME_CORRUPT,  // no game: wrong magic, version, fields or checksum
};
GameFrameStatus checkGameFrame(const uint8_t *bytes, size_t available, size_t *length);

struct GameView {
    int whiteResult;
    int plies;
    int startPly;
    const uint8_t *plyBytes;  // 4 bytes per ply
};

// The fields of a whole frame, and its start position set up on board; 0
// and a reason in *error when the start position is no legal one.
int decodeGame(const uint8_t *frame, Board *board, GameView *view, const char **error);
inline Move gamePlyMove(const GameView *v, int i) { return (Move)(v->plyBytes[4 * i] | (v->plyBytes[4 * i + 1] << 8)); }
inline int gamePlyScore(const GameView *v, int i) {
    return (int16_t)(uint16_t)(v->plyBytes[4 * i + 2] | (v->plyBytes[4 * i + 3] << 8));
}

// Which searched positions become training records.
struct PositionFilter {
    int keepChecks;    // positions whose side to move is in check
    int keepTactical;  // positions whose best move is a capture or promotion
    int minPly;        // positions before this game ply are dropped
    int maxScore;      // positions scored beyond this are dropped
};
// The filter self-play has always applied: quiet positions, not in check,
// no mate or tablebase score.
PositionFilter defaultPositionFilter();
bool keepPosition(const PositionFilter *filter, const Board *board, Move best, int score, int ply);

// How a walk through a file of games ended.
struct GameFileWalk {
    uint64_t games;         // whole games passed to the caller
    uint64_t wholeBytes;    // bytes up to the end of the last of them
    uint64_t fileBytes;     // size of the file
    GameFrameStatus end;    // GAME_WHOLE when the file ends after a whole game
    uint64_t badOffset;     // else where the frame that is not whole starts
    uint64_t resyncOffset;  // after a GAME_CORRUPT one, the next whole game (0: none)
    bool resyncGaveUp;      // none in the 64 MB after it (the file may be endless)
    bool stopped;           // the caller asked to stop
};
// Passes every whole game of file, from its start, to onGame(offset, frame,
// length) until a frame is not whole or onGame returns false; memory stays
// that of the largest game. 0 when the file cannot be read.
int walkGameFile(FILE *file, GameFileWalk *walk, const std::function<bool(uint64_t, const uint8_t *, size_t)> &onGame);
// "ends in a torn game: ..." or "holds no game at offset ...".
std::string describeGameFileEnd(const GameFileWalk *walk);

struct ExpandTotals {
    uint64_t games;      // games read and expanded
    uint64_t plies;      // their searched positions
    uint64_t positions;  // records written
    uint64_t refused;    // whole games refused: an illegal move or start position
    uint64_t bytesRead;  // up to the end of the last whole game
};
// Writes the records of every position of the games in input that filter
// keeps into the new file output ("-": counts only). 0 when every byte was
// whole games; 1 when games were refused or the file is damaged (the records
// of the other whole games are written); 2 when input cannot be read or
// output written (no output is left).
int expandGames(const char *input, const char *output, const PositionFilter *filter, ExpandTotals *totals);

// Command-line mode "expand": ends the process.
[[noreturn]] void expandMain(int argc, char **argv);
