// The 40-gigabit flash's byte, word and dword paths against the simulated controller: writes through the
// mapped window (blank NVM) and through the EMP's byte writer (debug firmware) with their byte orders, the
// EMP writer's failures, the host's flash interface refused to a firmware that owns the flash, and the flash
// sized at set-up where no firmware sizes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_flash.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo/quillo.h"
#include "quillo_base_driver_fixture.h"
#include "quillo_open_fixture.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_flash_access_test {
namespace {

// An erased place of the board's default image, inside the window a blank flash gets.
constexpr u32 kErased = 0x3F0000;

class QuilloFlashAccess : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloFlashAccess() : QuilloOpenAdapterTest(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}

    static u64 NowUs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000; }
    static std::vector<u8> FlashAt(u32 offset, u32 length) {
        const auto flash = Model().flash();
        return std::vector<u8>(flash.begin() + offset, flash.begin() + offset + length);
    }
};

// A word written through the window keeps the flash's little-endian order; the EMP takes the most
// significant byte first. Each path reads back what the flash then holds.
TEST_F(QuilloFlashAccess, WordWritesInEachPathsByteOrder) {
    struct Case {
        const char* keys;
        HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u16);
        std::vector<u8> bytes;
        u16 readBack;
    };
    const Case cases[] = {
        {"blank_flash = true", _HwaQuilloMemWriteFlash16, {0x34, 0x12}, 0x1234},
        {"debug_firmware = true", _HwaQuilloEmpWriteFlash16, {0x12, 0x34}, 0x3412},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        ASSERT_EQ(_HwaAdapterOf(handle_)->Functions.WriteFlash16, c.write) << "the path the fill chose";
        ASSERT_EQ(HwaWriteFlash16(handle_, kErased, 0x1234), HWA_SUCCESS);
        EXPECT_EQ(FlashAt(kErased, 2), c.bytes);
        u16 value = 0;
        EXPECT_EQ(HwaReadFlash16(handle_, kErased, &value), HWA_SUCCESS);
        EXPECT_EQ(value, c.readBack);

        ASSERT_EQ(HwaWriteFlash32(handle_, kErased + 4, 0x11223344), HWA_SUCCESS);
        const bool bigEndian = c.write == _HwaQuilloEmpWriteFlash16;
        const std::vector<u8> dword =
            bigEndian ? std::vector<u8>{0x11, 0x22, 0x33, 0x44} : std::vector<u8>{0x44, 0x33, 0x22, 0x11};
        EXPECT_EQ(FlashAt(kErased + 4, 4), dword);
    }
}

// The EMP writer that never gets ready refuses with 0xC86A2014 before it writes; one whose write never
// ends gives 0xC86A2051 after 200 polls of 20 us. Either way the flash keeps what it had, and the word
// write stops at its first byte.
TEST_F(QuilloFlashAccess, EmpWriterFailures) {
    struct Case {
        const char* fault;
        HWA_STATUS result;
        u64 leastUs;
    };
    const Case cases[] = {
        {"never-ready", HWA_RESOURCE_UNAVAILABLE, 100 * 5},
        {"never-done", HWA_FLASH_WRITE_FAILED, 200 * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_NO_FATAL_FAILURE(
            Open(std::string("debug_firmware = true\nemp_flash_fault = \"") + c.fault + "\""));
        (void)Messages();
        const u64 start = NowUs();
        EXPECT_EQ(_HwaQuilloEmpWriteFlash16(handle_, kErased, 0x1234), c.result);
        EXPECT_GE(NowUs() - start, c.leastUs);
        EXPECT_EQ(FlashAt(kErased, 2), (std::vector<u8>{0xFF, 0xFF}));
        const std::vector<std::string> lines = Messages();
        int failures = 0;
        for (const std::string& line : lines) {
            failures += line.find("_HwaQuilloEmpWriteFlash8: ERROR") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(failures, 1) << "the second byte is not tried";
        char expected[96];
        snprintf(expected, sizeof expected,
                 "_HwaQuilloEmpWriteFlash8: ERROR 0x%X - failed to write flash at offset: 0x%X", c.result,
                 kErased);
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(expected) != std::string::npos; }),
                  lines.end());
    }
}

// With a firmware that owns the flash the host's interface is not granted: the bit-banged read answers
// 0xC86A2052 and the access register is left alone.
TEST_F(QuilloFlashAccess, SerialReadRefusedOutsideBlankAndDebug) {
    ASSERT_NO_FATAL_FAILURE(Open("flash_window = false"));
    const u32 before = Model().peek(QUILLO_FLASH_ACCESS);
    u8 byte = 0;
    EXPECT_EQ(_HwaQuilloSerialReadFlash8(handle_, 0, &byte), HWA_FLASH_READ_FAILED);
    EXPECT_TRUE(Said("FLASH bit banging read failed - FLASH access was not granted."));
    EXPECT_EQ(Model().peek(QUILLO_FLASH_ACCESS), before);
}

// The first generation's flash sized at open follows the part the firmware reaches, whatever size the
// part's id gives it in the table of parts: a smaller part narrows the window (and its BAR size code); a
// firmware that answers busy during the search leaves the id's size standing.
TEST_F(QuilloFlashAccess, FirstGenerationSizeFollowsThePart) {
    struct Case {
        const char* keys;
        u32 chip;
        u32 reported;
        u32 barCode;
    };
    const Case cases[] = {
        {"", 0x800000, 0x400000, 6},
        {"flash_bytes = \"4M\"", 0x400000, 0x400000, 6},
        {"flash_bytes = \"2M\"", 0x200000, 0x200000, 5},
        {"debug_firmware = true\nflash_bytes = \"2M\"", 0x200000, 0x200000, 5},
        {"nvm_busy_commands = 3", 0x800000, 0x400000, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        const HWA_FLASH_INFO& flash = _HwaAdapterOf(handle_)->FlashInfo;
        EXPECT_EQ(flash.ChipSize, c.chip);
        u32 size = 0;
        EXPECT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, c.reported);
        EXPECT_EQ((Model().peek(QUILLO_PCI_BAR_CONTROL) & QUILLO_BAR_CONTROL_SIZE_MASK) >>
                      QUILLO_BAR_CONTROL_SIZE_SHIFT,
                  c.barCode);
        u8 byte = 0;
        ASSERT_EQ(HwaReadFlash8(handle_, c.reported - 1, &byte), HWA_SUCCESS);
        EXPECT_EQ(byte, Model().flash()[c.reported - 1]);
        EXPECT_NE(HwaReadFlash8(handle_, c.reported, &byte), HWA_SUCCESS) << "nothing read past the flash";
    }
}

// A request the hardware does not grant is withdrawn: the serial read fails without leaving it standing,
// and a serial transaction (the protection's status read) never starts without the grant.
TEST_F(QuilloFlashAccess, RefusedGrantWithdrawsTheRequest) {
    ASSERT_NO_FATAL_FAILURE(Open("flash_window = false\nblank_flash = true\nflash_grant_refused = true"));
    EXPECT_EQ(_HwaQuilloAcquireFlashRegisterAccess(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Model().peek(QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_REQUEST, 0u);
    u8 byte = 0;
    EXPECT_EQ(_HwaQuilloSerialReadFlash8(handle_, 0, &byte), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(Model().peek(QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_REQUEST, 0u);
    const u32 lines = Model().peek(QUILLO_FLASH_ACCESS);
    EXPECT_EQ(_HwaQuilloSerialFlashPreAccess(handle_), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Model().peek(QUILLO_FLASH_ACCESS), lines) << "no line driven without the grant";
}

// The busy check: the first generation's FL_BUSY counts only while the host's request is granted, the
// second generation's SPI controller always. A busy flash holds the check for its 500 ms; then the window's
// reads answer 0xC86A2052 and its writes 0xC86A2051.
TEST_F(QuilloFlashAccess, BusyFlash) {
    struct Case {
        const char* name;
        std::string keys;
        u16 device;
        bool request;
        bool busy;
    };
    const Case cases[] = {
        {"first generation, FL_BUSY without the host's request", "flash_busy = true",
         QUILLO_DEV_ID_NVM_CONFIG_A, false, false},
        {"first generation, FL_BUSY granted", "flash_busy = true\nblank_flash = true",
         QUILLO_DEV_ID_NVM_CONFIG_A, true, true},
        {"first generation, granted, not busy", "blank_flash = true", QUILLO_DEV_ID_NVM_CONFIG_A, true,
         false},
        {"second generation, SPI busy", "flash_busy = true", QUILLO_DEV_ID_G2_QSFP, false, true},
        {"second generation, idle", "", QUILLO_DEV_ID_G2_QSFP, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, std::nullopt, c.device));
        if (c.request) {
            ASSERT_EQ(_HwaQuilloAcquireFlashRegisterAccess(handle_), HWA_SUCCESS);
        }
        const u64 start = NowUs();
        EXPECT_EQ(_HwaQuilloIsFlashBusy(handle_, 0, 0), c.busy ? TRUE : FALSE);
        EXPECT_EQ(NowUs() - start >= 500000, c.busy) << "the default wait runs out only on a busy flash";
        if (!c.busy) {
            continue;
        }
        u8 byte = 0;
        EXPECT_EQ(_HwaQuilloMemReadFlash8(handle_, 0, &byte), HWA_FLASH_READ_FAILED);
        EXPECT_TRUE(Said("FLASH mem-mapped read failed - it seems the FLASH is busy."));
        EXPECT_EQ(_HwaQuilloMemWriteFlash8(handle_, kErased, 0), HWA_FLASH_WRITE_FAILED);
        EXPECT_TRUE(Said("FLASH mem-mapped write failed - it seems the FLASH is busy."));
        EXPECT_EQ(FlashAt(kErased, 1), std::vector<u8>{0xFF});
    }
}

// A blank flash outside the register BAR: bytes go in through the EMP's writer, most significant first,
// and come back through the bit-banged serial interface, least significant first, each inside the host's
// access grant.
TEST_F(QuilloFlashAccess, ProtectedBlankFlashWritesByEmpReadsBySerial) {
    ASSERT_NO_FATAL_FAILURE(Open("flash_window = false\nblank_flash = true"));
    ASSERT_EQ(_HwaAdapterOf(handle_)->Functions.ReadFlash16, _HwaQuilloSerialReadFlash16);
    ASSERT_EQ(HwaWriteFlash32(handle_, kErased, 0x11223344), HWA_SUCCESS);
    EXPECT_EQ(FlashAt(kErased, 4), (std::vector<u8>{0x11, 0x22, 0x33, 0x44}));
    u32 dword = 0;
    ASSERT_EQ(HwaReadFlash32(handle_, kErased, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword, 0x44332211u);
    u16 word = 0;
    ASSERT_EQ(HwaReadFlash16(handle_, kErased + 1, &word), HWA_SUCCESS);
    EXPECT_EQ(word, 0x3322);
    u8 byte = 0;
    ASSERT_EQ(HwaReadFlash8(handle_, kErased + 3, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, 0x44);
    EXPECT_EQ(Model().peek(QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_REQUEST, 0u)
        << "the grant is given back";
}

// The flash's set-up sizes the flash where no firmware does it: behind the second generation's SPI
// controller through that controller with a blank NVM, or through the base driver's one-byte reads; on the
// first generation by the part's JEDEC id with a blank NVM, or with exclusive resources through the base
// driver's probes at 8, 4 and 2 MB. With a base
// driver the window is never mapped, and the flash's id and description still answer.
TEST_F(QuilloFlashAccess, FlashSizedAtSetUpWithoutFirmware) {
    constexpr u32 k2M = 0x200000;
    ASSERT_NO_FATAL_FAILURE(
        Open("blank_flash = true\nflash_bytes = 0x200000", std::nullopt, QUILLO_DEV_ID_G2_QSFP));
    const HWA_FLASH_INFO* flash = &_HwaAdapterOf(handle_)->FlashInfo;
    EXPECT_EQ(flash->ChipSize, k2M) << "sized through the SPI controller at open";
    EXPECT_EQ(flash->FlashSize, k2M);
    EXPECT_NE(flash->MappedWindow, nullptr);
    // The first generation's blank flash is identified by its JEDEC id over the bit-banged interface.
    ASSERT_NO_FATAL_FAILURE(Open("blank_flash = true\nflash_bytes = 0x200000\nflash_id = 0x9D14"));
    flash = &_HwaAdapterOf(handle_)->FlashInfo;
    EXPECT_EQ(flash->FlashId, 0x9D14);
    EXPECT_EQ(flash->ChipSize, k2M);

    struct Case {
        const char* name;
        u16 device;
        bool exclusive;
        const char* said;
    };
    const Case cases[] = {
        {"second generation", QUILLO_DEV_ID_G2_QSFP, false, "read using SPI controller."},
        {"first generation, exclusive", QUILLO_DEV_ID_NVM_CONFIG_A, true, "Read flash size is 2097152."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open("", std::nullopt, c.device));
        HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
        HWA_FLASH_INFO& info = adapter->FlashInfo;
        quillotest::FakeBaseDriver driver(handle_, k2M);
        (void)HwaUnmapAddress(info.MappedWindow, info.WindowPhysicalAddress, info.FlashSize);
        info.MappedWindow = nullptr;
        info.FlashSize = 0;
        adapter->ExclusiveResources = c.exclusive ? TRUE : FALSE;
        (void)Messages();
        ASSERT_EQ(_HwaQuilloMapAndIdFlash(handle_), HWA_SUCCESS);
        EXPECT_EQ(info.ChipSize, k2M);
        EXPECT_EQ(info.FlashSize, k2M);
        EXPECT_EQ(info.MappedWindow, nullptr);
        const std::vector<std::string> lines = Messages();
        for (const char* text : {c.said, "Flash was not mapped, due to KZ driverless mode."}) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(text) != std::string::npos;
            })) << text;
        }
        u16 id = 0;
        EXPECT_EQ(HwaGetFlashId(handle_, &id), HWA_SUCCESS);
        EXPECT_EQ(id, 0xFEFE);
        adapter->ExclusiveResources = FALSE;
    }
}

} // namespace
} // namespace quillo_flash_access_test
