// Module 7 glue for the control queues: the AdminQ and the other queues as the library's callers number
// them, the NVM configuration commands, the sideband (OCFAB) registers and the function capabilities.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_flash.h"
#include "lorvo_i.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_common.h"
#include "shared/lorvo_nvm_cfg.h"
#include "shared/lorvo_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;
// Start and running-state messages of both initialise functions go out under the init bit,
// refusals and failures included; failed sends are printed under HWA_DEBUG_ERRORS instead, in
// MapSend.
constexpr HWA_DEBUG_MASK kQueueMask = HWA_DEBUG_INIT;
constexpr HWA_DEBUG_MASK kSidebandMask = HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_PHY_READ;
// Init flags at or below this value carry no firmware-access bit.
constexpr u32 kNoFirmwareAccess = 0x0FFFFFFFu;
// The AdminQ and control-queue send and receive functions demand exactly this descriptorSize
// before anything is copied, because the copies in SendOnQueue and ReceiveOnQueue take a whole
// descriptor without a length of their own.
constexpr u32 kDescriptorBytes = sizeof(lorvo_aq_desc);
// Room for one received message.
constexpr u32 kMessageBytes = 4096;
// Ports 0 to 15 pass; the number goes into the sideband request as its destination device.
constexpr u32 kSidebandPorts = 16;

// What a glue queue number stands for: the queue kind it starts and its running flag (the slot follows
// from the kind).
struct GlueQueue {
    // Handed to lorvo_ctl_q_slot to find the queue's slot, and to lorvo_init_ctrlq to start it.
    u32 Kind;
    // Index into ControlQRunning, so it must stay below HWA_LORVO_RUNNING_FLAGS (7): the array is
    // indexed without a further check.
    u32 Flag;
};
// Indexed by queue number minus one, so the order of the rows is the numbering callers see. Queue
// 4, for example, is row 3: LORVO_CTL_Q_SB_ALT with flag 2. Queues 1 and 3 share flag 0, which is
// why eight queues need only seven flags; while either is marked running, a start of the other is
// refused as already running.
constexpr GlueQueue kGlueQueues[] = {
    {LORVO_CTL_Q_ADMIN, 0},    {LORVO_CTL_Q_MAILBOX, 1},    {LORVO_CTL_Q_ADMIN_PF, 0},
    {LORVO_CTL_Q_SB_ALT, 2},   {LORVO_CTL_Q_ADMIN_ALT2, 3}, {LORVO_CTL_Q_ADMIN_ALT3, 4},
    {LORVO_CTL_Q_PACKED_8, 5}, {LORVO_CTL_Q_PACKED_9, 6},
};
constexpr u32 kGlueQueueCount = sizeof(kGlueQueues) / sizeof(kGlueQueues[0]);
// Adding or dropping a row changes which queue numbers GlueQueueOf accepts, so the build stops
// until the numbering is looked at again.
static_assert(kGlueQueueCount == 8, "glue queues 1 to 8");

// The lower bound is tested before the subtraction because `queue` is unsigned: 0 would wrap to a
// huge index. Queues 1 and 8 give the first and last rows, 0 and 9 give NULL, and callers test for
// NULL before using the row.
const GlueQueue* GlueQueueOf(u32 queue) {
    return queue >= 1 && queue <= kGlueQueueCount ? &kGlueQueues[queue - 1] : NULL;
}

// In Tools-queue mode the AdminQ's rings are the tools queue's, which another program may hold: starting
// over it would take the queue from under that program.
bool ToolsQueueHeldElsewhere(lorvo_hw* hw, u32 kind) {
    // The kind test keeps the register read to the one queue that lives on the tools registers;
    // the other queues start whatever the in-use bit says.
    return hw->tools_queue && kind == LORVO_CTL_Q_ADMIN &&
           (lorvo_rd32(hw, LORVO_TOOLS_ATQLEN) & LORVO_TOOLS_ATQLEN_IN_USE) != 0;
}

// Compares the flags as a number: any of the top four bits set makes the value larger than
// 0x0FFFFFFF. So 0x10000000 allows a queue start and 0x0FFFFFFF does not. A handle without an
// adapter object counts as driverless, which makes the start functions refuse it.
bool DriverlessInit(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter == NULL || adapter->InitFlags <= kNoFirmwareAccess;
}

// The message of a failed send and its library code.
HWA_STATUS MapSend(lorvo_status status, const lorvo_aq_desc* desc) {
    // The switch only chooses the message; the code returned comes from _HwaLorvoMapSendStatus for
    // every status. `desc` is read in one case only, where the firmware answered with an error and
    // its retval says which.
    switch (status) {
    case LORVO_SUCCESS:
        break;
    case LORVO_ERR_AQ_TIMEOUT:
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: Send Admin Queue timeout\n");
        break;
    case LORVO_ERR_AQ_ERROR:
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: Admin Queue command failed (AQ retval: 0x%X)\n",
                            desc->retval);
        break;
    default:
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "ERROR: Send Admin Queue command failed (HW error 0x%X)\n",
                            static_cast<u32>(status));
        break;
    }
    return _HwaLorvoMapSendStatus(status);
}

// Sends a caller's descriptor and buffer on a running queue; the caller's descriptor receives the reply.
HWA_STATUS SendOnQueue(lorvo_hw* hw, lorvo_ctl_q_info* cq, void* descriptor, void* buffer, u16 bufferSize) {
    // The shared code works on a local copy, so the caller's untyped block needs no particular
    // alignment. `descriptor` must be non-NULL and kDescriptorBytes long, which both senders check
    // first.
    lorvo_aq_desc desc;
    std::memcpy(&desc, descriptor, sizeof(desc));
    lorvo_aq_cmd_details details;
    std::memset(&details, 0, sizeof(details));
    const lorvo_status status = lorvo_ctl_q_send_cmd(hw, cq, &desc, buffer, bufferSize, &details);
    // Copied back before the status is judged, so on a failed command the caller still finds the
    // descriptor as the send left it, including the firmware's retval.
    std::memcpy(descriptor, &desc, sizeof(desc));
    return MapSend(status, &desc);
}

// Takes one event from a queue's receive ring into the caller's descriptor and, if given, buffer.
// The callers have checked the descriptor and its size. Once the tools queue is acquired, each way
// out releases it, and the release's own status is dropped so that the caller sees the result of
// the receive.
HWA_STATUS ReceiveOnQueue(HWA_ADAPTER_HANDLE handle, lorvo_hw* hw, lorvo_ctl_q_info* cq, void* descriptor,
                          void* buffer, u32 bufferSize, u16* pending) {
    // On the tools registers the receive ring is ours only while the tools queue is held: between
    // operations its registers are cleared and its slots would read as events nobody posted.
    const bool toolsRing = hw->tools_queue && cq == &hw->cq[0];
    if (toolsRing) {
        const HWA_STATUS acquired = _HwaLorvoAcquireToolsAq(handle);
        if (acquired != HWA_SUCCESS) {
            return acquired;
        }
    }
    // The message lands in a scratch block of fixed size, so a caller with a small buffer, or none
    // at all, can still take the event off the ring.
    auto* message = static_cast<u8*>(HwaAllocateMemory(kMessageBytes, __FILE__, __LINE__));
    if (message == NULL) {
        if (toolsRing) {
            (void)_HwaLorvoReleaseToolsAq(handle);
        }
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    lorvo_rq_event event;
    // Zeroed so that a receive that fills in nothing yields an all-zero descriptor and msg_len 0,
    // and no bytes of the uninitialised scratch block reach the caller.
    std::memset(&event, 0, sizeof(event));
    event.buf_len = kMessageBytes;
    event.msg_buf = message;
    u16 left = 0;
    const lorvo_status status = lorvo_ctl_q_receive_event(hw, cq, &event, &left);
    // Runs whatever the status, so the caller's descriptor is overwritten even when no event was
    // there; the returned code tells the two cases apart.
    std::memcpy(descriptor, &event.desc, sizeof(event.desc));
    if (buffer != NULL && bufferSize != 0) {
        // The smaller of the two lengths is copied: a 200-byte message into a 64-byte buffer gives
        // its first 64 bytes, and a 16-byte message into the same buffer leaves the other 48 bytes
        // as they were. The cut is not reported through the status.
        const u32 length = bufferSize < event.msg_len ? bufferSize : event.msg_len;
        std::memcpy(buffer, message, length);
    }
    if (pending != NULL) {
        *pending = left;
    }
    HwaFreeMemory(message, __FILE__, __LINE__);
    if (toolsRing) {
        (void)_HwaLorvoReleaseToolsAq(handle);
    }
    // `status` was taken before the memory and the tools queue were given back, so neither step
    // can change the result.
    return _HwaLorvoMapReceiveStatus(status);
}

// Shared body of the two write operations, which differ only in `flags`. The handle and buffer are
// checked before the flash access is requested, so a bad call never takes it.
HWA_STATUS WriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count, u8 flags) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The object stays in scope until the return value has been computed, so the command runs
    // within its lifetime. Its status must be checked before the command; a refusal is passed on
    // unchanged, while a failed command becomes HWA_ADMIN_QUEUE_COMMAND_FAILED. The second
    // argument is TRUE here and FALSE for reads.
    HwaLorvoFlashAccess access(handle, TRUE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    return lorvo_aq_write_nvm_cfg(&iface->Hw, flags, buffer, size, count, NULL) == LORVO_SUCCESS
               ? HWA_SUCCESS
               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// Read counterpart of WriteNvmConfig, with the same order of checks. `count` is handed to the
// shared code as an output and so must not be NULL.
HWA_STATUS ReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count, u8 flags) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Id 0 selects the whole configuration rather than one field. The bit is added to the flags,
    // not assigned, so an extended read of id 0 carries both LORVO_AQC_NVM_CFG_ALL and
    // LORVO_AQC_NVM_CFG_EXT.
    if (id == 0) {
        flags |= LORVO_AQC_NVM_CFG_ALL;
    }
    HwaLorvoFlashAccess access(handle, FALSE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    return lorvo_aq_read_nvm_cfg(&iface->Hw, flags, static_cast<u16>(id), buffer, size, count, NULL) ==
                   LORVO_SUCCESS
               ? HWA_SUCCESS
               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// Opens the sideband targets: the gate's low byte must read all ones.
bool OpenSidebandGate(lorvo_hw* hw) {
    // The write happens only if the gate is not open yet, and the OR keeps the register's other
    // bits: with the low byte as the mask, 0x1203 is written back as 0x12FF. The second read is
    // what decides, since a write to the register may not take effect. Nothing here closes the
    // gate again.
    u32 gate = lorvo_rd32(hw, LORVO_SB_OCFAB_GATE);
    if ((gate & LORVO_SB_OCFAB_GATE_OPEN) != LORVO_SB_OCFAB_GATE_OPEN) {
        lorvo_wr32(hw, LORVO_SB_OCFAB_GATE, gate | LORVO_SB_OCFAB_GATE_OPEN);
        gate = lorvo_rd32(hw, LORVO_SB_OCFAB_GATE);
    }
    if ((gate & LORVO_SB_OCFAB_GATE_OPEN) != LORVO_SB_OCFAB_GATE_OPEN) {
        HwaMaskedDebugPrint(kSidebandMask, "Could not enable RW to SB_OCFAB targets!");
        return false;
    }
    return true;
}

// One path for both directions: `value` is the input of a write and the output of a read.
// Arguments are checked before the gate is touched, and the gate must be open before the request
// is sent. On any failure `*value` keeps what it held.
HWA_STATUS SidebandAccess(HWA_ADAPTER_HANDLE handle, u32 address, u32 port, u8 opcode, u32* value) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (port >= kSidebandPorts || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    if (!OpenSidebandGate(hw)) {
        return HWA_OCFAB_ACCESS_FAILED;
    }
    lorvo_sbq_reg_req request;
    std::memset(&request, 0, sizeof(request));
    request.dest_dev = static_cast<u8>(port);
    request.opcode = opcode;
    // The address is split into its low 16 bits and the rest: 0x12345678 goes out as 0x5678 and
    // 0x1234.
    request.msg_addr_low = static_cast<u16>(address);
    request.msg_addr_high = address >> 16;
    // A read sends 0 and does not look at `*value`, so its caller need not initialise the
    // variable.
    request.data = opcode == LORVO_SBQ_OPC_WRITE ? *value : 0;
    if (lorvo_sb_reg_access(hw, &request) != LORVO_SUCCESS) {
        if (opcode == LORVO_SBQ_OPC_READ) {
            HwaMaskedDebugPrint(kSidebandMask, "Error reading from SB OCFAB");
        }
        return HWA_OCFAB_ACCESS_FAILED;
    }
    if (opcode == LORVO_SBQ_OPC_READ) {
        *value = request.data;
    }
    return HWA_SUCCESS;
}

} // namespace

// NULL covers both a handle that is not of this family and a queue number outside 1 to 8; callers
// that need to tell them apart check the handle themselves.
lorvo_ctl_q_info* _HwaLorvoGetControlQInfo(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    const GlueQueue* glue = GlueQueueOf(queue);
    return iface != NULL && glue != NULL ? lorvo_ctl_q_slot(&iface->Hw, glue->Kind) : NULL;
}

// Reports the library's own flag, not the hardware's state, which is why the senders also test the
// enable bit in the length register. An unknown queue reads as not running, so
// _HwaLorvoInitializeControlQ gets past this test and refuses the number at its table lookup.
u8 _HwaLorvoIsControlQRunning(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    const GlueQueue* glue = GlueQueueOf(queue);
    return iface != NULL && glue != NULL ? iface->ControlQRunning[glue->Flag] : 0;
}

// ---- the AdminQ -----------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Tested first, so that a second start cannot rewrite the entry counts and registers of a live
    // queue.
    if (iface->ControlQRunning[0]) {
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to initialize AQ - AQ is already running\n");
        return HWA_ADMIN_QUEUE_ALREADY_INITIALIZED;
    }
    if (DriverlessInit(handle)) {
        HwaMaskedDebugPrint(kQueueMask,
                            "ERROR: Failed to initialize AQ - adapter is in ZERO init or Driver Less mode\n");
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    // The ring's length field holds the entry count.
    if (entries == 0 || entries > LORVO_CQ_LEN_MASK) {
        return HWA_PARAMETER_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    // Must come before the entry counts and registers are touched: the failure path below clears
    // the length registers, which would stop the queue for the program that holds it.
    if (ToolsQueueHeldElsewhere(hw, LORVO_CTL_Q_ADMIN)) {
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                            static_cast<u32>(LORVO_ERR_IN_USE));
        return HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED;
    }
    lorvo_ctl_q_info* cq = &hw->cq[0];
    // lorvo_init_ctrlq receives only the hardware structure and the kind, so the ring sizes reach
    // it through the slot and must be stored before the call. Send and receive rings get the same
    // size.
    cq->num_rq_entries = static_cast<u16>(entries);
    cq->num_sq_entries = static_cast<u16>(entries);
    const lorvo_status status = lorvo_init_ctrlq(hw, LORVO_CTL_Q_ADMIN);
    if (status != LORVO_SUCCESS) {
        // The queue's own length registers: in Tools-queue mode the PF's AdminQ belongs to the network
        // driver.
        lorvo_wr32(hw, cq->sq.regs.len, 0);
        lorvo_wr32(hw, cq->rq.regs.len, 0);
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to initialize Admin Queue (HW status: 0x%x)\n",
                            static_cast<u32>(status));
        return _HwaLorvoMapQueueStartStatus(status);
    }
    HwaMaskedDebugPrint(kQueueMask, "Admin Queue initialized successfully\n");
    // Set only after a successful start, since the send path relies on it. The shutdown functions
    // here clear the running flag but leave ControlQInitialized set.
    iface->ControlQRunning[0] = 1;
    iface->ControlQInitialized = 1;
    return HWA_SUCCESS;
}

// May be called repeatedly or on an invalid handle: with nothing running it does nothing and still
// returns success, unlike _HwaLorvoShutdownControlQ, which reports an error then.
HWA_STATUS _HwaLorvoShutdownAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface != NULL && iface->ControlQRunning[0]) {
        lorvo_shutdown_all_ctrlq(&iface->Hw);
        // Both queues stop together: a flag left set would send on a queue that is gone.
        iface->ControlQRunning[0] = 0;
        // Looks the flag up through the table, row 3 for queue 4, which gives flag 2; a
        // renumbering of the flags therefore needs no change here.
        iface->ControlQRunning[kGlueQueues[HWA_LORVO_GLUE_QUEUE_SIDEBAND - 1].Flag] = 0;
    }
    return HWA_SUCCESS;
}

// In Tools-queue mode the queue is taken before its length register is read and given back after
// the reply, so the whole exchange runs while it is held. A failed acquire is returned before the
// descriptor is even checked. After that point the function has a single exit, so the release
// cannot be skipped.
HWA_STATUS _HwaLorvoSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                  void* buffer, u16 bufferSize, BOOLEAN noWait) {
    (void)noWait; // every send waits for its completion
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    const bool toolsQueue = hw->tools_queue != 0;
    u32 length = 0;
    if (toolsQueue) {
        const HWA_STATUS acquired = _HwaLorvoAcquireToolsAq(handle);
        if (acquired != HWA_SUCCESS) {
            return acquired;
        }
        length = lorvo_rd32(hw, LORVO_TOOLS_ATQLEN);
    } else {
        length = lorvo_rd32(hw, LORVO_PF_ATQLEN);
    }
    // The result when no command is sent: either the running flag is clear or the length register
    // lacks its enable bit. Both are required, because the flag alone would not notice a queue
    // that the hardware no longer has enabled.
    HWA_STATUS status = HWA_FEATURE_NOT_ENABLED_IN_HW;
    if (descriptor == NULL || descriptorSize != kDescriptorBytes) {
        status = HWA_PARAMETER_INVALID;
    } else if (iface->ControlQRunning[0] && (length & LORVO_CQ_LEN_ENABLE) != 0) {
        status = SendOnQueue(hw, &hw->cq[0], descriptor, buffer, bufferSize);
    }
    if (toolsQueue) {
        (void)_HwaLorvoReleaseToolsAq(handle);
    }
    return status;
}

// The shared code's result is dropped, so an invalid handle is the only failure a caller can see.
HWA_STATUS _HwaLorvoCleanAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)lorvo_ctl_q_clean_send_ring(&iface->Hw, &iface->Hw.cq[0]);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                     void* buffer, u32 bufferSize, u16* pending) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // In CSR mode a receive is refused with the same code as a bad descriptor. `buffer` and
    // `pending` may be NULL; ReceiveOnQueue then skips those outputs.
    if (iface->CsrMode || descriptor == NULL || descriptorSize != kDescriptorBytes) {
        return HWA_PARAMETER_INVALID;
    }
    return ReceiveOnQueue(handle, &iface->Hw, &iface->Hw.cq[0], descriptor, buffer, bufferSize, pending);
}

// ---- the other control queues ----------------------------------------------------------------------------

HWA_STATUS _HwaLorvoInitializeControlQ(HWA_ADAPTER_HANDLE handle, u32 queue, u32 entries) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaLorvoIsControlQRunning(handle, queue)) {
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to initialize ControlQ - Queue is already running\n");
        return HWA_ADMIN_QUEUE_ALREADY_INITIALIZED;
    }
    if (DriverlessInit(handle)) {
        HwaMaskedDebugPrint(
            kQueueMask,
            "ERROR: Failed to initialize ControlQ - adapter is in ZERO init or Driver Less mode\n");
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    const GlueQueue* glue = GlueQueueOf(queue);
    if (glue == NULL) {
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Invalid Control Queue selected! \n");
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    // Checked on the full 32-bit value, before the casts below narrow it to 16 bits; zero entries
    // would leave a ring without slots.
    if (entries == 0 || entries > LORVO_CQ_LEN_MASK) {
        return HWA_PARAMETER_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    // Glue queue 1 is the AdminQ, on the tools registers in Tools-queue mode.
    if (ToolsQueueHeldElsewhere(hw, glue->Kind)) {
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to initialize Control Queue (HW status: %s (%s))\n",
                            _HwaLorvoGetStatusString(LORVO_ERR_IN_USE), _HwaLorvoGetLastAqErrorString(handle));
        return HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED;
    }
    lorvo_ctl_q_info* cq = lorvo_ctl_q_slot(hw, glue->Kind);
    cq->num_rq_entries = static_cast<u16>(entries);
    cq->num_sq_entries = static_cast<u16>(entries);
    const lorvo_status status = lorvo_init_ctrlq(hw, glue->Kind);
    if (status != LORVO_SUCCESS) {
        lorvo_wr32(hw, cq->sq.regs.len, 0);
        lorvo_wr32(hw, cq->rq.regs.len, 0);
        HwaMaskedDebugPrint(kQueueMask, "ERROR: Failed to initialize Control Queue (HW status: %s (%s))\n",
                            _HwaLorvoGetStatusString(status), _HwaLorvoGetLastAqErrorString(handle));
        return _HwaLorvoMapQueueStartStatus(status);
    }
    HwaMaskedDebugPrint(kQueueMask, "Admin Queue %d initialized successfully\n", queue);
    iface->ControlQInitialized = 1;
    iface->ControlQRunning[glue->Flag] = 1;
    return HWA_SUCCESS;
}

// An invalid handle, an unknown queue and a queue that is not running all give
// HWA_ADMIN_QUEUE_INIT_FAILED, so a second shutdown of the same queue fails.
HWA_STATUS _HwaLorvoShutdownControlQ(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    const GlueQueue* glue = GlueQueueOf(queue);
    if (iface == NULL || glue == NULL || !iface->ControlQRunning[glue->Flag]) {
        return HWA_ADMIN_QUEUE_INIT_FAILED;
    }
    // The stop is given the type recorded in the slot, not the kind from the table, so it names
    // the queue as the slot itself knows it.
    lorvo_shutdown_ctrlq(&iface->Hw, lorvo_ctl_q_slot(&iface->Hw, glue->Kind)->qtype);
    iface->ControlQRunning[glue->Flag] = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoSendControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                    u32 descriptorSize, void* buffer, u16 bufferSize, BOOLEAN noWait) {
    (void)noWait;
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    lorvo_ctl_q_info* cq = _HwaLorvoGetControlQInfo(handle, queue);
    // An invalid handle or queue number gives HWA_FEATURE_NOT_ENABLED_IN_HW here, not the handle
    // or parameter error that the receive function returns.
    if (iface == NULL || cq == NULL) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    lorvo_hw* hw = &iface->Hw;
    // A slot whose register offsets are not filled in has 0 here; reading would then hit whatever
    // register lies at offset 0. Length 0 instead fails the enable test below and ends in
    // HWA_CONTROL_QUEUE_NOT_INITIALIZED.
    const u32 length = cq->sq.regs.len != 0 ? lorvo_rd32(hw, cq->sq.regs.len) : 0;
    if (descriptor == NULL || descriptorSize != kDescriptorBytes) {
        return HWA_PARAMETER_INVALID;
    }
    // The enable mask comes from the slot's own register record, since this path serves several
    // queues, while the AdminQ path uses a constant.
    if (!_HwaLorvoIsControlQRunning(handle, queue) || (length & cq->sq.regs.len_ena_mask) == 0) {
        return HWA_CONTROL_QUEUE_NOT_INITIALIZED;
    }
    return SendOnQueue(hw, cq, descriptor, buffer, bufferSize);
}

HWA_STATUS _HwaLorvoCleanControlQ(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    lorvo_ctl_q_info* cq = _HwaLorvoGetControlQInfo(handle, queue);
    if (iface == NULL || cq == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)lorvo_ctl_q_clean_send_ring(&iface->Hw, cq);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoReceiveControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                       u32 descriptorSize, void* buffer, u32 bufferSize, u16* pending) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->CsrMode || descriptor == NULL || descriptorSize != kDescriptorBytes) {
        return HWA_PARAMETER_INVALID;
    }
    lorvo_ctl_q_info* cq = _HwaLorvoGetControlQInfo(handle, queue);
    if (cq == NULL) {
        return HWA_PARAMETER_INVALID; // no such queue: nothing received
    }
    if (!_HwaLorvoIsControlQRunning(handle, queue)) {
        return HWA_CONTROL_QUEUE_NOT_INITIALIZED;
    }
    return ReceiveOnQueue(handle, &iface->Hw, cq, descriptor, buffer, bufferSize, pending);
}

// Says only that the handle is of this family and the number is 1 to 8; it does not ask the
// device, and a supported queue may well be stopped.
BOOLEAN _HwaLorvoIsControlQSupported(HWA_ADAPTER_HANDLE handle, u32 queue) {
    return _HwaLorvoInterfaceOf(handle) != NULL && GlueQueueOf(queue) != NULL ? TRUE : FALSE;
}

// ---- NVM configuration -----------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count) {
    return WriteNvmConfig(handle, buffer, size, count, 0);
}

HWA_STATUS _HwaLorvoWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count) {
    return WriteNvmConfig(handle, buffer, size, count, LORVO_AQC_NVM_CFG_EXT);
}

HWA_STATUS _HwaLorvoReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count) {
    return ReadNvmConfig(handle, id, buffer, size, count, 0);
}

HWA_STATUS _HwaLorvoReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count) {
    return ReadNvmConfig(handle, id, buffer, size, count, LORVO_AQC_NVM_CFG_EXT);
}

// ---- sideband registers ----------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32 port, u32* value) {
    return SidebandAccess(handle, address, port, LORVO_SBQ_OPC_READ, value);
}

// `value` is this function's own copy, so its address is never NULL and the caller's variable
// stays untouched.
HWA_STATUS _HwaLorvoWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32 port, u32 value) {
    return SidebandAccess(handle, address, port, LORVO_SBQ_OPC_WRITE, &value);
}

// ---- function capabilities -------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadFunctionCapabilities(HWA_ADAPTER_HANDLE handle) {
    // Runs the capability query with the tools queue acquired first, whatever the mode. The buffer
    // and the count are discarded afterwards, so the caller receives only the status.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = _HwaLorvoAcquireToolsAq(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    void* buffer = HwaAllocateMemory(kMessageBytes, __FILE__, __LINE__);
    // No early return on a failed allocation: the tools queue is already held, and both branches
    // must reach the release below.
    if (buffer == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        u32 count = 0;
        if (lorvo_aq_get_caps_list(&iface->Hw, buffer, kMessageBytes, &count, LORVO_AQC_OPC_LIST_FUNC_CAPS,
                                   NULL) != LORVO_SUCCESS) {
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        HwaFreeMemory(buffer, __FILE__, __LINE__);
    }
    (void)_HwaLorvoReleaseToolsAq(handle);
    return status;
}

// ---- operation records for the fill ----------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoControlQueueOperations = {
    .InitializeAdminQ = _HwaLorvoInitializeAdminQ,
    .ShutdownAdminQ = _HwaLorvoShutdownAdminQ,
    .SendAdminQCmd = _HwaLorvoSendAdminQCmd,
    .CleanAdminQ = _HwaLorvoCleanAdminQ,
    .ReceiveAdminQCmd = _HwaLorvoReceiveAdminQCmd,
    .InitializeControlQ = _HwaLorvoInitializeControlQ,
    .ShutdownControlQ = _HwaLorvoShutdownControlQ,
    .SendControlQCmd = _HwaLorvoSendControlQCmd,
    .CleanControlQ = _HwaLorvoCleanControlQ,
    .ReceiveControlQCmd = _HwaLorvoReceiveControlQCmd,
    .IsControlQSupported = _HwaLorvoIsControlQSupported,
};

// Operations not named in such a record are left NULL. Designated initialisers must follow the
// order in which HWA_ADAPTER_FUNCTIONS declares its members, so a new entry goes where the
// structure has it.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoNvmConfigOperations = {
    .ReadNvmConfigEx = _HwaLorvoReadNvmConfigEx,
    .WriteNvmConfigEx = _HwaLorvoWriteNvmConfigEx,
    .WriteNvmConfig = _HwaLorvoWriteNvmConfig,
    .ReadNvmConfig = _HwaLorvoReadNvmConfig,
};

// A const object at namespace scope is private to its source file in C++ unless an earlier
// declaration says extern, so a record added here needs such a declaration in an included header
// before other files can use it.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoSidebandOperations = {
    .ReadSbOcfabRegister = _HwaLorvoReadSbOcfabRegister,
    .WriteSbOcfabRegister = _HwaLorvoWriteSbOcfabRegister,
};
HWA_PARTIAL_TABLE_END
