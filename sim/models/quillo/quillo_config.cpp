// What the "quillo" firmware tells about the device and lets the host set beside the NVM: the capability
// lists, the receive-control registers, the alternate RAM and the LLDP agent,
// served through the admin queue (quillo.h).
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
constexpr std::uint16_t kCapMdioPort = 99;
constexpr std::uint16_t kCapFlex10 = 241;
constexpr std::uint16_t kCapSecurityRevision = 128;
// Capability 128: bit 0 of its number, the firmware does not enforce the security revision.
constexpr std::uint32_t kSecurityRevisionNotEnforced = 1u << 0;
constexpr std::uint32_t kFlex10ConfigurationOpen = 1u << 0; // bit 0 of its status (the physical id)

// The RSS table the controller has: 512 entries of 6 bits.
constexpr std::uint32_t kRssTableSize = 512, kRssEntryWidth = 6;
// The queues of the whole device.
constexpr std::uint32_t kDeviceQueues = 1536;

// The pin capabilities (LED 0x61, SDP 0x62): one record per pin, the pin in the physical id.
constexpr std::uint16_t kCapLedPin = 0x61, kCapSdpPin = 0x62;

// Records given in the keys replace the firmware's record of the same id (of a pin capability: of the
// same pin), or come after its list.
void Overlay(std::vector<CapabilityRecord>& list, const std::vector<CapabilityRecord>& given) {
    for (const CapabilityRecord& r : given) {
        const bool pin = r.id == kCapLedPin || r.id == kCapSdpPin;
        const auto it = std::find_if(list.begin(), list.end(), [&r, pin](const CapabilityRecord& c) {
            return c.id == r.id && (!pin || c.physicalId == r.physicalId);
        });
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
    // The board's MDIO port, where it names one.
    if (knobs_.mdioPort)
        functionCaps_.push_back({.id = kCapMdioPort,
                                 .number = 1,
                                 .logicalId = knobs_.mdioPortMode,
                                 .physicalId = *knobs_.mdioPort});
    // The firmware that takes modules of a lower security revision says so in capability 128.
    if (knobs_.flash.securityRevisionNotEnforced)
        deviceCaps_.push_back({.id = kCapSecurityRevision, .number = kSecurityRevisionNotEnforced});
    Overlay(deviceCaps_, knobs_.deviceCaps);
    Overlay(functionCaps_, knobs_.functionCaps);
}

std::uint16_t QuilloModel::listCapabilities(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                            std::size_t* returned) {
    const std::vector<CapabilityRecord>& list = capabilities(Get16(d, kOpcode));
    const std::size_t needed = list.size() * aq::kCapabilityRecordBytes;
    // The record count goes back in any case; a buffer too small for the list gets none of it, and the
    // data length says how large it must be.
    Put32(d, kParam1, knobs_.capsReported != 0 ? knobs_.capsReported : std::uint32_t(list.size()));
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
    if (!apiAtLeast(aq::kRxCtlApiMinor))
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
        writeRegister(offset, 4, Get32(d, kAddressLow));
    return aq::kRcOk;
}

// ---- Alternate RAM and the LLDP agent ------------------------------------------------------------------

std::uint16_t QuilloModel::alternateRamCommand(Descriptor& d) {
    const std::uint32_t first = Get32(d, kParam0), second = Get32(d, kAddressHigh);
    // A pair's second address of all ones names no word.
    const bool pair = second != aq::kAltRamNoAddress;
    switch (Get16(d, kOpcode)) {
    case aq::kAltRamWrite:
        if (first >= aq::kAltRamWords || (pair && second >= aq::kAltRamWords))
            return aq::kRcInvalid;
        altRam_[first] = Get32(d, kParam1);
        if (pair)
            altRam_[second] = Get32(d, kAddressLow);
        altRamPending_ = true;
        return aq::kRcOk;
    case aq::kAltRamRead:
        if (first >= aq::kAltRamWords || (pair && second >= aq::kAltRamWords))
            return aq::kRcInvalid;
        Put32(d, kParam1, altRam_[first]);
        Put32(d, kAddressLow, pair ? altRam_[second] : 0);
        return aq::kRcOk;
    default: {
        // Write done: the configuration the host opened is closed (the Flex10 status says so), and the
        // words written since the last one need a reset to take effect.
        Put16(d, kParam0, altRamPending_ ? aq::kAltRamResetNeeded : 0);
        altRamPending_ = false;
        ++altRamDone_;
        for (std::uint16_t list : {aq::kListDeviceCaps, aq::kListFunctionCaps})
            for (CapabilityRecord& r : capabilities(list))
                if (r.id == kCapFlex10)
                    r.physicalId &= ~kFlex10ConfigurationOpen;
        return aq::kRcOk;
    }
    }
}

std::uint16_t QuilloModel::alternateRamBlock(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                             std::size_t* returned) {
    // A block of `count` words from `address`: written from the buffer, or read into it.
    const std::uint32_t address = Get32(d, kParam0), count = Get32(d, kParam1);
    if (std::uint64_t(address) + count > aq::kAltRamWords || std::uint64_t(count) * 4 > buffer.size())
        return aq::kRcInvalid;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* at = buffer.data() + 4 * i;
        if (Get16(d, kOpcode) == aq::kAltRamWriteIndirect) {
            altRam_[address + i] = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 |
                                   std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
        } else {
            for (unsigned b = 0; b < 4; ++b)
                at[b] = std::uint8_t(altRam_[address + i] >> (8 * b));
        }
    }
    if (Get16(d, kOpcode) == aq::kAltRamWriteIndirect)
        altRamPending_ = true;
    else
        *returned = std::size_t(count) * 4;
    return aq::kRcOk;
}

std::uint16_t QuilloModel::lldpAgent(Descriptor& d) {
    // Persistent stops and starts came with API 1.8; older firmware refuses the flag.
    if ((d[kParam0] & aq::kLldpPersistent) && !apiAtLeast(aq::kLldpPersistentApiMinor))
        return aq::kRcInvalid;
    if (Get16(d, kOpcode) == aq::kStopLldp) {
        lldpStopped_ = true;
        lldpPersistent_ = d[kParam0] & aq::kLldpPersistent;
    } else {
        lldpStopped_ = false;
        lldpPersistent_ = false;
    }
    return aq::kRcOk;
}

} // namespace hwasim::quillo
