// A family of the test's own plugged into a module of the registry, with an EEPROM, OTP, AltRAM and flash.
#include "fake_family.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "devicegen_i.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwamodule_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winhwbus_i.h"

namespace kestrup_test {

namespace {

// The checksum covers words 0 to 0x3E, and the word at 0x3F is chosen so that all 64 add up to
// 0xBABA modulo 0x10000. If the covered words sum to 0x1000, it becomes 0xAABA.
constexpr u32 kChecksumWord = 0x3F;
constexpr u16 kChecksumTarget = 0xBABA;

// The family entry points get no context pointer, so the instance for module N finds its fake
// here. They use the entry without a null check, so it has to stay set as long as the fake's table
// is installed in the registry.
std::array<FakeFamily*, HWA_MODULE_COUNT> g_fakes{};

FakeFamily* Fake(HWA_ADAPTER_HANDLE handle) {
    return FakeFamily::FromHandle(handle);
}

// ---- the slots the fake fills by default ----

HWA_STATUS SlotReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    FakeFamily* fake = Fake(handle);
    fake->releaseCalls++;
    return fake->releaseStatus;
}

// The size is counted in 16-bit words, not bytes, as are the indexes the read and write slots
// take.
HWA_STATUS SlotGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    *size = static_cast<u32>(Fake(handle)->eeprom.size());
    return 0;
}

HWA_STATUS SlotReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    const std::vector<u16>& words = Fake(handle)->eeprom;
    if (word >= words.size()) {
        return HWA_EEPROM_INDEX_BAD;
    }
    *value = words[word];
    return 0;
}

HWA_STATUS SlotWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    std::vector<u16>& words = Fake(handle)->eeprom;
    if (word >= words.size()) {
        return HWA_EEPROM_INDEX_BAD;
    }
    // The checksum word is left as it was, so after a write it is stale until
    // SlotUpdateEepromChecksum runs.
    words[word] = value;
    return 0;
}

HWA_STATUS SlotUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    std::vector<u16>& words = Fake(handle)->eeprom;
    // Word 0x3F itself is written below, so the image needs at least 64 words; a shorter one is
    // refused unchanged.
    if (words.size() <= kChecksumWord) {
        return HWA_EEPROM_INDEX_BAD;
    }
    u16 sum = 0;
    for (u32 i = 0; i < kChecksumWord; i++) {
        sum = static_cast<u16>(sum + words[i]);
    }
    // The subtraction is done in int and may go negative; the cast brings it back modulo 0x10000.
    // A sum of 0xC000 gives 0xFABA, and the two add up to 0x1BABA, whose low 16 bits are the
    // target.
    words[kChecksumWord] = static_cast<u16>(kChecksumTarget - sum);
    return 0;
}

HWA_STATUS SlotReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* mac) {
    const std::vector<u16>& words = Fake(handle)->eeprom;
    if (words.size() < 3) {
        return HWA_EEPROM_INDEX_BAD;
    }
    // Each word holds two address bytes, low byte first: a first word of 0x1234 gives mac[0] =
    // 0x34 and mac[1] = 0x12.
    for (u32 i = 0; i < 3; i++) {
        mac[2 * i] = static_cast<u8>(words[i]);
        mac[2 * i + 1] = static_cast<u8>(words[i] >> 8);
    }
    return 0;
}

// ---- OTP ----

constexpr HWA_STATUS kFakeOutOfRange = 0xC86A200Au;

HWA_STATUS SlotIsOtpAvailable(HWA_ADAPTER_HANDLE, BOOLEAN* available) {
    *available = TRUE;
    return 0;
}

HWA_STATUS SlotReadOtp32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    const std::vector<u32>& words = Fake(handle)->otpWords;
    // The address is in bytes and its two low bits are dropped, so addresses 4 to 7 all reach word
    // 1.
    if (address / 4 >= words.size()) {
        return kFakeOutOfRange;
    }
    *value = words[address / 4];
    return 0;
}

HWA_STATUS SlotWriteOtp32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    FakeFamily* fake = Fake(handle);
    if (address / 4 >= fake->otpWords.size()) {
        return kFakeOutOfRange;
    }
    fake->otpWordWrites++;
    // Bits can be set but not cleared, as in one-time memory: writing 0x0F over 0xF0 leaves 0xFF.
    // A refused address returns before the counter, so otpWordWrites counts accepted writes,
    // including those that change nothing.
    fake->otpWords[address / 4] |= value;
    return 0;
}

// Turns a byte position into a lock block index. With 8 words per block a block spans 32 bytes, so
// position 40 lies in block 1. A block size of 0 is taken as one word to avoid dividing by zero.
u32 LockBlockOf(FakeFamily* fake, u32 position) {
    return position / (4u * (fake->otpWordsPerLockBlock != 0 ? fake->otpWordsPerLockBlock : 1u));
}

HWA_STATUS SlotGetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 position, u8* locked) {
    FakeFamily* fake = Fake(handle);
    const u32 block = LockBlockOf(fake, position);
    if (block >= fake->otpLocks.size()) {
        return kFakeOutOfRange;
    }
    *locked = fake->otpLocks[block];
    return 0;
}

HWA_STATUS SlotSetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 position, u8 state) {
    FakeFamily* fake = Fake(handle);
    const u32 block = LockBlockOf(fake, position);
    if (block >= fake->otpLocks.size()) {
        return kFakeOutOfRange;
    }
    fake->otpLockWrites++;
    // Locking goes one way too: a state of 0 is counted as a write but leaves a lock that is
    // already set in place.
    fake->otpLocks[block] = (u8)(fake->otpLocks[block] | state);
    return 0;
}

// ---- AltRAM (byte addresses) ----

HWA_STATUS SlotGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    FakeFamily* fake = Fake(handle);
    if (fake->altRamSizeStatus != 0) {
        return fake->altRamSizeStatus;
    }
    *size = static_cast<u32>(fake->altRamBytes.size());
    return 0;
}

HWA_STATUS SlotReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    FakeFamily* fake = Fake(handle);
    // Counted before the range check, so refused accesses show up in altRamCalls as well; the
    // other three AltRAM access slots do the same.
    fake->altRamCalls++;
    // The sum is widened first so that it cannot wrap where size_t has 64 bits. In 32 bits,
    // address 0xFFFFFFFE plus 4 would come out as 2 and pass the check.
    if (static_cast<std::size_t>(address) + 4 > fake->altRamBytes.size()) {
        return kFakeOutOfRange;
    }
    // Copying bytes allows an address that is not a multiple of 4; the value is in the host's byte
    // order.
    std::memcpy(value, &fake->altRamBytes[address], 4);
    return 0;
}

HWA_STATUS SlotWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    FakeFamily* fake = Fake(handle);
    fake->altRamCalls++;
    if (static_cast<std::size_t>(address) + 4 > fake->altRamBytes.size()) {
        return kFakeOutOfRange;
    }
    std::memcpy(&fake->altRamBytes[address], &value, 4);
    return 0;
}

HWA_STATUS SlotReadAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 length, u8* buffer) {
    FakeFamily* fake = Fake(handle);
    fake->altRamCalls++;
    if (static_cast<std::size_t>(address) + length > fake->altRamBytes.size()) {
        return kFakeOutOfRange;
    }
    std::memcpy(buffer, &fake->altRamBytes[address], length);
    return 0;
}

HWA_STATUS SlotWriteAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 length, u8* buffer) {
    FakeFamily* fake = Fake(handle);
    fake->altRamCalls++;
    if (static_cast<std::size_t>(address) + length > fake->altRamBytes.size()) {
        return kFakeOutOfRange;
    }
    std::memcpy(&fake->altRamBytes[address], buffer, length);
    return 0;
}

// ---- flash: the window and the serial part behind register 0x10 ----

constexpr u32 kSpiRegister = 0x10;
constexpr u32 kSpiClock = 0x1;
constexpr u32 kSpiChipSelect = 0x2; // set: the part is deselected
constexpr u32 kSpiDataOut = 0x4;
constexpr u32 kSpiDataIn = 0x8;
constexpr u32 kSpiDataInShift = 3;
constexpr u32 kSpiHeaderBits = 32; // opcode and 24-bit address
constexpr u32 kSpiRead = 0x03;

HWA_STATUS SlotReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    FakeFamily* fake = Fake(handle);
    fake->flashByteReads++;
    // The window can be smaller than the part. Bytes beyond flashWindow are refused here even when
    // flashBytes holds them, and are reached through the serial register instead.
    if (offset >= fake->flashWindow || offset >= fake->flashBytes.size()) {
        return kFakeOutOfRange;
    }
    *value = fake->flashBytes[offset];
    return 0;
}

HWA_STATUS SlotGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8*, u32, u32* offset) {
    *offset = Fake(handle)->verifyStart;
    return 0;
}

HWA_STATUS SlotReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    FakeFamily* fake = Fake(handle);
    // The serial flash register is the one register modelled: others read as 0, and writes to them
    // are accepted and dropped.
    if (offset != kSpiRegister) {
        *value = 0;
        return 0;
    }
    FakeFamily::SerialFlashState& spi = fake->spi;
    // A deselected or idle part leaves the data line floating high.
    u32 in = 1;
    // Data appears once 32 rising clock edges have brought in a read header. After edge 32 the top
    // bit of the addressed byte is on the line, and each further edge moves on one bit. For
    // address 0x10 and 41 edges, bit is 9, so the byte at 0x11 is used, shifted right by 6.
    if (spi.selected && spi.rising >= kSpiHeaderBits && (spi.header >> 24) == kSpiRead) {
        const u32 bit = spi.rising - kSpiHeaderBits;
        const u32 address = (spi.header & 0xFFFFFF) + bit / 8;
        // Reading past the end of the image gives 0xFF instead of an error, since a serial line
        // has no way to report one.
        const u8 byte = address < fake->flashBytes.size() ? fake->flashBytes[address] : 0xFF;
        in = (byte >> (7 - bit % 8)) & 1u;
    }
    *value = (spi.control & ~kSpiDataIn) | (in << kSpiDataInShift);
    return 0;
}

HWA_STATUS SlotWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    FakeFamily* fake = Fake(handle);
    if (offset != kSpiRegister) {
        return 0;
    }
    FakeFamily::SerialFlashState& spi = fake->spi;
    // The previous control word is kept before it is overwritten, because the clock edge below is
    // found by comparing the two.
    const u32 before = spi.control;
    // Data-in is driven by the part, so whatever the caller writes to that bit is discarded;
    // SlotReadMacRegister32 fills it in.
    spi.control = value & ~kSpiDataIn;
    const bool selected = (value & kSpiChipSelect) == 0;
    // Going from deselected to selected starts a new command. Without this reset, the next header
    // would be taken as more clocks of the previous read and the old address would go on
    // streaming.
    if (selected && !spi.selected) {
        spi.rising = 0;
        spi.header = 0;
    }
    spi.selected = selected;
    // Only a change of the clock from low to high counts; writing the register again with the
    // clock still high moves nothing. A write that selects the part and raises the clock together
    // counts as the first edge, as the reset has already been done.
    if (selected && (value & kSpiClock) != 0 && (before & kSpiClock) == 0) {
        spi.rising++;
        if (spi.rising <= kSpiHeaderBits) {
            // Bits arrive most significant first, so after 32 shifts the opcode is in the top 8
            // bits and the address in the low 24. The data-out bit is ignored from then on.
            spi.header = (spi.header << 1) | ((value & kSpiDataOut) != 0 ? 1u : 0u);
            // The edge count equals 32 once per selection, so a read command is counted once
            // however many bytes are then clocked out.
            if (spi.rising == kSpiHeaderBits && (spi.header >> 24) == kSpiRead) {
                fake->serialReadCommands++;
            }
        }
    }
    return 0;
}

// Installs the OTP, AltRAM and flash services the test switched on. Slots of a part that is off
// are not touched. It reads the fake's settings while the adapter opens, so they must be set
// before that.
void FillOptionalSlots(FakeFamily* fake, HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
    if (fake->otp) {
        adapter->OtpInfo.WordSize = 4;
        adapter->OtpInfo.WordCount = static_cast<u16>(fake->otpWords.size());
        adapter->OtpInfo.WordsPerLockBlock = fake->otpWordsPerLockBlock;
        // Lock bytes are made only when the test supplied none: 64 words at 8 per block give 8
        // open locks. They live in the fake, so locks set through one adapter are still there when
        // another is opened. Words after the last whole block get no lock byte, and asking for
        // theirs is out of range.
        if (fake->otpLocks.empty() && fake->otpWordsPerLockBlock != 0) {
            fake->otpLocks.assign(fake->otpWords.size() / fake->otpWordsPerLockBlock, 0);
        }
        f.IsOtpAvailable = SlotIsOtpAvailable;
        f.ReadOtp32 = SlotReadOtp32;
        f.WriteOtp32 = SlotWriteOtp32;
        f.GetOtpLockBit = SlotGetOtpLockBit;
        f.SetOtpLockBit = SlotSetOtpLockBit;
        // These four are the library's own routines, so tests calling them run library code rather
        // than a fake slot.
        f.GetOtpSize = _HwaGetOtpSize;
        f.ReadOtp = _HwaReadOtp;
        f.WriteOtp = _HwaWriteOtp;
        f.GetAvailableOtpSize = _HwaGetAvailableOtpSize;
    }
    if (fake->altRam) {
        f.GetAltRamSize = SlotGetAltRamSize;
        f.ReadAltRam32 = SlotReadAltRam32;
        f.WriteAltRam32 = SlotWriteAltRam32;
        f.ReadAltRam = SlotReadAltRam;
        f.WriteAltRam = SlotWriteAltRam;
    }
    if (fake->flash) {
        HWA_FLASH_INFO& info = adapter->FlashInfo;
        info.FlashId = 0x1F46;
        // FlashSize is what SlotReadFlash8 can reach, ChipSize the whole image behind the serial
        // register.
        info.FlashSize = fake->flashWindow;
        info.ChipSize = static_cast<u32>(fake->flashBytes.size());
        info.ControlRegister = kSpiRegister;
        info.ClockBit = kSpiClock;
        info.ChipSelectBit = kSpiChipSelect;
        info.DataRegister = kSpiRegister;
        info.DataOutBit = kSpiDataOut;
        info.DataInBit = kSpiDataIn;
        info.DataInShift = kSpiDataInShift;
        // Each opening starts the serial part afresh, with chip select high, so no half-sent
        // command survives from an earlier adapter.
        fake->spi = FakeFamily::SerialFlashState{};
        fake->spi.control = kSpiChipSelect;
        f.ReadFlash8 = SlotReadFlash8;
        f.GetFlashVerifyStartOffset = SlotGetFlashVerifyStartOffset;
        f.ReadMacRegister32 = SlotReadMacRegister32;
        f.WriteMacRegister32 = SlotWriteMacRegister32;
        f.VerifyFlash = _HwaGenericVerifyFlash;
    }
}

// ---- packet traffic ----

constexpr u32 kFakeLargestFrame = 16384;
constexpr u32 kWholeRing = 0xFFFFFFFFu;

HWA_STATUS SlotGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    *size = Fake(handle)->txRingSize;
    return 0;
}

u32 SlotGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle) {
    return Fake(handle)->currentTxQueue;
}

HWA_STATUS SlotUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    // Whatever limit the adapter had before is replaced, so a test that lowers MaxPacketSize gets
    // 16384 back after this call.
    _HwaHandleToAdapterStructure(handle)->MaxPacketSize = kFakeLargestFrame;
    return 0;
}

HWA_STATUS SlotLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 totalSize, u32, u32* count) {
    FakeFamily* fake = Fake(handle);
    // Recorded before loadStatus is looked at and with the count as the caller asked for it, so a
    // load scripted to fail can still be inspected. Such a load leaves the descriptors and the
    // caller's count unchanged.
    fake->packetLoads.push_back({queue, std::vector<u8>(packets, packets + totalSize), *count});
    if (fake->loadStatus != 0) {
        return fake->loadStatus;
    }
    fake->txDescriptors.resize(fake->txRingSize);
    // A request for the whole ring, or for more than it holds, is cut to the ring size, and the
    // caller gets the real number back. With a ring of 256, a count of 300 becomes 256.
    const u32 loaded = *count == kWholeRing || *count > fake->txRingSize ? fake->txRingSize : *count;
    // Loading starts at descriptor 0 each time, and every loaded descriptor gets the full packet
    // data. Descriptors past the loaded count keep what an earlier load left there.
    for (u32 k = 0; k < loaded; k++) {
        fake->txDescriptors[k].assign(packets, packets + totalSize);
    }
    *count = loaded;
    return 0;
}

HWA_STATUS SlotSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    // The fake keeps the full sequence of contexts for the test to check, while the adapter holds
    // just the latest.
    Fake(handle)->storedContexts.push_back(*context);
    _HwaHandleToAdapterStructure(handle)->TxOffloadContext = *context;
    return 0;
}

u32 SlotGetIpSecSaCount(HWA_ADAPTER_HANDLE handle) {
    return static_cast<u32>(Fake(handle)->ipSecAssociations.size());
}

u32 SlotGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 kind) {
    FakeFamily* fake = Fake(handle);
    // Kind 1 is the five-tuple filters and kind 2 the streamsort filters; other kinds have a
    // capacity of 0.
    return kind == 1 ? static_cast<u32>(fake->fiveTupleFilters.size())
                     : kind == 2 ? static_cast<u32>(fake->streamsortFilters.size()) : 0;
}

// A copy of the caller's entries in library memory, which the adapter frees at its release.
template <typename Entry> void* AdapterTable(const std::vector<Entry>& entries) {
    // The entries are copied as raw bytes, so Entry must be trivially copyable. If the allocation
    // fails, the caller gets NULL.
    void* table = HwaAllocateMemory(static_cast<u32>(entries.size() * sizeof(Entry)), __FILE__, __LINE__);
    if (table != nullptr) {
        std::memcpy(table, entries.data(), entries.size() * sizeof(Entry));
    }
    return table;
}

void FillPacketSlots(FakeFamily* fake, HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
    if (fake->txRing) {
        f.GetTransmitBufferSize = SlotGetTransmitBufferSize;
        f.GetCurrentTxQueue = SlotGetCurrentTxQueue;
        f.UpdateMaxPacketSize = SlotUpdateMaxPacketSize;
        f.LoadPackets = SlotLoadPackets;
        adapter->MaxPacketSize = kFakeLargestFrame;
    }
    if (fake->offloadContext) {
        f.SetTransmitOffloadContext = SlotSetTransmitOffloadContext;
    }
    if (!fake->ipSecAssociations.empty()) {
        f.GetIpSecSaCount = SlotGetIpSecSaCount;
        adapter->IpSecConfig.SaTable = static_cast<HWA_IPSEC_SA*>(AdapterTable(fake->ipSecAssociations));
        adapter->IpSecConfig.SaCount = static_cast<u16>(fake->ipSecAssociations.size());
        adapter->IpSecConfig.CurrentSa = fake->currentIpSecSa;
    }
    // One slot answers for both filter kinds, so either list is enough to install it; the kind
    // without entries then reports 0.
    if (!fake->fiveTupleFilters.empty() || !fake->streamsortFilters.empty()) {
        f.GetMaxFilterCount = SlotGetMaxFilterCount;
    }
    if (!fake->fiveTupleFilters.empty()) {
        // The whole configuration is copied first and its Table set afterwards. The other way
        // round, the copy would overwrite the adapter's own table pointer with the one in the
        // test's configuration.
        adapter->FiveTupleConfig = fake->fiveTupleConfig;
        adapter->FiveTupleConfig.Table = AdapterTable(fake->fiveTupleFilters);
    }
    if (!fake->streamsortFilters.empty()) {
        adapter->StreamsortConfig = fake->streamsortConfig;
        adapter->StreamsortConfig.Table = AdapterTable(fake->streamsortFilters);
    }
}

// ---- the family entry points, one set per module index ----

template <u32 N> BOOLEAN FamilyIsDeviceSupported(PCI_DEVICE* header) {
    FakeFamily* fake = g_fakes[N];
    // Every probe is counted, whether or not the ids turn out to be claimed.
    fake->deviceTests++;
    return fake->Claims(header->VendorId, header->DeviceId) ? TRUE : FALSE;
}

template <u32 N> BOOLEAN FamilyIsVirtualDevice(HWA_DEVICE_LOCATION* location) {
    // The instance id bytes are read as virtual-function data only after the location passes this
    // check. They are copied out rather than cast, because a byte array need not be aligned for
    // the structure.
    if (!HwaIsEnumeratedLocation(location)) {
        return FALSE;
    }
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memcpy(&info, location->DeviceInstanceId, sizeof(info));
    return info.IsVirtual == 1 ? TRUE : FALSE;
}

template <u32 N>
HWA_STATUS FamilyInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                   HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return g_fakes[N]->Initialize(false, location, device, handle, initFlags);
}

template <u32 N>
HWA_STATUS FamilyVirtInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    return g_fakes[N]->Initialize(true, location, device, handle, initFlags);
}

template <u32 N> HWA_STATUS FamilyVirtGetDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    FakeFamily* fake = g_fakes[N];
    fake->virtInfoCalls++;
    // Fields not set below read as zero, so a test sees just the signature, the scripted ids and
    // the location it passed in.
    std::memset(device, 0, sizeof(*device));
    device->Signature = HWA_DEVICE_SIGNATURE;
    device->VendorId = fake->virtualVendorId;
    device->DeviceId = fake->virtualDeviceId;
    device->Location = location;
    return 0;
}

template <u32 N> u32 FamilyGetMacType(PCI_DEVICE* header) {
    FakeFamily* fake = g_fakes[N];
    return fake->Claims(header->VendorId, header->DeviceId) ? fake->macType : 0;
}

template <u32 N> u32 ModuleGetValiditySignature(void) {
    // Read at the time of the call, so a later change to the fake's signature is seen without
    // plugging the function in again.
    return g_fakes[N]->signature;
}

HWA_PARTIAL_TABLE_BEGIN
template <u32 N>
constexpr HWA_MODULE_FAMILY kFamily = {
    .IsDeviceSupported = FamilyIsDeviceSupported<N>,
    .IsVirtualDevice = FamilyIsVirtualDevice<N>,
    .InitializeAdapter = FamilyInitializeAdapter<N>,
    .VirtInitializeAdapter = FamilyVirtInitializeAdapter<N>,
    .VirtGetDeviceInformation = FamilyVirtGetDeviceInformation<N>,
    .GetMacType = FamilyGetMacType<N>,
};
HWA_PARTIAL_TABLE_END

template <std::size_t... I>
constexpr std::array<const HWA_MODULE_FAMILY*, HWA_MODULE_COUNT> Families(std::index_sequence<I...>) {
    // Expands to one table per module index in order, so entry N always holds the functions that
    // look up g_fakes[N].
    return {&kFamily<I>...};
}
constexpr auto kFamilies = Families(std::make_index_sequence<HWA_MODULE_COUNT>{});

template <std::size_t... I>
constexpr std::array<u32 (*)(void), HWA_MODULE_COUNT> Signatures(std::index_sequence<I...>) {
    return {&ModuleGetValiditySignature<I>...};
}
constexpr auto kSignatureEntries = Signatures(std::make_index_sequence<HWA_MODULE_COUNT>{});

} // namespace

FakeFamily::FakeFamily(u32 moduleIndex) : index_(moduleIndex) {
    if (index_ >= HWA_MODULE_COUNT || g_fakes[index_] != nullptr) {
        ADD_FAILURE() << "cannot plug a fake family into module " << index_;
        index_ = 0;
    }
    // By default the fake looks like a proper member of its module: a MAC type built from the
    // module index and the signature the library expects there.
    macType = HWA_MAKE_MAC_TYPE(index_, 1);
    signature = _HwaModuleValiditySignatures[index_];
    // The fake is registered before its family table goes live, so an entry point called through
    // the registry finds it. The old entries are saved first for the destructor to put back.
    g_fakes[index_] = this;
    savedFamily_ = _HwaModuleFamilyTable[index_];
    savedInterface_ = _HwaModuleTable[index_];
    _HwaModuleFamilyTable[index_] = kFamilies[index_];
}

// Adapters opened on this fake must be released before it goes away: they hold a plain pointer to
// it, and SlotReleaseAdapter follows that pointer. Restoring the module table also removes any
// pointer to interfaceCopy_, which dies with the object.
FakeFamily::~FakeFamily() {
    _HwaModuleFamilyTable[index_] = savedFamily_;
    _HwaModuleTable[index_] = savedInterface_;
    g_fakes[index_] = nullptr;
}

void FakeFamily::Claim(u16 vendorId, u16 deviceId) {
    claimed_.emplace_back(vendorId, deviceId);
}

bool FakeFamily::Claims(u16 vendorId, u16 deviceId) const {
    for (const auto& [vendor, device] : claimed_) {
        if (vendor == vendorId && device == deviceId) {
            return true;
        }
    }
    return false;
}

void FakeFamily::SetValiditySignature(u32 value) {
    signature = value;
    // The copy is always taken from the saved interface, so repeated calls do not build on each
    // other and the original stays unmodified. Only the signature function differs. The registry
    // then points into this object, which must therefore stay at its address.
    interfaceCopy_ = *savedInterface_;
    interfaceCopy_.GetValiditySignature = kSignatureEntries[index_];
    _HwaModuleTable[index_] = &interfaceCopy_;
}

u32 FakeFamily::ExpectedSignature() const {
    // Comes from the library's table, so it stays the same after SetValiditySignature and can be
    // compared with the value set there.
    return _HwaModuleValiditySignatures[index_];
}

// Valid only for adapters that Initialize has filled, since that is where FamilyRecord is set.
FakeFamily* FakeFamily::FromHandle(HWA_ADAPTER_HANDLE handle) {
    return static_cast<FakeFamily*>(_HwaHandleToAdapterStructure(handle)->FamilyRecord);
}

FakeFamily* FakeFamily::At(u32 index) {
    return index < HWA_MODULE_COUNT ? g_fakes[index] : nullptr;
}

HWA_STATUS FakeFamily::Initialize(bool isVirtual, HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                  HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (isVirtual ? virtInitCalls : initCalls)++;
    // The arguments are recorded before any scripted failure, so a test can check them for a
    // refused opening too. lastDevice keeps its earlier value when no device is passed.
    lastInitFlags = initFlags;
    lastLocation = location;
    if (device != nullptr) {
        lastDevice = *device;
    }
    // A scripted failure leaves the adapter structure untouched: no FamilyRecord and no slots, so
    // SlotReleaseAdapter is not installed by this call.
    if (initStatus != 0) {
        return initStatus;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(*handle);
    adapter->MacType = macType;
    // Every slot reaches its fake through this pointer, so it has to be set before any of them can
    // be called.
    adapter->FamilyRecord = this;
    adapter->Stopped = TRUE;
    FillPacketSlots(this, adapter);
    HWA_ADAPTER_FUNCTIONS& f = adapter->Functions;
    f.InitializeAdapter =
        isVirtual ? kFamilies[index_]->VirtInitializeAdapter : kFamilies[index_]->InitializeAdapter;
    f.ReleaseAdapter = SlotReleaseAdapter;
    f.GetEepromSize = SlotGetEepromSize;
    f.ReadEeprom16 = SlotReadEeprom16;
    f.WriteEeprom16 = SlotWriteEeprom16;
    f.UpdateEepromChecksum = SlotUpdateEepromChecksum;
    f.ReadAdapterMacAddress = SlotReadAdapterMacAddress;
    FillOptionalSlots(this, adapter);
    // The test's hook runs last, so it can replace or clear any slot or field filled above.
    if (fillSlots) {
        fillSlots(adapter);
    }
    return 0;
}

// Sets nothing but the packed bus address; the signature and instance id stay zero, unlike in
// VirtualFunctionLocation.
HWA_DEVICE_LOCATION BareLocation(u8 bus, u8 device, u8 function, u8 segment) {
    HWA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    location.Location = HWA_MAKE_LOCATION(segment, bus, device, function);
    return location;
}

// Builds a location that carries its parent in the instance id bytes, where FamilyIsVirtualDevice
// looks for the IsVirtual mark. Its own Location field stays zero.
HWA_DEVICE_LOCATION VirtualFunctionLocation(u16 kind, u32 parentLocation) {
    HWA_DEVICE_LOCATION location;
    std::memset(&location, 0, sizeof(location));
    location.Signature = HWA_DEVICE_SIGNATURE;
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.ParentLocation = parentLocation;
    info.VirtualKind = kind;
    info.IsVirtual = 1;
    std::memcpy(location.DeviceInstanceId, &info, sizeof(info));
    return location;
}

} // namespace kestrup_test
