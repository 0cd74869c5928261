// A node on the fake family whose queue operations the packet-primitive tests script: every transmit is
// recorded, receive queues hold the frames a test puts there, and the receive-address, VLAN-filter and
// IPsec answers come from tables the test fills.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "../tevo_fixture.h"
#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace primtest {

using namespace tevotest;

// Matches the three EEPROM words Open() loads, low byte first: 0xAA00 gives 00 AA, 0xC900 gives 00
// C9 and 0x013E gives 3E 01. Open() asserts the match, so change the two together.
inline const u8 kPrimNodeMac[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};
inline const u8 kPrimForeignMac[6] = {0x00, 0xAA, 0x00, 0x77, 0x77, 0x77};
inline const u8 kPrimPeerMac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};

// One call of a transmit operation.
struct PrimSent {
    enum Kind { Data, DataConfirm, DataAndDescriptor, DataAndDescriptorConfirm, Descriptor } kind;
    u32 queue;
    u32 length;
    u32 options; // the word behind the options pointer (0xDEAD when none was passed)
    u32 timeoutMs;
    // The 16 bytes behind the template or descriptor pointer; both words stay 0 when none was
    // passed.
    u64 dataTemplate[2];
    // A copy of the bytes taken during the call, so a test can still check it after the sender
    // reuses its buffer. Descriptor entries leave it empty.
    std::vector<u8> frame;
};

// One pending receive: a frame, or a status the receive operation answers instead.
struct PrimPending {
    std::vector<u8> frame;
    u32 statusWord = 0;
    // Nonzero takes precedence: the receive returns it, and the frame and status word of the entry
    // are ignored.
    HWA_STATUS status = 0;
};

// What the fake adapter answers and what it was asked.
struct PrimFakeState {
    // Returned by the four data operations after they have recorded the call, so a transmit that
    // is made to fail still shows up in sent.
    HWA_STATUS transmitStatus = 0;
    std::vector<PrimSent> sent;
    // Indexed by queue number without a range check, so queue numbers must stay within 0 to 3;
    // raising queues above 4 means enlarging this array too.
    std::deque<PrimPending> pending[4];
    u32 resourceReads = 0;
    // Each entry needs at least 6 bytes, because the lookup compares exactly 6.
    std::vector<std::vector<u8>> programmedAddresses; // IsReceiveAddressSet answers TRUE for these
    u32 addressQueries = 0;
    std::set<u32> vlanFilter; // ids whose filter bit is set
    u32 vlanQueries = 0;
    u32 usedSaCount = 0;
    u32 queues = 4;
    u32 currentTxQueue = 0;
};
// The operations PrimFillSlots installs capture nothing, so this single object is how they reach
// the running test. SetUp() resets it, which keeps one test's traffic out of the next.
inline PrimFakeState g_primFake;

inline void PrimRecord(PrimSent::Kind kind, u32 queue, void* data, u32 size, u32 timeoutMs, void* options,
                       void* dataTemplate) {
    PrimSent s{};
    s.kind = kind;
    s.queue = queue;
    s.length = size;
    // Reads a full 32-bit word, so a non-null options pointer must refer to at least four readable
    // bytes.
    s.options = options != nullptr ? *static_cast<u32*>(options) : 0xDEADu;
    s.timeoutMs = timeoutMs;
    if (dataTemplate != nullptr) {
        std::memcpy(s.dataTemplate, dataTemplate, sizeof(s.dataTemplate));
    }
    if (data != nullptr) {
        s.frame.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
    }
    g_primFake.sent.push_back(s);
}

// Installs the scripted queue operations on an adapter of the fake family.
inline void PrimFillSlots(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
    f.GetTransmitQueueCount = [](HWA_ADAPTER_HANDLE) -> u32 { return g_primFake.queues; };
    f.GetReceiveQueueCount = [](HWA_ADAPTER_HANDLE) -> u32 { return g_primFake.queues; };
    f.SetCurrentTxQueue = [](HWA_ADAPTER_HANDLE, u32 queue) -> HWA_STATUS {
        g_primFake.currentTxQueue = queue;
        return 0;
    };
    f.GetCurrentTxQueue = [](HWA_ADAPTER_HANDLE) -> u32 { return g_primFake.currentTxQueue; };
    f.TransmitDataOnQueue = [](HWA_ADAPTER_HANDLE, u32 queue, void* data, u32 size, void* options) -> HWA_STATUS {
        PrimRecord(PrimSent::Data, queue, data, size, 0, options, nullptr);
        return g_primFake.transmitStatus;
    };
    f.TransmitDataOnQueueAndConfirm = [](HWA_ADAPTER_HANDLE, u32 queue, void* data, u32 size, u32 timeoutMs,
                                         void* options) -> HWA_STATUS {
        PrimRecord(PrimSent::DataConfirm, queue, data, size, timeoutMs, options, nullptr);
        return g_primFake.transmitStatus;
    };
    f.TransmitDataAndDescriptorOnQueue = [](HWA_ADAPTER_HANDLE, u32 queue, void* data, u32 size, void* options,
                                            void* dataTemplate) -> HWA_STATUS {
        PrimRecord(PrimSent::DataAndDescriptor, queue, data, size, 0, options, dataTemplate);
        return g_primFake.transmitStatus;
    };
    // This operation takes the template before the options, the reverse of the unconfirmed variant
    // above; PrimRecord wants options first, so the two are swapped in the call.
    f.TransmitDataAndDescriptorOnQueueAndConfirm = [](HWA_ADAPTER_HANDLE, u32 queue, void* data, u32 size,
                                                      u32 timeoutMs, void* dataTemplate,
                                                      void* options) -> HWA_STATUS {
        PrimRecord(PrimSent::DataAndDescriptorConfirm, queue, data, size, timeoutMs, options, dataTemplate);
        return g_primFake.transmitStatus;
    };
    f.TransmitDescriptorOnQueue = [](HWA_ADAPTER_HANDLE, u32 queue, void* descriptor) -> HWA_STATUS {
        PrimRecord(PrimSent::Descriptor, queue, nullptr, 0, 0, nullptr, descriptor);
        return 0x1234u; // the primitive does not look at this answer
    };
    // Counts what is waiting without consuming it. Entries that only carry a status count as well,
    // so a caller polling this sees them as pending receives.
    f.GetReceiveResourceCountOnQueue = [](HWA_ADAPTER_HANDLE, u32 queue, u32* count) -> HWA_STATUS {
        g_primFake.resourceReads++;
        *count = static_cast<u32>(g_primFake.pending[queue].size());
        return 0;
    };
    f.ReceiveDataOnQueue = [](HWA_ADAPTER_HANDLE, u32 queue, void* buffer, u32* length,
                              u32* status) -> HWA_STATUS {
        std::deque<PrimPending>& q = g_primFake.pending[queue];
        if (q.empty()) {
            return HWA_NO_RECEIVE_PENDING;
        }
        // Copied out before the pop, since pop_front destroys the element the reference would
        // point to.
        const PrimPending p = q.front();
        q.pop_front();
        // The entry is already consumed here, so a scripted failure is reported once and the next
        // call gets the following entry; buffer and length stay untouched.
        if (p.status != 0) {
            return p.status;
        }
        // On input the length is the buffer's capacity, on output the frame's full size. A
        // 100-byte frame read into 64 bytes copies 64 and reports 100, and the rest is lost
        // because the entry is gone.
        const u32 copy = std::min<u32>(*length, static_cast<u32>(p.frame.size()));
        std::memcpy(buffer, p.frame.data(), copy);
        *length = static_cast<u32>(p.frame.size());
        if (status != nullptr) {
            *status = p.statusWord;
        }
        return 0;
    };
    f.IsReceiveAddressSet = [](HWA_ADAPTER_HANDLE, u8* address, u32) -> BOOLEAN {
        g_primFake.addressQueries++;
        for (const std::vector<u8>& a : g_primFake.programmedAddresses) {
            if (std::memcmp(a.data(), address, 6) == 0) {
                return TRUE;
            }
        }
        return FALSE;
    };
    f.IsVlanFilterEnabled = [](HWA_ADAPTER_HANDLE, u32 id) -> BOOLEAN {
        g_primFake.vlanQueries++;
        return g_primFake.vlanFilter.count(id) != 0 ? TRUE : FALSE;
    };
    f.GetIpSecUsedSaCount = [](HWA_ADAPTER_HANDLE) -> u32 { return g_primFake.usedSaCount; };
}

// A frame of 'length' bytes to 'destination' from 'source' whose bytes from 12 count up.
inline std::vector<u8> PrimFrame(const u8* destination, u32 length, const u8* source = kPrimPeerMac) {
    // The length must be at least 12, since both addresses are copied in whatever its value.
    std::vector<u8> frame(length);
    for (u32 i = 12; i < length; i++) {
        // Steps by 7 and wraps at 256: byte 12 is 84, byte 36 is 252 and byte 37 is 3.
        frame[i] = static_cast<u8>(i * 7);
    }
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, source, 6);
    return frame;
}

// A node opened for transmit/receive on the fake family with the scripted queue operations. The MAC type
// and PCI revision are the test's (Open() takes them).
class PrimNodeTest : public TevoTest {
  protected:
    void SetUp() override {
        TevoTest::SetUp();
        g_primFake = PrimFakeState{};
    }
    // A failed ASSERT returns only from this function, so the calling test runs on unless it
    // checks for a fatal failure itself.
    void Open(HWA_MAC_TYPE macType = HWA_KELTO_MAC_G101, u8 revision = 3) {
        SimFunction function{"0000:03:00.0", 0x6E2B, 0xC93E};
        function.revision = revision;
        machine_ = std::make_unique<SimMachine>(std::vector<SimFunction>{function});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        family_->macType = macType;
        family_->eeprom[0] = 0xAA00;
        family_->eeprom[1] = 0xC900;
        family_->eeprom[2] = 0x013E;
        // Taken at this point, so a test must fill ipSecAssociations before calling Open().
        family_->ipSecAssociations = ipSecAssociations;
        // Runs later, when the family calls it, and reads offloadMode at that moment; the captured
        // fixture has to outlive family_.
        family_->fillSlots = [this](HWA_ADAPTER_STRUCTURE* adapter) {
            adapter->OffloadMode = offloadMode;
            PrimFillSlots(adapter);
        };
        // The simulated machine and the claiming family must both be in place by now, because the
        // list is built from what they present.
        ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
        node = TevoGetNthAdapter(list, 0);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EEPROM, node), 0u);
        ASSERT_EQ(std::memcmp(node->MacAddress, kPrimNodeMac, 6), 0);
        // Clears anything counted during initialization, so tests can compare the statistics
        // against absolute numbers.
        std::memset(&node->TestStatistics, 0, sizeof(node->TestStatistics));
        params.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
    }
    void TearDown() override {
        (void)TevoFreeAdapterList(&list);
        // The adapter list is released first, while the family and machine behind it still exist;
        // the machine goes last, after the base class has cleaned up.
        family_.reset();
        TevoTest::TearDown();
        machine_.reset();
    }

    // Entries are delivered in the order they were queued, separately for each queue; status 0
    // marks this one as a real frame.
    void Pend(u32 queue, std::vector<u8> frame, u32 statusWord = 0) {
        g_primFake.pending[queue].push_back(PrimPending{std::move(frame), statusWord, 0});
    }
    void PendStatus(u32 queue, HWA_STATUS status) { g_primFake.pending[queue].push_back(PrimPending{{}, 0, status}); }

    u32 offloadMode = 0;
    std::vector<HWA_IPSEC_SA> ipSecAssociations;
    TEVO_TXRX_PARAMETERS params{};
    // Obtained from list, so it must not be used once TearDown() has freed that list.
    TEVO_ADAPTER_NODE* node = nullptr;
    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
};

} // namespace primtest
