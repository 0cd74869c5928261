// A device model's non-volatile memory kept in a raw image file, committed by write and rename.
#include "hwasim/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define HWASIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test sits in a nested #if because a
// preprocessor without that operator could not parse the expression.
#define HWASIM_ASAN 1
#endif
#endif
#ifdef HWASIM_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "hwasim/files.h"

namespace hwasim {

namespace {

// Marks the whole capacity, not just the size, since a kept buffer has size 0. A stale pointer
// into a kept image is then reported by AddressSanitizer; other builds do nothing here.
void Poison([[maybe_unused]] std::vector<std::uint8_t>& buffer, [[maybe_unused]] bool poisoned) {
#ifdef HWASIM_ASAN
    if (poisoned)
        __asan_poison_memory_region(buffer.data(), buffer.capacity());
    else
        __asan_unpoison_memory_region(buffer.data(), buffer.capacity());
#endif
}

// A pool of freed image buffers for reuse, shared by the process. mutex_ guards kept_ and
// keptBytes_, and keptBytes_ equals the sum of the kept capacities, at most kMostKept.
class ImageBuffers {
  public:
    // Never destroyed: a store may close during the program's exit.
    static ImageBuffers& get() {
        static ImageBuffers* buffers = new ImageBuffers;
        return *buffers;
    }

    // Returns an empty vector that at best has the capacity asked for; the caller still sets its
    // size. The search is for the tightest fit: with 1, 4 and 2 MiB kept, a request for 1.5 MiB
    // takes the 2 MiB one.
    std::vector<std::uint8_t> take(std::size_t bytes) {
        std::vector<std::uint8_t> buffer;
        if (bytes < kWorthKeeping)
            return buffer;
        const std::lock_guard<std::mutex> lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->capacity() >= bytes && (best == kept_.end() || it->capacity() < best->capacity()))
                best = it;
        if (best == kept_.end())
            return buffer;
        buffer = std::move(*best);
        kept_.erase(best);
        keptBytes_ -= buffer.capacity();
        // Has to happen before the buffer leaves the pool, or the caller's first write would be
        // reported.
        Poison(buffer, false);
        return buffer;
    }

    // A buffer that is too small, or would push the total past the bound, is not moved from; its
    // memory goes when the caller's vector does.
    void keep(std::vector<std::uint8_t>&& buffer) {
        if (buffer.capacity() < kWorthKeeping)
            return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (keptBytes_ + buffer.capacity() > kMostKept)
            return;
        buffer.clear();
        Poison(buffer, true);
        // Counted before the move, which takes the capacity away from `buffer`.
        keptBytes_ += buffer.capacity();
        kept_.push_back(std::move(buffer));
    }

  private:
    // Below this the allocator's own free lists serve; above the bound the memory goes back.
    static constexpr std::size_t kWorthKeeping = std::size_t{64} << 10;
    static constexpr std::size_t kMostKept = std::size_t{256} << 20;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> kept_;
    std::size_t keptBytes_ = 0;
};

} // namespace

std::vector<std::uint8_t> TakeImageBuffer(std::size_t bytes) {
    return ImageBuffers::get().take(bytes);
}

void KeepImageBuffer(std::vector<std::uint8_t>&& buffer) {
    // Moving into a local leaves the caller's vector empty in every case. If the pool declines the
    // buffer, the local frees it on return.
    std::vector<std::uint8_t> kept = std::move(buffer);
    buffer.clear();
    ImageBuffers::get().keep(std::move(kept));
}

PersistentStore::PersistentStore(std::string name, std::string readFrom, std::string writeTo,
                                 std::size_t defaultSize, std::uint8_t fill, std::size_t maxSize)
    : name_(std::move(name)), readFrom_(std::move(readFrom)), writeTo_(std::move(writeTo)),
      data_(TakeImageBuffer(defaultSize)) {
    std::string error;
    // Starting with Missing lets an empty readFrom_ take the same path as a file that does not
    // exist.
    FileProblem problem = FileProblem::Missing;
    if (!readFrom_.empty() && ReadRegularFile(readFrom_, maxSize, &data_, &error, &problem)) {
        // The size on disk is noted before padding: a 100-byte file with a default size of 256
        // gives fileSize_ 100 and 156 fill bytes in memory. A longer file is not cut to the
        // default size.
        fileSize_ = data_.size();
        if (data_.size() < defaultSize)
            data_.resize(defaultSize, fill);
        return;
    }
    data_.assign(defaultSize, fill);
    // The store works from the default contents in each case. For a missing file commit() may
    // create one; the two error texts make it refuse.
    switch (problem) {
    case FileProblem::Missing:
    case FileProblem::None:
        readFrom_.clear();
        createdFromDefault_ = true;
        // No file until something is written: a run that only reads (a scan, "-test") leaves none,
        // and the next run makes the same default again.
        dirty_ = false;
        break;
    case FileProblem::Unreadable:
        loadError_ = readFrom_ + ": " + error;
        break;
    case FileProblem::NotRegular:
    case FileProblem::TooLarge:
        fatalError_ = readFrom_ + ": " + error;
        break;
    }
}

// The flush must come first, as the next call moves the contents away. Its result is dropped here,
// so a caller that needs to know about a failed write calls flush() itself beforehand.
PersistentStore::~PersistentStore() {
    flush();
    KeepImageBuffer(std::move(data_));
}

bool PersistentStore::read(std::size_t offset, void* dst, std::size_t len) const {
    // Subtracting avoids the overflow that offset + len could have, and the first test keeps the
    // subtraction from wrapping. With 256 bytes, offset 250 and length 10 are refused because 10 >
    // 6.
    if (offset > data_.size() || len > data_.size() - offset)
        return false;
    if (len)
        std::memcpy(dst, data_.data() + offset, len);
    return true;
}

// Changes memory only; the file follows at the next flush() or commit(). A range that does not fit
// is refused whole, with nothing copied.
bool PersistentStore::write(std::size_t offset, const void* src, std::size_t len) {
    if (offset > data_.size() || len > data_.size() - offset)
        return false;
    if (len)
        std::memcpy(data_.data() + offset, src, len);
    dirty_ = true;
    return true;
}

bool PersistentStore::commit(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "cannot write " + writeTo_ + ": " + why;
        return false;
    };
    if (writeTo_.empty())
        return fail("the store '" + name_ + "' has no file");
    // Contents that do not come from the file never replace it.
    if (!fatalError_.empty())
        return fail(fatalError_);
    if (!loadError_.empty())
        return fail("it could not be read (" + loadError_ + "), so it is left as it is");
    const std::filesystem::path writeTo = writeTo_;
    std::error_code ec;
    if (writeTo.has_parent_path() && !std::filesystem::is_directory(writeTo.parent_path(), ec)) {
        std::filesystem::create_directories(writeTo.parent_path(), ec);
        if (ec)
            return fail(ec.message());
    }
    // The temporary file lies beside the target, so the rename stays within one directory and the
    // old image remains whole until the new one is complete.
    const std::filesystem::path tmp = writeTo_ + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return fail(OsReason(errno));
    // Keeps the first error. The file is closed even after a failed write, and later failures do
    // not hide the cause.
    int writeError = 0;
    if (!data_.empty() && std::fwrite(data_.data(), 1, data_.size(), f) != data_.size())
        writeError = errno;
    if (std::fflush(f) != 0 && !writeError)
        writeError = errno;
    if (std::fclose(f) != 0 && !writeError)
        writeError = errno;
    if (writeError) {
        std::filesystem::remove(tmp, ec);
        return fail(OsReason(writeError));
    }
    std::filesystem::rename(tmp, writeTo, ec);
    if (ec) {
        // A separate code, because remove() would overwrite `ec` before its message is used.
        std::error_code ignore;
        std::filesystem::remove(tmp, ignore);
        return fail(ec.message());
    }
    // Cleared only after the rename, so contents that failed to commit are tried again by the next
    // flush().
    dirty_ = false;
    return true;
}

bool PersistentStore::flush(std::string* error) {
    return dirty_ ? commit(error) : true;
}

// Finds out by really committing, which creates or rewrites the file even when nothing has
// changed. Success is remembered; a failure is tried again at the next call.
bool PersistentStore::writable(std::string* error) {
    if (!writeChecked_)
        writeChecked_ = commit(error);
    return writeChecked_;
}

} // namespace hwasim
