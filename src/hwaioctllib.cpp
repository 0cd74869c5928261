// Senders of the kernel-driver requests. Every sender follows one pattern: fill the function id, the
// parameter size and the parameters, preset the result fields, send the record with its control
// code and declared input length when the driver handle is valid, and read the answer back from the
// record. The declared input lengths are part of the protocol the driver was built against; several
// of them are shorter than the fields they carry, which works because the driver reads the record in
// place. They are kept exactly as they are.
#include "hwaioctllib.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "hwadebug.h"
#include "hwaprim.h"
#include "hwahost/host.h"
#include "hwastatus.h"

static_assert(HWA_INVALID_DRIVER_HANDLE == hwahost::kInvalid, "one invalid-handle value on both sides");
static_assert(HWA_IOCTL_GENERAL == 0x6E2B2007u && HWA_IOCTL_PCI == 0x6E2B200Bu, "control codes");
static_assert(HWA_IOCTL_INTERRUPT == 0x6E2B200Fu && HWA_IOCTL_OS == 0x6E2B2013u, "control codes");

namespace {

// Written at library start and stop only; read by every request, possibly from several threads.
std::atomic<u64> g_KzDriverHandle{HWA_INVALID_DRIVER_HANDLE};
std::atomic<u64> g_KzDriverProcessId{0};

constexpr u32 kLocationSize = sizeof(HWA_DEVICE_LOCATION);

// Field access by offset from the start of the record, as the tables of the protocol give them.
template <class T> inline void Put(HWA_IOCTL_REQUEST* r, u32 offset, T value) {
    std::memcpy(reinterpret_cast<u8*>(r) + offset, &value, sizeof value);
}
template <class T> inline T Get(const HWA_IOCTL_REQUEST* r, u32 offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const u8*>(r) + offset, sizeof value);
    return value;
}
inline u8* At(HWA_IOCTL_REQUEST* r, u32 offset) {
    return reinterpret_cast<u8*>(r) + offset;
}

// The senders' records. The parameter area is the protocol's size, 67 KB; as a local variable of every
// sender it cost each request the sanitizers' marking of that much stack on entry and exit, the largest
// part of a simulated register access in the sanitizer build. Each thread keeps its records instead and
// lends one per request; a request sent while another is in flight on the same thread takes the next.
//
// A thread's records go with the thread (the main thread's at exit, before the static objects), but a
// request may still come after that, from the destructor of a static or thread_local object made earlier
// (an adapter released at exit). Such a request gets a record of its own; a flag without a destructor
// says to the thread's very end that the kept records are gone.
thread_local bool t_recordsGone = false;

class RecordLease {
  public:
    RecordLease() {
        if (t_recordsGone) {
            own_ = std::make_unique<HWA_IOCTL_REQUEST>();
            record_ = own_.get();
            return;
        }
        Pool& pool = t_pool;
        if (pool.inUse == pool.records.size())
            pool.records.push_back(std::make_unique<HWA_IOCTL_REQUEST>());
        record_ = pool.records[pool.inUse++].get();
    }
    ~RecordLease() {
        if (own_ == nullptr)
            --t_pool.inUse;
    }
    RecordLease(const RecordLease&) = delete;
    RecordLease& operator=(const RecordLease&) = delete;

    HWA_IOCTL_REQUEST& record() { return *record_; }

  private:
    struct Pool {
        std::vector<std::unique_ptr<HWA_IOCTL_REQUEST>> records;
        std::size_t inUse = 0;
        ~Pool() { t_recordsGone = true; }
    };
    static thread_local Pool t_pool;

    HWA_IOCTL_REQUEST* record_;
    std::unique_ptr<HWA_IOCTL_REQUEST> own_; // when the thread's records are gone
};
thread_local RecordLease::Pool RecordLease::t_pool;

// Starts a record: function id, parameter size, reserved 0, and the first 'clearBytes' bytes of
// the parameter area cleared so that no stale bytes travel with the fields.
inline void Begin(HWA_IOCTL_REQUEST* r, u64 functionId, u32 parameterSize, u32 clearBytes) {
    r->FunctionId = functionId;
    r->ParameterSize = parameterSize;
    r->Reserved = 0;
    std::memset(r->Parameters, 0, clearBytes);
}

// Sends a record when the driver is connected. Returns FALSE when nothing was sent or the system
// call failed; *sent tells the two apart when asked.
inline BOOL Send(HWA_IOCTL_CODE code, HWA_IOCTL_REQUEST* r, u32 inputLength, bool* sent = nullptr) {
    const u64 handle = g_KzDriverHandle.load(std::memory_order_relaxed);
    if (sent != nullptr)
        *sent = handle != HWA_INVALID_DRIVER_HANDLE;
    if (handle == HWA_INVALID_DRIVER_HANDLE)
        return FALSE;
    std::uint32_t returned = 0;
    return hwahost::dev::IoControl(handle, code, r, inputLength, nullptr, 0, &returned) ? TRUE : FALSE;
}

// Port and kernel-memory accesses share one layout: +16 the value read (or the write's result),
// +24 the port or kernel address, +32 the value written.
template <class T> T ReadAt(u64 functionId, u64 where) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, functionId, 16, 16);
    Put<T>(&r, 16, 0);
    Put<u64>(&r, 24, where);
    Send(HWA_IOCTL_GENERAL, &r, 32);
    return Get<T>(&r, 16);
}

template <class T> u8 WriteAt(u64 functionId, u64 where, T value) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, functionId, 24, 24);
    Put<u8>(&r, 16, 0);
    Put<u64>(&r, 24, where);
    Put<T>(&r, 32, value);
    Send(HWA_IOCTL_GENERAL, &r, 40);
    return Get<u8>(&r, 16);
}

// Copies and fill share one layout: +16 first address or value, +24 second address, +32 length.
inline void SendCopy(u64 functionId, u64 first, u64 second, u64 length) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, functionId, 24, 24);
    Put<u64>(&r, 16, first);
    Put<u64>(&r, 24, second);
    Put<u64>(&r, 32, length);
    Send(HWA_IOCTL_GENERAL, &r, 24);
}

// Sends a PCI record; the answer's status, or the connection failure when nothing went out or the
// system call failed.
inline HWA_STATUS SendPci(HWA_IOCTL_REQUEST* r, u32 inputLength) {
    bool sent = false;
    const BOOL ok = Send(HWA_IOCTL_PCI, r, inputLength, &sent);
    return (sent && ok) ? Get<u32>(r, 16) : HWA_DRIVER_CONNECTION_FAILED;
}

// Configuration dword requests: +24 the location, +288 the dword index, +292 the value.
inline void BeginConfigDword(HWA_IOCTL_REQUEST* r, u64 functionId, const HWA_DEVICE_LOCATION* location,
                             u32 dwordIndex) {
    Begin(r, functionId, 280, 280);
    std::memcpy(At(r, 24), location, kLocationSize);
    Put<u32>(r, 288, dwordIndex);
}

// Hooking and unhooking: +16 the status (preset 1), +24 the device context.
inline u32 SendInterruptHook(u64 functionId, u64 deviceContext) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, functionId, 16, 16);
    Put<u32>(&r, 16, 1);
    Put<u64>(&r, 24, deviceContext);
    Send(HWA_IOCTL_INTERRUPT, &r, 16);
    return Get<u32>(&r, 16);
}

// The in-use mark: +16 the location, +280 the answer, +281 the mark to set (0 when only asking).
inline u8 SendDeviceInUse(u64 functionId, const HWA_DEVICE_LOCATION* location, u8 mark) {
    if (location == nullptr)
        return 0;
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, functionId, 272, 272);
    std::memcpy(At(&r, 16), location, kLocationSize);
    Put<u8>(&r, 280, 0);
    Put<u8>(&r, 281, mark);
    Send(HWA_IOCTL_OS, &r, 272);
    return Get<u8>(&r, 280);
}

// Mapping and unmapping: the whole record starts cleared; +16 the status (preset 1), +24 the kernel
// address, +32 the physical address, +40 the length, +48 the process id of a process mapping.
inline void BeginMapping(HWA_IOCTL_REQUEST* r, u64 functionId, BOOLEAN forProcess) {
    std::memset(r, 0, sizeof *r);
    Begin(r, functionId, 40, 0);
    Put<u32>(r, 16, 1);
    if (forProcess)
        Put<u64>(r, 48, _HwaGetKzDriverProcessId());
}

inline u64 Address(const void* p) {
    return static_cast<u64>(reinterpret_cast<std::uintptr_t>(p));
}

} // namespace

// ---- the driver connection ----------------------------------------------------------------------------
void _HwaSetKzDriverHandle(u64 handle) {
    g_KzDriverHandle.store(handle, std::memory_order_relaxed);
}
u64 _HwaGetKzDriverHandle(void) {
    return g_KzDriverHandle.load(std::memory_order_relaxed);
}
BOOLEAN _HwaIsKzDriverConnected(void) {
    return g_KzDriverHandle.load(std::memory_order_relaxed) != HWA_INVALID_DRIVER_HANDLE ? TRUE : FALSE;
}
void _HwaSetKzDriverProcessId(u64 processId) {
    g_KzDriverProcessId.store(processId, std::memory_order_relaxed);
}
u64 _HwaGetKzDriverProcessId(void) {
    return g_KzDriverProcessId.load(std::memory_order_relaxed);
}

// ---- general requests -----------------------------------------------------------------------------------
u8 _HwaIoctlReadPort8(u64 port) {
    return ReadAt<u8>(HWA_READ_PORT8_FUNCID, port);
}
u16 _HwaIoctlReadPort16(u64 port) {
    return ReadAt<u16>(HWA_READ_PORT16_FUNCID, port);
}
u32 _HwaIoctlReadPort32(u64 port) {
    return ReadAt<u32>(HWA_READ_PORT32_FUNCID, port);
}
u8 _HwaIoctlWritePort8(u64 port, u8 value) {
    return WriteAt<u8>(HWA_WRITE_PORT8_FUNCID, port, value);
}
u8 _HwaIoctlWritePort16(u64 port, u16 value) {
    return WriteAt<u16>(HWA_WRITE_PORT16_FUNCID, port, value);
}
u8 _HwaIoctlWritePort32(u64 port, u32 value) {
    return WriteAt<u32>(HWA_WRITE_PORT32_FUNCID, port, value);
}

u8 _HwaIoctlReadMemory8(u64 kernelAddress) {
    return ReadAt<u8>(HWA_READ_MEMORY8_FUNCID, kernelAddress);
}
u16 _HwaIoctlReadMemory16(u64 kernelAddress) {
    return ReadAt<u16>(HWA_READ_MEMORY16_FUNCID, kernelAddress);
}
u32 _HwaIoctlReadMemory32(u64 kernelAddress) {
    return ReadAt<u32>(HWA_READ_MEMORY32_FUNCID, kernelAddress);
}
u8 _HwaIoctlWriteMemory8(u64 kernelAddress, u8 value) {
    return WriteAt<u8>(HWA_WRITE_MEMORY8_FUNCID, kernelAddress, value);
}
u8 _HwaIoctlWriteMemory16(u64 kernelAddress, u16 value) {
    return WriteAt<u16>(HWA_WRITE_MEMORY16_FUNCID, kernelAddress, value);
}
u8 _HwaIoctlWriteMemory32(u64 kernelAddress, u32 value) {
    return WriteAt<u32>(HWA_WRITE_MEMORY32_FUNCID, kernelAddress, value);
}

u32 _HwaIoctlMapMemory(u64* kernelAddress, u64 physicalAddress, u32* length, BOOLEAN forProcess) {
    if (kernelAddress == nullptr || length == nullptr)
        return 1;
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    BeginMapping(&r, forProcess ? HWA_MAP_PROCESS_MEMORY_FUNCID : HWA_MAP_MEMORY_FUNCID, forProcess);
    Put<u64>(&r, 32, physicalAddress);
    Put<u32>(&r, 40, *length);
    Send(HWA_IOCTL_GENERAL, &r, 40);
    const u32 status = Get<u32>(&r, 16);
    const u64 mapped = Get<u64>(&r, 24);
    const u32 granted = Get<u32>(&r, 40);
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                        "Mapped VirtualAddress = %08X, PhysAddr = %08X, Req Len: %d, Actual Len: %d\n",
                        static_cast<unsigned>(mapped), static_cast<unsigned>(physicalAddress),
                        static_cast<int>(*length), static_cast<int>(granted));
    *kernelAddress = mapped;
    *length = granted;
    return status;
}

u32 _HwaIoctlUnmapMemory(u64 kernelAddress, u64 physicalAddress, u32 length, BOOLEAN forProcess) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    BeginMapping(&r, forProcess ? HWA_UNMAP_PROCESS_MEMORY_FUNCID : HWA_UNMAP_MEMORY_FUNCID, forProcess);
    Put<u64>(&r, 24, kernelAddress);
    Put<u64>(&r, 32, physicalAddress);
    Put<u32>(&r, 40, length);
    Send(HWA_IOCTL_GENERAL, &r, 40);
    return Get<u32>(&r, 16);
}

u64 _HwaIoctlGetPhysicalAddress(u64 address, BOOLEAN forProcess) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, forProcess ? HWA_GET_PROCESS_PHYSICAL_ADDRESS_FUNCID : HWA_GET_PHYSICAL_ADDRESS_FUNCID, 24, 24);
    Put<u64>(&r, 16, 0);
    Put<u64>(&r, 24, address);
    if (forProcess)
        Put<u64>(&r, 32, _HwaGetKzDriverProcessId());
    Send(HWA_IOCTL_GENERAL, &r, 24);
    return Get<u64>(&r, 16);
}

u64 _HwaIoctlAllocateDmaMemory(u32 size, u32 alignment, u64* physicalAddress, BOOLEAN forProcess) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, forProcess ? HWA_ALLOCATE_PROCESS_DMA_MEMORY_FUNCID : HWA_ALLOCATE_DMA_MEMORY_FUNCID, 32, 32);
    Put<u64>(&r, 16, 0);
    Put<u32>(&r, 24, size);
    Put<u32>(&r, 28, alignment);
    Put<u64>(&r, 32, 0);
    if (forProcess)
        Put<u64>(&r, 40, _HwaGetKzDriverProcessId());
    Send(HWA_IOCTL_GENERAL, &r, 32);
    if (physicalAddress != nullptr)
        *physicalAddress = Get<u64>(&r, 32);
    return Get<u64>(&r, 16);
}

BOOL _HwaIoctlFreeDmaMemory(u64 kernelAddress, BOOLEAN forProcess) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, forProcess ? HWA_FREE_PROCESS_DMA_MEMORY_FUNCID : HWA_FREE_DMA_MEMORY_FUNCID, 16, 16);
    Put<u64>(&r, 16, kernelAddress);
    if (forProcess)
        Put<u64>(&r, 24, _HwaGetKzDriverProcessId());
    return Send(HWA_IOCTL_GENERAL, &r, 16);
}

BOOL _HwaIoctlDelay(u32 microseconds) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_DELAY_FUNCID, 4, 4);
    Put<u32>(&r, 16, microseconds);
    return Send(HWA_IOCTL_GENERAL, &r, 4);
}

u64 _HwaIoctlKMemset(u64 kernelDestination, u32 byteValue, u64 length) {
    SendCopy(HWA_KMEMSET_FUNCID, byteValue, kernelDestination, length);
    return kernelDestination;
}

void* _HwaIoctlKtoUMemcpy(void* userDestination, u64 kernelSource, u64 length) {
    SendCopy(HWA_KUMEMCPY_FUNCID, kernelSource, Address(userDestination), length);
    return userDestination;
}

u64 _HwaIoctlKtoKMemcpy(u64 kernelDestination, u64 kernelSource, u64 length) {
    SendCopy(HWA_KKMEMCPY_FUNCID, kernelSource, kernelDestination, length);
    return kernelDestination;
}

u64 _HwaIoctlUtoKMemcpy(u64 kernelDestination, const void* userSource, u64 length) {
    SendCopy(HWA_UKMEMCPY_FUNCID, Address(userSource), kernelDestination, length);
    return kernelDestination;
}

BOOL _HwaSetKzDriverDebugPrint(u8 enable) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_ENABLE_DEBUG_PRINT_FUNCID, 1, 8);
    Put<u8>(&r, 16, enable);
    return Send(HWA_IOCTL_GENERAL, &r, 17);
}

// ---- PCI requests ---------------------------------------------------------------------------------------
u16 _HwaIoctlGetPciDeviceCount(void) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_PCI_DEVICE_COUNT_FUNCID, 2, 8);
    Put<u16>(&r, 16, 0);
    Send(HWA_IOCTL_PCI, &r, 18);
    return Get<u16>(&r, 16);
}

HWA_STATUS _HwaIoctlGetPciDeviceList(HWA_DEVICE_LOCATION* locations, u16* count) {
    if (locations == nullptr || count == nullptr)
        return 1;
    const u32 wanted = *count;
    // The list does not fit the ordinary record, so it gets one of its own with room for the list
    // on top of the usual parameter area (zero-filled by the allocator).
    const u32 bytes = wanted * kLocationSize + 67592u;
    auto* r = static_cast<HWA_IOCTL_REQUEST*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (r == nullptr)
        return 1;
    const u32 size = wanted * kLocationSize + HWA_IOCTL_PARAMETER_AREA_SIZE;
    Begin(r, HWA_PCI_DEVICE_LIST_FUNCID, size, 0);
    Put<u32>(r, 16, 0);
    Put<u16>(r, 20, static_cast<u16>(wanted));
    const HWA_STATUS status = SendPci(r, size + 16);
    if (status == 0)
        std::memcpy(locations, At(r, 24), static_cast<std::size_t>(wanted) * kLocationSize);
    HwaFreeMemory(r, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaIoctlReadPciConfigHeader(const HWA_DEVICE_LOCATION* location, u32 argument, u8* header) {
    if (header == nullptr || location == nullptr)
        return 1;
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_PCI_READ_CONFIG_HEADER_FUNCID, 536, 536);
    std::memcpy(At(&r, 24), location, kLocationSize);
    Put<u32>(&r, 288, argument);
    const HWA_STATUS status = SendPci(&r, 552);
    if (status == 0)
        std::memcpy(header, At(&r, 292), HWA_CONFIG_HEADER_REQUEST_SIZE);
    return status;
}

HWA_STATUS _HwaIoctlReadPciConfigDword(const HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value) {
    if (value == nullptr || location == nullptr)
        return 1;
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    BeginConfigDword(&r, HWA_PCI_READ_CONFIG_DWORD_FUNCID, location, dwordIndex);
    const HWA_STATUS status = SendPci(&r, 296);
    *value = status == 0 ? Get<u32>(&r, 292) : 0xFFFFFFFFu;
    return status;
}

HWA_STATUS _HwaIoctlWritePciConfigDword(const HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value) {
    if (location == nullptr)
        return 1;
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    BeginConfigDword(&r, HWA_PCI_WRITE_CONFIG_DWORD_FUNCID, location, dwordIndex);
    Put<u32>(&r, 292, value);
    return SendPci(&r, 296);
}

// ---- interrupt requests ----------------------------------------------------------------------------------
u32 _HwaIoctlHookInterrupt(u64 deviceContext) {
    return SendInterruptHook(HWA_HOOK_INTERRUPT_FUNCID, deviceContext);
}

u8 _HwaIoctlHasInterruptOccurred(u64 deviceContext) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_HAS_INTERRUPT_OCCURRED_FUNCID, 16, 16);
    Put<u8>(&r, 20, 0);
    Put<u64>(&r, 24, deviceContext);
    Send(HWA_IOCTL_INTERRUPT, &r, 16);
    return Get<u8>(&r, 20);
}

u32 _HwaIoctlUnhookInterrupt(u64 deviceContext) {
    return SendInterruptHook(HWA_UNHOOK_INTERRUPT_FUNCID, deviceContext);
}

// ---- OS-specific requests ---------------------------------------------------------------------------------
u64 _HwaIoctlCreateDeviceContext(void) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_CREATE_DEVICE_CONTEXT_FUNCID, 8, 8);
    Put<u64>(&r, 16, 0);
    Send(HWA_IOCTL_OS, &r, 24);
    return Get<u64>(&r, 16);
}

void _HwaIoctlBindDeviceContext(u64 deviceContext, u32 packedLocation) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_BIND_DEVICE_CONTEXT_FUNCID, 272, 272);
    Put<u64>(&r, 16, deviceContext);
    Put<u32>(&r, 24, packedLocation);
    Send(HWA_IOCTL_OS, &r, 288);
}

void _HwaIoctlGetDevicePath(u64 deviceContext, char* path, u32 size) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_GET_DEVICE_PATH_FUNCID, 272, 272);
    Put<u64>(&r, 16, deviceContext);
    Send(HWA_IOCTL_OS, &r, 288);
    if (path == nullptr || size == 0)
        return;
    // The driver's text may fill its whole area without a terminator; never read past the area.
    const char* text = reinterpret_cast<const char*>(At(&r, 24));
    std::size_t length = strnlen(text, HWA_DEVICE_PATH_REQUEST_SIZE);
    if (length > size - 1)
        length = size - 1;
    std::memcpy(path, text, length);
    path[length] = '\0';
}

void _HwaIoctlFreeDeviceContext(u64 deviceContext) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_FREE_DEVICE_CONTEXT_FUNCID, 8, 8);
    Put<u64>(&r, 16, deviceContext);
    Send(HWA_IOCTL_OS, &r, 24);
}

u32 _HwaCloseKzDriverConnection(void) {
    RecordLease lease;
    HWA_IOCTL_REQUEST& r = lease.record();
    Begin(&r, HWA_CLOSE_CONNECTION_FUNCID, 4, 8);
    Put<u32>(&r, 16, 0);
    Send(HWA_IOCTL_OS, &r, 4);
    return Get<u32>(&r, 16);
}

u8 _HwaIoctlSetDeviceInUse(const HWA_DEVICE_LOCATION* location, u8 mark) {
    return SendDeviceInUse(HWA_SET_DEVICE_IN_USE_FUNCID, location, mark);
}

u8 _HwaIsAdapterInUseOs(const HWA_DEVICE_LOCATION* location) {
    // The mark byte is already cleared by Begin, so the query record is what it always was.
    return SendDeviceInUse(HWA_IS_DEVICE_IN_USE_FUNCID, location, 0);
}
