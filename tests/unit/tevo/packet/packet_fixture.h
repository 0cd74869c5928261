// Shared pieces of the packet builder tests: a bare node with a header stack, a node opened on the
// fake family (MAC address, offload mode, TSO segment size and tag settings from the adapter), a
// writer that lays the stack's records out as a frame, and checks that read the frame as the wire
// carries it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tevo_fixture.h"
#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevoengine.h"
#include "tevopacket.h"

namespace packettest {

using namespace tevotest;

const u8 kNodeMac[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};

inline u16 Host16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
inline u32 Host32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void SetHost16(u8* p, u16 v) {
    std::memcpy(p, &v, 2);
}
inline void SetHost32(u8* p, u32 v) {
    std::memcpy(p, &v, 4);
}
inline u16 Wire16(const u8* p) {
    return static_cast<u16>(p[0] << 8 | p[1]);
}
inline u32 Wire32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// The one's-complement sum of big-endian words, folded (0xFFFF for data that carries a right checksum).
inline u16 WireSum(const u8* p, u32 bytes, u32 extra = 0) {
    u64 sum = extra;
    for (u32 i = 0; i < bytes; i += 2) {
        sum += static_cast<u32>(p[i]) << 8 | (i + 1 < bytes ? p[i + 1] : 0);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<u16>(sum);
}

// Checks on a frame in network order: the IPv4 header checksum at l3, and the TCP or UDP checksum of
// the segment at l4 (pseudo-header from the IPv4 or IPv6 header at l3) hold.
inline bool Ipv4HeaderChecksumHolds(const u8* frame, u32 l3) {
    return WireSum(frame + l3, 4u * (frame[l3] & 0xF)) == 0xFFFF;
}
inline bool SegmentChecksumHolds(const u8* frame, u32 l3, u32 l4, u32 segment, u8 protocol) {
    const bool ipv6 = (frame[l3] >> 4) == 6;
    const u32 pseudo = ipv6 ? WireSum(frame + l3 + 8, 32) : WireSum(frame + l3 + 12, 8);
    return WireSum(frame + l4, segment, pseudo + protocol + segment) == 0xFFFF;
}

// A parameter block asking for the packet type with an incrementing payload.
inline TEVO_TXRX_PARAMETERS Parameters(u32 packetType, u32 packetSize, bool keepDefaults = true) {
    TEVO_TXRX_PARAMETERS params{};
    params.PacketFormat = TevoMakePacketFormat(packetType, TEVO_PAYLOAD_INCREMENTING);
    params.PacketSize = packetSize;
    params.KeepDefaultProtocolFields = keepDefaults ? 1 : 0;
    return params;
}

// A node of the test's own with a header stack and a MAC address; no adapter behind it.
struct BareNode {
    BareNode() : node(std::make_unique<TEVO_ADAPTER_NODE>()) {
        std::memcpy(node->MacAddress, kNodeMac, 6);
        EXPECT_EQ(_TevoAllocateHeaderStack(node.get()), 0u);
    }
    ~BareNode() { HwaFreeMemory(node->HeaderStack, __FILE__, __LINE__); }
    BareNode(const BareNode&) = delete;
    BareNode& operator=(const BareNode&) = delete;

    TEVO_ADAPTER_NODE* get() { return node.get(); }
    TEVO_HEADER_STACK* stack() { return node->HeaderStack; }
    TEVO_PACKET_HEADER* record(u32 i) { return &node->HeaderStack->Headers[i]; }
    u16 count() { return _TevoGetHeaderCount(node->HeaderStack->Headers); }
    // Pushes the types innermost first.
    void Push(std::initializer_list<u32> types) {
        for (u32 type : types) {
            ASSERT_NE(_TevoAddHeader(node.get(), type), nullptr) << "type " << type;
        }
    }

    std::unique_ptr<TEVO_ADAPTER_NODE> node;
};

// Lays the used records out as a frame, outermost first, the way the header writers copy them
// (host-order fields), followed by 'payload' bytes of an incrementing pattern. Returns the length.
inline u32 WriteFrame(TEVO_ADAPTER_NODE* node, u8* frame, u32 payload) {
    TEVO_HEADER_STACK* stack = node->HeaderStack;
    const u32 count = _TevoGetHeaderCount(stack->Headers);
    u32 at = 0;
    for (u32 i = count; i-- > 0;) {
        TEVO_PACKET_HEADER* r = &stack->Headers[i];
        u8* out = frame + at;
        std::memset(out, 0, r->Length);
        switch (r->Type) {
        case TEVO_HEADER_IPV6:
            std::memcpy(out, r->Header, 40);
            std::memcpy(out + 40, r->Options.Ipv6.ExtensionHeaders, r->Options.Ipv6.ExtensionLength);
            break;
        case TEVO_HEADER_SCTP:
            std::memcpy(out, r->Header, 12);
            std::memcpy(out + 12, r->Options.Sctp.ChunkArea, r->Options.Sctp.TotalChunkLength);
            break;
        case TEVO_HEADER_RPC_CALL:
        case TEVO_HEADER_RPC_REPLY: {
            const bool call = r->Type == TEVO_HEADER_RPC_CALL;
            u8* p = out;
            if (i + 1 < TEVO_HEADER_STACK_DEPTH && stack->Headers[i + 1].Type == TEVO_HEADER_TCP) {
                p += 4; // record mark 0
            }
            const u32 fixed = call ? 20 : 12;
            std::memcpy(p, r->Header, fixed + 4);
            p += fixed + 4;
            u32 v = 0;
            if (call) {
                const u32 c = Host32(r->Header + TEVO_RPC_CALL_CREDENTIAL_LENGTH);
                std::memcpy(p, r->Header + TEVO_RPC_CALL_CREDENTIAL, c);
                p += c + c % 4;
                v = Host32(r->Header + TEVO_RPC_CALL_VERIFIER_LENGTH);
                std::memcpy(p, r->Header + TEVO_RPC_CALL_VERIFIER_LENGTH, 4);
                std::memcpy(p + 4, r->Header + TEVO_RPC_CALL_VERIFIER, v);
                p += 4 + v + v % 4;
                std::memcpy(p, r->Header + TEVO_RPC_CALL_ARGUMENTS, 24);
            } else {
                v = Host32(r->Header + TEVO_RPC_REPLY_VERIFIER_LENGTH);
                std::memcpy(p, r->Header + TEVO_RPC_REPLY_VERIFIER, v);
                p += v + v % 4;
                std::memcpy(p, r->Header + TEVO_RPC_REPLY_ACCEPT_STATUS, 16);
            }
            break;
        }
        case TEVO_HEADER_PLOE:
        case TEVO_HEADER_VAXT2:
            break; // the tag writers compose these from the record's values
        default:
            std::memcpy(out, r->Header, r->Length);
            break;
        }
        at += r->Length;
    }
    for (u32 i = 0; i < payload; i++) {
        frame[at + i] = static_cast<u8>(i);
    }
    return at + payload;
}

// Tag settings and calls of the fake adapter.
struct FakeTagSettings {
    u32 words[3][2] = {}; // per kind (Vaxt2, Vaxt3, Ploe): first and second settings word
    u32 bits[3] = {18, 16, 17};
    int tagModeCalls = 0;
    BOOLEAN tagMode = 0xFF;
    int setCalls = 0;
    u32 setFirst = 0;
    u32 setSecond = 0;
    HWA_STATUS getStatus = 0; // a failing read answers this and fills nothing
};
inline FakeTagSettings g_tags;

inline int TagKindIndex(u32 kind) {
    return kind == TEVO_OFFLOAD_TAG_VAXT2 ? 0 : kind == TEVO_OFFLOAD_TAG_VAXT3 ? 1 : 2;
}

// A node opened for transmit/receive on the fake family, whose adapter answers the tag settings above,
// and has the given offload mode and TSO segment size.
class AdapterNodeTest : public TevoTest {
  protected:
    void SetUp() override {
        TevoTest::SetUp();
        g_tags = FakeTagSettings{};
        machine_ = std::make_unique<SimMachine>(std::vector<SimFunction>{{"0000:03:00.0", 0x6E2B, 0xC93E}});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        family_->eeprom[0] = 0xAA00;
        family_->eeprom[1] = 0xC900;
        family_->eeprom[2] = 0x013E;
        family_->fillSlots = [this](HWA_ADAPTER_STRUCTURE* adapter) {
            adapter->OffloadMode = offloadMode;
            adapter->TsoMss = tsoMss;
            HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
            f.GetCtsTagSettings = [](HWA_ADAPTER_HANDLE, u32 kind, u32* first, u32* second, u32* b0, u32* b1,
                                     u32* b2) -> HWA_STATUS {
                if (g_tags.getStatus != 0) {
                    return g_tags.getStatus;
                }
                const int k = TagKindIndex(kind);
                *first = g_tags.words[k][0];
                *second = g_tags.words[k][1];
                *b0 = g_tags.bits[0];
                *b1 = g_tags.bits[1];
                *b2 = g_tags.bits[2];
                return 0;
            };
            f.SetCtsTagMode = [](HWA_ADAPTER_HANDLE, BOOLEAN mode) -> HWA_STATUS {
                g_tags.tagModeCalls++;
                g_tags.tagMode = mode;
                return 0;
            };
            f.SetCtsTagSettings = [](HWA_ADAPTER_HANDLE, u32 first, u32 second) -> HWA_STATUS {
                g_tags.setCalls++;
                g_tags.setFirst = first;
                g_tags.setSecond = second;
                return 0;
            };
        };
        ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
        node = TevoGetNthAdapter(list, 0);
        ASSERT_NE(node, nullptr);
    }
    void Open() {
        ASSERT_EQ(TevoInitializeAdapter(HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_EEPROM, node), 0u);
        ASSERT_NE(node->HeaderStack, nullptr);
    }
    void TearDown() override {
        (void)TevoFreeAdapterList(&list);
        family_.reset();
        TevoTest::TearDown();
        machine_.reset();
    }

    // A seed after which the next draw modulo 3 is 'wanted', so that a tag gets that many VLAN tags.
    static void SeedForVlanTags(u32 wanted) {
        for (unsigned seed = 1;; seed++) {
            std::srand(seed);
            if (_TevoRand() % 3 == wanted) {
                std::srand(seed);
                return;
            }
        }
    }

    // The adapter's stored transmit offload context (the fake family keeps it when asked to).
    HWA_TX_OFFLOAD_CONTEXT& Stored() { return _HwaHandleToAdapterStructure(node->AdapterHandle)->TxOffloadContext; }

    u32 offloadMode = 0;
    u32 tsoMss = 560;
    TEVO_ADAPTER_NODE* node = nullptr;
    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
};

} // namespace packettest
