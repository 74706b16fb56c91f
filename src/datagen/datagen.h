#pragma once

#include <cstdint>

#include "../board/board.h"

// Self-play training data.
//
// One record per kept position, 32 bytes, little-endian:
//
//   offset size  field
//        0    8  occupied: bit s set when square s (a1 = 0 ... h8 = 63) holds a piece
//        8   16  pieces: one 4-bit code per set bit of occupied, in increasing
//                square order, low nibble first (byte 8 low nibble = lowest
//                occupied square). Code = colour * 6 + type, colour 0 white /
//                1 black, type pawn 0, knight 1, bishop 2, rook 3, queen 4,
//                king 5. Unused nibbles are 0.
//       24    2  score: int16, the search's score in centipawns from the side
//                to move's point of view
//       26    1  result: 0 the side to move lost the game, 1 draw, 2 won
//       27    1  side to move: 0 white, 1 black
//       28    2  ply: uint16, plies played in the game before this position
//       30    1  halfmove clock (capped at 255)
//       31    1  reserved, 0
//
// Castling rights and the en-passant square are not kept.
constexpr int RECORD_BYTES = 32;

struct TrainingRecord {
    uint64_t occupied;
    uint8_t pieces[16];
    int16_t score;
    uint8_t result;
    uint8_t sideToMove;
    uint16_t ply;
    uint8_t halfmove;
};

enum { RESULT_LOSS = 0, RESULT_DRAW = 1, RESULT_WIN = 2 };

// Record of board with the given score (side to move's view), result (side
// to move's view) and game ply.
TrainingRecord makeTrainingRecord(const Board *board, int score, int result, int ply);
void encodeTrainingRecord(const TrainingRecord *record, uint8_t out[RECORD_BYTES]);
// 0 when the bytes are no valid record (bad piece code, not one king each,
// more than 32 pieces, bad result or side).
int decodeTrainingRecord(const uint8_t in[RECORD_BYTES], TrainingRecord *record);
// FEN of the record's placement and side to move, without castling rights
// or en-passant square; fen needs 128 bytes.
void trainingRecordToFEN(const TrainingRecord *record, char *fen);

enum { DATAGEN_RECORDS = 0, DATAGEN_GAMES = 1 };

struct DatagenConfig {
    const char *output;
    int format;           // DATAGEN_RECORDS: kept positions; DATAGEN_GAMES: whole games (games.h)
    int threads;          // independent games at once, one per thread
    uint64_t nodes;       // node budget of every move's search
    uint64_t games;       // stop after this many games (0: no limit)
    uint64_t positions;   // stop once this many positions are written (0: no limit)
    uint64_t seed;        // games of one seed are the same on every run
    int hashMB;           // table of each game
    int openingMinPlies;  // random plies of an opening, drawn from min..max
    int openingMaxPlies;
    int openingMaxScore;    // openings a search scores beyond this are dropped
    uint64_t openingNodes;  // node budget of that search
    int chess960PerMille;   // games (per 1000) that start from a Chess960 start position
    uint64_t openingsOnly;  // > 0: write this many opening FEN lines, play no games
    double progressSeconds;
    double maxSeconds;  // stop starting games after this long (0: no limit)
    const char *syzygyPath;
    const char *network;  // play with this network ("<embedded>" or a file); null: hand-written
};

void defaultDatagenConfig(DatagenConfig *config);

// FEN of Chess960 start position number (0 to 959 in the usual numbering,
// 518 the standard one): both sides the same men, castling written as the
// rooks' files (X-FEN/Shredder letters); fen needs 100 bytes.
void chess960StartFEN(int number, char *fen);

// Reads "OUT key value ..." (see the README); 0 and a message on stderr when
// an argument is not understood.
int parseDatagenArguments(int argc, char **argv, DatagenConfig *config);

// What a run put in its output file.
struct DatagenTotals {
    uint64_t games;      // games (or openings) written whole
    uint64_t positions;  // records written; of games, the positions the default filter keeps
};

// Runs the generation; returns 0 on success, 1 when the output cannot be
// written or memory cannot be had. Totals, when asked for, count only what
// is in the file, also after a failed write.
int runDatagen(const DatagenConfig *config, DatagenTotals *totals = nullptr);

// Command-line mode "datagen": ends the process.
[[noreturn]] void datagenMain(int argc, char **argv);
