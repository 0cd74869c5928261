// The 10-gigabit family's hardware checks (tundro_d_hw.h).
#include "tundro_d_hw.h"

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "device_i.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "../shared/tundro_phy.h"
#include "../shared/tundro_regs.h"
#include "../shared/tundro_t104.h"
#include "../shared/tundro_t105.h"
#include "tevodiag_frame.h"
#include "tevodiag_pattern.h"
#include "tevodiag_tsync.h"
#include "tevopacket.h"
#include "tundro_d.h"
#include "../tundro_i.h"
#include "../tundro_mactypes.h"

namespace {

// The boards with the tn PHY that carry a fan on SDP1 and a PHY that reports over-temperature.
constexpr u16 kFanDevice = TUNDRO_DEV_ID_T102_5;
constexpr u16 kPhySensorDevice = TUNDRO_DEV_ID_T102_11;

HWA_STATUS FifoFailed() {
    return _TevoMakeStatus(TEVO_STATUS_FIFO_TEST_FAILED);
}

HWA_STATUS FlashFailed() {
    return _TevoMakeStatus(TEVO_STATUS_FLASH_TEST_FAILED);
}

HWA_STATUS Overheated() {
    return _TevoMakeStatus(TEVO_STATUS_ADAPTER_OVERHEATED);
}

// Replaces both registers whole, with the same value, so that the receive and transmit buffers are
// never left in different ECC states between two steps of the test.
void SetEccControls(HWA_ADAPTER_HANDLE h, u32 value) {
    _HwaWriteMacReg(h, TUNDRO_RX_BUFFER_ECC_CTRL, value);
    _HwaWriteMacReg(h, TUNDRO_TX_BUFFER_ECC_CTRL, value);
}

// The status of the read is dropped. If nothing is stored the result is 0, a value the shorts test
// never writes, so it counts there as a mismatch; the second read of the ECC test expects 1 and
// fails on it too.
u32 ReadFifo(HWA_ADAPTER_HANDLE h, u32 dword) {
    u32 value = 0;
    (void)HwaReadFifo32(h, dword, &value);
    return value;
}

// The valid flash bank (EEC bit 25).
u32 ValidBank(HWA_TUNDRO_ADAPTER_INTERFACE* iface, HWA_ADAPTER_HANDLE h) {
    // The result is the masked bit, 0 or TUNDRO_EEC_SEC1VAL, not a bank number; compare it only
    // with another result of this function. The register offset comes from mvals, which the caller
    // must have checked for NULL.
    return _HwaReadMacReg(h, iface->hw.mvals->nvm_ctrl) & TUNDRO_EEC_SEC1VAL;
}

// One commit of the shadow RAM into the flash by the generation's own way.
s32 CommitShadowRam(HWA_TUNDRO_ADAPTER_INTERFACE* iface, bool fromT105) {
    return fromT105 ? tundro_update_flash_t105(&iface->hw) : tundro_update_flash_t104(&iface->hw);
}

} // namespace

// ---- packet buffers
// -----------------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The three stages run in order and the first failure ends the test with its own status. The
    // ECC stage comes last and begins by resetting the adapter.
    HWA_STATUS status = _TevoGenericTestFifo(node, stop);
    u32 unused = 0;
    if (status == HWA_SUCCESS) {
        status = _TevoTundroTestFifoMemoryShorts(node, &unused);
    }
    if (status == HWA_SUCCESS) {
        status = _TevoTundroTestFifoEcc(node, &unused);
    }
    return status;
}

HWA_STATUS _TevoTundroTestFifoMemoryShorts(TEVO_ADAPTER_NODE* node, u32* value) {
    (void)value;
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "Starting memory shorts test. Writing 0x1, 0x10, 0x100 etc to each "
                        "memory DWORD and reading it back.\n");
    HWA_STATUS result = HWA_SUCCESS;
    // The FIFO size is in bytes and the FIFO is addressed by DWORD: 0x10000 bytes give offsets 0
    // to 0x3FFF.
    const u32 dwords = HwaGetFifoSize(h) / 4;
    for (u32 dword = 0; dword < dwords && result == HWA_SUCCESS; dword++) {
        for (u32 j = 0; j < TEVO_TUNDRO_SHORTS_VALUES; j++) {
            // A single bit, moved up four places each time. If bits 0 and 4 were shorted, writing
            // 0x1 could read back as 0x11. Each value is read back before the next is written, so
            // the check concerns the bits inside one DWORD.
            const u32 written = 1u << (4 * j);
            (void)HwaWriteFifo32(h, dword, written);
            const u32 read = ReadFifo(h, dword);
            if (read != written) {
                HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                    " Error: Expected 0x%08x but read 0x%08X from DWORD offset %d in FIFO\n",
                                    written, read, static_cast<int>(dword));
                result = FifoFailed();
                // Leaves only the inner loop; the outer one stops because result is no longer
                // success, so just the first bad DWORD is reported.
                break;
            }
        }
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Completed memory shorts test\n");
    return result;
}

HWA_STATUS _TevoTundroTestFifoEcc(TEVO_ADAPTER_NODE* node, u32* value) {
    (void)value;
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)HwaResetAdapter(h);
    // This MAC type reports success without the ECC steps, but only after the reset above has been
    // requested, so the reset is part of the test on every generation.
    if (_TevoTundroMacTypeOf(node) == HWA_TUNDRO_MAC_T101) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Starting ECC test.\n");
    HWA_STATUS result = HWA_SUCCESS;
    const u32 dwords = HwaGetFifoSize(h) / 4;
    // Only one DWORD in each stride is tested, as every sample costs two settling delays.
    for (u32 dword = 0; dword < dwords; dword += TEVO_TUNDRO_ECC_DWORD_STRIDE) {
        // The 1 has to be written with the controls off. Once they are on, the same DWORD must
        // read 0, which shows that the checking takes effect; on a later pass this line also
        // guarantees the off state before the write.
        SetEccControls(h, 0);
        (void)HwaWriteFifo32(h, dword, 1);
        SetEccControls(h, TUNDRO_BUFFER_ECC_ON);
        // The new control value needs time to take effect; reading at once could still show the
        // behaviour of the previous setting.
        HwaDelayMicroseconds(TEVO_TUNDRO_ECC_SETTLE_US);
        u32 read = ReadFifo(h, dword);
        if (read != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                " Error (ECC on): Expected 0 but read 0x%08X from DWORD offset %d in FIFO\n",
                                read, static_cast<int>(dword));
            result = FifoFailed();
            // A break instead of a return, so that the controls are cleared after the loop on this
            // path as well.
            break;
        }
        // With the controls off again the 1 must reappear. This proves that the 0 read before came
        // from the ECC setting and not from a write that never reached the memory.
        SetEccControls(h, 0);
        HwaDelayMicroseconds(TEVO_TUNDRO_ECC_SETTLE_US);
        read = ReadFifo(h, dword);
        if (read != 1) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                " Error (ECC on): Expected 1 but read 0x%08X from DWORD offset %d in FIFO\n",
                                read, static_cast<int>(dword));
            result = FifoFailed();
            break;
        }
    }
    // A failure while the controls were set must not leave the buffers reading 0 for the traffic after it.
    SetEccControls(h, 0);
    return result;
}

// ---- fan and thermal sensor
// ---------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestFanFailure(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Both conditions must hold before ESDP is touched, since SDP1 is taken as a fan line on this
    // board alone; other adapters get "not implemented" with their pins unchanged.
    if (iface->hw.phy.type != tundro_phy_tn || node->PciDevice.DeviceId != kFanDevice) {
        return HWA_NOT_IMPLEMENTED;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    u32 esdp = _HwaReadMacReg(h, TUNDRO_ESDP);
    // The fan's failure line is SDP1: while the pin is driven it shows what was written, not the fan.
    if ((esdp & TUNDRO_ESDP_SDP1_DIR) != 0) {
        // Only the direction bit is cleared, so the other pins keep their setup. SDP1 remains an
        // input afterwards, and the register is read again because the first value showed the
        // driven level.
        _HwaWriteMacReg(h, TUNDRO_ESDP, esdp & ~TUNDRO_ESDP_SDP1_DIR);
        esdp = _HwaReadMacReg(h, TUNDRO_ESDP);
    }
    // A high level on the pin means that the fan has failed.
    return (esdp & TUNDRO_ESDP_SDP1) != 0 ? _TevoMakeStatus(TEVO_STATUS_FAN_FAILED) : HWA_SUCCESS;
}

HWA_STATUS _TevoTundroTestThermalSensor(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The PHY type selects the source of the verdict: the fan line or the PHY's own alarm on the
    // tn boards, the adapter's overheating query on the two internal copper types. "Not
    // implemented" means that no verdict was possible, not that the adapter is cool.
    switch (iface->hw.phy.type) {
    case tundro_phy_tn:
        if (node->PciDevice.DeviceId == kFanDevice) {
            return TevoTestFanFailure(node);
        }
        if (node->PciDevice.DeviceId == kPhySensorDevice) {
            // Any result other than success counts as overheated, so an error from the check is
            // reported the same way as a real alarm.
            return tundro_tn_check_overtemp(&iface->hw) != TUNDRO_SUCCESS ? Overheated() : HWA_SUCCESS;
        }
        return HWA_NOT_IMPLEMENTED;
    case tundro_phy_copper_int:
    case tundro_phy_t106_fw: {
        u8 overheated = 0;
        // Unlike the tn case, a query that fails is not taken for overheating.
        if (HwaCheckOverheating(node->AdapterHandle, &overheated) != HWA_SUCCESS) {
            return HWA_NOT_IMPLEMENTED;
        }
        return overheated == 1 ? Overheated() : HWA_SUCCESS;
    }
    default:
        return HWA_NOT_IMPLEMENTED;
    }
}

// ---- shadow RAM
// ---------------------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestShadowRam(TEVO_ADAPTER_NODE* node) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    // mvals supplies the register offset that ValidBank reads, so it is required here in addition
    // to the interface.
    if (iface == NULL || iface->hw.mvals == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const bool fromT105 = _HwaTundroMacHas(_TevoTundroMacTypeOf(node), HWA_TUNDRO_CAP_T105_CLASS) != FALSE;
    if (!fromT105) {
        // A commit still under way, or one that failed earlier, would blur the result of the
        // commits below, so its end is awaited first.
        if (tundro_poll_flash_update_done_t104(&iface->hw) != TUNDRO_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Shadow RAM test failed: Previous ShadowRAM commit failed!\n");
            return FlashFailed();
        }
    } else {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Shadow RAM test: Verifying firmware status.");
        // Starts as corrupted, so a query that succeeds without storing an answer still fails the
        // test.
        u32 corrupted = 1;
        if (HwaGetFirmwareStatus(h, &corrupted) != HWA_SUCCESS || corrupted != 0) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "Shadow RAM test failed: Flash not present or not valid!\n");
            return FlashFailed();
        }
    }
    // The starting bank must be read before the first commit, as both later checks compare against
    // it. Each commit is expected to switch banks: a bit that starts clear must be set after the
    // first and clear again after the second. A passing run therefore writes the flash twice and
    // ends on the bank it began with.
    const u32 bank = ValidBank(iface, h);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Shadow RAM test: Commiting Shadow RAM for the first time.\n");
    if (CommitShadowRam(iface, fromT105) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Shadow RAM test failed: First Shadow RAM commit failed!\n");
        return FlashFailed();
    }
    // A commit that leaves the bank where it was wrote nothing the next power-on would load.
    if (ValidBank(iface, h) == bank) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Shadow RAM test failed: Shadow RAM bank haven't changed for first commit!\n");
        return FlashFailed();
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE,
                        "Shadow RAM test: Commiting Shadow RAM for the second time.\n");
    if (CommitShadowRam(iface, fromT105) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Shadow RAM test failed: Second Shadow RAM commit failed!\n");
        return FlashFailed();
    }
    // The test is the reverse of the first one: after two switches the bank must equal the
    // starting one, and a difference means that the second commit did not switch.
    if (ValidBank(iface, h) != bank) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Shadow RAM test failed: Shadow RAM bank haven't changed for second commit!\n");
        return FlashFailed();
    }
    return HWA_SUCCESS;
}

// ---- DMA coalescing
// -----------------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestDmac(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_TevoMakeStatus(TEVO_STATUS_DMAC_TEST_FAILED); // its text is registered before any run
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    // Autonegotiation is off and the speed is forced to 10 gigabit in MAC loopback, so the run
    // needs neither a cable nor a link partner.
    HWA_LINK_SETTINGS link{};
    link.Size = HWA_LINK_SETTINGS_SIZE;
    link.AutoNegEnabled = 0;
    link.AutoNegAdvertisedSpeedDuplex = HWA_LINK_10G_FULL;
    link.ForcedSpeedDuplex = HWA_LINK_10G_FULL;
    link.LoopbackMode = HWA_LOOPBACK_MAC;

    // Read once, before anything is changed: the value supplies both the watchdog field for the
    // pacing and the bits to be preserved when coalescing is enabled.
    const u32 dmacr = _HwaReadMacReg(h, TUNDRO_DMACR);
    TEVO_TXRX_PARAMETERS params{};
    params.PacketsToSend = TEVO_TUNDRO_DMAC_PACKETS;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_8023, TEVO_PAYLOAD_INCREMENTING);
    params.IgnoreLinkStatus = TRUE;
    // An adapter reset puts DMACR back to its reset value: the frames would go out without coalescing and
    // the test would pass without testing it. The adapter is started for the frames, not reset.
    params.DontResetAdapter = TRUE;
    // The gap between packets follows the watchdog time already configured in DMACR, scaled from
    // register units to microseconds; a field of 0 gives a pacing value of 0.
    params.PacketPacingMicrosecondValue =
        (dmacr & TUNDRO_DMACR_WATCHDOG_MASK) * TEVO_TUNDRO_DMAC_PACING_US_PER_UNIT;
    // The enable bit is merged into the value read earlier, so the watchdog setting that the
    // pacing was derived from stays in force. This must come before the transmit call, which sends
    // the frames.
    _HwaWriteMacReg(h, TUNDRO_DMACR, dmacr | TUNDRO_DMACR_ENABLE);
    // The slot has no stop flag of its own, so the transmit test gets a local one that nothing
    // here sets.
    s32 stop = 0;
    return TevoTestTransmit(node, &params, &link, NULL, 0, NULL, &stop);
}

// ---- time sync
// ----------------------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestTimeSync(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Declared at function level because linkSettings may be pointed at it and must stay valid
    // through the generic test.
    HWA_LINK_SETTINGS defaults{};
    // Settings from the caller are passed on untouched, loopback mode included; a loopback is
    // chosen only when there are none.
    if (linkSettings == NULL) {
        if (_TevoGetDefaultLinkSettings(node, &defaults) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Unable to get link settings!\n");
            return _TevoMakeStatus(TEVO_STATUS_TIMESYNC_TEST_FAILED);
        }
        const u32 phy = iface->hw.phy.type;
        // Transceiver loopback is preferred, but only on the two backplane PHY types named here.
        // If such a port does not support it, the next branch can still choose PHY loopback, which
        // is ruled out for the m88 PHY.
        if (TevoIsTestSupported(node, TEVO_TEST_TRANSCEIVER_LOOPBACK) &&
            (phy == tundro_phy_t106_kr || phy == tundro_phy_t106_kx4)) {
            defaults.LoopbackMode = HWA_LOOPBACK_TRANSCEIVER;
        } else if (TevoIsTestSupported(node, TEVO_TEST_PHY_LOOPBACK) && phy != tundro_phy_m88) {
            defaults.LoopbackMode = HWA_LOOPBACK_PHY;
        } else {
            // The test sends its stamped frames to itself. Without a loop of its own the port would send
            // them to the link partner, which does not send them back, and a healthy port would fail: the
            // test mode is not supported, as for any test whose frames cannot come back. A caller with a
            // loop plug passes link settings that say so.
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                                "TimeSync test: the port has no loopback for time-stamped frames.\n");
            return _TevoMakeStatus(TEVO_STATUS_TEST_MODE_NOT_SUPPORTED);
        }
        linkSettings = &defaults;
    }
    return _TevoGenericTestTimeSync(node, params, linkSettings, stop);
}

// ---- NVM autoload
// -------------------------------------------------------------------------------------------

HWA_STATUS _TevoTundroTestNvmAutoload(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop) {
    (void)stop;
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL || iface->hw.mvals == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The expected register values below apply to this MAC type only, so the others are turned
    // away before any register is read.
    if (_TevoTundroMacTypeOf(node) != HWA_TUNDRO_MAC_T106_X) {
        return _TevoMakeStatus(TEVO_STATUS_TEST_NOT_SUPPORTED);
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    const u32 fwsm = _HwaReadMacReg(h, iface->hw.mvals->fw_status);
    // Only the autoload field is compared and the rest of the register is ignored; the message
    // prints the whole value to help diagnosis.
    if ((fwsm & TUNDRO_FW_STATUS_AUTOLOAD_MASK) != TUNDRO_FW_STATUS_VALID) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "FWSM register autoload failed! Read: 0x%08x!\n", fwsm);
        return _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
    }
    const u32 resets = _HwaReadMacReg(h, TUNDRO_FW_APPLY_COUNTER);
    // The count must match exactly, so zero fails just as a higher number does. The test only
    // reads and does not reset the firmware itself: its result depends on what happened to the
    // adapter beforehand. Both failures share one status, and the debug text tells them apart.
    if (resets != TEVO_TUNDRO_AUTOLOAD_FW_RESETS) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "FWRESETCNT register autoload failed! Expected 1, Read: 0x%08x!\n", resets);
        return _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
    }
    return HWA_SUCCESS;
}
