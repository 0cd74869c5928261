// NVM verify against the simulated flash (which modules the map version lets in, the adaptive-NVM module
// on both sides or neither) and the base-driver flash operations, on a platform whose base-driver requests
// all answer "Not Implemented" and with a stand-in base driver connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_flash.h"
#include "module5/quillo_flash_layout.h"
#include "module5/quillo_flash_module.h"
#include "module5/quillo_flash_validate.h"
#include "module5/quillo_i.h"
#include "module5/quillo_nvm_verify.h"
#include "module5/shared/quillo_devids.h"
#include "device_api2.h"
#include "progress_record.h"
#include "quillo/quillo.h"
#include "quillo_base_driver_fixture.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace quillo_nvm_verify_test {
namespace {

using Bytes = std::vector<u8>;

class QuilloNvmVerify : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloNvmVerify() : QuilloOpenAdapterTest(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS) {}
    static u64 NowUs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000; }
    static Bytes FlashCopy() {
        const auto flash = Model().flash();
        return Bytes(flash.begin(), flash.end());
    }
    // VerifyNvm of `image`; the progress reports it made go to ProgressSeen().
    HWA_STATUS Verify(Bytes& image, s32* module = nullptr) {
        kestrup_test::ProgressSeen().clear();
        s32 failing = -1;
        u32 offset = 0;
        const HWA_STATUS status = _HwaQuilloVerifyNvm(handle_, image.data(), (u32)image.size(), &failing,
                                                      &offset, kestrup_test::RecordProgress);
        if (module != nullptr) {
            *module = failing;
        }
        return status;
    }
};

// Modules 5 and 6 are listed only from map version 0x2011 on, or at exactly 0x1016. Modules 1 to 3 are
// laid out in their area (and verify); every other listed module has no pointer, so the first of them is where the
// verify stops: module 5 when it is listed, else module 7.
TEST_F(QuilloNvmVerify, ModulesFiveAndSixByMapVersion) {
    struct Case {
        u16 map;
        s32 firstUnlaid;
    };
    for (const Case& c : {Case{0x1016, 5}, Case{0x2011, 5}, Case{0x2010, 7}, Case{0x1017, 7}}) {
        SCOPED_TRACE(c.map);
        ASSERT_NO_FATAL_FAILURE(Open(
            "",
            kestrup_test::QuilloFlashWith(
                {{0x29, c.map}, {0x03, 0x8300}, {0x04, 0x8302}, {0x09, 0x8304}, {0x46, 0x8300}, {0x47, 0x0006}})));
        Bytes image = FlashCopy();
        s32 module = -1;
        EXPECT_EQ(Verify(image, &module), HWA_FLASH_INDEX_BAD);
        EXPECT_EQ(module, c.firstUnlaid);
        EXPECT_EQ(kestrup_test::ProgressSeen().size(), 3u) << "one report per module verified";
    }
}

// The adaptive-NVM module (12) is compared only when image and flash both have it; one side without it
// stops the verify with 0xC86A2010 before any of its bytes are read. Every module below 12 of the second
// generation (new map) is laid out in its area over erased flash, so that the verify reaches it, and the EMP
// image (module 20, read for the firmware version that decides whether module 12 exists) shares module 8's
// and 7's place, the whole of their area.
TEST_F(QuilloNvmVerify, AdaptiveNvmOnBothSidesOrNeither) {
    // (A 4 MB flash: the second generation's window then holds all of it.)
    constexpr u32 kFlashBytes = 0x400000;
    const std::map<u32, u16> laidOut = {{0x29, 0x2030}, {0x09, 0x8020}, {0x0E, 0x8022},
                                        {0x0F, 0x8024}, {0x53, 0x8026}, {0x3D, 0x8028},
                                        {0x0C, 0x8100}, {0x05, 0x8100}, {0x0B, 0x8100},
                                        {0x46, 0x8020}, {0x47, 0x000A}, {0x40, 0x8100}, {0x41, 0x0138}};
    const std::map<u32, u16> anvm = {
        {QUILLO_SR_ANVM_PTR_A, 0x8040}, {QUILLO_SR_ANVM_PTR_B, 0x8060}, {QUILLO_SR_ANVM_PTR_C, 0x8062},
        {0x44, 0x8040}, {0x45, 0x0020}}; // module 12 fills its area (FPA 31)
    struct Case {
        const char* name;
        bool device;
        bool image;
    };
    const Case cases[] = {
        {"both", true, true},
        {"neither", false, false},
        {"the device only", true, false},
        {"the image only", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<u32, u16> deviceWords = laidOut;
        std::map<u32, u16> imageWords = laidOut;
        if (c.device) {
            deviceWords.insert(anvm.begin(), anvm.end());
        }
        if (c.image) {
            imageWords.insert(anvm.begin(), anvm.end());
        }
        ASSERT_NO_FATAL_FAILURE(Open("flash_bytes = 0x400000",
                                     kestrup_test::QuilloFlashWith(deviceWords, 32768, kFlashBytes),
                                     QUILLO_DEV_ID_G2_QSFP));
        Bytes image = FlashCopy();
        const Bytes sr = kestrup_test::QuilloFlashWith(imageWords, 32768, kFlashBytes);
        std::copy(sr.begin(), sr.begin() + QUILLO_NVM_BANK_BYTES, image.begin());
        (void)Messages();
        s32 module = -1;
        const HWA_STATUS status = Verify(image, &module);
        if (c.device != c.image) {
            EXPECT_EQ(status, HWA_FLASH_IMAGE_BAD);
            EXPECT_TRUE(Said("_HwaQuilloVerifyNvm: Error 0xC86A2010 - Adaptive NVM is not supported in both "
                             "Image and Flash"));
            EXPECT_EQ(module, -1) << "no module's bytes differed";
        } else {
            EXPECT_NE(status, HWA_FLASH_IMAGE_BAD);
            EXPECT_GT(module, (s32)QUILLO_MODULE_METADATA) << "the verify went past module 12";
        }
    }
}

// Every base-driver request of this platform answers 0xC86A0003: reads fail at once (no busy retry), the
// driver's status reads give 0xC86A8002, the size probe finds no flash, and a module update stops at the
// driver's readiness.
TEST_F(QuilloNvmVerify, BaseDriverRequestsNotImplemented) {
    ASSERT_NO_FATAL_FAILURE(Open());
    _HwaAdapterOf(handle_)->FlashInfo.FlashSize = 0;
    u32 size = 1;
    EXPECT_EQ(_HwaQuilloBaseDriverGetFlashSize(handle_, &size), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(Said("Error. Flash doesn't exist."));

    _HwaAdapterOf(handle_)->FlashInfo.FlashSize = 0x800000;
    const u64 start = NowUs();
    u16 word = 0;
    EXPECT_EQ(_HwaQuilloBaseDriverReadFlash16(handle_, 0x10, &word), HWA_NOT_IMPLEMENTED);
    EXPECT_LT(NowUs() - start, 100000u) << "no retry for an answer other than busy";
    EXPECT_EQ(_HwaQuilloBaseDriverReadFlash32(handle_, 0x7FFFFE, (u32*)&size), HWA_FLASH_INDEX_BAD);

    u8 record[16] = {};
    u32 length = sizeof record - 1;
    EXPECT_EQ(_HwaQuilloGetDriverStatus(handle_, record, &length), HWA_PARAMETER_INVALID);
    length = sizeof record + 4;
    (void)Messages();
    EXPECT_EQ(_HwaQuilloGetDriverStatus(handle_, record, &length), HWA_IO_FAILURE);
    EXPECT_TRUE(Said("Reading driver status failed with error 0xC86A0003."));
    EXPECT_EQ(_HwaQuilloBaseDriverReadDriverStatus(handle_), HWA_IO_FAILURE);

    Bytes module(0x1000, 0);
    EXPECT_NE(
        _HwaQuilloBaseDriverUpdateFlashModuleEx(handle_, 8, 2, FALSE, module.data(), (u32)module.size()),
        HWA_SUCCESS);
    const std::vector<std::string> lines = Messages();
    for (const char* text :
         {"Waiting for driver readiness failed, probably driver is not supporting extended "
          "communication.",
          "_HwaQuilloBaseDriverUpdateFlashModuleEx: Error 0xC86A8002"}) {
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; }),
                  lines.end())
            << text;
    }
}

// A fake driver's status answers, one a poll, the last one repeated.
std::vector<HWA_STATUS> g_driverAnswers;
u32 g_driverPolls = 0;
HWA_STATUS FakeDriverStatus(HWA_ADAPTER_HANDLE) {
    const HWA_STATUS answer = g_driverAnswers[std::min<size_t>(g_driverPolls, g_driverAnswers.size() - 1)];
    g_driverPolls++;
    return answer;
}

// Waiting for the driver: polled every interval while it answers busy, the reading and writing answers
// count as done, anything else ends the wait with it; a driver busy to the end gives 0xC86A0004 after the
// timeout, and a wait with no time or no interval asks nothing.
TEST_F(QuilloNvmVerify, WaitForDriverRules) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* name;
        std::vector<HWA_STATUS> answers;
        u32 timeoutMs;
        u32 intervalUs;
        HWA_STATUS result;
        u32 polls;
        u64 waitedUs;
    };
    const Case cases[] = {
        {"ready", {HWA_SUCCESS}, 4000, 20000, HWA_SUCCESS, 1, 0},
        {"busy twice, then reading",
         {HWA_FLASH_BUSY, HWA_FLASH_BUSY, HWA_FLASH_READ_ACTIVE},
         4000,
         20000,
         HWA_SUCCESS,
         3,
         40000},
        {"writing", {HWA_FLASH_WRITE_ACTIVE}, 4000, 20000, HWA_SUCCESS, 1, 0},
        {"busy, then failed", {HWA_FLASH_BUSY, HWA_IO_FAILURE}, 4000, 20000, HWA_IO_FAILURE, 2, 20000},
        {"busy to the end", {HWA_FLASH_BUSY}, 100, 20000, HWA_TIMEOUT_ERROR, 5, 100000},
        {"no timeout", {HWA_FLASH_BUSY}, 0, 20000, HWA_SUCCESS, 0, 0},
        {"no interval", {HWA_FLASH_BUSY}, 4000, 0, HWA_SUCCESS, 0, 0},
        {"interval longer than the timeout", {HWA_FLASH_BUSY}, 1, 2000, HWA_SUCCESS, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_driverAnswers = c.answers;
        g_driverPolls = 0;
        const u64 start = NowUs();
        EXPECT_EQ(_HwaQuilloWaitForDriverStatus(handle_, c.timeoutMs, c.intervalUs, FakeDriverStatus),
                  c.result);
        EXPECT_EQ(g_driverPolls, c.polls);
        const u64 waited = NowUs() - start;
        EXPECT_GE(waited, c.waitedUs);
        EXPECT_LT(waited, c.waitedUs + 1000) << "no wait beyond the intervals";
    }
}

// The module write's own refusals, before any request goes to the driver.
TEST_F(QuilloNvmVerify, BaseDriverModuleWriteRefusals) {
    ASSERT_NO_FATAL_FAILURE(Open("", kestrup_test::QuilloFlashWith({{0x03, 0x8300}})));
    u32 size = 0;
    ASSERT_EQ(_HwaQuilloGetFlashModuleSize(handle_, 1, &size), HWA_SUCCESS);
    Bytes buffer(size + 1, 0);
    struct Case {
        const char* name;
        u32 module;
        u32 length;
        HWA_STATUS result;
    };
    const Case cases[] = {
        {"module 0", 0, size, HWA_PARAMETER_INVALID},
        {"a module the board does not have", QUILLO_MODULE_RO_UPDATE, size, HWA_WRONG_MODULE_FOR_DEVICE},
        {"a buffer of another size", 1, size + 1, HWA_FLASH_IMAGE_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_HwaQuilloBaseDriverWriteFlashModule(handle_, c.module, 2, FALSE, buffer.data(), c.length),
                  c.result);
    }
    EXPECT_TRUE(Said("Error: Data buffer wrong size or buffer doesn't exist"));
}

// Pairs of {offset, length} of the driver's reads behind one module pointer byte.
std::vector<std::pair<u32, u32>> ReadsOf(const quillotest::FakeBaseDriver& driver, u8 pointer) {
    std::vector<std::pair<u32, u32>> out;
    for (const quillotest::BaseDriverRead& r : driver.reads) {
        if (r.pointer == pointer) {
            out.emplace_back(r.offset, r.length);
        }
    }
    return out;
}

// With a base driver connected the table's flash operations are the driver's and reach it: the size found
// by probes at 8, 4 and 2 MB, bytes, words (one crossing a 4 KB boundary as two bytes) and dwords asked
// again while the driver is busy, the whole flash in 4 KB pages, the driver's status record, ownership
// that asks nothing of the firmware, and a module update: its FPA erased by pages, its pages written as
// first and last chunks with the preservation level, each waited for while the driver reports itself busy,
// and read back as the module in pages up to each 4 KB boundary. A new EMP image ends with the reset wait
// and the firmware's version read again.
TEST_F(QuilloNvmVerify, BaseDriverFlashReachesTheDriver) {
    constexpr u32 k2M = 0x200000;
    ASSERT_NO_FATAL_FAILURE(Open());
    quillotest::FakeBaseDriver driver(handle_, k2M);
    for (u32 i = 0; i < k2M; i++) {
        driver.flash[i] = (u8)(i * 7 + 3);
    }
    driver.firmwareMajor = 9;
    driver.firmwareMinor = 3;
    Model().clearCommands();
    const Bytes& flash = driver.flash;

    _HwaAdapterOf(handle_)->FlashInfo.FlashSize = 0;
    u32 size = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, k2M);
    EXPECT_EQ(ReadsOf(driver, 0),
              (std::vector<std::pair<u32, u32>>{{0x7FFFFF, 1}, {0x3FFFFF, 1}, {0x1FFFFF, 1}}));
    EXPECT_TRUE(Said("Read flash size is 2097152."));

    driver.reads.clear();
    u8 byte = 0;
    u16 word = 0;
    u32 dword = 0;
    ASSERT_EQ(HwaReadFlash8(handle_, 0x1234, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, flash[0x1234]);
    ASSERT_EQ(HwaReadFlash16(handle_, 0xFFF, &word), HWA_SUCCESS);
    EXPECT_EQ(word, (u16)(flash[0xFFF] | flash[0x1000] << 8));
    driver.busyAnswers = 2;
    ASSERT_EQ(HwaReadFlash32(handle_, 0x100, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword, (u32)(flash[0x100] | flash[0x101] << 8 | flash[0x102] << 16 | (u32)flash[0x103] << 24));
    EXPECT_EQ(ReadsOf(driver, 0),
              (std::vector<std::pair<u32, u32>>{{0x1234, 1}, {0xFFF, 1}, {0x1000, 1}, {0x100, 4}}));
    EXPECT_EQ(HwaReadFlash32(handle_, k2M - 2, &dword), HWA_FLASH_INDEX_BAD);

    Bytes image(k2M - 1);
    u32 length = (u32)image.size();
    EXPECT_EQ(HwaReadFlashImage(handle_, image.data(), &length, NULL), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, k2M);
    image.resize(k2M);
    driver.reads.clear();
    kestrup_test::ProgressSeen().clear();
    ASSERT_EQ(HwaReadFlashImage(handle_, image.data(), &length, kestrup_test::RecordProgress), HWA_SUCCESS);
    EXPECT_EQ(image, flash);
    EXPECT_EQ(driver.reads.size(), k2M / 0x1000);
    ASSERT_EQ(kestrup_test::ProgressSeen().size(), k2M / 0x1000);
    EXPECT_EQ(kestrup_test::ProgressSeen().back(), 99u);

    u8 record[20] = {};
    length = sizeof record;
    ASSERT_EQ(HwaGetDriverStatus(handle_, record, &length), HWA_SUCCESS);
    EXPECT_EQ(length, 16u);
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_TRUE(CommandsOf(0x0008).empty()) << "the driver keeps the flash, not the firmware's resource";

    u32 moduleSize = 0;
    ASSERT_EQ(HwaGetFlashModuleSize(handle_, 1, &moduleSize), HWA_SUCCESS);
    ASSERT_EQ(moduleSize, 0x2000u);
    Bytes module(moduleSize);
    for (u32 i = 0; i < moduleSize; i++) {
        module[i] = (u8)(i * 13 + 1);
    }
    driver.statusAnswers = {HWA_FLASH_BUSY, HWA_FLASH_WRITE_ACTIVE, HWA_FLASH_BUSY};
    driver.statusReads = 0;
    ASSERT_EQ(HwaUpdateFlashModule(handle_, 1, module.data(), moduleSize), HWA_SUCCESS);
    EXPECT_EQ(driver.erases, (std::vector<std::pair<u8, u32>>{{0x46, 2}})) << "FPA 30 by its pointer word";
    std::vector<std::tuple<u32, u32, u8, u32, u32>> writes;
    for (const quillotest::BaseDriverWrite& w : driver.writes) {
        writes.emplace_back(w.code, w.level, w.pointer, w.offset, w.length);
    }
    EXPECT_EQ(writes, (std::vector<std::tuple<u32, u32, u8, u32, u32>>{{0, 2, 0x03, 0, 0x1000},
                                                                       {2, 2, 0x03, 0x1000, 0x1000}}));
    EXPECT_EQ(driver.modules[0x03], module);
    EXPECT_EQ(driver.statusReads, 6u) << "readiness, erase, the first page (busy, then writing), the last "
                                         "(busy, then done)";

    driver.reads.clear();
    Bytes back(0x20);
    ASSERT_EQ(HwaReadFlashModule(handle_, 1, 0xFF0, back.data(), (u32)back.size()), HWA_SUCCESS);
    EXPECT_EQ(back, Bytes(module.begin() + 0xFF0, module.begin() + 0x1010));
    EXPECT_EQ(ReadsOf(driver, 0x03), (std::vector<std::pair<u32, u32>>{{0xFF0, 0x10}, {0x1000, 0x10}}));

    ASSERT_EQ(HwaGetFlashModuleSize(handle_, QUILLO_MODULE_EMP_IMAGE, &moduleSize), HWA_SUCCESS);
    Bytes emp(moduleSize, 0x5A);
    (void)Messages();
    ASSERT_EQ(HwaUpdateFlashModule(handle_, QUILLO_MODULE_EMP_IMAGE, emp.data(), moduleSize), HWA_SUCCESS);
    EXPECT_EQ(driver.modules[0x0B], emp);
    EXPECT_TRUE(Said("EMP reset is finished."));
    EXPECT_EQ(driver.commands, std::vector<u16>{0x0001}) << "the firmware's version read again";
    EXPECT_EQ(Interface()->head.hw.aq.fw_maj_ver, 9);
    EXPECT_EQ(Interface()->head.hw.aq.fw_min_ver, 3);
    EXPECT_TRUE(Model().commands().empty()) << "nothing went around the driver";
}

// An update the write would refuse (a buffer of another size than the module) is refused before its FPA is
// erased; a page the driver refuses ends the module write with a one-byte last chunk and 0xC86A2051.
TEST_F(QuilloNvmVerify, BaseDriverModuleUpdateFailures) {
    ASSERT_NO_FATAL_FAILURE(Open());
    quillotest::FakeBaseDriver driver(handle_, 0x10000);
    Bytes module(0x2000, 0x11);
    (void)Messages();
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 1, module.data(), 0x1000), HWA_FLASH_WRITE_FAILED);
    EXPECT_TRUE(driver.erases.empty()) << "the module is not wiped for a write that cannot follow";
    EXPECT_TRUE(driver.writes.empty());
    EXPECT_TRUE(Said("Error: Data buffer wrong size or buffer doesn't exist"));

    driver.refusedPointers = {0x03};
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 1, module.data(), (u32)module.size()), HWA_FLASH_WRITE_FAILED);
    std::vector<std::tuple<u32, u32, u8, u32, u32>> writes;
    for (const quillotest::BaseDriverWrite& w : driver.writes) {
        writes.emplace_back(w.code, w.level, w.pointer, w.offset, w.length);
    }
    EXPECT_EQ(writes,
              (std::vector<std::tuple<u32, u32, u8, u32, u32>>{{0, 2, 0x03, 0, 0x1000}, {2, 0, 0x03, 0, 1}}));
    EXPECT_TRUE(Said("Error: Can not write Flash 1, offset: 0."));
}

// The second generation's flash size with a debug firmware: searched once through the driver's one-byte
// reads, then reported as stored.
TEST_F(QuilloNvmVerify, BaseDriverSecondGenerationFlashSizeSearchedOnce) {
    ASSERT_NO_FATAL_FAILURE(Open("debug_firmware = true", std::nullopt, QUILLO_DEV_ID_G2_QSFP));
    quillotest::FakeBaseDriver driver(handle_, 0x200000);
    ASSERT_EQ(_HwaAdapterOf(handle_)->Functions.GetFlashSize, _HwaPelmBaseDriverGetFlashSize);
    (void)Messages();
    for (int call = 0; call < 2; call++) {
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, 0x200000u);
    }
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("Flash size updated to: 0x200000 (debug mode ON).") !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_EQ(driver.reads.size(), 11u) << "one probe per step from 4 MB down to 4 KB";
}

// The mapped window's addresses: NULL output 1, no window 0xC86A200D.
TEST_F(QuilloNvmVerify, MappedFlashAddress) {
    ASSERT_NO_FATAL_FAILURE(Open());
    void* virtualAddress = nullptr;
    u64 physical = 0;
    EXPECT_EQ(_HwaQuilloGetMappedFlashAddress(handle_, nullptr, &physical), HWA_PARAMETER_INVALID);
    ASSERT_EQ(_HwaQuilloGetMappedFlashAddress(handle_, &virtualAddress, &physical), HWA_SUCCESS);
    EXPECT_EQ(virtualAddress, _HwaAdapterOf(handle_)->FlashInfo.MappedWindow);
    EXPECT_EQ(physical, kestrup_test::kQuilloFlashWindow);
    EXPECT_EQ(_HwaQuilloGetMappedFlashAddress(handle_, &virtualAddress, nullptr), HWA_SUCCESS);

    ASSERT_NO_FATAL_FAILURE(Open("flash_window = false"));
    EXPECT_EQ(_HwaQuilloGetMappedFlashAddress(handle_, &virtualAddress, &physical), HWA_FLASH_DOES_NOT_EXIST);
}

} // namespace
} // namespace quillo_nvm_verify_test
