// A fourth-generation board whose NVM image is a whole flash (two shadow-RAM banks and modules, from the
// image maker), opened as the tool opens it: the flash part is identified through the firmware and the
// operation table holds the flash operations of the normal programming mode.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_flash_hostif.h"
#include "module3/tundro_t105_flash.h"
#include "tundro_fixture.h"
#include "xgbe_nvm_image.h"

namespace tundroflash {

namespace img = hwasim::xgbe::image;

inline constexpr u32 kFlashBytes = 0x10000; // 32768 NVM words
inline constexpr u32 kFirmwareAt = 0x8000;
inline constexpr u32 kFpaAt = 0x9000;
inline constexpr u32 kModule9At = 0xA000;
inline constexpr u32 kModule12At = 0xB000;
inline constexpr u32 kOptionRomAt = 0xC000;
inline constexpr u32 kModule21At = 0xD000;

inline img::ModuleHeader Header(u32 moduleId, u32 revision = 5, u16 deviceId = 0x1234, u8 key = 0x4B) {
    return img::ModuleHeader{.size = 0x1000,
                             .securityRevision = revision,
                             .moduleId = moduleId,
                             .keyByte = key,
                             .deviceId = deviceId};
}

// A module of a flash image: its bytes `fill` behind `header` (0 bytes: the FPA's size).
inline img::FlashModule Module(unsigned id, u32 at, u8 fill, const img::ModuleHeader& header = {},
                               u32 bytes = 0) {
    img::FlashModule m;
    m.id = id;
    m.at = at;
    m.bytes = bytes;
    m.fill = fill;
    m.header = header;
    return m;
}

// The t105 flash the tests start from: firmware, module 9, module 12 and the option ROM, one 4-KB FPA.
inline img::FlashLayout T105Layout(u8 fill = 0x5A) {
    img::FlashLayout l;
    l.bytes = kFlashBytes;
    l.fpaAt = kFpaAt;
    l.modules = {Module(20, kFirmwareAt, fill, Header(20)), Module(9, kModule9At, u8(fill + 1), Header(9)),
                 Module(12, kModule12At, u8(fill + 2), Header(12), 2048),
                 Module(7, kOptionRomAt, u8(fill + 3), Header(7))};
    return l;
}

// The t106 flash the tests start from: firmware and option ROM, an 8-KB FPA (no modules 9 and 12).
inline img::FlashLayout T106Layout() {
    img::FlashLayout l;
    l.bytes = kFlashBytes;
    l.fpaUnits = 2;
    l.fpaAt = 0xA000;
    l.modules = {Module(20, 0x8000, 0x5A, Header(20)), Module(7, 0xC000, 0x5D, Header(7))};
    return l;
}

// What a progress callback heard, in order.
inline std::vector<u64>& ProgressHeard() {
    static std::vector<u64> heard;
    return heard;
}
inline void RecordProgress(u64 percent) {
    ProgressHeard().push_back(percent);
}

class FlashTest : public tundrotest::TundroTest {
  protected:
    void SetUp() override { ProgressHeard().clear(); }
    // A board of `chip` whose flash is `flash`, opened.
    void Start(const std::string& chip, const std::vector<u8>& flash, const std::string& keys = "") {
        Boot(chip, "flash_bytes = " + std::to_string(flash.size()) + "\n" + keys);
        std::memcpy(Model().nvm().data(), flash.data(), flash.size());
        Model().nvm().programmed();
        Model().loadShadow();
        ASSERT_EQ(Open(), 0u);
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashSize(handle_, &size), 0u);
        ASSERT_EQ(size, flash.size()) << "the size the firmware reports";
        seen_ = Model().flashCommands().size();
    }
    // The flash as the model holds it.
    std::vector<u8> Flash(u32 offset, u32 bytes) {
        const u8* data = Model().nvm().data();
        return std::vector<u8>(data + offset, data + offset + bytes);
    }
    // The firmware flash commands since the last call.
    std::vector<hwasim::xgbe::XgbeModel::FlashCommand> Commands() {
        const auto& all = Model().flashCommands();
        std::vector<hwasim::xgbe::XgbeModel::FlashCommand> fresh(all.begin() + long(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    u16 Word(u32 word) {
        u16 value = 0xDEAD;
        EXPECT_EQ(HwaReadEeprom16(handle_, word, &value), 0u) << word;
        return value;
    }

    std::size_t seen_ = 0;
};

} // namespace tundroflash
