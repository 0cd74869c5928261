// Module 5 glue: link state, media type and physical layer (quillo_link_state.h).
#include "quillo_link_state.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_link_cfg.h"
#include "quillo_loopback.h"
#include "quillo_mactypes.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_link.h"
#include "shared/quillo_regs.h"

namespace {

// The firmware's link-speed code (one link-speed bit) and the library speed bits of each.
struct SpeedCode {
    u32 Code;
    u32 Library;
};
// Rows are compared by equality, so a firmware value with two speed bits set matches none and the
// lookup returns 0 rather than a mix of speeds.
constexpr SpeedCode kSpeedCodes[] = {
    {QUILLO_LINK_SPEED_2_5GB, HWA_LINK_2500_FULL}, {QUILLO_LINK_SPEED_100MB, HWA_LINK_100_FULL},
    {QUILLO_LINK_SPEED_1GB, HWA_LINK_1000_FULL},   {QUILLO_LINK_SPEED_10GB, HWA_LINK_10G_FULL},
    {QUILLO_LINK_SPEED_40GB, HWA_LINK_40G_FULL},   {QUILLO_LINK_SPEED_20GB, HWA_LINK_20G_FULL},
    {QUILLO_LINK_SPEED_25GB, HWA_LINK_25G_FULL},   {QUILLO_LINK_SPEED_5GB, HWA_LINK_5000_FULL},
};

// The MAC link register's speed codes: the first generation's speeds and the second's.
struct RegisterSpeed {
    u32 FirstGeneration;
    u32 SecondGeneration;
};
// The row's position is the speed code read from the register, so rows must keep their order and a
// new one may only be appended. Code 2, for example, is 10G on the first generation and 2.5G on
// the second; code 4 is 20G and 10G.
constexpr RegisterSpeed kRegisterSpeeds[] = {
    {HWA_LINK_100_FULL, HWA_LINK_100_FULL},  {HWA_LINK_1000_FULL, HWA_LINK_1000_FULL},
    {HWA_LINK_10G_FULL, HWA_LINK_2500_FULL}, {HWA_LINK_40G_FULL, HWA_LINK_5000_FULL},
    {HWA_LINK_20G_FULL, HWA_LINK_10G_FULL},
};

// The Yonn PHY's autonegotiation registers (MMD 7) and the bits read of each.
constexpr u32 kAnDevice = QUILLO_YONN_AN_DEVICE;
constexpr u32 kAnAdvertisement = QUILLO_YONN_AN_ADVERTISEMENT;
constexpr u32 kAnAdvertisementBits = QUILLO_YONN_AN_ADVERTISEMENT_ALL;
constexpr u32 kAnVendorControl = QUILLO_YONN_AN_EXTENDED;
constexpr u32 kAnVendorControlBits = QUILLO_YONN_AN_EXTENDED_ABILITIES;
constexpr u32 kAnAdvertisementLegacy = QUILLO_YONN_AN_ADVERTISEMENT_LOW;

// The mode of each pattern, first match wins; a pattern value of kAny matches any non-zero value.
constexpr u32 kAny = 0xFFFFFFFF;
struct AutonegRow {
    u32 Advertisement;
    u32 VendorControl;
    u32 Mode;
};
// The two exact rows must stay ahead of the kAny rows. With every bit set in both values the last
// row would match as well and give 3 instead of 5, and the legacy advertisement with no vendor
// bits would fall to the {kAny, 0} row and give 1 instead of 0. The last four rows cover each zero
// and non-zero pairing, so a pair of values finds a row in any case.
constexpr AutonegRow kAutonegModes[] = {
    {kAnAdvertisementBits, kAnVendorControlBits, 5},
    {kAnAdvertisementLegacy, 0, 0},
    {0, 0, 4},
    {0, kAny, 2},
    {kAny, 0, 1},
    {kAny, kAny, 3},
};

// GetMediaType asks a media-present port this often, 100 ms apart, before the firmware has the type.
constexpr u32 kMediaTypeTries = 10;
// Ten queries have nine waits between them, so a module whose type stays unknown costs about 900
// ms plus the time of the queries.
constexpr u32 kMediaTypeRetryMs = 100;

struct MediaRow {
    u32 Firmware;
    u32 Library;
    const char* Message;
};
// The copper row must stay first: the fallback for the external-PHY boards in
// _HwaQuilloGetMediaType takes its message from index 0. Two firmware classes share the fiber
// value.
constexpr MediaRow kMediaTypes[] = {
    {QUILLO_MEDIA_TYPE_CLASS_2, HWA_MEDIA_COPPER, "Media type is copper.\n"},
    {QUILLO_MEDIA_TYPE_CLASS_1, HWA_MEDIA_FIBER, "Media type is fiber.\n"},
    {QUILLO_MEDIA_TYPE_CLASS_4, HWA_MEDIA_FIBER, "Media type is fiber.\n"},
    {QUILLO_MEDIA_TYPE_CLASS_3, HWA_MEDIA_BACKPLANE, "Media type is backplane.\n"},
    {QUILLO_MEDIA_TYPE_CLASS_5, HWA_MEDIA_DIRECT_ATTACH, "Media type is Direct Attach.\n"},
};

// The PHY type bits of the capability record (bits 39-32 from the extension byte) and the physical layer of
// each; several PHY types share a layer.
struct PhysicalLayerRow {
    u32 PhyTypeBit;
    // 64 bits wide because the layers of PHY types 38 and 39 lie above bit 31.
    u64 Layer;
};
// Type bits without a row (12-16, 27-29, 31, 36 and 37) add no layer. Types 10 and 24 both give
// 0x8000, types 11 and 23 both 0x10000.
constexpr PhysicalLayerRow kPhysicalLayers[] = {
    {0, 0x100000},   {1, 0x200},      {2, 0x80},        {3, 0x800},        {4, 0x4000},       {5, 0x1000},
    {6, 0x200000},   {7, 0x400000},   {8, 0x800000},    {9, 0x1000000},    {10, 0x8000},      {11, 0x10000},
    {17, 0x4},       {18, 0x2},       {19, 0x1},        {20, 0x40},        {21, 0x10},        {22, 0x8},
    {23, 0x10000},   {24, 0x8000},    {25, 0x20000},    {26, 0x40000},     {30, 0x80000},     {32, 0x2000000},
    {33, 0x4000000}, {34, 0x8000000}, {35, 0x10000000}, {38, 0x100000000}, {39, 0x200000000},
};

// The boards whose copper port has an external PHY: the firmware may never learn their media type.
bool IsExternalCopperBoard(u16 deviceId) {
    return deviceId == QUILLO_DEV_ID_AQUANTIA_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_A ||
           deviceId == QUILLO_DEV_ID_BIRREL_PHY_B;
}

bool Matches(u32 pattern, u32 value) {
    return pattern == kAny ? value != 0 : value == pattern;
}

} // namespace

u32 _HwaQuilloLinkSpeedOfCode(u32 code) {
    for (const SpeedCode& row : kSpeedCodes) {
        if (row.Code == code) {
            return row.Library;
        }
    }
    return 0;
}

HWA_STATUS _HwaQuilloGetLinkStateFromRegisters(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    HWA_STATUS read = HwaReadMacRegister32(handle, QUILLO_PRTMAC_LINK_STATUS, &value);
    // A device that stopped decoding reads all ones, the link-up bit too: a register that cannot be read
    // is no link.
    if (read == HWA_SUCCESS && value == HWA_PCI_NO_ANSWER_DWORD) {
        // All ones alone does not prove the device is gone, so a second check decides. If it
        // succeeds, the value is decoded below like any other.
        read = _HwaDeviceAnswers(handle);
    }
    if (read != HWA_SUCCESS) {
        // Only these two fields are written on failure; speed and loopback mode keep what the
        // caller put there.
        state->LinkEstablished = 0;
        state->MediaPresent = 0;
        return read;
    }
    // The two fields are only ever raised here, so the record has to arrive cleared, as
    // _HwaQuilloGetLinkState hands it over. Media presence is inferred from link up: a plugged
    // module without link counts as no media on this path.
    if ((value & QUILLO_LINK_STATUS_UP) != 0) {
        state->LinkEstablished = 1;
        state->MediaPresent = 1;
    }
    const u32 code = value >> QUILLO_LINK_STATUS_SPEED_SHIFT & QUILLO_LINK_STATUS_SPEED_MASK;
    state->LinkSpeedDuplex = 0;
    // A code of 5 or more has no row and leaves the speed 0, even with the link up.
    if (code < sizeof(kRegisterSpeeds) / sizeof(kRegisterSpeeds[0])) {
        const bool second = _HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_SECOND_GENERATION);
        state->LinkSpeedDuplex =
            second ? kRegisterSpeeds[code].SecondGeneration : kRegisterSpeeds[code].FirstGeneration;
    }
    // The loopback query is more than a register read: it takes its own hold on the Tools queue
    // and, off the emulation platform, asks the firmware. Its failure leaves "none" in place and
    // does not fail the link state.
    u32 loopback = HWA_LOOPBACK_NONE;
    (void)_HwaQuilloGetLoopbackMode(handle, &loopback);
    state->LoopbackMode = loopback;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetAutonegMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *mode = 0;
    // Other boards succeed with mode 0, the same value the legacy advertisement gives, so a caller
    // cannot tell the two apart by the mode alone.
    if (!_HwaQuilloIsYonnBoard(adapter->DeviceId)) {
        return HWA_SUCCESS;
    }
    u16 value = 0;
    HWA_STATUS status = HwaReadPhyRegister16Ex(handle, kAnDevice, kAnAdvertisement, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Bits outside the mask must go before matching, since the table compares whole values and
    // kAny would take a stray bit for a match.
    const u32 advertisement = value & kAnAdvertisementBits;
    status = HwaReadPhyRegister16Ex(handle, kAnDevice, kAnVendorControl, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 vendorControl = value & kAnVendorControlBits;
    // Advertisement 0 with some vendor bits set, for example, fails the first three rows and stops
    // at {0, kAny}, mode 2.
    for (const AutonegRow& row : kAutonegModes) {
        if (Matches(row.Advertisement, advertisement) && Matches(row.VendorControl, vendorControl)) {
            *mode = row.Mode;
            break;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Cleared before a source is chosen, so a failed queue acquire reports link down and the
    // register path can rely on zeroed fields.
    std::memset(state, 0, sizeof(*state));
    HWA_STATUS status = HWA_SUCCESS;
    if (hw->emulation_platform || (adapter->InitFlags & HWA_INIT_FLAG_EXCLUSIVE) == 0) {
        // Without the Tools queue to itself the adapter reads only what the MAC reports.
        status = _HwaQuilloGetLinkStateFromRegisters(handle, state);
    } else if ((status = _HwaQuilloAcquireToolsAq(handle, TRUE)) == HWA_SUCCESS) {
        state->Size = sizeof(*state);
        hw->get_link_info = 1;
        u8 up = 0;
        if (quillo_get_link_status(hw, &up) != QUILLO_STATUS_OK) {
            // The link information is what the firmware told before: a query that failed is no link.
            HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Couldn't get link info.\n");
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        } else {
            state->LinkEstablished = up;
            state->MediaPresent = (hw->link_info.link_info & QUILLO_LINK_INFO_MEDIA_PRESENT) != 0 ? 1 : 0;
            u32 loopback = HWA_LOOPBACK_NONE;
            (void)_HwaQuilloGetLoopbackMode(handle, &loopback);
            state->LoopbackMode = loopback;
            u32 autoneg = 0;
            // A PHY that cannot be read costs only this field, which stays 0; the link state still
            // succeeds.
            if (_HwaQuilloGetAutonegMode(handle, &autoneg) != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Can't read AutoNegotiation mode.\n");
            }
            state->AutoNegotiationMode = autoneg;
            state->LinkSpeedDuplex = _HwaQuilloLinkSpeedOfCode(hw->link_info.link_speed);
            // _HwaQuilloGetMediaType acquires the Tools queue again while this function holds it,
            // so acquire and release must nest. It may also wait through its retries, which a
            // polling caller feels as a slow answer.
            state->MediaType = _HwaQuilloGetMediaType(handle);
            u32 fec = 0;
            (void)HwaGetFecMode(handle, &fec);
            state->FecMode = fec;
            state->LinkFlowControl = hw->fc_current;
        }
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "Link status: %s, speed: 0x%X, loopback: 0x%X\n",
                        state->LinkEstablished != 0 ? "UP" : "DOWN", state->LinkSpeedDuplex,
                        state->LoopbackMode);
    return status;
}

u32 _HwaQuilloGetMediaType(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    // The acquire comes last so that a bad handle never takes the queue, and this early return has
    // nothing to release.
    if (adapter == NULL || hw == NULL || _HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        return HWA_MEDIA_UNKNOWN;
    }
    const bool externalCopper = IsExternalCopperBoard(adapter->DeviceId);
    quillo_status_code asked = QUILLO_STATUS_OK;
    for (u32 tries = 1;; tries++) {
        quillo_link_status link;
        asked = quillo_aq_get_link_info(hw, TRUE, &link, NULL);
        // The failure test has to come first: link is uninitialized until a query succeeds, and
        // the test below reads its flags.
        if (asked != QUILLO_STATUS_OK || hw->media_type != QUILLO_MEDIA_TYPE_UNKNOWN) {
            break;
        }
        // The firmware learns the type of a module some time after it sees it; a copper PHY's port never
        // gets one.
        if ((link.link_info & QUILLO_LINK_INFO_MEDIA_PRESENT) == 0 || externalCopper ||
            tries == kMediaTypeTries) {
            break;
        }
        HwaDelayMilliseconds(kMediaTypeRetryMs);
    }
    u32 media = HWA_MEDIA_UNKNOWN;
    // After a failed query the answer is unknown even if hw->media_type holds an earlier type, and
    // the copper fallback is skipped too.
    if (asked == QUILLO_STATUS_OK) {
        const char* message = "Media type unknown.\n";
        for (const MediaRow& row : kMediaTypes) {
            if (row.Firmware == hw->media_type) {
                media = row.Library;
                message = row.Message;
                break;
            }
        }
        // The device ID decides only when no row matched; a type the firmware does report wins.
        if (media == HWA_MEDIA_UNKNOWN && externalCopper) {
            media = HWA_MEDIA_COPPER;
            message = kMediaTypes[0].Message;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_MEDIA, "%s", message);
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return media;
}

HWA_STATUS _HwaQuilloGetPhysicalLayer(HWA_ADAPTER_HANDLE handle, u64* physicalLayer) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    quillo_hw* hw = _HwaQuilloLinkHw(handle);
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (physicalLayer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *physicalLayer = 0;
    // Refused before the queue is acquired, with the result already zeroed.
    if (_HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_FIRST_GENERATION_LINK) && hw->emulation_platform) {
        return HWA_NOT_IMPLEMENTED;
    }
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    quillo_phy_capabilities caps;
    if (quillo_aq_get_phy_capabilities(hw, FALSE, TRUE, &caps, NULL) != QUILLO_STATUS_OK) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    } else {
        // The extension byte is widened before the shift, as a 32-bit value cannot be shifted by
        // 32. An extension of 0x01 with phy_type 0x6 sets bits 32, 2 and 1, which the loop turns
        // into 0x2000000 | 0x80 | 0x200 = 0x2000280.
        const u64 types = (u64)caps.phy_type_ext << 32 | caps.phy_type;
        u64 layers = 0;
        for (const PhysicalLayerRow& row : kPhysicalLayers) {
            if ((types >> row.PhyTypeBit & 1) != 0) {
                layers |= row.Layer;
            }
        }
        *physicalLayer = layers;
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}
