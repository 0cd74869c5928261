// Register routes, the PF and Tools admin queues, the event wait, NVM configuration access and the
// base-driver pass-through of the 40-gigabit glue (quillo_access.h).
#include "quillo_access.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_mactypes.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_aq_nvm.h"
#include "shared/quillo_caps.h"
#include "shared/quillo_phy.h"
#include "shared/quillo_regs.h"
#include "winlibraryos_i.h"
#include "winthread_i.h"

namespace {

// The event buffer ReceiveAdminQCmd takes one event into.
constexpr u32 kEventBufferBytes = 4096;
// The wait for an event with no timeout given, and its sleeps.
constexpr u64 kDefaultEventWaitMs = 10;
// An empty look in a timed wait costs this sleep and then the 2 ms loop sleep. A wait of 250 ms
// therefore looks at about 0, 102 and 204 ms and gives up near 304 ms: the limit can be overrun by
// roughly one empty sleep.
constexpr u32 kEventEmptySleepMs = 100;
constexpr u32 kEventLoopSleepMs = 2;
// Base-driver requests answered "Flash is busy" are sent again this often, this far apart.
constexpr u32 kBaseDriverBusyRetries = 4000;
// The first request plus at most 3999 repeats, 5 ms apart, gives a driver that stays busy about 20
// seconds before the busy status goes to the caller.
constexpr u32 kBaseDriverBusySleepMs = 5;
// The waits for the base driver around a pass-through command (ms, µs).
constexpr u32 kDriverWaitMs = 4000;
// 4000 ms in steps of 20000 µs makes at most 200 status polls before a command is sent.
constexpr u32 kDriverWaitStepUs = 20000;
constexpr u32 kDriverNvmWaitMs = 180000;
// An NVM update gets far longer: 180000 ms in steps of 100000 µs is at most 1800 polls, three
// minutes in all.
constexpr u32 kDriverNvmWaitStepUs = 100000;
// The request codes of the driver-status read.
constexpr u32 kDriverStatusCode = 7;
constexpr u32 kDriverStatusCode2 = 15;
// NVM configuration read flags: every element (id 0), the extended 32-bit element id.
constexpr u8 kNvmConfigAllElements = 0x01;

// A length register with any of these bits set counts as in use, even when the enable bit is not
// among them. Whether commands can run is decided by QUILLO_AQ_LEN_ENABLE alone.
constexpr u32 kAqStateBits = QUILLO_AQ_LEN_STATE_MASK;

// Passes NULL through, so a caller can resolve a handle and test the result in one step.
quillo_hw* HwOf(HWA_QUILLO_ADAPTER_HEAD* head) {
    return head != NULL ? &head->hw : NULL;
}

// Joins the two halves of the ring's bus address, which is how an owner recognises its own ring.
// The high half is widened before the shift, or its bits would be lost: high 0x1 and low
// 0x23450000 give 0x123450000.
u64 ToolsSendRingBase(HWA_ADAPTER_HANDLE handle) {
    return (u64)_HwaReadMacReg(handle, QUILLO_TOOLS_ATQBAL) | (u64)_HwaReadMacReg(handle, QUILLO_TOOLS_ATQBAH)
                                                                  << 32;
}

// The status of a command sent for the operation table, with its message.
HWA_STATUS SendResult(quillo_status_code result, const quillo_aq_desc* desc) {
    // Each outcome keeps its own library status, so a caller can tell a timeout from a refusal by
    // the firmware and from a critical queue error. The descriptor's return value is printed just
    // for the two cases that report an admin queue error; the default case prints the shared
    // code's own result instead.
    switch (result) {
    case QUILLO_STATUS_OK:
        return HWA_SUCCESS;
    case QUILLO_STATUS_AQ_TIMEOUT:
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "ERROR: Send Admin Queue timeout\n");
        return HWA_ADMIN_QUEUE_COMMAND_TIMEOUT;
    case QUILLO_STATUS_AQ_ERROR:
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n",
                            desc->retval);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    case QUILLO_STATUS_AQ_CRITICAL:
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "ERROR: Admin Queue critical error (AQ retval: 0x%X)\n",
                            desc->retval);
        return HWA_ADMIN_QUEUE_CRITICAL_ERROR;
    default:
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                            (u32)result);
        return HWA_ADMIN_QUEUE_SEND_FAILED;
    }
}

// A base-driver request, sent again while the driver answers "Flash is busy".
template <class Request> HWA_STATUS WhileBusy(Request request) {
    HWA_STATUS status = request();
    // The count starts at 1 because the request above was the first attempt. Any status other than
    // busy, success or failure, ends the loop at once, so real errors are not retried.
    for (u32 attempt = 1; status == HWA_FLASH_BUSY && attempt < kBaseDriverBusyRetries; attempt++) {
        HwaDelayMilliseconds(kBaseDriverBusySleepMs);
        status = request();
    }
    return status;
}

// One firmware command under the Tools admin queue (a no-op outside Tools mode); a failed command is the
// admin queue's command failure.
template <class Acquire, class Release, class Command>
HWA_STATUS UnderBracket(HWA_ADAPTER_HANDLE handle, Acquire acquire, Release release, Command command) {
    // The head is resolved before anything is acquired, so a bad handle leaves nothing to release.
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = acquire();
    // A failed acquire returns without calling release: nothing was taken, and a release here
    // would drop a reference that belongs to someone else.
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The shared code's detailed result is folded into one status here. Release runs whether the
    // command worked or not, and its own result is ignored so that it cannot hide the command's.
    if (command(&head->hw) != QUILLO_STATUS_OK) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    (void)release();
    return status;
}

template <class Command> HWA_STATUS UnderToolsQueue(HWA_ADAPTER_HANDLE handle, Command command) {
    // The lambdas capture by reference, which holds because UnderBracket calls them before it
    // returns. TRUE asks for the PF context to be set again if the queue has to be reprogrammed.
    return UnderBracket(
        handle, [&] { return _HwaQuilloAcquireToolsAq(handle, TRUE); },
        [&] { return _HwaQuilloReleaseToolsAq(handle); }, command);
}

// The same under flash ownership, as the base-driver forms take it.
template <class Command>
HWA_STATUS UnderFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write, Command command) {
    // The write flag goes to the acquire alone; the release is the same for readers and writers.
    // The Tools queue is not taken on this route.
    return UnderBracket(
        handle, [&] { return HwaAcquireFlashOwnership(handle, write); },
        [&] { return HwaReleaseFlashOwnership(handle); }, command);
}

// A register through the firmware's debug commands, or directly where the firmware is not needed for it
// (a blank NVM, a debug firmware).
template <class Direct, class Command>
HWA_STATUS FirmwareRegisterAccess(HWA_ADAPTER_HANDLE handle, u32 offset, Direct direct, Command command) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The range is checked before the route is chosen, so the direct access and the firmware
    // command refuse the same offsets.
    if (offset >= HWA_QUILLO_REGISTER_SPACE_BYTES) {
        return HWA_INVALID_MAC_REGISTER;
    }
    // The direct route reports success without looking at the register access's own status, since
    // the callback returns nothing.
    if (head->hw.nvm.blank_nvm_mode || head->access.DebugFirmware) {
        direct();
        return HWA_SUCCESS;
    }
    return UnderToolsQueue(handle, command);
}

} // namespace

// Answers NULL both for a handle that does not resolve and for an adapter whose FamilyRecord is
// not set. Functions here that test only the head rely on this covering both cases.
HWA_QUILLO_ADAPTER_HEAD* _HwaQuilloHeadOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? static_cast<HWA_QUILLO_ADAPTER_HEAD*>(adapter->FamilyRecord) : NULL;
}

const HWA_QUILLO_BASE_DRIVER_LINK _HwaQuilloPlatformBaseDriver = {
    .ReadEeprom16 = _HwaBaseDriverReadEeprom16,
    .WriteEeprom16 = _HwaBaseDriverWriteEeprom16,
    .ReadFlash = _HwaBaseDriverReadFlash,
    .ReadFlashEx = _HwaBaseDriverReadFlashEx,
    .WriteFlash = _HwaBaseDriverWriteFlash,
    .EraseFlashModule = _HwaBaseDriverEraseFlashModule,
    .SendCommand = _HwaBaseDriverSendCommand,
    .ReceiveDescriptor = _HwaBaseDriverReceiveDescriptor,
};

// A link stored in the adapter's access state is what marks base-driver mode. The Tools queue
// functions test this first and then leave the queue registers alone.
BOOLEAN _HwaQuilloIsBaseDriverMode(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL && head->access.BaseDriver != NULL ? TRUE : FALSE;
}

// Never answers NULL: without a stored link, or without a valid head, the platform's own link is
// used. Callers can therefore call through the result without a test, and a link set in the access
// state replaces every base-driver call made through this function.
const HWA_QUILLO_BASE_DRIVER_LINK* _HwaQuilloBaseDriverOf(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL && head->access.BaseDriver != NULL ? head->access.BaseDriver
                                                           : &_HwaQuilloPlatformBaseDriver;
}

// The force flag is enough by itself; the exclusive flag counts only while the adapter also holds
// exclusive resources. This looks at the open flags, not at whether a link is in use, which is
// what _HwaQuilloIsBaseDriverMode tells.
BOOLEAN _HwaQuilloIsForcedBaseDriver(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL &&
           ((adapter->InitFlags & HWA_INIT_FLAG_FORCE_BASE_DRIVER) != 0 ||
            ((adapter->InitFlags & HWA_INIT_FLAG_BASE_DRIVER_EXCL) != 0 && adapter->ExclusiveResources));
}

// A bad handle answers 0, which is also a valid PF number, so a caller that must tell the two
// apart has to check the handle first.
u8 _HwaQuilloGetPfId(HWA_ADAPTER_HANDLE handle) {
    quillo_hw* hw = HwOf(_HwaQuilloHeadOf(handle));
    return hw != NULL ? hw->pf_id : 0;
}

// ---- PHY registers by MDIO -------------------------------------------------------------------------------

namespace {

// The library status of an MDIO access: a board without an MDIO method and any other failure say so apart.
HWA_STATUS MdioStatus(quillo_status_code result, u32 mask, const char* unidentified, const char* failure) {
    // Both kinds of failure return the same status; the difference between a board without an
    // access method and a failed transfer shows only in the debug line.
    if (result == QUILLO_STATUS_OK) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(mask, "%s", result == QUILLO_STATUS_UNSUPPORTED_OPERATION ? unidentified : failure);
    return HWA_INVALID_PHY_REGISTER;
}

} // namespace

// The handle is judged before the value pointer, so a call wrong in both ways reports the handle.
// The PHY address is looked up on each call rather than taken from the caller.
HWA_STATUS _HwaQuilloReadPhyRegisterMdio(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value) {
    quillo_hw* hw = HwOf(_HwaQuilloHeadOf(handle));
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return MdioStatus(quillo_read_phy_register(hw, device, reg, _HwaQuilloGetPhyAddress(handle), value),
                      HWA_DEBUG_PHY_READ, "ERROR: unidentified phy access mode for read register.\n",
                      "ERROR: read PHY register failure.\n");
}

HWA_STATUS _HwaQuilloWritePhyRegisterMdio(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value) {
    quillo_hw* hw = HwOf(_HwaQuilloHeadOf(handle));
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return MdioStatus(quillo_write_phy_register(hw, device, reg, _HwaQuilloGetPhyAddress(handle), value),
                      HWA_DEBUG_PHY_WRITE, "ERROR: unidentified phy access mode for write register.\n",
                      "ERROR: write PHY register failure.\n");
}

// TRUE from a successful initialisation until a successful shutdown. In Tools mode it does not
// mean that the registers are programmed: between users the queue is parked and still counts as
// running.
BOOLEAN _HwaQuilloAdminQueueRunning(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL && head->access.AdminQueueRunning;
}

// Recovers a queue whose registers can no longer be relied on, while users still hold references
// to it.
u32 _HwaQuilloReacquireToolsAq(HWA_ADAPTER_HANDLE handle, BOOLEAN setPfContext) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The queue was lost to a reset or a critical error: park it (its registers may still look programmed)
    // and programme it again. The references its users hold stay as they were, whatever the outcome: each
    // user still releases its own.
    const s32 held = head->access.ToolsAqReferences;
    // With the count forced to 1 the release below is the last one and clears the length, head and
    // tail registers. With the real count, say 3, it would drop to 2 and leave the registers as
    // they are, and the acquire could then take the queue for programmed and skip the resume.
    head->access.ToolsAqReferences = 1;
    (void)_HwaQuilloReleaseToolsAq(handle);
    // The release may have returned early without touching the count, so it is set to zero before
    // the new acquire adds its own.
    head->access.ToolsAqReferences = 0;
    const HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, setPfContext);
    // Replaces the single reference the acquire added with the users' original number, which keeps
    // their later releases balanced.
    head->access.ToolsAqReferences = held;
    return status;
}

// ---- registers --------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return _HwaReadMacRegister32Mapped(handle, offset, value);
}

HWA_STATUS _HwaQuilloWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaWriteMacRegister32Mapped(handle, offset, value);
}

// Checks its arguments and the offset but touches no register: every offset in range reads as 0.
// Callers must not take that zero for the hardware's value.
HWA_STATUS _HwaQuilloBaseDriverReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (_HwaAdapterOf(handle) == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (offset >= HWA_QUILLO_REGISTER_SPACE_BYTES) {
        return HWA_INVALID_MAC_REGISTER;
    }
    *value = 0;
    return HWA_SUCCESS;
}

// The value parameter has no name because it is not used; a write to an offset in range is
// accepted and has no effect.
HWA_STATUS _HwaQuilloBaseDriverWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return offset < HWA_QUILLO_REGISTER_SPACE_BYTES ? HWA_SUCCESS : HWA_INVALID_MAC_REGISTER;
}

// The physical address is optional and is left unwritten when the handle does not resolve, so the
// returned pointer has to be checked first.
void* _HwaQuilloGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}

// Finds out by trying: it sets up the access window's description and then reads a register that
// cannot sensibly be zero.
BOOLEAN _HwaQuilloCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                        "Checking if the access to CSR via PCI I/O Configuration Space is allowed\n");
    // The window's address, data and enable values and its lock are in place before the probe, so
    // that a read going through the window finds them ready. They stay set when the probe fails;
    // only the return value says whether the window can be used.
    adapter->PciIoAddressRegister = QUILLO_PCI_CSR_WINDOW_ADDRESS_DWORD;
    adapter->PciIoDataRegister = QUILLO_PCI_CSR_WINDOW_DATA_DWORD;
    adapter->PciIoEnableBit = QUILLO_PCI_CSR_WINDOW_ENABLE;
    HwaInitializeSpinLock(&adapter->PciIoLock);

    u32 value = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, QUILLO_GLGEN_PF_COUNT, &value);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "CSR via PCI I/O: STATUS #%08X\n", value);
    // All ones is what a PCI read gives when no device answers, and a count of zero physical
    // functions is impossible for the function asking. Either one counts as a failure even when
    // the read itself reported success.
    if (status != HWA_SUCCESS || value == 0xFFFFFFFFu || value == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "CSR via PCI I/O: STATUS RD error (#%08x)\n", status);
        return FALSE;
    }
    return TRUE;
}

HWA_STATUS _HwaQuilloReadMacRegister32Aq(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (value == NULL) {
        // The handle is tested even with no place for the value, so an invalid handle is reported
        // ahead of the missing pointer, as the other accessors do.
        return _HwaQuilloHeadOf(handle) == NULL ? HWA_ADAPTER_HANDLE_INVALID : HWA_PARAMETER_INVALID;
    }
    return FirmwareRegisterAccess(
        handle, offset, [&] { (void)HwaReadMacRegister32(handle, offset, value); },
        [&](quillo_hw* hw) {
            // The debug command delivers 64 bits while the register has 32, so the answer goes to
            // a local first and the low half is kept. The caller's value is written only when the
            // command succeeded.
            u64 wide = 0;
            const quillo_status_code result = quillo_aq_debug_read_register(hw, offset, &wide, NULL);
            if (result == QUILLO_STATUS_OK) {
                *value = (u32)wide;
            }
            return result;
        });
}

HWA_STATUS _HwaQuilloWriteMacRegister32Aq(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    // Shares the range check and the choice of route with the read, so the two always agree on
    // when the firmware is bypassed.
    return FirmwareRegisterAccess(
        handle, offset, [&] { (void)HwaWriteMacRegister32(handle, offset, value); },
        [&](quillo_hw* hw) { return quillo_aq_debug_write_register(hw, offset, value, NULL); });
}

// ---- the Tools admin queue --------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloAcquireToolsAq(HWA_ADAPTER_HANDLE handle, BOOLEAN setPfContext) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Without a Tools queue to share, the call succeeds without counting a reference. Callers can
    // thus bracket their commands the same way in every mode.
    if (_HwaQuilloIsBaseDriverMode(handle) || !head->hw.aq.tools_mode) {
        return HWA_SUCCESS;
    }
    // The queue is started by its first user. The initialisation parks the new queue again, so the
    // length register read below is clear and the resume further down programmes it.
    if (!head->access.AdminQueueRunning) {
        const HWA_STATUS started = HwaInitializeAdminQ(handle, head->hw.aq.num_arq_entries);
        if (started != HWA_SUCCESS) {
            // A Tools queue that another agent occupies is reported as an unavailable resource,
            // the same answer as for a foreign ring below, so callers see one status for both.
            return started == HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED ? HWA_RESOURCE_UNAVAILABLE : started;
        }
    }

    const u32 length = _HwaReadMacReg(handle, QUILLO_TOOLS_ATQLEN);
    BOOLEAN programmed = FALSE;
    // With state bits set, the ring address decides the owner. A foreign ring is refused before
    // anything is written, because reprogramming it would break the other agent's commands.
    if ((length & kAqStateBits) != 0) {
        if (ToolsSendRingBase(handle) != head->hw.aq.asq.desc_buf.pa) {
            return HWA_RESOURCE_UNAVAILABLE; // another agent's ring
        }
        // The ring can be this adapter's own and still not enabled, for example with only an error
        // bit left. It then goes through the resume like a parked queue.
        programmed = (length & QUILLO_AQ_LEN_ENABLE) != 0;
    }
    if (!programmed) {
        (void)quillo_resume_aq(&head->hw);
        // A failed context command is only logged. The queue is still counted as acquired, so the
        // caller must release it as usual.
        if (setPfContext && quillo_aq_set_pf_context(&head->hw, head->hw.pf_id, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "ERROR: Failed to set PF context for TOOLS AQ\n");
        }
    }
    // Counted only after every refusal above, so a failed acquire needs no release. Nested users
    // each add one, and only the first finds the queue unprogrammed.
    head->access.ToolsAqReferences++;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloReleaseToolsAq(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Mirrors the acquire, which counts nothing in base-driver mode.
    if (_HwaQuilloIsBaseDriverMode(handle)) {
        return HWA_SUCCESS;
    }
    // Outside Tools mode this answers an unavailable resource although the acquire succeeded
    // there. Callers that bracket commands in every mode therefore ignore the release's result.
    if (!head->access.AdminQueueRunning || !head->hw.aq.tools_mode) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    const u32 length = _HwaReadMacReg(handle, QUILLO_TOOLS_ATQLEN);
    if (ToolsSendRingBase(handle) != head->hw.aq.asq.desc_buf.pa || (length & kAqStateBits) == 0) {
        // The queue is no longer this adapter's (another owner, or a reset cleared it): its registers are
        // left alone, but the caller's reference goes. Kept, it would outlive its holder and keep the queue
        // programmed after every later operation, shutting other owners out.
        if (head->access.ToolsAqReferences > 0) {
            head->access.ToolsAqReferences--;
        }
        return HWA_RESOURCE_UNAVAILABLE;
    }
    head->access.ToolsAqReferences--;
    // The last user parks the queue. The count may drop below zero here: the release made right
    // after initialisation has no acquire behind it and takes 0 to -1, which is set back to 0
    // while the registers are cleared.
    if (head->access.ToolsAqReferences <= 0) {
        head->access.ToolsAqReferences = 0;
        // Parked: the base registers keep the ring address, so that the next acquire knows its own ring.
        static constexpr u32 kCleared[] = {QUILLO_TOOLS_ARQLEN, QUILLO_TOOLS_ARQT, QUILLO_TOOLS_ARQH,
                                           QUILLO_TOOLS_ATQLEN, QUILLO_TOOLS_ATQT, QUILLO_TOOLS_ATQH};
        // Both length registers are cleared along with heads and tails. A zero send length is what
        // the next acquire, or another agent's, reads as a free queue.
        for (u32 reg : kCleared) {
            _HwaWriteMacReg(handle, reg, 0);
        }
    }
    return HWA_SUCCESS;
}

// ---- admin-queue operations -------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering %s\n",
                        "_HwaQuilloInitializeAdminQ");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A second initialisation is refused rather than repeated, since the running queue's rings may
    // still be in use.
    if (head->access.AdminQueueRunning) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to initialize AQ - AQ is already running\n");
        return HWA_ADMIN_QUEUE_ALREADY_INITIALIZED;
    }
    // The queue is brought up only when the adapter was opened with one of the admin queue's init
    // flags and a driver is present. Reading InitFlags without a test is valid because a head is
    // found only through a resolved adapter.
    if ((adapter->InitFlags & HWA_QUILLO_ADMIN_QUEUE_INIT_FLAGS) == 0 || HwaIsDriverlessMode()) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    quillo_hw* hw = &head->hw;
    if (hw->aq.tools_mode) {
        // Any state bit means that someone has the Tools queue programmed, and starting over it
        // would destroy their ring. The check comes before the PF selection, so a refused start
        // writes no register.
        if ((_HwaReadMacReg(handle, QUILLO_TOOLS_ATQLEN) & kAqStateBits) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to initialize Tools AQ - AQ is in use\n");
            return HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED;
        }
        (void)_HwaModifyMacReg(handle, QUILLO_TOOLS_PF_SELECT, QUILLO_TOOLS_PF_SELECT_MASK,
                               hw->pf_id & QUILLO_TOOLS_PF_SELECT_MASK);
    }
    // Send and receive rings get the same number of entries. The receive count also limits how
    // many events _HwaQuilloWaitForAqEvent drains in one look.
    hw->aq.num_arq_entries = (u16)entries;
    hw->aq.num_asq_entries = (u16)entries;
    const quillo_status_code result = quillo_init_adminq(hw);
    if (result != QUILLO_STATUS_OK) {
        // A start that fails halfway may leave the lengths set. Clearing them stops the in-use
        // check above from refusing the next attempt because of this one's remains.
        _HwaWriteMacReg(handle, QUILLO_TOOLS_ATQLEN, 0);
        _HwaWriteMacReg(handle, QUILLO_TOOLS_ARQLEN, 0);
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                            (u32)result);
        // Firmware with an interface newer than the shared code knows keeps its own status; every
        // other cause becomes the general initialisation failure.
        return result == QUILLO_STATUS_FW_API_TOO_NEW ? HWA_ADMIN_QUEUE_API_VERSION_NOT_SUPPORTED
                                                      : HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Admin Queue initialized successfully\n");
    // Set before the release below, which refuses to work on a queue that is not marked as
    // running. Shutdown clears this flag but leaves AdminQueueInitialised set.
    head->access.AdminQueueRunning = 1;
    head->access.AdminQueueInitialised = 1;
    if (hw->aq.tools_mode) {
        // A fresh Tools queue stays unprogrammed until its first user takes it.
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloShutdownAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // However many users still hold the Tools queue, one release has to park it. With 3
    // references, setting the count to 1 makes this release the last.
    if (head->access.ToolsAqReferences > 0) {
        head->access.ToolsAqReferences = 1;
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    if (!head->access.AdminQueueRunning) {
        return HWA_SUCCESS;
    }
    // On failure the running flag stays set, so the queue still counts as up and the shutdown can
    // be tried again.
    if (quillo_shutdown_adminq(&head->hw) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to stop Admin Queue\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    head->access.AdminQueueRunning = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                   void* buffer, u16 bufferSize, BOOLEAN noWait) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &head->hw;
    // The answer when the queue is not running or not enabled outside Tools mode; in Tools mode
    // the acquire's status replaces it.
    HWA_STATUS status = HWA_FEATURE_NOT_ENABLED_IN_HW;
    BOOLEAN acquired = FALSE;
    u32 length = 0;
    if (hw->aq.tools_mode) {
        status = _HwaQuilloAcquireToolsAq(handle, TRUE);
        acquired = status == HWA_SUCCESS;
        // The length register is read only after a successful acquire. Otherwise the length stays
        // 0, the enable test below fails and the acquire's own status reaches the caller.
        if (acquired) {
            length = _HwaReadMacReg(handle, QUILLO_TOOLS_ATQLEN);
        }
    } else {
        length = _HwaReadMacReg(handle, QUILLO_PF_ATQLEN);
    }

    // A buffer and its size must come together: a pointer with size 0 is refused just like a size
    // without a pointer. This check overrides an acquire failure, so bad arguments are always
    // reported as such.
    if (descriptor == NULL || descriptorSize != QUILLO_AQ_DESC_SIZE ||
        (buffer == NULL) != (bufferSize == 0)) {
        status = HWA_PARAMETER_INVALID;
    } else if (head->access.AdminQueueRunning && (length & QUILLO_AQ_LEN_ENABLE) != 0) {
        quillo_aq_desc* desc = static_cast<quillo_aq_desc*>(descriptor);
        quillo_asq_cmd_details details{};
        // A caller that does not wait gets the command posted with async and postpone details. The
        // cookie is rebuilt from the descriptor's two halves so that the caller's own marking is
        // passed on with the command. A waiting caller passes no details at all.
        if (noWait) {
            details.async = 1;
            details.postpone = 1;
            details.cookie = (u64)desc->cookie_high << 32 | desc->cookie_low;
        }
        status = SendResult(
            quillo_aq_send_with_recovery(hw, desc, buffer, bufferSize, noWait ? &details : NULL), desc);
    }
    if (acquired) {
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    return status;
}

HWA_STATUS _HwaQuilloCleanAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    // The head is not tested here: for a bad handle the acquire fails with the handle status and
    // the head is never used.
    const HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status == HWA_SUCCESS) {
        (void)quillo_clean_asq(&head->hw);
        (void)_HwaQuilloReleaseToolsAq(handle);
    }
    return status;
}

HWA_STATUS _HwaQuilloReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                      void* buffer, u32 bufferSize, u16* pending) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (descriptor == NULL || descriptorSize != QUILLO_AQ_DESC_SIZE) {
        return HWA_PARAMETER_INVALID;
    }
    // The event buffer has a fixed size, so the shared code always has the same room whatever the
    // caller offers. It is allocated before the queue is acquired, so running out of memory leaves
    // no reference behind.
    u8* events = static_cast<u8*>(HwaAllocateMemory(kEventBufferBytes, __FILE__, __LINE__));
    if (events == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(events, __FILE__, __LINE__);
        return status;
    }
    quillo_arq_event event{};
    event.buf_len = (u16)kEventBufferBytes;
    event.msg_buf = events;
    u16 left = 0;
    const quillo_status_code result = quillo_clean_arq_element(&head->hw, &event, &left);
    // An empty queue is told apart from a failure so that a polling caller knows to come again.
    if (result == QUILLO_STATUS_AQ_NO_EVENT) {
        status = HWA_NO_RECEIVE_PENDING;
    } else if (result != QUILLO_STATUS_OK) {
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // The descriptor is copied after a failure too, which lets the caller read the firmware's
    // return value. When there was no event, the status and not the descriptor's content is what
    // counts.
    std::memcpy(descriptor, &event.desc, QUILLO_AQ_DESC_SIZE);
    if (buffer != NULL && bufferSize != 0) {
        // The copy is limited by both buffers: a caller offering 8192 bytes gets 4096, one
        // offering 100 gets the first 100.
        std::memcpy(buffer, events, bufferSize < kEventBufferBytes ? bufferSize : kEventBufferBytes);
    }
    if (pending != NULL) {
        *pending = left;
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    HwaFreeMemory(events, __FILE__, __LINE__);
    return status;
}

// The control queue of this family is the admin queue (type 1).
HWA_STATUS _HwaQuilloInitializeControlQ(HWA_ADAPTER_HANDLE handle, u32 queue, u32 entries) {
    // Any other queue type is refused as a bad parameter without looking at the handle; the other
    // control-queue forms below do the same.
    return queue == HWA_QUILLO_CONTROL_QUEUE_ADMIN ? _HwaQuilloInitializeAdminQ(handle, entries)
                                                   : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloShutdownControlQ(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return queue == HWA_QUILLO_CONTROL_QUEUE_ADMIN ? _HwaQuilloShutdownAdminQ(handle) : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloSendControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                     u32 descriptorSize, void* buffer, u16 bufferSize, BOOLEAN noWait) {
    return queue == HWA_QUILLO_CONTROL_QUEUE_ADMIN
               ? _HwaQuilloSendAdminQCmd(handle, descriptor, descriptorSize, buffer, bufferSize, noWait)
               : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloCleanControlQ(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return queue == HWA_QUILLO_CONTROL_QUEUE_ADMIN ? _HwaQuilloCleanAdminQ(handle) : HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloReceiveControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                        u32 descriptorSize, void* buffer, u32 bufferSize, u16* pending) {
    return queue == HWA_QUILLO_CONTROL_QUEUE_ADMIN
               ? _HwaQuilloReceiveAdminQCmd(handle, descriptor, descriptorSize, buffer, bufferSize, pending)
               : HWA_PARAMETER_INVALID;
}

// The answer depends on the queue type alone, so it does not say whether the admin queue is
// running or can be started.
BOOLEAN _HwaQuilloIsControlQSupported(HWA_ADAPTER_HANDLE, u32 queue) {
    return queue == HWA_QUILLO_CONTROL_QUEUE_ADMIN;
}

// ---- the wait for one command's completion event ----------------------------------------------------------

HWA_STATUS _HwaQuilloWaitForAqEvent(HWA_ADAPTER_HANDLE handle, u16 opcode, u64 timeoutMs, void* descriptor,
                                    u32 descriptorSize) {
    static const char kName[] = "_HwaQuilloWaitForAqEvent";
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering function %s\n", kName);
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_ADMIN_QUEUE_COMMAND_TIMEOUT;
    // With no timeout given the function makes a single look and does not sleep; this limit then
    // only bounds how long that look may keep draining events.
    const u64 limit = timeoutMs != 0 ? timeoutMs : kDefaultEventWaitMs;
    // Time is the counter's where there is one and at least what the wait slept: a host without a
    // performance counter still sees the wait end.
    HWA_WAIT_CLOCK clock;
    HwaWaitClockStart(&clock);
    // One look drains at most a ring's worth of events, so that a firmware posting without end cannot hold
    // it when time does not move.
    const u32 eventsPerLook = head->hw.aq.num_arq_entries != 0 ? head->hw.aq.num_arq_entries : 1;
    u64 elapsed = 0;
    do {
        bool done = false;
        // Takes events one by one until the awaited one is found, the time is up, the ring is
        // empty or the look's share is used. With 32 ring entries, a look stops after 32 events
        // even if more are pending, and the outer loop goes on after its short sleep.
        for (u32 looked = 1;; looked++) {
            quillo_arq_event event{};
            u16 pending = 0;
            const quillo_status_code result = quillo_clean_arq_element(&head->hw, &event, &pending);
            // An event was taken off the ring, with or without the firmware's error flag.
            const bool taken = result == QUILLO_STATUS_OK || result == QUILLO_STATUS_AQ_ERROR;
            if (result == QUILLO_STATUS_OK && event.desc.opcode == opcode) {
                if (descriptor != NULL) {
                    // The copy stops at the smaller of the two sizes, so a caller may ask for just
                    // the first part of the descriptor.
                    std::memcpy(descriptor, &event.desc,
                                descriptorSize < QUILLO_AQ_DESC_SIZE ? descriptorSize : QUILLO_AQ_DESC_SIZE);
                }
                // An event delivered without an error can still carry a refusal from the firmware,
                // so the return value decides. In both cases the wait is over, since the command
                // has been answered.
                status = event.desc.retval == 0 ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
                done = true;
            } else if (result == QUILLO_STATUS_AQ_NO_EVENT) {
                // A caller with no timeout polls at its own pace and must get its answer at once,
                // so only a timed wait sleeps here.
                if (timeoutMs != 0) {
                    HwaWaitClockSleep(&clock, kEventEmptySleepMs);
                }
                status = HWA_NO_RECEIVE_PENDING;
            } else if (result != QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH, "%s - SC error %d on AQ (0x%X) \n",
                                    kName, result, head->hw.aq.arq_last_status);
                if (event.desc.opcode == opcode) {
                    // An error event of the awaited command still tells the caller what the firmware said.
                    if (descriptor != NULL) {
                        std::memcpy(descriptor, &event.desc,
                                    descriptorSize < QUILLO_AQ_DESC_SIZE ? descriptorSize
                                                                         : QUILLO_AQ_DESC_SIZE);
                    }
                    status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
                    done = true;
                }
            }
            if (!done && taken) {
                // An event of another command is consumed (nobody else waits on this queue) and tells the
                // caller nothing about its own: a look that finds only such events answers as an empty
                // queue does, so that a caller polling with no timeout polls on.
                status = HWA_NO_RECEIVE_PENDING;
            }
            elapsed = HwaWaitClockElapsedMs(&clock);
            if (done) {
                // Pushing the elapsed time to the limit ends the outer loop as well, since for a
                // timed wait the limit is the timeout.
                elapsed = limit;
                break;
            }
            // Time is checked after each event and not only between looks, so a steady stream of
            // other commands' events cannot stretch the wait. A poll without a timeout keeps the
            // status it found instead of reporting a timeout.
            if (elapsed >= limit) {
                if (timeoutMs != 0) {
                    status = HWA_ADMIN_QUEUE_COMMAND_TIMEOUT;
                }
                break;
            }
            if (pending == 0 || looked >= eventsPerLook) {
                break;
            }
        }
        if (timeoutMs != 0) {
            HwaWaitClockSleep(&clock, kEventLoopSleepMs);
        }
    } while (elapsed < timeoutMs);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Function %s returned status 0x%X\n", kName, status);
    return status;
}

// ---- NVM configuration elements ---------------------------------------------------------------------------

namespace {

u8 ReadConfigFlags(u32 id, BOOLEAN extended) {
    // Id 0 stands for no single element and so asks for all of them. With id 0 and extended set,
    // both flags are combined; with any other id only the extended flag can be set.
    return (u8)((id == 0 ? kNvmConfigAllElements : 0) | (extended ? QUILLO_NVM_CONFIG_FLAG_EXTENDED_ID : 0));
}

u8 WriteConfigFlags(BOOLEAN extended) {
    // A write has no form for all elements: the buffer and its count say which ones are written.
    return extended ? QUILLO_NVM_CONFIG_FLAG_EXTENDED_ID : 0;
}

} // namespace

HWA_STATUS _HwaQuilloReadNvmConfigAq(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count,
                                     BOOLEAN extended) {
    // Runs under the Tools queue, so the firmware's refusal and any other failure of the command
    // both arrive as the command-failed status.
    return UnderToolsQueue(handle, [&](quillo_hw* hw) {
        return quillo_aq_read_nvm_config(hw, ReadConfigFlags(id, extended), id, buffer, size, count, NULL);
    });
}

HWA_STATUS _HwaQuilloWriteNvmConfigAq(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count,
                                      BOOLEAN extended) {
    return UnderToolsQueue(handle, [&](quillo_hw* hw) {
        return quillo_aq_write_nvm_config(hw, WriteConfigFlags(extended), buffer, size, count, NULL);
    });
}

// The short forms use the standard element id width; callers needing 32-bit ids use the Aq form
// with extended set.
HWA_STATUS _HwaQuilloReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count) {
    return _HwaQuilloReadNvmConfigAq(handle, id, buffer, size, count, FALSE);
}

HWA_STATUS _HwaQuilloWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count) {
    return _HwaQuilloWriteNvmConfigAq(handle, buffer, size, count, FALSE);
}

HWA_STATUS _HwaQuilloBaseDriverReadNvmConfigAq(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                               u16* count, BOOLEAN extended) {
    // Reading takes flash ownership for reading only; the matching write form below asks for write
    // ownership.
    return UnderFlashOwnership(handle, FALSE, [&](quillo_hw* hw) {
        return quillo_aq_read_nvm_config(hw, ReadConfigFlags(id, extended), id, buffer, size, count, NULL);
    });
}

HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfigAq(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count,
                                                BOOLEAN extended) {
    return UnderFlashOwnership(handle, TRUE, [&](quillo_hw* hw) {
        return quillo_aq_write_nvm_config(hw, WriteConfigFlags(extended), buffer, size, count, NULL);
    });
}

HWA_STATUS _HwaQuilloBaseDriverReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                             u16* count) {
    return _HwaQuilloBaseDriverReadNvmConfigAq(handle, id, buffer, size, count, FALSE);
}

HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count) {
    return _HwaQuilloBaseDriverWriteNvmConfigAq(handle, buffer, size, count, FALSE);
}

// ---- base-driver pass-through -----------------------------------------------------------------------------

HWA_STATUS _HwaQuilloBaseDriverReadDriverStatus(HWA_ADAPTER_HANDLE handle) {
    u8 driverStatus = 0;
    // One byte is requested, but its content is not used: the call's status is the driver's
    // answer.
    const HWA_STATUS status = _HwaQuilloBaseDriverOf(handle)->ReadFlashEx(
        handle, kDriverStatusCode, kDriverStatusCode2, 0, &driverStatus, sizeof(driverStatus));
    // The answer is the driver's state: still busy with the flash, or a read or write it has under way.
    // Those go to the caller, whose wait polls them at its own pace (asked again here, a busy driver would
    // only ever reach the wait as a failed read); any other failure is a failed read.
    if (status == HWA_FLASH_BUSY || status == HWA_FLASH_READ_ACTIVE || status == HWA_FLASH_WRITE_ACTIVE) {
        return status;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Reading driver status failed with error 0x%X.\n", status);
        // Failures are reduced to one I/O status; the original code is kept in the debug line
        // above.
        return HWA_IO_FAILURE;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBaseDriverWaitForDriver(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalUs) {
    return _HwaQuilloWaitForDriverStatus(handle, timeoutMs, intervalUs, _HwaQuilloBaseDriverReadDriverStatus);
}

HWA_STATUS _HwaQuilloWaitForDriverStatus(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalUs,
                                         HWA_STATUS (*readStatus)(HWA_ADAPTER_HANDLE handle)) {
    HWA_STATUS status = HWA_SUCCESS;
    // A zero interval would never advance the loop, so it is kept out here. When either value is
    // zero, or the timeout is shorter than one interval, the status is not read and the result is
    // success. The 64-bit product keeps long timeouts from wrapping: 180000 ms is 180000000 µs.
    if (timeoutMs != 0 && intervalUs != 0 && (u64)timeoutMs * 1000 >= intervalUs) {
        // Only the intervals are added up, not the time the reads take, so the real wait can be
        // longer than the timeout.
        for (u64 elapsedUs = 0; elapsedUs < (u64)timeoutMs * 1000; elapsedUs += intervalUs) {
            status = readStatus(handle);
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Returned status from driver 0x%X.\n", status);
            // Only a busy answer is worth asking again. Success, an error and an active read or
            // write all end the polling.
            if (status != HWA_FLASH_BUSY) {
                break;
            }
            HwaDelayMicroseconds(intervalUs);
            // Set after each busy answer, so that running out of polls reports a timeout; the next
            // read overwrites it.
            status = HWA_TIMEOUT_ERROR;
        }
    }
    // An active read or write means the driver is answering requests again, which is enough for
    // the next command.
    return status == HWA_FLASH_READ_ACTIVE || status == HWA_FLASH_WRITE_ACTIVE ? HWA_SUCCESS : status;
}

HWA_STATUS _HwaQuilloBaseDriverGetDescriptor(HWA_ADAPTER_HANDLE handle, u16 opcode, u32 mode, void* buffer,
                                             u16* totalLength) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBaseDriverGetDescriptor");
    // The caller states its room in totalLength, and there must be space for at least the bare
    // descriptor. On return the same variable holds the length delivered or needed.
    if (buffer == NULL || totalLength == NULL || *totalLength < QUILLO_AQ_DESC_SIZE) {
        return HWA_PARAMETER_INVALID;
    }
    // Only an NVM event is asked for by its opcode; an ordinary write-back is requested with 0 and
    // checked against the opcode after it has arrived.
    const u16 requestOpcode = mode == HWA_QUILLO_BASE_DRIVER_NVM_EVENT_MODE ? opcode : 0;
    // The first request fetches just the descriptor, because its data length tells how large the
    // full answer is.
    HWA_STATUS status = WhileBusy([&] {
        return _HwaQuilloBaseDriverOf(handle)->ReceiveDescriptor(handle, requestOpcode, buffer,
                                                                 QUILLO_AQ_DESC_SIZE);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "Error - Can't read write-back AQ descriptor via Base Driver.\n");
        return status;
    }
    quillo_aq_desc desc;
    std::memcpy(&desc, buffer, sizeof(desc));
    // The driver hands over the descriptor it has, which may belong to another command; its data
    // length must not be used then.
    if (desc.opcode != opcode) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "Error - received opcode with descriptor doesn't mach sent AQ command opcode.\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    if (desc.datalen == 0) {
        // A command without data can fail too: the firmware's return value says so whatever the length.
        *totalLength = QUILLO_AQ_DESC_SIZE;
        return desc.retval != 0 ? HWA_ADMIN_QUEUE_COMMAND_FAILED : HWA_SUCCESS;
    }
    // Calculated in 32 bits, since a data length near 65535 plus the descriptor does not fit in
    // 16.
    const u32 needed = (u32)desc.datalen + QUILLO_AQ_DESC_SIZE;
    if (*totalLength < needed) {
        *totalLength = (u16)(needed > 0xFFFFu ? 0xFFFFu : needed);
        // The needed size is reported before any data is fetched, so the caller can come back with
        // a larger buffer. The value is capped at 0xFFFF rather than wrapped to a small number.
        return HWA_NOT_ENOUGH_SPACE;
    }
    HwaMaskedDebugPrint(
        HWA_DEBUG_SHARED_CODE,
        "Get AQ command 0x%04X writeback or event descriptor via Base Driver, data length: 0x%d.\n", opcode,
        desc.datalen);
    status = WhileBusy([&] {
        // The second request repeats the first with the full length, so the descriptor and its
        // data arrive together and overwrite the bare descriptor in the buffer.
        return _HwaQuilloBaseDriverOf(handle)->ReceiveDescriptor(handle, requestOpcode, buffer, needed);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "Error - Can't read write-back AQ descriptor with data via Base Driver.\n");
        return status;
    }
    *totalLength = (u16)needed;
    // The descriptor is taken again from the second answer, so the return value judged is the one
    // that came with the data.
    std::memcpy(&desc, buffer, sizeof(desc));
    return desc.retval != 0 ? HWA_ADMIN_QUEUE_COMMAND_FAILED : HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBaseDriverExecuteAqCommand(HWA_ADAPTER_HANDLE handle, quillo_aq_desc* descriptor,
                                                void* data, u16* length, BOOLEAN nvmUpdate) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBaseDriverExecuteAqCommand");
    if (descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The length is optional: without one the command is sent as having no data, and a data
    // pointer is then ignored.
    const u16 dataLength = length != NULL ? *length : 0;
    if (dataLength != 0 && data == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The caller's descriptor is changed here and stays changed on the early returns below, so a
    // repeated call sets it afresh from its own length.
    descriptor->datalen = dataLength;
    // One buffer serves both directions: it carries the descriptor followed by the data to the
    // driver, and the answer is read back into the same space.
    const u32 capacity = QUILLO_AQ_DESC_SIZE + dataLength;
    u8* request = static_cast<u8*>(HwaAllocateMemory(capacity, __FILE__, __LINE__));
    if (request == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "Error - Can't allocate memory for AQ descriptor buffer for "
                            "communication with Base Driver.\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memcpy(request, descriptor, QUILLO_AQ_DESC_SIZE);
    if (dataLength != 0) {
        std::memcpy(request + QUILLO_AQ_DESC_SIZE, data, dataLength);
    }

    // The driver handles one operation at a time, so the previous one must be finished before a
    // new command goes out.
    HWA_STATUS status = _HwaQuilloBaseDriverWaitForDriver(handle, kDriverWaitMs, kDriverWaitStepUs);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Error - previous operation was not completed.\n");
        HwaFreeMemory(request, __FILE__, __LINE__);
        return status;
    }
    // Kept aside because the descriptor is overwritten by the write-back later, while the answer
    // has to be matched to the command that was sent.
    const u16 opcode = descriptor->opcode;
    u32 mode = nvmUpdate ? HWA_QUILLO_BASE_DRIVER_NVM_EVENT_MODE : HWA_QUILLO_BASE_DRIVER_WRITEBACK_MODE;
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Send AQ command 0x%04X via Base Driver, data length: 0x%d.\n",
                        opcode, dataLength);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "        params  [0,1]    0x%08X  0x%08X\n",
                        descriptor->param0, descriptor->param1);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "        address [l,h]    0x%08X  0x%08X\n",
                        descriptor->addr_low, descriptor->addr_high);
    const HWA_STATUS sent = WhileBusy([&] {
        return _HwaQuilloBaseDriverOf(handle)->SendCommand(handle, nvmUpdate ? opcode : 0, request, capacity);
    });
    if (sent != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Error - Can't execute AQ command via Base Driver.\n");
        // A command that was not sent produces no completion event, so the plain write-back is
        // read instead. It may still show why the command was refused.
        mode = HWA_QUILLO_BASE_DRIVER_WRITEBACK_MODE;
    } else if (nvmUpdate) {
        // An NVM update goes on after the command was accepted; its event is fetched only once the
        // driver is no longer busy.
        status = _HwaQuilloBaseDriverWaitForDriver(handle, kDriverNvmWaitMs, kDriverNvmWaitStepUs);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Error - previous operation was not completed.\n");
            HwaFreeMemory(request, __FILE__, __LINE__);
            return status;
        }
    }

    u16 total = (u16)capacity;
    status = _HwaQuilloBaseDriverGetDescriptor(handle, opcode, mode, request, &total);
    // The write-back and the length reach the caller whenever the write-back was read, a buffer too small
    // for its data included: the length then says how much room the data needs.
    if (status == HWA_SUCCESS || status == HWA_ADMIN_QUEUE_COMMAND_FAILED || status == HWA_NOT_ENOUGH_SPACE) {
        std::memcpy(descriptor, request, QUILLO_AQ_DESC_SIZE);
        // When the room was too small, the length comes from the descriptor itself, because the
        // total then is a needed size that may have been capped. Otherwise it is the total without
        // the descriptor: a total of descriptor plus 100 bytes gives 100.
        const u16 returned =
            status == HWA_NOT_ENOUGH_SPACE ? descriptor->datalen : (u16)(total - QUILLO_AQ_DESC_SIZE);
        if (length != NULL) {
            *length = returned;
        }
        // Never more than the caller's buffer holds, whatever the driver said.
        if (status == HWA_SUCCESS && returned != 0 && data != NULL) {
            std::memcpy(data, request + QUILLO_AQ_DESC_SIZE, returned < dataLength ? returned : dataLength);
        }
    }
    HwaFreeMemory(request, __FILE__, __LINE__);
    // A failed send takes precedence over whatever reading the write-back gave, so an old
    // write-back cannot make an unsent command look successful.
    return sent != HWA_SUCCESS ? sent : status;
}

// ---- capability and switch-configuration discovery --------------------------------------------------------

namespace {

// The first answer's buffer; a longer list is asked for again with the size the firmware names.
constexpr u16 kCapabilityBufferBytes = 1536;
// One page of the switch configuration: the header and 31 elements.
constexpr u16 kSwitchConfigPageBytes = 512;
// Switch element types the glue reads.
enum : u8 {
    kElementType1 = 1,
    kElementPf = 2,
    kElementVeb = 17,
    kElementVsi = 19,
};

HWA_STATUS ReadSwitchConfiguration(HWA_QUILLO_ADAPTER_HEAD* head) {
    static const char kName[] = "_HwaQuilloGetSwitchConfiguration";
    HWA_QUILLO_ACCESS_STATE& access = head->access;
    quillo_hw* hw = &head->hw;
    u8 page[kSwitchConfigPageBytes] = {};
    u16 next = 0;
    quillo_status_code result = quillo_aq_get_switch_config(hw, page, sizeof page, &next, NULL);
    // Cleared before the result is checked: after a failed query no VEB is reported, rather than
    // the one found earlier.
    access.VebPresent = 0;
    if (result != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: get switch config failed %d aq_err=%x\n", kName, result,
                            hw->aq.asq_last_status);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // Both counts are assembled from little-endian bytes: 0x05 followed by 0x00 is 5 elements.
    const u16 reported = (u16)(page[0] | page[1] << 8);
    const u16 total = (u16)(page[2] | page[3] << 8);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: header: %d reported %d total\n", kName, reported, total);
    // The firmware's count is outside input: never more elements than one page holds.
    constexpr u16 kFits =
        (kSwitchConfigPageBytes - QUILLO_SWITCH_CONFIG_HEADER_BYTES) / QUILLO_SWITCH_ELEMENT_BYTES;
    // A reported count of 40 is cut to the 31 that fit, which keeps both the copy and the loop
    // below inside the page.
    const u16 count = reported < kFits ? reported : kFits;

    // The copy from an earlier discovery is dropped first, so repeated discoveries do not leak.
    // Without elements the pointer stays NULL.
    if (access.SwitchConfiguration != NULL) {
        HwaFreeMemory(access.SwitchConfiguration, __FILE__, __LINE__);
        access.SwitchConfiguration = NULL;
    }
    if (count != 0) {
        const u32 bytes = QUILLO_SWITCH_CONFIG_HEADER_BYTES + (u32)count * QUILLO_SWITCH_ELEMENT_BYTES;
        access.SwitchConfiguration = static_cast<u8*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
        // A failed allocation is not an error here: the loop below reads from the local page, so
        // the identifiers are still recorded and only the kept copy is absent.
        if (access.SwitchConfiguration != NULL) {
            std::memcpy(access.SwitchConfiguration, page, bytes);
        }
    }

    HWA_STATUS status = HWA_SUCCESS;
    // The elements are handled in the firmware's order, and for a type that appears more than once
    // the last one stands.
    for (u16 i = 0; i < count; i++) {
        const u8* element = page + QUILLO_SWITCH_CONFIG_HEADER_BYTES + (u32)i * QUILLO_SWITCH_ELEMENT_BYTES;
        const u16 seid = (u16)(element[QUILLO_SWITCH_ELEMENT_SEID_BYTE] |
                               element[QUILLO_SWITCH_ELEMENT_SEID_BYTE + 1] << 8);
        const u16 uplink = (u16)(element[QUILLO_SWITCH_ELEMENT_UPLINK_BYTE] |
                                 element[QUILLO_SWITCH_ELEMENT_UPLINK_BYTE + 1] << 8);
        switch (element[QUILLO_SWITCH_ELEMENT_TYPE_BYTE]) {
        case kElementType1:
            access.Type1Seid = seid;
            break;
        case kElementPf:
            access.PfSeid = seid;
            // The PF element's uplink serves as the main VSI until a VSI element, if the list has
            // one, replaces it with its own identifier.
            access.MainVsiSeid = uplink;
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: PF seid %d, main VSI seid %d\n", kName, seid, uplink);
            break;
        case kElementVeb:
            access.VebSeid = seid;
            // Uses the PF identifier as recorded so far, so it depends on a PF element handled
            // earlier in the list or in a previous discovery.
            access.VebUplinkSeid = (u16)access.PfSeid;
            access.VebPresent = 1;
            break;
        case kElementVsi:
            access.MainVsiSeid = seid;
            // The identifier has to be in the context before the query, since it tells the
            // firmware which VSI is meant.
            access.MainVsiContext.seid = seid;
            result = quillo_aq_get_vsi_params(hw, &access.MainVsiContext);
            if (result != QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "%s: get switch config failed %d aq_err=%x\n", kName,
                                    result, hw->aq.asq_last_status);
                // The failure is remembered but the loop goes on, so the remaining elements are
                // still recorded and the caller learns that the VSI's parameters are incomplete.
                status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
            // Written after the query, so the uplink from the element is the one that stands
            // whatever the query put into the context.
            access.MainVsiContext.uplink_seid = uplink;
            break;
        default:
            break;
        }
    }
    return status;
}

} // namespace

HWA_STATUS _HwaQuilloDiscoverCapabilities(HWA_ADAPTER_HANDLE handle, BOOLEAN device) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The same code serves both lists; only this choice tells the whole device's capabilities from
    // those of the one function.
    const u16 list = device ? QUILLO_AQC_LIST_DEV_CAPABILITIES : QUILLO_AQC_LIST_FUNC_CAPABILITIES;
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 size = kCapabilityBufferBytes;
    void* buffer = HwaAllocateMemory(size, __FILE__, __LINE__);
    if (buffer == NULL) {
        (void)_HwaQuilloReleaseToolsAq(handle);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u16 needed = 0;
    quillo_status_code result = quillo_aq_discover_capabilities(&head->hw, buffer, size, &needed, list, NULL);
    if (result != QUILLO_STATUS_OK) {
        // Once more, with the size the firmware asked for.
        HwaFreeMemory(buffer, __FILE__, __LINE__);
        // The firmware's size is used as it is. If the first command failed without naming one,
        // the size is 0, no second command is sent and the result is the allocation failure.
        size = needed;
        buffer = size != 0 ? HwaAllocateMemory(size, __FILE__, __LINE__) : NULL;
        if (buffer == NULL) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else {
            result = quillo_aq_discover_capabilities(&head->hw, buffer, size, &needed, list, NULL);
            // A critical queue error is kept apart from an ordinary failure, so that a caller can
            // tell a lost queue from a refused command.
            status = result == QUILLO_STATUS_OK            ? HWA_SUCCESS
                     : result == QUILLO_STATUS_AQ_CRITICAL ? HWA_ADMIN_QUEUE_CRITICAL_ERROR
                                                           : HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    // The raw list is not kept: what remains after this call is only what the shared code recorded
    // in the hardware structure while it ran.
    if (buffer != NULL) {
        HwaFreeMemory(buffer, __FILE__, __LINE__);
    }
    return status;
}

HWA_STATUS _HwaQuilloGetSwitchConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Commands need the Tools queue programmed when the adapter works through it.
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    // The result is held until the queue is released, so a failed discovery gives its reference
    // back as well.
    const HWA_STATUS status = ReadSwitchConfiguration(head);
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}
