// The protocol engine's OS routines (rovix_osdep.h).
#include "rovix_osdep.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "device_api.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwaprim.h"
#include "module5/quillo_osdep.h"

namespace {

// The adapter the hardware record names; NULL without one.
HWA_ADAPTER_HANDLE AdapterOf(const rovix_hw* hw) {
    // A null record becomes a null handle, which the family's hooks refuse, so the memory routines
    // below do not check `hw` themselves.
    return hw != NULL ? hw->back : NULL;
}

// The family hooks' answers as this code's: no memory, or any other refusal.
rovix_status_code FromFamily(quillo_status_code status) {
    switch (status) {
    case QUILLO_STATUS_OK:
        return ROVIX_SUCCESS;
    case QUILLO_STATUS_NO_MEMORY:
        return ROVIX_ERR_NO_MEMORY;
    // Callers can tell a memory shortage from other failures, but not those failures from one
    // another.
    default:
        return ROVIX_ERR_PARAM;
    }
}

} // namespace

void rovix_rd32(void* base, u32 offset, u32* value) {
    // Zeroed first because the copy's result is dropped: a copy that writes nothing then reads as
    // 0, not as stack contents.
    u8 bytes[4] = {};
    (void)HwaKtoUMemcpy(bytes, static_cast<u8*>(base) + offset, sizeof(bytes));
    *value = (u32)bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
}

void rovix_get_64bit_val(void* base, u32 offset, u64* value) {
    u8 bytes[8] = {};
    (void)HwaKtoUMemcpy(bytes, static_cast<u8*>(base) + offset, sizeof(bytes));
    u64 v = 0;
    // Byte 0 is the lowest: bytes 01 02 followed by zeros give 0x201 on a host of either byte
    // order. The cast to u64 comes before the shift because shifts reach 56 bits, beyond an int.
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
        v |= (u64)bytes[i] << (8 * i);
    }
    *value = v;
}

void rovix_set_64bit_val(void* base, u32 offset, u64 value) {
    u8 bytes[8];
    // The reverse of the read: 0x201 is stored as 01 02 and six zero bytes, then copied out in one
    // call.
    for (unsigned i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = (u8)(value >> (8 * i));
    }
    (void)HwaUtoKMemcpy(static_cast<u8*>(base) + offset, bytes, sizeof(bytes));
}

void rovix_set_wqe_header(void* wqe, u64 value) {
    rovix_set_64bit_val(wqe, ROVIX_CQP_WQE_HEADER_OFFSET, value);
}

u64 rovix_address_of(const void* record) {
    // Going through uintptr_t makes a 32-bit pointer widen with zeros in the upper half.
    return (u64) reinterpret_cast<std::uintptr_t>(record);
}

BOOLEAN rovix_dev_valid(const rovix_sc_dev* dev) {
    // The null test must stay first, since the signature is read through the pointer.
    return dev != NULL && dev->dev_uk.signature == ROVIX_SIGNATURE_DEVICE;
}

BOOLEAN rovix_device_gone(rovix_hw* hw) {
    // Any answer but HWA_SUCCESS counts as gone, while a null record gives FALSE.
    return hw != NULL && _HwaDeviceAnswers(hw->back) != HWA_SUCCESS;
}

u32 rovix_rd_reg(rovix_hw* hw, u32 offset) {
    // Without a record the result is 0, which a caller cannot tell from a register that holds 0.
    return hw != NULL ? _HwaReadMacReg(hw->back, offset) : 0;
}

void rovix_wr_reg(rovix_hw* hw, u32 offset, u32 value) {
    if (hw != NULL) {
        (void)HwaWriteMacRegister32(hw->back, offset, value);
    }
}

void rovix_debug_print(rovix_sc_dev* dev, u32 mask, const char* format, ...) {
    (void)dev;
    (void)mask;
    char message[HWA_DEBUG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts long text to the buffer and still terminates it. The finished text is then
    // printed through "%s", so a percent sign in it is not taken as a format again.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s", message);
}

void rovix_debug_buf(rovix_sc_dev* dev, u32 mask, const char* label, void* buf, u32 size) {
    (void)dev;
    (void)mask;
    (void)label;
    (void)buf;
    (void)size;
}

rovix_status_code rovix_allocate_dma_mem(rovix_hw* hw, rovix_dma_mem* mem, u64 size, u32 alignment) {
    if (mem == NULL) {
        return ROVIX_ERR_PARAM;
    }
    quillo_dma_mem block{};
    const quillo_status_code status = quillo_allocate_dma_for(AdapterOf(hw), &block, size, alignment);
    // The caller's record is written only on success; after a refusal it keeps its old contents.
    if (status == QUILLO_STATUS_OK) {
        *mem = rovix_dma_mem{block.va, block.pa, block.size};
    }
    return FromFamily(status);
}

rovix_status_code rovix_free_dma_mem(rovix_hw* hw, rovix_dma_mem* mem) {
    if (mem == NULL) {
        return ROVIX_ERR_PARAM;
    }
    quillo_dma_mem block{mem->va, mem->pa, mem->size};
    const quillo_status_code status = quillo_free_dma_for(AdapterOf(hw), &block);
    // Cleared only once the hook has accepted the free, so a refused one leaves the address and
    // size for another try.
    if (status == QUILLO_STATUS_OK) {
        *mem = rovix_dma_mem{};
    }
    return FromFamily(status);
}

rovix_status_code rovix_allocate_virt_mem(rovix_hw* hw, rovix_virt_mem* mem, u32 size) {
    if (mem == NULL) {
        return ROVIX_ERR_PARAM;
    }
    quillo_virt_mem block{};
    const quillo_status_code status = quillo_allocate_virt_for(AdapterOf(hw), &block, size);
    if (status == QUILLO_STATUS_OK) {
        *mem = rovix_virt_mem{block.va, block.size};
    }
    return FromFamily(status);
}

rovix_status_code rovix_free_virt_mem(rovix_hw* hw, rovix_virt_mem* mem) {
    if (mem == NULL) {
        return ROVIX_ERR_PARAM;
    }
    quillo_virt_mem block{mem->va, mem->size};
    const quillo_status_code status = quillo_free_virt_for(AdapterOf(hw), &block);
    if (status == QUILLO_STATUS_OK) {
        *mem = rovix_virt_mem{};
    }
    return FromFamily(status);
}

void rovix_init_cqp_cmd_head(rovix_sc_dev* dev) {
    // An empty circular list is a head linked to itself. This must run before the list is walked
    // or added to; running it on a filled list would lose the entries.
    dev->cqp_cmd_head.next = &dev->cqp_cmd_head;
    dev->cqp_cmd_head.prev = &dev->cqp_cmd_head;
}

rovix_status_code rovix_vf_sd_update_stub(rovix_sc_dev* dev, rovix_update_sds_info* info) {
    (void)dev;
    (void)info;
    // The caller continues as after a completed update; `info` is not read.
    return ROVIX_SUCCESS;
}

rovix_status_code rovix_vchnl_wait_stub(rovix_sc_dev* dev) {
    (void)dev;
    return ROVIX_SUCCESS;
}

void rovix_vf_work_queue_stub(rovix_sc_dev* dev, rovix_virtchnl_work_info* work, u32 vf_index) {
    (void)dev;
    (void)work;
    (void)vf_index;
}

rovix_status_code rovix_work_schedule_stub(rovix_sc_dev* dev, rovix_virtchnl_work_info* work) {
    (void)dev;
    (void)work;
    return ROVIX_SUCCESS;
}
