// A device model's non-volatile memory (EEPROM or flash contents), kept in a raw image file. Paths are
// plain strings here (a std::filesystem::path converts to one), so that models, which see the store,
// do not compile the file-system library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hwasim {

// Image-sized buffers kept between boards. A test run boots boards thousands of times, each with
// megabytes of NVM images and copies of them; fresh memory that large comes from the system a page
// fault at a time, which cost a fifth of such a run. TakeImageBuffer gives an empty vector with room
// for at least `bytes` when one was kept (otherwise an empty one); KeepImageBuffer takes a vector no
// longer used (its contents are dropped). Small vectors and more than the pool's bound are freed as
// usual. Under AddressSanitizer a kept buffer is poisoned until it is taken again.
std::vector<std::uint8_t> TakeImageBuffer(std::size_t bytes);
void KeepImageBuffer(std::vector<std::uint8_t>&& buffer);

class PersistentStore {
  public:
    // The most bytes an image file may hold unless the owner says otherwise.
    static constexpr std::size_t kDefaultMaxSize = 16u << 20;

    // Reads `readFrom` when it exists (the image); otherwise the contents are `defaultSize` bytes of
    // `fill` and createdFromDefault() is true (the model then puts its default image in, without marking
    // it dirty: the file is made by the first write, so that a run that writes nothing leaves none).
    // An image shorter than `defaultSize` is padded with `fill` (fileSize() tells how much the file
    // held); a longer one is kept whole (nothing of the file is lost on write-back; the model sees
    // size()). Commits go to `writeTo`, normally the same path (a copy-on-write machine reads the
    // fixture and writes under its state folder).
    //
    // Only a regular file of at most `maxSize` bytes is read (never a folder, a FIFO or a device);
    // anything else leaves the store unusable: fatalError() says why and nothing is ever written. An
    // image that exists but cannot be read (permissions) leaves the store blank and read-only:
    // loadError() says why, and every commit fails, so the file is never replaced by contents it did
    // not come from.
    PersistentStore(std::string name, std::string readFrom, std::string writeTo, std::size_t defaultSize,
                    std::uint8_t fill = 0xFF, std::size_t maxSize = kDefaultMaxSize);
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;
    ~PersistentStore(); // commits when dirty

    const std::string& name() const { return name_; }
    const std::string& path() const { return writeTo_; }
    // The file the contents were read from (empty when made from the default).
    const std::string& source() const { return readFrom_; }
    bool createdFromDefault() const { return createdFromDefault_; }
    // The image exists but could not be read ("<file>: Permission denied"); empty when none.
    const std::string& loadError() const { return loadError_; }
    // The image is not a file that can be an image (a folder, a device, too large); empty when none.
    const std::string& fatalError() const { return fatalError_; }
    // Bytes the image file held (0 when made from the default).
    std::size_t fileSize() const { return fileSize_; }

    std::size_t size() const { return data_.size(); }
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }
    std::vector<std::uint8_t>& bytes() { return data_; }
    // Bounded copies; false (nothing copied) when the range is outside the image.
    bool read(std::size_t offset, void* dst, std::size_t len) const;
    bool write(std::size_t offset, const void* src, std::size_t len); // marks dirty

    bool dirty() const { return dirty_; }
    void markDirty() { dirty_ = true; }

    // Writes the image to `<path>.tmp`, then renames it over the image, so that a crash leaves
    // either the old or the new image, never a torn one. Writes even when not dirty. False with
    // "cannot write <image>: <reason>" when the file cannot be written; the image file is then
    // unchanged.
    bool commit(std::string* error = nullptr);
    // Commits only when dirty.
    bool flush(std::string* error = nullptr);
    // Whether write-backs can succeed: the first call commits the contents as they are (the image
    // does not change) and remembers a success; a failure is tried again at the next call. Models
    // ask before they change what the image holds, so that a change the file cannot take fails as
    // the hardware's write would, instead of being lost later.
    bool writable(std::string* error = nullptr);

  private:
    std::string name_;
    std::string readFrom_;
    std::string writeTo_;
    std::vector<std::uint8_t> data_;
    bool dirty_ = false;
    bool createdFromDefault_ = false;
    bool writeChecked_ = false;
    std::size_t fileSize_ = 0;
    std::string loadError_;
    std::string fatalError_;
};

} // namespace hwasim
