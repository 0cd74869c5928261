// Commands to the manageability firmware through the host interface, as the family diagnostics send them:
// a 256-byte block whose 4-byte header carries the command, the data length (0 here), a zero byte and a
// checksum that makes the header sum to 0. The null command (0) tells whether the firmware answers.
#include <cstring>

#include "hwastatus.h"
#include "kelto_i.h"
#include "shared/vesk_mng.h"

namespace {

constexpr u32 kBlockBytes = 256;
constexpr u32 kHeaderBytes = 4;
constexpr u32 kChecksumByte = 3;
constexpr u8 kNullCommand = 0x00;
constexpr u8 kCommand2F = 0x2F;

void BuildBlock(u8 (&block)[kBlockBytes], u8 command) {
    std::memset(block, 0, sizeof(block));
    block[0] = command;
    block[1] = 0; // no data
    block[2] = 0;
    block[kChecksumByte] = _HwaKeltoHostInterfaceChecksum(block, block[1]);
}

} // namespace

u8 _HwaKeltoHostInterfaceChecksum(const u8* block, u16 length) {
    if (block == NULL) {
        return 0;
    }
    // The sum stays inside the block: a data length beyond it counts the block's bytes only.
    const u32 bytes = static_cast<u32>(length) + kHeaderBytes;
    const u32 end = bytes < kBlockBytes ? bytes : kBlockBytes;
    u8 sum = 0;
    for (u32 i = 0; i < end; i++) {
        sum = static_cast<u8>(sum + block[i]);
    }
    return static_cast<u8>(0u - sum);
}

HWA_STATUS _HwaKeltoHostInterfaceCommand(HWA_ADAPTER_STRUCTURE* adapter, u8 command) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || !iface->Hw.mac.mng_fw_valid) {
        return HWA_HOST_INTERFACE_COMMAND_FAILURE;
    }
    u8 block[kBlockBytes];
    BuildBlock(block, command);
    return vesk_host_interface_command(&iface->Hw, block, kBlockBytes) == VESK_OK
               ? HWA_SUCCESS
               : HWA_HOST_INTERFACE_COMMAND_FAILURE;
}

HWA_STATUS _HwaKeltoHostInterfaceCommand2F(HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_STATUS status = _HwaKeltoHostInterfaceCommand(adapter, kNullCommand);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 block[kBlockBytes];
    BuildBlock(block, kCommand2F);
    // The shared code's negative status is no code of the status table: a refusal is the host-interface
    // failure, as for any other command.
    return vesk_host_interface_command(&_HwaKeltoGetInterface(adapter)->Hw, block, kBlockBytes) == VESK_OK
               ? HWA_SUCCESS
               : HWA_HOST_INTERFACE_COMMAND_FAILURE;
}
