// Chunk compression and expansion, spread over worker threads. Results are taken in order,
// so the archive (or the restored file) holds the same bytes whatever the number of workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace BackupInternal {

struct TChunk {
    std::vector<std::uint8_t> Input;
    std::vector<std::uint8_t> Output;
    // Compressing: the zlib stream length, or minus the stored length; the LZRW1-KH block
    // length. Expanding: the expanded length.
    std::int32_t Record = 0;
    bool Failed = false;
    bool Ready = false;
};

enum TChunkWork { cwDeflate, cwLzrw, cwInflate };

class TChunkCompressor {
public:
    // level: the zlib level of cwDeflate; threads <= 1 works on the caller's thread.
    TChunkCompressor(int level, TChunkWork work, unsigned threads);
    ~TChunkCompressor();
    TChunkCompressor(const TChunkCompressor&) = delete;
    TChunkCompressor& operator=(const TChunkCompressor&) = delete;
    // Queues the chunk (or works it at once without workers).
    void Submit(const std::shared_ptr<TChunk>& chunk);
    // Returns when the chunk is done.
    void Wait(const std::shared_ptr<TChunk>& chunk);

private:
    struct TWorkerState;
    void Work();

    int m_Level;
    TChunkWork m_Work;
    std::unique_ptr<TWorkerState> m_Inline;
    std::vector<std::thread> m_Threads;
    std::mutex m_Mutex;
    std::condition_variable m_WorkCv;
    std::condition_variable m_DoneCv;
    std::deque<std::shared_ptr<TChunk>> m_Queue;
    bool m_Stop = false;
};

} // namespace BackupInternal
