/*
 * TChunkCompressor sends each chunk through a TWorkerState that deflates it with zlib, compresses
 * it with LZRW1-KH or inflates it. With threads at 0 or 1, Submit works the chunk at once on the
 * caller's thread. Otherwise Submit queues the chunk for worker threads, and each worker owns its
 * own zlib stream. Wait blocks until that chunk's Ready flag is set under the mutex. The
 * destructor sets m_Stop and joins the workers, and they empty the queue before they exit.
 */
#include "backup/ChunkCompressor.h"

#include "backup/Backup.h"
#include "backup/Lzrw1kh.h"

#include <zlib.h>

namespace BackupInternal {

// One z_stream is reused by resetting it for each chunk. If its init fails, Ok is false and every
// deflate or inflate chunk is marked Failed. cwLzrw initialises no stream.
struct TChunkCompressor::TWorkerState {
    TWorkerState(int level, TChunkWork work) : Work(work) {
        if (work == cwDeflate)
            Ok = deflateInit(&Stream, level) == Z_OK;
        else if (work == cwInflate)
            Ok = inflateInit(&Stream) == Z_OK;
    }
    ~TWorkerState() {
        if (work() == cwDeflate && Ok)
            deflateEnd(&Stream);
        else if (work() == cwInflate && Ok)
            inflateEnd(&Stream);
    }
    TChunkWork work() const { return Work; }
    void Compress(TChunk& chunk) {
        if (Work == cwInflate) {
            Expand(chunk);
            return;
        }
        if (Work == cwLzrw) {
            // The output is one byte larger than the input. Record takes the length that
            // Lzrw1khCompress returns, and a thrown ELzrw1KHCompressor marks the chunk Failed.
            chunk.Output.resize(chunk.Input.size() + 1);
            try {
                chunk.Record = std::int32_t(
                    Lzrw1khCompress(chunk.Input.data(), chunk.Input.size(), chunk.Output.data()));
            } catch (const ELzrw1KHCompressor&) {
                chunk.Failed = true;
            }
            return;
        }
        // A fresh stream per chunk; a reset stream writes the same bytes as a new one.
        chunk.Output.resize(BackupChunkSize);
        if (!Ok || deflateReset(&Stream) != Z_OK) {
            chunk.Failed = true;
            return;
        }
        Stream.next_in = chunk.Input.data();
        Stream.avail_in = uInt(chunk.Input.size());
        Stream.next_out = chunk.Output.data();
        Stream.avail_out = uInt(chunk.Output.size());
        // Output is capped at BackupChunkSize. On Z_STREAM_END the whole stream fit. If the output
        // ran out first, the chunk is recorded as stored: a 1000-byte input gives Record -1000.
        const int rc = deflate(&Stream, Z_FINISH);
        if (rc == Z_STREAM_END)
            chunk.Record = std::int32_t(Stream.total_out);
        else if (rc == Z_OK || rc == Z_BUF_ERROR)
            chunk.Record = -std::int32_t(chunk.Input.size());
        else
            chunk.Failed = true;
    }
    // One chunk's zlib stream, which must end within 16384 bytes of output.
    void Expand(TChunk& chunk) {
        chunk.Output.resize(BackupChunkSize);
        if (!Ok || inflateReset(&Stream) != Z_OK) {
            chunk.Failed = true;
            return;
        }
        Stream.next_in = chunk.Input.data();
        Stream.avail_in = uInt(chunk.Input.size());
        Stream.next_out = chunk.Output.data();
        Stream.avail_out = uInt(chunk.Output.size());
        // Record is the number of bytes written, which is the buffer size minus what is left in
        // avail_out.
        if (inflate(&Stream, Z_FINISH) != Z_STREAM_END)
            chunk.Failed = true;
        else
            chunk.Record = std::int32_t(BackupChunkSize - Stream.avail_out);
    }
    TChunkWork Work;
    bool Ok = true;
    z_stream Stream{};
};

TChunkCompressor::TChunkCompressor(int level, TChunkWork work, unsigned threads)
    : m_Level(level), m_Work(work) {
    // Zero threads is handled like one: no workers start, and the work runs inline.
    if (threads <= 1) {
        m_Inline = std::make_unique<TWorkerState>(level, work);
        return;
    }
    for (unsigned i = 0; i < threads; ++i)
        m_Threads.emplace_back([this] { Work(); });
}

TChunkCompressor::~TChunkCompressor() {
    {
        std::lock_guard lock(m_Mutex);
        // m_Stop is set under the mutex, so a worker cannot check the predicate and then miss this
        // notify.
        m_Stop = true;
    }
    m_WorkCv.notify_all();
    for (auto& t : m_Threads)
        t.join();
}

void TChunkCompressor::Submit(const std::shared_ptr<TChunk>& chunk) {
    if (m_Inline) {
        m_Inline->Compress(*chunk);
        // No other thread touches an inline chunk, so Ready is set without the lock.
        chunk->Ready = true;
        return;
    }
    {
        std::lock_guard lock(m_Mutex);
        m_Queue.push_back(chunk);
    }
    m_WorkCv.notify_one();
}

void TChunkCompressor::Wait(const std::shared_ptr<TChunk>& chunk) {
    if (m_Inline)
        return;
    std::unique_lock lock(m_Mutex);
    // Ready is read under m_Mutex, the same lock the worker holds when it sets it.
    m_DoneCv.wait(lock, [&] { return chunk->Ready; });
}

void TChunkCompressor::Work() {
    TWorkerState state(m_Level, m_Work);
    while (true) {
        std::shared_ptr<TChunk> chunk;
        {
            std::unique_lock lock(m_Mutex);
            m_WorkCv.wait(lock, [&] { return m_Stop || !m_Queue.empty(); });
            // A worker returns only when stopping and the queue is empty, so chunks queued before
            // destruction still get worked.
            if (m_Queue.empty())
                return;
            chunk = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        // Compression runs outside the lock, so the workers proceed in parallel.
        state.Compress(*chunk);
        {
            std::lock_guard lock(m_Mutex);
            chunk->Ready = true;
        }
        // notify_all is used because each waiter may be waiting for a different chunk.
        m_DoneCv.notify_all();
    }
}

} // namespace BackupInternal
