/*
 * Hands out an epoch's batches, either as indices into records in memory or as copies from buffers
 * that a reader thread fills from chunk files. beginEpoch starts the reader, readChunks passes
 * shuffled buffers through ready, nextBatch drains them, and endEpoch stops and joins the thread.
 * While the reader runs, ready, stop, finished and failed are shared under lock, and changed
 * signals in both directions; current, batch, used and taken stay on the caller's side.
 */
#include "stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Reads the epoch's chunks in its order into buffers of bufferRecords,
// shuffles each, and hands them over, keeping at most one ahead (the disk
// reads far faster than training takes the records).
void readChunks(BatchStream *b, int epoch) {
    // Seeded afresh for each epoch, so its order does not depend on which epochs ran before.
    std::mt19937_64 rng(b->seed ^ (0x9E3779B97F4A7C15ull * (uint64_t)(epoch + 1)));
    std::vector<size_t> chunks(b->set->chunks.size());
    for (size_t i = 0; i < chunks.size(); i++) chunks[i] = i;
    std::shuffle(chunks.begin(), chunks.end(), rng);
    std::vector<Record> buffer;
    bool failed = false;
    auto handOver = [&](bool last) {
        std::shuffle(buffer.begin(), buffer.end(), rng);
        std::unique_lock<std::mutex> hold(b->lock);
        // One buffer in ready, one in current and one held here make about three buffers of
        // records in memory at once.
        b->changed.wait(hold, [&] { return b->ready.empty() || b->stop; });
        if (!buffer.empty()) b->ready.push_back(std::move(buffer));
        buffer = std::vector<Record>();
        if (last) b->finished = true, b->failed = failed;
        b->changed.notify_all();
        return !b->stop;
    };
    bool going = true;
    for (size_t c = 0; c < chunks.size() && going && !failed; c++) {
        const std::string &path = b->set->chunks[chunks[c]];
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            fprintf(stderr, "veltrane-trainer: cannot read %s\n", path.c_str());
            failed = true;
            break;
        }
        uint64_t left = b->set->counts[chunks[c]];
        while (left && going) {
            if (buffer.capacity() < b->bufferRecords) buffer.reserve(b->bufferRecords);
            // Buffers run across chunk ends: with buffers of 10 and chunks of 8 and 7, the first
            // takes 8 and 2, and the last hand-over gets 5.
            const size_t n = (size_t)std::min<uint64_t>(left, b->bufferRecords - buffer.size());
            const size_t at = buffer.size();
            buffer.resize(at + n);
            if (fread(buffer[at].bytes, RECORD_BYTES, n, f) != n) {
                fprintf(stderr, "veltrane-trainer: %s ends early or cannot be read\n", path.c_str());
                failed = true;
                break;
            }
            left -= n;
            if (buffer.size() == b->bufferRecords) going = handOver(false);
        }
        fclose(f);
    }
    // Needed even with an empty buffer or after a failure, since it sets finished, without which
    // nextBatch would wait for ever.
    if (going) handOver(true);
}

}  // namespace

uint64_t streamRecords(const BatchStream &b) { return b.all ? b.all->size() : b.set->records; }

void beginEpoch(BatchStream &b, int epoch, std::mt19937_64 &rng) {
    if (b.all) {
        b.order.resize(b.all->size());  // readRecords keeps fewer than 2^32
        for (size_t i = 0; i < b.order.size(); i++) b.order[i] = (uint32_t)i;
        std::shuffle(b.order.begin(), b.order.end(), rng);
        b.next = 0;
        return;
    }
    // Joining the old reader first is what lets the fields below be reset without the lock.
    endEpoch(b);
    b.ready.clear();
    b.finished = b.stop = b.failed = false;
    b.current.clear();
    b.used = 0;
    b.taken = 0;
    b.reader = std::thread(readChunks, &b, epoch);
}

Batch nextBatch(BatchStream &b, size_t max) {
    Batch batch;
    if (b.all) {
        batch.records = b.all->data();
        batch.index = b.order.data() + b.next;
        batch.count = std::min(max, b.order.size() - b.next);
        b.next += batch.count;
        return batch;
    }
    // The returned batch points into b.batch, so each call overwrites the records of the one
    // before.
    b.batch.clear();
    batch.firstKey = b.taken;
    while (b.batch.size() < max) {
        if (b.used == b.current.size()) {
            std::unique_lock<std::mutex> hold(b.lock);
            b.changed.wait(hold, [&] { return !b.ready.empty() || b.finished; });
            // Nothing ready after the wait means finished and drained, so the batch ends short or
            // empty.
            if (b.ready.empty()) break;
            b.current = std::move(b.ready.front());
            b.ready.pop_front();
            b.used = 0;
            b.changed.notify_all();
        }
        const size_t n = std::min(max - b.batch.size(), b.current.size() - b.used);
        b.batch.insert(b.batch.end(), b.current.begin() + b.used, b.current.begin() + b.used + n);
        b.used += n;
    }
    b.taken += b.batch.size();
    batch.records = b.batch.data();
    batch.count = b.batch.size();
    return batch;
}

bool streamFailed(BatchStream &b) {
    if (b.all) return false;
    std::unique_lock<std::mutex> hold(b.lock);
    return b.failed;
}

void endEpoch(BatchStream &b) {
    if (!b.reader.joinable()) return;
    {
        std::unique_lock<std::mutex> hold(b.lock);
        // The reader looks at stop only in handOver, so the join may last until its present buffer
        // is full. Even an epoch read to its end needs this join, as destroying a joinable
        // std::thread terminates the program.
        b.stop = true;
        b.changed.notify_all();
    }
    b.reader.join();
}
