// The 40-gigabit family's register, EEPROM and interrupt tests (quillo_d_reg.h).
#include "quillo_d_reg.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "tevodiag_msi.h"
#include "../quillo_access.h"
#include "../quillo_i.h"
#include "../quillo_tools_aq.h"
#include "../shared/quillo_aq_cmd.h"
#include "../shared/quillo_devids.h"
#include "../shared/quillo_regs.h"
#include "../shared/quillo_selftest.h"
#include "quillo_d.h"

namespace {

constexpr HWA_DEBUG_MASK kEntry = HWA_DEBUG_FUNCTION_ENTRY;
constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_DEBUG_MASK kStepFailure = HWA_DEBUG_ERRORS;

// A PHY test entry's register address: the MMD device above the register.
constexpr u32 kMmdShift = 16;
// Mask, values and delay of a PHY entry are 16-bit quantities.
constexpr u32 kPhyWord = 0xFFFFu;

// The MSI capability's message words after its control dword.
constexpr u32 kMsiAddressLowDword = 1;
// Dword 0 of the capability holds its control word; the low address, high address and data follow
// as dwords 1 to 3, which is the layout of a capability with 64-bit addresses.
constexpr u32 kMsiAddressHighDword = 2;
constexpr u32 kMsiDataDword = 3;
constexpr u32 kMsiMessageDwords = 3;

// One access to a PHY register, turned into a generic entry by _TevoQuilloMakeRegisterTestEntry.
// Expected is the value left after Mask, not the value written: 0xAAAA written under mask 0x001F
// is expected as 0x000A, and 0x5555 under 0x2FFF as 0x0555. A new row has to keep to this.
struct PhyRow {
    u32 Device;
    u32 Register;
    u32 Expected;
    u32 Mask;
    u32 Written;
    BOOLEAN Write;
};

// The copper boards' PHY: a control register's low five bits, a vendor register and two scratch registers
// written with alternating bits.
constexpr PhyRow kCopperPhyRows[] = {
    {1, 9, 0x000A, 0x001F, 0xAAAA, TRUE},       {1, 9, 0x0015, 0x001F, 0x5555, TRUE},
    {4, 0xD401, 0x2AAA, 0x2FFF, 0xAAAA, TRUE},  {4, 0xD401, 0x0555, 0x2FFF, 0x5555, TRUE},
    {30, 0x0103, 0xAAAA, 0xFFFF, 0xAAAA, TRUE}, {30, 0x0103, 0x5555, 0xFFFF, 0x5555, TRUE},
    {30, 0x0105, 0xAAAA, 0xFFFF, 0xAAAA, TRUE}, {30, 0x0105, 0x5555, 0xFFFF, 0x5555, TRUE},
};
// The Yonn-PHY boards' PHY: its identity register, read only.
constexpr PhyRow kYonnPhyRows[] = {{1, 2, 0x002B, 0xFFFF, 0, FALSE}};

// Each test in this file starts with this lookup and answers NULL with HWA_PARAMETER_INVALID
// before it uses the node's own fields.
HWA_QUILLO_ADAPTER_INTERFACE* InterfaceFor(TEVO_ADAPTER_NODE* node) {
    return _TevoQuilloInterfaceOf(node);
}

// The vector's dynamic-control register: the other-causes vector's own, then one per further vector.
u32 VectorControl(u32 vector) {
    // Vector 1 lies 4 bytes and vector 3 lies 12 bytes above QUILLO_INTERRUPT_CONTROL; offset 0 is
    // not used, because vector 0 has a register of its own.
    return vector == 0 ? QUILLO_PFINT_DYN_CTL0 : QUILLO_INTERRUPT_CONTROL + 4u * vector;
}

} // namespace

// ---- EEPROM ----------------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestEeprom(TEVO_ADAPTER_NODE* node) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloTestEeprom");
    HWA_QUILLO_ADAPTER_INTERFACE* iface = InterfaceFor(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaStopAdapter(handle);
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_EEPROM_TEST_FAILED);
    // Two resources are taken one inside the other, the Tools admin queue first and the flash
    // second, and given back in reverse. If the flash cannot be had, the queue is still released
    // below.
    if (_HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        return failed;
    }
    // Starts as failed and changes in one place only, so a flash that could not be acquired counts
    // as a failed test and not as a pass.
    HWA_STATUS result = failed;
    if (HwaAcquireFlashOwnership(handle, FALSE) == HWA_SUCCESS) {
        if (quillo_diag_eeprom_test(&iface->head.hw) == QUILLO_STATUS_OK) {
            result = HWA_SUCCESS;
        }
        (void)HwaReleaseFlashOwnership(handle);
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return result;
}

// ---- registers -------------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingRegister,
                                           TEVO_STOP_FLAG stop) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = InterfaceFor(node);
    if (iface == NULL || failingRegister == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kProgress, "Entering quillo register test\n");
    HwaMaskedDebugPrint(kProgress, "Stopping the adapter\n");
    (void)HwaStopAdapter(node->AdapterHandle);
    // The three parts run in a fixed order, mapped BAR, admin queue, PHY, and the first failure
    // ends the test with that part's status.
    if (quillo_diag_reg_test(&iface->head.hw) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kStepFailure, "Registers test via mapped BAR failed.\n");
        return _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
    }
    // Without a running admin queue this part is left out, and that alone does not fail the test.
    if (iface->head.access.AdminQueueRunning) {
        const HWA_STATUS aq = _TevoQuilloTestRegistersViaAq(node);
        if (aq != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kStepFailure, "Registers test via AQ failed.\n");
            return aq;
        }
    }
    // *failingRegister is written only after this last part has passed; on any failure the
    // caller's value stays as it was, so it says nothing about which register failed.
    const HWA_STATUS phy = _TevoQuilloTestPhyRegisters(node, stop);
    if (phy != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kStepFailure, "PHY registers test failed.\n");
        return phy;
    }
    *failingRegister = TEVO_QUILLO_ALL_REGISTERS_PASSED;
    return HWA_SUCCESS;
}

HWA_STATUS _TevoQuilloTestRegistersViaAq(TEVO_ADAPTER_NODE* node) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = InterfaceFor(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kProgress, "Entering quillo register test via AQ command\n");
    HwaMaskedDebugPrint(kProgress, "Stopping the adapter\n");
    // Stopped here too, although _TevoQuilloTestAdapterRegisters has done so already, because this
    // function can also be called by itself.
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    (void)HwaStopAdapter(handle);
    const HWA_STATUS failed = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
    // The firmware's debug commands go through the Tools admin queue, held for the whole walk.
    const HWA_STATUS status = _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) -> HWA_STATUS {
        // Patterns are written and read back through firmware commands, while the value to keep is
        // saved and restored with the ordinary register calls. The two ways use different
        // addresses for the same register.
        for (u32 i = 0; i < QUILLO_DIAG_ITR0_COUNT; i++) {
            const u32 reg = QUILLO_PFINT_ITR0 + i * QUILLO_DIAG_ITR0_STRIDE;
            // The firmware addresses the register of this function, the BAR offset one function's worth on.
            const u32 aqAddress = reg + 4u * hw->pf_id;
            u32 saved = 0;
            // Read before the first pattern: if this fails, the register has not been written yet
            // and nothing has to be put back.
            if (HwaReadMacRegister32(handle, reg, &saved) != HWA_SUCCESS) {
                return failed;
            }
            bool passed = true;
            for (u32 pattern : quillo_diag_patterns) {
                // The pattern is masked before it is written and the value read is masked again,
                // so bits outside the mask are neither set by the test nor able to fail it.
                const u32 expected = pattern & QUILLO_DIAG_ITR0_MASK;
                u64 value = 0;
                if (quillo_aq_debug_write_register(hw, aqAddress, expected, NULL) != QUILLO_STATUS_OK ||
                    quillo_aq_debug_read_register(hw, aqAddress, &value, NULL) != QUILLO_STATUS_OK ||
                    (static_cast<u32>(value) & QUILLO_DIAG_ITR0_MASK) != expected) {
                    passed = false;
                    // Leaves only the pattern loop. Returning from here would skip the restore and
                    // leave a test pattern in the register.
                    break;
                }
            }
            // The value found is put back whatever the patterns did.
            if (HwaWriteMacRegister32(handle, reg, saved) != HWA_SUCCESS || !passed) {
                // A restore that fails is a failure of its own, even if every pattern passed. The
                // registers after this one are then not tested.
                return failed;
            }
        }
        return HWA_SUCCESS;
    });
    // Folds any other status, also one from getting hold of the admin queue, into the register
    // test's failure status.
    return status == HWA_SUCCESS ? HWA_SUCCESS : failed;
}

TEVO_REGISTER_TEST_ENTRY* _TevoQuilloMakeRegisterTestEntry(u32 device, u32 reg, u32 expected, u32 mask,
                                                           u32 written, BOOLEAN write,
                                                           TEVO_REGISTER_TEST_ENTRY* entry) {
    if (entry == NULL) {
        return NULL;
    }
    // The array in _TevoQuilloTestPhyRegisters is not initialised, so without this the fields not
    // set below would hold whatever was on the stack.
    std::memset(entry, 0, sizeof(*entry));
    // Device 30 with register 0x0103 becomes 0x001E0103. Masking the register keeps it from
    // running into the device number above bit 15.
    entry->Offset = device << kMmdShift | (reg & kPhyWord);
    entry->ReadMask = mask & kPhyWord;
    entry->ExpectedValue = expected & kPhyWord;
    // Receives the row's Written value, for instance 0xAAAA, which for the narrower masks differs
    // from ExpectedValue.
    entry->WriteMask = written & kPhyWord;
    entry->WriteFirst = write;
    return entry;
}

// `entries` must have room for TEVO_QUILLO_PHY_TEST_ENTRIES elements. A copper board fills 8 and
// returns 8, a Yonn board fills 1; a device without a table returns 0 and leaves the array
// untouched.
u32 _TevoQuilloPhyTestEntries(u16 deviceId, TEVO_REGISTER_TEST_ENTRY* entries) {
    const PhyRow* rows = NULL;
    u32 count = 0;
    switch (deviceId) {
    case QUILLO_DEV_ID_COPPER_PHY:
    case QUILLO_DEV_ID_AQUANTIA_PHY:
    case QUILLO_DEV_ID_G2_EMU_PF:
        rows = kCopperPhyRows;
        count = sizeof(kCopperPhyRows) / sizeof(kCopperPhyRows[0]);
        break;
    case QUILLO_DEV_ID_YONN_PHY_A:
    case QUILLO_DEV_ID_YONN_PHY_B:
        rows = kYonnPhyRows;
        count = sizeof(kYonnPhyRows) / sizeof(kYonnPhyRows[0]);
        break;
    default:
        return 0;
    }
    for (u32 i = 0; i < count && i < TEVO_QUILLO_PHY_TEST_ENTRIES; i++) {
        (void)_TevoQuilloMakeRegisterTestEntry(rows[i].Device, rows[i].Register, rows[i].Expected,
                                               rows[i].Mask, rows[i].Written, rows[i].Write, &entries[i]);
    }
    return count;
}

HWA_STATUS _TevoQuilloTestPhyRegisters(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = InterfaceFor(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    TEVO_REGISTER_TEST_ENTRY entries[TEVO_QUILLO_PHY_TEST_ENTRIES];
    const u32 count = _TevoQuilloPhyTestEntries(iface->head.hw.device_id, entries);
    HWA_STATUS result = HWA_SUCCESS;
    // No entries means that the board has no PHY registers to test: the interface is not asked for
    // and the result stays success.
    if (count != 0) {
        HwaMaskedDebugPrint(kEntry | kProgress, "Entering %s\n", "_TevoQuilloTestPhyRegisters");
        if (HwaAcquirePhyInterfaceOwnership(handle) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Can't disable link manageability for PHY registers test.\n");
            result = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
        } else {
            // The generic test walks the entries, and the stop flag is handed on to it; nothing
            // else here looks at the flag.
            result = _TevoGenericTestPhyRegisters(node, entries, count, stop);
            if (result != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kStepFailure, "PHY registers test failed.\n");
            }
        }
    }
    // Released whatever happened: the firmware gets its PHY back even from a run that took nothing.
    (void)HwaReleasePhyInterfaceOwnership(handle);
    return result;
}

// ---- interrupts ------------------------------------------------------------------------------------------

HWA_STATUS _TevoQuilloTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloTestAdapterInterrupt");
    if (InterfaceFor(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Only the last branch of the check chain below replaces this, so each branch before it can
    // simply print its reason.
    HWA_STATUS result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    u32 value = 0;
    (void)HwaReadMacRegister32(handle, QUILLO_PFINT_ICR0, &value); // clears what is pending
    HwaMaskedDebugPrint(kProgress, "Resetting Adapter to put into known state.\n");
    (void)HwaResetAdapter(handle);
    TevoAllocateMsiTestResources(node);

    // Both are needed: a page for the device to write its message to, and the capability in which
    // the page's address is entered.
    if (node->MsiTargetPage == NULL || node->MsiCapabilityOffset == 0) {
        HwaMaskedDebugPrint(kProgress, "MSI test is unsupported.\n");
    } else {
        HWA_DEVICE_LOCATION location = node->DeviceLocation;
        // Filled by the first _TevolsetPciExpressMsiMode call and handed back to the second one,
        // which undoes the change.
        u32 savedMsiControl = 0;
        u32 savedMsixControl = 0;
        (void)_TevolsetPciExpressMsiMode(node, TRUE, TRUE, &savedMsiControl, &savedMsixControl);
        // Config space is addressed in dwords here, hence the division by 4. A capability at byte
        // 0x50 is dword 20, so the address goes to dwords 21 and 22 and the data to 23.
        const u32 msiDword = node->MsiCapabilityOffset / 4;
        const u32 dwords[kMsiMessageDwords] = {msiDword + kMsiAddressLowDword,
                                               msiDword + kMsiAddressHighDword, msiDword + kMsiDataDword};
        // The 64-bit physical address is split in halves: 0x123456000 gives 0x23456000 for the low
        // dword and 1 for the high one.
        const u32 message[kMsiMessageDwords] = {static_cast<u32>(node->MsiTargetPhysical),
                                                static_cast<u32>(node->MsiTargetPhysical >> 32),
                                                TEVO_MSI_TEST_MESSAGE_DATA};
        u32 saved[kMsiMessageDwords] = {};
        // Each word is read before it is replaced, and the loop after the checks writes the saved
        // words back, once the MSI mode has been undone.
        for (u32 k = 0; k < kMsiMessageDwords; k++) {
            (void)HwaReadPciConfig32(&location, dwords[k], &saved[k]);
            (void)HwaWritePciConfig32(&location, dwords[k], message[k]);
        }

        (void)HwaWriteMacRegister32(handle, QUILLO_PFINT_DYN_CTL0, QUILLO_PFINT_DYN_CTL0_INTENA);
        (void)HwaWriteMacRegister32(handle, QUILLO_PFINT_ICR0_ENA, 0);
        (void)HwaWriteMacRegister32(handle, QUILLO_PFINT_STAT_CTL0, 0);
        // The other causes are switched off by now; the pause lets this take effect before the
        // software trigger goes out in a write of its own, so that the trigger is the one
        // interrupt to be expected.
        HwaDelayMilliseconds(TEVO_QUILLO_INTERRUPT_SETTLE_MS);
        (void)HwaWriteMacRegister32(handle, QUILLO_PFINT_DYN_CTL0,
                                    QUILLO_PFINT_DYN_CTL0_INTENA | QUILLO_PFINT_DYN_CTL0_SWINT_TRIG);
        HwaDelayMilliseconds(TEVO_QUILLO_INTERRUPT_SETTLE_MS);

        u32 control = 0;
        u32 cause = 0;
        u32 again = 0;
        (void)HwaReadMacRegister32(handle, QUILLO_PFINT_DYN_CTL0, &control);
        // Both bits just written, enable and trigger, must be gone again. The order of the checks
        // matters because reading ICR0 clears it: it is read once into `cause`, both cause bits
        // are judged from that copy, and only then is it read again and must give 0. The comma
        // expressions keep each read from happening before the check ahead of it has passed.
        if (control != 0) {
            HwaMaskedDebugPrint(
                kFailure, "MSI Interrupt Test: Failed. PFINT_DYN_CTL0 register should be cleared by HW.\n");
        } else if ((void)HwaReadMacRegister32(handle, QUILLO_PFINT_ICR0, &cause),
                   (cause & QUILLO_PFINT_ICR0_INTEVENT) == 0) {
            HwaMaskedDebugPrint(kFailure, "MSI Interrupt Test: Failed. No interrupt was fired.\n");
        } else if ((cause & QUILLO_PFINT_ICR0_SWINT) == 0) {
            HwaMaskedDebugPrint(kFailure, "MSI Interrupt Test: Failed. Unknown interrupt cause.\n");
        } else if ((void)HwaReadMacRegister32(handle, QUILLO_PFINT_ICR0, &again), again != 0) {
            HwaMaskedDebugPrint(
                kFailure, "MSI Interrupt Test: Failed. PFINT_ICR0 register should be cleared after read.\n");
        } else {
            result = HWA_SUCCESS;
        }

        (void)_TevolsetPciExpressMsiMode(node, TRUE, FALSE, &savedMsiControl, &savedMsixControl);
        for (u32 k = 0; k < kMsiMessageDwords; k++) {
            (void)HwaWritePciConfig32(&location, dwords[k], saved[k]);
        }
    }
    // Runs whether or not MSI was tested, and only after the capability's old address words were
    // written back, so the page is not released while the test's address is still entered.
    TevoFreeMsiTestResources(node);
    (void)HwaStopAdapter(handle);
    return result;
}

HWA_STATUS _TevoQuilloTestAdapterMsiXInterrupts(TEVO_ADAPTER_NODE* node) {
    HwaMaskedDebugPrint(kEntry, "Entering %s\n", "_TevoQuilloTestAdapterMsiXInterrupts");
    if (InterfaceFor(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaMaskedDebugPrint(kProgress, "Resetting Adapter to put into known state.\n");
    (void)HwaResetAdapter(handle);

    // Stays the answer when the adapter offers no MSI-X vectors, which is thus reported as
    // unsupported and not as a failed test.
    HWA_STATUS result = HWA_FEATURE_NOT_SUPPORTED;
    // Zeroed because _TevoEndMsixTest receives it on every path, including the one on which
    // _TevoBeginMsixTest was never called.
    TEVO_MSIX_TEST_STATE state = {};
    TevoAllocateMsiTestResources(node);
    if (node->MsixVectorCount == 0 || node->MsixVectors == NULL) {
        HwaMaskedDebugPrint(kProgress, "No MSIx vectors defined in PCIe config space\n");
    } else if (!_TevoBeginMsixTest(node, TEVO_QUILLO_MSIX_SAVE_BYTES, &state)) {
        result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
    } else {
        const u32 tested = _TevoGetEnabledMsixVectors(node);
        HwaMaskedDebugPrint(kProgress, "%d MSIx vectors enabled by PCI-E 0x72 (EEPROM word 0x16)\n",
                            static_cast<int>(tested));
        (void)_TevoSetupMsixTable(node, state.SavedTable, TRUE);
        (void)HwaWriteMacRegister32(handle, QUILLO_PFINT_ICR0_ENA, 0);
        (void)HwaWriteMacRegister32(handle, QUILLO_PFINT_STAT_CTL0, 0);
        // The vectors are switched off before the pause and their targets cleared after it, so a
        // message still under way is wiped and cannot be taken for one sent by the test.
        for (u32 v = 0; v < tested; v++) {
            (void)HwaWriteMacRegister32(handle, VectorControl(v), 0);
        }
        HwaDelayMilliseconds(TEVO_QUILLO_INTERRUPT_SETTLE_MS);
        const auto* records = static_cast<const TEVO_MSIX_VECTOR*>(node->MsixVectors);
        for (u32 v = 0; v < tested; v++) {
            _TevoFillMsixTarget(&records[v], 0);
        }

        // Each vector, its interrupt disabled, must stay silent; triggered in software it must send its
        // message (the complement of its bit) and the hardware must take the trigger back.
        result = HWA_SUCCESS;
        for (u32 v = 0; v < tested; v++) {
            u32 word = 0;
            (void)HwaWriteMacRegister32(handle, VectorControl(v), 0);
            // `word` is filled through its address by the call on the left and checked on the
            // right, an order that || guarantees. Any value other than 0 counts as a message, not
            // just the expected one.
            if (_TevoMsixTargetPasses(&records[v], &word) || word != 0) {
                HwaMaskedDebugPrint(
                    kFailure, " MSI-X Interrupt Test: Failed. Message received while interrupts disabled\n");
                result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
                // Goes on with the next vector, unlike the two failures below, which end the loop.
                // The result stays failed, as nothing in the loop sets it back to success.
                continue;
            }
            (void)HwaWriteMacRegister32(handle, VectorControl(v),
                                        QUILLO_PFINT_DYN_CTL0_INTENA | QUILLO_PFINT_DYN_CTL0_SWINT_TRIG);
            HwaDelayMilliseconds(TEVO_QUILLO_INTERRUPT_SETTLE_MS);
            u32 control = 0;
            (void)HwaReadMacRegister32(handle, VectorControl(v), &control);
            // Only the trigger bit is looked at, whereas the MSI test wants the whole register to
            // read 0.
            if ((control & QUILLO_PFINT_DYN_CTL0_SWINT_TRIG) != 0) {
                HwaMaskedDebugPrint(kFailure, " MSI-X Interrupt Test: Failed. Interrupt %d not received.\n",
                                    static_cast<int>(v));
                result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
                break;
            }
            // A trigger taken back shows only that the hardware accepted it; this checks that the
            // message reached this vector's own target.
            if (!_TevoMsixTargetPasses(&records[v], &word)) {
                HwaMaskedDebugPrint(kFailure,
                                    " MSI-X Interrupt Test: Failed. Message Received/Expected %4.4X/%4.4X\n",
                                    word, TEVO_MSI_TEST_MESSAGE_DATA);
                result = _TevoMakeStatus(TEVO_STATUS_INTERRUPT_TEST_FAILED);
                break;
            }
            (void)HwaWriteMacRegister32(handle, VectorControl(v), 0);
        }
        (void)_TevoSetupMsixTable(node, state.SavedTable, FALSE);
        // Undoes the set-up in reverse: the vector table was put back just before, and now the
        // mode saved in `state` follows.
        _TevoRestoreMsixMode(node, &state);
    }
    // Runs on all three paths, also without vectors or after a failed start, and before the
    // resources allocated above are freed.
    _TevoEndMsixTest(&state);
    TevoFreeMsiTestResources(node);
    return result;
}
