// The 10/100 family's IP-security engine self-test (mirdo_d_ipsec.h).
#include "mirdo_d_ipsec.h"

#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../mirdo_i.h"
#include "../mirdo_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_DEBUG_MASK kAllocationFailure = HWA_DEBUG_MEMORY | HWA_DEBUG_ERRORS;

// The capability byte: bit 3 the engine, bits 5:4 its level (3 the full engine).
constexpr u32 kCapabilityRegister = MIRDO_GENERAL_STATUS;
constexpr u8 kEnginePresent = 0x08;
constexpr u8 kLevelShift = 4;
constexpr u8 kLevelMask = 0x3;
constexpr u8 kLevelFull = 0x3;

// Revisions that have a built-in block.
constexpr u8 kRevisionBlockA = 12;
// This one is matched exactly, while kRevisionBlockA is a lower bound: revision 9 gets block B, 12
// and above get block A, and 10 or 11 get neither.
constexpr u8 kRevisionBlockB = 9;

constexpr u32 kConfigureSettleMs = 100;

// The configure map of the test, in configure-command order (byte 0 counts the meaningful bytes).
constexpr u8 kTestMap[MIRDO_CONFIGURE_BYTES] = {0x16, 0x44, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x02,
                                                0x01, 0x00, 0x2E, 0x00, 0x60, 0x00, 0xF2, 0xC8,
                                                0x00, 0x20, 0xF2, 0x80, 0x3F, 0x05};

// IPCB header fields the parser sets.
constexpr u32 kHeaderDescriptorAddress = 0x08;
// One byte wide, so it holds just the low 8 bits of the payload length; the built-in block that
// uses it has payloads of 94 and 96 bytes, which fit.
constexpr u32 kHeaderLengthByte = 0x0E;
constexpr u32 kHeaderDescriptorFlag = 0x0F;
constexpr u32 kHeaderSaAddress = 0x18;
// Security-association fields: the direction bit of the first word, the output addresses.
constexpr u16 kSaEncrypt = 1u << 10;
constexpr u32 kSaOutputAddress = 0x08;
// The two output addresses take bytes 0x08 to 0x0F of the association, so the test keys that
// BuildBlock places start at 0x10, clear of what the parser writes here.
constexpr u32 kSaDigestAddress = 0x0C;

HWA_STATUS Failed() {
    return _TevoMakeStatus(TEVO_STATUS_IPSEC_TEST_FAILED);
}

// Copies in host byte order and needs no alignment, so p may be at an odd offset in a byte image;
// the caller must leave two bytes of room.
void Put16(u8* p, u16 v) {
    std::memcpy(p, &v, sizeof(v));
}
void Put32(u8* p, u32 v) {
    std::memcpy(p, &v, sizeof(v));
}

// ---- the built-in test vectors -------------------------------------------------------------------------

// Public known-answer test keys, for this self-test only.
// DES: the classic single-key example 01 23 45 67 89 AB CD EF.
constexpr u8 kDesTestKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Triple-DES: the published three-key example (K1 K2 K3).
constexpr u8 kTripleDesTestKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                      0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
// HMAC-SHA1: the published known-answer keys of 20 bytes 0x0B and 20 bytes 0xAA, one after the other.
constexpr u8 kHmacTestKeyHalfA = 0x0B;
constexpr u8 kHmacTestKeyHalfB = 0xAA;
constexpr u32 kHmacTestKeyBytes = 40;

// SaLength must cover 0x10 plus the key bytes, because BuildBlock copies the key without a check:
// triple-DES needs 16 + 24 = 40 of its 44, HMAC 16 + 40 = 56 of its 68. PayloadLength must be at
// least 10, since byte 9 is written. EncryptedOffset stays 0 for the authentication records and is
// not put in the block for them.
struct VectorSpec {
    const char* Description;
    u16 Type;
    u16 PayloadLength;
    u16 EncryptedOffset;
    u16 SaLength;
};

constexpr VectorSpec kBlockA[] = {
    {"DES 64 bit encryption/decryption ", TEVO_MIRDO_IPSEC_DES, 88, 52, 28},
    {"3DES 192 bit encryption/decryption ", TEVO_MIRDO_IPSEC_3DES, 88, 52, 44},
    {"MD-5 Authentication ", TEVO_MIRDO_IPSEC_MD5, 96, 0, 28},
    {"SHA1 Authentication ", TEVO_MIRDO_IPSEC_SHA1, 96, 0, 28},
    {"SHA1 Authentication with HMAC ", TEVO_MIRDO_IPSEC_SHA1_HMAC, 96, 0, 68},
};
constexpr VectorSpec kBlockB[] = {
    {"DES 64 bit encryption/decryption ", TEVO_MIRDO_IPSEC_DES, 96, 50, 28},
    {"3DES 192 bit encryption/decryption ", TEVO_MIRDO_IPSEC_3DES, 96, 50, 44},
    {"MD-5 Authentication ", TEVO_MIRDO_IPSEC_MD5, 96, 0, 28},
    {"SHA1 Authentication ", TEVO_MIRDO_IPSEC_SHA1, 96, 0, 28},
    {"SHA1 Authentication with HMAC ", TEVO_MIRDO_IPSEC_SHA1_HMAC, 94, 0, 68},
};

// Decides three things that must agree: whether a record carries an encrypted-offset field,
// whether its association gets the direction bit, and which check the test runs. If the builder
// and the parser judged a type differently, each later field would be read two bytes off.
bool IsCipher(u16 type) {
    return type == TEVO_MIRDO_IPSEC_DES || type == TEVO_MIRDO_IPSEC_3DES;
}

// data must not point into *out, because the resize may move the storage before the copy.
void Append(std::vector<u8>* out, const void* data, std::size_t n) {
    // Grown and copied rather than inserted: GCC's -O3 flow analysis misreads a range insert into a
    // vector that has just been grown (a false overflow warning).
    const std::size_t at = out->size();
    out->resize(at + n);
    std::memcpy(out->data() + at, data, n);
}
// Written in host byte order, which is how Take16 reads it back.
void Append16(std::vector<u8>* out, u16 v) {
    Append(out, &v, sizeof(v));
}

// One block: the adapter type, the record count, then each record as the parser reads it. The payload
// is an IPv4/ESP-like frame with a counting body; the header image holds the IPCB command; the
// security-association image the algorithm, the direction and the record's test key.
std::vector<u8> BuildBlock(u16 adapterType, const VectorSpec* specs, std::size_t count) {
    std::vector<u8> out;
    Append16(&out, adapterType);
    Append16(&out, static_cast<u16>(count));
    for (std::size_t r = 0; r < count; ++r) {
        const VectorSpec& v = specs[r];
        // The length includes the terminating NUL, which the parser insists on finding as the last
        // byte: "MD-5 Authentication " has 20 characters and is stored with length 21.
        const u16 descriptionLength = static_cast<u16>(std::strlen(v.Description) + 1);
        Append16(&out, descriptionLength);
        Append(&out, v.Description, descriptionLength);
        Append16(&out, v.Type);
        Append16(&out, v.PayloadLength);
        std::vector<u8> payload(v.PayloadLength);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // The record index shifts the pattern, so records of one block differ, and the cast
            // wraps it at 256. In record 1, byte 10 is 69 + 70 + 1 = 140 (0x8C); in record 0, byte
            // 27 is 69 + 189 = 258, stored as 2.
            payload[i] = static_cast<u8>(0x45 + 7 * i + r);
        }
        // The formula gives 0x45 + r here, so from the second record on the byte would no longer
        // read as IPv4 with a five-word header; it is set back for each record.
        payload[0] = 0x45;
        payload[9] = 0x32; // the protocol byte: ESP
        Append(&out, payload.data(), payload.size());
        if (IsCipher(v.Type)) {
            Append16(&out, v.EncryptedOffset);
        }
        Append16(&out, TEVO_MIRDO_IPSEC_MAX_HEADER);
        // Only the command is filled in. The addresses in the header depend on the DMA memory of
        // the run, so the parser patches them into its own copy and the built block stays
        // reusable.
        u8 header[TEVO_MIRDO_IPSEC_MAX_HEADER] = {};
        Put16(header + MIRDO_CB_COMMAND, static_cast<u16>(0x8000u | 0x0010u | v.Type));
        Append(&out, header, sizeof(header));
        Append16(&out, v.SaLength);
        std::vector<u8> sa(v.SaLength, 0);
        // The type serves as a bit number in the first word: a type of 2 would give 0x0004, and
        // 0x0404 with the direction bit. A new type must therefore stay below 16 to survive the
        // cast, and must not be 10, which is the direction bit itself.
        Put16(sa.data(), static_cast<u16>((IsCipher(v.Type) ? kSaEncrypt : 0) | (1u << v.Type)));
        if (v.Type == TEVO_MIRDO_IPSEC_DES) {
            std::memcpy(sa.data() + 0x10, kDesTestKey, sizeof(kDesTestKey));
        } else if (v.Type == TEVO_MIRDO_IPSEC_3DES) {
            std::memcpy(sa.data() + 0x10, kTripleDesTestKey, sizeof(kTripleDesTestKey));
        } else if (v.Type == TEVO_MIRDO_IPSEC_SHA1_HMAC) {
            // The two halves fill bytes 16 to 35 and 36 to 55 of the 68-byte association; the rest
            // stays zero.
            std::memset(sa.data() + 0x10, kHmacTestKeyHalfA, kHmacTestKeyBytes / 2);
            std::memset(sa.data() + 0x10 + kHmacTestKeyBytes / 2, kHmacTestKeyHalfB, kHmacTestKeyBytes / 2);
        }
        Append(&out, sa.data(), sa.size());
    }
    return out;
}

// Built on the first call and kept until the program ends, so pointers into it stay valid for the
// whole run. The record count comes from the table size, so adding a row needs no other change
// here.
const std::vector<u8>& BlockA() {
    static const std::vector<u8> block = BuildBlock(1, kBlockA, sizeof(kBlockA) / sizeof(kBlockA[0]));
    return block;
}
const std::vector<u8>& BlockB() {
    // Adapter type 0 makes the parser add a buffer descriptor to the command block and makes the
    // test insist on revision 9; block A carries type 1 and gets neither.
    static const std::vector<u8> block = BuildBlock(0, kBlockB, sizeof(kBlockB) / sizeof(kBlockB[0]));
    return block;
}

// ---- reading a block -----------------------------------------------------------------------------------

bool Take(TEVO_MIRDO_IPSEC_CURSOR* cursor, void* out, std::size_t n) {
    // Compares against the bytes left instead of forming Next + n, which could point beyond the
    // block. On failure neither the cursor nor the output changes. Next must not be past End, or
    // the cast would turn the negative distance into a huge count.
    if (static_cast<std::size_t>(cursor->End - cursor->Next) < n) {
        return false;
    }
    std::memcpy(out, cursor->Next, n);
    cursor->Next += n;
    return true;
}

bool Take16(TEVO_MIRDO_IPSEC_CURSOR* cursor, u16* value) {
    return Take(cursor, value, sizeof(*value));
}

HWA_STATUS Invalid() {
    return HWA_PARAMETER_INVALID; // 1
}

// The DMA blocks of one run.
struct DmaBlock {
    // NULL means nothing is held, which lets the test call Free on all three blocks even when an
    // earlier allocation failed.
    void* Virtual = NULL;
    u64 Physical = 0;
};

// The block comes back zero-filled, so output that was not written can be told from a result by
// AllZero and the digest check. On failure Virtual is NULL and there is nothing to release.
bool Allocate(HWA_ADAPTER_HANDLE h, DmaBlock* block, u32 size) {
    block->Virtual = HwaAllocateDeviceDmaMemory(h, size, TEVO_MIRDO_IPSEC_DMA_ALIGNMENT, &block->Physical,
                                                __FILE__, __LINE__);
    if (block->Virtual == NULL) {
        return false;
    }
    (void)HwaKMemset(block->Virtual, 0, size);
    return true;
}

void Free(HWA_ADAPTER_HANDLE h, DmaBlock* block) {
    if (block->Virtual != NULL) {
        HwaFreeDeviceDmaMemory(h, block->Virtual, __FILE__, __LINE__);
        // Cleared so that a second Free of the same block does nothing.
        block->Virtual = NULL;
    }
}

u16 IpcbStatus(const DmaBlock& ipcb) {
    u16 status = 0;
    (void)HwaKtoUMemcpy(&status, static_cast<u8*>(ipcb.Virtual) + MIRDO_CB_STATUS, sizeof(status));
    return status;
}

// True for n of 0. The test does not reach that case, because the parser requires the encrypted
// offset to be below the payload length.
bool AllZero(const u8* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// The bytes belong to the static block and must not be freed; size may be NULL when only the
// pointer is wanted.
const u8* _TevoMirdoIpSecBlockA(u32* size) {
    if (size != NULL) {
        *size = static_cast<u32>(BlockA().size());
    }
    return BlockA().data();
}

const u8* _TevoMirdoIpSecBlockB(u32* size) {
    if (size != NULL) {
        *size = static_cast<u32>(BlockB().size());
    }
    return BlockB().data();
}

u32 _TevoMirdoIsIpSecTestable(TEVO_ADAPTER_NODE* node) {
    // Starts at 0, so a read that leaves it untouched reports no engine.
    u8 capability = 0;
    (void)HwaReadMacRegister8(node->AdapterHandle, kCapabilityRegister, &capability);
    HwaMaskedDebugPrint(kProgress, "_TevoMirdoIsIpSecTestable reading from CSR %08x value: %02x\n",
                        kCapabilityRegister, capability);
    if ((capability & kEnginePresent) == 0) {
        return TEVO_MIRDO_IPSEC_NONE;
    }
    // With bit 3 set, 0x38 has level 3 and gives the full engine, while 0x18 has level 1 and gives
    // the reduced one. Every level below 3 counts as reduced.
    return ((capability >> kLevelShift) & kLevelMask) == kLevelFull ? TEVO_MIRDO_IPSEC_FULL
                                                                    : TEVO_MIRDO_IPSEC_REDUCED;
}

// Brings the adapter into the state the test runs in: started, looped in the PHY and loaded with
// the test's configure map. _TevoMirdoRestoreConfigFromIpSecState is the counterpart that must
// follow.
HWA_STATUS _TevoMirdoConfigureIpSecTest(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaMirdoStartAdapter(h);
    u32 size = 0;
    (void)_HwaMirdoGetConfigurationByteMap(h, NULL, &size);
    // The size reported by the first call is raised to at least the length of kTestMap, since that
    // many bytes are copied into the buffer and bytes 10 and 19 are changed afterwards.
    if (size < MIRDO_CONFIGURE_BYTES) {
        size = MIRDO_CONFIGURE_BYTES;
    }
    u8* map = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
    if (map == NULL) {
        HwaMaskedDebugPrint(kAllocationFailure, "_TevoMirdoConfigureIpSecTest: Failed to allocate memory\n");
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaMirdoGetConfigurationByteMap(h, map, &size);
    // Replaces just the leading bytes; if the map is longer than kTestMap, the tail keeps what was
    // read from the adapter.
    std::memcpy(map, kTestMap, sizeof(kTestMap));
    HwaMaskedDebugPrint(kProgress, "_TevoMirdoConfigureIpSecTest: Setting PHY LB Mode\n");
    HWA_LINK_SETTINGS settings{};
    // The settings are read before they are changed, so the loopback mode is altered and the other
    // link settings are passed back as they were.
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(h, &settings);
    settings.LoopbackMode = HWA_LOOPBACK_PHY;
    (void)_HwaMirdoSetLoopbackMode(h, &settings);
    // Worked through with kTestMap: byte 19 goes from 0x80 to 0xC0. Byte 10 starts as 0x2E, keeps
    // that value through the next two steps, which force bits 5:4 to binary 10, and ends as 0xEE
    // once the top two bits are set.
    map[19] |= 0x40;
    map[10] |= 0x08;
    map[10] = static_cast<u8>((map[10] & 0xCF) | 0x20);
    map[10] |= 0xC0;
    (void)_HwaMirdoSetConfigurationByteMap(h, map, &size);
    // The wait comes after the map is written and before control returns, so that no test block is
    // started while the new configuration is settling.
    HwaDelayMilliseconds(kConfigureSettleMs);
    HwaFreeMemory(map, __FILE__, __LINE__);
    return HWA_SUCCESS;
}

// Puts back the default configure map, not the one in force before the test, because nothing saves
// the earlier one. The reset comes last, after loopback is off and the defaults are set. It also
// runs when the test was refused before it configured anything, so it must not rely on
// _TevoMirdoConfigureIpSecTest having run.
HWA_STATUS _TevoMirdoRestoreConfigFromIpSecState(TEVO_ADAPTER_NODE* node) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(kProgress, "_TevoMirdoRestoreConfigFromIpSecState: Returning from PHY LB Mode\n");
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    (void)HwaGetLinkSettings(h, &settings);
    settings.LoopbackMode = HWA_LOOPBACK_NONE;
    (void)_HwaMirdoSetLoopbackMode(h, &settings);
    _HwaMirdoSetDefaultConfigurationByteMap(h);
    (void)HwaResetAdapter(h);
    return HWA_SUCCESS;
}

// Consumes one record from the cursor and writes the command block and the association for it.
// Fields are read strictly in the order BuildBlock writes them. After a failure the cursor stands
// somewhere inside the record and the command block may already hold the new data, so the caller
// must stop and not try the next record.
HWA_STATUS _TevoMirdoParseIpSecTestVector(TEVO_MIRDO_IPSEC_RECORD* record, TEVO_MIRDO_IPSEC_CURSOR* cursor,
                                          void* ipcb, void* sa, u64 ipcbPhysical, u64 saPhysical,
                                          u64 outputPhysical, u16 adapterType) {
    if (record == NULL || cursor == NULL || cursor->Next == NULL || ipcb == NULL || sa == NULL) {
        return Invalid();
    }
    std::memset(record, 0, sizeof(*record));
    // The description: it must fit the record's text and end with its NUL, and no field may run past
    // the block's end.
    u16 descriptionLength = 0;
    if (!Take16(cursor, &descriptionLength) || descriptionLength == 0 ||
        descriptionLength > TEVO_MIRDO_IPSEC_MAX_DESCRIPTION ||
        !Take(cursor, record->Description, descriptionLength) ||
        record->Description[descriptionLength - 1] != '\0') {
        return Invalid();
    }
    HwaMaskedDebugPrint(kProgress, "Description Length = %d\n", static_cast<int>(descriptionLength));
    HwaMaskedDebugPrint(kProgress, "Description = %s\n", record->Description);
    if (!Take16(cursor, &record->TestType)) {
        return Invalid();
    }
    HwaMaskedDebugPrint(kProgress, "Test Type = %d\n", static_cast<int>(record->TestType));

    u16 size = 0;
    if (!Take16(cursor, &size)) {
        return Invalid();
    }
    HwaMaskedDebugPrint(kProgress, "ReadSize = %d\n", static_cast<int>(size));
    // The upper bound protects both record->Payload and the image below; an empty payload is
    // refused as well.
    if (size == 0 || size > TEVO_MIRDO_IPSEC_MAX_PAYLOAD || !Take(cursor, record->Payload, size)) {
        return Invalid();
    }
    record->PayloadLength = size;
    // The command block is assembled here and copied out whole, so zeros replace whatever a longer
    // earlier payload, or the status of the previous record, left in it.
    u8 image[TEVO_MIRDO_IPCB_BYTES] = {};
    std::memcpy(image + TEVO_MIRDO_IPCB_PAYLOAD, record->Payload, size);

    if (IsCipher(record->TestType)) {
        // Requiring the offset to be strictly below the length leaves at least one byte to compare
        // and keeps the later subtraction PayloadLength - EncryptedOffset from wrapping.
        if (!Take16(cursor, &record->EncryptedOffset) || record->EncryptedOffset >= record->PayloadLength) {
            return Invalid();
        }
        HwaMaskedDebugPrint(kProgress, "EncryptedOffset at %d\n", static_cast<int>(record->EncryptedOffset));
    }

    if (!Take16(cursor, &size) || size == 0 || size > TEVO_MIRDO_IPSEC_MAX_HEADER) {
        return Invalid();
    }
    HwaMaskedDebugPrint(kProgress, "ReadSize = %d\n", static_cast<int>(size));
    // A header shorter than the maximum is padded with zeros.
    u8 header[TEVO_MIRDO_IPSEC_MAX_HEADER] = {};
    if (!Take(cursor, header, size)) {
        return Invalid();
    }
    // Patched after the header is read, so it overrides whatever the record holds at this offset.
    // The cast keeps the low 32 bits, so the DMA blocks must lie below 4 GB; the same goes for the
    // other addresses written here.
    Put32(header + kHeaderSaAddress, static_cast<u32>(saPhysical));
    if (adapterType == 0) {
        // The buffer descriptor the controller reads the payload through.
        u8* descriptor = image + TEVO_MIRDO_IPCB_DESCRIPTOR;
        Put32(descriptor, static_cast<u32>(ipcbPhysical + TEVO_MIRDO_IPCB_PAYLOAD));
        Put16(descriptor + 4, record->PayloadLength);
        header[kHeaderLengthByte] = static_cast<u8>(record->PayloadLength);
        // Completes the chain from header to descriptor to payload. Both targets lie inside the
        // command block's own DMA memory, hence ipcbPhysical plus a fixed offset.
        Put32(header + kHeaderDescriptorAddress, static_cast<u32>(ipcbPhysical + TEVO_MIRDO_IPCB_DESCRIPTOR));
        header[kHeaderDescriptorFlag] = 1;
    }
    std::memcpy(image, header, sizeof(header));
    (void)HwaUtoKMemcpy(ipcb, image, sizeof(image));

    if (!Take16(cursor, &size) || size == 0 || size > TEVO_MIRDO_IPSEC_MAX_SA) {
        return Invalid();
    }
    HwaMaskedDebugPrint(kProgress, "ReadSize = %d\n", static_cast<int>(size));
    // Zeroed and copied at full size, so no key outlives its record. When the 28-byte MD5
    // association follows the 44-byte triple-DES one, bytes 28 to 39 would otherwise still hold
    // the end of the previous key.
    u8 association[TEVO_MIRDO_SA_BYTES] = {};
    if (!Take(cursor, association, size)) {
        return Invalid();
    }
    Put32(association + kSaOutputAddress, static_cast<u32>(outputPhysical));
    // The digest lands in the same output block as the data, at a fixed offset, so the test needs
    // a single buffer to read both results.
    Put32(association + kSaDigestAddress, static_cast<u32>(outputPhysical + TEVO_MIRDO_OUTPUT_DIGEST));
    (void)HwaUtoKMemcpy(sa, association, sizeof(association));
    // The image holds key material: it is cleared here, never printed.
    std::memset(association, 0, sizeof(association));
    return HWA_SUCCESS;
}

HWA_STATUS _TevoMirdoTransmitIpSec(TEVO_ADAPTER_NODE* node, u16 adapterType, void* ipcb, u64 ipcbPhysical) {
    (void)node;
    (void)adapterType;
    (void)ipcb;
    (void)ipcbPhysical;
    return HWA_SUCCESS;
}

// Overwrites a command block with new contents but keeps its place in the chain: the link word is
// saved first and written back after the copy. The length is checked before the pointers, so an
// oversized copy with a NULL pointer reports HWA_PACKET_TOO_LARGE.
HWA_STATUS _TevoMirdoCopyIpcb(void* unused, void* commandBlock, const void* source, u32 length) {
    (void)unused;
    if (length > TEVO_MIRDO_IPCB_MAX_COPY) {
        return HWA_PACKET_TOO_LARGE;
    }
    if (commandBlock == NULL || source == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8* block = static_cast<u8*>(commandBlock);
    HwaMaskedDebugPrint(kProgress, "DataLength = %d\n", static_cast<int>(length));
    u16 status = 0;
    u16 header = 0;
    u32 link = 0;
    (void)HwaKtoUMemcpy(&status, block + MIRDO_CB_STATUS, sizeof(status));
    (void)HwaKtoUMemcpy(&header, block + MIRDO_CB_COMMAND, sizeof(header));
    (void)HwaKtoUMemcpy(&link, block + MIRDO_CB_LINK, sizeof(link));
    HwaMaskedDebugPrint(kProgress, "Precopy  Header: %x, Status %x, Link %x\n", header, status, link);
    (void)HwaUtoKMemcpy(block, source, length);
    (void)HwaUtoKMemcpy(block + MIRDO_CB_LINK, &link, sizeof(link));
    (void)HwaKtoUMemcpy(&status, block + MIRDO_CB_STATUS, sizeof(status));
    (void)HwaKtoUMemcpy(&header, block + MIRDO_CB_COMMAND, sizeof(header));
    HwaMaskedDebugPrint(kProgress, "Postcopy Header: %x, Status %x, Link %x\n", header, status, link);
    return HWA_SUCCESS;
}

// Runs the records in order and stops at the first failure. No engine gives the IP-security
// failure status, a block or revision that does not suit gives HWA_NOT_IMPLEMENTED, and a
// malformed record gives HWA_PARAMETER_INVALID.
HWA_STATUS _TevoMirdoPerformIpSecurityTest(TEVO_ADAPTER_NODE* node, const void* block) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 capability = _TevoMirdoIsIpSecTestable(node);
    if (capability == TEVO_MIRDO_IPSEC_NONE) {
        HwaMaskedDebugPrint(
            kFailure,
            "_TevoMirdoPerformIpSecurityTest: Security features are not available on this adapter.\n");
        return Failed();
    }
    // The case without an engine has already returned, so the only question left is whether
    // triple-DES records can run.
    const bool fullEngine = capability != TEVO_MIRDO_IPSEC_REDUCED;
    const u8 revision = node->PciDevice.RevisionId;

    TEVO_MIRDO_IPSEC_CURSOR cursor{};
    if (block == NULL) {
        u32 size = 0;
        if (revision >= kRevisionBlockA) {
            cursor.Next = _TevoMirdoIpSecBlockA(&size);
        } else if (revision == kRevisionBlockB) {
            cursor.Next = _TevoMirdoIpSecBlockB(&size);
        } else {
            HwaMaskedDebugPrint(kFailure, "_TevoMirdoPerformIpSecurityTest: Invalid IPSec data.\n");
            // Like the return for a missing engine, this leaves before the adapter is configured
            // or memory is allocated, so there is nothing to restore. From here on, every path
            // must reach the common cleanup at the end.
            return HWA_NOT_IMPLEMENTED;
        }
        cursor.End = cursor.Next + size;
    } else {
        // A caller's block carries no size of its own: it ends where the largest block would.
        cursor.Next = static_cast<const u8*>(block);
        cursor.End = cursor.Next + TEVO_MIRDO_IPSEC_MAX_BLOCK;
    }
    // Both start at 0, so a block too short to hold them ends up with no tests and is refused
    // below.
    u16 adapterType = 0;
    u16 tests = 0;
    (void)Take16(&cursor, &adapterType);
    (void)Take16(&cursor, &tests);
    HwaMaskedDebugPrint(kProgress, "AdapterType=%d\n", static_cast<int>(adapterType));
    HwaMaskedDebugPrint(kProgress, "NumTests=%d\n", static_cast<int>(tests));

    HWA_STATUS status = HWA_SUCCESS;
    DmaBlock ipcb;
    DmaBlock sa;
    DmaBlock output;
    // A type 0 block is refused on anything but revision 9, even when the caller supplied it: on
    // revision 12 it gives HWA_NOT_IMPLEMENTED.
    if (tests == 0 || (adapterType == 0 && revision != kRevisionBlockB)) {
        HwaMaskedDebugPrint(kFailure, "Adapter Does not support IPSec Testing.\n");
        status = HWA_NOT_IMPLEMENTED;
    } else {
        (void)_TevoMirdoConfigureIpSecTest(node);
        if (adapterType == 0) {
            (void)_HwaMirdoSetGeneralControlBit2(h);
        }
        // The chain stops at the first allocation that fails. The status then keeps the loop from
        // starting, and the blocks obtained so far are released at the end.
        if (!Allocate(h, &ipcb, TEVO_MIRDO_IPCB_BYTES)) {
            HwaMaskedDebugPrint(kFailure, "IPCB resource allocation failed.\n");
            status = Failed();
        } else if (!Allocate(h, &sa, TEVO_MIRDO_SA_BYTES)) {
            status = Failed();
        } else if (!Allocate(h, &output, TEVO_MIRDO_OUTPUT_BYTES)) {
            HwaMaskedDebugPrint(kFailure, "Security Record resource allocation failed.\n");
            status = Failed();
        }
    }

    // The status is part of the condition because refusals and allocation failures fall through to
    // here, and because a failed digest ends the loop this way, without a break. All records share
    // the same three DMA blocks.
    for (u32 i = 0; status == HWA_SUCCESS && tests != 0 && i < tests; ++i) {
        HwaMaskedDebugPrint(kProgress, "Test # %d\n", static_cast<int>(i));
        TEVO_MIRDO_IPSEC_RECORD record;
        if (_TevoMirdoParseIpSecTestVector(&record, &cursor, ipcb.Virtual, sa.Virtual, ipcb.Physical,
                                           sa.Physical, output.Physical, adapterType) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Invalid data doesn't allow runnung IPSec test.\n");
            status = HWA_PARAMETER_INVALID;
            break;
        }
        // Skipped only after parsing, since a record carries no total length and the cursor moves
        // past it just by reading its fields. The skip leaves the status at success.
        if (record.TestType == TEVO_MIRDO_IPSEC_3DES && !fullEngine) {
            continue;
        }
        HwaMaskedDebugPrint(kProgress, "_TevoMirdoPerformIpSecurityTest: %s\n", record.Description);
        status = _TevoMirdoTransmitIpSec(node, adapterType, ipcb.Virtual, ipcb.Physical);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Failed to send IPCB block.\n");
            break;
        }
        // Must be no smaller than TEVO_MIRDO_IPSEC_MAX_PAYLOAD, because that many bytes are copied
        // from it into the command block for the second pass.
        u8 out[TEVO_MIRDO_OUTPUT_BYTES];
        if (IsCipher(record.TestType)) {
            // The engine must have completed the block and written something else than the plain text:
            // an untouched (all-zero) output is no encryption.
            (void)HwaKtoUMemcpy(out, output.Virtual, sizeof(out));
            // Only the part from the encrypted offset on is judged: in block A that is bytes 52 to
            // 87, 36 bytes of an 88-byte payload.
            const u32 from = record.EncryptedOffset;
            const u32 n = record.PayloadLength - from;
            if ((IpcbStatus(ipcb) & MIRDO_CB_COMPLETE) == 0 || AllZero(out + from, n) ||
                std::memcmp(out + from, record.Payload + from, n) == 0) {
                HwaMaskedDebugPrint(kFailure, "Encryption probably didn't work.\n");
                status = Failed();
                break;
            }
            // The decryption pass: the engine's output back through it with the direction bit cleared.
            const u16 clear = 0;
            (void)HwaUtoKMemcpy(static_cast<u8*>(ipcb.Virtual) + MIRDO_CB_STATUS, &clear, sizeof(clear));
            // Just the first word of the association is rewritten, so the algorithm bit, the key
            // and the output addresses carry over to the second pass.
            u16 control = 0;
            (void)HwaKtoUMemcpy(&control, sa.Virtual, sizeof(control));
            control = static_cast<u16>(control & ~kSaEncrypt);
            (void)HwaUtoKMemcpy(sa.Virtual, &control, sizeof(control));
            (void)HwaKMemset(static_cast<u8*>(ipcb.Virtual) + TEVO_MIRDO_IPCB_PAYLOAD, 0,
                             TEVO_MIRDO_IPSEC_MAX_PAYLOAD);
            (void)HwaUtoKMemcpy(static_cast<u8*>(ipcb.Virtual) + TEVO_MIRDO_IPCB_PAYLOAD, out,
                                TEVO_MIRDO_IPSEC_MAX_PAYLOAD);
            HwaMaskedDebugPrint(kProgress, "Calling _TevoMirdoTransmitIpSec to decrypt\n");
            status = _TevoMirdoTransmitIpSec(node, adapterType, ipcb.Virtual, ipcb.Physical);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFailure, "Failed to send IPCB block.\n");
                break;
            }
            (void)HwaKtoUMemcpy(out, output.Virtual, sizeof(out));
            // The comparison starts at byte 0, clear part included, and leaves out the last two
            // bytes: 86 of 88. The condition keeps a one-byte payload from wrapping to a huge
            // length.
            const u32 compared = record.PayloadLength >= 2 ? record.PayloadLength - 2u : 0u;
            // The status word was cleared before this pass, so a completion bit seen here cannot
            // be left over from the first one.
            if ((IpcbStatus(ipcb) & MIRDO_CB_COMPLETE) == 0 ||
                std::memcmp(out, record.Payload, compared) != 0) {
                HwaMaskedDebugPrint(kFailure, "Decryption probably didn't work.\n");
                status = Failed();
                break;
            }
            HwaMaskedDebugPrint(kProgress, "Test PASSED.\n");
            // Keeps cipher records away from the authentication checks below.
            continue;
        }
        (void)HwaKtoUMemcpy(out, output.Virtual, sizeof(out));
        if (out[TEVO_MIRDO_OUTPUT_AUTH_STATUS] != TEVO_MIRDO_AUTH_DONE) {
            HwaMaskedDebugPrint(kFailure, "Authentication probably didn't work.\n");
            status = Failed();
            break;
        }
        // An MD5 digest is 16 bytes, four words; SHA1, with or without HMAC, is 20 bytes, five
        // words. Each word has to be nonzero; the record holds no expected digest to compare with.
        const u32 words = record.TestType == TEVO_MIRDO_IPSEC_MD5 ? 4u : 5u;
        for (u32 w = 0; w < words && status == HWA_SUCCESS; ++w) {
            u32 word = 0;
            std::memcpy(&word, out + TEVO_MIRDO_OUTPUT_DIGEST + 4 * w, sizeof(word));
            if (word == 0) {
                HwaMaskedDebugPrint(kFailure, "Signature failed.\n");
                status = Failed();
            }
        }
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(kProgress, "Test PASSED.\n");
        }
    }

    (void)_TevoMirdoRestoreConfigFromIpSecState(node);
    // Released after the restore has reset the adapter, so that the controller is not left with
    // addresses of freed memory.
    Free(h, &output);
    Free(h, &sa);
    Free(h, &ipcb);
    return status;
}

// The entry around the test proper: it clears the statistics and stops the adapter, so the test
// starts from a stopped one. A NULL block selects the built-in vectors by revision.
HWA_STATUS _TevoMirdoTestIpSecurity(TEVO_ADAPTER_NODE* node, const void* block) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kProgress, "Entering the _TevoMirdoTestIpSecurity\n");
    (void)TevoClearAdapterStatistics(node);
    (void)HwaStopAdapter(node->AdapterHandle);
    // Held in a variable so that the adapter is stopped again whatever the outcome, and the test's
    // own result is still what the caller gets.
    const HWA_STATUS status = _TevoMirdoPerformIpSecurityTest(node, block);
    (void)HwaStopAdapter(node->AdapterHandle);
    return status;
}
