// The gigabit adapter's start, stop and reset, and the public PHY and SFP access.
#include "kelto_adapter.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_eeprom.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_api.h"
#include "shared/vesk_hub.h"
#include "shared/vesk_phy.h"
#include "shared/vesk_phy_regs.h"
#include "shared/vesk_regs.h"

namespace {

// Brings a gigabit adapter up, quiets it, resets it and gives access to its PHY and SFP registers.
// Two flags in the adapter structure steer the flow: Stopped says the units are off and lets a
// start proceed, while Started says the hardware initialisation has run and makes a later one
// return early. A start stops the adapter first, initialises the hardware if the init flags ask
// for it, then sets up transmit and receive. A full reset clears Started so that this path runs
// again from the beginning, then applies corrections for particular MAC types. PHY access detects
// the PHY on first use.
constexpr u32 kStopSettleMs = 500;
constexpr u32 kResetSettleMs = 5;
constexpr u32 kReloadSettleMs = 10;
constexpr u32 kHubPhyDetectTries = 1000; // 1 ms apart
constexpr u32 kAllQueues = 0xFFFFFFFFu;  // the default queue counts
constexpr u32 kInitFlagsTopByte = 0xFF000000u;
// Compared with the whole top byte, not tested bit by bit: a start skips the hardware
// initialisation for exactly this combination, while a top byte with one more or one fewer bit is
// judged anew.
constexpr u32 kInitFlagsNoInitA = 0xD0000000u; // transmit/receive, flash and exclusive use
constexpr u32 kEnabledOffloadsAfterReset = 0x50u;
constexpr u16 kMaxPhyAddress = 31;
// Both ends are inclusive byte offsets stepped by 4, so 0x10000 to 0x17FFC is 8192 registers, or
// 32 KiB.
constexpr u32 kFifoFirst = 0x10000u; // the g114's packet-buffer window
constexpr u32 kFifoLast = 0x17FFCu;
constexpr u32 kLibraryMac20FibreValue = 0x400u;
// Bits 4 and 8 to 11 of the extended control register. Despite the name they are set before PHY
// writes as well as reads.
constexpr u32 kCtrlExtPhyReadBits = 0xF10u;
// The order must match the message table in _HwaKeltoResetAdapter, which is indexed in step with
// this one.
constexpr u32 kIvarRegs[] = {VESK_IVAR0, VESK_IVAR1, VESK_IVAR_MISC};
constexpr u32 kRevisionZeroQueueRegs[] = {VESK_REV0_QUEUE_FIX_TX, VESK_REV0_QUEUE_FIX_RX};
constexpr u32 kM88PhyIdPowerUp = VESK_M88_PHY_ID_0DC0;
constexpr u32 kMediaFibre = 1;

// The result points into the adapter's gigabit record, so it is valid only as long as that record.
// NULL means the adapter has no such record, and callers turn that into their own status.
vesk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

// Runs `step` with the shared code's messages (mask 0x40) added while start/stop/reset tracing is on.
template <typename Step> void WithSharedCodeMessages(Step step) {
    // Carries the state of the push to the matching pop. The step runs in between, on the same
    // call, so lambdas may capture the caller's locals by reference.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
    step();
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, depth);
}

void ReadBusInformation(HWA_ADAPTER_STRUCTURE* adapter, vesk_hw* hw) {
    (void)vesk_get_bus_info(hw);
    // Outside the G124 class, the function number the shared code found is replaced by the one
    // from the adapter's PCI location, so this has to follow vesk_get_bus_info.
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        hw->bus.function = static_cast<u16>(HWA_LOCATION_FUNCTION(adapter->Location.Location));
    }
}

// The outcome comes back through `status` because the call is made inside the tracing lambda,
// whose own result is dropped.
void RunPhyReset(vesk_hw* hw, s32* status) {
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Calling into shared code to reset the PHY\n");
    WithSharedCodeMessages([&] { *status = vesk_phy_hw_reset(hw); });
}

// Tells whether transmit memory exists already: one pooled buffer or one queue with a ring is
// enough. The start asks this before it allocates, because afterwards its own allocations could
// not be told from the caller's.
bool TransmitResourcesHeld(HWA_ADAPTER_STRUCTURE* adapter) {
    if (adapter->TxBufferPool.Count != 0) {
        return true;
    }
    const HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || iface->TxQueues == NULL) {
        return false;
    }
    for (u32 q = 0; q < iface->TxQueueCount; q++) {
        if (iface->TxQueues[q].Ring != NULL) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- start and stop
// ----------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoStopAdapter(HWA_ADAPTER_HANDLE handle) {
    // Turns off both units before masking interrupts, then waits 500 ms for work in progress to
    // settle. Started is left alone, so a plain stop and start does not repeat the hardware
    // initialisation; only a path that clears Started does.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "Stopping the transmit unit, receive unit, and masking off interrupts\n");
    (void)HwaSetTransmitUnit(handle, FALSE);
    (void)HwaSetReceiveUnit(handle, FALSE);
    (void)_HwaKeltoSetInterrupts(handle, FALSE);
    adapter->Stopped = TRUE;
    HwaDelayMilliseconds(kStopSettleMs);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Stopped is the only test for a running adapter. Past this point the stop below sets it to
    // TRUE, and it goes back to FALSE only on the last step, so a start that fails midway can be
    // tried again.
    if (!adapter->Stopped) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Adapter is already started, exiting _HwaKeltoStartAdapter\n");
        return HWA_SUCCESS;
    }
    (void)_HwaKeltoStopAdapter(handle);

    const u32 flags = adapter->InitFlags;
    // Only the top byte decides on initialisation. Zero, exactly 0xD0000000 and the
    // transmit/receive flag alone all skip it; lower flag bits have no influence here.
    const u32 top = flags & kInitFlagsTopByte;
    bool initialised = false;
    if (top != 0 && top != kInitFlagsNoInitA && top != HWA_INIT_FLAG_TXRX) {
        (void)_HwaKeltoInitHardware(adapter);
        // Records that initialisation was asked for, not that it did work: _HwaKeltoInitHardware
        // returns at once when Started is set, and the transmit and receive defaults are still
        // written below.
        initialised = true;
    }

    const bool txrx = (flags & HWA_INIT_FLAG_TXRX) != 0;
    if (txrx) {
        // What the caller allocated before the start stays; what the start allocates itself is given back
        // when a later step fails, so that a failed start holds nothing.
        const bool transmitHeld = TransmitResourcesHeld(adapter);
        HWA_STATUS status = HwaAllocateTransmitResources(handle, kAllQueues, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "_HwaKeltoStartAdapter failed to allocate TX resources\n");
            return status;
        }
        status = HwaAllocateReceiveResources(handle, kAllQueues, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "_HwaKeltoStartAdapter failed to allocate RX resources\n");
            // Transmit resources the caller held before the start are kept; those allocated a few
            // lines above are released.
            if (!transmitHeld) {
                (void)HwaFreeTransmitResources(handle);
            }
            return status;
        }
        _HwaKeltoApplyHubTransmitSettings(adapter);
        status = _HwaKeltoSetupTransmitAndReceiveStructures(adapter);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                                "_HwaKeltoStartAdapter setup TX and RX resources\n");
            return status;
        }
    }
    // The defaults need both conditions: without the transmit/receive flag no rings were set up,
    // and without the initialisation request the registers are left as they are.
    if (initialised && txrx) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Setting up tx/rx defaults by writing to several tx and rx registers\n");
        (void)_HwaKeltoSetTransmitDefaults(adapter);
        (void)_HwaKeltoSetReceiveDefaults(adapter);
    }
    adapter->Stopped = FALSE;
    return HWA_SUCCESS;
}

// ---- hardware initialisation and reset
// ------------------------------------------------------------------------

BOOLEAN _HwaKeltoInitHardware(HWA_ADAPTER_STRUCTURE* adapter) {
    // Runs the one-time bring-up: MAC address, PCI command register, bus information, hardware
    // reset, then the shared code's initialisation and PHY extras. Every path returns TRUE, even
    // for a NULL adapter, so callers learn nothing from the result; Started shows whether the
    // sequence has run.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Entering _HwaKeltoInitHardware\n");
    if (adapter == NULL) {
        return TRUE;
    }
    if (adapter->Started) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Initialization skipped because NIC is already initialized.\n");
        return TRUE;
    }
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return TRUE;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);

    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Reading MAC Address from shared code\n");
    (void)_HwaKeltoReadAdapterMacAddress(adapter, hw->mac.permanent_addr);

    // Writing PCI configuration space needs the caller's consent through this flag. The second
    // argument says whether this MAC type has an I/O space to enable.
    if ((adapter->InitFlags & HWA_INIT_FLAG_PCI_COMMAND) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Enabling PCI command register (PCI writes)\n");
        (void)_HwaUpdatePciCommandRegister(&adapter->Location, _HwaKeltoMacHas(mac, HWA_KELTO_CAP_IO_SPACE));
    }

    ReadBusInformation(adapter, hw);
    (void)_HwaKeltoPerformHardwareReset(adapter, FALSE);
    HwaDelayMilliseconds(kResetSettleMs);

    WithSharedCodeMessages([&] {
        (void)vesk_init_hw(hw);
        // This one PHY needs an explicit power-up, and its id is read after vesk_init_hw.
        if (hw->phy.id == kM88PhyIdPowerUp) {
            (void)vesk_power_up_phy(hw);
        }
        (void)HwaSetReceiveUnit(adapter, FALSE);
        // Does nothing unless the MAC is a G114 with the matching PHY type, which the reset above
        // has tried to detect.
        _HwaKeltoRunG114PhyInitScript(adapter);
        if (HwaGetMediaType(adapter) == kMediaFibre && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G105_CLASS)) {
            _HwaKeltoEnsurePhyInitialized(adapter);
        }
    });

    // Set last, because _HwaKeltoPerformHardwareReset reads it: while it is still FALSE, the reset
    // reloads the EEPROM although the call above passes FALSE for forceReload.
    adapter->Started = TRUE;
    return TRUE;
}

// Resets the MAC and puts back what must follow a reset. PHY detection comes first for the types
// that need it, and the EEPROM steps come last. Without a gigabit record there is nothing to reset
// and the result is still success.
HWA_STATUS _HwaKeltoPerformHardwareReset(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN forceReload) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Entering _HwaKeltoPerformHardwareReset\n");
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_SUCCESS;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);

    // The G114 gets a single detection attempt, unlike the retry loop below. Its PHY script later
    // depends on the type found here.
    if (mac == HWA_KELTO_MAC_G114 && hw->phy.type == vesk_phy_unknown) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Entering g115-golva PHY detection.\n");
        WithSharedCodeMessages([&] { _HwaKeltoEnsurePhyInitialized(adapter); });
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Ending g115-golva PHY detection, phy type = %d.\n",
                            static_cast<int>(hw->phy.type));
    }

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX)) {
        // Retries until the type is known. Each attempt is followed by a 1 ms delay, so a PHY that
        // never answers costs at least about a second; the reset then goes on with the type still
        // unknown.
        for (u32 attempt = 0; attempt < kHubPhyDetectTries && hw->phy.type == vesk_phy_unknown; attempt++) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Hubrix Phy not detected, detect try #%d\n",
                                static_cast<int>(attempt));
            _HwaKeltoEnsurePhyInitialized(adapter);
            HwaDelayMilliseconds(1);
        }
    }

    WithSharedCodeMessages([&] {
        (void)vesk_reset_hw(hw);
        (void)_HwaKeltoResetTransmitBufferIndexes(adapter);
        // A caller that has chosen its own packet-buffer split sets this flag so that a reset does
        // not replace it with the default.
        if (!adapter->PreservePacketBufferAllocation) {
            (void)_HwaKeltoSetPacketBufferAllocation(adapter, 0);
        }
        // Announces the driver only when the adapter was opened for traffic, and after the reset
        // so that the reset cannot undo it.
        if ((adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0) {
            _HwaKeltoSetDriverLoaded(adapter, TRUE);
        }
    });

    // A first initialisation reloads in any case, since Started is FALSE then; later resets reload
    // only on request. The G124 is never reloaded here.
    if ((forceReload || !adapter->Started) && mac != HWA_KELTO_MAC_G124) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Performing EEPROM reload using extended ctrl register\n");
        (void)_HwaModifyMacReg(adapter, VESK_CTRL_EXT, 0, VESK_CTRL_EXT_EE_RST);
        HwaDelayMilliseconds(kReloadSettleMs);
    }

    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "Updating the EECD register for EEPROM type after the reset\n");
    // Runs after the reload so that the register reflects the EEPROM state the reset leaves
    // behind.
    _HwaKeltoUpdateEecdForEepromType(adapter);
    return HWA_SUCCESS;
}

// Returns the adapter to default settings and starts it again. The per-MAC corrections after the
// start run whatever its result was, and the value returned is that of the start alone.
HWA_STATUS _HwaKeltoResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = &iface->Hw;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);

    (void)_HwaKeltoStopAdapter(handle);
    // A known PHY is reset and the outcome ignored; _HwaKeltoResetPhy is the entry that reports
    // it. A G109 without a PHY id and with a non-zero media type gets a SerDes register write
    // instead.
    if (hw->phy.id != 0) {
        s32 ignored = VESK_OK;
        RunPhyReset(hw, &ignored);
    } else if (mac == HWA_KELTO_MAC_G109 && HwaGetMediaType(handle) != 0) {
        (void)HwaWriteMacRegister32(handle, VESK_SERDES_CTRL, kLibraryMac20FibreValue);
    }

    adapter->OffloadMode = kEnabledOffloadsAfterReset;
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    // The defaults go into the adapter's settings and then into the shared code's structure before
    // the start, so that the initialisation it triggers works from them.
    _HwaKeltoGetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    _HwaKeltoApplyLinkSettings(&adapter->LinkSettings, hw);
    hw->mac.link_check_pending = false;
    // Without this, _HwaKeltoInitHardware would return early and the restart would skip the MAC
    // reset. Stopped is already TRUE from the stop above, so the start does not take its early
    // exit either.
    adapter->Started = FALSE;
    iface->LoopbackMode = 0;

    const HWA_STATUS status = HwaStartAdapter(handle);

    if (mac == HWA_KELTO_MAC_G114) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Zeroing g115 FIFO by writing zeroes through all of it\n");
        for (u32 reg = kFifoFirst; reg <= kFifoLast; reg += 4) {
            (void)HwaWriteMacRegister32(handle, reg, 0);
        }
    }
    if (mac == HWA_KELTO_MAC_G126) {
        // Starting from 0 means that a read which stores nothing leaves the bit clear and the
        // link-control change is skipped.
        u32 ctrlExt = 0;
        (void)HwaReadMacRegister32(handle, VESK_CTRL_EXT, &ctrlExt);
        if ((ctrlExt & VESK_CTRL_EXT_HUB_BIT23) != 0) {
            (void)_HwaModifyMacReg(handle, VESK_PCS_LCTL, VESK_PCS_LCTL_AN_TIMEOUT, VESK_PCS_LCTL_AN_ENABLE);
        }
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EARLY_HUBRIX)) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "ResetAdapter: Disabling K1\n");
        (void)vesk_configure_k1_g116(hw, false);
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_JUMBO_WORKAROUND)) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "ResetAdapter: g120 disabling Lanseal\n");
        (void)_HwaKeltoSetJumboFramesWorkaround(handle, TRUE);
    }
    // Applies to silicon revision 0 only; later revisions of the same MAC skip the whole block.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_SILICON) && adapter->RevisionId == 0) {
        (void)_HwaModifyMacReg(handle, VESK_REV0_FIX, 0, VESK_REV0_FIX_BIT4);
        static const char* const kIvarMessages[] = {"[DRVN WO]  IVAR0 not set to 0\n",
                                                    "[DRVN WO]  IVAR1 not set to 0\n",
                                                    "[DRVN WO]  MISC IVAR_MISC not set to 0\n"};
        // Only reports: an interrupt vector register that is not 0 after the start produces a
        // message, and its value is left alone.
        for (u32 i = 0; i < 3; i++) {
            u32 ivar = 0;
            (void)HwaReadMacRegister32(handle, kIvarRegs[i], &ivar);
            if (ivar != 0) {
                HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s", kIvarMessages[i]);
            }
        }
        // Clears the five-bit field at bits 16 to 20 and sets bit 17, so the field reads 2 in both
        // registers whatever it held; the other bits keep their values.
        for (const u32 reg : kRevisionZeroQueueRegs) {
            (void)_HwaModifyMacReg(handle, reg, 0x001F0000u, 0x00020000u);
        }
    }
    return status;
}

HWA_STATUS _HwaKeltoResetPhy(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = adapter != NULL ? HwOf(adapter) : NULL;
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // No PHY known: the operation does not apply to this adapter.
    if (hw->phy.id == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    s32 status = VESK_OK;
    RunPhyReset(hw, &status);
    if (status == VESK_OK) {
        return HWA_SUCCESS;
    }
    // The code is accepted with either sign, so that an unsupported reset is told apart from a
    // failed one however the shared code signs it.
    if (status == VESK_NOT_SUPPORTED || status == -VESK_NOT_SUPPORTED) {
        return HWA_NOT_IMPLEMENTED;
    }
    return HWA_ADAPTER_RESET_FAILED;
}

// Takes exactly 1 as enable and 0 as disable; another value changes nothing and still returns
// success.
HWA_STATUS _HwaKeltoSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (enable == 1) {
        (void)HwaWriteMacRegister32(handle, VESK_IMS, 0xFFFFFFFFu);
        return HWA_SUCCESS;
    }
    if (enable != 0) {
        return HWA_SUCCESS;
    }
    // Disabling masks every cause, except that the G101 mask 0xFFFFFFF7 leaves out bit 3. Some MAC
    // types then need further registers cleared, with a width that differs by type: 0x3FF covers
    // 10 bits, 0x1F covers 5 and 0x1FFFFFF covers 25.
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    (void)HwaWriteMacRegister32(handle, VESK_INT_MASK_CLEAR,
                                mac == HWA_KELTO_MAC_G101 ? 0xFFFFFFF7u : 0xFFFFFFFFu);
    if (mac == HWA_KELTO_MAC_G124) {
        (void)HwaWriteMacRegister32(handle, VESK_EIMC, 0xFFFFFFFFu);
        (void)HwaWriteMacRegister32(handle, VESK_PBACL, 0x3FFu);
    } else if (mac == HWA_KELTO_MAC_G112) {
        (void)HwaWriteMacRegister32(handle, VESK_PBACL, 0x1Fu);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G125_CLASS)) {
        (void)HwaWriteMacRegister32(handle, VESK_EIMC, 0xFFFFFFFFu);
        (void)HwaWriteMacRegister32(handle, VESK_PBACL, 0x1FFFFFFu);
    }
    return HWA_SUCCESS;
}

void _HwaKeltoSetDriverLoaded(HWA_ADAPTER_HANDLE handle, BOOLEAN loaded) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The extended control register is the fallback. The capability tests below run in order and
    // the first match picks the register and bit, so a MAC with both the management and the G111
    // capability uses the management register.
    u32 reg = VESK_CTRL_EXT;
    u32 bit = VESK_CTRL_EXT_DRV_LOAD;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NO_DRIVER_LOADED)) {
        return;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_DRIVER_LOADED_IN_MNG)) {
        reg = VESK_MNG_CTRL;
        bit = VESK_MNG_CTRL_DRV_LOADED;
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION)) {
        reg = VESK_SW_SEMAPHORE;
        bit = VESK_SW_SEMAPHORE_DRV_LOADED;
    }
    (void)_HwaModifyMacReg(handle, reg, loaded == 1 ? 0 : bit, loaded == 1 ? bit : 0);
}

// Replays a fixed register script, for a G114 with one PHY type only. Results of single writes are
// dropped, so one failed write does not stop the rest.
void _HwaKeltoRunG114PhyInitScript(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL || _HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G114 ||
        hw->phy.type != vesk_phy_qep_3) {
        return;
    }
    // Pairs of register and value, written from first to last. Registers 0x0000 and 0x001F occur
    // more than once with other writes between them, so entries must not be sorted or merged.
    static const u16 kScript[][2] = {
        {0x0000, 0x8000}, {0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0},
        {0x2010, 0x10B0}, {0x2011, 0x0000}, {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE},
        {0x2F70, 0x29E4}, {0x001F, 0x0000}, {0x0000, 0x0140}, {0x1F30, 0x1606}, {0x1F31, 0xB814},
        {0x1F35, 0x012A}, {0x1F3E, 0x0067}, {0x1F54, 0x0065}, {0x1F55, 0x002A}, {0x1F56, 0x002A},
        {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF}, {0x1F78, 0xF9EF}, {0x1F79, 0x0210}, {0x1895, 0x0003},
        {0x1796, 0x0008}, {0x1F98, 0xD008}, {0x187A, 0x0800}, {0x001F, 0x0000}, {0x0000, 0x1340},
    };
    for (const auto& w : kScript) {
        (void)HwaWritePhyRegister16(adapter, w[0], w[1]);
    }
}

// Adjusts transmit descriptor and arbitration registers by MAC type. TX_DESC_CTRL and TARC0 are
// read once at the top, changed only in the local copies, and written back at the very end; a new
// branch should alter the locals, since a direct write would be overwritten. Registers particular
// to one type are written inside its branch.
void _HwaKeltoSetTxTuning(HWA_ADAPTER_STRUCTURE* adapter) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EXTENDED_DESCRIPTORS)) {
        return;
    }
    u32 txdctl = 0;
    u32 tarc0 = 0;
    (void)HwaReadMacRegister32(adapter, VESK_TX_DESC_CTRL, &txdctl);
    (void)HwaReadMacRegister32(adapter, VESK_TARC0, &tarc0);
    txdctl |= 1u << 22;
    // Clears bits 27 to 30; the branches below then add bits for their type.
    tarc0 &= ~0x78000000u;
    const auto readBit28 = [&] {
        u32 tctl = 0;
        (void)HwaReadMacRegister32(adapter, VESK_TX_CTRL, &tctl);
        return (tctl & VESK_TX_CTRL_BIT28) != 0;
    };
    if (mac == HWA_KELTO_MAC_G109) {
        u32 txdctl1 = 0;
        u32 tarc1 = 0;
        (void)HwaReadMacRegister32(adapter, VESK_TX_DESC_CTRL1, &txdctl1);
        (void)HwaReadMacRegister32(adapter, VESK_TARC1, &tarc1);
        const bool bit28 = readBit28();
        txdctl1 |= 1u << 22;
        tarc0 |= (1u << 21) | (1u << 23) | (1u << 24) | (1u << 25);
        // The net effect is that bits 24, 25 and 26 are set.
        tarc1 = (tarc1 & ~0x06000000u) | 0x07000000u;
        // TARC1 bit 28 is kept opposite to bit 28 of the transmit control register, here and in
        // the two other branches that touch it. Only the G109 also clears bit 30.
        if (bit28) {
            tarc1 &= ~((1u << 28) | (1u << 30));
        } else {
            tarc1 |= 1u << 28;
        }
        (void)HwaWriteMacRegister32(adapter, VESK_TX_DESC_CTRL1, txdctl1);
        (void)HwaWriteMacRegister32(adapter, VESK_TARC1, tarc1);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION)) {
        u32 ctrlExt = 0;
        u32 ctrl = 0;
        (void)HwaReadMacRegister32(adapter, VESK_CTRL_EXT, &ctrlExt);
        (void)HwaWriteMacRegister32(adapter, VESK_CTRL_EXT, (ctrlExt & ~(1u << 23)) | (1u << 22));
        (void)HwaReadMacRegister32(adapter, VESK_CTRL, &ctrl);
        (void)HwaWriteMacRegister32(adapter, VESK_CTRL, ctrl & ~(1u << 29));
    } else if (mac == HWA_KELTO_MAC_G114) {
        if (HwaGetMediaType(adapter) != 0) {
            tarc0 |= 1u << 20;
        }
        u32 tarc1 = 0;
        u32 txdctl1 = 0;
        (void)HwaReadMacRegister32(adapter, VESK_TARC1, &tarc1);
        tarc1 = readBit28() ? tarc1 & ~(1u << 28) : tarc1 | (1u << 28);
        (void)HwaWriteMacRegister32(adapter, VESK_TARC1, tarc1);
        txdctl |= 1u << 14;
        (void)HwaReadMacRegister32(adapter, VESK_TX_DESC_CTRL1, &txdctl1);
        (void)HwaWriteMacRegister32(adapter, VESK_TX_DESC_CTRL1, txdctl1 | (1u << 22));
    } else if (_HwaKeltoIsHubMacType(mac) && !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUBRIX)) {
        u32 txdctl1 = 0;
        u32 ctrlExt = 0;
        u32 tarc1 = 0;
        (void)HwaReadMacRegister32(adapter, VESK_TX_DESC_CTRL1, &txdctl1);
        (void)HwaWriteMacRegister32(adapter, VESK_TX_DESC_CTRL1, txdctl1 | (1u << 22));
        (void)HwaReadMacRegister32(adapter, VESK_CTRL_EXT, &ctrlExt);
        (void)HwaWriteMacRegister32(adapter, VESK_CTRL_EXT, ctrlExt | (1u << 22));
        tarc0 |= (1u << 23) | (1u << 24) | (1u << 26);
        (void)HwaReadMacRegister32(adapter, VESK_TARC1, &tarc1);
        tarc1 = readBit28() ? tarc1 & ~(1u << 28) : tarc1 | (1u << 28);
        (void)HwaWriteMacRegister32(adapter, VESK_TARC1, tarc1 | (1u << 24) | (1u << 26));
    }
    (void)HwaWriteMacRegister32(adapter, VESK_TX_DESC_CTRL, txdctl);
    (void)HwaWriteMacRegister32(adapter, VESK_TARC0, tarc0);
}

// Skipped unless the shared code has marked the management firmware as valid. The two values are
// separate steps and must stay in this order, each with its own 2 ms pause.
void _HwaKeltoResetManageabilityFirmware(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL || !hw->mac.mng_fw_valid) {
        return;
    }
    (void)HwaWriteMacRegister32(adapter, VESK_HICR, 0x40);
    HwaDelayMilliseconds(2);
    (void)HwaWriteMacRegister32(adapter, VESK_HICR, 0x80);
    HwaDelayMilliseconds(2);
}

// ---- PHY and SFP access
// --------------------------------------------------------------------------------------

void _HwaKeltoEnsurePhyInitialized(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    // Costs nothing once both id and type are known, so callers may use it freely before each
    // access. A failed detection is not reported; it shows as an id of 0 or an unknown type, and
    // the next call tries again.
    if (hw != NULL && (hw->phy.id == 0 || hw->phy.type == vesk_phy_unknown)) {
        (void)vesk_init_phy_params(hw);
    }
}

u32 _HwaKeltoGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = adapter != NULL ? HwOf(adapter) : NULL;
    if (hw == NULL) {
        return 0xFFFFFFFFu;
    }
    _HwaKeltoEnsurePhyInitialized(adapter);
    // 0xFFFFFFFF stands for no PHY and cannot be mistaken for an address, as
    // _HwaKeltoSetPhyAddress accepts 0 to 31 only.
    return hw->phy.id != 0 ? hw->phy.addr : 0xFFFFFFFFu;
}

HWA_STATUS _HwaKeltoSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = adapter != NULL ? HwOf(adapter) : NULL;
    if (hw == NULL || address > kMaxPhyAddress) {
        return HWA_PARAMETER_INVALID;
    }
    // Changes only the stored address; the hardware is not touched until a later PHY access.
    hw->phy.addr = address;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetPhyId(HWA_ADAPTER_HANDLE handle, u32* id) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = adapter != NULL ? HwOf(adapter) : NULL;
    if (hw == NULL || id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Detection runs first, so an id of 0 returned with success means that no PHY was found.
    _HwaKeltoEnsurePhyInitialized(adapter);
    *id = hw->phy.id;
    return HWA_SUCCESS;
}

namespace {

// Shared body of the 16-bit PHY read and write. The handle is checked before the value pointer,
// which decides the status when both are wrong, and any shared-code error is reported as one
// hardware failure.
HWA_STATUS PhyAccess(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value, bool read) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = adapter != NULL ? HwOf(adapter) : NULL;
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G103_CLASS)) {
        (void)_HwaModifyMacReg(handle, VESK_CTRL_EXT, 0, kCtrlExtPhyReadBits);
    }
    _HwaKeltoEnsurePhyInitialized(adapter);
    const s32 status = read ? vesk_read_phy_reg(hw, offset, value) : vesk_write_phy_reg(hw, offset, *value);
    return status == VESK_OK ? HWA_SUCCESS : HWA_HARDWARE_FAILURE;
}

} // namespace

HWA_STATUS _HwaKeltoReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return PhyAccess(handle, offset, value, true);
}

HWA_STATUS _HwaKeltoWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    // Passes the address of the by-value parameter, which is enough because the write only reads
    // through it.
    return PhyAccess(handle, offset, &value, false);
}

// Recognises a few special registers by PHY type and reduces the value to the part that counts.
// TRUE means the register was recognised, even where the value stays as it was; FALSE leaves the
// value untouched.
u8 _HwaKeltoFilterPhyRegisterValue(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = adapter != NULL ? HwOf(adapter) : NULL;
    if (hw == NULL || value == NULL) {
        return FALSE;
    }
    const vesk_phy_type type = hw->phy.type;
    if (type == vesk_phy_m88 && offset == 22) {
        *value &= 0xFF;
        return TRUE;
    }
    if (type == vesk_phy_m88 && offset == 29) {
        *value &= 0x3F;
        return TRUE;
    }
    if (type == vesk_phy_g129 && offset == 22) {
        return TRUE;
    }
    // Covers all other PHY types, including one not yet detected, since no detection is made here.
    // A value of 0x6020 becomes 0x301.
    if (type != vesk_phy_m88 && type != vesk_phy_g129 && offset == 31) {
        *value = static_cast<u16>(*value >> 5);
        return TRUE;
    }
    return FALSE;
}

HWA_STATUS _HwaKeltoReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 offset, u8* value) {
    vesk_hw* hw = HwOf(_HwaHandleToAdapterStructure(handle));
    if (hw == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Every shared-code failure is folded into the one SFP status, so a missing module and a bus
    // error look the same to the caller.
    return vesk_read_sfp_data_byte(hw, offset, value) == VESK_OK ? HWA_SUCCESS : HWA_SFP_EEPROM_ACCESS_FAILED;
}

HWA_STATUS _HwaKeltoWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 offset, u8 value) {
    vesk_hw* hw = HwOf(_HwaHandleToAdapterStructure(handle));
    if (hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return vesk_write_sfp_data_byte(hw, offset, value) == VESK_OK ? HWA_SUCCESS
                                                                  : HWA_SFP_EEPROM_ACCESS_FAILED;
}
