// The 100-gigabit NVM map (valid bank, module copies, in images and on the flash), flash ownership,
// flash reads through the NVM read command and the adapter MAC address.
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "device_api2.h"
#include "lorvo_fixture.h"
#include "module7/lorvo_flash.h"

namespace lorvotest {
namespace flashtest {
namespace {

using hwasim::lorvo::Holder;
using hwasim::lorvo::LoggedCommand;
using hwasim::lorvo::Transport;

constexpr u16 kOpRequestResource = 0x0008;
constexpr u16 kOpReleaseResource = 0x0009;
constexpr u16 kOpReadNvm = 0x0701;
constexpr u32 kAllTransports = 0xFFFFFFFFu;

// A combined image laid out like the flash: two banks and room for modules behind them.
struct Image {
    explicit Image(u32 bytes = 0x60000) : data(bytes, 0xFF) {}
    void Word(u32 bank, u32 word, u16 value) {
        data[bank + 2 * word] = static_cast<u8>(value);
        data[bank + 2 * word + 1] = static_cast<u8>(value >> 8);
    }
    std::vector<u8> data;
};

class LorvoFlashTest : public LorvoTest {
  protected:
    // On a protected flash (not exposed on the BAR), so that the flash reads go through the firmware.
    void ToolOpen(u8 revision = 2, u32 flags = kUpdateToolFlags) {
        Boot("flash_exposed = false", revision);
        ASSERT_EQ(Open(flags), HWA_SUCCESS);
        Model().clearCommands();
        (void)Messages();
    }
};

// Only bits 7:6 of a bank's word 0 mark it; exactly one bank must be marked. An image too short for the
// second bank's mark is refused instead of read past its end.
TEST_F(LorvoFlashTest, ValidBankOfAnImage) {
    BootOpen();
    for (const ValidBankRow& row : kValidBankRows) {
        SCOPED_TRACE(std::to_string(row.bank0) + "/" + std::to_string(row.bank1));
        Image image;
        image.Word(LORVO_NVM_BANK0_OFFSET, 0, row.bank0);
        image.Word(LORVO_NVM_BANK1_OFFSET, 0, row.bank1);
        u32 offset = 0xDEAD;
        EXPECT_EQ(_HwaLorvoGetShadowRamValidBankOffsetFromImage(handle_, image.data.data(),
                                                                static_cast<u32>(image.data.size()), &offset),
                  row.status);
        if (row.status == HWA_SUCCESS) {
            EXPECT_EQ(offset, row.offset);
        } else {
            EXPECT_TRUE(Said(Messages(), row.message));
        }
    }
    Image image;
    image.Word(0, 0, 0x0040);
    u32 offset = 0;
    EXPECT_EQ(_HwaLorvoGetShadowRamValidBankOffsetFromImage(handle_, image.data.data(), 0x10001, &offset),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaLorvoGetShadowRamValidBankOffsetFromImage(handle_, image.data.data(), 0, &offset),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoGetShadowRamValidBankOffsetFromImage(handle_, nullptr, 0x20000, &offset),
              HWA_PARAMETER_INVALID);
}

// Pointers count 4-KB units with bit 15, else words; the control word's bit picks the second copy, one
// copy's size further on. Every word comes from the image's valid bank.
TEST_F(LorvoFlashTest, ModuleGeometryInAnImage) {
    BootOpen();
    const struct {
        const char* name;
        u32 bank;
        u32 module;
        u16 pointer, size, control;
        u32 offset;
    } rows[] = {
        {"module 14, first copy", 0, 14, 0x8010, 0x0020, 0x0000, 0x10000},
        {"module 14, second copy", 0, 14, 0x8010, 0x0020, 0x0020, 0x30000},
        {"module 14, another module's bit", 0, 14, 0x8010, 0x0020, 0x0018, 0x10000},
        {"module 13 in words", 0, 13, 0x0800, 0x0001, 0x0000, 0x1000},
        {"module 13, second copy", 0x10000, 13, 0x0800, 0x0001, 0x0010, 0x2000},
        {"option ROM, second copy", 0x10000, 7, 0x8020, 0x0004, 0x0008, 0x24000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Image image;
        const u32 other = row.bank == 0 ? LORVO_NVM_BANK1_OFFSET : LORVO_NVM_BANK0_OFFSET;
        image.Word(row.bank, 0, static_cast<u16>(LORVO_NVM_BANK_VALID | row.control));
        image.Word(other, 0, 0x0000);
        u8 pointerWord = 0;
        ASSERT_EQ(_HwaLorvoGetFlashModulePointerOffset(handle_, row.module, &pointerWord), HWA_SUCCESS);
        image.Word(row.bank, pointerWord, row.pointer);
        image.Word(row.bank, pointerWord + 1u, row.size);
        u8* data = image.data.data();
        const u32 length = static_cast<u32>(image.data.size());
        u32 offset = 0;
        ASSERT_EQ(_HwaLorvoGetFlashModuleOffsetFromImage(handle_, data, length, row.module, &offset),
                  HWA_SUCCESS);
        EXPECT_EQ(offset, row.offset);
        u32 size = 0;
        ASSERT_EQ(_HwaLorvoGetFlashModuleSizeFromBuffer(handle_, row.module, data, length, &size),
                  HWA_SUCCESS);
        EXPECT_EQ(size, row.size * 4096u);
        u8* module = nullptr;
        u32 moduleSize = 0;
        ASSERT_EQ(_HwaLorvoGetModuleFromComboImage(handle_, row.module, data, length, &module, &moduleSize),
                  HWA_SUCCESS);
        EXPECT_EQ(module, data + row.offset);
        EXPECT_EQ(moduleSize, size);
        ASSERT_EQ(_HwaLorvoGetFlashModuleOffsetFromImage(handle_, data, length, 0, &offset), HWA_SUCCESS);
        EXPECT_EQ(offset, row.bank);
    }
}

// A module that starts or ends past the image is refused rather than handed out; a damaged image gives
// no module at all.
TEST_F(LorvoFlashTest, ModuleFromAComboImageStaysInsideIt) {
    BootOpen();
    Image image(0x30000);
    image.Word(0, 0, LORVO_NVM_BANK_VALID);
    image.Word(LORVO_NVM_BANK1_OFFSET, 0, 0);
    const struct {
        const char* name;
        u16 pointer, size;
        u32 length;
        HWA_STATUS status;
    } rows[] = {
        {"fits exactly", 0x8020, 0x0010, 0x30000, HWA_SUCCESS},
        {"ends one byte past", 0x8020, 0x0010, 0x2FFFF, HWA_FLASH_IMAGE_BAD},
        {"starts past", 0x8040, 0x0001, 0x30000, HWA_PARAMETER_INVALID},
        {"too short for the banks", 0x8020, 0x0001, 0x10001, HWA_FLASH_IMAGE_BAD},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        image.Word(0, LORVO_SR_MOD14_PTR, row.pointer);
        image.Word(0, LORVO_SR_MOD14_SIZE, row.size);
        u8* module = nullptr;
        u32 size = 0;
        EXPECT_EQ(
            _HwaLorvoGetModuleFromComboImage(handle_, 14, image.data.data(), row.length, &module, &size),
            row.status);
        EXPECT_EQ(module == nullptr, row.status != HWA_SUCCESS);
    }
    image.Word(LORVO_NVM_BANK1_OFFSET, 0, LORVO_NVM_BANK_VALID);
    u8* module = nullptr;
    u32 size = 0;
    EXPECT_EQ(_HwaLorvoGetModuleFromComboImage(handle_, 14, image.data.data(), 0x30000, &module, &size),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Said(Messages(), "ERROR: Failed to read Module size from image."));
}

// Modules 0, 7, 13 and 14 exist; 7 and 14 are signed; only the updatable ones have a pointer word.
TEST_F(LorvoFlashTest, ModuleTable) {
    BootOpen();
    for (u32 module = 0; module < 20; module++) {
        SCOPED_TRACE(module);
        const bool supported = module == 0 || module == 7 || module == 13 || module == 14;
        EXPECT_EQ(_HwaLorvoIsFlashModuleSupported(handle_, module), supported ? TRUE : FALSE);
        EXPECT_EQ(_HwaLorvoIsFlashModuleSigned(handle_, module), module == 7 || module == 14 ? TRUE : FALSE);
        u8 pointer = 0xAA;
        const HWA_STATUS status = _HwaLorvoGetFlashModulePointerOffset(handle_, module, &pointer);
        const u8 expected = module == 7 ? 0x44 : module == 13 ? 0x46 : module == 14 ? 0x42 : 0xAA;
        EXPECT_EQ(status, expected != 0xAA ? HWA_SUCCESS : HWA_PARAMETER_INVALID);
        EXPECT_EQ(pointer, expected);
    }
    u32 size = 0;
    EXPECT_EQ(_HwaLorvoGetFlashModuleSize(handle_, 0, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 0x10000u);
    EXPECT_EQ(_HwaLorvoGetFlashModuleSize(handle_, 8, &size), HWA_PARAMETER_INVALID);
}

// Ownership is the firmware's NVM resource held across calls: a second acquire skips, one release frees
// it, and each claims the tools queue only for its own length.
TEST_F(LorvoFlashTest, OwnershipIsHeldAcrossCalls) {
    ToolOpen();
    ASSERT_EQ(_HwaLorvoAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Interface()->FlashOwnershipHeld, 1u);
    EXPECT_EQ(Model().resourceHolder(LORVO_NVM_RES_ID), Holder::Host);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_TRUE(Said(Messages(), "FLASH ownership succesfully acquired (Write)"));
    const std::vector<LoggedCommand> requests = Logged(kOpRequestResource);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Param16(requests[0], 0), LORVO_NVM_RES_ID);
    EXPECT_EQ(Param16(requests[0], 2), LORVO_NVM_WRITE);

    EXPECT_EQ(_HwaLorvoAcquireFlashOwnership(handle_, FALSE), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Flash ownership already taken - skipping"));
    EXPECT_EQ(Logged(kOpRequestResource).size(), 1u);

    EXPECT_EQ(_HwaLorvoReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_EQ(Interface()->FlashOwnershipHeld, 0u);
    EXPECT_EQ(Model().resourceHolder(LORVO_NVM_RES_ID), Holder::None);
    EXPECT_EQ(_HwaLorvoReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Flash ownership not taken - skipping"));
    EXPECT_EQ(Logged(kOpReleaseResource).size(), 1u);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
}

// Refusals: a resource another agent holds (busy), a release the firmware refuses (returned, not
// swallowed, the ownership still held so that the next release is sent again), and blank-flash mode,
// which needs no ownership and sends nothing.
TEST_F(LorvoFlashTest, OwnershipRefusalsAndBlankFlash) {
    ToolOpen();
    Model().holdResource(LORVO_NVM_RES_ID, 0);
    EXPECT_EQ(_HwaLorvoAcquireFlashOwnership(handle_, FALSE), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(Interface()->FlashOwnershipHeld, 0u);
    EXPECT_TRUE(Said(Messages(), "lorvo_acquire_nvm failed - LORVO STATUS: '"));

    ToolOpen();
    ASSERT_EQ(_HwaLorvoAcquireFlashOwnership(handle_, FALSE), HWA_SUCCESS);
    Model().holdResource(LORVO_NVM_RES_ID, 0); // taken over: our release is answered "not permitted"
    EXPECT_EQ(_HwaLorvoReleaseFlashOwnership(handle_), HWA_RESOURCE_BUSY);
    EXPECT_EQ(Interface()->FlashOwnershipHeld, HWA_LORVO_OWNERSHIP_HELD);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_EQ(_HwaLorvoReleaseFlashOwnership(handle_), HWA_RESOURCE_BUSY);
    EXPECT_EQ(Logged(kOpReleaseResource).size(), 2u) << "the retried release is sent";

    Boot("blank_flash = true");
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    Model().clearCommands();
    (void)Messages();
    EXPECT_EQ(_HwaLorvoAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Interface()->FlashOwnershipHeld, 0u);
    EXPECT_EQ(_HwaLorvoReleaseFlashOwnership(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "Blank flash mode detected - flash ownership is not required"));
    EXPECT_EQ(AllCommands(), 0u);
}

// A bad handle is refused before anything else.
TEST_F(LorvoFlashTest, OwnershipChecksTheHandle) {
    BootOpen();
    int notAnAdapter = 0;
    EXPECT_EQ(_HwaLorvoAcquireFlashOwnership(&notAnAdapter, TRUE), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaLorvoReleaseFlashOwnership(&notAnAdapter), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_TRUE(Said(Messages(), "Adapter handle is not correct: "));
}

// Byte, word and dword reads: read ownership around one NVM read of type 0 with the last-command flag;
// ownership the adapter already holds is left alone; a failed read is 0xC86A2052.
TEST_F(LorvoFlashTest, FlashReadsThroughTheNvmReadCommand) {
    ToolOpen();
    std::vector<u16>& sr = Model().shadowRam();
    sr[0x20] = 0x3412;
    sr[0x21] = 0x7856;
    u8 byte = 0;
    u16 word = 0;
    u32 dword = 0;
    ASSERT_EQ(HwaReadFlash8(handle_, 0x41, &byte), HWA_SUCCESS);
    EXPECT_EQ(byte, 0x34u);
    EXPECT_EQ(LoggedOpcodes(), (std::vector<u16>{kOpRequestResource, kOpReadNvm, kOpReleaseResource}));
    const LoggedCommand read = Logged(kOpReadNvm)[0];
    EXPECT_EQ(NvmOffset(read), 0x41u);
    EXPECT_EQ(Param16(read, 6), 1u);
    EXPECT_EQ(read.request[19], LORVO_AQ_NVM_LAST_CMD);
    ASSERT_EQ(HwaReadFlash16(handle_, 0x40, &word), HWA_SUCCESS);
    EXPECT_EQ(word, 0x3412u);

    ASSERT_EQ(_HwaLorvoAcquireFlashOwnership(handle_, FALSE), HWA_SUCCESS);
    Model().clearCommands();
    ASSERT_EQ(HwaReadFlash32(handle_, 0x40, &dword), HWA_SUCCESS);
    EXPECT_EQ(dword, 0x78563412u);
    EXPECT_EQ(LoggedOpcodes(), (std::vector<u16>{kOpReadNvm}));
    EXPECT_EQ(Interface()->FlashOwnershipHeld, 1u);

    Knobs().fwReturnCode = 5;
    Knobs().fwReturnOpcode = kOpReadNvm;
    EXPECT_EQ(HwaReadFlash16(handle_, 0x40, &word), HWA_FLASH_READ_FAILED);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
}

// The whole-flash read needs room for the whole flash: one dword short is refused with the size.
TEST_F(LorvoFlashTest, FlashImageReadNeedsRoomForTheWholeFlash) {
    ToolOpen();
    Adapter()->FlashInfo.FlashId = 0x1234;
    Adapter()->FlashInfo.FlashSize = 64;
    std::vector<u8> buffer(64, 0);
    u32 length = 60;
    EXPECT_EQ(HwaReadFlashImage(handle_, buffer.data(), &length, nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(AllCommands(), 0u);
    length = 64;
    EXPECT_EQ(HwaReadFlashImage(handle_, nullptr, &length, nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 64u);

    std::vector<u16>& sr = Model().shadowRam();
    for (u32 i = 0; i < 32; i++) {
        sr[i] = static_cast<u16>(0x0101 * i);
    }
    static std::vector<u64> reported;
    reported.clear();
    ASSERT_EQ(
        HwaReadFlashImage(handle_, buffer.data(), &length, [](u64 percent) { reported.push_back(percent); }),
        HWA_SUCCESS);
    for (u32 i = 0; i < 32; i++) {
        ASSERT_EQ(buffer[2 * i] | buffer[2 * i + 1] << 8, sr[i]) << i;
    }
    EXPECT_EQ(reported, (std::vector<u64>{0}));
}

// Without EEPROM access the adapter MAC address comes from the MAC-address commands.
TEST_F(LorvoFlashTest, AdapterMacAddressThroughCommands) {
    ToolOpen(2, 0x40000000);
    ASSERT_EQ(Adapter()->Functions.ReadAdapterMacAddress, _HwaLorvoReadAdapterMacAddressAq);
    u8 mac[6] = {};
    ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
    const std::array<u8, 6> expected = Model().lanAddress(0);
    EXPECT_EQ(std::memcmp(mac, expected.data(), 6), 0);
    EXPECT_EQ(Logged(0x0107).size(), 1u);

    u8 address[6] = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
    ASSERT_EQ(HwaSetAdapterMacAddress(handle_, 0, address), HWA_SUCCESS);
    const std::array<u8, 6> stored = Model().lanAddress(0);
    EXPECT_EQ(std::memcmp(stored.data(), address, 6), 0);

    Knobs().fwReturnCode = 5;
    EXPECT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, 0, address), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
}

// The tool's reads on a Tools-queue open: the adapter MAC address through the PFA (no MAC-address
// command), the shadow-RAM size, then each word under its own tools-queue claim and read ownership. On
// revision 0 the tools ring carries exactly the PF context, the resource request, one NVM read and the
// release, its registers 0 before and after; on a nonzero revision the mailbox carries the same without
// the PF context and the owner word is free again at the end.
TEST_F(LorvoFlashTest, TheToolsReadsByTransport) {
    for (const u8 revision : {u8{0}, u8{2}}) {
        SCOPED_TRACE(revision);
        const bool rings = revision == 0;
        const Transport transport = rings ? Transport::ToolsAdminq : Transport::Csr;
        ToolOpen(revision);
        u8 mac[6] = {};
        ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac), HWA_SUCCESS);
        const std::array<u8, 6> lan = Model().lanAddress(0);
        EXPECT_EQ(std::memcmp(mac, lan.data(), 6), 0);
        EXPECT_TRUE(Logged(kOpFetchMac).empty());
        u32 size = 0;
        ASSERT_EQ(HwaGetEepromSize(handle_, &size), HWA_SUCCESS);
        for (const u32 word : {0x07u, 0x3Fu}) {
            SCOPED_TRACE(word);
            Model().clearCommands();
            for (u32 reg : kToolsRingRegisters) {
                EXPECT_EQ(Model().reg(reg), 0u) << std::hex << reg;
            }
            u16 value = 0;
            ASSERT_EQ(HwaReadEeprom16(handle_, word, &value), HWA_SUCCESS);
            EXPECT_EQ(value, Model().shadowRam()[word]);
            EXPECT_EQ(AllCommands(), Model().commands(transport).size());
            const std::vector<LoggedCommand>& sent = Model().commands(transport);
            std::vector<u16> opcodes;
            for (const LoggedCommand& c : sent) {
                opcodes.push_back(c.opcode());
            }
            std::vector<u16> expected{kOpRequestResource, kOpReadNvm, kOpReleaseResource};
            if (rings) {
                expected.insert(expected.begin(), 0x0004);
            }
            ASSERT_EQ(opcodes, expected);
            const LoggedCommand& request = sent[rings ? 1 : 0];
            EXPECT_EQ(Param16(request, 0), LORVO_NVM_RES_ID);
            EXPECT_EQ(Param16(request, 2), LORVO_NVM_READ);
            EXPECT_EQ(Param16(request, 4) | static_cast<u32>(Param16(request, 6)) << 16,
                      LORVO_NVM_TIMEOUT_MS);
            const LoggedCommand& read = sent[rings ? 2 : 1];
            EXPECT_EQ(Param16(read, 4), 0u);
            EXPECT_EQ(NvmOffset(read), 2 * word);
            EXPECT_EQ(Param16(read, 6), 2u);
            EXPECT_EQ(read.request[19], LORVO_AQ_NVM_LAST_CMD);
            if (rings) {
                for (u32 reg : kToolsRingRegisters) {
                    EXPECT_EQ(Model().reg(reg), 0u) << std::hex << reg;
                }
            } else {
                EXPECT_EQ(Model().reg(LORVO_CSR_CMD), 0xFFFFFFFFu);
            }
        }
        EXPECT_EQ(Interface()->FlashOwnershipHeld, 0u);
        EXPECT_EQ(Model().resourceHolder(LORVO_NVM_RES_ID), Holder::None);
    }
}

// The valid bank on the flash, as the bank marks read through the NVM read command say. (The simulated
// firmware answers type-0 offsets inside the shadow RAM from its copy, which always carries the valid
// mark, so a flash whose bank 1 is valid shows only in an image, above.)
TEST_F(LorvoFlashTest, ValidBankOnTheFlash) {
    const struct {
        const char* keys;
        HWA_STATUS status;
        u32 offset;
    } rows[] = {
        {"", HWA_SUCCESS, 0},
        {"both_banks_valid = true", HWA_FLASH_INDEX_BAD, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        Boot(row.keys);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        (void)Messages();
        u32 offset = 0xDEAD;
        EXPECT_EQ(_HwaLorvoGetShadowRamValidBankOffset(handle_, &offset), row.status);
        if (row.status == HWA_SUCCESS) {
            EXPECT_EQ(offset, row.offset);
            EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 0, &offset), HWA_SUCCESS);
            EXPECT_EQ(offset, row.offset);
        } else {
            EXPECT_TRUE(Said(Messages(), "ERROR: both banks marked valid"));
            EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 0, &offset), row.status);
            EXPECT_TRUE(Said(Messages(), "ERROR: Failed to get Shadow Ram offset."));
        }
    }
    EXPECT_EQ(_HwaLorvoGetShadowRamValidBankOffset(handle_, nullptr), HWA_PARAMETER_INVALID);
}

// Module offsets and sizes on the flash come from the shadow RAM's pointer, size and control words.
TEST_F(LorvoFlashTest, ModuleGeometryOnTheFlash) {
    ToolOpen();
    std::vector<u16>& sr = Model().shadowRam();
    const struct {
        u32 module;
        u16 controlBit;
    } rows[] = {
        {14, LORVO_NVM_CTRL_MOD14_BANK}, {7, LORVO_NVM_CTRL_OROM_BANK}, {13, LORVO_NVM_CTRL_MOD13_BANK}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.module);
        u8 pointerWord = 0;
        ASSERT_EQ(HwaGetFlashModulePointerOffset(handle_, row.module, &pointerWord), HWA_SUCCESS);
        const u16 pointer = sr[pointerWord];
        const u32 first = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * 4096u : pointer * 2u;
        u32 size = 0;
        ASSERT_EQ(HwaGetFlashModuleSize(handle_, row.module, &size), HWA_SUCCESS);
        EXPECT_EQ(size, sr[pointerWord + 1u] * 4096u);
        const u16 control = sr[0];
        for (const bool second : {false, true}) {
            sr[0] = static_cast<u16>(second ? control | row.controlBit : control & ~row.controlBit);
            u32 offset = 0;
            ASSERT_EQ(HwaGetFlashModuleOffset(handle_, row.module, &offset), HWA_SUCCESS);
            EXPECT_EQ(offset, first + (second ? size : 0u));
        }
        sr[0] = control;
    }
    u32 offset = 0;
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 14, &offset), HWA_SUCCESS);
    EXPECT_EQ(offset, 0x20000u);
    EXPECT_EQ(HwaGetFlashModuleOffset(handle_, 8, &offset), HWA_PARAMETER_INVALID);
}

// A module read stops each piece at a 4-KB boundary, the last piece carrying the last-command flag;
// module 0 is read at the valid bank through type id 0, the others through their pointer word.
TEST_F(LorvoFlashTest, ModuleReadsInPieces) {
    const struct {
        const char* keys;
        u32 module;
        u32 offset, length;
        u16 typeId;
        u32 flashAt; // of the module's first byte
        std::vector<std::pair<u32, u32>> pieces;
    } rows[] = {
        {"", 14, 0xFFE, 10, 0x42, 0x20000, {{0xFFE, 2}, {0x1000, 8}}},
        {"", 14, 0x1000, 0x2000, 0x42, 0x20000, {{0x1000, 0x1000}, {0x2000, 0x1000}}},
        {"", 7, 0, 16, 0x44, 0xA0000, {{0, 16}}},
        {"", 0, 0x7FE, 4, 0, 0, {{0x7FE, 4}}},
        {"", 0, 0xFFF0, 16, 0, 0, {{0xFFF0, 16}}}, // past the shadow RAM: the bank on the flash
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.module) + " at " + std::to_string(row.offset));
        Boot(row.keys);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        Model().clearCommands();
        std::vector<u8> buffer(row.length + 4, 0x5A);
        ASSERT_EQ(HwaReadFlashModule(handle_, row.module, row.offset, buffer.data(), row.length),
                  HWA_SUCCESS);
        const std::vector<LoggedCommand> reads = Logged(kOpReadNvm);
        ASSERT_GE(reads.size(), row.pieces.size());
        const std::vector<LoggedCommand> pieces(reads.end() - static_cast<long>(row.pieces.size()),
                                                reads.end());
        for (std::size_t p = 0; p < pieces.size(); p++) {
            EXPECT_EQ(Param16(pieces[p], 4), row.typeId) << p;
            EXPECT_EQ(NvmOffset(pieces[p]), row.pieces[p].first) << p;
            EXPECT_EQ(Param16(pieces[p], 6), row.pieces[p].second) << p;
            EXPECT_EQ(pieces[p].request[19], p + 1 == pieces.size() ? LORVO_AQ_NVM_LAST_CMD : 0u) << p;
        }
        const std::span<u8> flash = Model().flash();
        ASSERT_LE(row.flashAt + row.offset + row.length, flash.size());
        if (row.module != 0 || row.offset >= Model().shadowRam().size() * 2) {
            EXPECT_EQ(std::memcmp(buffer.data(), flash.data() + row.flashAt + row.offset, row.length), 0);
        } else {
            for (u32 i = 0; i < row.length / 2; i++) {
                const u16 word = Model().shadowRam()[row.offset / 2 + i];
                EXPECT_EQ(buffer[2 * i] | buffer[2 * i + 1] << 8, word) << i;
            }
        }
        EXPECT_EQ(buffer[row.length], 0x5A); // nothing past the request
        EXPECT_EQ(Interface()->FlashOwnershipHeld, 0u);
    }
}

// A request past the module's end reads nothing.
TEST_F(LorvoFlashTest, ModuleReadsStayInsideTheModule) {
    ToolOpen();
    std::vector<u8> buffer(16, 0x5A);
    EXPECT_EQ(HwaReadFlashModule(handle_, 0, 0x10000, buffer.data(), 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadFlashModule(handle_, 0, 0xFFF8, buffer.data(), 9), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Said(Messages(), "ERROR: Requested Offset+BufferSize overlaps module size."));
    EXPECT_EQ(_HwaLorvoReadFlashModule(handle_, 5, 0, buffer.data(), 1), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Logged(kOpReadNvm).empty());
    EXPECT_EQ(buffer[0], 0x5A);
}

} // namespace
} // namespace flashtest
} // namespace lorvotest
