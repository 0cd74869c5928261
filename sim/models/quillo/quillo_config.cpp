// What the "quillo" firmware tells about the device and lets the host set beside the NVM: the capability
// lists and the receive-control registers it serves through the admin queue (quillo.h).
#include <algorithm>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

// Capability ids the firmware lists of its own.
constexpr std::uint16_t kCapValidFunctions = 5;
constexpr std::uint16_t kCapSrIov = 18;
constexpr std::uint16_t kCapVfs = 19;
constexpr std::uint16_t kCapRss = 64;
constexpr std::uint16_t kCapRxQueues = 65;
constexpr std::uint16_t kCapTxQueues = 66;
constexpr std::uint16_t kCapMsixVectors = 67;
constexpr std::uint16_t kCapVfMsixVectors = 68;

// The RSS table the controller has: 512 entries of 6 bits.
constexpr std::uint32_t kRssTableSize = 512, kRssEntryWidth = 6;
// The queues of the whole device.
constexpr std::uint32_t kDeviceQueues = 1536;

// Records given in the keys replace the firmware's record of the same id, or come after its list.
void Overlay(std::vector<CapabilityRecord>& list, const std::vector<CapabilityRecord>& given) {
    for (const CapabilityRecord& r : given) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&r](const CapabilityRecord& c) { return c.id == r.id; });
        if (it != list.end())
            *it = r;
        else
            list.push_back(r);
    }
}

} // namespace

void QuilloModel::buildCapabilities() {
    deviceCaps_.clear();
    functionCaps_.clear();
    if (knobs_.derivedCaps) {
        const std::uint32_t validFunctions = knobs_.pfCount >= 32 ? ~0u : (1u << knobs_.pfCount) - 1;
        deviceCaps_ = {
            {.id = kCapValidFunctions, .number = validFunctions},
            {.id = kCapRss, .number = kRssTableSize, .logicalId = kRssEntryWidth},
            {.id = kCapRxQueues, .number = kDeviceQueues},
            {.id = kCapTxQueues, .number = kDeviceQueues},
            {.id = kCapMsixVectors, .number = knobs_.pfVectors},
        };
        functionCaps_ = {
            {.id = kCapRss, .number = kRssTableSize, .logicalId = kRssEntryWidth},
            {.id = kCapMsixVectors, .number = knobs_.pfVectors},
            {.id = kCapVfMsixVectors, .number = knobs_.vfVectors},
        };
        if (knobs_.queueCount != 0)
            for (std::uint16_t id : {kCapRxQueues, kCapTxQueues})
                functionCaps_.push_back(
                    {.id = id, .number = knobs_.queueCount, .physicalId = knobs_.queueFirst});
        if (knobs_.vfCount != 0) {
            functionCaps_.push_back({.id = kCapSrIov, .number = 1});
            functionCaps_.push_back({.id = kCapVfs, .number = knobs_.vfCount, .logicalId = knobs_.vfFirst});
        }
    }
    Overlay(deviceCaps_, knobs_.deviceCaps);
    Overlay(functionCaps_, knobs_.functionCaps);
}

std::uint16_t QuilloModel::listCapabilities(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                            std::size_t* returned) {
    const std::vector<CapabilityRecord>& list = capabilities(Get16(d, kOpcode));
    const std::size_t needed = list.size() * aq::kCapabilityRecordBytes;
    // The record count goes back in any case; a buffer too small for the list gets none of it, and the
    // data length says how large it must be.
    Put32(d, kParam1, std::uint32_t(list.size()));
    if (needed > buffer.size()) {
        Put16(d, kDataLength, std::uint16_t(std::min<std::size_t>(needed, 0xFFFF)));
        return aq::kRcTooSmall;
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    std::uint8_t* at = buffer.data();
    for (const CapabilityRecord& r : list) {
        Put16(at, r.id);
        at[2] = r.major;
        at[3] = r.minor;
        Put32(at + 4, r.number);
        Put32(at + 8, r.logicalId);
        Put32(at + 12, r.physicalId);
        at += aq::kCapabilityRecordBytes;
    }
    *returned = needed;
    return aq::kRcOk;
}

std::uint16_t QuilloModel::rxControl(Descriptor& d) {
    // Firmware before API 1.5 leaves the receive-control registers to the host.
    if (knobs_.apiMajor < 1 || (knobs_.apiMajor == 1 && knobs_.apiMinor < 5))
        return aq::kRcNotSupported;
    const std::uint32_t offset = Get32(d, kParam1);
    if (offset >= kRegisterSpace || offset % 4 != 0)
        return aq::kRcInvalid;
    if (rxCtlBusyLeft_ != 0) {
        --rxCtlBusyLeft_;
        return aq::kRcAgain;
    }
    if (Get16(d, kOpcode) == aq::kRxCtlRead)
        Put32(d, kAddressLow, std::uint32_t(readRegister(offset, 4)));
    else
        regs_.write(offset, 4, Get32(d, kAddressLow));
    return aq::kRcOk;
}

} // namespace hwasim::quillo
