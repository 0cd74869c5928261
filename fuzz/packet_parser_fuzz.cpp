// Fuzz target: the received-packet parser on arbitrary frames. The input is the frame exactly as
// received, in a buffer of its own length, so that any read past it is caught; every offset handed back
// must lie within the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tevopacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const u16 length = static_cast<u16>(size < 0xFFFF ? size : 0xFFFF);
    u8* frame = static_cast<u8*>(std::malloc(length > 0 ? length : 1));
    if (length > 0) {
        std::memcpy(frame, data, length);
    }
    u64 chain = 0;
    const u16 payload = _TevoParsePacketHeaders(frame, length, &chain);
    if (payload > length) {
        std::abort();
    }
    u32 type = 0;
    u32 position = 0;
    u32 protocol = 0;
    u32 offset = 0;
    u32 l3Length = 0;
    u32 l3Type = 0;
    if (_TevoGetL2HeaderLength(frame, length, &type) > length ||
        _TevoGetL2HeaderType(frame, length, &type) > length ||
        _TevoParseIpv4Headers(frame, length, &type, &chain) > length ||
        _TevoParseIpv6Headers(frame, length, &type, &chain) > length) {
        std::abort();
    }
    (void)_TevoClassifyL3Header(frame, length, &position, &protocol, &offset, &l3Length, &type, &l3Type);
    for (u32 start : {0u, 14u, 34u, 42u, 54u, static_cast<u32>(payload)}) {
        if (_TevoParseRpcHeader(frame, length, start, TEVO_HEADER_TCP, &type) > length ||
            _TevoParseRpcHeader(frame, length, start, TEVO_HEADER_UDP, &type) > length) {
            std::abort();
        }
        (void)_TevoGetSctpHeaderLength(frame, length, start);
        (void)_TevoGetIpv6HeaderLength(frame, length, start, &type);
    }
    (void)_TevoGetIpVersion(frame, length, 0);
    (void)_TevoGetIpVersion(frame, length, 1);
    std::free(frame);
    return 0;
}
