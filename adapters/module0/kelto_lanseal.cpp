// The Lanseal engine of the gigabit adapter: its default test configuration, the programming of one
// fixed secure channel from that configuration, turning it off, and whether the part has the engine.
//
// The configuration lives in the adapter's offload test data (HWA_LANSEAL_CONFIG, kelto_i.h). Key words
// go to the hardware through the adapter's register slot itself, never through the public register
// calls, whose trace (pushed on here at the register-write mask) would print them.
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_txrx.h"
#include "devicegen_i.h"
#include "shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kLansealMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr u32 kRegB314Value = 1u;
constexpr u32 kRegB330Value = 0x01000000u;
// Receive-address entry 0 of the hub test device while the engine is programmed.
constexpr u8 kTestDeviceAddress[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

// Defaults of the test channel.
constexpr u32 kDefaultEnableMode = 2;
constexpr u32 kDefaultThreshold = 0x00FFFFFFu;
constexpr u32 kDefaultIdentifier = 1;
constexpr u32 kDefaultOption = 1;

HWA_LANSEAL_CONFIG LoadConfig(const HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_LANSEAL_CONFIG cfg;
    std::memcpy(&cfg, adapter->OffloadTestData, sizeof cfg);
    return cfg;
}

void StoreConfig(HWA_ADAPTER_STRUCTURE* adapter, const HWA_LANSEAL_CONFIG& cfg) {
    std::memcpy(adapter->OffloadTestData, &cfg, sizeof cfg);
}

// Key material: straight to the register slot, so that no trace prints it.
void WriteKey(HWA_ADAPTER_HANDLE handle, u32 first, const u32 (&key)[4]) {
    for (u32 i = 0; i < VESK_LSEAL_KEY_WORDS; i++) {
        _HwaWriteMacRegQuiet(handle, first + 4 * i, key[i]);
    }
}

u32 ByteReversed(u32 value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

void FillDefaults(HWA_ADAPTER_HANDLE handle, HWA_LANSEAL_CONFIG& cfg) {
    std::memset(&cfg, 0, sizeof cfg);
    cfg.SecondBlockEnableMode = kDefaultEnableMode;
    cfg.FirstBlockEnableMode = kDefaultEnableMode;
    cfg.FirstBlockFlag = 1;
    cfg.SecondBlockFlagA = 0;
    cfg.Threshold = kDefaultThreshold;
    cfg.FirstBlockOption = kDefaultOption;
    cfg.FirstIdentifier = kDefaultIdentifier;
    cfg.SecondIdentifier = kDefaultIdentifier;
    cfg.SecondBlockMode[0] = 0;
    cfg.SecondBlockOption = kDefaultOption;
    cfg.SecondBlockFlagB = 1;
    // The same test key in both blocks, from the library setting (never printed).
    HWA_IPSEC_TEST_KEY key;
    if (HwaGetIpSecTestKey(&key) == HWA_SUCCESS) {
        std::memcpy(cfg.FirstKey, key.Key, sizeof cfg.FirstKey);
        std::memcpy(cfg.SecondKey, key.Key, sizeof cfg.SecondKey);
    }
    std::memset(&key, 0, sizeof key);
    u8 mac[6] = {};
    (void)HwaReadAdapterMacAddress(handle, mac);
    cfg.StationAddressLow = (u32)mac[0] | (u32)mac[1] << 8 | (u32)mac[2] << 16 | (u32)mac[3] << 24;
    cfg.StationAddressHigh = (u32)mac[4] | (u32)mac[5] << 8;
}

void Program(HWA_ADAPTER_STRUCTURE* adapter, HWA_ADAPTER_HANDLE handle, const HWA_LANSEAL_CONFIG& cfg) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HwaMaskedDebugPrint(kLansealMask, "Initializing Lanseal configuration settings:\n");
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(kLansealMask, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_JUMBO_WORKAROUND)) {
        (void)_HwaKeltoSetJumboFramesWorkaround(handle, FALSE);
    }
    if (adapter->DeviceId == VESK_DEV_ID_HUB_TEST_F0FC) {
        _HwaWriteMacReg(handle, VESK_CTRL_EXT,
                        _HwaReadMacReg(handle, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_LANSEAL_BIT12);
    }

    // The transmit block's control. The threshold is a 32-bit value of which bits 31:8 are taken as they
    // stand; the record keeps its value, so every programming writes the same threshold (shifting the
    // stored field down at each programming would lose eight bits of it every time).
    u32 control = 0;
    if ((cfg.FirstBlockEnableMode & VESK_LSEAL_TX_CTRL_MODE_MASK) != 0) {
        control |= cfg.FirstBlockEnableMode & VESK_LSEAL_TX_CTRL_MODE_MASK;
    }
    if (cfg.FirstBlockFlag == 1) {
        control |= VESK_LSEAL_TX_CTRL_FLAG;
    }
    if (mac == HWA_KELTO_MAC_G118) {
        control |= VESK_LSEAL_TX_CTRL_G118;
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Regvalue %x\n", control);
    }
    control |= cfg.Threshold & VESK_LSEAL_TX_CTRL_THRESHOLD_MASK;
    _HwaWriteMacReg(handle, VESK_LSEAL_TX_CTRL, control);

    if (adapter->DeviceId == VESK_DEV_ID_HUB_TEST_F0FC) {
        u8 address[6];
        std::memcpy(address, kTestDeviceAddress, sizeof address);
        (void)_HwaKeltoSetReceiveAddress(handle, address, 0);
    }

    u8 station[6] = {};
    (void)HwaReadAdapterMacAddress(handle, station);
    _HwaWriteMacReg(handle, VESK_LSEAL_TX_ADDR_LOW,
                    (u32)station[0] | (u32)station[1] << 8 | (u32)station[2] << 16 | (u32)station[3] << 24);
    _HwaWriteMacReg(handle, VESK_LSEAL_TX_ADDR_HIGH, (u32)station[4] | (u32)station[5] << 8);

    u32 options = _HwaReadMacReg(handle, VESK_LSEAL_TX_OPTIONS) | VESK_LSEAL_TX_OPTIONS_BIT3;
    options = cfg.FirstBlockOption == 2 ? options | VESK_LSEAL_TX_OPTIONS_BIT4
                                        : options & ~VESK_LSEAL_TX_OPTIONS_BIT4;
    _HwaWriteMacReg(handle, VESK_LSEAL_TX_OPTIONS, options);

    _HwaWriteMacReg(handle, VESK_LSEAL_TX_ID1, ByteReversed(cfg.FirstIdentifier));
    _HwaWriteMacReg(handle, VESK_LSEAL_TX_ID2, ByteReversed(cfg.SecondIdentifier));
    WriteKey(handle, VESK_LSEAL_TX_KEY, cfg.FirstKey);

    u32 rxControl = _HwaReadMacReg(handle, VESK_LSEAL_RX_CTRL) | VESK_LSEAL_RX_CTRL_BITS54 |
                    (cfg.SecondBlockFlagA == 1 ? VESK_LSEAL_RX_CTRL_FLAG_A : 0u);
    rxControl = (rxControl & ~VESK_LSEAL_RX_CTRL_MODE_MASK) |
                ((cfg.SecondBlockEnableMode << VESK_LSEAL_RX_CTRL_MODE_SHIFT) & VESK_LSEAL_RX_CTRL_MODE_MASK);
    rxControl = cfg.SecondBlockFlagB == 1 ? rxControl | VESK_LSEAL_RX_CTRL_FLAG_B
                                          : rxControl & ~VESK_LSEAL_RX_CTRL_FLAG_B;
    _HwaWriteMacReg(handle, VESK_LSEAL_RX_CTRL, rxControl);

    // The station address high half keeps to bits 15:0 so that it cannot spill into the extension.
    _HwaWriteMacReg(handle, VESK_LSEAL_RX_ADDR_LOW, cfg.StationAddressLow);
    _HwaWriteMacReg(handle, VESK_LSEAL_RX_ADDR_HIGH,
                    cfg.StationAddressExtension << 16 | (cfg.StationAddressHigh & 0xFFFFu));

    _HwaWriteMacReg(handle, VESK_LSEAL_RX_MODE,
                    (cfg.SecondBlockMode[0] & VESK_LSEAL_RX_MODE_MASK) |
                        (cfg.SecondBlockOption == 1 ? VESK_LSEAL_RX_MODE_OPTION : 0u));
    _HwaWriteMacReg(handle, VESK_LSEAL_RX_REG_B314, kRegB314Value);
    _HwaWriteMacReg(handle, VESK_LSEAL_RX_REG_B330, kRegB330Value);
    WriteKey(handle, VESK_LSEAL_RX_KEY, cfg.SecondKey);

    (void)HwaPopDebugMaskIfEnabled(kLansealMask, depth);
    HwaMaskedDebugPrint(kLansealMask, "Lanseal initialization complete.\n");
}

} // namespace

BOOLEAN _HwaKeltoIsLansealSupported(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    return _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_LANSEAL);
}

HWA_STATUS _HwaKeltoSetDefaultLansealConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_LANSEAL_CONFIG cfg;
    FillDefaults(handle, cfg);
    StoreConfig(adapter, cfg);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetupLanseal(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, u8 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (loadDefaults) {
        HWA_LANSEAL_CONFIG cfg;
        FillDefaults(handle, cfg);
        StoreConfig(adapter, cfg);
        std::memset(&cfg, 0, sizeof cfg);
    }
    if (enable == 1) {
        HWA_LANSEAL_CONFIG cfg = LoadConfig(adapter);
        if (cfg.KeepAsProgrammed == 0) {
            Program(adapter, handle, cfg);
        }
        std::memset(&cfg, 0, sizeof cfg);
    } else if (enable == 0) {
        _HwaStopLansealEngines(handle, VESK_LSEAL_TX_CTRL, VESK_LSEAL_TX_CTRL_MODE_MASK, VESK_LSEAL_RX_CTRL,
                               VESK_LSEAL_RX_CTRL_MODE_MASK);
    }
    return HWA_SUCCESS;
}
