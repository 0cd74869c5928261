// The 40-gigabit adapter's wake-up filters and status, FCoE receive filtering, the stored transmit offload
// context, the part-number string, the MSI-X window and the fixed answers, against the simulated controller.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_i.h"
#include "module5/quillo_offload.h"
#include "module5/quillo_wol.h"
#include "module5/shared/quillo_aq_cmd.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "module5/shared/quillo_rx_ctl.h"
#include "hwasim/wire.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

namespace quillo_wol_test {
namespace {

// PF 2: its wake-up registers are the third of each array.
constexpr const char* kPf2 = "pf_id = 2";
constexpr u32 kPf2Offset = 8;

class QuilloWol : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloWol() : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS | HWA_DEBUG_EEPROM | HWA_DEBUG_FUNCTION_ENTRY) {}

    void OpenForTraffic(const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(
            Open(keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_EXCLUSIVE | HWA_INIT_FLAG_TXRX));
    }
    static u32 Peek(u32 offset) { return Model().peek(offset); }
    static void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
};

// The filter word for each request, written to the PF's register beside the three enables; PF 0's
// registers while the NVM is being programmed or the firmware is a debug build.
TEST_F(QuilloWol, WakeUpFilters) {
    enum Mode { kNormal, kProgramming, kDebugFirmware };
    struct Case {
        u32 request;
        u32 word;
        Mode mode;
        u32 offset;
    };
    const Case cases[] = {
        {1, 1, kNormal, kPf2Offset},        {2, 2, kNormal, kPf2Offset},      {0xF00FF, 11, kNormal, kPf2Offset},
        {4, 1, kNormal, kPf2Offset},        {0xF00FF, 11, kProgramming, 0},   {0xF00FF, 11, kDebugFirmware, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << " mode " << c.mode);
        ASSERT_NO_FATAL_FAILURE(OpenForTraffic(kPf2));
        if (c.mode == kProgramming) {
            Interface()->head.hw.nvm.blank_nvm_mode = 1;
        } else if (c.mode == kDebugFirmware) {
            Interface()->head.access.DebugFirmware = 1;
        }
        Poke(QUILLO_WAKE_CONTROL + c.offset, 0x3);
        EXPECT_EQ(HwaSetWakeUpFilters(handle_, c.request), HWA_SUCCESS);
        EXPECT_EQ(Peek(QUILLO_WAKE_FILTER + c.offset), c.word);
        EXPECT_EQ(Peek(QUILLO_WAKE_PF_ENABLE + c.offset) & 0x1, 0x1u);
        EXPECT_EQ(Peek(QUILLO_WAKE_CONTROL + c.offset), 0x23u) << "the other bits are kept";
        EXPECT_EQ(Peek(QUILLO_WAKE_GLOBAL_ENABLE) & 0x1, 0x1u);
        const u32 other = c.offset == 0 ? kPf2Offset : 0;
        EXPECT_EQ(Peek(QUILLO_WAKE_FILTER + other), 0u);
    }
}

// An enable register the firmware cannot read is not written: its other bits stay; the filter word, a plain
// write, still goes out.
TEST_F(QuilloWol, AnEnableTheFirmwareCannotReadIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic(kPf2));
    hwasim::quillo::QuilloKnobs& knobs = Model().knobs();
    knobs.aqFault = hwasim::quillo::AqFault::Retval;
    knobs.aqFaultOpcode = QUILLO_AQC_DEBUG_READ_REGISTER;
    knobs.aqFaultCount = 0;
    knobs.aqFaultRetval = 5;
    Poke(QUILLO_WAKE_CONTROL + kPf2Offset, 0x3);
    EXPECT_EQ(HwaSetWakeUpFilters(handle_, 1), HWA_SUCCESS);
    EXPECT_EQ(Peek(QUILLO_WAKE_CONTROL + kPf2Offset), 0x3u);
    EXPECT_EQ(Peek(QUILLO_WAKE_FILTER + kPf2Offset), 1u);
}

// The woken-by bits are ORed into the caller's value only when the hardware reports a wake-up; the status
// read and cleared is the PF's own.
TEST_F(QuilloWol, WakeUpStatus) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic(kPf2));
    struct Case {
        u32 hardware;
        u32 before;
        u32 after;
    };
    for (const Case& c : {Case{0x5, 0x10, 0x11}, Case{0x3, 0x10, 0x10}, Case{0x6, 0, 0x2}, Case{0x7, 0x8, 0xB}}) {
        SCOPED_TRACE(c.hardware);
        Poke(QUILLO_WAKE_STATUS, 0);
        Poke(QUILLO_WAKE_STATUS + kPf2Offset, c.hardware);
        u32 status = c.before;
        EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), HWA_SUCCESS);
        EXPECT_EQ(status, c.after);
    }
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, nullptr), HWA_PARAMETER_INVALID);

    // Written ones clear the PF's status, not another PF's.
    Poke(QUILLO_WAKE_STATUS, 0x7);
    Poke(QUILLO_WAKE_STATUS + kPf2Offset, 0x7);
    EXPECT_EQ(HwaClearWakeUpStatus(handle_), HWA_SUCCESS);
    EXPECT_EQ(Peek(QUILLO_WAKE_STATUS + kPf2Offset), 0u);
    EXPECT_EQ(Peek(QUILLO_WAKE_STATUS), 0x7u);
}

// A magic packet for the port wakes PF 2 with its filters set: its own status says so, and the clear
// empties it.
TEST_F(QuilloWol, MagicPacketWakesThePf) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic(kPf2));
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaClearWakeUpStatus(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaSetWakeUpFilters(handle_, HWA_QUILLO_WAKE_FILTER_REQUEST_ALL), HWA_SUCCESS);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    std::vector<u8> frame(14, 0xFF); // broadcast, from nowhere, EtherType 0xFFFF
    frame.insert(frame.end(), 6, 0xFF);
    for (int i = 0; i < 16; i++) {
        frame.insert(frame.end(), mac, mac + 6);
    }
    u32 status = 0;
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), HWA_SUCCESS);
    EXPECT_EQ(status, 0u);
    Model().data().frameArrived(hwasim::WithFcs(frame));
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), HWA_SUCCESS);
    EXPECT_EQ(status, HWA_QUILLO_WAKE_REPORT_MAGIC);
    EXPECT_EQ(HwaClearWakeUpStatus(handle_), HWA_SUCCESS);
    status = 0;
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), HWA_SUCCESS);
    EXPECT_EQ(status, 0u);
}

TEST_F(QuilloWol, FcoeFiltering) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic(kPf2));
    ASSERT_EQ(_HwaQuilloGetSwitchConfiguration(handle_), HWA_SUCCESS);
    const u32 vsiControl = QUILLO_FCOE_VSI_CONTROL + 4 * 2; // the main VSI of PF 2 is seid 514
    Poke(QUILLO_PF_FILTER_CONTROL, 0x1);
    Poke(QUILLO_RSS_HASH_ENABLE_1, 0x1);
    Poke(QUILLO_FCOE_DROP_CONTROL, 0xFF);
    Poke(QUILLO_FCOE_FILTER_CONTROL, 0xFF);
    Poke(vsiControl, 0x1);
    EXPECT_EQ(HwaEnableRxFcoeFiltering(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Peek(QUILLO_PF_FILTER_CONTROL), 0x40001u);
    EXPECT_EQ(Peek(QUILLO_RSS_HASH_ENABLE_1), 0x31u);
    EXPECT_EQ(Peek(QUILLO_FCOE_DROP_CONTROL), 0xFBu);
    EXPECT_EQ(Peek(QUILLO_FCOE_FILTER_CONTROL), 0x11u);
    EXPECT_EQ(Peek(vsiControl), 0x801u);

    EXPECT_EQ(HwaEnableRxFcoeFiltering(handle_, FALSE), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(Peek(QUILLO_RSS_HASH_ENABLE_1), 0x01u);
    EXPECT_EQ(Peek(QUILLO_PF_FILTER_CONTROL), 0x40001u) << "only the receive control goes back";

    // Without the main VSI there is no VSI register: nothing below the array is touched.
    Interface()->head.access.MainVsiSeid = 0;
    Poke(QUILLO_FCOE_VSI_CONTROL - 0x800, 0);
    EXPECT_EQ(HwaEnableRxFcoeFiltering(handle_, TRUE), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Peek(QUILLO_FCOE_VSI_CONTROL - 0x800), 0u);
}

// The changed flag is set by a difference outside the flags, the payload length and the flag itself.
TEST_F(QuilloWol, TransmitOffloadContext) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    HWA_TX_OFFLOAD_CONTEXT stored{};
    stored.HeaderFlags = 0x11;
    stored.MacHeaderLength = 14;
    stored.IpHeaderLength = 20;
    stored.Mss = 1460;
    stored.PayloadLength = 1000;
    struct Case {
        const char* name;
        void (*change)(HWA_TX_OFFLOAD_CONTEXT&);
        u8 changed;
    };
    const Case cases[] = {
        {"same", [](HWA_TX_OFFLOAD_CONTEXT&) {}, 0},
        {"flags", [](HWA_TX_OFFLOAD_CONTEXT& c) { c.HeaderFlags = 0x21; }, 0},
        {"payload length", [](HWA_TX_OFFLOAD_CONTEXT& c) { c.PayloadLength = 40; }, 0},
        {"caller's flag kept", [](HWA_TX_OFFLOAD_CONTEXT& c) { c.ContextChanged = 1; }, 1},
        {"L2 header", [](HWA_TX_OFFLOAD_CONTEXT& c) { c.MacHeaderLength = 18; }, 1},
        {"segment size", [](HWA_TX_OFFLOAD_CONTEXT& c) { c.Mss = 536; }, 1},
        {"tunnel", [](HWA_TX_OFFLOAD_CONTEXT& c) { c.TunnelLength = 50; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(HwaSetTransmitOffloadContext(handle_, &stored), HWA_SUCCESS);
        HWA_TX_OFFLOAD_CONTEXT next = stored;
        c.change(next);
        EXPECT_EQ(HwaSetTransmitOffloadContext(handle_, &next), HWA_SUCCESS);
        HWA_TX_OFFLOAD_CONTEXT now{};
        ASSERT_EQ(HwaGetTransmitOffloadContext(handle_, &now), HWA_SUCCESS);
        EXPECT_EQ(now.ContextChanged, c.changed);
        now.ContextChanged = next.ContextChanged;
        EXPECT_EQ(std::memcmp(&now, &next, sizeof(now)), 0) << "the new context is stored";
    }
    EXPECT_EQ(HwaSetTransmitOffloadContext(handle_, nullptr), HWA_PARAMETER_INVALID);
}

// The part number under flash ownership, which is given back also when the string does not fit.
TEST_F(QuilloWol, PartNumberString) {
    const std::map<u32, u16> pba = {{0x15, 0xFAFA}, {0x16, 0x100}, {0x100, 6},     {0x101, 0x4B31},
                                    {0x102, 0x3233}, {0x103, 0x3435}, {0x104, 0x2D36}, {0x105, 0x3738}};
    ASSERT_NO_FATAL_FAILURE(Open("", kestrup_test::QuilloFlashWith(pba)));
    char text[32] = {};
    u32 length = sizeof(text);
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_SUCCESS);
    EXPECT_STREQ(text, "K12345-678");
    EXPECT_EQ(length, sizeof(text)) << "the length is not written back";
    EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);

    length = 4;
    EXPECT_EQ(HwaReadPartNumberString(handle_, text, &length), HWA_EEPROM_READ_FAILED);
    EXPECT_TRUE(Said("ERROR: Failed to read Part Number string."));
    EXPECT_EQ(Model().nvmHolder(), hwasim::quillo::NvmHolder::Free);
    EXPECT_EQ(HwaReadPartNumberString(handle_, nullptr, &length), HWA_PARAMETER_INVALID);
}

// The MSI-X table is reached through the window the open mapped over the second memory BAR; the operations
// without a feature behind them answer as they always do.
TEST_F(QuilloWol, MsixWindowAndFixedAnswers) {
    ASSERT_NO_FATAL_FAILURE(OpenForTraffic());
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
    EXPECT_EQ(adapter->MsixWindowPhysical, kestrup_test::kQuilloMsixBar);
    EXPECT_NE(adapter->MsixWindow, nullptr);
    u32 value = 0;
    EXPECT_EQ(HwaWriteMsixTable32(handle_, 1, 0x12345678), HWA_SUCCESS);
    EXPECT_EQ(HwaReadMsixTable32(handle_, 1, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);

    EXPECT_EQ(HwaGetMsixVectorMask(handle_), 0xFFFFFFFFu);
    u32 classes = 0;
    EXPECT_EQ(HwaSetDceArbiterMode(handle_, TRUE, &classes), HWA_NOT_IMPLEMENTED);
    u8 hot = 0;
    (void)Messages();
    EXPECT_EQ(HwaCheckOverheating(handle_, &hot), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Said("Entering _HwaQuilloCheckOverheating"));
    for (u32 type : {0u, 1u, 2u}) {
        EXPECT_EQ(HwaGetMaxFilterCount(handle_, type), 0u);
    }
    EXPECT_EQ(HwaSetEtherTypeQueueFilter(handle_, 0, 0, 0x88F7, 1), HWA_NOT_IMPLEMENTED);
    ASSERT_NE(adapter->Functions.FamilyOperation5, nullptr);
    EXPECT_EQ(adapter->Functions.FamilyOperation5(handle_, &value), static_cast<HWA_STATUS>(FALSE));
}

} // namespace
} // namespace quillo_wol_test
