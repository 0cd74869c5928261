// Fill-byte memory taken from the system page by page (see filled_memory.h).
#include "hwasim/filled_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace hwasim {

namespace {

// Below this, a block is heap memory filled at once: a mapping would cost more than the pages it saves.
constexpr std::size_t kMapFrom = 64 * 1024;

std::size_t PageSize() {
    static const std::size_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? std::size_t(s) : std::size_t{4096};
    }();
    return size;
}

// One in-memory file per fill byte, holding at least the bytes asked for, shared by every memory of that
// fill in the process; -1 when the system has none to give (the memory is then filled at once).
int FillFile(std::uint8_t fill, std::size_t size) {
    struct File {
        int fd = -1;
        std::size_t size = 0;
        bool failed = false;
    };
    static std::mutex mutex;
    static File files[256];
    std::lock_guard<std::mutex> lock(mutex);
    File& f = files[fill];
    if (f.failed)
        return -1;
    if (f.fd < 0) {
        f.fd = ::memfd_create("hwasim-fill", MFD_CLOEXEC);
        if (f.fd < 0) {
            f.failed = true;
            return -1;
        }
    }
    if (f.size < size) {
        static std::uint8_t chunk[64 * 1024];
        std::memset(chunk, fill, sizeof chunk);
        for (std::size_t at = f.size; at < size;) {
            const std::size_t n = std::min(sizeof chunk, size - at);
            const ssize_t written = ::pwrite(f.fd, chunk, n, off_t(at));
            if (written <= 0) {
                f.failed = true;
                return -1;
            }
            at += std::size_t(written);
        }
        f.size = size;
    }
    return f.fd;
}

// Maps `length` bytes of `fill`; null when it cannot.
void* MapFilled(std::size_t length, std::uint8_t fill) {
    void* p = MAP_FAILED;
    if (fill == 0) {
        p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else if (const int fd = FillFile(fill, length); fd >= 0) {
        p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    }
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

FilledMemory& FilledMemory::operator=(FilledMemory&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        fill_ = other.fill_;
        other.bytes_ = nullptr;
        other.size_ = 0;
        other.mapped_ = 0;
    }
    return *this;
}

void FilledMemory::release() {
    if (mapped_ != 0)
        ::munmap(bytes_, mapped_);
    else
        std::free(bytes_);
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void FilledMemory::assign(std::size_t size, std::uint8_t fill) {
    release();
    fill_ = fill;
    if (size >= kMapFrom) {
        const std::size_t length = (size + PageSize() - 1) / PageSize() * PageSize();
        if (void* p = MapFilled(length, fill)) {
            bytes_ = static_cast<std::uint8_t*>(p);
            size_ = size;
            mapped_ = length;
            return;
        }
    }
    bytes_ = static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (bytes_ == nullptr)
        throw std::bad_alloc();
    std::memset(bytes_, fill, size);
    size_ = size;
}

void FilledMemory::refill() {
    // The pages written go back: a private mapping then reads its source again (zero pages, or the shared
    // block of the fill byte). Where that cannot be had, the bytes are written over.
    if (mapped_ != 0 && ::madvise(bytes_, mapped_, MADV_DONTNEED) == 0)
        return;
    std::memset(bytes_, fill_, size_);
}

} // namespace hwasim
