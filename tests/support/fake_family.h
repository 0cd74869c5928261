// A family of the test's own for the adapter device layer, and a simulated machine to open it on.
//
// FakeFamily plugs into one module of the family-module registry (module 0 unless told otherwise)
// for its lifetime: the module's real entries run, and where they ask the family's code they reach
// the fake. The fake claims the vendor/device pairs it is given, initialises adapters by setting a
// MAC type and filling operation slots, and keeps an EEPROM as a word array behind the EEPROM slots.
// Only one fake per module index may exist at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwamodule.h"
#include "test_machine.h"

namespace kestrup_test {

class FakeFamily {
  public:
    explicit FakeFamily(u32 moduleIndex = 0);
    ~FakeFamily();
    FakeFamily(const FakeFamily&) = delete;
    FakeFamily& operator=(const FakeFamily&) = delete;

    // The family's device test accepts these vendor/device pairs.
    void Claim(u16 vendorId, u16 deviceId);

    // ---- behaviour ----
    HWA_MAC_TYPE macType;         // stored at initialisation; module number and member 1 by default
    HWA_STATUS initStatus = 0;    // non-zero: InitializeAdapter fails with it and fills nothing
    HWA_STATUS releaseStatus = 0; // the ReleaseAdapter slot's answer
    // Runs at the end of InitializeAdapter, after the default slots are in place.
    std::function<void(HWA_ADAPTER_STRUCTURE*)> fillSlots;
    // The NVM behind GetEepromSize, ReadEeprom16, WriteEeprom16, UpdateEepromChecksum and
    // ReadAdapterMacAddress (words 0-2 hold the MAC address, word 0x3F the checksum).
    std::vector<u16> eeprom = std::vector<u16>(64, 0);
    // OTP (on when `otp` is set): 4-byte words over `otpWords`, one lock bit per block of
    // `otpWordsPerLockBlock` words, behind IsOtpAvailable, ReadOtp32, WriteOtp32, GetOtpLockBit and
    // SetOtpLockBit; the library's generic size, whole read, whole write and free-space operations are
    // installed as a family would. Writes OR bits in, as OTP does.
    bool otp = false;
    std::vector<u32> otpWords = std::vector<u32>(64, 0);
    std::vector<u8> otpLocks; // one per lock block; made zero at initialisation when empty
    u8 otpWordsPerLockBlock = 2;
    int otpWordWrites = 0;
    int otpLockWrites = 0;

    // AltRAM (on when `altRam` is set): byte-addressed `altRamBytes` behind GetAltRamSize and the four
    // accesses; `altRamSizeStatus` non-zero makes the size query fail with it.
    bool altRam = false;
    std::vector<u8> altRamBytes = std::vector<u8>(256, 0);
    HWA_STATUS altRamSizeStatus = 0;
    int altRamCalls = 0;

    // Flash (on when `flash` is set): `flashBytes` is the part; the first `flashWindow` bytes are read
    // through ReadFlash8, all of it through the bit-banged serial interface of the flash description
    // (a register file behind ReadMacRegister32 and WriteMacRegister32 that answers the read command).
    // `verifyStart` is the family's verify start offset. The generic VerifyFlash is installed.
    bool flash = false;
    std::vector<u8> flashBytes;
    u32 flashWindow = 0;
    u32 verifyStart = 0;
    int flashByteReads = 0;
    int serialReadCommands = 0;

    // Ids the virtual-function description reports.
    u16 virtualVendorId = 0x6E2B;
    u16 virtualDeviceId = 0xC9F0;

    // ---- what the registry asked of the family ----
    int deviceTests = 0;
    int initCalls = 0;
    int virtInitCalls = 0;
    int virtInfoCalls = 0;
    int releaseCalls = 0;
    u32 lastInitFlags = 0;
    HWA_DEVICE lastDevice{};
    HWA_DEVICE_LOCATION lastLocation{};

    // ---- packet traffic: each group is off until switched on ----
    // Transmit ring: `txRing` installs GetTransmitBufferSize (`txRingSize`, the ring of every queue),
    // GetCurrentTxQueue (`currentTxQueue`) and LoadPackets, and makes 16,384 bytes the largest frame.
    // A load puts its packet into `count` descriptors from the tail (every one for 0xFFFFFFFF), answers
    // the number loaded and is recorded; a non-zero `loadStatus` makes loads fail with it.
    bool txRing = false;
    u32 txRingSize = 8;
    u32 currentTxQueue = 0;
    HWA_STATUS loadStatus = 0;
    struct PacketLoad {
        u32 queue;
        std::vector<u8> packet;
        u32 countAsked;
    };
    std::vector<PacketLoad> packetLoads;
    std::vector<std::vector<u8>> txDescriptors; // descriptor k from the tail: the packet it holds
    // Transmit offload context: `offloadContext` installs SetTransmitOffloadContext, which stores the
    // context in the adapter object (as the families do) and records it.
    bool offloadContext = false;
    std::vector<HWA_TX_OFFLOAD_CONTEXT> storedContexts;
    // IP security: a non-empty `ipSecAssociations` installs GetIpSecSaCount (their number) and gives the
    // adapter an association table holding them, `currentIpSecSa` current.
    std::vector<HWA_IPSEC_SA> ipSecAssociations;
    u8 currentIpSecSa = 0;
    // Flow filters: a non-empty table makes GetMaxFilterCount answer its size for its kind (1 five-tuple,
    // 2 Streamsort) and gives the adapter the table with the settings of the configuration beside it
    // (its table pointer is not read).
    std::vector<HWA_FIVE_TUPLE_FILTER> fiveTupleFilters;
    HWA_FIVE_TUPLE_FILTER_CONFIG fiveTupleConfig{};
    std::vector<HWA_STREAMSORT_FILTER> streamsortFilters;
    HWA_STREAMSORT_FILTER_CONFIG streamsortConfig{};

    // Makes the module report another validity signature (the registry's expected value stays).
    void SetValiditySignature(u32 signature);
    // The signature the registry expects of this module.
    u32 ExpectedSignature() const;

    u32 moduleIndex() const { return index_; }
    // The fake that initialised the adapter behind a handle.
    static FakeFamily* FromHandle(HWA_ADAPTER_HANDLE handle);

    // Internal: the fake plugged into a module index, or null.
    static FakeFamily* At(u32 index);
    bool Claims(u16 vendorId, u16 deviceId) const;
    HWA_STATUS Initialize(bool isVirtual, HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                          HWA_ADAPTER_HANDLE* handle, u32 initFlags);
    u32 signature = 0;

    // Internal: the serial flash behind the register file (see `flash`).
    struct SerialFlashState {
        bool selected = false;
        u32 rising = 0;  // clock rises since the part was selected
        u32 header = 0;  // opcode and address, shifted in
        u32 control = 0; // the control/data register
    } spi;

  private:
    u32 index_;
    std::vector<std::pair<u16, u16>> claimed_;
    const HWA_MODULE_FAMILY* savedFamily_;
    const HWA_MODULE_INTERFACE* savedInterface_;
    HWA_MODULE_INTERFACE interfaceCopy_{};
};

// PCI location helpers.
HWA_DEVICE_LOCATION BareLocation(u8 bus, u8 device, u8 function, u8 segment = 0);
// An enumerated location of a virtual function: signature, IsVirtual 1 and the owning module's kind.
HWA_DEVICE_LOCATION VirtualFunctionLocation(u16 kind, u32 parentLocation);

// SimFunction and SimMachine, the machine a fake family is opened on, are in test_machine.h.

} // namespace kestrup_test
