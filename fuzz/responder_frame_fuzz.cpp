// Fuzz target: what the sender/responder protocol makes of a frame that arrives from the wire. The first
// 46 bytes set the scene: the responder's station address (6), the expected controller's address (6), the
// option bytes SmartEchoDisabled, RestrictToExpectedSource, AddFabricTag and AcceptBroadcastPackets (4)
// and the receive descriptor (32, with the two bytes after it unused); the rest is the frame, in a buffer
// of its own length with room for the fabric tag in front. The responder may obey commands only from
// the controller and may echo only diagnostic frames addressed to it (or broadcast), never toward a group
// address; the sender's checks on an echo read the frame only when it is long enough.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tevoapi.h"
#include "tevodiag_prim.h"
#include "tevodiag_responder.h"
#include "tevopacket.h"

namespace {

constexpr size_t kOwnAt = 0;
constexpr size_t kControllerAt = 6;
constexpr size_t kOptionsAt = 12;
constexpr size_t kDescriptorAt = 16;
constexpr size_t kSceneBytes = 48;
constexpr size_t kTagBytes = 8;

BOOLEAN Flag(uint8_t byte) {
    return (byte & 1) != 0 ? TRUE : FALSE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSceneBytes) {
        return 0;
    }
    const uint8_t* own = data + kOwnAt;
    auto params = std::make_unique<TEVO_TXRX_PARAMETERS>();
    std::memcpy(params->ExpectedSourceAddress, data + kControllerAt, 6);
    params->SmartEchoDisabled = Flag(data[kOptionsAt]);
    params->RestrictToExpectedSource = Flag(data[kOptionsAt + 1]);
    params->AddFabricTag = Flag(data[kOptionsAt + 2]);
    params->AcceptBroadcastPackets = Flag(data[kOptionsAt + 3]);
    const uint8_t* descriptor = data + kDescriptorAt;

    const size_t length = size - kSceneBytes;
    std::vector<uint8_t> buffer(kTagBytes + length);
    std::memcpy(buffer.data() + kTagBytes, data + kSceneBytes, length);
    uint8_t* frame = buffer.data() + kTagBytes;
    const std::vector<uint8_t> received(frame, frame + length);

    u32 command = 0xFFFFFFFFu;
    const u32 action = _TevoResponderJudgeFrame(own, params.get(), frame, static_cast<u32>(length), &command);
    const bool fromController = length >= 12 && params->RestrictToExpectedSource == TRUE &&
                                std::memcmp(params->ExpectedSourceAddress, "\0\0\0\0\0\0", 6) != 0 &&
                                std::memcmp(frame + 6, params->ExpectedSourceAddress, 6) == 0;
    switch (action) {
    case TEVO_RESPONDER_IGNORE:
        break;
    case TEVO_RESPONDER_IGNORE_COMMAND:
        if (command == 0 || fromController) {
            std::abort();
        }
        break;
    case TEVO_RESPONDER_OBEY:
        if (command == 0 || !fromController) {
            std::abort();
        }
        break;
    case TEVO_RESPONDER_ECHO: {
        if (length < 36 ||
            (std::memcmp(frame, own, 6) != 0 && std::memcmp(frame, "\xFF\xFF\xFF\xFF\xFF\xFF", 6) != 0)) {
            std::abort();
        }
        u32 echoLength = 0;
        const uint8_t* echo = _TevoResponderMakeEcho(own, params.get(), frame, static_cast<u32>(length),
                                                     descriptor, &echoLength);
        const size_t tag = params->AddFabricTag == TRUE ? kTagBytes : 0;
        if (echo != frame - tag || echoLength != length + tag || (echo[tag] & 1) != 0) {
            std::abort();
        }
        // Only the addresses change.
        if (std::memcmp(frame + 12, received.data() + 12, length - 12) != 0) {
            std::abort();
        }
        break;
    }
    default:
        std::abort();
    }

    // The sender's view of an echo, on a node with no adapter: only frames long enough are looked into.
    if (length >= 36) {
        auto node = std::make_unique<TEVO_ADAPTER_NODE>();
        std::memcpy(node->MacAddress, own, 6);
        (void)_TevoIsPacketForAdapter(node.get(), received.data(), params.get());
        (void)_TevoIsDiagnosticPacket(received.data());
    }
    return 0;
}
