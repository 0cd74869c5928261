// How the controller finds an object of a function's host-memory cache in host memory, for every engine
// that keeps its objects there (the LAN queues' contexts, the protocol engine's objects).
//
// The cache space of a function is cut into 2 MiB segments. Each segment descriptor (SD) names either
// one 2 MiB-long backing area (a direct SD) or a 4 KiB page of 512 eight-byte page descriptors (a paged
// SD), each naming a 4 KiB backing page (address | 1 when valid). The engines program their SDs in
// their own ways (registers, control commands) but with the same data word: bit 0 valid, bit 1 direct,
// bits 11:2 the page-descriptor count (512), bits 63:12 the page.
//
// The controller reads the page descriptors from host memory at each lookup; it keeps no copy of them.
#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "hwasim/model.h"

namespace hwasim::quillo::hmc {

constexpr std::uint64_t kSdBytes = 0x200000;
constexpr std::uint64_t kPageBytes = 0x1000;
constexpr unsigned kPdsPerSd = 512;
constexpr std::uint64_t kPdBytes = 8;
constexpr std::uint64_t kPdValid = 1;
// The SD data word.
constexpr std::uint64_t kSdDataValid = 1, kSdDataDirect = 2;
constexpr std::uint64_t kSdDataCountField = 0xFFC; // bits 11:2: the page descriptors (512)
constexpr std::uint64_t kSdDataCount = std::uint64_t(kPdsPerSd) << 2;

// One programmed segment descriptor.
struct SdEntry {
    bool direct = false;
    std::uint64_t page = 0; // the direct backing area or the PD page
    bool operator==(const SdEntry&) const = default;
};
// A function's SDs by index; an index that is not there is not valid.
using SdTable = std::map<std::uint32_t, SdEntry>;

// What an SD data word says: nothing for a word without the valid bit (the SD is cleared).
std::optional<SdEntry> DecodeSdData(std::uint64_t data);

// The host address of byte `offset` of the space `table` describes: none when its SD is not valid, its
// page descriptor cannot be read (no context, bus mastering off) or is not valid.
std::optional<std::uint64_t> Resolve(const SdTable& table, std::uint64_t offset, FunctionContext* ctx);

} // namespace hwasim::quillo::hmc
