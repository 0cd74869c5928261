// What the feature tests share, on gigabit nodes: the status table, the packet-format field, the buffers,
// the explicit and framework starts, the one-packet exchange, the default-queue probe and the link and
// adapter restores.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_feature.h"
#include "test_machine.h"

namespace {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;

// ---- status table --------------------------------------------------------------------------------------

struct FeatureStatusRow {
    HWA_STATUS code;
    const char* text;
};

// Pins three things per code: the macro's numeric value, that making a status from it returns it
// unchanged, and the exact text looked up for it. The texts are compared to the letter, spelling
// included, so a reworded message fails here.
TEST(FeatureStatusTest, EveryCodeOfTheFeatureTestsCarriesItsText) {
    const std::vector<FeatureStatusRow> rows = {
        {TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED, "Expected packet was not received"},
        {TEVO_STATUS_PACKET_FAILED_VALIDATION, "Packet failed validation"},
        {TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION, "Packet failed validation with VLAN tag"},
        {TEVO_STATUS_NO_TRANSMIT_RESOURCE, "No transmit resource available"},
        {TEVO_STATUS_UNEXPECTED_PACKET_RECEIVED, "Received an unexpected packet"},
        {TEVO_STATUS_TRANSMIT_FAILURE, "Transmit failure"},
        {TEVO_STATUS_PACKET_NOT_SENT, "Packet was not sent"},
        {TEVO_STATUS_ADAPTER_LIST_NOT_GENERATED, "Adapter list was not generated"},
        {TEVO_STATUS_RSC_PACKETS_NOT_RECEIVED, "Expected RSC packets but none received"},
        {TEVO_STATUS_HW_CONFIGURATION_FAILURE, "Hw configuration failure"},
        {TEVO_STATUS_TEST_NOT_SUPPORTED, "This test or feature is not supported"},
        {TEVO_STATUS_WAKE_UP_PACKET_NOT_DETECTED, "Adapter did not properly detect Wake Up packet via WUS filter."},
        {TEVO_STATUS_LOW_POWER_IDLE_NOT_ACHIEVED, "The expected Low Power Idle state was not achived."},
        {TEVO_STATUS_FLASH_SECURITY_TEST_FAILED, "Flash security test failed"},
        {HWA_NOT_ENOUGH_SPACE, "Not enough space"},
        {HWA_NOT_IMPLEMENTED, "Not Implemented"},
        {HWA_ADAPTER_NO_LINK, "Adapter has no link"},
        {HWA_RESOURCE_ALLOCATION_FAILED, "Resource allocation failed"},
        {HWA_RESOURCE_UNAVAILABLE, "Resource is unavailable"},
    };
    // Runs parallel to the rows above: values[i] is the number rows[i].code must have. A new row
    // needs its number at the same position, or every later pair is compared crosswise.
    const std::vector<HWA_STATUS> values = {0xC86B7014u, 0x486B701Au, 0x486B7020u, 0xC86B7012u, 0xC86B7022u,
                                            0xC86B7004u, 0xC86B700Cu, 0xC86B7016u, 0xC86B7023u, 0xC86B7024u,
                                            0xC86B8014u, 0xC86B8020u, 0xC86B8022u, 0xC86B8029u, 0xC86A0002u,
                                            0xC86A0003u, 0xC86A2008u, 0xC86A2013u, 0xC86A2014u};
    // Fatal on purpose: the loop below indexes both lists with one counter and would read past the
    // end of a shorter list.
    ASSERT_EQ(rows.size(), values.size());
    for (std::size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(rows[i].code, values[i]);
        // A diagnostics code gets its text the first time it is made.
        EXPECT_EQ(_TevoMakeStatus(rows[i].code), rows[i].code);
        // The lookup comes after the status was made in the line above; for a diagnostics code the
        // text exists only from then on.
        const char* text = TevoGetStatusText(rows[i].code, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, rows[i].text);
    }
    // The severities: 3 for the failures, 1 (warning) for the two validation codes.
    EXPECT_EQ(TEVO_STATUS_PACKET_FAILED_VALIDATION >> 30, 1u);
    EXPECT_EQ(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION >> 30, 1u);
    // The severity is the top two bits: 0xC86B8029 starts with binary 11, so shifting right by 30
    // gives 3, while 0x486B7020 starts with 01 and gives 1.
    EXPECT_EQ(TEVO_STATUS_FLASH_SECURITY_TEST_FAILED >> 30, 3u);
}

// ---- parameter record and per-packet words ----------------------------------------------------------------

TEST(FeatureWordsTest, PacketFormatIsStoredSignExtendedAndTheWordsSplit) {
    TEVO_TXRX_PARAMETERS params{};
    // The format is 32 bits wide and the field 64. 0xFF190001 has bit 31 set, so the upper half
    // fills with ones; 0x00030001 has it clear, so the upper half stays zero.
    _TevoFeatureSetPacketFormat(&params, 0xFF190001u);
    EXPECT_EQ(params.PacketFormat, 0xFFFFFFFFFF190001ull);
    _TevoFeatureSetPacketFormat(&params, 0x00030001u);
    EXPECT_EQ(params.PacketFormat, 0x0000000000030001ull);

    // The tag goes into the upper 16 bits above a constant 5 in the lower ones: 0x0123 becomes
    // 0x01230005. 4095 is the largest 12-bit tag and must come through uncut.
    EXPECT_EQ(TevoFeatureVlanFlags(0x0123), 0x01230005u);
    EXPECT_EQ(TevoFeatureVlanFlags(4095), 0x0FFF0005u);
    EXPECT_EQ(TevoFeatureStrippedVlanTag(0xABCD0061u), 0xABCDu);
    // 0x00300001 has bits 20 and 21 set, which read as 3 once shifted down by 20; the 1 in the
    // lowest bit must not leak into the result.
    EXPECT_EQ(TevoFeatureEtherTypeFilter(0x00300001u), 3u);
    // 0x05800000 shifted right by 23 is binary 1011, or 0xB. The 0x7F in the low bits is noise
    // that the extraction has to drop.
    EXPECT_EQ(TevoFeatureRssType(0x05800000u | 0x7Fu), 0xBu);
}

TEST(FeatureBuffersTest, BuffersAreZeroedAndGivenBackOnce) {
    TEVO_FEATURE_BUFFERS buffers{};
    ASSERT_EQ(_TevoFeatureAllocateBuffers(&buffers), TRUE);
    ASSERT_NE(buffers.TxBuffer, nullptr);
    ASSERT_NE(buffers.RxBuffer, nullptr);
    for (u32 i = 0; i < TEVO_FEATURE_BUFFER_SIZE; i++) {
        // Or-ing the two bytes lets one check cover both buffers, as the result is zero only if
        // both are. The streamed index tells where the first dirty byte sits.
        ASSERT_EQ(buffers.TxBuffer[i] | buffers.RxBuffer[i], 0) << i;
    }
    // Dirties the whole buffer and leaves a stale size of 12, so that the preparation has
    // something to undo: it must set the size back to the full 16384 and zero the bytes from the
    // first to the last.
    std::memset(buffers.RxBuffer, 0x5A, TEVO_FEATURE_BUFFER_SIZE);
    u32 size = 12;
    _TevoFeaturePrepareReceive(buffers.RxBuffer, &size);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(buffers.RxBuffer[0], 0);
    EXPECT_EQ(buffers.RxBuffer[TEVO_FEATURE_BUFFER_SIZE - 1], 0);

    // Freeing also clears both pointers in the record, which is how a second call on the same
    // record can tell that nothing is left to release.
    _TevoFeatureFreeBuffers(&buffers);
    EXPECT_EQ(buffers.TxBuffer, nullptr);
    EXPECT_EQ(buffers.RxBuffer, nullptr);
    _TevoFeatureFreeBuffers(&buffers); // a second free on the same record is harmless (ASan would object)
}

// ---- starts, exchange and restores on the loopback model ----------------------------------------------------

HWA_LINK_STATE FeatureLinkState(TEVO_ADAPTER_NODE* node) {
    // The record is zeroed and given its size before the query. The query's status is checked with
    // EXPECT because googletest's fatal ASSERT macros need a function returning void; after a
    // failed query the caller still gets the record.
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    EXPECT_EQ(HwaGetLinkState(node->AdapterHandle, &state), 0u);
    return state;
}

// A frame of the given size to `destination` from the node.
std::vector<u8> FeatureFrame(TEVO_ADAPTER_NODE* node, const u8 destination[6], u8 seed) {
    // The length is fixed at 128 bytes; callers vary the destination and the seed.
    return DiagNodes::Frame(node, destination, 128, seed);
}

// Googletest builds a new fixture for each test, so every test has its own machine, node and
// buffers. Tests can therefore change the node or its function table without putting it back for
// the next test.
struct FeatureLooped : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(nodes.ok()) << nodes.error();
        node = nodes.Node(0);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(_TevoFeatureAllocateBuffers(&buffers), TRUE);
        // The gigabit fill's default loopback kind is MAC loopback.
        ASSERT_EQ(node->DefaultLoopbackMode, HWA_LOOPBACK_MAC);
    }
    // Googletest runs this even when SetUp stopped at a failed ASSERT. The buffer record starts
    // out zeroed, so the free also has to cope with buffers that were never allocated.
    void TearDown() override { _TevoFeatureFreeBuffers(&buffers); }

    // Sends one frame of the given destination through the exchange.
    HWA_STATUS Exchange(const u8 destination[6], u32 rxQueue, u32* receiveStatus = nullptr,
                        HWA_STATUS* sendStatus = nullptr) {
        // The frame is copied into the transmit buffer and its length kept in `sent`, so a test
        // can afterwards compare the receive buffer with exactly the bytes that went out. The
        // received length lands in `rxSize`.
        const std::vector<u8> frame = FeatureFrame(node, destination, 7);
        std::memcpy(buffers.TxBuffer, frame.data(), frame.size());
        sent = static_cast<u32>(frame.size());
        return _TevoFeatureExchangePacket(node, &params, TEVO_FEATURE_CURRENT_QUEUE, buffers.TxBuffer, sent,
                                          nullptr, rxQueue, buffers.RxBuffer, &rxSize, &stop, receiveStatus,
                                          sendStatus);
    }

    DiagNodes nodes = DiagNodes::Looped();
    TEVO_ADAPTER_NODE* node = nullptr;
    TEVO_TXRX_PARAMETERS params{};
    TEVO_FEATURE_BUFFERS buffers{};
    u32 rxSize = 0;
    u32 sent = 0;
    s32 stop = 0;
};

TEST_F(FeatureLooped, ExplicitStartFromResetLoopsTheNextFrameBack) {
    // Wipes the address the node already holds; the comparison further down then proves that the
    // start read it from the adapter again.
    std::memset(node->MacAddress, 0, sizeof(node->MacAddress));
    BOOLEAN linkUp = FALSE;
    ASSERT_EQ(_TevoFeatureExplicitStart(node, &params, nullptr, TEVO_DESCRIPTOR_LEGACY, TEVO_DESCRIPTOR_LEGACY,
                                        &stop, &linkUp),
              0u);
    EXPECT_EQ(linkUp, TRUE);
    // The node's address came back from the adapter and the reset's loopback is the default kind.
    const u8 mac[6] = {0x00, 0xAA, 0x00, 0xD1, 0xA0, 0x00};
    EXPECT_EQ(std::memcmp(node->MacAddress, mac, 6), 0);
    EXPECT_EQ(FeatureLinkState(node).LoopbackMode, HWA_LOOPBACK_MAC);

    // Both outputs start at values a good exchange would not leave behind: all ones for the
    // receive word and 1 for the send status, which must turn to 0.
    u32 status = 0xFFFFFFFFu;
    HWA_STATUS sendStatus = 1;
    ASSERT_EQ(Exchange(node->MacAddress, TEVO_FEATURE_CURRENT_QUEUE, &status, &sendStatus), 0u);
    EXPECT_EQ(sendStatus, 0u);
    EXPECT_NE(status, 0xFFFFFFFFu); // the receive status word was handed back
    // The received length may exceed the sent one, so only the first `sent` bytes are compared.
    // The check is fatal because a shorter receive would make that comparison meaningless.
    ASSERT_GE(rxSize, sent);
    EXPECT_EQ(std::memcmp(buffers.RxBuffer, buffers.TxBuffer, sent), 0);
}

TEST_F(FeatureLooped, FrameForAnotherStationIsAValidationFailureNotAReceivedFrame) {
    ASSERT_EQ(_TevoFeatureExplicitStart(node, &params, nullptr, 0, 0, &stop, nullptr), 0u);
    const u8 other[6] = {0x00, 0xAA, 0x00, 0x99, 0x99, 0x99};
    // The status tells a frame that came back but does not fit from silence, for which the same
    // exchange gives TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED.
    EXPECT_EQ(Exchange(other, TEVO_FEATURE_CURRENT_QUEUE), TEVO_STATUS_PACKET_FAILED_VALIDATION);
}

// The framework start reports an offload mode the adapter refuses but still prepares the adapter.
HWA_STATUS FeatureRefuseOffloads(HWA_ADAPTER_HANDLE, u32 mode) {
    // Mode 0 is still accepted, so switching offloads off works while the refusal is in place; any
    // other mode is turned down.
    return mode == 0 ? HWA_SUCCESS : HWA_FEATURE_NOT_SUPPORTED;
}

TEST_F(FeatureLooped, FrameworkStartReportsARefusedOffloadModeAndStillPrepares) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(node->AdapterHandle);
    const auto real = adapter->Functions.SetOffloadMode;

    params.EnableOffloads = HWA_OFFLOAD_TSO;
    EXPECT_EQ(_TevoFeatureFrameworkStart(node, &params, nullptr, TEVO_DESCRIPTOR_ADVANCED, TEVO_DESCRIPTOR_LEGACY,
                                         &stop, nullptr),
              0u);
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), HWA_OFFLOAD_TSO);

    // From here the adapter refuses the same TSO mode it has just accepted. The address is wiped
    // too, so finding 0xAA in its second byte afterwards shows that the start went on past the
    // refusal.
    adapter->Functions.SetOffloadMode = FeatureRefuseOffloads;
    std::memset(node->MacAddress, 0, sizeof(node->MacAddress));
    const HWA_STATUS status = _TevoFeatureFrameworkStart(node, &params, nullptr, TEVO_DESCRIPTOR_ADVANCED,
                                                         TEVO_DESCRIPTOR_LEGACY, &stop, nullptr);
    // Put back before the checks, so that the exchange below runs on the module's own operation.
    adapter->Functions.SetOffloadMode = real;
    EXPECT_NE(status, 0u);
    EXPECT_EQ(node->MacAddress[1], 0xAA);
    EXPECT_EQ(Exchange(node->MacAddress, TEVO_FEATURE_CURRENT_QUEUE), 0u);
}

TEST_F(FeatureLooped, LinkRestoreLeavesNoLoopbackBehind) {
    ASSERT_EQ(_TevoFeatureExplicitStart(node, &params, nullptr, 0, 0, &stop, nullptr), 0u);
    ASSERT_EQ(FeatureLinkState(node).LoopbackMode, HWA_LOOPBACK_MAC);

    EXPECT_EQ(_TevoFeatureRestoreLink(node), 0u);
    EXPECT_EQ(FeatureLinkState(node).LoopbackMode, HWA_LOOPBACK_NONE);
    // Without the loopback (and no cable) nothing comes back.
    EXPECT_EQ(Exchange(node->MacAddress, TEVO_FEATURE_CURRENT_QUEUE), TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
}

TEST_F(FeatureLooped, LinkRestoreWithoutFamilyDefaultsStillLeavesTheLoopback) {
    ASSERT_EQ(_TevoFeatureExplicitStart(node, &params, nullptr, 0, 0, &stop, nullptr), 0u);
    // With the slot empty the restore has no family settings to ask for; it must still succeed and
    // take the adapter out of MAC loopback.
    node->FunctionTable.GetDefaultLinkSettings = nullptr;
    EXPECT_EQ(_TevoFeatureRestoreLink(node), 0u);
    EXPECT_EQ(FeatureLinkState(node).LoopbackMode, HWA_LOOPBACK_NONE);
}

// Counts the adapter stops and notes what the adapter looked like when it was stopped.
struct FeatureStopSeen {
    // The stop operation that the counting one passes on to. It has to be set before the counting
    // stop is installed, as that calls it without a null check.
    HWA_STATUS (*real)(HWA_ADAPTER_HANDLE) = nullptr;
    u32 stops = 0;
    // Starts at all ones, so a mode of 0 seen at the stop cannot be mistaken for a stop that did
    // not happen.
    u32 offloadModeAtStop = 0xFFFFFFFFu;
};
FeatureStopSeen& FeatureStops() {
    // A static record, because the adapter's operation is a plain function pointer with no context
    // argument through which a test could hand in its own.
    static FeatureStopSeen seen;
    return seen;
}
HWA_STATUS FeatureCountingStop(HWA_ADAPTER_HANDLE handle) {
    FeatureStops().stops++;
    // The mode is read before the real stop runs, so it shows what the restore had done up to that
    // moment.
    FeatureStops().offloadModeAtStop = HwaGetOffloadMode(handle);
    return FeatureStops().real(handle);
}

TEST_F(FeatureLooped, AdapterRestoreSwitchesOffWhatTheTestChanged) {
    params.EnableOffloads = HWA_OFFLOAD_TSO;
    ASSERT_EQ(_TevoFeatureFrameworkStart(node, &params, nullptr, 0, 0, &stop, nullptr), 0u);
    ASSERT_EQ(HwaGetOffloadMode(node->AdapterHandle), HWA_OFFLOAD_TSO);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(node->AdapterHandle);
    // The record is cleared first and the real stop stored after it; the other way round the
    // clearing would wipe the pointer.
    FeatureStops() = FeatureStopSeen{};
    FeatureStops().real = adapter->Functions.StopAdapter;
    adapter->Functions.StopAdapter = FeatureCountingStop;

    // Only the chosen steps run.
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_OFFLOADS);
    // With the offload step alone, the offloads are off while the stop count, the loopback and the
    // traffic are as before.
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
    EXPECT_EQ(FeatureStops().stops, 0u);
    EXPECT_EQ(FeatureLinkState(node).LoopbackMode, HWA_LOOPBACK_MAC);
    EXPECT_EQ(Exchange(node->MacAddress, TEVO_FEATURE_CURRENT_QUEUE), 0u);

    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_UNITS);
    EXPECT_EQ(Exchange(node->MacAddress, TEVO_FEATURE_CURRENT_QUEUE), TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);

    (void)HwaSetOffloadMode(node->AdapterHandle, HWA_OFFLOAD_TSO);
    _TevoFeatureRestoreAdapter(node, TEVO_RESTORE_ALL);
    adapter->Functions.StopAdapter = FeatureStops().real;
    EXPECT_EQ(HwaGetOffloadMode(node->AdapterHandle), 0u);
    EXPECT_EQ(FeatureLinkState(node).LoopbackMode, HWA_LOOPBACK_NONE);
    // The stop comes last, after the offloads went off.
    EXPECT_EQ(FeatureStops().stops, 1u);
    // TSO was switched on again before the full restore, so a 0 here means the offloads went off
    // before the stop; a stop that came first would have noted the TSO mode.
    EXPECT_EQ(FeatureStops().offloadModeAtStop, 0u);
}

// ---- default-queue probe ----------------------------------------------------------------------------------

TEST_F(FeatureLooped, DefaultQueueProbeFindsTheFrameThatMissedItsQueue) {
    // The test waits on queue 1, so the port needs at least two receive queues.
    ASSERT_GE(HwaGetReceiveQueueCount(node->AdapterHandle), 2u);
    ASSERT_EQ(_TevoFeatureExplicitStart(node, &params, nullptr, 0, 0, &stop, nullptr), 0u);
    DebugCapture capture(TEVO_DEBUG_TEST_ERRORS);

    // Nothing steers the frame: it lands on queue 0, not on the queue 1 the test waits on.
    ASSERT_EQ(Exchange(node->MacAddress, 1), TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    u32 receiveStatus = 0;
    // The probe finds the frame on queue 0 and copies it out, yet returns the not-received status,
    // because the frame still missed the queue it was meant for. A null text argument selects the
    // standard "Received in default queue instead." line.
    EXPECT_EQ(_TevoFeatureProbeDefaultQueue(node, &params, "Packet not received on queue 1.\n", nullptr,
                                            buffers.RxBuffer, &rxSize, &stop, &receiveStatus),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    EXPECT_EQ(std::memcmp(buffers.RxBuffer, buffers.TxBuffer, sent), 0);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Packet not received on queue 1.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Received in default queue instead.\n"), std::string::npos) << text;

    // Queue 0 empty as well: the receive's own status, without the default-queue line.
    EXPECT_EQ(_TevoFeatureProbeDefaultQueue(node, &params, nullptr, TEVO_FEATURE_DEFAULT_QUEUE_TEXT_STREAMSORT,
                                            buffers.RxBuffer, &rxSize, &stop, nullptr),
              TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    // The first probe printed that word, so this check relies on Text() handing over only what was
    // printed since the last call.
    EXPECT_EQ(capture.Text().find("instead"), std::string::npos);
}

} // namespace
