#include "commands.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "../board/move.h"
#include "../board/movegen.h"
#include "text.h"

SearchLimits parseGoLine(const char *line, const Board *board, int multiPV) {
    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));

    // Move generation makes and unmakes moves: it works on a copy.
    Board root = *board;
    Move moves[MOVE_LIST_SIZE];
    int size = genAllLegalMoves(&root, moves);

    int wtime = 0, btime = 0, winc = 0, binc = 0, movestogo = -1, depth = 0, movetime = 0;
    int infinite = 0, searchmoves = 0, listed = 0, mate = 0, clockGiven = 0;
    long long nodes = 0;

    // Split the line at spaces and tabs, however long it is; a value keyword
    // at the end reads as 0.
    std::string command = line;
    std::vector<char *> words;
    char *save = nullptr;
    for (char *ptr = strtok_r(command.data(), " \t", &save); ptr; ptr = strtok_r(nullptr, " \t", &save))
        words.push_back(ptr);
    const int count = (int)words.size();

    auto value = [&](int *i) -> int {
        if (*i + 1 >= count) return 0;
        return readInt(words[++*i]);
    };

    for (int i = 1; i < count; i++) {
        const char *w = words[i];
        if (!strcmp(w, "wtime"))
            wtime = value(&i), clockGiven = 1;
        else if (!strcmp(w, "btime"))
            btime = value(&i), clockGiven = 1;
        else if (!strcmp(w, "winc"))
            winc = value(&i);
        else if (!strcmp(w, "binc"))
            binc = value(&i);
        else if (!strcmp(w, "movestogo"))
            movestogo = value(&i);
        else if (!strcmp(w, "depth"))
            depth = value(&i);
        else if (!strcmp(w, "movetime"))
            movetime = value(&i);
        else if (!strcmp(w, "infinite"))
            infinite = 1;
        else if (!strcmp(w, "nodes"))
            nodes = i + 1 < count ? std::max(1ll, readInteger(words[++i])) : 1;
        else if (!strcmp(w, "mate"))
            mate = std::max(1, value(&i));
        else if (!strcmp(w, "searchmoves"))
            searchmoves = 1;
        else if (!strcmp(w, "ponder"))
            limits.isPonder = 1;

        // Any word that names a legal move restricts the root to it; a move
        // named twice counts once.
        w = words[i];
        char text[6];
        for (int j = 0; j < size; j++) {
            moveToString(moves[j], text, board->chess960);
            if (strcmp(w, text) || listed >= MAX_MOVES) continue;
            bool seen = false;
            for (int k = 0; k < listed; k++) seen |= limits.searchMoves[k] == moves[j];
            if (!seen) limits.searchMoves[listed++] = moves[j];
        }
    }

    // Nothing that ends the search: it runs until stopped.
    if (!clockGiven && !depth && !movetime && !nodes && !mate) infinite = 1;

    limits.timeLeft = board->turn == WHITE ? wtime : btime;
    limits.increment = board->turn == WHITE ? winc : binc;
    limits.movesToGo = movestogo;
    limits.moveTime = movetime;
    limits.isInfinite = infinite;
    limits.hasSearchMoves = searchmoves;
    limits.hasMoveTime = movetime != 0;
    limits.hasDepthLimit = depth != 0;
    // The clock rules apply when a clock was given without a depth, a fixed
    // time or "infinite"; a node or mate limit then also applies, whichever
    // comes first.
    limits.usesClock = clockGiven && depth == 0 && !infinite && movetime == 0;
    limits.maxDepth = depth;
    limits.nodeLimit = (uint64_t)nodes;
    limits.mateLimit = mate;
    int candidates = searchmoves ? listed : size;
    limits.pvLines = multiPV < candidates ? multiPV : candidates;
    return limits;
}

MoveListResult applyMoveList(Board *board, const char *ptr) {
    MoveListResult result;
    UndoInfo undo;
    Move moves[MOVE_LIST_SIZE];
    char text[6];

    for (;;) {
        while (*ptr == ' ' || *ptr == '\t') ptr++;
        if (!*ptr) break;
        const char *end = ptr;
        while (*end && *end != ' ' && *end != '\t') end++;
        std::string want(ptr, end);
        ptr = end;

        // The word must be exactly the text of a legal move; the first that
        // is not ends the list, so no later move is played by the wrong side.
        bool found = false;
        int size = genAllLegalMoves(board, moves);
        for (int i = 0; i < size && !found; i++) {
            moveToString(moves[i], text, board->chess960);
            if (want == text) {
                applyMove(board, moves[i], &undo);
                found = true;
            }
        }
        if (!found) {
            result.complete = false;
            result.badMove = want.size() > 16 ? want.substr(0, 16) + "..." : want;
            break;
        }
        result.applied++;

        if (board->halfMoveCounter == 0) board->numMoves = 0;
        boardTrimHistory(board);
    }
    return result;
}
