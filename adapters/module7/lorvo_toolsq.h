// The tools queue's ownership: how the library, opened in Tools-queue mode, claims the firmware interface
// it shares with other programs for the length of one operation; and the family's raw register access.
#pragma once
#include "device_i.h"
#include "hwastatus.h"

// The marker this library writes into the CSR owner word to claim the mailbox (upper half neither 0x0000
// nor 0xFFFF, so that every cooperating program sees the word as taken), and the free value.
#define HWA_LORVO_CSR_OWNER_MARKER 0x4B520001u
#define HWA_LORVO_CSR_OWNER_FREE 0xFFFFFFFFu

// 0 when the caller may use the firmware interface until its matching release; callers that fail to
// acquire do not release.
HWA_STATUS _HwaLorvoAcquireToolsAq(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoReleaseToolsAq(HWA_ADAPTER_HANDLE handle);

// The tools queue held for one operation, given back when the object goes (only when it was acquired).
class HwaLorvoToolsQueueClaim {
  public:
    explicit HwaLorvoToolsQueueClaim(HWA_ADAPTER_HANDLE handle)
        : handle_(handle), status_(_HwaLorvoAcquireToolsAq(handle)) {}
    ~HwaLorvoToolsQueueClaim() {
        if (status_ == HWA_SUCCESS) {
            (void)_HwaLorvoReleaseToolsAq(handle_);
        }
    }
    HwaLorvoToolsQueueClaim(const HwaLorvoToolsQueueClaim&) = delete;
    HwaLorvoToolsQueueClaim& operator=(const HwaLorvoToolsQueueClaim&) = delete;
    HWA_STATUS Status() const { return status_; }

  private:
    HWA_ADAPTER_HANDLE handle_;
    HWA_STATUS status_;
};

// A register of the 8-MB register BAR: 0xC86A2006 for an access not wholly inside it, and for a read that
// answers 0xDEADBEEF (the value is stored all the same).
HWA_STATUS _HwaLorvoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaLorvoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);

// ---- control queues (lorvo_i_ctlq.cpp) ----------------------------------------------------------------
// Glue queue numbers 1 to 8 name a slot of lorvo_hw and a running flag (1 the AdminQ, 4 the sideband
// queue); any other number names none.
struct lor_ctl_q_info;
typedef lor_ctl_q_info lorvo_ctl_q_info;
lorvo_ctl_q_info* _HwaLorvoGetControlQInfo(HWA_ADAPTER_HANDLE handle, u32 queue);
u8 _HwaLorvoIsControlQRunning(HWA_ADAPTER_HANDLE handle, u32 queue);

HWA_STATUS _HwaLorvoInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries);
// Stops the AdminQ and the sideband queue and clears both running flags; always 0.
HWA_STATUS _HwaLorvoShutdownAdminQ(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                  void* buffer, u16 bufferSize, BOOLEAN noWait);
HWA_STATUS _HwaLorvoCleanAdminQ(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                     void* buffer, u32 bufferSize, u16* pending);
HWA_STATUS _HwaLorvoInitializeControlQ(HWA_ADAPTER_HANDLE handle, u32 queue, u32 entries);
HWA_STATUS _HwaLorvoShutdownControlQ(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoSendControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                    u32 descriptorSize, void* buffer, u16 bufferSize, BOOLEAN noWait);
HWA_STATUS _HwaLorvoCleanControlQ(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaLorvoReceiveControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                       u32 descriptorSize, void* buffer, u32 bufferSize, u16* pending);
BOOLEAN _HwaLorvoIsControlQSupported(HWA_ADAPTER_HANDLE handle, u32 queue);

// NVM configuration (firmware commands 0x0704 and 0x0705) under flash ownership.
HWA_STATUS _HwaLorvoWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count);
HWA_STATUS _HwaLorvoWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count);
HWA_STATUS _HwaLorvoReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count);
HWA_STATUS _HwaLorvoReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count);

// Sideband (OCFAB) registers, ports 0 to 15.
HWA_STATUS _HwaLorvoReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32 port, u32* value);
HWA_STATUS _HwaLorvoWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 address, u32 port, u32 value);

// Re-reads the function capabilities under ownership.
HWA_STATUS _HwaLorvoReadFunctionCapabilities(HWA_ADAPTER_HANDLE handle);

// Partial operation records for the family's fill: the AdminQ and control-queue operations (with firmware
// access), the NVM-configuration operations (with firmware access) and the sideband registers (always).
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoControlQueueOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoNvmConfigOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoSidebandOperations;
