// The flash of a fourth-generation 10-gigabit board that the fuzz targets start from: two shadow-RAM
// banks of the NVM class, the firmware, module 9 and the option ROM, one 4-KB free provisioning area.
#pragma once
#include <cstdint>
#include <vector>

#include "xgbe_nvm_image.h"

namespace kestrup_fuzz {

inline std::vector<std::uint8_t> XgbeFlash(hwasim::xgbe::image::NvmClass nvmClass) {
    namespace img = hwasim::xgbe::image;
    img::FlashLayout layout;
    layout.bank.nvmClass = nvmClass;
    layout.fpaAt = 0x9000;
    auto module = [](unsigned id, std::uint32_t at, std::uint8_t fill) {
        img::FlashModule m;
        m.id = id;
        m.at = at;
        m.fill = fill;
        m.header = img::ModuleHeader{
            .size = 0x1000, .securityRevision = 5, .moduleId = id, .keyByte = 0x4B, .deviceId = 0x1234};
        return m;
    };
    layout.modules = {module(20, 0x8000, 0x5A), module(9, 0xA000, 0x5B), module(7, 0xC000, 0x5D)};
    return img::MakeFlash(layout);
}

} // namespace kestrup_fuzz
