// Memory of a simulated device (flash parts, register storage, ROM) that costs nothing until it is
// written: a machine of many devices loads in time that follows what the devices hold, not what they
// could hold. Every byte reads as the fill byte until written. Large blocks take their pages from the
// system on first write: zero pages for a fill of zero, and for any other fill (erased flash reads all
// ones) a private mapping of one block of that byte the process shares between all its memories, so
// that a read maps the shared page and only a write copies it. Small blocks are plain heap memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace hwasim {

class FilledMemory {
  public:
    FilledMemory() = default;
    FilledMemory(std::size_t size, std::uint8_t fill) { assign(size, fill); }
    ~FilledMemory() { release(); }
    FilledMemory(FilledMemory&& other) noexcept { *this = static_cast<FilledMemory&&>(other); }
    FilledMemory& operator=(FilledMemory&& other) noexcept;
    FilledMemory(const FilledMemory&) = delete;
    FilledMemory& operator=(const FilledMemory&) = delete;

    // `size` bytes of `fill`, whatever was held before.
    void assign(std::size_t size, std::uint8_t fill);
    // Every byte back to the fill byte (the pages written go back to the system).
    void refill();

    std::uint8_t* data() { return bytes_; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t* begin() { return bytes_; }
    std::uint8_t* end() { return bytes_ + size_; }
    const std::uint8_t* begin() const { return bytes_; }
    const std::uint8_t* end() const { return bytes_ + size_; }
    operator std::span<std::uint8_t>() { return {bytes_, size_}; }
    operator std::span<const std::uint8_t>() const { return {bytes_, size_}; }

  private:
    void release();

    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // bytes mapped (0: heap memory)
    std::uint8_t fill_ = 0;
};

// An array of `T` (a plain integer type) that reads as zero until written, on FilledMemory.
template <class T> class ZeroedArray {
  public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t count) : bytes_(count * sizeof(T), 0) {}

    T* data() { return reinterpret_cast<T*>(bytes_.data()); }
    const T* data() const { return reinterpret_cast<const T*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size() / sizeof(T); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    // Every element back to zero.
    void clear() { bytes_.refill(); }

  private:
    FilledMemory bytes_;
};

} // namespace hwasim
