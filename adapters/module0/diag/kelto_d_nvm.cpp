// The gigabit family's NVM tests (kelto_d_nvm.h).
#include "kelto_d_nvm.h"

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwbus_i.h"
#include "hwadebug.h"
#include "hwadevice.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "../kelto_hubflash.h"
#include "../kelto_i.h"
#include "../kelto_mactypes.h"
#include "tevodiag.h"
#include "tevodiag_frame.h"
#include "../shared/vesk_api.h"
#include "../shared/vesk_hub.h"
#include "../shared/vesk_osdep.h"
#include "../shared/vesk_regs.h"
#include "winnt_wdm/library/winhwbus_i.h"

namespace {

// The LPC bridge's single device ids; the range TEVO_KELTO_LPC_RANGE_FIRST.. adds thirty-two more.
constexpr u16 kLpcBridgeIds[] = {0x0D01, 0x0D03, 0x0D05, 0x0D07, 0x0D0A, 0x0D0C, 0x0D10,
                                 0x0D12, 0x0D15, 0x0D18, 0x0D1B, 0x0D1E, 0x0D21, 0x0D24};
// Fails the build when an id is added to or dropped from the list without this count being changed
// too, so an accidental edit of the table does not go unnoticed.
static_assert(sizeof(kLpcBridgeIds) / sizeof(kLpcBridgeIds[0]) == 14, "fourteen single LPC bridge ids");

// The write test's scratch word (it holds a boot-agent setting) and the value it writes there.
constexpr u32 kScratchWord = 0x30;
// Not written when the word already holds this value: _TevoKeltoTestEepromWrite then takes the
// inverse, 0x2152.
constexpr u16 kScratchPattern = 0xDEAD;
// Time the NVM gets after each commit of the write test.
constexpr u32 kCommitSettleMs = 100;

// The shadow-RAM test: word 0, the commit poll, the flash sector size and the reset wait.
constexpr u32 kMacWord0 = 0;
// With the wait below, the commit may take up to 500 * 500 ms = 250 s of waiting before the
// shadow-RAM test calls it a timeout.
constexpr u32 kCommitPolls = 500;
constexpr u32 kCommitPollMs = 500;
// Sector number times this size is the flash address of the sector's first word: sector 0 starts
// at 0, sector 1 at 4096.
constexpr u32 kFlashSectorBytes = 4096;
constexpr u32 kResetWaitMs = 500;

// The delay before the root-complex block is mapped.
constexpr u32 kMapDelayMs = 1;

// Flash-id makers whose parts need the platform's write-status bit.
constexpr u8 kMakerSst = 0xBF;
constexpr u8 kMakerC2 = 0xC2;

// Sector sizes the flash-EEPROM check knows.
constexpr u32 kSector256 = 256;
constexpr u32 kSector4K = 4096;

// Both bits go into one mask for the entry traces of the two tests that write to the NVM.
constexpr HWA_DEBUG_MASK kEntryTrace = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_DIAGNOSTICS;

// The shared code's record of a gigabit node's adapter; NULL for another family's adapter.
vesk_hw* HardwareOf(TEVO_ADAPTER_NODE* node) {
    // The NULL test comes first because AdapterHandle is read through the node. The tests below
    // use a NULL result as their parameter check, so a missing node and an adapter of another
    // family are turned down in the same way.
    return node != NULL ? _TevoKeltoHardwareOf(node->AdapterHandle) : NULL;
}

// A word of the NVM; 0 when it cannot be read (which no signature check takes for valid).
u16 ReadWord(HWA_ADAPTER_HANDLE handle, u32 word) {
    u16 value = 0;
    // A failed read may have left something in value, so it is set back to 0 here. Callers cannot
    // tell a failed read from a word that really holds 0; code that has to know the difference
    // calls HwaReadEeprom16 itself, as the two write tests do before they change a word.
    if (HwaReadEeprom16(handle, word, &value) != HWA_SUCCESS) {
        value = 0;
    }
    return value;
}

// Bits 15:14 of a signature word hold the expected signature.
bool SignatureHolds(HWA_ADAPTER_HANDLE handle, u32 word, u16 signature) {
    // The mask drops the other bits of the word, so `signature` has to be given in place, at bits
    // 15:14, and not shifted down to 0..3.
    return (ReadWord(handle, word) & VESK_NVM_SIGNATURE_MASK) == signature;
}

// Step 4 of the EEPROM test: the signature word by controller. 0 or the status that the check gives.
HWA_STATUS CheckSignature(TEVO_ADAPTER_NODE* node, u32 mac) {
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // The defaults serve the controllers that none of the branches below picks out. The order of
    // the branches matters: g101 leaves before any word is read, and the g111 generation leaves
    // for its own flash check, so neither reaches the two-bit comparison.
    u32 word = VESK_NVM_WORD_SIGNATURE;
    u16 signature = VESK_NVM_SIGNATURE_VALID;
    if (mac == HWA_KELTO_MAC_G101) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "EEPROM configuration check skipped on g101 adapters\n");
        return HWA_SUCCESS;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION)) {
        return _TevoKeltoTestFlashEepromConfiguration(node);
    }
    // The old-signature capability is asked before the hub type, so a controller for which both
    // hold would use the old word with the default signature. The hub branch changes the word and
    // the expected value together; one without the other would compare the wrong bits.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_OLD_NVM_SIGNATURE)) {
        word = VESK_NVM_WORD_SIGNATURE_OLD;
    } else if (_HwaKeltoIsHubMacType(mac)) {
        word = VESK_NVM_WORD_SIGNATURE_HUB;
        signature = VESK_NVM_SIGNATURE_VALID_HUB;
    }
    if (SignatureHolds(h, word, signature)) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                        "EEPROM configuration check failed (word 0x%02X had invalid siguature bits 15:14)\n",
                        static_cast<unsigned>(word));
    return _TevoMakeStatus(TEVO_STATUS_EEPROM_UNCONFIGURED);
}

// Writes a word, commits the NVM, lets it settle and reads the word back. FALSE when the commit
// failed (the read-back is then not trusted either).
bool WriteCommitRead(HWA_ADAPTER_HANDLE h, u32 word, u16 value, u16* readBack) {
    (void)HwaWriteEeprom16(h, word, value);
    // The commit status is kept but not acted on until the word has been read, so *readBack is set
    // on both return paths and callers may compare it even after FALSE. The status of the write
    // itself is dropped: a write that did not land shows up as a read-back that differs.
    const HWA_STATUS commit = HwaUpdateEepromChecksum(h);
    HwaDelayMilliseconds(kCommitSettleMs);
    *readBack = ReadWord(h, word);
    if (commit != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Eeprom write test failed. Checksum update returned 0x%08X\n",
                            static_cast<unsigned>(commit));
        return false;
    }
    return true;
}

// ---- the platform SPI controller's VSCC ----------------------------------------------------------------

// The first LPC bridge of the platform hub among the locations, or FALSE.
bool FindLpcBridge(HWA_DEVICE_LOCATION* locations, u32 count, HWA_DEVICE_LOCATION* bridge, HWA_DEVICE* device) {
    // Stops at the first match in list order. Both outputs are written on a match and left alone
    // otherwise, so the caller may use them just when the result is TRUE.
    for (u32 i = 0; i < count; i++) {
        HWA_DEVICE info{};
        // A location that cannot be queried is passed over rather than ending the search, since
        // the bridge may still come later in the list.
        if (HwaGetDeviceInformation(&locations[i], &info) != HWA_SUCCESS) {
            continue;
        }
        // The vendor is compared as well because device ids are unique only within one vendor;
        // another maker's device may carry the same number.
        if (info.VendorId == TEVO_KELTO_LPC_VENDOR_ID && _TevoKeltoIsLpcBridgeDevice(info.DeviceId)) {
            *bridge = locations[i];
            *device = info;
            return true;
        }
    }
    return false;
}

// Reads the VSCC registers of a mapped root-complex block by the hub part's shared-code MAC type.
u32 ReadVsccRegisters(const vesk_hw* hw, u8* window) {
    // Stays at this marker for a NULL hw, for g119 and for types without a branch here. The caller
    // takes the marker as a reason to skip the validation, not as a register value.
    u32 result = TEVO_KELTO_VSCC_UNREADABLE;
    const u32 type = hw != NULL ? static_cast<u32>(hw->mac.type) : vesk_mac_undefined;
    if (type == vesk_g116) {
        // The shift brings this register into the layout the caller expects from the other branch,
        // as the same erase-opcode shift and write-status bit are applied to both results. A raw
        // 0x12345678 becomes 0x00123456.
        result = HwaReadMemory32(window + TEVO_KELTO_RCBA_VSCC) >> 8;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\ng116 Raw VSCC Register Value: %8.8X\n",
                            static_cast<unsigned>(result));
    } else if (type == vesk_g117 || type == vesk_g118) {
        result = HwaReadMemory32(window + TEVO_KELTO_RCBA_LVSCC);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\ng117 Raw LVSCC Register Value: %8.8X\n",
                            static_cast<unsigned>(result));
        // The upper register is read for the trace; the value returned stays that of the lower
        // one.
        const u32 upper = HwaReadMemory32(window + TEVO_KELTO_RCBA_UVSCC);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\ng117 Raw UVSCC Register Value: %8.8X\n",
                            static_cast<unsigned>(upper));
    } else if (type != vesk_g119) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "\nInvalid MAC Device Id\n");
    }
    return result;
}

// ---- the shadow-RAM test ---------------------------------------------------------------------------------

u32 ActiveSector(HWA_ADAPTER_HANDLE h) {
    // Reduces the register bit to 0 or 1, so that the result can be compared with an earlier one
    // and multiplied by the sector size to form a flash address.
    return (_HwaReadMacReg(h, VESK_EEC_NVM_G129) & VESK_EEC_NVM_ACTIVE_SECTOR) != 0 ? 1u : 0u;
}

// Shared by the check of RAL0 and by the end of the shadow-RAM test. It waits a fixed 500 ms and
// does not poll for the end of the reset, so register reads that follow rely on that wait.
void DeviceReset(HWA_ADAPTER_HANDLE h) {
    // The current control value is read first so that the write adds the reset bit and leaves the
    // other bits as they were.
    const u32 ctrl = _HwaReadMacReg(h, VESK_CTRL);
    (void)HwaWriteMacRegister32(h, VESK_CTRL, ctrl | VESK_CTRL_DEVICE_RESET);
    HwaDelayMilliseconds(kResetWaitMs);
}

// Steps 3 to 5 once the complement is in the shadow RAM: commit, sector change, flash word, RAL0 after a
// device reset. 0 when every check holds.
HWA_STATUS CheckCommittedComplement(HWA_ADAPTER_HANDLE h, u32 sectorBefore, u16 complement) {
    // One status serves all the failures below; the trace text is what tells them apart. Each step
    // relies on the one before it, so the first failure returns at once. Putting the original word
    // back is left to the caller, which does it on all of these paths.
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_SHADOW_RAM_TEST_FAILED);
    if (HwaUpdateEepromChecksum(h) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Committing Shadow RAM to Flash failed\n");
        return failed;
    }
    // Starts as busy so that a bit that does not clear within the poll limit ends as a timeout.
    // The register is read before each wait, so a commit that has already finished costs no delay.
    bool busy = true;
    for (u32 poll = 0; poll < kCommitPolls; poll++) {
        busy = (_HwaReadMacReg(h, VESK_EEC_NVM_G129) & VESK_EEC_NVM_COMMIT_BUSY) != 0;
        if (!busy) {
            break;
        }
        HwaDelayMilliseconds(kCommitPollMs);
    }
    if (busy) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Shadow RAM commit timeout\n");
        return failed;
    }
    // Read after the busy bit has cleared, because the sector bit is compared as the outcome of
    // the finished commit. A commit is expected to move to the other sector: with sectorBefore 0
    // this has to be 1, and an unchanged number counts as a failure.
    const u32 sector = ActiveSector(h);
    if (sector == sectorBefore) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Active sector didn't change after Shadow RAM commit and is: %d\n",
                            static_cast<int>(sector));
        return failed;
    }
    u16 inFlash = 0;
    // Reads the flash directly instead of going through the EEPROM interface, so the comparison
    // shows what reached the flash and not what the shadow RAM still holds. With sector 1 active
    // the word is taken from address 1 * 4096 = 4096.
    if (HwaReadFlash16(h, sector * kFlashSectorBytes, &inFlash) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Flash read failed\n");
        return failed;
    }
    if (inFlash != complement) {
        HwaMaskedDebugPrint(
            TEVO_DEBUG_TEST_ERRORS,
            "Value written to Shadow RAM : %04X and the one read from FLASH: %04X doesn't match\n",
            static_cast<unsigned>(complement), static_cast<unsigned>(inFlash));
        return failed;
    }
    // The reset comes before the register is read, so RAL0 is compared as it stands after a fresh
    // start. Read without it, the register could still hold the address loaded before the test
    // changed word 0.
    DeviceReset(h);
    // RAL0 is 32 bits wide and word 0 of the MAC address fills its lower half. The mask removes
    // the upper half, which belongs to word 1 and was not changed.
    if ((_HwaReadMacReg(h, VESK_RX_ADDR_LOW0) & 0xFFFFu) != complement) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "RAL0 register content doesn't match value set in Shadow RAM\n");
        return failed;
    }
    return HWA_SUCCESS;
}

} // namespace

// Answers for the device id alone; the caller has to check the vendor.
BOOLEAN _TevoKeltoIsLpcBridgeDevice(u16 deviceId) {
    // The upper bound is exclusive: with 32 ids in the range, the last one accepted is the first
    // plus 31. Ids outside it are still looked up in the list below.
    if (deviceId >= TEVO_KELTO_LPC_RANGE_FIRST && deviceId < TEVO_KELTO_LPC_RANGE_FIRST + TEVO_KELTO_LPC_RANGE_COUNT) {
        return TRUE;
    }
    for (u16 id : kLpcBridgeIds) {
        if (id == deviceId) {
            return TRUE;
        }
    }
    return FALSE;
}

// Runs the checks in order of trust: checksum, size word, signature, presence bit, and on hub
// parts the write test. `status` carries the first failure through, since the later read-only
// steps run just while it is still success. The write test is the exception: it depends on the
// checksum alone, so it also runs after a bad size word or signature.
HWA_STATUS _TevoKeltoTestEeprom(TEVO_ADAPTER_NODE* node) {
    vesk_hw* hw = HardwareOf(node);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 mac = static_cast<u32>(HwaGetMacType(h));
    u32 sizeInWords = 0;
    (void)HwaGetEepromSize(h, &sizeInWords);

    // Starts as the failure, so a bad checksum needs no assignment of its own and the steps that
    // ask for success are skipped.
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    const bool checksumGood = vesk_validate_nvm_checksum(hw) == VESK_OK;
    if (!checksumGood) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "EEPROM Checksum check failed\n");
    } else {
        status = HWA_SUCCESS;
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "EEPROM Checksum check passed\n");
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Validating EEPROM size word and signature where applicable\n");
        const HWA_STATUS sizeWord = HwaVerifyEepromSizeWord(h);
        // A controller for which the size-word check is not implemented passes this step; any
        // other failure is reported as an unconfigured EEPROM, not as a failed test.
        if (sizeWord != HWA_SUCCESS && sizeWord != HWA_NOT_IMPLEMENTED) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "EEPROM configuration check failed (size word failed)\n");
            status = _TevoMakeStatus(TEVO_STATUS_EEPROM_UNCONFIGURED);
        }
    }
    if (status == HWA_SUCCESS) {
        status = CheckSignature(node, mac);
    }
    // Hub parts are left out of the presence check even when they have the capability. For the
    // others a clear bit fails the test although checksum and signature held.
    if (status == HWA_SUCCESS && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G107_CLASS) &&
        !_HwaKeltoIsHubMacType(mac) && (_HwaReadMacReg(h, VESK_EEC) & VESK_EEC_PRESENT) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n");
        status = _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    }
    if (_HwaKeltoIsHubMacType(mac)) {
        // A write test after a failed checksum would commit a fresh checksum over a bad NVM and pass.
        if (!checksumGood) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "EEPROM write test skipped after the checksum failure\n");
        } else {
            const HWA_STATUS write = _TevoKeltoTestEepromWrite(node);
            // After a failed write the flash configuration check runs for its trace output, which
            // may show why the write failed. Its result is dropped, so the test reports the write
            // failure and not the configuration status.
            if (write != HWA_SUCCESS) {
                (void)_TevoKeltoTestHubraFlashConfiguration(node);
                // An earlier size-word or signature failure is kept, as it was found first.
                if (status == HWA_SUCCESS) {
                    status = write;
                }
            }
        }
    }
    return status;
}

// Compares what the NVM says about its flash with what the SDK knows of the part: signature,
// opcode loading, erase opcode and sector size, in that order. Nothing is written. Failures past
// the parameter check share one status, so the trace is needed to tell which comparison failed.
HWA_STATUS _TevoKeltoTestFlashEepromConfiguration(TEVO_ADAPTER_NODE* node) {
    if (HardwareOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const HWA_STATUS unconfigured = _TevoMakeStatus(TEVO_STATUS_EEPROM_UNCONFIGURED);
    const u32 mac = static_cast<u32>(HwaGetMacType(h));
    const u16 word12 = ReadWord(h, VESK_NVM_WORD_SIGNATURE);
    // Compared with the whole mask and not with zero, because all of the signature's bits have to
    // be set; a word with some of them is turned down.
    if ((word12 & VESK_NVM_FLASH_SIGNATURE) != VESK_NVM_FLASH_SIGNATURE) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "EEPROM configuration check failed (word 0x12 had invalid siguature of 7E)\n");
        return unconfigured;
    }
    const HWA_EEPROM_INFO* eeprom = HwaGetEepromInfo(h);
    // The remaining checks concern flash-based parts. Another kind of EEPROM, or one with no
    // information record, passes on the signature alone.
    if (eeprom == NULL || eeprom->Kind != HWA_EEPROM_KIND_FLASH) {
        return HWA_SUCCESS;
    }
    // g111 itself is exempt from the load bit but still goes through the opcode and sector
    // comparisons below.
    if (mac != HWA_KELTO_MAC_G111 && (word12 & VESK_NVM_FLASH_LOAD_OPCODES) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "EEPROM configuration check failed (word 0x12 must be set to load FLOP from NVM (bit 7) "
                            "for flash based EEPROMs.)\n");
        return unconfigured;
    }
    // Cleared first because the status of the call that fills it is not looked at: a field the
    // call leaves untouched compares as 0.
    HWA_FLASH_INFO flash{};
    (void)HwaGetFlashInfoStructure(h, &flash);
    // The opcode sits in the high byte of the word: a word of 0x20D8 gives 0x20, and the low byte
    // is not checked here.
    const u8 opcode = static_cast<u8>(ReadWord(h, VESK_NVM_WORD_FLASH_OPCODE) >> 8);
    if (opcode != flash.BoundPart.SmallEraseOpcode) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "EEPROM configuration check failed (word 0x11 has incorrect sector erase opcode. Part "
                            "requires 0x%02x, 11h has 0x%02x)\n",
                            static_cast<unsigned>(flash.BoundPart.SmallEraseOpcode), static_cast<unsigned>(opcode));
        return unconfigured;
    }
    const u32 sector = flash.BoundPart.SmallSector;
    const u16 sectorBits = word12 & VESK_NVM_FLASH_SECTOR_MASK;
    // The sector bits must be clear for 256-byte sectors and equal the 4K code for 4096-byte ones.
    // A part with any other sector size passes without a comparison.
    if ((sector == kSector256 && sectorBits != 0) || (sector == kSector4K && sectorBits != VESK_NVM_FLASH_SECTOR_4K)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "EEPROM configuration check failed (Sector size not match. Sector size: %d, word 12h: "
                            "0x%04x)\n",
                            static_cast<int>(sector), static_cast<unsigned>(word12));
        return unconfigured;
    }
    return HWA_SUCCESS;
}

// Writes a pattern to the scratch word, commits, reads it back, then does the same with the saved
// value. A full run therefore changes and commits the NVM twice, and a loss of power between the
// two leaves the pattern in place of the boot setting. Either half can fail the test.
HWA_STATUS _TevoKeltoTestEepromWrite(TEVO_ADAPTER_NODE* node) {
    if (HardwareOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(kEntryTrace, "Entering _TevoKeltoTestEepromWrite to test EEPROM writes for Hubra\n");
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    u16 saved = 0;
    // Without the word's value nothing could be put back: the word is not touched.
    if (HwaReadEeprom16(h, kScratchWord, &saved) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Eeprom write test failed. Word 0x%04x could not be read\n",
                            static_cast<unsigned>(kScratchWord));
        return failed;
    }
    // The pattern must differ from what the word holds, or a write that never landed would read back as
    // one that did (a run cut off between its two commits leaves the pattern behind).
    const u16 pattern = saved != kScratchPattern ? kScratchPattern : static_cast<u16>(~kScratchPattern);
    HWA_STATUS status = HWA_SUCCESS;
    u16 readBack = 0;
    if (!WriteCommitRead(h, kScratchWord, pattern, &readBack)) {
        status = failed;
    }
    // Checked apart from the commit result, since a commit may report success while the word does
    // not hold the pattern. Neither failure returns here, so that the restore below is reached.
    if (readBack != pattern) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Eeprom write test failed. Wrote 0x%04x and read 0x%04x\n",
                            static_cast<unsigned>(pattern), static_cast<unsigned>(readBack));
        status = failed;
    }
    // The saved word goes back whatever happened above.
    if (!WriteCommitRead(h, kScratchWord, saved, &readBack)) {
        status = failed;
    }
    // A failure here outlasts the test: the word may no longer hold its boot-agent setting, hence
    // the separate text with the word's number. It fails the test even if the pattern itself was
    // written and read correctly.
    if (readBack != saved) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Eeprom write test failed. Wrote 0x%04x and read 0x%04x. Eeprom PXE word 0x%04x may be "
                            "corrupted.\n",
                            static_cast<unsigned>(saved), static_cast<unsigned>(readBack),
                            static_cast<unsigned>(kScratchWord));
        status = failed;
    }
    return status;
}

// Finds the platform's LPC bridge, takes the address of the root-complex block from its
// configuration space, maps that block and reads the VSCC through it. The registers belong to the
// platform and not to the adapter, which is why the whole device list is searched. Every step that
// fails leads to TEVO_KELTO_VSCC_UNREADABLE.
u32 _TevoKeltoReadHubraVscc(TEVO_ADAPTER_NODE* node) {
    const vesk_hw* hw = HardwareOf(node);
    const u32 count = HwaGetDeviceCount();
    if (count == 0) {
        return TEVO_KELTO_VSCC_UNREADABLE;
    }
    HWA_DEVICE_LOCATION* locations = static_cast<HWA_DEVICE_LOCATION*>(
        HwaAllocateMemory(static_cast<u32>(count * sizeof(HWA_DEVICE_LOCATION)), __FILE__, __LINE__));
    if (locations == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "ERROR: Memory allocation failed\n");
        return TEVO_KELTO_VSCC_UNREADABLE;
    }
    // Goes in as the capacity of the array and comes back as the number of entries. It is a
    // separate variable so that `count` keeps the allocated size for the bound used in the search.
    u32 listed = count;
    if (HwaGetDeviceLocationList(locations, &listed) != HWA_SUCCESS || listed == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "No Supporting Adapter Found\n");
        listed = 0;
    }
    u32 result = TEVO_KELTO_VSCC_UNREADABLE;
    HWA_DEVICE_LOCATION bridge{};
    HWA_DEVICE device{};
    // The smaller of the two numbers is used, so the search stays inside the allocation even if
    // more devices are reported than there was room for: with count 10 and listed 12, ten entries
    // are looked at.
    if (!FindLpcBridge(locations, listed > count ? count : listed, &bridge, &device)) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "No g116 or g117 found in the system!\n");
    } else {
        u32 rcba = 0;
        // A bridge that does not answer reads all ones: that is no block to map.
        if (HwaReadPciConfig32(&bridge, TEVO_KELTO_LPC_RCBA_DWORD, &rcba) != HWA_SUCCESS ||
            rcba == TEVO_KELTO_NO_ANSWER) {
            rcba = 0;
        }
        // The enable bit shares the register with the base address and has to be removed before
        // the value is used as an address. A result of 0 means there is no base to map.
        rcba &= ~TEVO_KELTO_LPC_RCBA_ENABLE;
        if (rcba == 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "g116 SPIBAR not found - cannot read VSCC register\n");
        } else {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                                "Found g116 - Mapping SPI BAR 0x%08X at DW offset 60 of Device 0x%04X: 0x%04X\n",
                                static_cast<unsigned>(rcba), static_cast<unsigned>(device.VendorId),
                                static_cast<unsigned>(device.DeviceId));
            HwaDelayMilliseconds(kMapDelayMs);
            void* window = NULL;
            u32 length = TEVO_KELTO_RCBA_WINDOW_BYTES;
            // The call may change `length`, so the size is checked as well as the status. A window
            // shorter than asked for is not read, because the register offsets might lie beyond
            // its end.
            if (HwaMmapAddress(&window, rcba, &length) == HWA_SUCCESS && window != NULL &&
                length >= TEVO_KELTO_RCBA_WINDOW_BYTES) {
                result = ReadVsccRegisters(hw, static_cast<u8*>(window));
            }
            // Tested apart from the condition above: a window that was mapped but too short still
            // has to be released, with the length the call returned.
            if (window != NULL) {
                (void)HwaUnmapAddress(window, rcba, length);
            }
        }
    }
    // The paths after the allocation all meet here, so the list is freed once whether or not a
    // bridge was found. A new early return above would leak it.
    HwaFreeMemory(locations, __FILE__, __LINE__);
    return result;
}

// Compares the VSCC values programmed by the BIOS with the flash part that is fitted. It reads and
// traces, and changes nothing. What cannot be judged, an unreadable VSCC or an unknown flash id,
// counts as success; a VSCC of 0, an invalid descriptor, a missing write-status bit or a wrong
// erase opcode is a misconfiguration.
HWA_STATUS _TevoKeltoTestHubraFlashConfiguration(TEVO_ADAPTER_NODE* node) {
    vesk_hw* hw = HardwareOf(node);
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const HWA_STATUS misconfigured = _TevoMakeStatus(TEVO_STATUS_HUB_FLASH_CONFIGURATION_ERROR);
    // Without a mapped flash window the status is taken as 0. The descriptor-valid bit is then
    // clear, so the check further down reports a misconfiguration if the VSCC could be read.
    const u16 flashStatus = hw->flash_window != NULL
                                ? vesk_read_flash_reg16(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_STATUS)
                                : 0;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Flash Status Register Value: %4.4X\n", static_cast<unsigned>(flashStatus));

    const u32 vscc = _TevoKeltoReadHubraVscc(node);
    // Has to come before the test for 0 and before any bit is taken from the value, because the
    // marker is not register content.
    if (vscc == TEVO_KELTO_VSCC_UNREADABLE) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "VSCC register could not be read. Not doing Hubra VSCC validation.\n");
        return HWA_SUCCESS;
    }
    if (vscc == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                            "VSCC register is 0 and not programmed - failing due to misconfigured BIOS.\n");
        return misconfigured;
    }
    const u8 eraseOpcode = static_cast<u8>(vscc >> TEVO_KELTO_VSCC_ERASE_OPCODE_SHIFT);

    HWA_FLASH_INFO flash{};
    (void)HwaGetFlashInfoStructure(h, &flash);
    // Stays 0 when the id cannot be read, as the status of the read is dropped; the lookup and the
    // maker test then work on 0.
    u16 flashId = 0;
    (void)_HwaKeltoSwSequencingReadFlashId(h, &flashId);
    // The lookup takes a pointer it could write through. The copy keeps flashId as it was read for
    // the name, the maker byte and the traces.
    u16 lookup = flashId;
    HWA_FLASH_PART* part = NULL;
    const bool known = _HwaFindFlashPart(&lookup, &part) != FALSE;
    const char* name = NULL;
    if (known) {
        (void)HwaGetFlashPartNameById(flashId, &name);
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Flash Id: %4.4X - %s\n", static_cast<unsigned>(flashId),
                        name != NULL ? name : "Flash Unknown");
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Small Erase Opcode: %2.2X\n",
                        static_cast<unsigned>(flash.BoundPart.SmallEraseOpcode));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Large Erase Opcode: %2.2X\n",
                        static_cast<unsigned>(flash.BoundPart.LargeEraseOpcode));

    // The high byte of the id is the maker: an id of 0xBF25 gives 0xBF, and such a part needs the
    // write-status bit in the VSCC. For makers other than the two named, the bit is not
    // considered.
    const u8 maker = static_cast<u8>(flashId >> 8);
    const bool writeStatusGood =
        (maker != kMakerSst && maker != kMakerC2) || (vscc & TEVO_KELTO_VSCC_WRITE_STATUS) != 0;
    // This check and the next apply to unknown parts too, so an unrecognized id still fails on a
    // bad descriptor or, for the two makers, on a missing write-status bit.
    if ((flashStatus & VESK_HUB_FLSTS_DESCRIPTOR_VALID) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Hubra Flash status register error.\n");
        return misconfigured;
    }
    if (!writeStatusGood) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "SST Valid write status bit is not set.\n");
        return misconfigured;
    }
    if (known) {
        // Either erase opcode of the part is accepted, since the VSCC may be set up for small or
        // large sectors. With 0x20 and 0xD8 as the part's opcodes, 0x52 would fail.
        if (eraseOpcode != flash.BoundPart.SmallEraseOpcode && eraseOpcode != flash.BoundPart.LargeEraseOpcode) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Flash ID is recognized but erase opcodes are not correct.\n");
            return misconfigured;
        }
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "Flash ID is unrecognized. Actual Flash Id = 0x%04x. SDK FlashInfo.FlashId = 0x%04x.\n",
                        static_cast<unsigned>(flashId), static_cast<unsigned>(flash.FlashId));
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Unable to validate opcodes - returning success by default.\n");
    return HWA_SUCCESS;
}

// Inverts word 0 of the MAC address, has CheckCommittedComplement follow it through the flash into
// RAL0, then puts the word back, commits again and resets. The adapter carries a wrong address
// while this runs and is reset on the way, so it must not be in use. Returns before the write
// leave the NVM untouched; after it, control runs on to the restore.
HWA_STATUS _TevoG129TestShadowRam(TEVO_ADAPTER_NODE* node) {
    if (HardwareOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HWA_STATUS status = _TevoMakeStatus(TEVO_STATUS_SHADOW_RAM_TEST_FAILED);
    HwaMaskedDebugPrint(kEntryTrace,
                        "Entering _TevoG129TestShadowRam to test Shadow RAM related operations\n");
    // Checked before anything is written, since without a flash device the commit that the rest of
    // the test relies on has no target.
    if ((_HwaReadMacReg(h, VESK_EEC_NVM_G129) & VESK_EEC_NVM_FLASH_DETECTED) == 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Shadow RAM can't be committed because FLASH device is not detected\n");
        return status;
    }
    // Taken before the write and the commit; read any later, it could already show the new sector
    // and the comparison would have no starting point.
    const u32 sectorBefore = ActiveSector(h);
    u16 kept = 0;
    if (HwaReadEeprom16(h, kMacWord0, &kept) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Shadow RAM can't be read\n");
        return status;
    }
    // Inverting guarantees a value that differs from the kept one in every bit, so stale content
    // cannot pass for the new one: 0x1234 becomes 0xEDCB.
    const u16 complement = static_cast<u16>(~kept);
    // From the write on, the kept word goes back at the end, also when the write reported a failure
    // (it may have reached the shadow RAM all the same).
    if (HwaWriteEeprom16(h, kMacWord0, complement) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Shadow RAM can't be written\n");
    } else {
        u16 again = 0;
        // This read happens before any commit, so it tests the shadow RAM alone. The flash steps
        // run just when it holds the complement; otherwise status stays at the failure it started
        // with.
        if (HwaReadEeprom16(h, kMacWord0, &again) != HWA_SUCCESS || again != complement) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Shadow RAM can't be read again\n");
        } else {
            status = CheckCommittedComplement(h, sectorBefore, complement);
        }
    }
    // A board left with the complement of its MAC word in the flash has not passed: a failed restore fails
    // the test whatever the checks above found.
    if (HwaWriteEeprom16(h, kMacWord0, kept) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "MAC address recovery failed on Shadow RAM write\n");
        status = _TevoMakeStatus(TEVO_STATUS_SHADOW_RAM_TEST_FAILED);
    }
    // Runs even if the write above failed, and a failure here also replaces an earlier success.
    // Without this commit the kept word would be back in the shadow RAM while the flash still held
    // the complement.
    if (HwaUpdateEepromChecksum(h) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "MAC address recovery failed on comitting Shadow RAM to Flash\n");
        status = _TevoMakeStatus(TEVO_STATUS_SHADOW_RAM_TEST_FAILED);
    }
    // Comes after the restoring commit, so the adapter does not leave the test with the address
    // registers it loaded from the complement.
    DeviceReset(h);
    return status;
}

namespace {

// The tables below name one handler each; the language sets their other members to null. They
// serve as sources for the fill and not as complete function tables.
HWA_PARTIAL_TABLE_BEGIN
constexpr TEVO_FUNCTION_TABLE kEeprom = {.TestEeprom = _TevoKeltoTestEeprom};
constexpr TEVO_FUNCTION_TABLE kShadowRam = {.TestShadowRam = _TevoG129TestShadowRam};

// The rows point at the tables above, which have static storage and so outlive any use of the
// fill. The EEPROM test is stored without a capability condition and checks the adapter family
// when it runs; the shadow-RAM test depends on a capability because its registers and two-sector
// scheme are tied to those parts.
constexpr TEVO_FILL_ROW kNvmRows[] = {
    {.Applies = _TevoFillAlways, .Store = &kEeprom},
    {.Applies = _TevoKeltoHas<HWA_KELTO_CAP_G129_FEATURE_TESTS>, .Store = &kShadowRam},
};
HWA_PARTIAL_TABLE_END

} // namespace

// The rows and tables stay private to this unit and are reached through this one object.
const TEVO_FILL _TevoKeltoNvmFill = TEVO_FILL_OF(kNvmRows);
