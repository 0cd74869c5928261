// Fuzz target: the diagnostics API's transmit and receive test entry points driven with parameter records
// made from the fuzzer's bytes, on two gigabit ports cabled to each other (either of them may also be put
// into MAC loopback by the link settings the input chooses).
//
// The input, read in order (a byte past the end reads as 0): the entry point, the port, the link settings
// (none, MAC loopback, default), the packet type and payload pattern, the packet size and the random-size
// bounds (16 bits each, so up to and past the engines' 16384-byte buffers), the flags (random sizes and
// data, fabric tag, verification, going on after errors, VLAN filtering and stripping, statistics
// clearing), the frame count, the thread count, the transmit and receive queue numbers (a number, or the
// rotation), the destination count, and whether the caller gives a stop flag; the rest is the caller's
// payload. A caller's stop flag is set by a watcher thread after a few virtual milliseconds.
//
// What must hold: no access past a buffer (the sanitizers), every run ends within a bounded virtual time
// (the watcher's stop is obeyed promptly, a run without a flag ends on its own), and every answer is a
// status: 0, 1, or a code the status registry knows.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevopacket.h"
#include "winthread_i.h"

namespace {

constexpr char kTarget[] = "diag_tests";
// A caller's stop flag is set this long after the run started ...
constexpr u32 kStopAfterMs = 20;
// ... and the run must have ended this long after that (what does not look at the flag, the adapter's
// reset and link waits, takes seconds at most); a run without a flag must end within the second bound
// (those waits, the idle end of a receive side and the frame counts below fit in it).
constexpr std::uint64_t kEndAfterStopNs = 60'000'000'000ull;
constexpr std::uint64_t kEndWithoutStopNs = 180'000'000'000ull;
// A run without a stop flag gets a frame target: it could not end otherwise.
constexpr u32 kMaxFramesWithoutStop = 40;

const u32 kPacketTypes[] = {TEVO_PACKET_PATTERN_ONLY, TEVO_PACKET_8023, TEVO_PACKET_DIAGNOSTIC,
                            TEVO_HEADER_UDP,          TEVO_HEADER_TCP,  TEVO_HEADER_ESP,
                            TEVO_HEADER_FCOE,         TEVO_HEADER_LLC};

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    u8 Byte() { return at_ < size_ ? data_[at_++] : 0; }
    u16 Word() {
        const u16 low = Byte();
        return static_cast<u16>(low | (Byte() << 8));
    }
    const uint8_t* Rest(size_t* length) {
        *length = at_ < size_ ? size_ - at_ : 0;
        return data_ + (at_ < size_ ? at_ : size_);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Board {
    TEVO_ADAPTER_LIST list = nullptr;
    TEVO_ADAPTER_NODE* nodes[2] = {nullptr, nullptr};
};

TEVO_ADAPTER_NODE* OpenNode(Board& board, u32 bus) {
    HWA_DEVICE_LOCATION location{};
    location.Location = HWA_MAKE_LOCATION(0, bus, 0, 0);
    TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&board.list, &location, nullptr, FALSE, 0);
    if (node == nullptr || TevoInitializeAdapter(0xF0000000u, node) != 0 || node->AdapterHandle == nullptr) {
        kestrup_fuzz::Fail(kTarget, "a port does not open");
    }
    return node;
}

Board& TheBoard() {
    static Board board = [] {
        kestrup_fuzz::Boot(kTarget,
                           "[machine]\nname = \"fuzz-diag\"\n\n"
                           "[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"gbe-g124\"\nchip = \"g126\"\n"
                           "mac = \"00:AA:00:D1:A0:00\"\nwire = \"04:00.0\"\nautoneg_ms = 10\n\n"
                           "[[pci]]\naddress = \"0000:04:00.0\"\nmodel = \"gbe-g124\"\nchip = \"g126\"\n"
                           "mac = \"00:AA:00:D1:B0:00\"\nautoneg_ms = 10\n");
        Board b;
        b.nodes[0] = OpenNode(b, 3);
        b.nodes[1] = OpenNode(b, 4);
        return b;
    }();
    return board;
}

std::uint64_t NowNs() {
    return kestrup_fuzz::Machine().clock().nowNs();
}

// The caller's side of a run with a stop flag: it sets the flag after kStopAfterMs virtual milliseconds
// unless the run ended before, and notes when it did.
struct Watcher {
    s32 stop = 0;
    std::atomic<bool> runEnded{false};
    std::atomic<std::uint64_t> stoppedAtNs{0};

    static u32 Run(void* self) {
        Watcher* w = static_cast<Watcher*>(self);
        for (u32 ms = 0; ms < kStopAfterMs && !w->runEnded.load(); ms++) {
            HwaDelayMilliseconds(1);
        }
        w->stoppedAtNs.store(NowNs());
        _TevoWriteStopFlag(&w->stop, 1);
        return 0;
    }
};

bool IsStatus(HWA_STATUS status) {
    return status == 0 || status == 1 || TevoGetStatusText(status, nullptr) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Board& board = TheBoard();
    Reader in(data, size);
    const u8 entry = in.Byte() % 6;
    TEVO_ADAPTER_NODE* node = board.nodes[in.Byte() & 1];
    const u8 linkChoice = in.Byte() % 3;
    HWA_LINK_SETTINGS link{};
    link.Size = HWA_LINK_SETTINGS_SIZE;
    link.AutoNegEnabled = 1;
    link.AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    link.ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    link.LoopbackMode = linkChoice == 1 ? HWA_LOOPBACK_MAC : 0;
    HWA_LINK_SETTINGS* linkSettings = linkChoice == 0 ? nullptr : &link;

    std::unique_ptr<TEVO_TXRX_PARAMETERS, void (*)(TEVO_TXRX_PARAMETERS*)> params(
        TevoAllocateTxrxParameters(TRUE),
        [](TEVO_TXRX_PARAMETERS* p) { HwaFreeMemory(p, __FILE__, __LINE__); });
    if (params == nullptr) {
        kestrup_fuzz::Fail(kTarget, "no parameter record");
    }
    TEVO_TXRX_PARAMETERS& p = *params;
    const u8 format = in.Byte();
    p.PacketFormat =
        TevoMakePacketFormat(kPacketTypes[format % (sizeof(kPacketTypes) / sizeof(kPacketTypes[0]))],
                             static_cast<u16>((format >> 3) & 3));
    p.PacketSize = in.Word();
    p.MinRandomPacketSize = in.Word();
    p.MaxRandomPacketSize = in.Word();
    const u8 flags = in.Byte();
    p.GenerateRandomPacketSize = (flags & 0x01) != 0 ? TRUE : FALSE;
    p.GenerateRandomPayloadData = (flags & 0x02) != 0 ? TRUE : FALSE;
    p.AddFabricTag = (flags & 0x04) != 0 ? TRUE : FALSE;
    p.VerifyReceiveData = (flags & 0x08) != 0 ? TRUE : FALSE;
    p.ContinueAfterVerifyError = (flags & 0x10) != 0 ? TRUE : FALSE;
    p.VlanFilteringEnabled = (flags & 0x20) != 0 ? TRUE : FALSE;
    p.VlanStrippingEnabled = (flags & 0x40) != 0 ? TRUE : FALSE;
    p.ClearStatsCounts = (flags & 0x80) != 0 ? TRUE : FALSE;
    const u8 frames = in.Byte();
    p.Threads = 1 + in.Byte() % 3;
    const u8 queues = in.Byte();
    p.TxQueueNumber = (queues & 0x08) != 0 ? 0xFFFFFFFFu : queues & 3;
    p.RxQueueNumber = (queues & 0x80) != 0 ? 0xFFFFFFFFu : (queues >> 4) & 3;
    p.NumberOfDestinationAddresses = in.Byte() % 4;
    p.PacketVerifyPercentage = 100;
    p.IgnoreLinkStatus = TRUE;
    const bool withStop = (in.Byte() & 1) != 0;
    // A run without a flag gets a frame target; with one, "until the stop flag" may be asked for.
    p.PacketsToSend = !withStop ? frames % kMaxFramesWithoutStop : (frames == 0xFF ? 0xFFFFFFFFull : frames);
    p.PacketsToReceive = p.PacketsToSend;
    size_t payloadLength = 0;
    const uint8_t* rest = in.Rest(&payloadLength);
    std::vector<u8> payload(rest, rest + payloadLength);
    const u16 length = static_cast<u16>(payload.size() < 0xFFFF ? payload.size() : 0xFFFF);
    void* payloadData = payload.empty() ? nullptr : payload.data();
    u8 destination[6];
    std::memcpy(destination, board.nodes[0]->MacAddress, 6);

    // The responder and the receive loop end only through the flag (or, without one, when idle).
    if (!withStop && entry == 5) {
        return 0;
    }
    Watcher watcher;
    HWA_THREAD watcherThread{};
    TEVO_STOP_FLAG stop = nullptr;
    if (withStop) {
        stop = &watcher.stop;
        if (HwaCreateThread(Watcher::Run, &watcher, &watcherThread) != 0) {
            kestrup_fuzz::Fail(kTarget, "the watcher thread does not start");
        }
    }
    const std::uint64_t startNs = NowNs();
    HWA_STATUS result = 0;
    switch (entry) {
    case 0:
        result = TevoTestTransmit(node, &p, linkSettings, destination, length, payloadData, stop);
        break;
    case 1:
        result = TevoTestReceive(node, &p, linkSettings, length,
                                 static_cast<u64>(reinterpret_cast<std::uintptr_t>(payloadData)), stop);
        break;
    case 2:
        result = TevoTestTransmitAndReceive(node, &p, linkSettings, destination, length, payloadData, stop);
        break;
    case 3:
        result = TevoTransmitAndReceiveSamePacket(node, &p, destination, length, payloadData, stop);
        break;
    case 4:
        result = TevoTestTransmitAndReceiveLockStep(node, &p, linkSettings, length, payloadData, stop);
        break;
    default:
        result = TevoTestResponder(node, &p, static_cast<u64>(reinterpret_cast<std::uintptr_t>(linkSettings)),
                                   stop);
        break;
    }
    const std::uint64_t endNs = NowNs();
    watcher.runEnded.store(true);
    if (withStop) {
        while (HwaIsThreadRunning(&watcherThread)) {
            HwaDelayMilliseconds(1);
        }
        HwaCloseThread(&watcherThread);
        const std::uint64_t stoppedAt = watcher.stoppedAtNs.load();
        if (stoppedAt != 0 && endNs > stoppedAt && endNs - stoppedAt > kEndAfterStopNs) {
            std::fprintf(stderr, "%s: %llu ns after the stop\n", kTarget,
                         static_cast<unsigned long long>(endNs - stoppedAt));
            kestrup_fuzz::Violated(kTarget, "the run went on long after its stop flag was set");
        }
    } else if (endNs - startNs > kEndWithoutStopNs) {
        std::fprintf(stderr, "%s: %llu ns\n", kTarget, static_cast<unsigned long long>(endNs - startNs));
        kestrup_fuzz::Violated(kTarget, "a run without a stop flag went on past its bound");
    }
    if (!IsStatus(result)) {
        kestrup_fuzz::Violated(kTarget, "an answer is no status");
    }
    return 0;
}
