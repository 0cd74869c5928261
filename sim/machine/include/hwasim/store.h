// A device model's non-volatile memory (EEPROM or flash contents), kept in a raw image file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hwasim {

class PersistentStore {
  public:
    // Reads `readFrom` when it exists (the image); otherwise the contents are `defaultSize` bytes of
    // `fill` and createdFromDefault() is true (the model then writes its default image and commits).
    // An image shorter than `defaultSize` is padded with `fill`; a longer one is kept whole (nothing
    // of the file is lost on write-back; the model sees size()). Commits go to `writeTo`, normally
    // the same path (a copy-on-write machine reads the fixture and writes under its state folder).
    PersistentStore(std::string name, std::filesystem::path readFrom, std::filesystem::path writeTo,
                    std::size_t defaultSize, std::uint8_t fill = 0xFF);
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;
    ~PersistentStore(); // commits when dirty

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return writeTo_; }
    bool createdFromDefault() const { return createdFromDefault_; }
    // A problem met while reading the image (unreadable file); empty when none.
    const std::string& loadError() const { return loadError_; }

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
    // either the old or the new image, never a torn one. Writes even when not dirty. False (with
    // a message) when the file cannot be written; the image file is then unchanged.
    bool commit(std::string* error = nullptr);
    // Commits only when dirty.
    bool flush(std::string* error = nullptr);

  private:
    std::string name_;
    std::filesystem::path writeTo_;
    std::vector<std::uint8_t> data_;
    bool dirty_ = false;
    bool createdFromDefault_ = false;
    std::string loadError_;
};

} // namespace hwasim
