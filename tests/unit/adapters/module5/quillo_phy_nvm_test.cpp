// The memories beside the 40-gigabit board's external PHY: finding the Cortina PHY's I2C port and its
// EEPROM images, the Birrel PHY's version, the PHY-ID NVM, and the PHY flash search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cortina_phy.h"
#include "extphy/cortina_eeprom.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "device_i.h"
#include "extphy/phy_version.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_phy_nvm.h"
#include "module5/shared/quillo_devids.h"
#include "quillo_board.h"
#include "quillo_log_fixture.h"

namespace quillo_phy_nvm_test {

using quillotest::QuilloLoggedAdapterTest;

// Runs the PHY memory calls of the device API against a simulated controller and checks them by
// status, by the simulated part's contents and by the logged messages. A test opens a board with a
// device ID and configuration keys, usually detects the part, then reads or writes through the
// public calls or the _HwaQuillo routines. It looks into the same part through Model() to see what
// really arrived. Progress percentages collect in one shared list, so a test clears that list
// before a call whose reports it compares.
const char* BoardKeys(u16 device) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        if (row.deviceId == device) {
            return row.keys;
        }
    }
    // A device without a row gets no keys of its own, so the open goes ahead with the caller's
    // keys alone and no failure is raised here.
    return "";
}

// The progress callback is a plain function with no context argument, so its calls land in a
// static list. The list outlives a test, and whoever compares it must clear it first.
std::vector<u64>& Progress() {
    static std::vector<u64> calls;
    return calls;
}
// The EEPROM image calls take this as a function pointer, while the PHY-ID NVM calls take its
// address cast to u64. The cast hides a changed signature from the compiler.
void RecordProgress(u64 percent) {
    Progress().push_back(percent);
}

class QuilloPhyNvm : public QuilloLoggedAdapterTest {
  protected:
    // The Said() checks depend on messages being logged, so these debug categories are part of
    // what the tests need.
    QuilloPhyNvm()
        : QuilloLoggedAdapterTest(HWA_DEBUG_INIT | HWA_DEBUG_EEPROM | HWA_DEBUG_PHY_READ |
                                  HWA_DEBUG_PHY_WRITE | HWA_DEBUG_FUNCTION_ENTRY) {}
    // The board's own keys come first, then the caller's on a new line. A fatal failure in here
    // only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE again.
    void OpenBoard(u16 device, const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(Open(std::string(BoardKeys(device)) + "\n" + keys, {}, device));
    }
    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaAdapterOf(handle_); }
};

// ---- Cortina ----

TEST_F(QuilloPhyNvm, CortinaDetectionChoosesThePortByCandidateOrder) {
    struct Case {
        const char* keys;
        u8 port; // the bit-bang I2C port chosen
    };
    // The mask has one bit per I2C port. 0x5 puts the PHY on ports 0 and 2, so the search order
    // decides: ascending stops at 0, descending passes 3 and stops at 2. With 0x8 only port 3 can
    // answer.
    const Case cases[] = {
        {"cortina_i2c_ports = 0x5\nport = 0", 0}, // 0, 1, 2, 3
        {"cortina_i2c_ports = 0x5\nport = 2", 2}, // 3, 2, 1, 0
        {"cortina_i2c_ports = 0x8\nport = 1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_CORTINA_PHY, c.keys));
        // A fresh detection (the open may have run one already) searches the candidates.
        HWA_PHY_EEPROM_INFO info{};
        // 0xFF is none of the four ports, so the port checked below can only come from this
        // detection and not from the one during the open.
        Interface()->BitBangI2cPort = 0xFF;
        EXPECT_EQ(_HwaQuilloCortinaDetectI2CPhyEeprom(handle_, &info), HWA_SUCCESS);
        EXPECT_EQ(info.Detected, 1);
        EXPECT_EQ(Interface()->BitBangI2cPort, c.port);
        EXPECT_TRUE(Said("Detected Cortina PHY at port 0x" + std::to_string(c.port)));
        EXPECT_EQ(Model().link().phyDebug, 0) << "the PHY interface is given back";
    }
    // A second detection probes nothing and keeps the port.
    const unsigned transfers = Model().cortinaPhy()->i2cTransfers();
    HWA_PHY_EEPROM_INFO again{};
    // The caller's Detected flag is what skips the search. The port in the message is 3 because
    // the last case above left it there.
    again.Detected = 1;
    EXPECT_EQ(_HwaQuilloCortinaDetectI2CPhyEeprom(handle_, &again), HWA_SUCCESS);
    EXPECT_EQ(Model().cortinaPhy()->i2cTransfers(), transfers);
    EXPECT_TRUE(
        Said("Cortina PHY already detected at port 0x3. Skipping detection - using previous values."));

    // No port with the PHY on its lines: nothing found, no failure.
    ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_CORTINA_PHY, "cortina_i2c_ports = 0"));
    HWA_PHY_EEPROM_INFO none{};
    EXPECT_EQ(_HwaQuilloCortinaDetectI2CPhyEeprom(handle_, &none), HWA_SUCCESS);
    EXPECT_EQ(none.Detected, 0);
}

// The 300-byte image takes 301 writes: byte 0 is cleared, the other bytes follow, and byte 0 gets
// its real value last. Until that last write the image does not look valid.
TEST_F(QuilloPhyNvm, CortinaImageWritesByteZeroFirstAndLast) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_CORTINA_PHY));
    HWA_PHY_EEPROM_INFO info{};
    ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_SUCCESS);
    std::vector<u8> image(300);
    for (size_t i = 0; i < image.size(); i++) {
        // Neighbouring bytes differ, so a shifted write shows. Byte 0 is 3 and not 0, which tells
        // its final write from the clearing one.
        image[i] = (u8)(i * 7 + 3);
    }
    hwasim::common::CortinaPhy& phy = *Model().cortinaPhy();
    // Drops whatever was recorded earlier, so that front(), back() and the count describe this
    // image alone.
    phy.eepromWrites.clear();
    const unsigned reloads = phy.reloads();
    Progress().clear();
    EXPECT_EQ(HwaWritePhyEepromImage(handle_, image.data(), (u32)image.size(), 0, RecordProgress),
              HWA_SUCCESS);
    // A fatal check, because front() and back() on an empty vector are undefined.
    ASSERT_GE(phy.eepromWrites.size(), 2u);
    EXPECT_EQ(phy.eepromWrites.front(), 0u);
    EXPECT_EQ(phy.eepromWrites.back(), 0u);
    EXPECT_EQ(phy.eepromWrites.size(), image.size() + 1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), phy.eeprom().begin()));
    EXPECT_EQ(phy.reloads(), reloads + 1);
    // 256 * 100 / 300 is 85 after integer division. Index 0 is not reported, and the 100 comes
    // once at the end.
    EXPECT_EQ(Progress(), (std::vector<u64>{85, 100})) << "at index 256 of 300, then the end";

    std::vector<u8> back(image.size());
    EXPECT_EQ(_HwaQuilloCortinaReadPhyEepromImage(handle_, back.data(), (u32)back.size(), nullptr),
              HWA_SUCCESS);
    EXPECT_EQ(back, image);

    // The buffer is valid, so the zero length alone causes the refusal.
    EXPECT_EQ(_HwaQuilloCortinaWritePhyEepromImage(handle_, image.data(), 0, 0, nullptr),
              HWA_PARAMETER_INVALID);
}

TEST_F(QuilloPhyNvm, CortinaImageCutByPowerLossIsNotTakenAsWritten) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_CORTINA_PHY));
    HWA_PHY_EEPROM_INFO info{};
    ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_SUCCESS);
    const std::vector<u8> image = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Ten bytes take eleven writes. A cut after 1 leaves only the clearing done, and a cut after
    // 10 lacks just the final write of byte 0, so every incomplete state is covered.
    for (u64 cut = 1; cut <= image.size(); cut++) {
        SCOPED_TRACE(cut);
        hwasim::common::CortinaPhy& phy = *Model().cortinaPhy();
        // Old contents other than zero make the later check meaningful: byte 0 can read 0 only if
        // the write cleared it.
        std::fill(phy.eeprom().begin(), phy.eeprom().begin() + 16, 0xEE);
        Model().powerCut().arm(cut);
        std::vector<u8> copy = image;
        const HWA_STATUS status = HwaWritePhyEepromImage(handle_, copy.data(), (u32)copy.size(), 0, nullptr);
        EXPECT_NE(status, HWA_SUCCESS) << "a write the part did not take is no success";
        // Byte 0 was cleared before anything else; the image is marked invalid, never half valid.
        EXPECT_EQ(phy.eeprom()[0], 0u);
        ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_CORTINA_PHY));
        ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_SUCCESS);
    }
}

TEST_F(QuilloPhyNvm, CortinaImagesPastTheEepromAreRefusedWithNothingTouched) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_CORTINA_PHY));
    HWA_PHY_EEPROM_INFO info{};
    ASSERT_EQ(HwaDetectPhyEeprom(handle_, &info), HWA_SUCCESS);
    hwasim::common::CortinaPhy& phy = *Model().cortinaPhy();
    phy.eepromWrites.clear();
    const unsigned transfers = phy.i2cTransfers();
    // The PHY's EEPROM addresses are 16 bits: one byte more would wrap onto byte 0.
    std::vector<u8> buffer(HWA_CORTINA_EEPROM_SIZE + 1, 0x5A);
    EXPECT_EQ(_HwaQuilloCortinaReadPhyEepromImage(handle_, buffer.data(), (u32)buffer.size(), nullptr),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloCortinaWritePhyEepromImage(handle_, buffer.data(), (u32)buffer.size(), 0, nullptr),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(phy.i2cTransfers(), transfers) << "nothing reached the PHY";
    EXPECT_TRUE(phy.eepromWrites.empty());
    // The refused read came first and must not have stored anything, so the fill value is still
    // there.
    EXPECT_EQ(buffer.front(), 0x5A);
}

// ---- Birrel version ----

TEST_F(QuilloPhyNvm, BirrelVersionFields) {
    for (u16 device : {QUILLO_DEV_ID_BIRREL_PHY_A, QUILLO_DEV_ID_BIRREL_PHY_B}) {
        SCOPED_TRACE(device);
        ASSERT_NO_FATAL_FAILURE(OpenBoard(device));
        // The PHY address depends on the port of the board just opened, so it is looked up again
        // for each device.
        const u32 phy = Interface()->PhyAddresses[Interface()->head.hw.port];
        // The first register gives two fields by bytes, 0x03 and 0x12. The second gives two by
        // nibbles, 0xA and 0x5. Of the third only the low byte 0x07 appears, and its 0x12 must not
        // leak into the result.
        Model().phyRegister45(phy, 30, 0x0020) = 0x0312;
        Model().phyRegister45(phy, 30, 0xC885) = 0x00A5;
        Model().phyRegister45(phy, 30, 0xC88F) = 0x1207;
        HWA_PHY_FIRMWARE_VERSION version{};
        EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 0, &version), HWA_SUCCESS);
        const u32 v = HWA_PHY_FIRMWARE_VERSION_VALID;
        EXPECT_EQ(version.Field[0], v | 0x03);
        EXPECT_EQ(version.Field[1], v | 0x12);
        EXPECT_EQ(version.Field[2], v | 0x0A);
        EXPECT_EQ(version.Field[3], v | 0x05);
        EXPECT_EQ(version.Field[4], v | 0x07);
        char text[32] = "untouched";
        EXPECT_EQ(HwaGetPhyFirmwareVersionString(handle_, 0, text, sizeof(text)), HWA_SUCCESS);
        // The fields are printed in hexadecimal without leading zeros and without the valid flag.
        EXPECT_STREQ(text, "3.12.A.5.7");
        EXPECT_EQ(HwaGetPhyFirmwareVersionEx(handle_, 1, &version), HWA_PARAMETER_INVALID);
        std::strcpy(text, "untouched");
        // For index 1 the string call returns success and leaves the text alone, unlike the call
        // above, so its status does not tell a caller whether a version was stored.
        EXPECT_EQ(HwaGetPhyFirmwareVersionString(handle_, 1, text, sizeof(text)), HWA_SUCCESS);
        EXPECT_STREQ(text, "untouched");
    }
}

// ---- PHY-ID NVM ----

TEST_F(QuilloPhyNvm, PhyIdNvmDetection) {
    // The port key is set on purpose: the refusal then comes from the controller's generation and
    // not from a missing part.
    ASSERT_NO_FATAL_FAILURE(Open("phy_id_nvm_port = 1"));
    EXPECT_FALSE(HwaIsPhyIdNvmSupported(handle_)) << "first generation";
    EXPECT_TRUE(Said("ERROR: Unable to get OCP Phy Id Configuration"));

    for (u32 port : {1u, 3u}) {
        SCOPED_TRACE(port);
        ASSERT_NO_FATAL_FAILURE(Open("phy_id_nvm_port = " + std::to_string(port), {}, QUILLO_DEV_ID_G2_QSFP));
        EXPECT_TRUE(HwaIsPhyIdNvmSupported(handle_));
        EXPECT_TRUE(Said("INFO: PHY ID NVM detected on port " + std::to_string(port) + "."));
        EXPECT_EQ(Adapter()->PhyIdNvmByte2, port);
        EXPECT_EQ(Adapter()->PhyIdNvmByte1, 0xA8);
    }
    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_G2_QSFP));
    EXPECT_FALSE(HwaIsPhyIdNvmSupported(handle_));
    EXPECT_TRUE(Said("INFO: PHY ID NVM not detected."));
}

TEST_F(QuilloPhyNvm, PhyIdNvmImagesAndBytes) {
    ASSERT_NO_FATAL_FAILURE(Open("phy_id_nvm_port = 3", {}, QUILLO_DEV_ID_G2_QSFP));
    std::vector<u8> image(256);
    for (size_t i = 0; i < image.size(); i++) {
        // All 256 values differ, so swapped bytes within a word or a misplaced word cannot go
        // unnoticed.
        image[i] = (u8)(0xFF - i);
    }
    Progress().clear();
    // No detection is asked for after the open, yet the public call succeeds. The _HwaQuillo
    // routines refuse in that state, as a later test shows.
    EXPECT_EQ(HwaWritePhyIdNvmImage(handle_, image.data(), 256, (u64)&RecordProgress), HWA_SUCCESS);
    EXPECT_EQ(*Model().phyIdNvm(), image) << "low byte of each word at the even address";
    EXPECT_EQ(Progress().front(), 0u);
    // Position 50 gives 50 * 100 / 256 = 19 and position 250 gives 97. Unlike the EEPROM write,
    // this one sends no closing 100.
    EXPECT_EQ(Progress(), (std::vector<u64>{0, 19, 39, 58, 78, 97})) << "positions 0, 50, ... 250 of 256";

    std::vector<u8> back(256);
    EXPECT_EQ(HwaReadPhyIdNvmImage(handle_, back.data(), 256, 0), HWA_SUCCESS);
    EXPECT_EQ(back, image);

    // The part is written in words, so an odd address checks that the other byte of the word, at
    // 0x40, keeps its value.
    EXPECT_EQ(HwaWritePhyIdNvmByte(handle_, 0x41, 0x12), HWA_SUCCESS);
    EXPECT_EQ((*Model().phyIdNvm())[0x40], image[0x40]);
    EXPECT_EQ((*Model().phyIdNvm())[0x41], 0x12);
    u8 value = 0;
    EXPECT_EQ(HwaReadPhyIdNvmByte(handle_, 0x41, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x12);

    // Odd lengths and lengths past the part are refused with nothing written; a short image's progress
    // step is 1.
    const std::vector<u8> before = *Model().phyIdNvm();
    EXPECT_EQ(HwaWritePhyIdNvmImage(handle_, image.data(), 5, 0), HWA_PARAMETER_INVALID);
    // 258 is even, so only the limit of 256 can refuse it, just as 5 is refused only for being
    // odd.
    std::vector<u8> big(258, 0);
    EXPECT_EQ(HwaWritePhyIdNvmImage(handle_, big.data(), 258, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(*Model().phyIdNvm(), before);
    Progress().clear();
    EXPECT_EQ(HwaReadPhyIdNvmImage(handle_, back.data(), 4, (u64)&RecordProgress), HWA_SUCCESS);
    // Four bytes are two words, at positions 0 and 2, which gives 0 and 50 percent.
    EXPECT_EQ(Progress(), (std::vector<u64>{0, 50}));
}

TEST_F(QuilloPhyNvm, PhyIdNvmReadPastThePartWrapsAndAnUnconfiguredPartIsNotReached) {
    ASSERT_NO_FATAL_FAILURE(Open("phy_id_nvm_port = 1", {}, QUILLO_DEV_ID_G2_QSFP));
    // Before any detection the part has no address: the module EEPROM on port 0 must not be taken for it.
    u8& moduleByte = Model().moduleByte(0, 0x10);
    // The calls below use the same offset with 0x77, so an access that strayed to the module would
    // change this byte or return it.
    moduleByte = 0x33;
    const std::vector<u8> nvm = *Model().phyIdNvm();
    EXPECT_EQ(_HwaQuilloWritePhyIdNvmByte(handle_, 0x10, 0x77), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    u8 value = 0;
    EXPECT_EQ(_HwaQuilloReadPhyIdNvmByte(handle_, 0x10, &value), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    std::vector<u8> image(16, 0x77);
    EXPECT_EQ(_HwaQuilloWritePhyIdNvmImage(handle_, image.data(), 16, 0), HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
    EXPECT_EQ(Model().moduleByte(0, 0x10), 0x33);
    EXPECT_EQ(*Model().phyIdNvm(), nvm);

    ASSERT_TRUE(HwaIsPhyIdNvmSupported(handle_));
    for (size_t i = 0; i < 256; i++) {
        (*Model().phyIdNvm())[i] = (u8)(i ^ 0xA5);
    }
    // Reads may run past the 256 bytes, though image writes may not: byte 256 comes from byte 0
    // again and is 0xA5.
    std::vector<u8> twice(512);
    EXPECT_EQ(HwaReadPhyIdNvmImage(handle_, twice.data(), 512, 0), HWA_SUCCESS);
    for (size_t i = 0; i < 512; i++) {
        ASSERT_EQ(twice[i], (u8)((i % 256) ^ 0xA5)) << i;
    }
}

TEST_F(QuilloPhyNvm, PhyIdNvmWriteCutByPowerLossIsReported) {
    const std::vector<u8> image = {1, 2, 3, 4, 5, 6, 7, 8};
    // Four words: a cut after any of the first three leaves the image short.
    for (u64 cut = 1; cut < image.size() / 2; cut++) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(Open("phy_id_nvm_port = 1", {}, QUILLO_DEV_ID_G2_QSFP));
        Model().powerCut().arm(cut);
        std::vector<u8> copy = image;
        EXPECT_NE(HwaWritePhyIdNvmImage(handle_, copy.data(), (u32)copy.size(), 0), HWA_SUCCESS);
        // Only the first 8 bytes are compared, because the part is larger than this image.
        EXPECT_NE(std::vector<u8>(Model().phyIdNvm()->begin(), Model().phyIdNvm()->begin() + 8), image);
    }
}

// ---- PHY flash ----

TEST_F(QuilloPhyNvm, PhyFlashSearchOverThePortPhys) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard(QUILLO_DEV_ID_AQUANTIA_PHY));
    // The search selects other PHYs on its way, so the address is noted before it starts.
    const u32 address = HwaGetPhyAddress(handle_);
    HWA_PHY_FLASH_INFO info{};
    EXPECT_EQ(HwaDetectPhyFlash(handle_, &info), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_TRUE(Said("Can't detect PHY flash on current PHY port."));
    EXPECT_TRUE(Said("Searching for flash on other PHY port."));
    // No PHY on this board has a flash, so the search cannot stop early and must report each of
    // the four ports.
    for (int port = 0; port < 4; port++) {
        EXPECT_TRUE(Said("Can't detect PHY flash on PHY port " + std::to_string(port) + "."));
    }
    EXPECT_EQ(HwaGetPhyAddress(handle_), address) << "the caller's PHY is selected again";
}

} // namespace quillo_phy_nvm_test
