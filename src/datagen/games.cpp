/*
 * Packs self-play games into checksummed binary frames, and later unpacks them into training
 * records. Writing goes through one caller-owned buffer and its running size: beginGame starts the
 * frame, appendGamePly extends it, and finishGame derives the ply count from the size and seals it
 * with the checksum, so that order is fixed. Reading runs the other way: walkGameFile slides a
 * buffer over the file, checkGameFrame judges the bytes at the current spot, and whole frames go
 * to a callback. In expandGames that callback rebuilds the start position with decodeGame, replays
 * the moves while checking that they are legal, and encodes the positions that keepPosition lets
 * through. expandMain wraps this as a command and turns the outcome into an exit code.
 */
#include "games.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../board/bitboards.h"
#include "../board/move.h"
#include "../nnue/network.h"
#include "../board/movegen.h"
#include "../platform/platform.h"
#include "datagen.h"

// ---------------------------------------------------------------------------
// Frames

namespace {

// Low byte first whatever the host's byte order, and with no alignment demand on p. Bits above the
// sixteenth are dropped, so callers clamp first where a value could be larger.
void put16(uint8_t *p, unsigned v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
unsigned get16(const uint8_t *p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned before its shift: as a promoted int, a byte of 128 or more
// shifted by 24 would run into the sign bit.
uint32_t get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

// These continue the plain codes 0 to 11, which are colour * 6 + type. With 15 left unused, each
// code fits in four bits.
enum { CODE_WHITE_CASTLE_ROOK = 12, CODE_BLACK_CASTLE_ROOK = 13, CODE_EP_PAWN = 14 };

}  // namespace

// The network file's CRC-32 (polynomial 0xEDB88320, the usual one).
uint32_t gameChecksum(const uint8_t *bytes, size_t size) { return crc32Of(bytes, size); }

// Writes from out[0] and sets *size instead of adding to it, so the old size is ignored and a
// buffer can be reused for the next game. The result and ply count stay zero until finishGame. The
// buffer needs room for GAME_HEADER_MAX bytes.
void beginGame(uint8_t *out, size_t *size, const Board *start, int startPly) {
    memcpy(out, GAME_MAGIC, 4);
    out[4] = GAME_VERSION;
    out[5] = 0;
    put16(out + 6, 0);
    // Clamped because put16 would otherwise wrap: 65536 would be stored as 0.
    put16(out + 8, (unsigned)std::clamp(startPly, 0, 65535));
    put16(out + 10, (unsigned)std::clamp(start->halfMoveCounter, 0, 65535));
    out[12] = (uint8_t)((start->turn == BLACK ? 1 : 0) | (start->chess960 ? 2 : 0));
    const Bitboard occupied = boardOccupied(start);
    for (int i = 0; i < 8; i++) out[13 + i] = (uint8_t)(occupied >> (8 * i));
    // The pawn that can be taken en passant stands in front of the square.
    const int epPawn = start->epSquare < 0 ? -1 : start->turn == WHITE ? start->epSquare - 8 : start->epSquare + 8;
    // Two men share a byte, rounded up: 5 men take 3 bytes, 32 take 16.
    const int pieceBytes = (popcount(occupied) + 1) / 2;
    // The codes are ORed in below, so stale bytes from an earlier game must be cleared first. This
    // also leaves the spare nibble of an odd count at zero.
    memset(out + GAME_FIXED_BYTES, 0, pieceBytes);
    int n = 0;
    // Clearing the lowest bit each time visits the men in increasing square order, and decodeGame
    // relies on that same order to match codes to squares. Man n = 2 goes to the low nibble of the
    // second code byte, n = 3 to its high nibble.
    for (Bitboard b = occupied; b; b &= b - 1, n++) {
        const int sq = getlsb(b);
        const int piece = start->squares[sq];
        int code = pieceColour(piece) * 6 + pieceType(piece);
        // The special code replaces the plain rook code, so it has to carry the colour as well as
        // the right.
        if (testBit(start->castleRooks, sq))
            code = pieceColour(piece) == WHITE ? CODE_WHITE_CASTLE_ROOK : CODE_BLACK_CASTLE_ROOK;
        // One code serves both colours, as the pawn belongs to the side not to move. Without an
        // en-passant square epPawn is -1 and matches no square.
        if (sq == epPawn) code = CODE_EP_PAWN;
        out[GAME_FIXED_BYTES + n / 2] |= (uint8_t)(code << (4 * (n & 1)));
    }
    *size = GAME_FIXED_BYTES + pieceBytes;
}

// Needs four free bytes after *size. The score is clamped to the symmetric range of an int16, so
// 40000 is stored as 32767 rather than wrapping to a negative score.
void appendGamePly(uint8_t *out, size_t *size, Move move, int score) {
    put16(out + *size, move);
    put16(out + *size + 2, (uint16_t)(int16_t)std::clamp(score, -32767, 32767));
    *size += 4;
}

// The header's length is not stored but recomputed from the occupancy bytes: 32 men give 21 + 16 =
// 37.
static size_t gameHeaderBytes(const uint8_t *frame) {
    uint64_t occupied = 0;
    for (int i = 0; i < 8; i++) occupied |= (uint64_t)frame[13 + i] << (8 * i);
    return GAME_FIXED_BYTES + (popcount(occupied) + 1) / 2;
}

void finishGame(uint8_t *out, size_t *size, int whiteResult) {
    // Holds only if the buffer contains this one frame from its first byte and nothing but plies
    // after the header. With 32 men and a size of 237, (237 - 37) / 4 = 50 plies. The count field
    // has 16 bits, so a game must stay within GAME_MAX_PLIES.
    const size_t plies = (*size - gameHeaderBytes(out)) / 4;
    out[5] = (uint8_t)whiteResult;
    put16(out + 6, (unsigned)plies);
    // Taken after the result and ply count are filled in, since the checksum covers them too.
    // Changing a byte after this makes the frame corrupt.
    const uint32_t crc = gameChecksum(out, *size);
    for (int i = 0; i < 4; i++) out[*size + i] = (uint8_t)(crc >> (8 * i));
    *size += 4;
}

// Tests run from the cheapest to the dearest, and the header fields are bounded before a length is
// computed from them. *length is written only for GAME_WHOLE.
GameFrameStatus checkGameFrame(const uint8_t *bytes, size_t available, size_t *length) {
    // A cut can fall anywhere, also inside the magic.
    const size_t magicSeen = std::min<size_t>(available, 4);
    // With fewer than four bytes only that much of the magic is compared, so a file cut after "VG"
    // counts as torn, not corrupt.
    if (memcmp(bytes, GAME_MAGIC, magicSeen)) return GAME_CORRUPT;
    // The header is incomplete, but if the version byte is already there and wrong, more bytes
    // could not make this a game.
    if (available < GAME_FIXED_BYTES) return available > 4 && bytes[4] != GAME_VERSION ? GAME_CORRUPT : GAME_TORN;
    if (bytes[4] != GAME_VERSION || bytes[5] > RESULT_WIN || bytes[12] > 3) return GAME_CORRUPT;
    uint64_t occupied = 0;
    for (int i = 0; i < 8; i++) occupied |= (uint64_t)bytes[13 + i] << (8 * i);
    // The upper bound also limits the piece codes to 16 bytes, which keeps the frame within the
    // largest size walkGameFile buffers for.
    if (popcount(occupied) > 32 || popcount(occupied) < 2) return GAME_CORRUPT;
    // At this point the ply count is only a claim, so the total is held against the available
    // bytes before the checksum is read. With 32 men and 50 plies it is 37 + 200 + 4 = 241.
    const size_t total = gameHeaderBytes(bytes) + 4 * (size_t)get16(bytes + 6) + 4;
    if (available < total) return GAME_TORN;
    if (gameChecksum(bytes, total - 4) != get32(bytes + total - 4)) return GAME_CORRUPT;
    *length = total;
    return GAME_WHOLE;
}

// Expects a frame that checkGameFrame found whole, as no length is checked here. The start
// position is rebuilt as FEN text, so the ordinary parser and validator decide whether it is
// legal. view->plyBytes points into frame and is good only as long as those bytes stay in place.
int decodeGame(const uint8_t *frame, Board *board, GameView *view, const char **error) {
    static const char Letters[] = "PNBRQKpnbrqk";
    view->whiteResult = frame[5];
    view->plies = (int)get16(frame + 6);
    view->startPly = (int)get16(frame + 8);
    const int halfmove = (int)get16(frame + 10);
    const int turn = frame[12] & 1 ? BLACK : WHITE;
    const int chess960 = (frame[12] >> 1) & 1;
    view->plyBytes = frame + gameHeaderBytes(frame);

    uint64_t occupied = 0;
    for (int i = 0; i < 8; i++) occupied |= (uint64_t)frame[13 + i] << (8 * i);
    char squares[64];
    memset(squares, 0, sizeof(squares));
    // Room for 16 letters and the terminator. The rank test below runs before a letter is added,
    // so each colour can add at most eight, one per file.
    char castling[17], *c = castling;
    char ep[3] = "-";
    int n = 0, epPawns = 0;
    for (Bitboard b = occupied; b; b &= b - 1, n++) {
        const int sq = getlsb(b);
        // Undoes the packing of beginGame: even n reads the low nibble, odd n the high one.
        const int code = (frame[GAME_FIXED_BYTES + n / 2] >> (4 * (n & 1))) & 15;
        if (code < 12)
            squares[sq] = Letters[code];
        else if (code == CODE_WHITE_CASTLE_ROOK || code == CODE_BLACK_CASTLE_ROOK) {
            const bool white = code == CODE_WHITE_CASTLE_ROOK;
            squares[sq] = white ? 'R' : 'r';
            // The right is written as the rook's file letter, for example H for a white rook on
            // h1, which says nothing about its rank. A rook elsewhere must therefore be refused
            // here, or its right would pass to another square.
            if (rankOf(sq) != (white ? 0 : 7)) {
                *error = "a rook with a castling right is off its first rank";
                return 0;
            }
            *c++ = (char)((white ? 'A' : 'a') + fileOf(sq));
        } else if (code == CODE_EP_PAWN) {
            // The pawn's colour follows from the side to move. With white to move it is a black
            // pawn, say on e5 (36), and the square it passed over is e6 (44).
            squares[sq] = turn == WHITE ? 'p' : 'P';
            const int behind = turn == WHITE ? sq + 8 : sq - 8;
            // The count is raised only when the rank is right, and a second such pawn is refused
            // because FEN has room for one en-passant square.
            if (rankOf(sq) != (turn == WHITE ? 4 : 3) || epPawns++) {
                *error = "the en-passant pawn is not one that has just advanced two squares";
                return 0;
            }
            squareToString(behind, ep);
        } else {
            *error = "a piece code is 15";
            return 0;
        }
    }
    if (c == castling) *c++ = '-';
    *c = '\0';
    char fen[128];
    // The full-move number comes from the ply: 7 plies played gives 7 / 2 + 1 = move 4.
    writeFEN(squares, turn, castling, ep, halfmove, view->startPly / 2 + 1, fen);
    // Both calls report success as null. The validator runs only on a board that was parsed, and
    // the first reason found is the one returned.
    const char *reason = boardFromFEN(board, fen, chess960);
    if (!reason) reason = boardValidationError(board);
    if (reason) {
        *error = reason;
        return 0;
    }
    return 1;
}

PositionFilter defaultPositionFilter() { return {0, 0, 0, TB_WIN_BOUND - 1}; }

// Each condition must hold. Both limits are inclusive: a score equal to maxScore in size, of
// either sign, and a ply equal to minPly are kept.
bool keepPosition(const PositionFilter *f, const Board *board, Move best, int score, int ply) {
    return (f->keepChecks || !board->kingAttackers) && (f->keepTactical || !moveIsTactical(board, best))
           && std::abs(score) <= f->maxScore && ply >= f->minPly;
}

// ---------------------------------------------------------------------------
// Reading files of games

int walkGameFile(FILE *file, GameFileWalk *walk, const std::function<bool(uint64_t, const uint8_t *, size_t)> &onGame) {
    *walk = {};
    // Already larger than the largest possible frame, which is 37 + 262140 + 4 = 262181 bytes, so
    // in this walk the buffer keeps its size.
    std::vector<uint8_t> buffer(1 << 20);
    size_t have = 0, at = 0;
    uint64_t base = 0;  // file offset of buffer[0]
    bool eof = false;
    // Tops the buffer up once fewer than want bytes are left at `at`.
    auto refill = [&](size_t want) {
        if (have - at >= want || eof) return;
        // Moves the unread tail to the front, so pointers into the buffer go stale after a refill
        // while at remains right. base grows by the same amount, which keeps base + at the true
        // file offset.
        memmove(buffer.data(), buffer.data() + at, have - at);
        base += at;
        have -= at;
        at = 0;
        if (buffer.size() < want) buffer.resize(want);
        // A short read is not the end, only a read of zero bytes is. A read error also ends the
        // loop that way, and ferror tells the two apart on return.
        while (have < buffer.size() && !eof) {
            const size_t got = fread(buffer.data() + have, 1, buffer.size() - have, file);
            have += got;
            if (got == 0) eof = true;
        }
    };
    constexpr size_t LargestGame = GAME_HEADER_MAX + 4 * (size_t)GAME_MAX_PLIES + 4;
    for (;;) {
        // Asking for the largest game before each check means that GAME_TORN can only come from
        // the end of the input, never from the end of the buffer.
        refill(LargestGame);
        // Nothing is left after a whole game. walk->end still has its zero value, GAME_WHOLE.
        if (at == have) break;
        size_t length = 0;
        const GameFrameStatus status = checkGameFrame(buffer.data() + at, have - at, &length);
        if (status != GAME_WHOLE) {
            walk->badOffset = base + at;
            walk->end = status;
            break;
        }
        // The game at which the caller stops is left out of games and wholeBytes, and fileBytes
        // stays zero on this path.
        if (!onGame(base + at, buffer.data() + at, length)) {
            walk->stopped = true;
            walk->wholeBytes = base + at;
            return ferror(file) ? 0 : 1;
        }
        walk->games++;
        at += length;
        walk->wholeBytes = base + at;
    }
    if (walk->end == GAME_CORRUPT) {
        // Where whole games start again, if they do: a damaged file rather
        // than a torn one. Never read from there: only named. The search
        // ends after a while (an endless input such as /dev/zero).
        constexpr uint64_t SearchedAtMost = 64ull << 20;
        at++;
        for (;;) {
            refill(LargestGame);
            if (at >= have) break;
            if (base + at - walk->badOffset > SearchedAtMost) {
                walk->resyncGaveUp = true;
                break;
            }
            // Jumps to the next byte that could begin the magic. The full check with its checksum
            // follows, so a chance match inside damaged data is not taken for a game.
            const uint8_t *p = (const uint8_t *)memchr(buffer.data() + at, GAME_MAGIC[0], have - at);
            if (!p) {
                // Marks the buffer as used up, so the next refill replaces its whole contents.
                at = have;
                continue;
            }
            at = (size_t)(p - buffer.data());
            refill(LargestGame);
            size_t length = 0;
            if (checkGameFrame(buffer.data() + at, have - at, &length) == GAME_WHOLE) {
                // Cannot be zero, since the search began at least one byte into the file. That
                // leaves zero free to mean none found.
                walk->resyncOffset = base + at;
                break;
            }
            at++;
        }
    }
    const int64_t size = openFileSize(file);
    // Where the size cannot be had, the bytes read so far stand in for it.
    walk->fileBytes = size < 0 ? base + have : (uint64_t)size;
    return ferror(file) ? 0 : 1;
}

std::string describeGameFileEnd(const GameFileWalk *walk) {
    char text[256];
    // The bytes not covered by whole games. Meant for a walk that ended torn or corrupt.
    const unsigned long long cut = walk->fileBytes - walk->wholeBytes;
    if (walk->end == GAME_TORN)
        snprintf(text, sizeof(text), "ends in a torn game: the last %llu bytes, from offset %llu, are not a whole game",
                 cut, (unsigned long long)walk->badOffset);
    else if (walk->resyncOffset)
        snprintf(text, sizeof(text),
                 "holds no game at offset %llu, where whole games start again only at offset %llu: %llu bytes from "
                 "there are not read",
                 (unsigned long long)walk->badOffset, (unsigned long long)walk->resyncOffset, cut);
    else if (walk->resyncGaveUp)
        snprintf(text, sizeof(text), "holds no game at offset %llu nor in the 64 MB after it: the rest is not read",
                 (unsigned long long)walk->badOffset);
    else
        snprintf(text, sizeof(text), "holds no game at offset %llu: its last %llu bytes are no whole game",
                 (unsigned long long)walk->badOffset, cut);
    return text;
}

// ---------------------------------------------------------------------------
// Expanding games into records

int expandGames(const char *input, const char *output, const PositionFilter *filter, ExpandTotals *totals) {
    *totals = {};
    FILE *in = fopen(input, "rb");
    if (!in) {
        fprintf(stderr, "expand: cannot open %s: %s\n", input, strerror(errno));
        return 2;
    }
    // When only counting, the records are still built and the same checks run, so the totals match
    // those of a real run.
    const bool counting = !strcmp(output, "-");
    FILE *out = nullptr;
    if (!counting) {
        // Never over records already there: the output is a new file.
        if (FILE *existing = fopen(output, "rb")) {
            fclose(existing);
            fprintf(stderr, "expand: %s exists; records are written to a new file only\n", output);
            fclose(in);
            return 2;
        }
        out = fopen(output, "wb");
        if (!out) {
            fprintf(stderr, "expand: cannot create %s: %s\n", output, strerror(errno));
            fclose(in);
            return 2;
        }
    }

    int status = 0;
    bool writeFailed = false;
    // Holds one game's records until its last move has been checked. A game refused at move 30
    // therefore leaves none of its earlier positions in the output.
    std::vector<uint8_t> records;
    Board board;
    Move legal[MOVE_LIST_SIZE];
    GameFileWalk walk;
    const int readOk = walkGameFile(in, &walk, [&](uint64_t offset, const uint8_t *frame, size_t) {
        GameView view;
        const char *error = nullptr;
        records.clear();
        // A refused game returns true, so the walk goes on to the next one. Only the status
        // remembers it.
        if (!decodeGame(frame, &board, &view, &error)) {
            fprintf(stderr, "expand: %s: the game at offset %llu is refused: its start position is not legal (%s)\n",
                    input, (unsigned long long)offset, error);
            totals->refused++;
            status = 1;
            return true;
        }
        uint64_t kept = 0;
        for (int i = 0; i < view.plies; i++) {
            const Move move = gamePlyMove(&view, i);
            const int score = gamePlyScore(&view, i);
            // Legality is tested before the filter and for the last move too, so a bad move
            // refuses the game even where its position would have been dropped.
            const int count = genAllLegalMoves(&board, legal);
            if (std::find(legal, legal + count, move) == legal + count) {
                char fen[128];
                boardToFEN(&board, fen);
                fprintf(stderr,
                        "expand: %s: the game at offset %llu is refused: its move %d (0x%04x) is not legal in %s\n",
                        input, (unsigned long long)offset, i + 1, (unsigned)move, fen);
                totals->refused++;
                status = 1;
                return true;
            }
            const int ply = view.startPly + i;
            if (keepPosition(filter, &board, move, score, ply)) {
                // Turns white's result into that of the side to move: a white win (2) becomes 0
                // when black is to move, and a draw stays 1.
                const int result = board.turn == WHITE ? view.whiteResult : RESULT_WIN - view.whiteResult;
                const TrainingRecord r = makeTrainingRecord(&board, score, result, ply);
                records.resize(records.size() + RECORD_BYTES);
                // The address is taken after the resize, which may have moved the records.
                encodeTrainingRecord(&r, &records[records.size() - RECORD_BYTES]);
                kept++;
            }
            if (i + 1 < view.plies) {
                UndoInfo undo;
                applyMove(&board, move, &undo);
                boardTrimHistory(&board);
            }
        }
        if (out && !records.empty() && fwrite(records.data(), 1, records.size(), out) != records.size()) {
            writeFailed = true;
            return false;
        }
        totals->games++;
        totals->plies += view.plies;
        totals->positions += kept;
        return true;
    });
    fclose(in);
    totals->bytesRead = walk.wholeBytes;

    // fclose is called even after a failed write. Its own result counts as well, because buffered
    // records may reach the disk only at this point.
    if (out && (fclose(out) != 0 || writeFailed)) writeFailed = true;
    if (writeFailed) {
        fprintf(stderr, "expand: cannot write %s: %s; it is removed\n", output, strerror(errno ? errno : EIO));
        remove(output);
        return 2;
    }
    if (!readOk) {
        fprintf(stderr, "expand: cannot read %s: %s\n", input, strerror(errno ? errno : EIO));
        if (!counting) remove(output);
        return 2;
    }
    if (walk.end != GAME_WHOLE) {
        fprintf(stderr, "expand: %s %s; read up to the last whole game, at offset %llu\n", input,
                describeGameFileEnd(&walk).c_str(), (unsigned long long)walk.wholeBytes);
        // A torn tail is what a killed run leaves; anything else is damage.
        if (walk.end == GAME_CORRUPT) status = 1;
    }
    return status;
}

void expandMain(int argc, char **argv) {
    PositionFilter filter = defaultPositionFilter();
    auto usage = [](const char *why, const char *what) {
        if (why) fprintf(stderr, "expand: %s%s\n", why, what ? what : "");
        fprintf(stderr, "usage: expand GAMES OUT|- [checks 0|1] [captures 0|1] [minply N] [maxscore CP]\n");
        exit(2);
    };
    if (argc < 2) usage("needs a file of games and an output file (- to count only)", nullptr);
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) usage("no value for ", argv[i]);
        char *end = nullptr;
        errno = 0;
        const long v = strtol(argv[i + 1], &end, 10);
        // Accepts the text only if digits were read, nothing follows them and the value did not
        // overflow a long.
        const bool number = end != argv[i + 1] && !*end && errno == 0;
        const char *key = argv[i];
        auto within = [&](long low, long high) {
            if (!number || v < low || v > high) {
                fprintf(stderr, "expand: %s wants a whole number from %ld to %ld, not \"%s\"\n", key, low, high,
                        argv[i + 1]);
                usage(nullptr, nullptr);
            }
            return (int)v;
        };
        if (!strcmp(key, "checks"))
            filter.keepChecks = within(0, 1);
        else if (!strcmp(key, "captures"))
            filter.keepTactical = within(0, 1);
        else if (!strcmp(key, "minply"))
            filter.minPly = within(0, 65535);
        else if (!strcmp(key, "maxscore"))
            filter.maxScore = within(0, 32767);
        else
            usage("unknown setting ", key);
    }
    ExpandTotals totals;
    const int status = expandGames(argv[0], argv[1], &filter, &totals);
    fprintf(stderr, "expand: %s: games %llu plies %llu positions %llu refused %llu bytes %llu\n",
            status == 2 ? "failed after" : "done", (unsigned long long)totals.games, (unsigned long long)totals.plies,
            (unsigned long long)totals.positions, (unsigned long long)totals.refused,
            (unsigned long long)totals.bytesRead);
    // Both failure statuses become exit code 1, as 2 is what usage exits with.
    exit(status ? 1 : 0);
}
