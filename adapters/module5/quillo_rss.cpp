// Module 5 glue: receive-side scaling on the main VSI and the port address's filter (quillo_rss.h).
#include "quillo_rss.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_mactypes.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_aq_misc.h"
#include "shared/quillo_aq_switch.h"
#include "shared/quillo_regs.h"
#include "shared/quillo_rx_ctl.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
constexpr HWA_DEBUG_MASK kFilterMask = HWA_DEBUG_LINK;
constexpr HWA_DEBUG_MASK kVsiErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_START_STOP_RESET;

// The default hash key: the 40-byte sample key of the published RSS hash definition, then zeros up to the
// 52 bytes the hardware holds.
constexpr u8 kDefaultKey[QUILLO_RSS_KEY_BYTES] = {
    0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43,
    0xA3, 0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB,
    0x2D, 0xA3, 0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01,
    0xFA, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
};
static_assert(QUILLO_RSS_KEY_BYTES == 4 * QUILLO_RSS_KEY_WORDS, "the key registers hold the whole key");

// The registers hold 512 entries: a larger table size from the firmware's capabilities is cut to them, so
// that the table never runs into the key registers behind it.
constexpr u32 kTableEntries = QUILLO_RSS_LUT_REGISTERS * QUILLO_RSS_LUT_ENTRIES_PER_REGISTER;

// The main VSI's queue mapping: the section that carries it, and its word (first queue in bits 8:0, the
// base-2 logarithm of the queue count in bits 11:9).
constexpr u16 kVsiSectionQueueMapping = 0x0040;
constexpr u16 kQueueMapFirstQueueMask = 0x01FF;
constexpr u16 kQueueMapCountShift = 9;
constexpr u16 kQueueMapCountMask = 0x0E00;
constexpr u16 kQueueCountLog2 = 3;
static_assert(1u << kQueueCountLog2 == HWA_QUILLO_RSS_QUEUES, "the mapping spreads over the RSS queues");

// The MAC/VLAN element that removes the port address's filter.
constexpr u32 kAddressBytes = 6;

u32 TableEntries(u32 tableSize) {
    return tableSize < kTableEntries ? tableSize : kTableEntries;
}

u16 Get16(const u8* bytes) {
    return (u16)(bytes[0] | bytes[1] << 8);
}
void Put16(u8* bytes, u16 value) {
    bytes[0] = (u8)value;
    bytes[1] = (u8)(value >> 8);
}

bool RssCapable(const HWA_QUILLO_ADAPTER_HEAD* head, const char* name) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", name);
    if (!head->hw.dev_caps.rss) {
        HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "RSS is not supported by this device.\n");
        return false;
    }
    return true;
}

// One firmware command with the Tools admin queue held: its shared-code status (a generic failure when the
// queue cannot be held).
template <class Command> quillo_status_code FirmwareCommand(HWA_ADAPTER_HANDLE handle, Command command) {
    quillo_status_code result = QUILLO_STATUS_FAILURE;
    (void)_HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        result = command(hw);
        return HWA_SUCCESS;
    });
    return result;
}

// Both hash-enable words, through the firmware where it takes them.
void WriteHashEnables(HWA_ADAPTER_HANDLE handle, u32 first, u32 second) {
    (void)_HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        quillo_write_rx_ctl(hw, QUILLO_RSS_HASH_ENABLE_0, first);
        quillo_write_rx_ctl(hw, QUILLO_RSS_HASH_ENABLE_1, second);
        return HWA_SUCCESS;
    });
}

// The main VSI's properties as the firmware holds them, for the queue mapping.
HWA_STATUS ReadMainVsi(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head, quillo_vsi_context* vsi) {
    *vsi = head->access.MainVsiContext;
    const quillo_status_code read =
        FirmwareCommand(handle, [&](quillo_hw* hw) { return quillo_aq_get_vsi_params(hw, vsi); });
    if (read != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kVsiErrorMask, "Error - failed to setup VSI loopback (SC %d)\n", read);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

// Maps the main VSI onto the RSS queues from queue 0.
HWA_STATUS MapMainVsiQueues(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head, quillo_vsi_context vsi) {
    // The stored properties take the mapping only once the firmware has it: a refused write would
    // otherwise reach the device with the next update that writes them.
    Put16(vsi.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, kVsiSectionQueueMapping);
    u16 mapping = Get16(vsi.info + QUILLO_VSI_PROP_QUEUE_MAPPING_BYTE);
    mapping = (u16)(mapping & ~(kQueueMapFirstQueueMask | kQueueMapCountMask));
    mapping = (u16)(mapping | kQueueCountLog2 << kQueueMapCountShift);
    Put16(vsi.info + QUILLO_VSI_PROP_QUEUE_MAPPING_BYTE, mapping);
    const quillo_status_code sent =
        FirmwareCommand(handle, [&](quillo_hw* hw) { return quillo_aq_update_vsi_params(hw, &vsi, NULL); });
    if (sent != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kVsiErrorMask, "ERROR: failed to map the VSI's RSS queues (SC %d)\n", sent);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    head->access.MainVsiContext = vsi;
    return HWA_SUCCESS;
}

// What the set-up changes, as it was before it: put back when the firmware refuses a later step, so that a
// failed set-up leaves the key, the table, the hash enables and the filter control as they were.
struct RssSettings {
    u32 control;
    u32 hash[2];
    u8 key[QUILLO_RSS_KEY_BYTES];             // the firmware's key of the main VSI
    u32 keyRegisters[QUILLO_RSS_KEY_WORDS];   // the key registers
    u32 lutRegisters[QUILLO_RSS_LUT_REGISTERS]; // the PF's table
};

HWA_STATUS ReadRssSettings(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head, bool firmware,
                           RssSettings* out) {
    std::memset(out, 0, sizeof *out);
    (void)HwaReadMacRegister32(handle, QUILLO_PF_FILTER_CONTROL, &out->control);
    (void)_HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        out->hash[0] = quillo_read_rx_ctl(hw, QUILLO_RSS_HASH_ENABLE_0);
        out->hash[1] = quillo_read_rx_ctl(hw, QUILLO_RSS_HASH_ENABLE_1);
        return HWA_SUCCESS;
    });
    for (u32 i = 0; i < QUILLO_RSS_KEY_WORDS; i++) {
        (void)HwaReadMacRegister32(handle, QUILLO_RSS_KEY + QUILLO_RSS_LUT_STRIDE * i, &out->keyRegisters[i]);
    }
    for (u32 i = 0; i < QUILLO_RSS_LUT_REGISTERS; i++) {
        (void)HwaReadMacRegister32(handle, QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * i, &out->lutRegisters[i]);
    }
    if (!firmware) {
        return HWA_SUCCESS;
    }
    const u16 vsi = head->access.MainVsiContext.vsi_number;
    const quillo_status_code read =
        FirmwareCommand(handle, [&](quillo_hw* hw) { return quillo_aq_get_rss_key(hw, vsi, out->key); });
    if (read != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: failed to read RSS Key (SC %d)\n", read);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

// Puts the settings back, best effort: the firmware's key and table through the firmware where it holds
// them, the registers otherwise.
void PutBackRssSettings(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_HEAD* head, bool firmware,
                        RssSettings* before) {
    WriteHashEnables(handle, before->hash[0], before->hash[1]);
    if (firmware) {
        const u16 vsi = head->access.MainVsiContext.vsi_number;
        const u32 entries = TableEntries(head->hw.dev_caps.rss_table_size);
        u8 table[QUILLO_RSS_LUT_REGISTERS * QUILLO_RSS_LUT_ENTRIES_PER_REGISTER];
        for (u32 i = 0; i < entries; i++) {
            table[i] = (u8)(before->lutRegisters[i / QUILLO_RSS_LUT_ENTRIES_PER_REGISTER] >>
                            8 * (i % QUILLO_RSS_LUT_ENTRIES_PER_REGISTER));
        }
        if (FirmwareCommand(handle, [&](quillo_hw* hw) { return quillo_aq_set_rss_key(hw, vsi, before->key); }) !=
                QUILLO_STATUS_OK ||
            (entries != 0 && FirmwareCommand(handle, [&](quillo_hw* hw) {
                                 return quillo_aq_set_rss_lut(hw, vsi, TRUE, table, (u16)entries);
                             }) != QUILLO_STATUS_OK)) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: failed to restore the RSS Key and LUT\n");
        }
    } else {
        for (u32 i = 0; i < QUILLO_RSS_KEY_WORDS; i++) {
            (void)HwaWriteMacRegister32(handle, QUILLO_RSS_KEY + QUILLO_RSS_LUT_STRIDE * i, before->keyRegisters[i]);
        }
        for (u32 i = 0; i < QUILLO_RSS_LUT_REGISTERS; i++) {
            (void)HwaWriteMacRegister32(handle, QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * i, before->lutRegisters[i]);
        }
    }
    (void)HwaWriteMacRegister32(handle, QUILLO_PF_FILTER_CONTROL, before->control);
}

} // namespace

// ---- the operations of the table --------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!RssCapable(head, "_HwaQuilloGetRssHwSpecs")) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (queueCount == NULL || tableSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *tableSize = head->hw.dev_caps.rss_table_size;
    *queueCount = HWA_QUILLO_RSS_QUEUES;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetupRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!RssCapable(head, "_HwaQuilloSetupRss")) {
        return HWA_NOT_IMPLEMENTED;
    }
    quillo_hw* hw = &head->hw;
    if (!enable) {
        WriteHashEnables(handle, 0, 0);
        return HWA_SUCCESS;
    }
    // Everything the set-up needs from the firmware is read before anything is changed; a step the
    // firmware refuses after that puts back what the steps before it changed.
    const bool firmware = _HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_RSS_THROUGH_FIRMWARE);
    quillo_vsi_context vsi;
    HWA_STATUS status = ReadMainVsi(handle, head, &vsi);
    if (status != HWA_SUCCESS) {
        return status;
    }
    RssSettings before;
    status = ReadRssSettings(handle, head, firmware, &before);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 control = hw->dev_caps.rss_table_size == QUILLO_RSS_LUT_512_ENTRIES
                            ? before.control | QUILLO_PFQF_CTL_SELECTOR
                            : before.control & ~QUILLO_PFQF_CTL_SELECTOR;
    (void)HwaWriteMacRegister32(handle, QUILLO_PF_FILTER_CONTROL, control);
    status = firmware ? _HwaQuilloSetDefaultRssByAq(handle) : _HwaQuilloSetDefaultRssRegisters(handle);
    if (status == HWA_SUCCESS) {
        WriteHashEnables(handle, QUILLO_RSS_HASH_DEFAULT_0, QUILLO_RSS_HASH_DEFAULT_1);
        status = MapMainVsiQueues(handle, head, vsi);
    }
    if (status != HWA_SUCCESS) {
        PutBackRssSettings(handle, head, firmware, &before);
        return status;
    }
    // Queue 0 takes part in the spreading: it is set up afresh by whoever receives next.
    (void)HwaDisableRxQueue(handle, 0);
    (void)HwaFreeReceiveResourcesPerQueue(handle, 0);
    return HWA_SUCCESS;
}

u32 _HwaQuilloGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    const u32 reg = QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * ((index / QUILLO_RSS_LUT_ENTRIES_PER_REGISTER) %
                                                              QUILLO_RSS_LUT_REGISTERS);
    u32 value = 0;
    (void)HwaReadMacRegister32(handle, reg, &value);
    return (value >> (8 * (index % QUILLO_RSS_LUT_ENTRIES_PER_REGISTER))) & 0xFFu;
}

// ---- the default key and table ----------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetDefaultRssRegisters(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    for (u32 i = 0; i < QUILLO_RSS_KEY_WORDS; i++) {
        const u8* word = kDefaultKey + 4 * i;
        const u32 value = (u32)word[0] | (u32)word[1] << 8 | (u32)word[2] << 16 | (u32)word[3] << 24;
        (void)HwaWriteMacRegister32(handle, QUILLO_RSS_KEY + QUILLO_RSS_LUT_STRIDE * i, value);
    }
    // Four entries a register, lowest byte first: 0 1 2 3, then 4 5 6 7, and again.
    const u32 registers =
        TableEntries(head->hw.dev_caps.rss_table_size) / QUILLO_RSS_LUT_ENTRIES_PER_REGISTER;
    for (u32 i = 0; i < registers; i++) {
        const u32 first = (i * QUILLO_RSS_LUT_ENTRIES_PER_REGISTER) % HWA_QUILLO_RSS_QUEUES;
        const u32 value = first | (first + 1) << 8 | (first + 2) << 16 | (first + 3) << 24;
        (void)HwaWriteMacRegister32(handle, QUILLO_RSS_LUT + QUILLO_RSS_LUT_STRIDE * i, value);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetDefaultRssByAq(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u16 vsi = head->access.MainVsiContext.vsi_number;
    u8 key[QUILLO_RSS_KEY_BYTES];
    std::memcpy(key, kDefaultKey, sizeof key);
    quillo_status_code result =
        FirmwareCommand(handle, [&](quillo_hw* hw) { return quillo_aq_set_rss_key(hw, vsi, key); });
    if (result != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: failed to setup RSS Key (SC %d)\n", result);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    const u32 entries = TableEntries(head->hw.dev_caps.rss_table_size);
    u8* table = entries != 0 ? static_cast<u8*>(HwaAllocateMemory(entries, __FILE__, __LINE__)) : NULL;
    if (table == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    for (u32 i = 0; i < entries; i++) {
        table[i] = (u8)(i % HWA_QUILLO_RSS_QUEUES);
    }
    result = FirmwareCommand(
        handle, [&](quillo_hw* hw) { return quillo_aq_set_rss_lut(hw, vsi, TRUE, table, (u16)entries); });
    HwaFreeMemory(table, __FILE__, __LINE__);
    if (result != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: failed to setup RSS LUT (SC %d)\n", result);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

// ---- the port address's filter ----------------------------------------------------------------------------

void _HwaQuilloRemoveMacSaDaFilter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloRemoveMacSaDaFilter");
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return;
    }
    if (_HwaQuilloGetSwitchConfiguration(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFilterMask, "ERROR: can't read switch configuration\n");
        return;
    }
    u8 address[kAddressBytes] = {};
    if (HwaReadAdapterMacAddress(handle, address) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFilterMask, "ERROR: can't read MAC address from device\n");
        return;
    }
    quillo_macvlan_element element;
    std::memset(&element, 0, sizeof element);
    std::memcpy(element.mac_addr, address, kAddressBytes);
    element.flags = QUILLO_MACVLAN_PERFECT_MATCH;
    const u16 seid = (u16)head->access.MainVsiSeid;
    if (FirmwareCommand(handle, [&](quillo_hw* hw) {
            return quillo_aq_remove_macvlan(hw, seid, &element, 1, NULL);
        }) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kFilterMask, "ERROR: can't remove MAC/VLAN filter\n");
    }
}
