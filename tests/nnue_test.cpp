// The network evaluation: vectorised forward pass against the plain
// reference, incremental accumulators against a refresh, and the loader.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/move.h"
#include "board/movegen.h"
#include "nnue/accumulator.h"
#include "nnue/current.h"
#include "nnue/network.h"
#include "random_positions.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "test_setup.h"

namespace {

// Releases the network when the scope ends, including when an ASSERT returns early from a test.
// Keep one object per network instead of copying it, because each destructor calls releaseNetwork.
struct OwnedNetwork {
    Network net{};
    ~OwnedNetwork() { releaseNetwork(&net); }
};

// Shapes that cover each branch of the feature and output code.
NetworkShape shapeOf(int hidden, int kingBuckets, int mirror, int outputBuckets, int activation) {
    // Fields not set below keep their defaults. The bucket formula numbers eight zones, two per
    // pair of ranks, split between the b and c files, and wraps them into the bucket count: with 4
    // buckets a king on e1 (4) gives 1 and on e3 (20) gives 2 + 1 = 3.
    NetworkShape s = defaultNetworkShape(hidden);
    s.kingBuckets = kingBuckets;
    s.mirror = mirror;
    s.outputBuckets = outputBuckets;
    s.activation = activation;
    // Buckets by rank pairs and file halves: king moves cross them often.
    for (int sq = 0; sq < 64; sq++) s.kingBucketMap[sq] = (uint8_t)(((sq >> 4) * 2 + ((sq & 7) >= 2)) % kingBuckets);
    return s;
}

// Later tests pick shapes by index and rely on entries 2 and 4 being mirrored, so add new shapes
// at the end and do not reorder these.
const NetworkShape Shapes[] = {
    shapeOf(32, 1, 0, 1, ACTIVATION_CRELU),   shapeOf(256, 1, 0, 8, ACTIVATION_CRELU),
    shapeOf(64, 4, 1, 1, ACTIVATION_SCRELU),  shapeOf(96, 8, 0, 5, ACTIVATION_SCRELU),
    shapeOf(128, 3, 1, 16, ACTIVATION_CRELU),
};

std::string describe(const NetworkShape &s) {
    char text[128];
    snprintf(text, sizeof(text), "H %d KB %d mirror %d OB %d act %d", s.hidden, s.kingBuckets, s.mirror,
             s.outputBuckets, s.activation);
    return text;
}

// Compares h two-byte values for each side. The rest of the arrays is left out because a network
// of hidden size h does not fill it, and leftovers there would make equal accumulators look
// different.
bool sameFirstLayer(const Accumulator &a, const Accumulator &b, int h) {
    return !memcmp(a.values[WHITE], b.values[WHITE], h * 2) && !memcmp(a.values[BLACK], b.values[BLACK], h * 2);
}

}  // namespace

TEST(NetworkForwardPass, EqualsTheScalarReferenceOnRandomNetworksAndPositions) {
    initAttacks();
    initMasks();
    const std::vector<Board> boards = randomPositions(300, 0x5eed);
    // One accumulator on the heap serves all networks and positions, since each fresh evaluation
    // rewrites the part it uses.
    auto scratch = std::make_unique<Accumulator>();
    uint64_t seed = 7;
    for (const NetworkShape &shape : Shapes) {
        SCOPED_TRACE(describe(shape));
        OwnedNetwork owned;
        makeRandomNetwork(shape, seed++, &owned.net);
        ASSERT_NE(owned.net.block, nullptr);
        // previous starts at a value no evaluation should reach, so the first position counts as a
        // change. distinct counts changes from one position to the next, not different values
        // overall.
        int clipped = 0, distinct = 0, previous = 1 << 30;
        for (const Board &b : boards) {
            const int expected = referenceNetworkValue(owned.net, &b);
            ASSERT_EQ(evaluateNetworkFresh(owned.net, &b, scratch.get()), expected);
            distinct += expected != previous;
            previous = expected;
            // Reads the accumulator that the fresh evaluation just filled, from the side to move's
            // view. A value above qa is one the activation has to clip.
            for (int j = 0; j < shape.hidden; j++) clipped += scratch->values[b.turn][j] > shape.qa;
        }
        // The fixture must reach both activation edges and vary, or it tests little.
        EXPECT_GT(clipped, 0);
        EXPECT_GT(distinct, 200);
    }
}

namespace {

// Splits at single spaces: field 0 is the placement, 1 the side to move, 2 the castling rights and
// 3 the en passant square. Two spaces in a row would give an empty field and shift those after it.
std::vector<std::string> fenFields(const std::string &fen) {
    std::vector<std::string> f;
    size_t at = 0;
    while (at < fen.size()) {
        size_t next = fen.find(' ', at);
        if (next == std::string::npos) next = fen.size();
        f.push_back(fen.substr(at, next - at));
        at = next + 1;
    }
    return f;
}

// The position with colours swapped and the board turned upside down.
std::string colourFlipped(const Board &b) {
    char fen[256];
    boardToFEN(&b, fen);
    std::vector<std::string> f = fenFields(fen);
    std::vector<std::string> ranks;
    // The last rank has no slash, so next becomes the string's size, at goes one past it, and the
    // loop ends. Inserting each rank at the front turns the board upside down.
    for (size_t at = 0, next; at <= f[0].size(); at = next + 1) {
        next = f[0].find('/', at);
        if (next == std::string::npos) next = f[0].size();
        ranks.insert(ranks.begin(), f[0].substr(at, next - at));
    }
    std::string placement;
    for (size_t i = 0; i < ranks.size(); i++) placement += (i ? "/" : "") + ranks[i];
    // Case is colour in a FEN, so this exchanges the two sides' pieces. Digits and slashes pass
    // through unchanged.
    auto swapCase = [](std::string t) {
        for (char &c : t) c = isupper((unsigned char)c) ? (char)tolower(c) : (char)toupper(c);
        return t;
    };
    std::string ep = f[3];
    // Turning the board over keeps the file and exchanges ranks 3 and 6, so e3 becomes e6.
    if (ep != "-") ep[1] = ep[1] == '3' ? '6' : '3';
    // Castling rights and move counters are dropped, so the comparison also relies on the network
    // value not depending on them.
    return swapCase(placement) + (f[1] == "w" ? " b " : " w ") + "- " + ep + " 0 1";
}

// The position with files a..h mirrored (castling dropped).
std::string fileMirrored(const Board &b) {
    char fen[256];
    boardToFEN(&b, fen);
    std::vector<std::string> f = fenFields(fen);
    std::string placement, rank;
    // Digits are expanded before the reversal so that each character stands for one square: 3p4
    // becomes 111p1111 and then 1111p111, which still describes eight squares.
    auto flush = [&] {
        std::string expanded;
        for (char c : rank) expanded += isdigit((unsigned char)c) ? std::string(c - '0', '1') : std::string(1, c);
        placement += std::string(expanded.rbegin(), expanded.rend());
        rank.clear();
    };
    for (char c : f[0]) {
        if (c == '/') {
            flush();
            placement += '/';
        } else
            rank += c;
    }
    // No slash follows the last rank, so it has to be flushed here or it would be lost.
    flush();
    std::string ep = f[3];
    // Counts the file back from h: d is 3 after a, which gives e.
    if (ep != "-") ep[0] = (char)('h' - (ep[0] - 'a'));
    return placement + " " + f[1] + " - " + ep + " 0 1";
}

}  // namespace

TEST(NetworkForwardPass, SeesEachSideTheSameWayAndUsesThePieceCountBucket) {
    initAttacks();
    initMasks();
    NetworkShape eight = shapeOf(32, 1, 0, 8, ACTIVATION_CRELU);
    Board b;
    boardFromFEN(&b, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0);
    // The bucket is (pieces - 2) * buckets / 31. Two kings give 0 and 32 pieces give 30 * 8 / 31 =
    // 7, the last bucket; the 17 pieces below give 3.
    EXPECT_EQ(networkOutputBucket(eight, &b), 0);
    boardFromFEN(&b, StartPosition, 0);
    EXPECT_EQ(networkOutputBucket(eight, &b), 7);
    boardFromFEN(&b, "rnbqkbnr/pppppppp/8/8/8/8/8/4K3 w kq - 0 1", 0);  // 17 pieces
    EXPECT_EQ(networkOutputBucket(eight, &b), (15 * 8) / 31);

    // A position and its colour-flipped twin are the same position for the
    // side to move; with mirroring on, so is the file-mirrored one.
    auto scratch = std::make_unique<Accumulator>();
    const std::vector<Board> boards = randomPositions(100, 77);
    for (const NetworkShape &shape : {Shapes[1], Shapes[2], Shapes[4]}) {
        SCOPED_TRACE(describe(shape));
        OwnedNetwork owned;
        makeRandomNetwork(shape, 5, &owned.net);
        for (const Board &original : boards) {
            Board twin;
            const std::string flipped = colourFlipped(original);
            boardFromFEN(&twin, flipped.c_str(), 0);
            const int value = evaluateNetworkFresh(owned.net, &original, scratch.get());
            // Values are from the side to move's view and the twin also swaps the mover, so the
            // numbers are equal and not negated.
            ASSERT_EQ(evaluateNetworkFresh(owned.net, &twin, scratch.get()), value) << flipped;
            // Without mirroring, a piece on the a-file and one on the h-file feed different
            // weights, so the mirrored twin may well have another value.
            if (!shape.mirror) continue;
            const std::string mirrored = fileMirrored(original);
            boardFromFEN(&twin, mirrored.c_str(), 0);
            ASSERT_EQ(evaluateNetworkFresh(owned.net, &twin, scratch.get()), value) << mirrored;
        }
    }
}

namespace {

// The four promotions must stay together in the order of the piece types, because kindOf finds
// them by adding an offset. KINDS is both the number of kinds and the answer for an ordinary move.
enum Kind {
    KING_CASTLE,
    QUEEN_CASTLE,
    EN_PASSANT,
    PROMO_N,
    PROMO_B,
    PROMO_R,
    PROMO_Q,
    NULL_MOVES,
    BUCKET_CROSSINGS,
    KINDS
};

Kind kindOf(const Board &b, Move m) {
    // A castling move is written as the king going to its own rook's square, so a higher
    // destination means the king side, whatever files Chess960 puts them on.
    if (moveType(m) == CASTLE_MOVE) return moveTo(m) > moveFrom(m) ? KING_CASTLE : QUEEN_CASTLE;
    if (moveType(m) == ENPASS_MOVE) return EN_PASSANT;
    if (moveType(m) == PROMOTION_MOVE) return (Kind)(PROMO_N + movePromoType(m) - KNIGHT);
    return KINDS;
}

}  // namespace

// Random games through the same stacks the search uses, with lazy updates,
// backtracking, null moves and entries left by earlier lines and games:
// every accumulator evaluated equals a refresh.
TEST(NetworkAccumulators, IncrementalUpdatesEqualARefreshAfterEveryMove) {
    initAttacks();
    initMasks();
    initZobrist();
    struct Start {
        const char *fen;
        int chess960;
    };
    // The Chess960 set-ups include castling in which the king lands on its rook's square (b1, e1,
    // g1 to the king side) or the rook does not move at all (c1, e1, f1 to the king side). An
    // update that added and removed pieces in the wrong way would go astray there.
    const Start starts[] = {
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 0},
        {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 0},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", 1},
        {"rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RK2R3 w EAea - 0 1", 1},
        {"2r1kr2/8/8/8/8/8/8/2R1KR2 w FCfc - 0 1", 1},
    };
    // The largest key set too: 32 mirrored buckets, one per square of files
    // a..d, so that every key of the refresh cache (up to 63) is used.
    NetworkShape everyKey = shapeOf(32, 32, 1, 1, ACTIVATION_SCRELU);
    // The result runs from 0 to 7 * 4 + 3 = 31, and files e to h get the same numbers as a to d.
    for (int sq = 0; sq < 64; sq++) everyKey.kingBucketMap[sq] = (uint8_t)((sq >> 3) * 4 + (sq & 3));
    const NetworkShape shapes[] = {Shapes[2], Shapes[3], Shapes[4], everyKey};

    // One more than MAX_PLY, because a position at height MAX_PLY can still be evaluated even
    // though no move is made from it.
    std::vector<Accumulator> stack(MAX_PLY + 1);
    std::vector<UndoInfo> undos(MAX_PLY + 1);
    std::vector<Move> played(MAX_PLY + 1);
    auto fresh = std::make_unique<Accumulator>();
    auto cache = std::make_unique<RefreshCache>();
    int seen[KINDS] = {};
    uint64_t keysUsed[4] = {};  // by shape
    int evaluations = 0;
    // A fixed seed makes each run play the same games, so a failure can be repeated from its game
    // number and height.
    uint64_t state = 12345;

    for (size_t si = 0; si < std::size(shapes); si++) {
        OwnedNetwork owned;
        makeRandomNetwork(shapes[si], 100 + si, &owned.net);
        const Network &net = owned.net;
        // First-layer values belong to the network that made them, so they are dropped when the
        // network changes. They are left in place between games on purpose: evaluateNetwork has to
        // recognise entries that belong to an earlier game or line.
        for (Accumulator &acc : stack) invalidateAccumulator(&acc);
        invalidateRefreshCache(cache.get());
        for (int game = 0; game < 100; game++) {
            const Start &start = starts[game % std::size(starts)];
            SCOPED_TRACE(std::string(start.fen) + " game " + std::to_string(game) + " " + describe(net.shape));
            Board board;
            boardFromFEN(&board, start.fen, start.chess960);
            int height = 0;
            for (int step = 0; step < 120; step++) {
                Move moves[MOVE_LIST_SIZE];
                const int n = genAllLegalMoves(&board, moves);
                // One draw decides the whole step, with different parts of the number used for
                // backtracking, the move, the null move and the skipped evaluation.
                const uint64_t r = nextRandom(&state);
                // Backtrack now and then, as a search does between siblings.
                if (height > 0 && (n == 0 || r % 7 == 0)) {
                    // The slot at the lowered height holds the move that led away from it and its
                    // undo record, so the height goes down before either is read.
                    height--;
                    if (played[height] == NULL_MOVE)
                        revertNullMove(&board, &undos[height]);
                    else
                        revertMove(&board, played[height], &undos[height]);
                } else if (n == 0 || height == MAX_PLY) {
                    // Reached only when there is nothing left to play at the root, or when the
                    // stacks are full.
                    break;
                } else {
                    // Special moves whenever there are any, half of the time.
                    Move m = moves[r % n];
                    Move special[MOVE_LIST_SIZE];
                    int specials = 0;
                    for (int i = 0; i < n; i++)
                        if (kindOf(board, moves[i]) != KINDS) special[specials++] = moves[i];
                    if ((r & 8) && specials) m = special[(r >> 8) % specials];
                    // A null move is not allowed in check. It replaces whatever move was chosen
                    // above, about once in nine steps.
                    if (!board.kingAttackers && (r >> 20) % 9 == 0) {
                        m = NULL_MOVE;
                        applyNullMove(&board, &undos[height]);
                        seen[NULL_MOVES]++;
                    } else {
                        const Kind k = kindOf(board, m);
                        if (k != KINDS) seen[k]++;
                        // The side is saved because applyMove passes the turn. Only the mover's
                        // king can change its key, so comparing that side before and after catches
                        // each crossing.
                        const int mover = board.turn;
                        const int before = networkKingKey(net, &board, mover);
                        applyMove(&board, m, &undos[height]);
                        const int after = networkKingKey(net, &board, mover);
                        seen[BUCKET_CROSSINGS] += after != before;
                        // One bit per key, which needs the 64-bit constant since keys go up to 63.
                        keysUsed[si] |= 1ull << after;
                    }
                    played[height] = m;
                    height++;
                }
                // Evaluate at most positions, skipping some so updates span several moves.
                if ((r >> 32) % 3 == 0) continue;
                // Every other game refreshes from scratch, the others through the
                // cache, whose entries then span games.
                const int value =
                    evaluateNetwork(net, &board, stack.data(), undos.data(), height, game % 2 ? cache.get() : nullptr);
                evaluations++;
                ASSERT_EQ(value, referenceNetworkValue(net, &board)) << "height " << height;
                // Equal outputs are not enough: an error in a first-layer value can vanish in
                // clipping or rounding. The raw values are therefore compared with a fresh
                // computation as well.
                evaluateNetworkFresh(net, &board, fresh.get());
                ASSERT_TRUE(sameFirstLayer(stack[height], *fresh, net.shape.hidden)) << "height " << height;
            }
        }
    }
    // There are at most 4 * 100 * 120 = 48000 steps and about a third skip the evaluation, so this
    // fails if games start ending early.
    EXPECT_GT(evaluations, 10000);
    // The names follow the order of Kind, and the loop below uses them to say which kind was too
    // rare to be tested.
    const char *names[KINDS] = {"king-side castling", "queen-side castling", "en passant",
                                "knight promotion",   "bishop promotion",    "rook promotion",
                                "queen promotion",    "null move",           "bucket change"};
    for (int k = 0; k < KINDS; k++) EXPECT_GT(seen[k], 10) << names[k];
    // The 32-bucket games reach most keys (57 of 64 as written).
    EXPECT_GE(popcount(keysUsed[3]), 48);
}

// ---- the file ----

namespace {

// Always the same seed and sizes, so two calls with the same activation give identical bytes. The
// byte offsets and the total size expected in the tests below depend on this shape.
std::vector<uint8_t> smallNetworkFile(int activation = ACTIVATION_CRELU) {
    OwnedNetwork owned;
    makeRandomNetwork(shapeOf(32, 2, 1, 2, activation), 11, &owned.net);
    return serialiseNetwork(owned.net);
}

// Writes the lowest byte first, whatever the byte order of the machine.
void putU32(std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = (uint8_t)(v >> (8 * i));
}

// Rewrites the checksum, so that a header change is judged on its own.
void reseal(std::vector<uint8_t> &bytes) { putU32(bytes, bytes.size() - 4, crc32Of(bytes.data(), bytes.size() - 4)); }

std::string writeTemp(const std::vector<uint8_t> &bytes) {
    // mkstemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/veltrane-net-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    // An empty vector may have a null data pointer, so nothing is written for it. A short write
    // clears the path, and callers see the same empty string as when the file could not be
    // created.
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) path[0] = 0;
    close(fd);
    return path;
}

}  // namespace

TEST(NetworkFile, RoundTripsAndMatchesTheDocumentedSize) {
    const std::vector<uint8_t> bytes = smallNetworkFile();
    // A 112-byte header, two bytes for each of the 49152 feature weights, 32 biases and 128 output
    // weights, four bytes for each of 2 output biases, and a 4-byte checksum: 98748 bytes in all.
    EXPECT_EQ(bytes.size(), 112u + 2 * (2 * 768 * 32 + 32 + 2 * 64) + 4 * 2 + 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VLTRNNUE");
    // Python's zlib.crc32(b"123456789") is 0xcbf43926.
    EXPECT_EQ(crc32Of((const uint8_t *)"123456789", 9), 0xCBF43926u);
    OwnedNetwork loaded;
    char why[160];
    ASSERT_EQ(parseNetwork(bytes.data(), bytes.size(), &loaded.net, why, sizeof(why)), nullptr) << why;
    // Writing the loaded network again must give the same bytes, which covers fields and weights
    // not checked one by one below.
    EXPECT_EQ(serialiseNetwork(loaded.net), bytes);
    EXPECT_EQ(loaded.net.shape.hidden, 32);
    EXPECT_EQ(loaded.net.shape.kingBuckets, 2);
    EXPECT_EQ(loaded.net.shape.mirror, 1);
}

TEST(NetworkFile, EveryKindOfBadFileIsRefusedWithItsReason) {
    const std::vector<uint8_t> good = smallNetworkFile();
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason;
    };
    std::vector<Case> cases;
    // Each edit works on its own copy of the valid file. Sealing it again gives a matching
    // checksum, so the expected reason has to come from the edited field itself.
    auto edited = [&](auto edit, bool sealAgain) {
        std::vector<uint8_t> b = good;
        edit(b);
        if (sealAgain) reseal(b);
        return b;
    };
    cases.push_back({"empty", {}, "truncated"});
    // 100 bytes are fewer than the 112 of the header, so the loader has to stop before it reads
    // the later fields.
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 100), "truncated"});
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 9), "truncated"});
    // Not sealed again, yet the reason must be the size: the length is judged before the checksum.
    cases.push_back({"oversized", edited([](std::vector<uint8_t> &b) { b.push_back(0); }, false), "oversized"});
    cases.push_back({"wrong magic", edited([](std::vector<uint8_t> &b) { b[0] = 'X'; }, true), "wrong magic"});
    cases.push_back({"version 2", edited([](std::vector<uint8_t> &b) { putU32(b, 8, 2); }, true), "version"});
    cases.push_back({"inputs", edited([](std::vector<uint8_t> &b) { putU32(b, 12, 769); }, true), "wrong shape"});
    cases.push_back({"hidden 33", edited([](std::vector<uint8_t> &b) { putU32(b, 24, 33); }, true), "wrong shape"});
    cases.push_back({"hidden 4096", edited([](std::vector<uint8_t> &b) { putU32(b, 24, 4096); }, true), "wrong shape"});
    // 64 is an allowed hidden size but needs about twice the bytes present, so the length has to
    // be worked out from the header's own numbers.
    cases.push_back({"hidden 64", edited([](std::vector<uint8_t> &b) { putU32(b, 24, 64); }, true), "truncated"});
    cases.push_back(
        {"no king buckets", edited([](std::vector<uint8_t> &b) { putU32(b, 16, 0); }, true), "wrong shape"});
    // The largest 32-bit count must be refused as a shape, not carried into the size calculation,
    // where it could overflow.
    cases.push_back(
        {"huge count", edited([](std::vector<uint8_t> &b) { putU32(b, 16, 0xFFFFFFFFu); }, true), "wrong shape"});
    // One above the 16 output buckets that the last entry of Shapes uses.
    cases.push_back(
        {"output buckets", edited([](std::vector<uint8_t> &b) { putU32(b, 28, 17); }, true), "wrong shape"});
    cases.push_back({"activation", edited([](std::vector<uint8_t> &b) { putU32(b, 32, 2); }, true), "wrong shape"});
    cases.push_back({"QA 0", edited([](std::vector<uint8_t> &b) { putU32(b, 36, 0); }, true), "wrong shape"});
    // The map starts at byte 48 with one byte per square. With two king buckets only 0 and 1 are
    // valid, so a 2 for square 20 would point past the weights.
    cases.push_back({"bucket map", edited([](std::vector<uint8_t> &b) { b[48 + 20] = 2; }, true), "wrong shape"});
    // Byte 5000 lies among the feature weights, where any value is possible, so only the checksum
    // can notice the change.
    cases.push_back({"a weight", edited([](std::vector<uint8_t> &b) { b[5000] ^= 1; }, false), "checksum"});
    // Here the weights are intact and the stored checksum is what changes.
    cases.push_back({"checksum", edited([](std::vector<uint8_t> &b) { b.back() ^= 0x80; }, false), "checksum"});
    std::vector<uint8_t> noise(good.size());
    uint64_t state = 99;
    for (auto &x : noise) x = (uint8_t)nextRandom(&state);
    cases.push_back({"random bytes", noise, "wrong magic"});

    const std::string goodPath = writeTemp(good);
    ASSERT_FALSE(goodPath.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised on purpose: the check on block below requires parseNetwork to set it
        // to null even when it refuses the file.
        Network net;
        char why[160] = "";
        const char *error = parseNetwork(c.bytes.data(), c.bytes.size(), &net, why, sizeof(why));
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        EXPECT_EQ(net.block, nullptr);
        // The same through a file, and the option keeps the network it had.
        const std::string path = writeTemp(c.bytes);
        ASSERT_FALSE(path.empty());
        char message[1024];
        // Loaded again for each case, so that there is a known network to keep when the bad file
        // is refused.
        ASSERT_TRUE(setEvalFile(goodPath.c_str(), message, sizeof(message))) << message;
        const uint32_t before = currentNetwork()->checksum;
        // A refusal must give the reason and say that the old network stays, and the checksum
        // comparison shows that it really did.
        EXPECT_FALSE(setEvalFile(path.c_str(), message, sizeof(message)));
        EXPECT_NE(std::string(message).find(c.reason), std::string::npos) << message;
        EXPECT_NE(std::string(message).find("keeping"), std::string::npos) << message;
        ASSERT_NE(currentNetwork(), nullptr);
        EXPECT_EQ(currentNetwork()->checksum, before);
        std::remove(path.c_str());
    }

    std::remove(goodPath.c_str());
    char message[1024];
    EXPECT_FALSE(setEvalFile("/nonexistent/net.nnue", message, sizeof(message)));
    EXPECT_NE(std::string(message).find("cannot open"), std::string::npos) << message;
    EXPECT_FALSE(setEvalFile("/tmp", message, sizeof(message))) << "a directory";
}

// Random damage to a valid file: refused or accepted, never a bad read
// (run under the address sanitizer in the sanitizer stage).
TEST(NetworkFile, FuzzedFilesNeverReadOutOfBounds) {
    initAttacks();
    initMasks();
    const std::vector<uint8_t> good = smallNetworkFile(ACTIVATION_SCRELU);
    Board board;
    boardFromFEN(&board, StartPosition, 0);
    auto scratch = std::make_unique<Accumulator>();
    uint64_t state = 2024;
    int accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> b = good;
        const uint64_t r = nextRandom(&state);
        // One to four bytes are changed, and the same byte may be hit twice.
        const int edits = 1 + r % 4;
        for (int e = 0; e < edits; e++) {
            const uint64_t q = nextRandom(&state);
            // Header bytes most of the time: that is where the loader decides.
            const size_t at = (q & 3) ? q % 112 : q % b.size();
            // The new value comes from higher bits than the two that choose between header and
            // whole file, so it is not tied to that choice.
            b[at] = (uint8_t)(q >> 40);
        }
        // About half the rounds get a random new length, from zero up to the full size.
        if (r & 16) b.resize(nextRandom(&state) % (b.size() + 1));
        // reseal writes the last four bytes, and on a shorter vector size() - 4 would wrap around.
        if (b.size() < 4) continue;
        // Without a matching checksum nearly all damaged files would stop at that test, so about
        // half are sealed again to let the edited fields through.
        if (r & 32) reseal(b);
        Network net;
        char why[160];
        if (!parseNetwork(b.data(), b.size(), &net, why, sizeof(why))) {
            accepted++;
            // Running an accepted network matters as much as parsing it: a wrong size or bucket
            // number that slipped through would show here as a read outside the block.
            evaluateNetworkFresh(net, &board, scratch.get());
            releaseNetwork(&net);
        }
    }
    EXPECT_GT(accepted, 0) << "resealed header edits within range should load";
}

// ---- in the search ----

namespace {

// Makes a small random network of seed the one searches use, through the
// options a user sets (EvalFile, then UseNetwork).
::testing::AssertionResult searchWithRandomNetwork(uint64_t seed) {
    OwnedNetwork owned;
    makeRandomNetwork(shapeOf(32, 4, 1, 4, ACTIVATION_SCRELU), seed, &owned.net);
    const std::string path = writeTemp(serialiseNetwork(owned.net));
    char message[1024];
    // The second option is set only if the file loaded, so message describes the step that failed.
    // The file can be deleted afterwards because the weights are in memory by then.
    const bool loaded =
        setEvalFile(path.c_str(), message, sizeof(message)) && setUseNetwork(true, message, sizeof(message));
    std::remove(path.c_str());
    if (!loaded) return ::testing::AssertionFailure() << message;
    return ::testing::AssertionSuccess();
}

}  // namespace

// Every evaluation of real searches, singular extensions, null moves and an
// abort included, checked against a from-scratch value.
TEST(NetworkSearch, EveryEvaluationInASearchMatchesAFreshOne) {
    testSetup();
    initSearch();
    initTT(16);
    ASSERT_TRUE(searchWithRandomNetwork(21));
    char message[1024];

    // One thread, so the expected number of checks does not depend on how work is shared.
    SearchThread *pool = createThreadPool(1);
    ASSERT_NE(pool, nullptr);
    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    limits.pvLines = 1;
    limits.movesToGo = -1;
    Move best, ponder;
    Board board;

    // An aborted search first: whatever it leaves must not be read later.
    limits.isInfinite = 1;
    limits.startTime = getRealTime();
    boardFromFEN(&board, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 0);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ABORT_SIGNAL.store(1);
    });
    ::testing::internal::CaptureStdout();
    getBestMove(pool, &board, &limits, &best, &ponder);
    // Joined before the next search begins, so a late signal cannot abort that one. Destroying a
    // thread that was never joined would also end the program.
    stopper.join();

    // Checking starts only now, so entries left by the aborted search are tested when the later
    // searches, on the same pool, might read them.
    CheckNetworkEvaluations = true;
    limits.isInfinite = 0;
    limits.hasDepthLimit = 1;
    limits.maxDepth = 10;
    for (const char *fen :
         {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
          "4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24", "8/2k5/8/2P5/8/8/5K2/8 w - - 0 1"}) {
        // The clock starts anew for each position, so that time spent on the earlier ones is not
        // counted.
        limits.startTime = getRealTime();
        boardFromFEN(&board, fen, 0);
        getBestMove(pool, &board, &limits, &best, &ponder);
        Move moves[MOVE_LIST_SIZE];
        const int n = genAllLegalMoves(&board, moves);
        // Also requires a legal best move, so a search that returned early with nothing would fail
        // here.
        EXPECT_NE(std::find(moves, moves + n, best), moves + n) << fen;
    }
    ::testing::internal::GetCapturedStdout();
    CheckNetworkEvaluations = false;
    // No failures would prove nothing if no checks had run, so the count of checks is tested
    // first.
    EXPECT_GT(NetworkEvaluationChecks.load(), 1000u);
    EXPECT_EQ(NetworkEvaluationFailures.load(), 0u);
    deleteThreadPool(pool);
    // The setting is shared by the whole program, so tests that run later in the same process get
    // it back switched off.
    setUseNetwork(false, message, sizeof(message));
}

// The network record may shrink the value as the fifty-move counter runs:
// the counter is not an input of the network, so the same position with a
// longer counter scales the value by (divisor - counter) / divisor.
TEST(NetworkSearch, FiftyMoveCounterShrinksTheValueWhenAsked) {
    testSetup();
    initSearch();
    ASSERT_TRUE(searchWithRandomNetwork(22));
    char message[1024];
    // The cases below edit the global record, so a full copy is kept to put back at the end.
    const SearchParameters saved = NetworkParameters;

    SearchThread *pool = createThreadPool(1);
    ASSERT_NE(pool, nullptr);
    SearchLimits limits;
    memset(&limits, 0, sizeof(limits));
    SearchProgress progress{};
    // Builds the same position with only the fifty-move counter changed, sets the pool up for it,
    // and evaluates at height 0. Any difference between two results therefore comes from the
    // counter or the divisor.
    auto valueAt = [&](int counter) {
        Board board;
        const std::string fen =
            "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - " + std::to_string(counter) + " 20";
        boardFromFEN(&board, fen.c_str(), 0);
        newSearchThreadPool(pool, &board, &limits, &progress, 0);
        return networkEvaluation(pool, 0);
    };
    const int fresh = valueAt(0);
    // With a value of zero each case would expect zero, and the scaling would go untested.
    ASSERT_NE(fresh, 0);

    struct Case {
        int divisor, counter, expected;
    };
    // With divisor 200 and counter 60 the factor is 140 / 200, so a value of 100 would become 70.
    // With divisor 50 it would be -10 / 50, which must stop at zero and not change the sign.
    const Case cases[] = {
        {0, 60, fresh},  // off: the counter does not matter
        {200, 0, fresh},
        {200, 60, fresh * 140 / 200},
        {50, 60, 0},  // past the divisor: no less than zero
    };
    for (const Case &c : cases) {
        // Set before valueAt, which reads the divisor during the evaluation.
        NetworkParameters.evalRule50Divisor = c.divisor;
        EXPECT_EQ(valueAt(c.counter), c.expected) << c.divisor << " " << c.counter;
    }
    NetworkParameters = saved;
    deleteThreadPool(pool);
    setUseNetwork(false, message, sizeof(message));
}
