// A g129 or g131 ("gbe-g129") opened through the device layer with the flash-access flag, for the flash
// operations, the module map, module and firmware updates and verification.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gbe/gbe_g129_model.h"
#include "kelto_fixture.h"
#include "module0/kelto_g129_flash.h"

namespace g129flashtest {

using hwasim::gbe::GbeG129Model;

// Progress reports of the operation under test.
inline std::vector<u64> gProgress;
inline void RecordProgress(u64 percent) {
    gProgress.push_back(percent);
}

class G129FlashTest : public keltotest::KeltoTest {
  protected:
    // The machine with a g129 ("g129") or g131 ("g131") of the given model keys; its flash file is
    // 'flash' when given (else the model makes its default flash).
    void BootG129(const std::string& chip = "g129", const std::string& keys = "",
                  const std::vector<std::uint8_t>* flash = nullptr) {
        kestrup_test::BoardFunction port = TargetPort("gbe-g129", "chip = \"" + chip + "\"\n" + keys);
        port.vendorId = 0x6E2B;
        port.classCode = 0x020000;
        if (flash != nullptr) {
            port.nvm = *flash;
            port.nvmFile = "flash.bin";
        }
        Connect("g129", port);
    }

    static GbeG129Model& Model() { return dynamic_cast<GbeG129Model&>(*Machine().model(keltotest::kBdf)); }

    // Runs virtual time on (authentication, flash update, delayed writes).
    static void Advance(std::uint64_t us) { Machine().clock().advance(us * 1000); }

    static std::uint16_t FlashWord(std::uint32_t byte) { return Model().flashWord(byte); }
    static void PutFlashWord(std::uint32_t byte, std::uint16_t value) {
        Model().flash()[byte] = static_cast<std::uint8_t>(value);
        Model().flash()[byte + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    static void PutWord(std::vector<std::uint8_t>& image, std::uint32_t word, std::uint16_t value) {
        image[2 * word] = static_cast<std::uint8_t>(value);
        image[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    static std::uint16_t Word(const std::vector<std::uint8_t>& image, std::uint32_t word) {
        return static_cast<std::uint16_t>(image[2 * word] | image[2 * word + 1] << 8);
    }
    // A compact g129 flash layout of 'bytes' (default 2 MB): bank 0 with the station address, word 0x12
    // valid, words 0x2F and 0x37 empty, the firmware at 0x3000 (word 0x10 = 0x8003), the free area at
    // 0x4000 (0x8004) of one 4 KB page (word 0x41 = 1); an option ROM of 4 KB at 0x2000 and a signed
    // firmware of 4 KB at 0x3000 (mDNS size 0x400), each filled from 'seed'.
    static std::vector<std::uint8_t> CompactFlash(std::uint8_t seed = 1, std::size_t bytes = 0x200000) {
        std::vector<std::uint8_t> flash(bytes, 0xFF);
        for (std::uint32_t w = 0; w < 0x3F; w++) {
            PutWord(flash, w, 0);
        }
        PutWord(flash, 0, 0xAA00);
        PutWord(flash, 1, 0x3412);
        PutWord(flash, 2, 0x5634);
        PutWord(flash, 0x12, 0x4000);
        PutWord(flash, 0x2F, 0xFFFF);
        PutWord(flash, 0x37, 0xFFFF);
        PutWord(flash, 0x10, 0x8003);
        std::uint16_t sum = 0;
        for (std::uint32_t w = 0; w < 0x3F; w++) {
            sum = static_cast<std::uint16_t>(sum + Word(flash, w));
        }
        PutWord(flash, 0x3F, static_cast<std::uint16_t>(0xBABA - sum));
        PutWord(flash, 0x40, 0x8004);
        PutWord(flash, 0x41, 1);
        for (std::uint32_t i = 0; i < 0x2000; i++) {
            flash[0x2000 + i] = static_cast<std::uint8_t>(i * 13 + seed);
        }
        PutWord(flash, (0x3000 + 0x52) / 2, 0x400);
        GbeG129Model::SignFirmware(std::span<std::uint8_t>(flash.data() + 0x3000, 0x1000));
        return flash;
    }

    static u16 NvmWord(HWA_ADAPTER_HANDLE handle, u32 word) {
        u16 value = 0;
        EXPECT_EQ(HwaReadEeprom16(handle, word, &value), 0u) << word;
        return value;
    }
};

} // namespace g129flashtest
