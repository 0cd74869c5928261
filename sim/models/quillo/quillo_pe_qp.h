// The protocol engine's queue pairs and memory registrations, as the 40-gigabit controller serves them:
// QP create (CQP 0x00) and destroy (0x02), STag allocate (0x09), region register (0x0A) and deallocate
// (0x0D); the doorbells of its doorbell area (the WQE doorbell at 0x4E3000 that makes it fetch a QP's
// send WQEs, and the CQ arm doorbell at 0x4C4200), and the VSI registers that enable RDMA (0x20D800 + 4 ×
// VSI bit 1) and VSI loopback (0x209800 + 4 × VSI bit 20).
//
// QP create reads the 200-byte host context the WQE's q2 names: qword 1 the send ring, 2 the receive
// ring, 3 the ring size codes (bits 8-11 receive, 12-15 send: 4 << code quanta of 32 bytes) and the ports
// (32-47 local, 48-63 remote), 4 the remote IPv4 address (bits 0-31), 6 the ARP index (48-59), 7 the PD
// (48-62), 17 the send and receive CQ ids, 21 the completion context echoed in every CQE, and qword 0 bits
// 8-9 the receive WQE size shift. The engine starts fetching at send quantum 1 (the first quantum is
// skipped on the first pass) and writes that tail, 1, into the shadow area the WQE's q5 names; it writes
// its tail there again as it consumes WQEs.
//
// A WQE doorbell (the QP id) makes the engine consume send quanta from its tail while their header's
// valid bit is the pass's polarity: NOPs are passed over; a send (opcode 3) gathers its fragments, each
// resolved through its STag (the fragment's STag field names the STag index: a registered region of the
// QP's PD, offset and length inside it), and goes over VSI loopback (a VSI with RDMA and loopback
// enabled) to the peer QP, the other QP whose ports mirror this one's. There it fills the next receive
// WQE (its fragments resolved the same way) and completes on the peer's receive CQ (bytes, the peer's
// completion context, QP id, the receive WQE's index in 32-byte units, valid); the send completes on the
// QP's send CQ when signaled (completion context, QP id, WQE index, SQ flag, opcode). A send that cannot
// be delivered (no receive WQE, a bad STag or PD, no loopback) completes with an error and raises an AEQ
// entry (16 bytes: completion context; QP id, WQE index, event id, source 1, valid). A CQE written to an
// armed CQ with a CEQ raises a CEQ entry.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "quillo/quillo_pe.h"

namespace hwasim::quillo::pe {

// CQP opcodes served here.
constexpr std::uint8_t kOpCreateQp = 0x00, kOpDestroyQp = 0x02;
constexpr std::uint8_t kOpAllocStag = 0x09, kOpRegMr = 0x0A, kOpDeallocStag = 0x0D;

namespace qpreg {
constexpr std::uint32_t kVsiRdmaControl = 0x20D800; // + 4 × VSI
constexpr std::uint32_t kVsiLoopbackControl = 0x209800;
constexpr std::uint32_t kVsiCount = 384;
constexpr std::uint32_t kVsiRdmaEnable = 1u << 1;
constexpr std::uint32_t kVsiLoopbackEnable = 1u << 20;
constexpr std::uint64_t kQpDoorbell = 0x4E3000; // BAR offsets in the doorbell area
constexpr std::uint64_t kCqArmDoorbell = 0x4C4200;
constexpr std::uint64_t kDoorbellAreaStart = 0x400000, kDoorbellAreaEnd = 0x800000;
} // namespace qpreg

// Error codes in completions of this part (major; the minor says which check).
constexpr std::uint16_t kMajorQp = 0x8020;       // a QP command on a bad QP or context
constexpr std::uint16_t kMajorStag = 0x8021;     // an STag command on a bad STag
constexpr std::uint16_t kMajorTransfer = 0x8022; // a send that could not be delivered (in CQEs)
constexpr std::uint16_t kAeSendFailed = 0x0501;  // AEQ event id of such a send

struct QpState {
    std::uint32_t id = 0;
    std::uint64_t sq = 0, rq = 0, shadow = 0;
    std::uint32_t sqQuanta = 0, rqEntries = 0, rqWqeBytes = 0;
    std::uint32_t sendCq = 0, recvCq = 0;
    std::uint64_t complCtx = 0;
    std::uint16_t localPort = 0, remotePort = 0, arpIndex = 0, pd = 0;
    std::uint32_t remoteIp = 0;
    std::uint32_t sqTail = 1; // in quanta
    bool sqPolarity = true;
    std::uint32_t rqTail = 0;
    bool rqPolarity = true;
    std::uint64_t sent = 0, received = 0; // work requests carried out
};

struct StagState {
    std::uint32_t index = 0;
    std::uint16_t pd = 0;
    std::uint64_t length = 0;
    bool region = false;     // a memory region (else a window)
    bool registered = false; // 0x0A gave it memory
    std::uint64_t phys = 0, va = 0;
    bool vaBased = false;
};

struct QpPart {
    std::map<std::uint32_t, QpState> qps;
    std::map<std::uint32_t, StagState> stags;
    std::vector<std::uint32_t> cqArms; // the CQ ids the arm doorbell took
    std::vector<std::uint32_t> armed;  // armed and not yet fired
};

// Both hooks return whether the engine took the write.
bool QpDoorbellAreaWritten(PeEngine& engine, std::uint64_t offset, std::uint32_t value);
std::span<const CqpHandlerRow> QpCqpHandlers();

} // namespace hwasim::quillo::pe
