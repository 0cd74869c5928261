// A "quillo" port on a flash the image maker builds (4 MB, a shadow RAM of 2048 words), with the module
// commands the firmware takes: erase, update and read by pointer byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "quillo_flash_image.h"
#include "quillo_rig.h"

namespace quillo_test {

namespace img = hwasim::quillo::image;

inline constexpr const char* kPart = "flash_bytes = \"4M\"\nsr_words = 2048\n";

inline img::Layout SmallStructured() {
    img::Layout l = img::StructuredLayout();
    l.flashBytes = 0x400000;
    l.srWords = 2048;
    return l;
}

// A rig on a flash of `layout` with the Tools queue programmed and, unless `own` is false, the NVM held
// for writing.
struct ModuleRig : QuilloRig {
    explicit ModuleRig(const img::Layout& layout, const std::string& keys = "", bool own = true)
        : ModuleRig(Flash(layout), keys, own) {}
    // `part`: the flash's and shadow RAM's keys.
    ModuleRig(const std::vector<std::uint8_t>& flash, const std::string& keys, bool own,
              const std::string& part = kPart)
        : QuilloRig(Make(part + keys, &flash)) {
        program(AqSet::Tools);
        if (own) {
            EXPECT_EQ(requestNvm(AqSet::Tools, aq::kAccessWrite), 0);
        }
    }
    static std::vector<std::uint8_t> Flash(const img::Layout& layout) { return img::MakeFlash(layout); }

    std::uint16_t erase(std::uint8_t pointer, std::uint32_t offset = 0, std::uint16_t length = 0xFFFF) {
        Descriptor d = Command(aq::kNvmErase);
        d[16] = aq::kNvmLastCommand;
        d[17] = pointer;
        Put16(d, 18, length);
        Put32(d, 20, offset);
        return retval(AqSet::Tools, d);
    }
    // `flags`: further bits of byte 16 (the preservation request).
    std::uint16_t update(std::uint8_t pointer, std::uint32_t offset, std::vector<std::uint8_t> data,
                         bool last, std::uint8_t flags = 0) {
        Descriptor d = Indirect(aq::kNvmUpdate, std::uint16_t(data.size()), true);
        d[16] = std::uint8_t((last ? aq::kNvmLastCommand : 0) | flags);
        d[17] = pointer;
        Put16(d, 18, std::uint16_t(data.size()));
        Put32(d, 20, offset);
        return retval(AqSet::Tools, d, &data);
    }
    std::vector<std::uint8_t> read(std::uint8_t pointer, std::uint32_t offset, std::uint16_t bytes) {
        std::vector<std::uint8_t> out(bytes, 0xEE);
        EXPECT_EQ(nvmRead(AqSet::Tools, offset, out, pointer), 0) << int(pointer);
        return out;
    }
    std::uint8_t at(std::uint32_t offset) { return model().flash()[offset]; }
};

inline std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t b) {
    return std::vector<std::uint8_t>(n, b);
}

} // namespace quillo_test
