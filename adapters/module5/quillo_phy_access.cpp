// The adapter's PHY register operations (quillo_phy_access.h).
#include "quillo_phy_access.h"

#include "device_api.h"
#include "device_api2.h"
#include "extphy/cortina_eeprom.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_mactypes.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_phy.h"

namespace {

// A flaky MDIO path is read this often at most, this far apart, until two answers agree.
constexpr u32 kSafeReads = 3;
// The pause follows every read that has not yet been confirmed, the last one included, so three
// differing answers cost 1500 ms in pauses.
constexpr u32 kSafeReadWaitMs = 500;

// The Cortina PHY keeps its id in one register of page 0; the others in registers 2 and 3 of device 1.
constexpr u32 kCortinaIdDevice = 0;
// This register number does not fit in eight bits, so it has to travel as the u32 register
// argument.
constexpr u32 kCortinaIdRegister = 0x19F;
constexpr u32 kPhyIdHighRegister = 2;
constexpr u32 kPhyIdLowRegister = 3;

// The two firmware routes use the same admin-queue command; they differ in whether the command
// also names the MDIO interface.
enum class Route { FirmwareNamingInterface, Firmware, Mdio };

// These are the parts of a PHY register command that depend on the board and the route. The
// device, register and value are passed separately, so one constant record can serve every call
// for a board.
struct FirmwareAccess {
    u8 Select;
    // Interface counts only when this is TRUE; the code here sets it to 0 otherwise.
    BOOLEAN NameInterface;
    u8 Interface;
    const char* AcquireFailure; // NULL: the Tools queue's failure goes without a message
};

u8 MdioInterface(const quillo_hw* hw) {
    return static_cast<u8>(hw->func_caps.mdio_port_num);
}

// A first-generation controller whose firmware (6.0 and later) reaches the PHY registers for the host.
bool FirmwareReachesPhy(HWA_ADAPTER_STRUCTURE* adapter, const quillo_hw* hw) {
    // Both conditions are needed: the controller type must have the capability, and the firmware
    // it runs must be new enough to serve the command.
    return _HwaQuilloMacHas(static_cast<u32>(adapter->MacType), HWA_QUILLO_CAP_FIRMWARE_PHY_REGISTERS) &&
           quillo_fw_version(hw) >= QUILLO_PHY_AQ_FIRMWARE;
}

// The order of the tests matters: a new enough firmware interface wins for every board, and the
// two boards excluded below are excluded from the older firmware route only. Whatever matches
// neither test goes over MDIO.
Route RouteOf(HWA_ADAPTER_STRUCTURE* adapter, const quillo_hw* hw) {
    if (quillo_api_version(hw) >= QUILLO_PHY_AQ_INTERFACE_API) {
        return Route::FirmwareNamingInterface;
    }
    // The firmware of these boards drives their PHY itself and does not serve the host's requests.
    if (FirmwareReachesPhy(adapter, hw) && adapter->DeviceId != QUILLO_DEV_ID_AQUANTIA_PHY &&
        adapter->DeviceId != QUILLO_DEV_ID_BIRREL_PHY_A) {
        return Route::Firmware;
    }
    return Route::Mdio;
}

// The interface number is filled in only for the route that names it. The message pointer is
// stored, not copied, so it must outlive the record; the callers pass string constants or NULL.
FirmwareAccess ExternalPhyAccess(Route route, const quillo_hw* hw, const char* acquireFailure) {
    const bool named = route == Route::FirmwareNamingInterface;
    return {QUILLO_PHY_SELECT_EXTERNAL, static_cast<BOOLEAN>(named ? TRUE : FALSE),
            named ? MdioInterface(hw) : u8{0}, acquireFailure};
}

constexpr const char* kAquireFailure = "ERROR: Failed to aquire Tool AQ.\n";
constexpr const char* kAcquireFailure = "ERROR: Failed to acquire Tool AQ.\n";

// A caller that gets success owes one release of the Tools queue; after any other status there is
// nothing to give back.
HWA_STATUS AcquireTools(HWA_ADAPTER_HANDLE handle, const FirmwareAccess& access) {
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS && access.AcquireFailure != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "%s", access.AcquireFailure);
    }
    return acquired;
}

// One PHY register command under a Tools admin-queue reference; the queue is given back whatever the
// command did. The commands never allow the PHY's page to change.
HWA_STATUS FirmwareRead(HWA_ADAPTER_HANDLE handle, quillo_hw* hw, const FirmwareAccess& access, u32 device,
                        u32 reg, u16* value) {
    const HWA_STATUS acquired = AcquireTools(handle, access);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    // The command delivers 32 bits, so it writes to a local, and the caller's value receives the
    // low 16 bits only after success: 0x00011234 would come back as 0x1234.
    u32 data = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (quillo_aq_get_phy_register(hw, access.Select, static_cast<u8>(device), FALSE, access.NameInterface,
                                   access.Interface, reg, &data, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: can't read PHY register via AQ command.\n");
        // Any failure of the command is reduced to this one status. The function does not return
        // here, so that the queue is still released below.
        status = HWA_INVALID_PHY_REGISTER;
    } else {
        *value = static_cast<u16>(data);
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

// This mirrors FirmwareRead: acquire, one command, release on both outcomes. The result is the
// command's, since the release's own status is dropped.
HWA_STATUS FirmwareWrite(HWA_ADAPTER_HANDLE handle, quillo_hw* hw, const FirmwareAccess& access, u32 device,
                         u32 reg, u16 value) {
    const HWA_STATUS acquired = AcquireTools(handle, access);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (quillo_aq_set_phy_register(hw, access.Select, static_cast<u8>(device), FALSE, access.NameInterface,
                                   access.Interface, reg, value, NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: can't write PHY register via AQ command.\n");
        status = HWA_INVALID_PHY_REGISTER;
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

// The value is read only on success, because after a failure it may never have been set. Callers
// have checked the pointer for NULL before they get here.
void ReadDone(const char* name, u32 device, u32 reg, const u16* value, HWA_STATUS status) {
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "PHY register read: %02X.%04X = %04X\n", device, reg,
                            static_cast<u32>(*value));
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting %s - status 0x%08X\n", name, status);
}

// The write is traced before it is attempted, so this line in the log does not show that the
// register was changed; the status printed by WriteDone does.
void WriteStarts(u32 device, u32 reg, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "PHY register write: %02X.%04X = %04X\n", device, reg,
                        static_cast<u32>(value));
}

void WriteDone(const char* name, HWA_STATUS status) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting %s - status 0x%08X\n", name, status);
}

} // namespace

HWA_STATUS _HwaQuilloReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    return _HwaQuilloReadPhyRegister16Ex(handle, HWA_QUILLO_PHY_DEFAULT_DEVICE, reg, value);
}

HWA_STATUS _HwaQuilloWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    return _HwaQuilloWritePhyRegister16Ex(handle, HWA_QUILLO_PHY_DEFAULT_DEVICE, reg, value);
}

// The parameters are checked before the route is chosen, so an invalid handle or a NULL value
// touches neither the queue nor the MDIO bus. Both routes then meet in ReadDone, which gives them
// the same trace.
HWA_STATUS _HwaQuilloReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (adapter == NULL || head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The route is worked out again on each call from the current firmware versions and the device
    // ID; nothing about it is stored.
    const Route route = RouteOf(adapter, &head->hw);
    const HWA_STATUS status =
        route == Route::Mdio
            ? _HwaQuilloReadPhyRegisterMdio(handle, device, reg, value)
            : FirmwareRead(handle, &head->hw, ExternalPhyAccess(route, &head->hw, kAquireFailure), device,
                           reg, value);
    ReadDone("_HwaQuilloReadPhyRegister16Ex", device, reg, value, status);
    return status;
}

// This is the write twin of the read above: RouteOf decides for both, so a register is written and
// read back over the same route as long as the firmware versions stay the same.
HWA_STATUS _HwaQuilloWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (adapter == NULL || head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    WriteStarts(device, reg, value);
    const Route route = RouteOf(adapter, &head->hw);
    const HWA_STATUS status =
        route == Route::Mdio
            ? _HwaQuilloWritePhyRegisterMdio(handle, device, reg, value)
            : FirmwareWrite(handle, &head->hw, ExternalPhyAccess(route, &head->hw, kAquireFailure), device,
                            reg, value);
    WriteDone("_HwaQuilloWritePhyRegister16Ex", status);
    return status;
}

// ---- the Cortina board ----

namespace {

// This tests only the interface version, without the capability and device ID checks of RouteOf.
// Below that version the Cortina functions use the direct Cortina access instead of the plain MDIO
// route.
bool CortinaByFirmware(const quillo_hw* hw) {
    return quillo_api_version(hw) >= QUILLO_PHY_AQ_INTERFACE_API;
}

// The select value addresses the Cortina PHY, and no interface is named even though the firmware
// is new enough to take one.
constexpr FirmwareAccess kCortinaAccess = {QUILLO_PHY_SELECT_CORTINA, FALSE, 0, kAcquireFailure};

} // namespace

HWA_STATUS _HwaQuilloCortinaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    return _HwaQuilloCortinaReadPhyRegister16Ex(handle, HWA_QUILLO_PHY_DEFAULT_DEVICE, reg, value);
}

HWA_STATUS _HwaQuilloCortinaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    return _HwaQuilloCortinaWritePhyRegister16Ex(handle, HWA_QUILLO_PHY_DEFAULT_DEVICE, reg, value);
}

// The second argument is a page here: the firmware command takes it in the place of the device
// address, while the direct access is given the register alone.
HWA_STATUS _HwaQuilloCortinaReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16* value) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = CortinaByFirmware(&head->hw)
                                  ? FirmwareRead(handle, &head->hw, kCortinaAccess, page, reg, value)
                                  : _HwaCortinaReadPhyRegister16(handle, reg, value);
    ReadDone("_HwaQuilloCortinaReadPhyRegister16Ex", page, reg, value, status);
    return status;
}

// As in the read, the page reaches only the firmware command. The handle check comes first because
// the route depends on the adapter's firmware version.
HWA_STATUS _HwaQuilloCortinaWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 value) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    WriteStarts(page, reg, value);
    const HWA_STATUS status = CortinaByFirmware(&head->hw)
                                  ? FirmwareWrite(handle, &head->hw, kCortinaAccess, page, reg, value)
                                  : _HwaCortinaWritePhyRegister16(handle, reg, value);
    WriteDone("_HwaQuilloCortinaWritePhyRegister16Ex", status);
    return status;
}

// ---- the safe read and the PHY id ----

HWA_STATUS _HwaQuilloReadPhyRegisterSafe16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (adapter == NULL || head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // This start value is replaced on both branches; it is a failure so that a path that reads
    // nothing cannot report success.
    HWA_STATUS status = HWA_INVALID_PHY_REGISTER;
    if (FirmwareReachesPhy(adapter, &head->hw)) {
        // The firmware's answer is not subject to the MDIO path's glitches: one read is enough.
        status = FirmwareRead(handle, &head->hw, ExternalPhyAccess(Route::Firmware, &head->hw, NULL), device,
                              reg, value);
    } else {
        // One answer alone is never trusted: a value counts once a second read has given it too.
        u16 seen[kSafeReads] = {};
        // This separates "the reads worked" from "two of them matched": three successful reads
        // with different values leave the status at success and this flag false.
        bool agreed = false;
        // At least two reads are needed, and the loop ends as soon as two match. Answers of
        // 0x1234, 0xFFFF, 0x1234 succeed on the third read with 0x1234. A read that fails outright
        // ends the loop with its own status, without another try.
        for (u32 i = 0; i < kSafeReads && !agreed; i++) {
            status = HwaReadPhyRegister16Ex(handle, device, reg, &seen[i]);
            if (status != HWA_SUCCESS) {
                break;
            }
            // The new answer is compared with every earlier one, not just the previous one, so a
            // single glitch between two good reads does no harm. On the first pass there is
            // nothing to compare and a second read always follows.
            for (u32 j = 0; j < i && !agreed; j++) {
                agreed = seen[j] == seen[i];
            }
            if (agreed) {
                *value = seen[i];
            } else {
                HwaDelayMilliseconds(kSafeReadWaitMs);
            }
        }
        // Reads that all succeeded but never matched are turned into a failure here; the caller's
        // value has not been written in that case.
        if (status == HWA_SUCCESS && !agreed) {
            status = HWA_INVALID_PHY_REGISTER;
        }
    }
    ReadDone("_HwaQuilloReadPhyRegisterSafe16Ex", device, reg, value, status);
    return status;
}

// The ID is read from the PHY once and then kept in the adapter's interface record, which spares
// later calls the slow confirmed reads.
HWA_STATUS _HwaQuilloGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloGetPhyId");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (phyId == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 id = iface->ExternalPhyId;
    // Zero counts as unread too, so a PHY that answered 0 is asked again on the next call instead
    // of being remembered that way.
    if (id == HWA_QUILLO_PHY_ID_UNREAD || id == 0) {
        HWA_STATUS status = HWA_SUCCESS;
        if (adapter->DeviceId == QUILLO_DEV_ID_CORTINA_PHY) {
            u16 word = 0;
            // The Cortina ID is a single 16-bit word, so the upper half of the result is 0 for
            // this board.
            status = _HwaQuilloReadPhyRegisterSafe16Ex(handle, kCortinaIdDevice, kCortinaIdRegister, &word);
            id = word;
        } else {
            u16 high = 0;
            u16 low = 0;
            status = _HwaQuilloReadPhyRegisterSafe16Ex(handle, HWA_QUILLO_PHY_DEFAULT_DEVICE,
                                                       kPhyIdHighRegister, &high);
            // The low half is read only if the high half succeeded, so a dead PHY is not put
            // through a second round of reads.
            if (status == HWA_SUCCESS) {
                status = _HwaQuilloReadPhyRegisterSafe16Ex(handle, HWA_QUILLO_PHY_DEFAULT_DEVICE,
                                                           kPhyIdLowRegister, &low);
            }
            // The first register supplies the upper half: 0x1234 and 0x5678 give 0x12345678. After
            // a failed read this value is incomplete, but the status check below returns before it
            // can be stored.
            id = static_cast<u32>(high) << 16 | low;
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Storing comes after the status check, so a failed read leaves the remembered ID alone
        // and the next call tries again.
        iface->ExternalPhyId = id;
    }
    *phyId = id;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "%s returns PHY ID = 0x%X\n", "_HwaQuilloGetPhyId", id);
    return HWA_SUCCESS;
}
