// Cost of the packet builder's checksums over a few frame sizes: the Ethernet CRC-32, the SCTP
// CRC-32C and the Internet checksum of a UDP datagram (header words in host order, payload summed as
// big-endian words, IPv4 pseudo-header). Pure computation: no simulated machine is involved.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tevoapi.h"
#include "tevopacket.h"

namespace {

std::vector<u8> Data(u32 size) {
    std::vector<u8> data(size);
    for (u32 i = 0; i < size; i++) {
        data[i] = static_cast<u8>(i * 31 + 7);
    }
    return data;
}

void SetHost16(u8* p, u16 v) {
    std::memcpy(p, &v, 2);
}

// An Ethernet II / IPv4 / UDP frame of 'size' bytes with its header words in host order.
std::vector<u8> UdpFrame(u32 size) {
    std::vector<u8> frame = Data(size);
    SetHost16(frame.data() + 12, 0x0800);
    SetHost16(frame.data() + 14, 0x4500);
    SetHost16(frame.data() + 16, static_cast<u16>(size - 14));
    SetHost16(frame.data() + 22, 0xFF11); // TTL 255, UDP
    SetHost16(frame.data() + 38, static_cast<u16>(size - 34));
    return frame;
}

void BM_Crc32(benchmark::State& state) {
    const std::vector<u8> data = Data(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(_TevoCalculateCrc32(data.data(), static_cast<u32>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32c(benchmark::State& state) {
    const std::vector<u8> data = Data(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(_TevoCalculateSctpCrc32c(data.data(), static_cast<u16>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_UdpChecksum(benchmark::State& state) {
    std::vector<u8> frame = UdpFrame(static_cast<u32>(state.range(0)));
    auto node = std::make_unique<TEVO_ADAPTER_NODE>(); // no stack: no tag headers to look for
    u32 offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(_TevoCalculateUdpChecksum(node.get(), frame.data(), &offset,
                                                           static_cast<u32>(frame.size()), FALSE));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(BM_Crc32)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
BENCHMARK(BM_Crc32c)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
BENCHMARK(BM_UdpChecksum)->Arg(64)->Arg(512)->Arg(1514)->Arg(9018);
