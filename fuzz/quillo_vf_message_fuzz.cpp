// Fuzz target: messages of a 40-gigabit PF's virtual functions (what a VF sends is a peer's input), taken
// from the PF's receive queue into a caller's buffer. The input:
//   bytes 0-1   the caller's buffer size (little-endian)
//   byte 2      bit 0 the event is a VF's message (else another event of the firmware); bits 7:1 the VF
//   the rest    the event's data
// Each run puts one event on the PF's receive queue and takes it with the private API: a VF's message
// answers 0 with its length (as much as the PF's queue buffer held), the caller's buffer holding its first
// bytes up to its size; any other event answers a failure. The buffer is held at exactly its size, so the
// address sanitizer stops the run on a write past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "device_priv_i.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "quillo/quillo.h"

namespace {

constexpr const char* kTarget = "quillo_vf_message";

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    hwasim::quillo::QuilloModel* model = nullptr;
};

Board& TheBoard() {
    static Board board = [] {
        kestrup_fuzz::Boot(kTarget,
                           "[machine]\nname = \"fuzz-quillo-vf\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\n"
                           "model = \"quillo\"\nvendor = 0x6E2B\ndevice = 0xC940\nclass = 0x020000\n");
        Board b;
        // Opened for transmit/receive use: the PF's own admin queue runs, where the firmware puts the
        // VFs' messages.
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, 0);
        if (HwaInitializeAdapter(location, nullptr, &b.handle, HWA_INIT_FLAG_TXRX) != HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the 40-gigabit adapter does not open");
        }
        b.model = dynamic_cast<hwasim::quillo::QuilloModel*>(
            kestrup_fuzz::Machine().model(hwasim::Bdf{0, 3, 0, 0}));
        if (b.model == nullptr) {
            kestrup_fuzz::Fail(kTarget, "no 40-gigabit model on the board");
        }
        return b;
    }();
    return board;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 3 + 8192) {
        return 0;
    }
    Board& board = TheBoard();
    const u32 capacity = (u32)(data[0] | data[1] << 8);
    const bool fromVf = (data[2] & 1) != 0;
    const unsigned vf = data[2] >> 1;
    const std::vector<uint8_t> payload(data + 3, data + size);
    if (fromVf) {
        board.model->postVfMessage(vf, 0x0801, payload);
    } else {
        board.model->postEvent(hwasim::quillo::AqSet::Tools, 0x0801, payload);
        board.model->postEvent(hwasim::quillo::AqSet::Pf, 0x0801, payload);
    }

    std::unique_ptr<u8[]> buffer(new u8[capacity]);
    u32 length = capacity;
    const HWA_STATUS status = _HwaPrivReceiveMessageFromVf(board.handle, buffer.get(), &length);
    if (!fromVf) {
        if (status == HWA_SUCCESS) {
            kestrup_fuzz::Violated(kTarget, "another event answered as a VF's message");
        }
        return 0;
    }
    if (status != HWA_SUCCESS) {
        kestrup_fuzz::Violated(kTarget, "a VF's message not taken");
    }
    const u32 room = _HwaQuilloInterfaceOf(board.handle)->head.hw.aq.arq_buf_size;
    const u32 expected = payload.size() < room ? (u32)payload.size() : room;
    if (length != expected) {
        kestrup_fuzz::Violated(kTarget, "a VF message's length other than the queue delivered");
    }
    const u32 copied = expected < capacity ? expected : capacity;
    if (copied != 0 && std::memcmp(buffer.get(), payload.data(), copied) != 0) {
        kestrup_fuzz::Violated(kTarget, "a VF message's bytes changed on the way");
    }
    return 0;
}
