#include "syzygy.h"


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../board/bitboards.h"
#include "../board/move.h"
#include "../platform/platform.h"
#include "../board/movegen.h"

// The probing library's header defines macros (TB_WIN, TB_LOSS, ...) whose
// names our own headers use for other things, so it comes last. From here on
// TB_GET_*, TB_RESULT_CHECKMATE and friends are the library's.
#include <tbprobe.h>

namespace syzygy {
int TB_LARGEST = 0;
int TB_PROBE_DEPTH = 0;
}  // namespace syzygy

namespace {

namespace fs = std::filesystem;

// Largest tables the library knows how to open.
constexpr int LIBRARY_MAX_PIECES = 7;

// Piece letters in the order table names use them, strongest first.
constexpr char PieceLetters[] = "QRBNP";

// Every file name stem the library may open, with its piece count. A side's
// text is K followed by its pieces strongest first; the side with more men
// comes first, and of two sides with as many men the stronger one (compared
// piece by piece) comes first.
struct TableName {
    std::string stem;
    int pieces;
};

void addSides(std::vector<std::string> &sides, std::string prefix, int minLetter, int remaining) {
    sides.push_back(prefix);
    if (remaining == 0) return;
    for (int i = minLetter; i < 5; i++) addSides(sides, prefix + PieceLetters[i], i, remaining - 1);
}

// Piece-by-piece comparison: index in PieceLetters, lower is stronger.
bool sideAtLeast(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() > b.size();
    for (size_t i = 1; i < a.size(); i++) {
        const char *pa = strchr(PieceLetters, a[i]), *pb = strchr(PieceLetters, b[i]);
        if (pa != pb) return pa < pb;
    }
    return true;
}

std::vector<TableName> allTableNames() {
    std::vector<std::string> sides;
    addSides(sides, "K", 0, LIBRARY_MAX_PIECES - 2);
    std::vector<TableName> names;
    for (const auto &strong : sides)
        for (const auto &weak : sides) {
            int pieces = (int)(strong.size() + weak.size());
            if (pieces < 3 || pieces > LIBRARY_MAX_PIECES) continue;
            if (!sideAtLeast(strong, weak)) continue;
            names.push_back({strong + "v" + weak, pieces});
        }
    return names;
}

// Header bytes every table starts with, little-endian.
constexpr uint32_t WDL_MAGIC = 0x5d23e871;
constexpr uint32_t DTZ_MAGIC = 0xa50c66d7;

struct TableKind {
    const char *suffix;
    uint32_t magic;
};
constexpr TableKind Kinds[2] = {{".rtbw", WDL_MAGIC}, {".rtbz", DTZ_MAGIC}};

// Men of each colour and type a table name describes: counts[colour][type]
// with our piece types; the side written first is white.
struct Material {
    int counts[2][6];
    bool pawns;
};

Material materialOfName(const std::string &stem) {
    Material m{};
    int colour = WHITE;
    for (char c : stem) {
        if (c == 'v') {
            colour = BLACK;
            continue;
        }
        const char *letters = "PNBRQK";
        m.counts[colour][strchr(letters, c) - letters]++;
    }
    m.pawns = m.counts[WHITE][PAWN] || m.counts[BLACK][PAWN];
    return m;
}

// Why a file cannot be a table of the named material, or nullptr when it
// passes every check that needs no more than its first bytes: a regular
// file, a size the format allows, the magic number of its kind and a header
// listing exactly the men of the name. Opening never blocks, so a FIFO or a
// device cannot hang the engine.
const char *tableFileProblem(const std::string &path, const TableName &name, const TableKind &kind) {
    std::error_code error;
    // The type is known before the file is opened: opening a FIFO or a
    // device could block for ever.
    fs::file_status status = fs::status(path, error);
    if (error) return "cannot be examined";
    if (!fs::is_regular_file(status)) return "is not a regular file";
    uintmax_t size = fs::file_size(path, error);
    if (error) return "cannot be examined";
    if ((size & 63) != 16 || size < 80) return "has a size no table can have";

    unsigned char header[16] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot be opened";
    if (!file.read((char *)header, sizeof(header))) return "cannot be read";

    uint32_t magic = header[0] | header[1] << 8 | header[2] << 16 | (uint32_t)header[3] << 24;
    if (magic != kind.magic) return "does not start with the magic number of its kind";

    Material want = materialOfName(name.stem);
    if (((header[4] & 2) != 0) != want.pawns) return "holds other material than its name says";

    // The first men list follows the flags and the order byte (two order
    // bytes when both sides have pawns); each low nibble is a man: 1..6
    // white pawn..king, 9..14 black.
    bool bothPawns = want.counts[WHITE][PAWN] && want.counts[BLACK][PAWN];
    const unsigned char *men = header + 6 + bothPawns;
    Material got_{};
    for (int i = 0; i < name.pieces; i++) {
        int code = men[i] & 15, type = (code & 7) - 1, colour = code >> 3;
        if (type < PAWN || type > KING) return "holds other material than its name says";
        got_.counts[colour][type]++;
    }
    bool same = true, swapped = true;
    for (int c = 0; c < 2; c++)
        for (int t = 0; t < 6; t++) {
            same &= got_.counts[c][t] == want.counts[c][t];
            swapped &= got_.counts[c][t] == want.counts[!c][t];
        }
    return same || swapped ? nullptr : "holds other material than its name says";
}

// A position of the material whose side to move can neither capture nor
// promote, so a WDL probe of it reads this one table and no other. Men are
// placed by a fixed pseudo-random sequence until the board is legal.
bool findQuietPosition(const std::string &stem, Board *board) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char c : stem) state = state * 31 + (unsigned char)c;
    auto next = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    };
    for (int attempt = 0; attempt < 10000; attempt++) {
        char squares[64];
        memset(squares, 0, sizeof(squares));
        int colour = WHITE;
        bool placed = true;
        for (char c : stem) {
            if (c == 'v') {
                colour = BLACK;
                continue;
            }
            // Pawns stand on ranks 2 to 7, a white one not on 7 (it could
            // promote).
            auto unfit = [&](int sq) {
                return squares[sq] || (c == 'P' && (sq < 8 || sq >= (colour == WHITE ? 48 : 56)));
            };
            int sq, tries = 0;
            do sq = (int)(next() % 64);
            while (unfit(sq) && ++tries < 1000);
            if (unfit(sq)) {
                placed = false;
                break;
            }
            squares[sq] = colour == WHITE ? c : (char)(c - 'A' + 'a');
        }
        if (!placed) continue;

        char fen[100];
        writeFEN(squares, WHITE, "-", "-", 0, 1, fen);
        boardFromFEN(board, fen, 0);
        if (boardValidationError(board) || board->kingAttackers) continue;
        Move noisy[MAX_MOVES];
        if (genAllNoisyMoves(board, noisy) == 0) return true;
    }
    return false;
}

unsigned probeWDLTable(const Board *board) {
    return tb_probe_wdl_impl(board->colours[WHITE], board->colours[BLACK], board->pieces[KING], board->pieces[QUEEN],
                             board->pieces[ROOK], board->pieces[BISHOP], board->pieces[KNIGHT], board->pieces[PAWN], 0,
                             board->turn == WHITE);
}

// When a file was refused the library is shown a private directory of links
// to the files that passed instead of the user's directories; it lives as
// long as the tables are loaded, because the library opens distance-to-zero
// files when it first needs them. Its name carries our process id, so that
// one left behind by a process that was killed can be recognised and removed.
std::string StagingDir;

constexpr char StagingPrefix[] = "veltrane-tables-";

void removeStaging() {
    std::error_code error;
    // Removes the links, never the files they lead to.
    if (!StagingDir.empty()) fs::remove_all(StagingDir, error);
    StagingDir.clear();
}

void removeStaleStagings(const fs::path &root) {
    std::error_code error;
    const size_t prefix = strlen(StagingPrefix);
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix, StagingPrefix)) continue;
        long pid = strtol(name.c_str() + prefix, nullptr, 10);
        std::error_code ignored;
        if (pid > 0 && !processIsRunning(pid)) fs::remove_all(it->path(), ignored);
    }
}

bool makeStaging(std::string *where) {
    std::error_code error;
    fs::path root = fs::temp_directory_path(error);
    if (error) root = ".";
    *where = root.string();
    removeStaleStagings(root);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path dir = root / (StagingPrefix + std::to_string(currentProcessId()) + "-" + std::to_string(serial++));
        if (fs::create_directory(dir, error)) {
            StagingDir = dir.string();
            return true;
        }
    }
    return false;
}

// A link to a table file in the staging directory: a symbolic link, or a
// hard link where the system allows no symbolic ones.
bool linkTable(const std::string &target, const std::string &link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    if (!error) return true;
    error.clear();
    fs::create_hard_link(target, link, error);
    return !error;
}

bool tablesLoaded = false;

// The library reports every successful unmapping of a table on standard
// error as if it had failed; with every table open that is one line per
// file, so its standard error is muted while it releases them.
void releaseLibraryTables() {
    withStandardErrorMuted([] { tb_init(""); });
}

void releaseTables() {
    syzygy::TB_LARGEST = 0;
    if (tablesLoaded) releaseLibraryTables();
    tablesLoaded = false;
    removeStaging();
}

// The library stops the process on a position whose side not to move is in
// check, and misreads boards without exactly one king a side.
bool probeable(const Board *board) {
    int pieces = popcount(boardOccupied(board));
    return syzygy::TB_LARGEST > 0 && pieces <= syzygy::TB_LARGEST && !board->castleRooks
           && boardValidationError(board) == nullptr;
}

void say(const char *format, const std::string &a, const char *b = "") {
    printf(format, a.c_str(), b);
    fflush(stdout);
}

}  // namespace

int tablebasesInit(const char *paths) {
    releaseTables();
    if (paths == nullptr || paths[0] == '\0' || strcmp(paths, "<empty>") == 0) return 0;

    // Directories are separated by ';', or by the system's own separator
    // (':' where paths cannot hold it).
    // Only directories that exist are searched, each once: every table name
    // is looked for in every directory, so a long list of missing or
    // repeated ones would otherwise cost thousands of look-ups apiece.
    std::vector<std::string> dirs;
    std::string current;
    auto keep = [&]() {
        std::error_code error;
        if (!current.empty() && fs::is_directory(current, error)
            && std::find(dirs.begin(), dirs.end(), current) == dirs.end())
            dirs.push_back(current);
        current.clear();
    };
    for (const char *p = paths;; p++) {
        if (*p == ';' || *p == directoryListSeparator() || *p == '\0') {
            keep();
            if (*p == '\0') break;
        } else
            current += *p;
    }

    // For each file name the first file that passes the checks is taken;
    // every one that fails is named with its reason.
    static const std::vector<TableName> names = allTableNames();
    std::vector<const TableName *> accepted;
    std::vector<std::pair<std::string, std::string>> links;  // target, name in staging
    bool refused = false;
    for (const auto &name : names)
        for (const auto &kind : Kinds) {
            std::string file = name.stem + kind.suffix;
            for (const auto &dir : dirs) {
                std::string path = dir + "/" + file;
                std::error_code error;
                if (!fs::exists(fs::symlink_status(path, error))) continue;
                if (const char *why = tableFileProblem(path, name, kind)) {
                    say("info string refusing tablebase file %s: it %s\n", path, why);
                    refused = true;
                    continue;
                }
                fs::path real = fs::canonical(path, error);
                if (error) {
                    say("info string refusing tablebase file %s: it %s\n", path, "cannot be resolved");
                    refused = true;
                    continue;
                }
                links.push_back({real.string(), file});
                if (kind.magic == WDL_MAGIC) accepted.push_back(&name);
                break;
            }
        }
    if (accepted.empty()) return 0;

    // The library opens the first file of each name it finds, so it may see
    // the user's directories only when none of their files was refused.
    std::string libraryPath;
    if (refused) {
        std::string where;
        if (!makeStaging(&where)) {
            say("info string cannot create a directory of links to the tablebases in %s\n", where);
            return 0;
        }
        for (const auto &link : links) {
            std::string at = (fs::path(StagingDir) / link.second).string();
            if (!linkTable(link.first, at))
                say("info string leaving out tablebase file %s: it %s\n", link.first, "cannot be linked");
        }
        libraryPath = StagingDir;
    } else
        for (const auto &dir : dirs) {
            if (!libraryPath.empty()) libraryPath += directoryListSeparator();
            libraryPath += dir;
        }

    tablesLoaded = true;
    if (!tb_init(libraryPath.c_str())) {
        releaseTables();
        return 0;
    }

    // The library opens a table the first time a probe needs it, without
    // any locking: every table is opened here, on one thread, so the search
    // threads only ever read tables that are ready.
    int found = 0, largest = 0, unopened = LIBRARY_MAX_PIECES + 1;
    for (const TableName *name : accepted) {
        Board board;
        // A probe that fails has made the library drop the table; one that
        // could not be tried leaves it to be opened later, by whichever
        // thread gets there first, so tables of its size are not probed.
        bool tried = findQuietPosition(name->stem, &board);
        if (!tried || probeWDLTable(&board) == TB_RESULT_FAILED) {
            say("info string tablebase %s cannot be opened, leaving it out\n", name->stem);
            if (!tried && name->pieces < unopened) unopened = name->pieces;
            continue;
        }
        found++;
        if (name->pieces > largest) largest = name->pieces;
    }
    if (largest >= unopened) largest = unopened - 1;
    // Never claim more than the library itself reports having opened.
    if ((int)::TB_LARGEST < largest) largest = (int)::TB_LARGEST;
    syzygy::TB_LARGEST = largest;
    if (found == 0) releaseTables();
    return found;
}

void tablebasesCleanup() { removeStaging(); }

unsigned tablebasesProbeWDL(const Board *board, int depth, int height) {
    // Interior probes pass no fifty-move count, castling or en-passant
    // square, so positions that have any of them are not ours to ask about.
    if (board->halfMoveCounter != 0 || board->epSquare != -1 || !probeable(board)) return TB_RESULT_FAILED;

    unsigned result = probeWDLTable(board);

    switch (result) {
    case TB_LOSS: return TB_RESULT_LOSS;
    case TB_BLESSED_LOSS: return TB_RESULT_BLESSED_LOSS;
    case TB_DRAW: return TB_RESULT_DRAW;
    case TB_CURSED_WIN: return TB_RESULT_CURSED_WIN;
    case TB_WIN: return TB_RESULT_WIN;
    default: return TB_RESULT_FAILED;
    }
}

unsigned tablebasesProbeDTZ(Board *board, Move *rejected) {
    constexpr unsigned Failed = 0xFFFFFFFFu;  // our TB_RESULT_FAILED
    if (!probeable(board)) return Failed;

    // The library ends its list with a failure marker; one slot more than
    // its move limit keeps room for that marker.
    unsigned results[TB_MAX_MOVES + 1];
    unsigned ep = board->epSquare == -1 ? 0 : (unsigned)board->epSquare;
    unsigned root =
        tb_probe_root_impl(board->colours[WHITE], board->colours[BLACK], board->pieces[KING], board->pieces[QUEEN],
                           board->pieces[ROOK], board->pieces[BISHOP], board->pieces[KNIGHT], board->pieces[PAWN],
                           (unsigned)board->halfMoveCounter, ep, board->turn == WHITE, results);

    if (root == TB_RESULT_FAILED || root == TB_RESULT_CHECKMATE || root == TB_RESULT_STALEMATE) return Failed;

    for (int i = 0; i < MAX_MOVES && i < TB_MAX_MOVES; i++) {
        unsigned r = results[i];
        if (r == TB_RESULT_FAILED) break;
        if (TB_GET_WDL(r) == TB_GET_WDL(root)) continue;

        int from = (int)TB_GET_FROM(r), to = (int)TB_GET_TO(r);
        Move move;
        if (TB_GET_EP(r))
            move = makeMove(from, board->epSquare, ENPASS_MOVE);
        else if (TB_GET_PROMOTES(r) != TB_PROMOTES_NONE)
            // Library: 1 queen .. 4 knight; ours: 3 queen .. 0 knight.
            move = makeMove(from, to, PROMOTION_MOVE, 4 - (int)TB_GET_PROMOTES(r));
        else
            move = makeMove(from, to, NORMAL_MOVE);

        rejected[i] = move;
    }
    // The library's classes run from loss to win in the same order as ours.
    return TB_GET_WDL(root);
}

std::vector<std::string> tablebaseNames() {
    std::vector<std::string> stems;
    for (const auto &name : allTableNames()) stems.push_back(name.stem);
    return stems;
}

bool tablebaseQuietPosition(const std::string &stem, Board *board) { return findQuietPosition(stem, board); }
