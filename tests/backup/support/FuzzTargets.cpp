/*
 * FuzzRestore wraps each input in a stream and restores it twice, with RestoreFullPath off and
 * then on, into a dest folder under one temporary root shared by the whole process. It aborts if
 * anything besides dest appears in that root, and a final listing pass runs the reader once more.
 * FuzzLzrw1kh expands the input as a block, treating codec exceptions as expected. It then
 * compresses the block and aborts unless expanding the result gives the same bytes back.
 */
#include "backup/support/FuzzTargets.h"

#include "backup/Backup.h"
#include "backup/Lzrw1kh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// root/dest receives the restore; root must hold nothing else afterwards.
const fs::path& FuzzRoot() {
    // Created once per process on the first call and reused by every later input.
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tunora-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        // Removed at exit; the name is kept where static destruction cannot reach it.
        static char name[4096];
        std::snprintf(name, sizeof name, "%s", pattern.c_str());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(name, ec);
        });
        return fs::path(pattern);
    }();
    return root;
}

} // namespace

int FuzzRestore(const std::uint8_t* data, std::size_t size) {
    const fs::path dest = FuzzRoot() / "dest";
    std::error_code ec;
    // Clears what the previous input restored, so the scan sees only this input's output.
    fs::remove_all(dest, ec);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool fullPath : {false, true}) {
        std::istringstream in(bytes);
        TBackupFile archive;
        archive.InputStream = &in;
        archive.RestoreFullPath = fullPath;
        // Errors are silenced, since a damaged archive is expected to fail; only writes outside
        // the folder count.
        archive.OnError = [](TBackupFile*, int, const std::string&) {};
        archive.Restore(BackupStreamName, dest.string());
        for (const auto& entry : fs::directory_iterator(FuzzRoot()))
            if (entry.path().filename() != "dest") {
                std::fprintf(stderr, "restore wrote outside its folder: %s\n",
                             entry.path().c_str());
                std::abort();
            }
    }
    // The restore loop used its own streams, so the listing gets a fresh one that starts at the
    // beginning.
    std::istringstream in(bytes);
    TBackupFile archive;
    archive.InputStream = &in;
    std::vector<TArchiveEntry> entries;
    archive.ArchiveList(BackupStreamName, entries);
    return 0;
}

int FuzzLzrw1kh(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes give the output area size, highest first; for example, 0x01 0x00 gives
    // 256.
    const std::size_t outputSize = (std::size_t(data[0]) << 8) | data[1];
    // Exact-sized copies, so that the sanitizer sees every stray access.
    std::vector<std::uint8_t> block(data + 2, data + size);
    std::vector<std::uint8_t> output(outputSize);
    try {
        const std::size_t n =
            Lzrw1khDecompress(block.data(), block.size(), output.data(), output.size());
        if (n > outputSize)
            std::abort();
    } catch (const ELzrw1KHCompressor&) {
    }
    // Lzrw1khCompress throws on longer blocks, so the round trip runs only within the limit. The
    // packed area has one spare byte for the stored flag.
    if (block.size() <= Lzrw1khMaxInput) {
        std::vector<std::uint8_t> packed(block.size() + 1);
        packed.resize(Lzrw1khCompress(block.data(), block.size(), packed.data()));
        std::vector<std::uint8_t> round(block.size());
        const std::size_t n =
            Lzrw1khDecompress(packed.data(), packed.size(), round.data(), round.size());
        // memcmp is skipped for empty data, where the vectors' data pointers may be null.
        if (n != block.size() || (n && std::memcmp(round.data(), block.data(), n) != 0))
            std::abort();
    }
    return 0;
}
