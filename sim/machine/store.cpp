// A device model's non-volatile memory kept in a raw image file, committed by write and rename.
#include "hwasim/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace hwasim {

PersistentStore::PersistentStore(std::string name, std::filesystem::path readFrom,
                                 std::filesystem::path writeTo, std::size_t defaultSize, std::uint8_t fill)
    : name_(std::move(name)), writeTo_(std::move(writeTo)) {
    std::error_code ec;
    if (!readFrom.empty() && std::filesystem::exists(readFrom, ec)) {
        std::ifstream in(readFrom, std::ios::binary);
        if (!in) {
            loadError_ = "cannot read " + readFrom.string();
        } else {
            data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad())
                loadError_ = "error reading " + readFrom.string();
        }
        if (data_.size() < defaultSize)
            data_.resize(defaultSize, fill);
    } else {
        data_.assign(defaultSize, fill);
        createdFromDefault_ = true;
        dirty_ = true; // the image file does not exist yet
    }
}

PersistentStore::~PersistentStore() {
    flush();
}

bool PersistentStore::read(std::size_t offset, void* dst, std::size_t len) const {
    if (offset > data_.size() || len > data_.size() - offset)
        return false;
    if (len)
        std::memcpy(dst, data_.data() + offset, len);
    return true;
}

bool PersistentStore::write(std::size_t offset, const void* src, std::size_t len) {
    if (offset > data_.size() || len > data_.size() - offset)
        return false;
    if (len)
        std::memcpy(data_.data() + offset, src, len);
    dirty_ = true;
    return true;
}

bool PersistentStore::commit(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return false;
    };
    if (writeTo_.empty())
        return fail("store '" + name_ + "' has no file");
    std::error_code ec;
    if (writeTo_.has_parent_path())
        std::filesystem::create_directories(writeTo_.parent_path(), ec);
    const std::filesystem::path tmp = writeTo_.string() + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
    bool ok = data_.empty() || std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        return fail("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, writeTo_, ec);
    if (ec) {
        std::error_code ignore;
        std::filesystem::remove(tmp, ignore);
        return fail("cannot replace " + writeTo_.string() + ": " + ec.message());
    }
    dirty_ = false;
    return true;
}

bool PersistentStore::flush(std::string* error) {
    return dirty_ ? commit(error) : true;
}

} // namespace hwasim
