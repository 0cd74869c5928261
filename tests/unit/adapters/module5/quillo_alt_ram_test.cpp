// The alternate RAM through the operation table against the simulated firmware, its failures, closing the
// alternate-RAM configuration, the adaptive-NVM query by board and pointer words, and the feature list's
// place and record count as its pointer and length words give them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_alt_ram.h"
#include "module5/quillo_feature_cfg.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace quillo_alt_ram_test {
namespace {

class QuilloAltRam : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloAltRam() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS | HWA_DEBUG_INIT) {}
    const HWA_ADAPTER_FUNCTIONS& Table() const { return _HwaAdapterOf(handle_)->Functions; }
    // The operations use whatever admin queue runs; with the tool's flags that is the Tools queue, taken
    // here as a caller takes it.
    void OpenWithQueue(const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(Open(keys));
        ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
    }
};

// The table's alternate-RAM slots reach the firmware's RAM, word by word and in blocks; the size is 2048.
TEST_F(QuilloAltRam, WordsAndBlocksThroughTheTable) {
    ASSERT_NO_FATAL_FAILURE(OpenWithQueue());
    ASSERT_EQ(Table().WriteAltRam32, _HwaQuilloWriteAltRam32);
    ASSERT_EQ(Table().WriteAltRam32(handle_, 0x20, 0x12345678), HWA_SUCCESS);
    EXPECT_EQ(Model().alternateRam()[0x20], 0x12345678u);
    u32 value = 0;
    ASSERT_EQ(Table().ReadAltRam32(handle_, 0x20, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);

    const u32 block[3] = {0xA1, 0xB2, 0xC3};
    ASSERT_EQ(Table().WriteAltRam(handle_, 0x40, 3, (u8*)block), HWA_SUCCESS);
    EXPECT_EQ(Model().alternateRam()[0x42], 0xC3u);
    u32 back[3] = {};
    ASSERT_EQ(Table().ReadAltRam(handle_, 0x40, 3, (u8*)back), HWA_SUCCESS);
    EXPECT_EQ(back[1], 0xB2u);

    u32 size = 0;
    EXPECT_EQ(Table().GetAltRamSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 2048u);
}

// A refused command gives 0xC86A2040 for a read and 0xC86A2041 for a write, with the address in the trace.
TEST_F(QuilloAltRam, RefusedCommands) {
    struct Case {
        u16 opcode;
        HWA_STATUS result;
        const char* message;
    };
    const Case cases[] = {
        {0x0902, HWA_ALTRAM_READ_FAILED, "_HwaQuilloReadAltRam32: read failed at address: 30"},
        {0x0900, HWA_ALTRAM_WRITE_FAILED, "_HwaQuilloWriteAltRam32: write failed at address: 30"},
        {0x0903, HWA_ALTRAM_READ_FAILED, "_HwaQuilloReadAltRam: read failed at address: 30"},
        {0x0901, HWA_ALTRAM_WRITE_FAILED, "_HwaQuilloWriteAltRam: write failed at address: 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_NO_FATAL_FAILURE(OpenWithQueue(
            "aq_fault = \"retval\"\naq_fault_retval = 5\naq_fault_opcode = " + std::to_string(c.opcode)));
        u32 word = 0;
        HWA_STATUS status = 0;
        switch (c.opcode) {
        case 0x0902:
            status = _HwaQuilloReadAltRam32(handle_, 0x30, &word);
            break;
        case 0x0900:
            status = _HwaQuilloWriteAltRam32(handle_, 0x30, 1);
            break;
        case 0x0903:
            status = _HwaQuilloReadAltRam(handle_, 0x30, 1, (u8*)&word);
            break;
        default:
            status = _HwaQuilloWriteAltRam(handle_, 0x30, 1, (u8*)&word);
            break;
        }
        EXPECT_EQ(status, c.result);
        EXPECT_TRUE(Said(c.message));
    }
}

// Closing the configuration: the write-done refused gives 0xC86A2002; accepted, 0.
TEST_F(QuilloAltRam, CloseConfiguration) {
    ASSERT_NO_FATAL_FAILURE(OpenWithQueue());
    EXPECT_EQ(_HwaQuilloCloseAltRamConfiguration(handle_), HWA_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(
        OpenWithQueue("aq_fault = \"retval\"\naq_fault_retval = 5\naq_fault_opcode = 0x0904"));
    EXPECT_EQ(_HwaQuilloCloseAltRamConfiguration(handle_), HWA_ADAPTER_INIT_FAILED);
    EXPECT_TRUE(Said("Can't finish AltRAM configuration."));
}

// The adaptive NVM: always on the second generation; on the first only on its three boards, and only while
// words 0x49, 0x4D and 0x4E all name a module.
TEST_F(QuilloAltRam, AdaptiveNvmByBoardAndWords) {
    const std::map<u32, u16> valid = {{0x49, 0x300}, {0x4D, 0x310}, {0x4E, 0x320}};
    struct Case {
        const char* name;
        u16 device;
        u32 word; // set to 0x7FFF (none: all valid)
        BOOLEAN supported;
    };
    const Case cases[] = {
        {"first board", QUILLO_DEV_ID_NVM_CONFIG_A, 0, TRUE},
        {"third board", QUILLO_DEV_ID_NVM_CONFIG_C, 0, TRUE},
        {"another first-generation board", QUILLO_DEV_ID_BACKPLANE_A, 0, FALSE},
        {"word 0x4D without a module", QUILLO_DEV_ID_NVM_CONFIG_B, 0x4D, FALSE},
        {"second generation, no list", QUILLO_DEV_ID_G2_QSFP, 0x49, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<u32, u16> words = valid;
        if (c.word != 0) {
            words[c.word] = 0x7FFF;
        }
        ASSERT_NO_FATAL_FAILURE(Open("", kestrup_test::QuilloFlashWith(words), c.device));
        ASSERT_EQ(Table().FamilyOperation10, _HwaQuilloIsAdaptiveNvmSupported);
        EXPECT_EQ(Table().FamilyOperation10(handle_), c.supported);
    }
}

// The feature list's place: a pointer with bit 15 counts 4 KB units (0x8003: word 0x1800), else words; a
// length word of 5 holds 2 records; without a buffer only the count comes back.
TEST_F(QuilloAltRam, FeatureListPlaceAndLength) {
    struct Case {
        u16 pointer;
        u32 start;
    };
    for (const Case& c : {Case{0x8003, 0x1800}, Case{0x0123, 0x123}}) {
        SCOPED_TRACE(c.pointer);
        const std::map<u32, u16> words = {{0x49, c.pointer},     {c.start, 5},          {c.start + 1, 0x1201},
                                          {c.start + 2, 0x0500}, {c.start + 3, 0x4400}, {c.start + 4, 0x0007},
                                          {c.start + 5, 0xEEEE}};
        ASSERT_NO_FATAL_FAILURE(Open("", kestrup_test::QuilloFlashWith(words)));
        u32 count = 0;
        ASSERT_EQ(_HwaQuilloReadFeatureConfigurationFromDevice(handle_, nullptr, &count), HWA_SUCCESS);
        EXPECT_EQ(count, 2u);
        u8 records[8] = {};
        ASSERT_EQ(_HwaQuilloReadFeatureConfigurationFromDevice(handle_, records, &count), HWA_SUCCESS);
        EXPECT_EQ(std::vector<u8>(records, records + 8),
                  (std::vector<u8>{0x12, 0x01, 0x05, 0x00, 0x44, 0x00, 0x00, 0x07}));

        // The same list in an image.
        std::vector<u16> image(c.start + 6, 0);
        for (const auto& [word, value] : words) {
            image[word] = value;
        }
        count = 0;
        EXPECT_EQ(_HwaQuilloReadFeatureConfigurationFromImage(handle_, image.data(), (u32)image.size(),
                                                              nullptr, &count),
                  HWA_SUCCESS);
        EXPECT_EQ(count, 2u);
    }
}

} // namespace
} // namespace quillo_alt_ram_test
