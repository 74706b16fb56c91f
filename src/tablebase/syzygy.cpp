#include "syzygy.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../board/bitboards.h"
#include "../board/move.h"
#include "../platform/platform.h"
#include "../search/thread.h"

// The probing library's header defines macros (TB_WIN, TB_LOSS, ...) whose
// names our own headers use for other things, so it comes last. From here on
// TB_GET_*, TB_RESULT_CHECKMATE and friends are the library's.
#include <tbprobe.h>

namespace syzygy {
int TB_LARGEST = 0;
int TB_PROBE_DEPTH = 0;
}

namespace {

// Largest tables the library knows how to open.
constexpr int LIBRARY_MAX_PIECES = 7;

// Piece letters in the order table names use them, strongest first.
constexpr char PieceLetters[] = "QRBNP";

// Every file name stem the library may open, with its piece count. A side's
// text is K followed by its pieces strongest first; the side with more men
// comes first, and of two sides with as many men the stronger one (compared
// piece by piece) comes first.
struct TableName { std::string stem; int pieces; };

void addSides(std::vector<std::string> &sides, std::string prefix, int minLetter, int remaining) {
    sides.push_back(prefix);
    if (remaining == 0) return;
    for (int i = minLetter; i < 5; i++)
        addSides(sides, prefix + PieceLetters[i], i, remaining - 1);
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

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Counts the material combinations whose WDL file lies in one of the
// directories; *largest gets the most pieces among them.
int countTables(const std::vector<std::string> &dirs, int *largest) {
    static const std::vector<TableName> names = allTableNames();
    int found = 0;
    *largest = 0;
    for (const auto &name : names)
        for (const auto &dir : dirs)
            if (fileExists(dir + "/" + name.stem + ".rtbw")) {
                found++;
                if (name.pieces > *largest) *largest = name.pieces;
                break;
            }
    return found;
}

bool tablesLoaded = false;

void releaseTables() {
    syzygy::TB_LARGEST = 0;
    if (tablesLoaded) tb_init("");
    tablesLoaded = false;
}

// The library stops the process on a position whose side not to move is in
// check, and misreads boards without exactly one king a side.
bool probeable(const Board *board) {
    int pieces = popcount(boardOccupied(board));
    return syzygy::TB_LARGEST > 0
        && pieces <= syzygy::TB_LARGEST
        && !board->castleRooks
        && boardValidationError(board) == nullptr;
}

} // namespace

int tablebasesInit(const char *paths) {
    releaseTables();
    if (paths == nullptr || paths[0] == '\0' || strcmp(paths, "<empty>") == 0)
        return 0;

    // Our list separates directories with ';', the library with the
    // system's own separator (':', or ';' on Windows).
    std::vector<std::string> dirs;
    std::string libraryPath, current;
    for (const char *p = paths;; p++) {
        if (*p == ';' || *p == '\0') {
            if (!current.empty()) {
                if (!libraryPath.empty()) libraryPath += directoryListSeparator();
                libraryPath += current;
                dirs.push_back(current);
            }
            current.clear();
            if (*p == '\0') break;
        } else current += *p;
    }

    int largest = 0;
    int found = countTables(dirs, &largest);
    if (found == 0) return 0;

    tablesLoaded = true;
    if (!tb_init(libraryPath.c_str())) {
        releaseTables();
        return 0;
    }
    // Never claim more than the library itself reports having opened.
    if ((int)::TB_LARGEST < largest) largest = (int)::TB_LARGEST;
    syzygy::TB_LARGEST = largest;
    return found;
}

unsigned tablebasesProbeWDL(const Board *board, int depth, int height) {
    // Interior probes pass no fifty-move count, castling or en-passant
    // square, so positions that have any of them are not ours to ask about.
    if (board->halfMoveCounter != 0 || board->epSquare != -1 || !probeable(board))
        return TB_RESULT_FAILED;

    unsigned result = tb_probe_wdl_impl(
        board->colours[WHITE], board->colours[BLACK],
        board->pieces[KING], board->pieces[QUEEN], board->pieces[ROOK],
        board->pieces[BISHOP], board->pieces[KNIGHT], board->pieces[PAWN],
        0, board->turn == WHITE);

    switch (result) {
        case TB_LOSS:          return TB_RESULT_LOSS;
        case TB_BLESSED_LOSS:  return TB_RESULT_BLESSED_LOSS;
        case TB_DRAW:          return TB_RESULT_DRAW;
        case TB_CURSED_WIN:    return TB_RESULT_CURSED_WIN;
        case TB_WIN:           return TB_RESULT_WIN;
        default:               return TB_RESULT_FAILED;
    }
}

unsigned tablebasesProbeDTZ(Board *board, SearchLimits *limits) {
    constexpr unsigned Failed = 0xFFFFFFFFu;  // our TB_RESULT_FAILED
    if (!probeable(board)) return Failed;

    // The library ends its list with a failure marker; one slot more than
    // its move limit keeps room for that marker.
    unsigned results[TB_MAX_MOVES + 1];
    unsigned ep = board->epSquare == -1 ? 0 : (unsigned)board->epSquare;
    unsigned root = tb_probe_root_impl(
        board->colours[WHITE], board->colours[BLACK],
        board->pieces[KING], board->pieces[QUEEN], board->pieces[ROOK],
        board->pieces[BISHOP], board->pieces[KNIGHT], board->pieces[PAWN],
        (unsigned)board->halfMoveCounter, ep, board->turn == WHITE, results);

    if (root == TB_RESULT_FAILED || root == TB_RESULT_CHECKMATE || root == TB_RESULT_STALEMATE)
        return Failed;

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

        limits->rejectedRootMoves[i] = move;
    }
    // The library's classes run from loss to win in the same order as ours.
    return TB_GET_WDL(root);
}
