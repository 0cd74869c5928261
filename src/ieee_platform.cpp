// IEEE serial test modes of the platform-integrated 10- and 40-gigabit ports: the patterns go into the
// SerDes through the port's registers on the side-band fabric, or into the external PHY on the port's
// I2C bus where there is one.
//
// The PHY debug mode is the 40-gigabit firmware's (taken as the PHY interface ownership): on a port of
// another family the request answers "Not Implemented" and is skipped; a firmware that refuses it ends
// the set-up with its refusal before anything is programmed.
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadevice.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace {

// A port's fabric registers; the second set serves the odd functions.
struct FabricSet {
    u32 c, d, g, w, k, l, m, n;
};
constexpr FabricSet kFirstSet = {0x4E08, 0x4E3C, 0x4E50, 0x4EA8, 0x420C, 0x4224, 0x4264, 0x4294};
constexpr FabricSet kSecondSet = {0x8E08, 0x8E3C, 0x8E50, 0x8EA8, 0x820C, 0x8224, 0x8264, 0x8294};
constexpr u32 kPatternWords = 11;

constexpr u32 kDAmplitude = 0x7F;
constexpr u32 kCPattern = 0x01000000;
constexpr u32 kGGenerator = 0x114;
constexpr u32 kGPrbsSelect = 0x7;
constexpr u32 kLLaneReset = 0x00400000;
constexpr u32 kLLaneRun = 0x00200000;

constexpr u32 kAlternating = 0xAAAAAAAA;

// Fabric port 2's generator.
constexpr u32 kPort2 = 2;
constexpr u32 kPort2Enable = 0x6C;
constexpr u32 kPort2Control = 0x100;
constexpr u32 kPort2Start = 0x104;
constexpr u32 kPort2Lanes = 0x10C;
constexpr u32 kPort2PatternLow = 0x110;
constexpr u32 kPort2PatternHigh = 0x114;

// The external PHY: who answers with its id in register 0, at its two possible addresses.
constexpr u16 kExternalPhyId = 0x03E5;
constexpr u8 kExternalPhyAddresses[] = {0xBE, 0xB0};
constexpr u32 kExternalPhyWriteMilliseconds = 5;

u32 FunctionOf(TEVO_ADAPTER_NODE* node) {
    HWA_DEVICE_LOCATION location{};
    (void)HwaGetAdapterLocation(node->AdapterHandle, &location);
    return HWA_LOCATION_FUNCTION(location.Location);
}

// Read-modify-writes of one fabric port's registers. A read that fails writes nothing: the register's
// other bits are not known.
struct Fabric {
    HWA_ADAPTER_HANDLE h;
    u32 port;

    void Set(u32 reg, u32 value) const { (void)HwaWriteSbOcfabRegister(h, reg, port, value); }
    void Change(u32 reg, u32 clear, u32 set) const {
        u32 value = 0;
        if (HwaReadSbOcfabRegister(h, reg, port, &value) == HWA_SUCCESS) {
            Set(reg, (value & ~clear) | set);
        }
    }
    void Or(u32 reg, u32 set) const { Change(reg, 0, set); }
    void Clear(u32 reg, u32 clear) const { Change(reg, clear, 0); }
};

// The pattern modes both fabric set-ups share: 55 the five-word pattern, 56 the alternating one.
bool FixedPattern(const Fabric& f, const FabricSet& r, u32 mode) {
    if (mode == 55) {
        f.Or(r.g, 0x2800);
        for (u32 i = 0; i < sizeof(kIeeeMode55Pattern) / sizeof(kIeeeMode55Pattern[0]); i++) {
            f.Set(r.w + 4 * i, kIeeeMode55Pattern[i]);
        }
        f.Or(r.g, 0x100);
        return true;
    }
    if (mode == 56) {
        f.Or(r.g, 0x800);
        f.Set(r.w, kAlternating);
        f.Or(r.g, 0x100);
        return true;
    }
    return false;
}

void ClearGenerator(const Fabric& f, const FabricSet& r) {
    f.Clear(r.d, kDAmplitude);
    f.Clear(r.c, kCPattern);
    f.Clear(r.g, kGGenerator);
    for (u32 i = 0; i < kPatternWords; i++) {
        f.Set(r.w + 4 * i, 0);
    }
}

// PRBS selectors of modes 59, 60 and 62; other modes have none.
bool PrbsSelector(u32 mode, u32* selector) {
    switch (mode) {
    case 59:
        *selector = 0;
        return true;
    case 60:
        *selector = 1;
        return true;
    case 62:
        *selector = 3;
        return true;
    default:
        return false;
    }
}

// One external-PHY write, register and value.
struct PhyWrite {
    u16 reg;
    u16 value;
};
constexpr PhyWrite kExternalPattern[] = {
    {0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}, {0x1896, 0x2000},
    {0x1898, 0xFF00}, {0x1899, 0xFF00}, {0x189A, 0x0000}, {0x189B, 0x0000}, {0x189C, 0x0001},
    {0x1896, 0x2002}, {0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022},
};
constexpr PhyWrite kExternalPrbs7[] = {
    {0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}, {0x1896, 0x2040},
    {0x1896, 0x2041}, {0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022},
};
constexpr PhyWrite kExternalPrbs31[] = {
    {0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}, {0x1896, 0x2000},
    {0x1896, 0x2001}, {0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022},
};

} // namespace

HWA_STATUS _IeeeCrandlePavikSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const FabricSet& r = FunctionOf(node) == 1 ? kSecondSet : kFirstSet;
    const Fabric f{h, 0};
    const HWA_STATUS taken = _IeeeSetFirmwarePhyControl(h, 0);
    if (IeeeFirmwareRefused(taken)) {
        return taken;
    }
    (void)HwaRegisterLinkMode(IEEE_LINK_MODE_KR, "KR 10gb Serial No Backplane AN");
    if (record->LinkMode == IEEE_LINK_MODE_KR) {
        f.Set(r.k, 0x40000400);
        f.Or(r.l, kLLaneReset);
        f.Set(r.k, 0xC0000400);
        f.Or(r.l, kLLaneReset);
    }
    ClearGenerator(f, r);
    u32 selector = 0;
    if (!FixedPattern(f, r, mode)) {
        if (mode == 57) {
            f.Set(r.c, 0);
            f.Set(r.d, 0);
            f.Or(r.d, 8);
            f.Or(r.c, kCPattern);
        } else if (PrbsSelector(mode, &selector)) {
            f.Or(r.m, 0x100);
            f.Set(r.n, 0x00120100);
            f.Change(r.g, kGPrbsSelect, selector);
            f.Or(r.g, 0x10);
        }
    }
    f.Or(r.l, kLLaneRun);
    return HWA_SUCCESS;
}

HWA_STATUS _IeeePelmarkPavikxSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD*) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 function = FunctionOf(node);
    const FabricSet& r = function == 1 || function == 3 ? kSecondSet : kFirstSet;
    const Fabric f{h, function == 2 || function == 3 ? 1u : 0u};
    const HWA_STATUS taken = _IeeeSetFirmwarePhyControl(h, 0);
    if (IeeeFirmwareRefused(taken)) {
        return taken;
    }
    f.Set(r.k, 0x40048400);
    f.Or(r.l, kLLaneReset);
    ClearGenerator(f, r);
    u32 selector = 0;
    if (!FixedPattern(f, r, mode)) {
        if (mode == 57) {
            f.Clear(r.c, kCPattern);
            f.Set(r.d, 8);
            f.Or(r.c, kCPattern);
        } else if (PrbsSelector(mode, &selector)) {
            f.Clear(r.g, kGPrbsSelect);
            if (selector != 0) {
                f.Or(r.g, selector);
            }
            f.Or(r.g, 0x10);
            f.Clear(r.c, kCPattern);
        }
    }
    const HWA_STATUS again = _IeeeSetFirmwarePhyControl(h, 0);
    return IeeeFirmwareRefused(again) ? again : HWA_SUCCESS;
}

HWA_STATUS _IeeeFindInphiPhy(TEVO_ADAPTER_NODE* node, u8* address) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Each read takes the PHY interface from the firmware for itself unless a test already holds it.
    for (u8 candidate : kExternalPhyAddresses) {
        u16 id = 0;
        if (HwaReadI2CCombined(node->AdapterHandle, 0, &id, candidate) == HWA_SUCCESS &&
            id == kExternalPhyId) {
            *address = candidate;
            return HWA_SUCCESS;
        }
    }
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _IeeeInPhiSetupTest(TEVO_ADAPTER_NODE* node, u32 mode, IEEE_TEST_RECORD* record) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const HWA_STATUS taken = _IeeeSetFirmwarePhyControl(h, 0);
    if (IeeeFirmwareRefused(taken)) {
        return taken;
    }
    // The PHY stays the host's for the whole test (the writes share the ownership); the stop gives it back.
    const PhyWrite* writes = NULL;
    u32 count = 0;
    switch (mode) {
    case 57:
    case 70:
        writes = kExternalPattern;
        count = sizeof(kExternalPattern) / sizeof(kExternalPattern[0]);
        break;
    case 59:
        writes = kExternalPrbs7;
        count = sizeof(kExternalPrbs7) / sizeof(kExternalPrbs7[0]);
        break;
    case 62:
        writes = kExternalPrbs31;
        count = sizeof(kExternalPrbs31) / sizeof(kExternalPrbs31[0]);
        break;
    default:
        return HWA_SUCCESS;
    }
    // The first failed write is the result: the PHY then holds only part of the sequence.
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS written =
            HwaWriteI2CCombined(h, writes[i].reg, writes[i].value, record->ExternalPhyAddress);
        HwaDelayMilliseconds(kExternalPhyWriteMilliseconds);
        if (status == HWA_SUCCESS) {
            status = written;
        }
    }
    return status;
}

HWA_STATUS _IeeeCrandlePavikPort2SetupTest(TEVO_ADAPTER_NODE* node, u32 mode) {
    const Fabric f{node->AdapterHandle, kPort2};
    f.Set(kPort2Enable, 1);
    switch (mode) {
    case 53:
    case 54:
    case 55:
    case 56:
        if (mode == 53) {
            f.Set(kPort2Control, 0xBF000000);
        } else if (mode == 54) {
            f.Set(kPort2Control, 0xAF000000);
        } else {
            f.Set(kPort2Control, 0x8F000000);
            f.Set(kPort2PatternLow, mode == 55 ? 0x3E0F83E0 : 0x2AAAAAAA);
            f.Set(kPort2PatternHigh, mode == 55 ? 0x3E0 : 0x2AA);
        }
        f.Set(kPort2Start, 0x8F000800);
        f.Set(kPort2Lanes, 0xF00003FF);
        break;
    case 60:
        f.Set(kPort2Control, 0x8F000000);
        // The lanes come up one group at a time.
        for (u32 lanes : {0xF00000AAu, 0xF00300AAu, 0xF00310AAu, 0xF00330AAu, 0xF00370AAu, 0xF003F0AAu}) {
            f.Set(kPort2Lanes, lanes);
        }
        f.Set(kPort2Start, 0x8F000800);
        f.Set(kPort2Lanes, 0xF003F0AA);
        break;
    default:
        break;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _IeeeCrandlePavikStopTest(TEVO_ADAPTER_NODE* node) {
    const Fabric f{node->AdapterHandle, kPort2};
    f.Set(kPort2Enable, 0);
    f.Set(kPort2Lanes, 0);
    f.Set(kPort2Start, 0);
    f.Set(kPort2Control, 0);
    f.Set(kPort2Start, 0xF000);
    f.Set(kPort2Start, 0);
    return HWA_SUCCESS;
}
