// Requests to the library's kernel driver: the request record, the four control codes and one
// sender per request. Each sender builds its record, sends it over the driver handle that library
// start opened and returns what the driver wrote back into the record. With no driver connection
// nothing is sent and the preset answers stand.
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"

// ---- the request record ---------------------------------------------------------------------------
// Every sender builds its record in a buffer with a parameter area of this size. The driver works on
// the record in place, so the area must hold whatever the driver writes back.
#define HWA_IOCTL_PARAMETER_AREA_SIZE 0x10700u

struct HWA_IOCTL_REQUEST {
    u64 FunctionId;                               // +0
    u32 ParameterSize;                            // +8: the bytes of the parameter area the request uses
    u32 Reserved;                                 // +12: not interpreted
    u8 Parameters[HWA_IOCTL_PARAMETER_AREA_SIZE]; // +16: parameters in, results out
};
static_assert(sizeof(HWA_IOCTL_REQUEST) == 16 + HWA_IOCTL_PARAMETER_AREA_SIZE, "no padding in the record");

// ---- control codes: device type 0x6E2B, functions 0x801-0x804, neither-buffered, any access -------
#define HWA_MAKE_IOCTL_CODE(function) ((0x6E2Bu << 16) | (0u << 14) | ((u32)(function) << 2) | 3u)
typedef u32 HWA_IOCTL_CODE;
#define HWA_IOCTL_GENERAL HWA_MAKE_IOCTL_CODE(0x801)   // 0x6E2B2007
#define HWA_IOCTL_PCI HWA_MAKE_IOCTL_CODE(0x802)       // 0x6E2B200B
#define HWA_IOCTL_INTERRUPT HWA_MAKE_IOCTL_CODE(0x803) // 0x6E2B200F
#define HWA_IOCTL_OS HWA_MAKE_IOCTL_CODE(0x804)        // 0x6E2B2013

// ---- function ids of the general requests ------------------------------------------------------------
#define HWA_READ_PORT8_FUNCID 1
#define HWA_READ_PORT16_FUNCID 2
#define HWA_READ_PORT32_FUNCID 3
#define HWA_WRITE_PORT8_FUNCID 7
#define HWA_WRITE_PORT16_FUNCID 8
#define HWA_WRITE_PORT32_FUNCID 9
#define HWA_READ_MEMORY8_FUNCID 13
#define HWA_READ_MEMORY16_FUNCID 14
#define HWA_READ_MEMORY32_FUNCID 15
#define HWA_WRITE_MEMORY8_FUNCID 19
#define HWA_WRITE_MEMORY16_FUNCID 20
#define HWA_WRITE_MEMORY32_FUNCID 21
#define HWA_MAP_MEMORY_FUNCID 25
#define HWA_UNMAP_MEMORY_FUNCID 26
#define HWA_QUERY_FUNCID 27 // no sender in this library
#define HWA_DELAY_FUNCID 36
#define HWA_GET_PHYSICAL_ADDRESS_FUNCID 37
#define HWA_ALLOCATE_DMA_MEMORY_FUNCID 38
#define HWA_FREE_DMA_MEMORY_FUNCID 39
#define HWA_DRIVER_DEBUG_TEXT_FUNCID 47 // no sender in this library
#define HWA_KMEMSET_FUNCID 48
#define HWA_KUMEMCPY_FUNCID 49
#define HWA_KKMEMCPY_FUNCID 50
#define HWA_UKMEMCPY_FUNCID 51
#define HWA_ENABLE_DEBUG_PRINT_FUNCID 54
#define HWA_ALLOCATE_PROCESS_DMA_MEMORY_FUNCID 55
#define HWA_FREE_PROCESS_DMA_MEMORY_FUNCID 56
#define HWA_MAP_PROCESS_MEMORY_FUNCID 57
#define HWA_UNMAP_PROCESS_MEMORY_FUNCID 58
#define HWA_GET_PROCESS_PHYSICAL_ADDRESS_FUNCID 59

// ---- function ids of the PCI, interrupt and OS-specific requests -----------------------------------
#define HWA_PCI_DEVICE_COUNT_FUNCID 1
#define HWA_PCI_DEVICE_LIST_FUNCID 2
#define HWA_PCI_READ_CONFIG_HEADER_FUNCID 3
#define HWA_PCI_READ_CONFIG_DWORD_FUNCID 4
#define HWA_PCI_WRITE_CONFIG_DWORD_FUNCID 5

#define HWA_HOOK_INTERRUPT_FUNCID 1
#define HWA_HAS_INTERRUPT_OCCURRED_FUNCID 2
#define HWA_UNHOOK_INTERRUPT_FUNCID 3

#define HWA_BIND_DEVICE_CONTEXT_FUNCID 1
#define HWA_GET_DEVICE_PATH_FUNCID 2
#define HWA_CREATE_DEVICE_CONTEXT_FUNCID 3
#define HWA_FREE_DEVICE_CONTEXT_FUNCID 4
#define HWA_CLOSE_CONNECTION_FUNCID 6
#define HWA_SET_DEVICE_IN_USE_FUNCID 7
#define HWA_IS_DEVICE_IN_USE_FUNCID 8

// Size of the device path a context's path request can return (with its terminator).
#define HWA_DEVICE_PATH_REQUEST_SIZE 264u
// Bytes of configuration header the header read returns.
#define HWA_CONFIG_HEADER_REQUEST_SIZE 256u

// ---- the driver connection ----------------------------------------------------------------------------
// The driver handle is the handle of "\\.\HWA" that library start opened, or this value when the
// library is not connected. It is written by library start and stop only.
#define HWA_INVALID_DRIVER_HANDLE (~(u64)0)
void _HwaSetKzDriverHandle(u64 handle);
u64 _HwaGetKzDriverHandle(void);
// TRUE when the driver handle is valid.
BOOLEAN _HwaIsKzDriverConnected(void);
// The calling process's id, recorded at library start for the process-scoped requests.
void _HwaSetKzDriverProcessId(u64 processId);
u64 _HwaGetKzDriverProcessId(void);

// ---- general requests (0x6E2B2007) --------------------------------------------------------------------
u8 _HwaIoctlReadPort8(u64 port);
u16 _HwaIoctlReadPort16(u64 port);
u32 _HwaIoctlReadPort32(u64 port);
u8 _HwaIoctlWritePort8(u64 port, u8 value); // the result byte
u8 _HwaIoctlWritePort16(u64 port, u16 value);
u8 _HwaIoctlWritePort32(u64 port, u32 value);
u8 _HwaIoctlReadMemory8(u64 kernelAddress);
u16 _HwaIoctlReadMemory16(u64 kernelAddress);
u32 _HwaIoctlReadMemory32(u64 kernelAddress);
u8 _HwaIoctlWriteMemory8(u64 kernelAddress, u8 value); // the result byte
u8 _HwaIoctlWriteMemory16(u64 kernelAddress, u16 value);
u8 _HwaIoctlWriteMemory32(u64 kernelAddress, u32 value);

// Maps 'length' bytes at a physical address (request 25, or 57 with the process id). Returns the
// driver's status (0 = mapped; 1 when nothing was sent or a pointer is missing), the mapped address
// and the length the driver granted.
u32 _HwaIoctlMapMemory(u64* kernelAddress, u64 physicalAddress, u32* length, BOOLEAN forProcess);
u32 _HwaIoctlUnmapMemory(u64 kernelAddress, u64 physicalAddress, u32 length, BOOLEAN forProcess);
u64 _HwaIoctlGetPhysicalAddress(u64 address, BOOLEAN forProcess);
// DMA-capable memory (request 38/55): the kernel address, 0 on failure; the physical address goes
// to *physicalAddress (0 on failure) when the pointer is given.
u64 _HwaIoctlAllocateDmaMemory(u32 size, u32 alignment, u64* physicalAddress, BOOLEAN forProcess);
BOOL _HwaIoctlFreeDmaMemory(u64 kernelAddress, BOOLEAN forProcess); // the system call's result
// Microsecond delay performed by the driver; the system call's result.
BOOL _HwaIoctlDelay(u32 microseconds);
// Kernel memory fill and copies; each returns its destination.
u64 _HwaIoctlKMemset(u64 kernelDestination, u32 byteValue, u64 length);
void* _HwaIoctlKtoUMemcpy(void* userDestination, u64 kernelSource, u64 length);
u64 _HwaIoctlKtoKMemcpy(u64 kernelDestination, u64 kernelSource, u64 length);
u64 _HwaIoctlUtoKMemcpy(u64 kernelDestination, const void* userSource, u64 length);
// Switches the driver's own debug output on (1) or off (0); the system call's result.
BOOL _HwaSetKzDriverDebugPrint(u8 enable);

// ---- PCI requests (0x6E2B200B) ----------------------------------------------------------------------
// The status senders answer the driver's status. When the request could not be delivered (no driver
// connection, or the system call failed) they answer 0xC86A2015 ("Connection to driver failed")
// rather than a success with empty data, so that callers can take another route.
u16 _HwaIoctlGetPciDeviceCount(void); // 0 when not sent
// Fills up to *count locations; 1 without sending for a missing pointer or a failed allocation.
HWA_STATUS _HwaIoctlGetPciDeviceList(HWA_DEVICE_LOCATION* locations, u16* count);
// The 256 header bytes go to 'header' only on status 0; 1 without sending for a missing buffer.
HWA_STATUS _HwaIoctlReadPciConfigHeader(const HWA_DEVICE_LOCATION* location, u32 argument, u8* header);
// The value goes to *value on status 0, 0xFFFFFFFF otherwise; 1 without sending for a missing pointer.
HWA_STATUS _HwaIoctlReadPciConfigDword(const HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS _HwaIoctlWritePciConfigDword(const HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);

// ---- interrupt requests (0x6E2B200F) -----------------------------------------------------------------
u32 _HwaIoctlHookInterrupt(u64 deviceContext); // status, 1 when not sent
u8 _HwaIoctlHasInterruptOccurred(u64 deviceContext);
u32 _HwaIoctlUnhookInterrupt(u64 deviceContext); // status, 1 when not sent

// ---- OS-specific requests (0x6E2B2013) ---------------------------------------------------------------
u64 _HwaIoctlCreateDeviceContext(void); // 0 when not sent
void _HwaIoctlBindDeviceContext(u64 deviceContext, u32 packedLocation);
// Copies the context's device path (at most size - 1 characters and a terminator) to 'path';
// an empty text when nothing was sent.
void _HwaIoctlGetDevicePath(u64 deviceContext, char* path, u32 size);
void _HwaIoctlFreeDeviceContext(u64 deviceContext);
// The close request's answer (0 when not sent); library stop fails on an answer above 1.
u32 _HwaCloseKzDriverConnection(void);
// Marks (1) or unmarks (0) a device as in use by this library; the result byte (0 when not sent).
u8 _HwaIoctlSetDeviceInUse(const HWA_DEVICE_LOCATION* location, u8 mark);
// The driver's in-use byte for a location (0 when not sent).
u8 _HwaIsAdapterInUseOs(const HWA_DEVICE_LOCATION* location);
