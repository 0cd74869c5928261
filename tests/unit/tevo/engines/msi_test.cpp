// The MSI interrupt test, the MSI/MSI-X mode switch and the MSI-X table set-up on a gigabit node: the
// model writes the MSI message to the programmed address for a cause set through ICS and not masked;
// its `interrupt_message = false` fault shows the cause in ICR without any message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe/gbe_mac.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwbus_i.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_msi.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
namespace reg = hwasim::gbe::reg; // the interrupt registers the engine is given

constexpr HWA_DEBUG_MASK kMsiMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr u32 kMsiEnableBit = 1u << 16;

u32 MsiConfig(TEVO_ADAPTER_NODE* node, u32 byteOffset) {
    u32 value = 0;
    EXPECT_EQ(HwaReadPciConfig32(&node->DeviceLocation, byteOffset / 4, &value), 0u);
    return value;
}

// The MSI capability's four dwords (control, address low, address high, data).
std::vector<u32> MsiCapabilityWords(TEVO_ADAPTER_NODE* node) {
    std::vector<u32> words;
    for (u32 k = 0; k < 4; k++) {
        words.push_back(MsiConfig(node, node->MsiCapabilityOffset + 4 * k));
    }
    return words;
}

class MsiLooped : public ::testing::Test {
  protected:
    // The port is described without MSI-X: these tests are about MSI alone.
    explicit MsiLooped(const std::string& keys = "msix = false") : nodes(DiagNodes::Looped(keys)) {}
    void SetUp() override {
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        node = nodes.Node(0);
        TevoAllocateMsiTestResources(node);
        ASSERT_NE(node->MsiCapabilityOffset, 0u);
        ASSERT_NE(node->MsiTargetPage, nullptr);
    }
    void TearDown() override {
        if (node != nullptr && node->MsiTargetPage != nullptr) {
            HwaFreeDeviceDmaMemory(node->AdapterHandle, node->MsiTargetPage, __FILE__, __LINE__);
            node->MsiTargetPage = nullptr;
        }
    }
    HWA_STATUS RunTest(const std::vector<u32>& bits) {
        u8 list[TEVO_MSI_CAUSE_BITS] = {};
        for (const u32 bit : bits) {
            list[bit] = 1;
        }
        return _TevoGenericTestMsiInterrupt(node, reg::kIcr, reg::kIcs, reg::kImc, reg::kIms, list);
    }
    u16 PageWord() const {
        u16 word = 0;
        HwaKtoUMemcpy(&word, node->MsiTargetPage, sizeof word); // a kernel-mapped page
        return word;
    }

    DiagNodes nodes;
    TEVO_ADAPTER_NODE* node = nullptr;
};

class MsiSilent : public MsiLooped {
  protected:
    MsiSilent() : MsiLooped("interrupt_message = false\nmsix = false") {}
};

TEST_F(MsiLooped, EveryListedCauseDeliversTheMessageAndTheCapabilityIsPutBack) {
    const std::vector<u32> before = MsiCapabilityWords(node);
    ASSERT_EQ(before[0] & kMsiEnableBit, 0u);
    DebugCapture capture(kMsiMask);

    EXPECT_EQ(RunTest({0, 2, 7, 31}), 0u);
    EXPECT_EQ(PageWord(), TEVO_MSI_TEST_MESSAGE_DATA);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Entering Generic PCI-E MSI Interrupt Test\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Enabled MSI in PCI Express\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" MSI Interrupt Test: Pass 31, Setting ICS for bit 80000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Restored original MSI in PCI Express\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Setting ICS for bit 2\n"), std::string::npos) << text; // bit 1 not listed
    EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
    EXPECT_EQ(MsiCapabilityWords(node), before);
    u32 mask = 0;
    ASSERT_EQ(HwaReadMacRegister32(node->AdapterHandle, reg::kIms, &mask), 0u);
    EXPECT_EQ(mask, 0u); // each cause masked again after its pass
}

TEST_F(MsiLooped, EmptyListPassesWithoutSettingACause) {
    DebugCapture capture(kMsiMask);
    EXPECT_EQ(RunTest({}), 0u);
    EXPECT_EQ(capture.Text().find("Setting ICS"), std::string::npos);
    EXPECT_NE(PageWord(), TEVO_MSI_TEST_MESSAGE_DATA);
}

TEST_F(MsiLooped, MissingListOrMsiPageFails) {
    EXPECT_EQ(_TevoGenericTestMsiInterrupt(node, reg::kIcr, reg::kIcs, reg::kImc, reg::kIms, nullptr),
              TEVO_STATUS_INTERRUPT_TEST_FAILED);
    const u32 offset = node->MsiCapabilityOffset;
    node->MsiCapabilityOffset = 0;
    EXPECT_EQ(RunTest({0}), TEVO_STATUS_INTERRUPT_TEST_FAILED);
    node->MsiCapabilityOffset = offset;
}

TEST_F(MsiLooped, CauseThatTheCauseRegisterDoesNotShowFails) {
    // A "cause-set" register that sets no cause: IMS only unmasks it, so ICR never shows it.
    const std::vector<u32> before = MsiCapabilityWords(node);
    DebugCapture capture(kMsiMask);
    u8 list[TEVO_MSI_CAUSE_BITS] = {};
    list[3] = 1;
    EXPECT_EQ(_TevoGenericTestMsiInterrupt(node, reg::kIcr, reg::kIms, reg::kImc, reg::kIms, list),
              TEVO_STATUS_INTERRUPT_TEST_FAILED);
    const std::string text = capture.Text();
    EXPECT_NE(text.find(" MSI Interrupt Test: Failed. The ICR did not respond to the ICS trigger for bit 8\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(MsiCapabilityWords(node), before);
}

TEST_F(MsiSilent, CauseWithoutMemoryWriteFailsWithMessageZero) {
    const std::vector<u32> before = MsiCapabilityWords(node);
    DebugCapture capture(kMsiMask);
    EXPECT_EQ(RunTest({0, 1}), TEVO_STATUS_INTERRUPT_TEST_FAILED);
    const std::string text = capture.Text();
    EXPECT_NE(text.find(" MSI Interrupt Test: Pass 0, Read ICR: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" MSI Interrupt Test: Failed. Message Received/Expected 0000/BEEF\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Pass 1,"), std::string::npos) << text; // stops at the first failure
    EXPECT_NE(text.find(" Restored original MSI in PCI Express\n"), std::string::npos) << text;
    EXPECT_EQ(MsiCapabilityWords(node), before);
}

// ---- the mode switch ----------------------------------------------------------------------------------

TEST_F(MsiLooped, ApplyWithoutMsixTouchesOnlyTheMsiControlAndRestorePutsItBack) {
    ASSERT_EQ(node->MsixCapabilityOffset, 0u); // the port has no MSI-X
    const u32 control = MsiConfig(node, node->MsiCapabilityOffset);
    ASSERT_EQ(control & kMsiEnableBit, 0u);
    u32 savedMsi = 0xA5A5A5A5u;
    u32 savedMsix = 0x5A5A5A5Au;
    DebugCapture capture(kMsiMask);

    EXPECT_EQ(_TevolsetPciExpressMsiMode(node, TRUE, TRUE, &savedMsi, &savedMsix), 0u);
    EXPECT_EQ(savedMsi, control);
    EXPECT_EQ(savedMsix, 0x5A5A5A5Au);
    EXPECT_EQ(MsiConfig(node, node->MsiCapabilityOffset), control | kMsiEnableBit);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{" Enabled MSI in PCI Express"});

    // No saved word given: restore leaves the capability as it is.
    EXPECT_EQ(_TevolsetPciExpressMsiMode(node, TRUE, FALSE, nullptr, nullptr), 0u);
    EXPECT_EQ(MsiConfig(node, node->MsiCapabilityOffset), control | kMsiEnableBit);
    EXPECT_TRUE(capture.Lines().empty());

    EXPECT_EQ(_TevolsetPciExpressMsiMode(node, TRUE, FALSE, &savedMsi, &savedMsix), 0u);
    EXPECT_EQ(MsiConfig(node, node->MsiCapabilityOffset), control);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{" Restored original MSI in PCI Express"});

    // MSI-X selected: MSI is switched off (and nothing else), its word saved.
    ASSERT_EQ(_TevolsetPciExpressMsiMode(node, TRUE, TRUE, nullptr, nullptr), 0u);
    EXPECT_EQ(_TevolsetPciExpressMsiMode(node, FALSE, TRUE, &savedMsi, nullptr), 0u);
    EXPECT_EQ(savedMsi, control | kMsiEnableBit);
    EXPECT_EQ(MsiConfig(node, node->MsiCapabilityOffset), control);
    EXPECT_NE(capture.Text().find(" Disabled MSI in PCI Express\n"), std::string::npos);
}

TEST_F(MsiLooped, ControlWordThatDoesNotStickIsTriedFiveTimes) {
    // A "capability" on the read-only class-code dword: setting bit 31 never reads back.
    node->MsixCapabilityOffset = 0x08;
    const u32 classDword = MsiConfig(node, 0x08);
    ASSERT_EQ(classDword & 0x80000000u, 0u);
    u32 savedMsix = 0;
    DebugCapture capture(kMsiMask);

    EXPECT_EQ(_TevolsetPciExpressMsiMode(node, FALSE, TRUE, nullptr, &savedMsix), 0u);
    EXPECT_EQ(savedMsix, classDword);
    const std::vector<std::string> lines = capture.Lines();
    u32 retries = 0;
    for (const std::string& line : lines) {
        if (line.find(" MsgControl word didnt write line ") == 0) {
            EXPECT_NE(line.find("attempt " + std::to_string(retries) + ", trying again"), std::string::npos) << line;
            retries++;
        }
    }
    EXPECT_EQ(retries, TEVO_MSI_CONTROL_WRITE_ATTEMPTS);
    EXPECT_EQ(lines.back(), " Enabled MSIx in PCI Express");
    EXPECT_EQ(MsiConfig(node, 0x08), classDword);
    node->MsixCapabilityOffset = 0;
}

// ---- the MSI-X table ----------------------------------------------------------------------------------
// The g126 has no MSI-X table: the table operations of the node's adapter are replaced by a table
// in memory that logs each write.

struct MsiTableSpy {
    u32 table[TEVO_MSIX_VECTOR_DWORDS * 128] = {};
    std::vector<u32> writes; // table dword indexes in write order
};
MsiTableSpy g_MsiTableSpy;

HWA_STATUS MsiSpyReadTable(HWA_ADAPTER_HANDLE, u32 index, u32* value) {
    *value = g_MsiTableSpy.table[index];
    return 0;
}

HWA_STATUS MsiSpyWriteTable(HWA_ADAPTER_HANDLE, u32 index, u32 value) {
    g_MsiTableSpy.table[index] = value;
    g_MsiTableSpy.writes.push_back(index);
    return 0;
}

TEST_F(MsiLooped, MsixTableIsProgrammedAndRestoredWordForWord) {
    HWA_ADAPTER_FUNCTIONS& ops = _HwaHandleToAdapterStructure(node->AdapterHandle)->Functions;
    ops.ReadMsixTable32 = MsiSpyReadTable;
    ops.WriteMsixTable32 = MsiSpyWriteTable;
    g_MsiTableSpy = MsiTableSpy{};
    for (u32 k = 0; k < TEVO_MSIX_VECTOR_DWORDS * 128; k++) {
        g_MsiTableSpy.table[k] = 0x10000u * k + 0x1234u;
    }
    const MsiTableSpy original = g_MsiTableSpy;

    // 128 vectors, each aiming at its dword of a DMA page already holding something.
    u64 pagePhysical = 0;
    void* page = HwaAllocateDeviceDmaMemory(node->AdapterHandle, 4096, 4096, &pagePhysical, __FILE__, __LINE__);
    ASSERT_NE(page, nullptr);
    HwaKMemset(page, 0xAB, 4096);
    std::vector<TEVO_MSIX_VECTOR> vectors(128);
    for (u32 i = 0; i < 128; i++) {
        vectors[i].PhysicalAddress = (0x1ull << 32) + pagePhysical + 4 * i;
        vectors[i].VirtualAddress = reinterpret_cast<u64>(page) + 4 * i;
        vectors[i].Bit = 1u << (i % 32);
        vectors[i].InvertedBit = ~vectors[i].Bit;
    }
    node->MsixVectors = vectors.data();
    node->MsixVectorCount = 128;

    // 2048 bytes hold the saved table of 128 vectors.
    std::vector<u32> saved(2048 / sizeof(u32), 0);
    EXPECT_EQ(_TevoSetupMsixTable(node, saved.data(), TRUE), 128u);
    EXPECT_EQ(saved[4], original.table[4]); // vector 1 at positions 4 to 7
    EXPECT_EQ(saved[7], original.table[7]);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), original.table));
    for (u32 i = 0; i < 128; i++) {
        const u32* entry = &g_MsiTableSpy.table[4 * i];
        EXPECT_EQ(entry[0], static_cast<u32>(vectors[i].PhysicalAddress)) << i;
        EXPECT_EQ(entry[1], 1u) << i;
        EXPECT_EQ(entry[2], vectors[i].InvertedBit) << i;
        EXPECT_EQ(entry[3], 0u) << i; // unmasked
    }
    std::vector<u8> area(4096);
    HwaKtoUMemcpy(area.data(), page, area.size());
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 512, [](u8 b) { return b == 0; }));
    EXPECT_EQ(area[512], 0xABu); // only the 128 message areas are cleared

    g_MsiTableSpy.writes.clear();
    EXPECT_EQ(_TevoSetupMsixTable(node, saved.data(), FALSE), 128u);
    EXPECT_TRUE(std::equal(std::begin(g_MsiTableSpy.table), std::end(g_MsiTableSpy.table), original.table));
    // Each vector's control word goes back before its address and data.
    ASSERT_EQ(g_MsiTableSpy.writes.size(), 4u * 128);
    for (u32 i = 0; i < 128; i++) {
        const std::vector<u32> order(g_MsiTableSpy.writes.begin() + 4 * i, g_MsiTableSpy.writes.begin() + 4 * i + 4);
        EXPECT_EQ(order, (std::vector<u32>{4 * i + 3, 4 * i, 4 * i + 1, 4 * i + 2})) << i;
    }

    EXPECT_EQ(_TevoSetupMsixTable(node, nullptr, TRUE), 0u);
    node->MsixVectors = nullptr;
    node->MsixVectorCount = 0;
    HwaFreeDeviceDmaMemory(node->AdapterHandle, page, __FILE__, __LINE__);
}

} // namespace
