// Backend-side only: what a kernel-driver endpoint is and what its request trace records.
// Library code never includes this header.
#pragma once
#include <cstdint>
#include <string>

#include "hwahost/host.h"

namespace hwahost {

class KernelEndpoint {  // what "\\.\HWA" (or a network-driver device) is
  public:
    virtual ~KernelEndpoint() = default;
    virtual bool Dispatch(std::uint32_t code, std::uint8_t* record, std::uint32_t inLen, void* out,
                          std::uint32_t outLen, std::uint32_t* returned, Win32Error* error) = 0;
};

struct RequestTraceEntry {
    std::uint64_t seq = 0, virtualNs = 0;
    std::uint32_t code = 0;
    std::uint64_t functionId = 0;
    std::uint32_t paramSize = 0, inLen = 0;
    std::string summary;
};

} // namespace hwahost
