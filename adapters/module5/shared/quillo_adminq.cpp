// The admin-queue transport (quillo_adminq.h).
#include "quillo_adminq.h"

#include <cstddef>
#include <cstring>

#include "../quillo_osdep.h"
#include "device_api.h"
#include "device_i.h"
#include "hwaprim.h"
#include "lorcore/lor_controlq.h"
#include "quillo_aq_cmd.h"
#include "quillo_devids.h"
#include "quillo_nvm.h"
#include "quillo_regs.h"

namespace {

// The capability flags the firmware's API version switches on, by MAC type (0: any). A row applies from
// its API version on (a major version above 1 counts as newer than every 1.y).
struct CapabilityFlagRow {
    // A zero MacType matches whatever MAC type is asked about. The other two fields are packed as
    // major << 16 | minor for the comparison, so 1.7 becomes 0x10007 and 2.0 becomes 0x20000.
    u32 MacType;
    u16 ApiMajor;
    u16 ApiMinor;
    u64 Flags;
};
// Rows accumulate: the flags of each matching row are ORed together, so row order does not matter.
// QUILLO_MAC_G1 with API 1.8 matches the first and third rows; QUILLO_MAC_G2 with API 1.6 matches
// the second alone.
constexpr CapabilityFlagRow kCapabilityFlags[] = {
    {QUILLO_MAC_G1, 1, 7,
     QUILLO_FLAG_PHY_ACCESS_BY_AQ | QUILLO_FLAG_CMD_0303_ALLOWED | QUILLO_FLAG_SWITCH_TAG_VALUES},
    {QUILLO_MAC_G2, 1, 6, QUILLO_FLAG_CMD_0303_ALLOWED},
    {0, 1, 8, QUILLO_FLAG_LLDP_PERSISTENT_CONTROL | QUILLO_FLAG_MAC_DROP_MODE},
    {0, 1, 9, QUILLO_FLAG_MDIO_IF_SELECTION},
};

// The register offsets of one send and receive queue pair. The tables below fill it by position
// with plain u32 values, so a swapped pair compiles without complaint. The order is head, tail,
// length, high base, low base.
struct RegisterSet {
    u32 AsqHead, AsqTail, AsqLen, AsqBah, AsqBal;
    u32 ArqHead, ArqTail, ArqLen, ArqBah, ArqBal;
};
constexpr RegisterSet kPfRegisters = {QUILLO_PF_ATQH,   QUILLO_PF_ATQT,  QUILLO_PF_ATQLEN, QUILLO_PF_ATQBAH,
                                      QUILLO_PF_ATQBAL, QUILLO_PF_ARQH,  QUILLO_PF_ARQT,   QUILLO_PF_ARQLEN,
                                      QUILLO_PF_ARQBAH, QUILLO_PF_ARQBAL};
constexpr RegisterSet kToolsRegisters = {
    QUILLO_TOOLS_ATQH, QUILLO_TOOLS_ATQT, QUILLO_TOOLS_ATQLEN, QUILLO_TOOLS_ATQBAH, QUILLO_TOOLS_ATQBAL,
    QUILLO_TOOLS_ARQH, QUILLO_TOOLS_ARQT, QUILLO_TOOLS_ARQLEN, QUILLO_TOOLS_ARQBAH, QUILLO_TOOLS_ARQBAL};
constexpr RegisterSet kVfRegisters = {QUILLO_VF_ATQH,   QUILLO_VF_ATQT,  QUILLO_VF_ATQLEN, QUILLO_VF_ATQBAH,
                                      QUILLO_VF_ATQBAL, QUILLO_VF_ARQH,  QUILLO_VF_ARQT,   QUILLO_VF_ARQLEN,
                                      QUILLO_VF_ARQBAH, QUILLO_VF_ARQBAL};

u32 Lower32(u64 value) {
    return (u32)(value & 0xFFFFFFFFull);
}

u32 Upper32(u64 value) {
    return (u32)(value >> 32);
}

// The ring's slots hold the 32-byte descriptor of the 100-gigabit families' control queues, whose slot
// steps this family takes from there. The address of slot `index` is a DMA address, reached only through
// the copy hooks; a slot that cannot be read reads as zeros.
static_assert(sizeof(quillo_aq_desc) == sizeof(lor_aq_desc) &&
                  offsetof(quillo_aq_desc, param0) == offsetof(lor_aq_desc, params) &&
                  offsetof(quillo_aq_desc, addr_low) == offsetof(lor_aq_desc, params.generic.addr_low),
              "the descriptor layout is the shared one");
// The result is a DMA address to hand to the copy or set hooks, not a pointer to dereference.
u8* Slot(const quillo_aq_ring& ring, u32 index) {
    return lor_desc_at(ring.desc_buf.va, index);
}

void ReadSlot(const quillo_aq_ring& ring, u32 index, quillo_aq_desc* desc) {
    lor_desc_read(ring.desc_buf.va, index, desc);
}

void WriteSlot(const quillo_aq_ring& ring, u32 index, const quillo_aq_desc* desc) {
    lor_desc_write(ring.desc_buf.va, index, desc);
}

// cmd_buf is an array that runs parallel to the send ring, so the slot number that finds a
// descriptor also finds the software record of its command. It is ordinary host memory and may be
// accessed directly.
quillo_asq_cmd_details* DetailsOf(quillo_hw* hw, u32 index) {
    return static_cast<quillo_asq_cmd_details*>(hw->aq.asq.cmd_buf.va) + index;
}

// A receive slot posted with its buffer.
static_assert(QUILLO_AQ_FLAG_INDIRECT == LOR_AQ_FLAG_BUF && QUILLO_AQ_FLAG_LARGE_BUFFER == LOR_AQ_FLAG_LB &&
                  QUILLO_AQ_LARGE_BUFFER_BYTES == LOR_AQ_LARGE_BUF,
              "a posted slot's flags are the shared ones");
// Used both for the first fill of the ring and to hand a slot back after its event was taken. It
// rebuilds the whole descriptor, because the firmware's event has overwritten the buffer address
// and length posted there before. It does not move the tail; the caller does that.
void PostReceiveSlot(quillo_hw* hw, u32 index) {
    const quillo_dma_mem& buffer = hw->aq.arq.r_array[index];
    lor_desc_post(hw->aq.arq.desc_buf.va, index, buffer.pa, (u16)buffer.size, hw->aq.arq_buf_size);
}

// Allocates an array of buffer records in host memory, then one DMA buffer per slot. It is all or
// nothing: on failure r_array is NULL again or was not set by this call, and no buffer from this
// call remains.
quillo_status_code AllocateBuffers(quillo_hw* hw, quillo_aq_ring& ring, u16 entries, u16 bufferSize,
                                   quillo_memory_type kind) {
    quillo_status_code status =
        quillo_allocate_virt_mem(hw, &ring.dma_head, (u32)entries * (u32)sizeof(quillo_dma_mem));
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    ring.r_array = static_cast<quillo_dma_mem*>(ring.dma_head.va);
    for (u32 i = 0; i < entries; i++) {
        status = quillo_allocate_dma_mem(hw, &ring.r_array[i], kind, bufferSize, QUILLO_AQ_ALIGNMENT);
        if (status != QUILLO_STATUS_OK) {
            // Buffer i itself was not obtained, so the buffers to give back are 0 to i-1. If i is
            // 3, buffers 0, 1 and 2 are freed, and then the array that held their records.
            for (u32 j = 0; j < i; j++) {
                (void)quillo_free_dma_mem(hw, &ring.r_array[j]);
            }
            (void)quillo_free_virt_mem(hw, &ring.dma_head);
            ring.r_array = NULL;
            return status;
        }
    }
    return QUILLO_STATUS_OK;
}

// The entry count must be the one the buffers were allocated with, so the configured counts may
// not change while a queue is set up. A NULL r_array skips the loop over the buffers.
void FreeBuffers(quillo_hw* hw, quillo_aq_ring& ring, u16 entries) {
    if (ring.r_array != NULL) {
        for (u32 i = 0; i < entries; i++) {
            (void)quillo_free_dma_mem(hw, &ring.r_array[i]);
        }
    }
    (void)quillo_free_virt_mem(hw, &ring.dma_head);
    ring.r_array = NULL;
}

// Points the hardware at a ring that is already allocated, and for the receive queue already
// filled. It works from the register offsets stored in the ring, so quillo_select_adminq_registers
// must have run first.
quillo_status_code ProgramRegisters(quillo_hw* hw, const quillo_aq_ring& ring, u16 entries, BOOLEAN receive) {
    // The length register carries the enable bit. It is cleared first so the queue is off while
    // its base, head and tail change.
    _HwaWriteMacReg(hw->back, ring.len, 0);
    _HwaWriteMacReg(hw->back, ring.bah, 0);
    _HwaWriteMacReg(hw->back, ring.bal, 0);
    _HwaWriteMacReg(hw->back, ring.head, 0);
    _HwaWriteMacReg(hw->back, ring.tail, 0);
    _HwaWriteMacReg(hw->back, ring.bal, Lower32(ring.desc_buf.pa));
    _HwaWriteMacReg(hw->back, ring.bah, Upper32(ring.desc_buf.pa));
    // Enabling comes after both halves of the base address are in place; otherwise the hardware
    // could start on a half-written address.
    _HwaWriteMacReg(hw->back, ring.len, (u32)entries | QUILLO_AQ_LEN_ENABLE);
    if (receive) {
        // This offers the posted receive slots to the firmware. The tail stops one short of the
        // full count, since head equal to tail could not tell a full ring from an empty one. With
        // 32 entries it is 31.
        _HwaWriteMacReg(hw->back, ring.tail, (u32)entries - 1);
    }
    // Reading the low base back shows whether the writes took effect. A device that no longer
    // answers returns all ones, which does not match an aligned ring address.
    return _HwaReadMacReg(hw->back, ring.bal) == Lower32(ring.desc_buf.pa) ? QUILLO_STATUS_OK
                                                                           : QUILLO_STATUS_AQ_ERROR;
}

} // namespace

void quillo_fill_default_direct_cmd_desc(quillo_aq_desc* desc, u16 opcode) {
    std::memset(desc, 0, sizeof(*desc));
    desc->opcode = opcode;
    desc->flags = QUILLO_AQ_FLAG_DEFAULT;
}

// The packed comparison orders by major version first: 2.0 (0x20000) is above 1.9 (0x10009), so a
// 2.x version also gets the rows written for 1.y.
u64 quillo_capability_flags_for(u32 macType, u16 apiMajor, u16 apiMinor) {
    const u32 api = (u32)apiMajor << 16 | apiMinor;
    u64 flags = 0;
    for (const CapabilityFlagRow& row : kCapabilityFlags) {
        if ((row.MacType == 0 || row.MacType == macType) && api >= ((u32)row.ApiMajor << 16 | row.ApiMinor)) {
            flags |= row.Flags;
        }
    }
    return flags;
}

BOOLEAN quillo_is_vf_mac_type(u32 macType) {
    return macType == QUILLO_MAC_G1_VF || macType == QUILLO_MAC_G2_VF;
}

// Copies the chosen offsets into the two rings, so that set-up, sending and shut-down need not
// know which interface they drive. A VF MAC type takes precedence over tools_mode.
void quillo_select_adminq_registers(quillo_hw* hw) {
    const RegisterSet& set = quillo_is_vf_mac_type(hw->mac_type) ? kVfRegisters
                             : hw->aq.tools_mode                 ? kToolsRegisters
                                                                 : kPfRegisters;
    quillo_aq_ring& asq = hw->aq.asq;
    quillo_aq_ring& arq = hw->aq.arq;
    asq.head = set.AsqHead;
    asq.tail = set.AsqTail;
    asq.len = set.AsqLen;
    asq.bah = set.AsqBah;
    asq.bal = set.AsqBal;
    arq.head = set.ArqHead;
    arq.tail = set.ArqTail;
    arq.len = set.ArqLen;
    arq.bah = set.ArqBah;
    arq.bal = set.ArqBal;
}

// ---- memory of the queues ----

quillo_status_code quillo_alloc_adminq_asq_ring(quillo_hw* hw) {
    quillo_aq_ring& asq = hw->aq.asq;
    const u32 bytes = (u32)hw->aq.num_asq_entries * QUILLO_AQ_DESC_SIZE;
    quillo_status_code status =
        quillo_allocate_dma_mem(hw, &asq.desc_buf, QUILLO_MEM_ASQ_RING, bytes, QUILLO_AQ_ALIGNMENT);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    quillo_memset(asq.desc_buf.va, 0, bytes, QUILLO_SET_DMA);
    status = quillo_allocate_virt_mem(hw, &asq.cmd_buf,
                                      (u32)hw->aq.num_asq_entries * sizeof(quillo_asq_cmd_details));
    if (status != QUILLO_STATUS_OK) {
        (void)quillo_free_dma_mem(hw, &asq.desc_buf);
    }
    return status;
}

quillo_status_code quillo_alloc_adminq_arq_ring(quillo_hw* hw) {
    const u32 bytes = (u32)hw->aq.num_arq_entries * QUILLO_AQ_DESC_SIZE;
    quillo_status_code status =
        quillo_allocate_dma_mem(hw, &hw->aq.arq.desc_buf, QUILLO_MEM_ARQ_RING, bytes, QUILLO_AQ_ALIGNMENT);
    if (status == QUILLO_STATUS_OK) {
        quillo_memset(hw->aq.arq.desc_buf.va, 0, bytes, QUILLO_SET_DMA);
    }
    return status;
}

quillo_status_code quillo_alloc_asq_bufs(quillo_hw* hw) {
    return AllocateBuffers(hw, hw->aq.asq, hw->aq.num_asq_entries, hw->aq.asq_buf_size, QUILLO_MEM_ASQ_BUF);
}

// The descriptor ring must exist already, because each new buffer is posted into its slot here.
// The firmware sees none of it until the registers are programmed.
quillo_status_code quillo_alloc_arq_bufs(quillo_hw* hw) {
    quillo_status_code status =
        AllocateBuffers(hw, hw->aq.arq, hw->aq.num_arq_entries, hw->aq.arq_buf_size, QUILLO_MEM_ARQ_BUF);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    for (u32 i = 0; i < hw->aq.num_arq_entries; i++) {
        PostReceiveSlot(hw, i);
    }
    return QUILLO_STATUS_OK;
}

// The returned status is that of the descriptor ring's release; the outcome for the command
// records is dropped.
quillo_status_code quillo_free_adminq_asq(quillo_hw* hw) {
    (void)quillo_free_virt_mem(hw, &hw->aq.asq.cmd_buf);
    return quillo_free_dma_mem(hw, &hw->aq.asq.desc_buf);
}

quillo_status_code quillo_free_adminq_arq(quillo_hw* hw) {
    return quillo_free_dma_mem(hw, &hw->aq.arq.desc_buf);
}

quillo_status_code quillo_free_asq_bufs(quillo_hw* hw) {
    FreeBuffers(hw, hw->aq.asq, hw->aq.num_asq_entries);
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_free_arq_bufs(quillo_hw* hw) {
    FreeBuffers(hw, hw->aq.arq, hw->aq.num_arq_entries);
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_program_asq_registers(quillo_hw* hw) {
    return ProgramRegisters(hw, hw->aq.asq, hw->aq.num_asq_entries, FALSE);
}

quillo_status_code quillo_program_arq_registers(quillo_hw* hw) {
    return ProgramRegisters(hw, hw->aq.arq, hw->aq.num_arq_entries, TRUE);
}

// ---- set-up and shut-down ----

namespace {

// What sets up and shuts down one of the two queues.
struct QueueSteps {
    quillo_aq_ring quillo_adminq_info::*Ring;
    u16 quillo_adminq_info::*Entries;
    u16 quillo_adminq_info::*BufferSize;
    u32 quillo_adminq_info::*Lock;
    quillo_status_code (*AllocateRing)(quillo_hw*);
    quillo_status_code (*AllocateBuffers)(quillo_hw*);
    quillo_status_code (*ProgramRegisters)(quillo_hw*);
    quillo_status_code (*FreeBuffers)(quillo_hw*);
    quillo_status_code (*FreeRing)(quillo_hw*);
};
constexpr QueueSteps kSendQueue = {&quillo_adminq_info::asq,
                                   &quillo_adminq_info::num_asq_entries,
                                   &quillo_adminq_info::asq_buf_size,
                                   &quillo_adminq_info::asq_spinlock,
                                   quillo_alloc_adminq_asq_ring,
                                   quillo_alloc_asq_bufs,
                                   quillo_program_asq_registers,
                                   quillo_free_asq_bufs,
                                   quillo_free_adminq_asq};
constexpr QueueSteps kReceiveQueue = {&quillo_adminq_info::arq,
                                      &quillo_adminq_info::num_arq_entries,
                                      &quillo_adminq_info::arq_buf_size,
                                      &quillo_adminq_info::arq_spinlock,
                                      quillo_alloc_adminq_arq_ring,
                                      quillo_alloc_arq_bufs,
                                      quillo_program_arq_registers,
                                      quillo_free_arq_bufs,
                                      quillo_free_adminq_arq};

// A failed step gives back what the steps before it took.
quillo_status_code SetUpQueue(quillo_hw* hw, const QueueSteps& steps) {
    quillo_aq_ring& ring = hw->aq.*steps.Ring;
    // A nonzero count is the mark of a queue that is set up. A second set-up is refused, as it
    // would overwrite the records of memory still in use.
    if (ring.count > 0) {
        return QUILLO_STATUS_BUSY;
    }
    if (hw->aq.*steps.Entries == 0 || hw->aq.*steps.BufferSize == 0) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    ring.next_to_use = 0;
    ring.next_to_clean = 0;
    quillo_status_code status = steps.AllocateRing(hw);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    status = steps.AllocateBuffers(hw);
    if (status != QUILLO_STATUS_OK) {
        (void)steps.FreeRing(hw);
        return status;
    }
    status = steps.ProgramRegisters(hw);
    if (status != QUILLO_STATUS_OK) {
        (void)steps.FreeBuffers(hw);
        (void)steps.FreeRing(hw);
        return status;
    }
    // Set last, so senders and event readers get QUILLO_STATUS_AQ_NOT_READY until memory and
    // registers are both ready.
    ring.count = hw->aq.*steps.Entries;
    return QUILLO_STATUS_OK;
}

quillo_status_code ShutDownQueue(quillo_hw* hw, const QueueSteps& steps) {
    quillo_aq_ring& ring = hw->aq.*steps.Ring;
    u32* lock = &(hw->aq.*steps.Lock);
    // The send and event paths hold the same lock for their whole run, including the completion
    // poll. Taking it here means the memory is not released under a command in progress, though it
    // can mean waiting out that command's timeout.
    quillo_acquire_lock(lock);
    if (ring.count == 0) {
        quillo_release_lock(lock);
        return QUILLO_STATUS_BUSY;
    }
    // In Tools-queue mode the module clears the registers when it gives the queue up.
    if (!hw->aq.tools_mode) {
        _HwaWriteMacReg(hw->back, ring.head, 0);
        _HwaWriteMacReg(hw->back, ring.tail, 0);
        _HwaWriteMacReg(hw->back, ring.len, 0);
        _HwaWriteMacReg(hw->back, ring.bal, 0);
        _HwaWriteMacReg(hw->back, ring.bah, 0);
    }
    // Cleared before the memory goes and still under the lock: whoever takes the lock next sees 0
    // and leaves before touching freed buffers.
    ring.count = 0;
    (void)steps.FreeBuffers(hw);
    (void)steps.FreeRing(hw);
    quillo_release_lock(lock);
    return QUILLO_STATUS_OK;
}

} // namespace

quillo_status_code quillo_init_asq(quillo_hw* hw) {
    return SetUpQueue(hw, kSendQueue);
}

quillo_status_code quillo_init_arq(quillo_hw* hw) {
    return SetUpQueue(hw, kReceiveQueue);
}

quillo_status_code quillo_shutdown_asq(quillo_hw* hw) {
    return ShutDownQueue(hw, kSendQueue);
}

quillo_status_code quillo_shutdown_arq(quillo_hw* hw) {
    return ShutDownQueue(hw, kReceiveQueue);
}

quillo_status_code quillo_init_adminq(quillo_hw* hw) {
    quillo_adminq_info& aq = hw->aq;
    // Checked before the locks and registers are touched, so a caller with an incomplete
    // configuration gets the error with the structure unchanged.
    if (aq.num_arq_entries == 0 || aq.num_asq_entries == 0 || aq.arq_buf_size == 0 || aq.asq_buf_size == 0) {
        return QUILLO_STATUS_CONFIG_ERROR;
    }
    // The locks must exist before the queues do, because sending, taking events and the shut-down
    // on the error paths below all acquire them.
    quillo_init_lock(&aq.asq_spinlock);
    quillo_init_lock(&aq.arq_spinlock);
    quillo_select_adminq_registers(hw);
    aq.asq_cmd_timeout = QUILLO_ASQ_CMD_TIMEOUT_US;
    if (hw->device_id == QUILLO_DEV_ID_PLATFORM_PF || hw->device_id == QUILLO_DEV_ID_G2_EMU_PF ||
        hw->device_id == QUILLO_DEV_ID_G2_EMU_VF) {
        aq.asq_cmd_timeout = QUILLO_ASQ_CMD_TIMEOUT_SLOW_US;
    }

    quillo_status_code status = quillo_init_asq(hw);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    status = quillo_init_arq(hw);
    if (status != QUILLO_STATUS_OK) {
        (void)quillo_shutdown_asq(hw);
        return status;
    }

    // The firmware may still be coming up after a reset: probe while it does not answer in time.
    u32 probes = 0;
    // Only a timeout is tried again; another error or a success ends the loop at once. With the
    // ordinary 500 ms timeout, ten unanswered probes and their 100 ms waits take about six
    // seconds. Each timeout is followed by quillo_resume_aq, so the next probe starts from slot 0
    // with freshly programmed registers.
    do {
        status = quillo_aq_get_firmware_version(hw, &aq.fw_maj_ver, &aq.fw_min_ver, &aq.fw_build,
                                                &aq.api_maj_ver, &aq.api_min_ver, NULL);
        if (status != QUILLO_STATUS_AQ_TIMEOUT) {
            break;
        }
        probes++;
        HwaDelayMilliseconds(QUILLO_AQ_VERSION_PROBE_WAIT_MS);
        (void)quillo_resume_aq(hw);
    } while (probes < QUILLO_AQ_VERSION_PROBES);
    if (status != QUILLO_STATUS_OK) {
        (void)quillo_shutdown_arq(hw);
        (void)quillo_shutdown_asq(hw);
        return status;
    }

    // The NVM version words, when the firmware grants the NVM resource; start-up goes on without them.
    if (quillo_acquire_nvm(hw, QUILLO_RESOURCE_READ) == QUILLO_STATUS_OK) {
        // Both halves start at zero and the read results are ignored, so a word that cannot be
        // read does not stop start-up.
        u16 word = 0;
        u16 high = 0;
        (void)quillo_read_nvm_word(hw, QUILLO_SR_NVM_DEV_STARTER_VERSION, &hw->nvm.version);
        (void)quillo_read_nvm_word(hw, QUILLO_SR_NVM_EETRACK_LO, &word);
        (void)quillo_read_nvm_word(hw, QUILLO_SR_NVM_EETRACK_HI, &high);
        // The two 16-bit words form one number, high word first: 0x8000 and 0x1234 give
        // 0x80001234.
        hw->nvm.eetrack = (u32)high << 16 | word;
        // The OEM version is found indirectly: this word holds the offset of a block, and the
        // version's two halves lie at a fixed distance inside it, high half first.
        u16 pointer = 0;
        (void)quillo_read_nvm_word(hw, QUILLO_SR_BOOT_CONFIG_PTR, &pointer);
        // Cleared again so that a failed read below cannot leave half of the eetrack number in the
        // OEM version.
        high = 0;
        word = 0;
        (void)quillo_read_nvm_word(hw, (u16)(pointer + QUILLO_NVM_OEM_VER_OFF), &high);
        (void)quillo_read_nvm_word(hw, (u16)(pointer + QUILLO_NVM_OEM_VER_OFF + 1), &word);
        hw->nvm.oem_ver = (u32)high << 16 | word;
        quillo_release_nvm(hw);
    }

    // ORed in, so flags set earlier stay. This has to follow the version probe, which fills in the
    // API version it depends on.
    hw->flags |= quillo_capability_flags_for(hw->mac_type, aq.api_maj_ver, aq.api_min_ver);

    // Only the major version decides: any 1.y is accepted. The refusal comes after the probe, so
    // the version fields stay filled in for the caller to report.
    if (!aq.api_check_override && aq.api_maj_ver >= 2) {
        (void)quillo_shutdown_arq(hw);
        (void)quillo_shutdown_asq(hw);
        return QUILLO_STATUS_FW_API_TOO_NEW;
    }

    (void)quillo_aq_release_resource(hw, QUILLO_NVM_RESOURCE_ID, 0, NULL);
    return QUILLO_STATUS_OK;
}

quillo_status_code quillo_shutdown_adminq(quillo_hw* hw) {
    // The firmware is told while the send queue still works, since the message travels on it. In
    // Tools-queue mode, or when the queue is not alive, the message is left out and the memory is
    // released all the same.
    if (!hw->aq.tools_mode && quillo_check_asq_alive(hw)) {
        (void)quillo_aq_queue_shutdown(hw, TRUE);
    }
    (void)quillo_shutdown_asq(hw);
    (void)quillo_shutdown_arq(hw);
    quillo_destroy_lock(&hw->aq.asq_spinlock);
    quillo_destroy_lock(&hw->aq.arq_spinlock);
    return QUILLO_STATUS_OK;
}

// Both software indices return to 0 to match the head and tail that ProgramRegisters zeroes. If
// they kept their old values, quillo_asq_done would compare the new head with a stale position.
quillo_status_code quillo_resume_aq(quillo_hw* hw) {
    hw->aq.asq.next_to_use = 0;
    hw->aq.asq.next_to_clean = 0;
    hw->aq.arq.next_to_use = 0;
    hw->aq.arq.next_to_clean = 0;
    (void)quillo_program_asq_registers(hw);
    return quillo_program_arq_registers(hw);
}

// Clearing the length registers drops the enable bits but leaves the counts and memory alone. The
// software still regards the queues as set up, and a later shut-down still frees them.
void quillo_disable_adminq_queues(quillo_hw* hw) {
    _HwaWriteMacReg(hw->back, hw->aq.asq.len, 0);
    _HwaWriteMacReg(hw->back, hw->aq.arq.len, 0);
    HwaDelayMilliseconds(2);
}

// ---- sending ----

BOOLEAN quillo_asq_done(quillo_hw* hw) {
    // True when the head has caught up with everything posted, not just with the latest command.
    // An earlier asynchronous command that is still running therefore also keeps this false.
    return _HwaReadMacReg(hw->back, hw->aq.asq.head) == hw->aq.asq.next_to_use;
}

// Takes no lock itself; quillo_asq_send_command calls it with asq_spinlock held, so completion
// callbacks run under that lock.
u16 quillo_clean_asq(quillo_hw* hw) {
    quillo_aq_ring& asq = hw->aq.asq;
    if (asq.count == 0) {
        return 0;
    }
    u16 ntc = asq.next_to_clean;
    // The head is read once: the walk ends where the firmware stood when the clean began, however the
    // head moves on meanwhile. A head outside the ring (a device that no longer answers reads all ones)
    // frees nothing: the walk would never meet it.
    const u32 head = _HwaReadMacReg(hw->back, asq.head);
    // The walk wraps with the ring: with 32 slots, ntc 30 and head 2 it reclaims 30, 31, 0 and 1.
    // A head of 0xFFFFFFFF fails the first test and the loop does not run.
    while (head < asq.count && head != ntc) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_COMMAND, "ntc %d head %d.\n", ntc, (int)head);
        quillo_asq_cmd_details* details = DetailsOf(hw, ntc);
        if (details->callback != NULL) {
            // The callback gets a host copy, because the slot is DMA memory. The copy must be made
            // before the slot is zeroed below.
            quillo_aq_desc desc;
            ReadSlot(asq, ntc, &desc);
            details->callback(hw, &desc);
        }
        quillo_memset(Slot(asq, ntc), 0, QUILLO_AQ_DESC_SIZE, QUILLO_SET_DMA);
        // Clearing the record also removes the callback, so it cannot run a second time for the
        // same command.
        std::memset(details, 0, sizeof(*details));
        ntc++;
        if (ntc == asq.count) {
            ntc = 0;
        }
    }
    asq.next_to_clean = ntc;
    // One slot stays unused so that a full ring differs from an empty one. With 32 slots, ntc 5
    // and next_to_use 10 give 32 + 5 - 10 - 1 = 26 free; equal indices give 31; ntc 11 and
    // next_to_use 10 give 0.
    const int free = (ntc > asq.next_to_use ? 0 : asq.count) + ntc - asq.next_to_use - 1;
    return (u16)free;
}

// Posts one command and, unless it is asynchronous, polls for its completion with asq_spinlock
// held throughout, so senders are serialised. For an asynchronous command, QUILLO_STATUS_OK may
// mean no more than that it was posted.
quillo_status_code quillo_asq_send_command(quillo_hw* hw, quillo_aq_desc* desc, void* buffer, u16 size,
                                           quillo_asq_cmd_details* details) {
    quillo_adminq_info& aq = hw->aq;
    quillo_aq_ring& asq = aq.asq;
    quillo_status_code status = QUILLO_STATUS_OK;
    BOOLEAN completed = FALSE;

    quillo_acquire_lock(&aq.asq_spinlock);
    aq.asq_last_status = QUILLO_AQ_RC_OK;

    if (asq.count == 0) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: Admin queue not initialized.\n");
        quillo_release_lock(&aq.asq_spinlock);
        return QUILLO_STATUS_AQ_NOT_READY;
    }
    const u32 head = _HwaReadMacReg(hw->back, asq.head);
    // A head outside the ring means the registers cannot be trusted, for example all ones from a
    // device that no longer answers. Nothing is posted in that case.
    if (head >= aq.num_asq_entries) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: head overrun at %d\n", (int)head);
        quillo_release_lock(&aq.asq_spinlock);
        return QUILLO_STATUS_AQ_FULL;
    }

    // Kept in a local because next_to_use moves on before the completion is read from this slot.
    const u16 slot = asq.next_to_use;
    quillo_asq_cmd_details* entry = DetailsOf(hw, slot);
    // The details are copied into the slot's record, so a callback can still be found when the
    // slot is reclaimed after this function has returned.
    if (details != NULL) {
        *entry = *details;
        if (entry->cookie != 0) {
            desc->cookie_high = Upper32(entry->cookie);
            desc->cookie_low = Lower32(entry->cookie);
        }
    } else {
        // Without this, flags or a callback left from an earlier use of the slot would apply to
        // this command.
        std::memset(entry, 0, sizeof(*entry));
    }
    // Bits are removed before others are added, so a bit named in both masks ends up set. The
    // caller's descriptor itself changes, even if a check below then refuses the command.
    desc->flags &= (u16)~entry->flags_dis;
    desc->flags |= entry->flags_ena;

    if (size > aq.asq_buf_size) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: Invalid buffer size: %d.\n", size);
        quillo_release_lock(&aq.asq_spinlock);
        return QUILLO_STATUS_BAD_BUFFER_SIZE;
    }
    // A postponed command does not start until a later command moves the tail, so there is no
    // completion to wait for here. The caller has to declare it asynchronous.
    if (entry->postpone && !entry->async) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: Async flag not set along with postpone flag");
        quillo_release_lock(&aq.asq_spinlock);
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // Finished slots are reclaimed just before posting. A result of 0 means that advancing
    // next_to_use would make it equal next_to_clean, and a full ring would look empty.
    if (quillo_clean_asq(hw) == 0) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: Error queue is full.\n");
        quillo_release_lock(&aq.asq_spinlock);
        return QUILLO_STATUS_AQ_FULL;
    }

    WriteSlot(asq, slot, desc);
    // The DMA address and length go into a copy. After a timeout or critical error the caller's
    // descriptor has kept its own values for these fields, so it can be sent again.
    quillo_aq_desc posted = *desc;
    const quillo_dma_mem* dmaBuffer = NULL;
    if (buffer != NULL) {
        // Each slot owns one buffer of asq_buf_size bytes. The size check above is what keeps this
        // copy inside it.
        dmaBuffer = &asq.r_array[slot];
        quillo_memcpy(dmaBuffer->va, buffer, size, QUILLO_COPY_HOST_TO_DMA);
        posted.datalen = size;
        posted.addr_high = Upper32(dmaBuffer->pa);
        posted.addr_low = Lower32(dmaBuffer->pa);
        WriteSlot(asq, slot, &posted);
    }
    quillo_debug_print(hw, QUILLO_DEBUG_AQ_COMMAND, "AQTX: desc and buffer:\n");
    quillo_dump_aq_desc(hw, QUILLO_DEBUG_AQ_COMMAND, &posted, buffer, size);

    if (hw->emulation_platform) {
        HwaDelayMilliseconds(10);
    }
    asq.next_to_use++;
    if (asq.next_to_use == asq.count) {
        asq.next_to_use = 0;
    }
    // Writing the tail is what starts the firmware. It names the slot after the last command, so
    // one write also starts any postponed commands queued before this one.
    if (!entry->postpone) {
        _HwaWriteMacReg(hw->back, asq.tail, asq.next_to_use);
    }

    if (!entry->async && !entry->postpone) {
        u32 waited = 0;
        // The timeout counts the delays, not a clock: 500000 in steps of 50 is at most 10000
        // polls, and the time spent in the register reads comes on top.
        do {
            if (quillo_asq_done(hw)) {
                break;
            }
            HwaDelayMicroseconds(QUILLO_ASQ_POLL_US);
            waited += QUILLO_ASQ_POLL_US;
        } while (waited < aq.asq_cmd_timeout);
    }

    // Asked again after the loop, so a completion during the last delay still counts. It also
    // catches an asynchronous command that has already finished.
    if (quillo_asq_done(hw)) {
        ReadSlot(asq, slot, desc);
        if (buffer != NULL) {
            quillo_memcpy(buffer, dmaBuffer->va, size, QUILLO_COPY_DMA_TO_HOST);
        }
        u32 retval = desc->retval;
        if (retval != 0) {
            quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: Command completed with error 0x%X.\n",
                               retval);
            // The low byte is what is compared and stored: 0x0105 becomes 0x05. The full value
            // appears in the debug message and stays in the descriptor.
            retval &= 0xFF;
        }
        completed = TRUE;
        status = retval == QUILLO_AQ_RC_OK      ? QUILLO_STATUS_OK
                 : retval == QUILLO_AQ_RC_EBUSY ? QUILLO_STATUS_BUSY
                                                : QUILLO_STATUS_AQ_ERROR;
        // The returned status folds most firmware codes into QUILLO_STATUS_AQ_ERROR, so the code
        // itself is kept here. It is valid until the next send resets it.
        aq.asq_last_status = retval;
    }

    quillo_debug_print(hw, QUILLO_DEBUG_AQ_COMMAND, "AQTX: desc and buffer writeback:\n");
    quillo_dump_aq_desc(hw, QUILLO_DEBUG_AQ_COMMAND, desc, buffer, size);
    // The copy is made whether or not the command completed; for one still running it shows the
    // descriptor as it stands in the slot.
    if (entry->wb_desc != NULL) {
        ReadSlot(asq, slot, entry->wb_desc);
    }

    if (!completed && !entry->async && !entry->postpone) {
        // The two failures must stay apart: quillo_aq_send_with_recovery acts on the critical
        // status, while the version probe in quillo_init_adminq repeats on the timeout.
        if ((_HwaReadMacReg(hw->back, asq.len) & QUILLO_AQ_LEN_CRITICAL) != 0) {
            quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: AQ Critical error.\n");
            status = QUILLO_STATUS_AQ_CRITICAL;
        } else {
            quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQTX: Writeback timeout.\n");
            status = QUILLO_STATUS_AQ_TIMEOUT;
        }
    }
    quillo_release_lock(&aq.asq_spinlock);
    return status;
}

quillo_status_code quillo_aq_send_with_recovery(quillo_hw* hw, quillo_aq_desc* desc, void* buffer, u16 size,
                                                quillo_asq_cmd_details* details) {
    // Every wrapper reaches the firmware here: one without its record is refused before anything is sent.
    if (hw == NULL || desc == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const quillo_module_hooks* module = hw->module;
    // The module's hook decides when there is one; otherwise the global driverless mode does. On
    // this path the local rings are not used at all.
    const BOOLEAN throughBaseDriver = module != NULL && module->through_base_driver != NULL
                                          ? module->through_base_driver(hw->back)
                                          : HwaIsDriverlessMode();
    if (throughBaseDriver) {
        const BOOLEAN nvm = desc->opcode == QUILLO_AQC_NVM_ERASE || desc->opcode == QUILLO_AQC_NVM_UPDATE;
        // The hook takes the length by address. It gets a local copy, so a length it writes back
        // does not reach the caller.
        u16 length = size;
        if (module == NULL || module->base_driver_execute_aq == NULL) {
            return QUILLO_STATUS_AQ_ERROR;
        }
        return module->base_driver_execute_aq(hw->back, desc, buffer, &length, nvm) != 0
                   ? QUILLO_STATUS_AQ_ERROR
                   : QUILLO_STATUS_OK;
    }
    if (!hw->aq.tools_mode) {
        return quillo_asq_send_command(hw, desc, buffer, size, details);
    }

    quillo_status_code status = quillo_asq_send_command(hw, desc, buffer, size, details);
    // At most four recoveries, hence five sends of the command. Other results, a timeout included,
    // end the loop and go back to the caller.
    for (u32 recoveries = 0;
         status == QUILLO_STATUS_AQ_CRITICAL && recoveries < QUILLO_AQ_CRITICAL_RECOVERIES; recoveries++) {
        HwaDelayMilliseconds(500);
        if (module != NULL && module->wait_for_emp_reset_done != NULL) {
            (void)module->wait_for_emp_reset_done(hw->back);
        }
        if (module != NULL && module->admin_queue_running != NULL && module->admin_queue_running(hw->back)) {
            // When the failed command is itself the one that sets the PF context, the reacquire
            // step is told not to set it; the resend does that.
            const BOOLEAN setPfContext = desc->opcode != QUILLO_AQC_SET_PF_CONTEXT;
            if (module->reacquire_tools_aq == NULL ||
                module->reacquire_tools_aq(hw->back, setPfContext) != 0) {
                return QUILLO_STATUS_AQ_CRITICAL;
            }
        } else {
            // The queue's registers hold its owner's ring: another agent may have taken it meanwhile.
            const BOOLEAN programmed =
                (_HwaReadMacReg(hw->back, QUILLO_TOOLS_ATQLEN) & QUILLO_AQ_LEN_STATE_MASK) != 0;
            // Both halves of the base address are compared with this driver's ring. If they match,
            // or the length register shows no programmed queue, reprogramming takes the queue from
            // nobody else.
            const BOOLEAN ours =
                _HwaReadMacReg(hw->back, QUILLO_TOOLS_ATQBAL) == Lower32(hw->aq.asq.desc_buf.pa) &&
                _HwaReadMacReg(hw->back, QUILLO_TOOLS_ATQBAH) == Upper32(hw->aq.asq.desc_buf.pa);
            if (programmed && !ours) {
                return QUILLO_STATUS_AQ_CRITICAL;
            }
            (void)quillo_resume_aq(hw);
        }
        // A probe that fails, whatever its status, leaves the command failed: the next recovery tries
        // again.
        quillo_aq_desc probe;
        // A version query tests the revived queue before the real command is repeated. If it
        // fails, status is still critical, so the loop goes on until its recoveries are used up.
        quillo_fill_default_direct_cmd_desc(&probe, QUILLO_AQC_GET_VERSION);
        if (quillo_asq_send_command(hw, &probe, NULL, 0, NULL) != QUILLO_STATUS_OK) {
            continue;
        }
        HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(hw->back);
        // A resource request is about to be repeated, so ownership is only dropped here and the
        // resend asks anew. For other commands, ownership held before the error is released and
        // taken again in the same mode, read or write.
        if (desc->opcode == QUILLO_AQC_REQUEST_RESOURCE) {
            (void)HwaReleaseFlashOwnership(hw->back);
        } else if (adapter != NULL &&
                   (adapter->FlashInfo.ReadOwnershipHeld || adapter->FlashInfo.WriteOwnershipHeld)) {
            // Read before the release, so the mode is that of the ownership held until now.
            const BOOLEAN write = adapter->FlashInfo.WriteOwnershipHeld ? TRUE : FALSE;
            (void)HwaReleaseFlashOwnership(hw->back);
            (void)HwaAcquireFlashOwnership(hw->back, write);
        }
        status = quillo_asq_send_command(hw, desc, buffer, size, details);
    }
    return status;
}

// ---- events ----

quillo_status_code quillo_clean_arq_element(quillo_hw* hw, quillo_arq_event* event, u16* pending) {
    quillo_adminq_info& aq = hw->aq;
    quillo_aq_ring& arq = aq.arq;
    quillo_status_code status = QUILLO_STATUS_OK;

    // Cleared first, so a return without an event leaves a zero descriptor rather than the
    // previous event's.
    std::memset(&event->desc, 0, sizeof(event->desc));
    quillo_acquire_lock(&aq.arq_spinlock);
    if (arq.count == 0) {
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQRX: Admin queue not initialized.\n");
        quillo_release_lock(&aq.arq_spinlock);
        return QUILLO_STATUS_AQ_NOT_READY;
    }

    u16 ntc = arq.next_to_clean;
    const u16 ntu = (u16)(_HwaReadMacReg(hw->back, arq.head) & QUILLO_ARQH_MASK);
    if (ntu >= arq.count) {
        // A head the ring does not have would have the walk take slots the firmware never wrote.
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQRX: head overrun at %d\n", (int)ntu);
        if (pending != NULL) {
            *pending = 0;
        }
        quillo_release_lock(&aq.arq_spinlock);
        return QUILLO_STATUS_AQ_ERROR;
    }
    // The head is the slot the firmware will write next. When it equals next_to_clean, no event is
    // waiting, and the pending count below comes out as 0.
    if (ntu == ntc) {
        status = QUILLO_STATUS_AQ_NO_EVENT;
    } else {
        quillo_aq_desc desc;
        ReadSlot(arq, ntc, &desc);
        aq.arq_last_status = desc.retval;
        if ((desc.flags & QUILLO_AQ_FLAG_EVENT_ERROR) != 0) {
            // An event with the error flag is still delivered: its descriptor and message are
            // copied and its slot is posted again. The status alone tells the caller.
            status = QUILLO_STATUS_AQ_ERROR;
            quillo_debug_print(hw, QUILLO_DEBUG_AQ_ERROR, "AQRX: Event received with error 0x%X.\n",
                               aq.arq_last_status);
        }
        event->desc = desc;
        // The firmware's length is outside input: never more than the slot's buffer holds, nor than the
        // caller's buffer takes.
        const quillo_dma_mem& buffer = arq.r_array[ntc];
        // With a firmware length of 4096, a caller capacity of 512 and a slot buffer of 4096, 512
        // bytes are copied and reported; the rest of the message is lost once the slot is reused.
        u16 length = desc.datalen;
        if (length > event->buf_len) {
            length = event->buf_len;
        }
        if (length > buffer.size) {
            length = (u16)buffer.size;
        }
        event->msg_len = length;
        // Without a message buffer nothing is copied, but msg_len still reports the limited
        // length.
        if (event->msg_buf != NULL && length != 0) {
            quillo_memcpy(event->msg_buf, buffer.va, length, QUILLO_COPY_DMA_TO_HOST);
        }
        quillo_debug_print(hw, QUILLO_DEBUG_AQ_COMMAND, "AQRX: desc and buffer:\n");
        // Only what was copied is dumped: a short event's buffer holds nothing beyond it.
        quillo_dump_aq_desc(hw, QUILLO_DEBUG_AQ_COMMAND, &desc, event->msg_buf, event->msg_len);

        // The slot goes back after the message has been copied out, since the firmware may
        // overwrite the buffer from then on. The slot must be rebuilt before the tail write offers
        // it.
        PostReceiveSlot(hw, ntc);
        // The tail stays one slot behind next_to_clean, the relation set-up begins with: for 32
        // slots it starts at 31 with next_to_clean 0, and taking the first event makes them 0 and
        // 1.
        _HwaWriteMacReg(hw->back, arq.tail, ntc);
        ntc++;
        if (ntc == arq.count) {
            ntc = 0;
        }
        arq.next_to_clean = ntc;
        // On this queue next_to_use records the firmware's head as last seen, not a position for
        // posting.
        arq.next_to_use = ntu;
    }
    // The count is taken after this event is removed. With 32 slots, ntc 31 and ntu 1 give 32 + 1
    // - 31 = 2, the events in slots 31 and 0.
    if (pending != NULL) {
        *pending = (u16)((ntc > ntu ? arq.count : 0) + ntu - ntc);
    }
    quillo_release_lock(&aq.arq_spinlock);
    return status;
}
