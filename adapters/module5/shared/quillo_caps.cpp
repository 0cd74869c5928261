// Capability discovery (see quillo_caps.h).
#include "quillo_caps.h"

#include <bit>

#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"
#include "quillo_aq_nvm.h"
#include "quillo_nvm.h"
#include "../quillo_osdep.h"
#include "quillo_regs.h"

namespace {

// Byte positions of a capability record.
constexpr u32 kIdByte = 0;
// The id fills bytes 0-1, the major revision is the single byte 2, and the three 32-bit values
// start at 4, 8 and 12. StoreRecord reads nothing past byte 15 of the 32.
constexpr u32 kMajorRevisionByte = 2;
constexpr u32 kNumberByte = 4;
constexpr u32 kLogicalIdByte = 8;
constexpr u32 kPhysicalIdByte = 12;

// The record count of a successful answer (descriptor bytes 20-23).
constexpr u32 kRecordCountByte = 20;

// Capability ids.
enum : u16 {
    kSwitchMode = 1,
    kManagementMode = 2,
    kNpar = 3,
    kOs2Bmc = 4,
    kValidFunctions = 5,
    kWolProxy = 8,
    kSrIov = 18,
    kVf = 19,
    kVqpool = 20,
    kEvb8021Qbg = 21,
    kEvb8021Qbh = 22,
    kVsi = 23,
    kDcb = 24,
    kFcoe = 33,
    kIscsi = 34,
    kRss = 64,
    kRxQueues = 65,
    kTxQueues = 66,
    kMsix = 67,
    kVfMsix = 68,
    kStreamsort = 69,
    kIeee1588 = 70,
    kIwarp = 81,
    kLedPin = 97,
    kSdpPin = 98,
    kMdio = 99,
    kWriteCsrProtection = 100,
    kCapability128 = 128,
    kFlex10 = 241,
    kCem = 242,
};

// Four ports at most; the second generation may say so in NVM module 0x48.
constexpr u32 kPorts = 4;
constexpr u8 kPortModeModule = 0x48;
constexpr u32 kPortModeByteOffset = 0x56;
// Bit 15 of the little-endian word, so it sits in the second byte read: bytes 00 80 make 0x8000
// and pass the test in CountPorts.
constexpr u16 kFourPortsBit = 0x8000;

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p: bytes 34 12 give 0x1234.
u16 Get16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
// Each byte is widened to u32 before its shift. Left as a byte it would be promoted to int, and a
// top byte of 0x80 or more shifted by 24 would run into the sign bit.
u32 Get32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// A flag the firmware switches on with number 1; any other number leaves it as it was.
void SetWhenOne(u8* flag, u32 number) {
    // Nothing here ever clears the flag, so a flag set by an earlier discovery into the same block
    // survives a later answer that reports 0.
    if (number == 1) {
        *flag = 1;
    }
}

// Decodes the record's fixed fields once, then lets the id decide what they mean. If an id occurs
// twice, plain values come from the later record, while flags set by either one stay set. Fields
// without a record in the answer keep what they held before.
void StoreRecord(quillo_hw* hw, quillo_capabilities* caps, const u8* record) {
    const u16 id = Get16(record + kIdByte);
    const u8 major = record[kMajorRevisionByte];
    const u32 number = Get32(record + kNumberByte);
    const u32 logical = Get32(record + kLogicalIdByte);
    const u32 physical = Get32(record + kPhysicalIdByte);
    const u32 c = QUILLO_DEBUG_CAPABILITIES;
    switch (id) {
    case kSwitchMode:
        caps->switch_mode = number;
        quillo_debug_print(hw, c, "HW Capability: Switch mode = %d\n", (int)number);
        break;
    case kManagementMode:
        caps->management_mode = number;
        // The logical id carries the MCTP protocols only from major revision 2 on. An older record
        // sets the field to 0, so no value from an earlier answer lingers.
        if (major >= 2) {
            caps->mng_protocols_over_mctp = logical;
            quillo_debug_print(hw, c, "HW Capability: Protocols over MCTP = %d\n", (int)logical);
        } else {
            caps->mng_protocols_over_mctp = 0;
        }
        quillo_debug_print(hw, c, "HW Capability: Management Mode = %d\n", (int)number);
        break;
    case kNpar:
        caps->npar_enable = number;
        quillo_debug_print(hw, c, "HW Capability: NPAR enable = %d\n", (int)number);
        break;
    case kOs2Bmc:
        caps->os2bmc = number;
        quillo_debug_print(hw, c, "HW Capability: OS2BMC = %d\n", (int)number);
        break;
    case kValidFunctions:
        caps->valid_functions = number;
        quillo_debug_print(hw, c, "HW Capability: Valid Functions = %d\n", (int)number);
        break;
    case kWolProxy:
        // These two go into quillo_hw itself and not into the capability block, so the device list
        // and the function list write the same fields and the list stored last wins. Both are cut
        // to 16 bits.
        hw->num_wol_proxy_filters = static_cast<u16>(number);
        hw->wol_proxy_vsi_seid = static_cast<u16>(logical);
        // Three independent bits, each written as 0 or 1, so unlike the SetWhenOne flags they can
        // go back to 0. A physical id of 5 (binary 101) gives APM 1, programming method 0 and
        // proxy 1.
        caps->apm_wol_support = (physical & 0x1) != 0 ? 1 : 0;
        caps->acpi_prog_method = (physical & 0x2) != 0 ? 1 : 0;
        caps->proxy_support = (physical & 0x4) != 0 ? 1 : 0;
        quillo_debug_print(hw, c, "HW Capability: WOL proxy filters = %d\n", (int)number);
        break;
    case kSrIov:
        SetWhenOne(&caps->sr_iov_1_1, number);
        quillo_debug_print(hw, c, "HW Capability: SR-IOV = %d\n", caps->sr_iov_1_1);
        break;
    case kVf:
        caps->num_vfs = number;
        caps->vf_base_id = logical;
        quillo_debug_print(hw, c, "HW Capability: VF count = %d\n", (int)number);
        quillo_debug_print(hw, c, "HW Capability: VF base_id = %d\n", (int)logical);
        break;
    case kVqpool:
        SetWhenOne(&caps->vmdq, number);
        quillo_debug_print(hw, c, "HW Capability: VQPOOL = %d\n", caps->vmdq);
        break;
    case kEvb8021Qbg:
        SetWhenOne(&caps->evb_802_1_qbg, number);
        quillo_debug_print(hw, c, "HW Capability: 802.1Qbg = %d\n", (int)number);
        break;
    case kEvb8021Qbh:
        SetWhenOne(&caps->evb_802_1_qbh, number);
        quillo_debug_print(hw, c, "HW Capability: 802.1Qbh = %d\n", (int)number);
        break;
    case kVsi:
        caps->num_vsis = number;
        quillo_debug_print(hw, c, "HW Capability: VSI count = %d\n", (int)number);
        break;
    case kDcb:
        // The traffic class map and maximum are taken only along with the flag; with any other
        // number all three fields keep their earlier values.
        if (number == 1) {
            caps->dcb = 1;
            caps->enabled_tcmap = logical;
            caps->maxtc = physical;
        }
        quillo_debug_print(hw, c, "HW Capability: DCB = %d\n", caps->dcb);
        quillo_debug_print(hw, c, "HW Capability: TC Mapping = %d\n", (int)logical);
        quillo_debug_print(hw, c, "HW Capability: TC Max = %d\n", (int)caps->maxtc);
        break;
    case kFcoe:
        SetWhenOne(&caps->fcoe, number);
        quillo_debug_print(hw, c, "HW Capability: FCOE = %d\n", caps->fcoe);
        break;
    case kIscsi:
        SetWhenOne(&caps->iscsi, number);
        quillo_debug_print(hw, c, "HW Capability: iSCSI = %d\n", caps->iscsi);
        break;
    case kRss:
        // The presence of the record is itself the flag: there is no test of the number, which is
        // the table size here. Streamsort below works the same way.
        caps->rss = 1;
        caps->rss_table_size = number;
        caps->rss_table_entry_width = logical;
        quillo_debug_print(hw, c, "HW Capability: RSS = %d\n", caps->rss);
        quillo_debug_print(hw, c, "HW Capability: RSS table size = %d\n", (int)number);
        quillo_debug_print(hw, c, "HW Capability: RSS table width = %d\n", (int)logical);
        break;
    case kRxQueues:
        caps->num_rx_qp = number;
        // The Rx and Tx records both write base_queue, so the later of the two decides it.
        // quillo_mark_tx_queue_disable adds the PF block's value to a queue number to get the
        // absolute queue.
        caps->base_queue = physical;
        quillo_debug_print(hw, c, "HW Capability: Rx QP = %d\n", (int)number);
        quillo_debug_print(hw, c, "HW Capability: base_queue = %d\n", (int)physical);
        break;
    case kTxQueues:
        caps->num_tx_qp = number;
        caps->base_queue = physical;
        quillo_debug_print(hw, c, "HW Capability: Tx QP = %d\n", (int)number);
        quillo_debug_print(hw, c, "HW Capability: base_queue = %d\n", (int)physical);
        break;
    case kMsix:
        caps->num_msix_vectors = number;
        quillo_debug_print(hw, c, "HW Capability: MSIX vector count = %d\n", (int)number);
        break;
    case kVfMsix:
        caps->num_msix_vectors_vf = number;
        quillo_debug_print(hw, c, "HW Capability: MSIX VF vector count = %d\n", (int)number);
        break;
    case kStreamsort:
        caps->stsr = 1;
        caps->stsr_filters_guaranteed = number;
        caps->stsr_filters_best_effort = logical;
        quillo_debug_print(hw, c, "HW Capability: Streamsort = 1\n");
        quillo_debug_print(hw, c, "HW Capability: Guaranteed STSR filters = %d\n", (int)number);
        break;
    case kIeee1588:
        SetWhenOne(&caps->ieee_1588, number);
        quillo_debug_print(hw, c, "HW Capability: IEEE 1588 = %d\n", caps->ieee_1588);
        break;
    case kIwarp:
        SetWhenOne(&caps->iwarp, number);
        quillo_debug_print(hw, c, "HW Capability: iWARP = %d\n", caps->iwarp);
        break;
    case kLedPin:
        // The pin number comes from the firmware and is used as an array index, so the bound keeps
        // the write inside led. A pin beyond it is logged but not stored.
        if (physical < QUILLO_CAPABILITY_PINS) {
            caps->led[physical] = 1;
        }
        quillo_debug_print(hw, c, "HW Capability: LED - PIN %d\n", (int)physical);
        break;
    case kSdpPin:
        // The same bound as for the LED pins, here guarding sdp.
        if (physical < QUILLO_CAPABILITY_PINS) {
            caps->sdp[physical] = 1;
        }
        quillo_debug_print(hw, c, "HW Capability: SDP - PIN %d\n", (int)physical);
        break;
    case kMdio:
        // Port number and mode are stored only when number is 1. The log lines print the stored
        // fields, so otherwise they show what was there before.
        if (number == 1) {
            caps->mdio_port_num = physical;
            caps->mdio_port_mode = logical;
        }
        quillo_debug_print(hw, c, "HW Capability: MDIO port number = %d\n", (int)caps->mdio_port_num);
        quillo_debug_print(hw, c, "HW Capability: MDIO port mode = %d\n", (int)caps->mdio_port_mode);
        break;
    case kWriteCsrProtection:
        // The number is the low half and the logical id the high half: 5 and 1 give 0x100000005.
        // The widening must come before the shift, because shifting a 32-bit value by 32 is
        // undefined. The log line shows only the low 16 bits.
        caps->wr_csr_prot = static_cast<u64>(number) | static_cast<u64>(logical) << 32;
        quillo_debug_print(hw, c, "HW Capability: wr_csr_prot = 0x%llX\n\n",
                           (unsigned long long)(caps->wr_csr_prot & 0xFFFF));
        break;
    case kCapability128:
        // The two bits are tested separately, so a number of 3 sets both fields, and a clear bit
        // leaves its field as it was.
        if ((number & 0x1) != 0) {
            caps->sec_rev_disabled = 1;
        }
        if ((number & 0x2) != 0) {
            caps->update_disabled = 1;
        }
        break;
    case kFlex10:
        // Revision 1 has a single yes/no number that sets both fields; other revisions give each
        // field its own bit. The number 2 therefore means capable but not enabled in revision 2,
        // and sets neither field in revision 1.
        if (major == 1) {
            if (number == 1) {
                caps->flex10_enable = 1;
                caps->flex10_capable = 1;
            }
        } else {
            if ((number & 0x1) != 0) {
                caps->flex10_enable = 1;
            }
            if ((number & 0x2) != 0) {
                caps->flex10_capable = 1;
            }
        }
        caps->flex10_mode = logical;
        caps->flex10_status = physical;
        quillo_debug_print(hw, c, "HW Capability: Flex10 mode = %d\n", (int)logical);
        quillo_debug_print(hw, c, "HW Capability: Flex10 status = %d\n", (int)physical);
        break;
    case kCem:
        SetWhenOne(&caps->mgmt_cem, number);
        quillo_debug_print(hw, c, "HW Capability: CEM = %d\n", caps->mgmt_cem);
        break;
    // An id without a case is skipped without an error, so a list with unfamiliar records still
    // has its other records stored.
    default:
        break;
    }
}

// Ports that are on (bit 0 of their configuration register clear, read through the firmware; a read that
// fails counts the port), and on the second generation four when the NVM's port-mode word says so.
u16 CountPorts(quillo_hw* hw) {
    u16 ports = 0;
    for (u32 i = 0; i < kPorts; i++) {
        // The read's status is dropped, so this starting 0 is what makes a failed read count as a
        // port that is on. Without it the test below would look at an indeterminate value.
        u64 value = 0;
        (void)quillo_aq_debug_read_register(hw, QUILLO_PRTGEN_CNF + 4 * i, &value, NULL);
        if ((value & 0x1) == 0) {
            ports++;
        }
    }
    // The order of the conditions matters: the NVM is acquired only on the second generation, and
    // the body runs only when it was granted. The release at the end of the body therefore pairs
    // with a successful acquire, whether or not the read works.
    if (hw->mac_type == QUILLO_MAC_G2 && quillo_acquire_nvm(hw, QUILLO_RESOURCE_READ) == QUILLO_STATUS_OK) {
        u8 word[2] = {0, 0};
        if (quillo_aq_read_nvm(hw, kPortModeModule, kPortModeByteOffset, sizeof word, word, TRUE, NULL) ==
                QUILLO_STATUS_OK &&
            (Get16(word) & kFourPortsBit) != 0) {
            // The NVM word can only replace the count with four. A clear bit or a failed read
            // leaves the count taken from the registers.
            ports = kPorts;
        }
        quillo_release_nvm(hw);
    }
    return ports;
}

} // namespace

// The caller must make sure that buffer really holds count records, as nothing here knows its
// size; quillo_aq_discover_capabilities cuts the count before calling.
void quillo_store_capabilities(quillo_hw* hw, const void* buffer, u32 count, u16 listType) {
    quillo_capabilities* caps = listType == QUILLO_AQC_LIST_DEV_CAPABILITIES    ? &hw->dev_caps
                                : listType == QUILLO_AQC_LIST_FUNC_CAPABILITIES ? &hw->func_caps
                                                                                : NULL;
    // An unknown list returns before anything in hw changes. A null buffer with a count of 0 is
    // accepted: no record is stored, but the ports and partitions are still worked out.
    if (caps == NULL || (buffer == NULL && count != 0)) {
        return;
    }
    const u8* records = static_cast<const u8*>(buffer);
    for (u32 i = 0; i < count; i++) {
        StoreRecord(hw, caps, records + i * QUILLO_CAPABILITY_RECORD_BYTES);
    }
    if (caps->fcoe != 0) {
        quillo_debug_print(hw, QUILLO_DEBUG_ALL, "device is FCoE capable\n");
    }
    // Cleared after the records are in, so code reading the block sees FCoE off whatever the
    // firmware reported; the log line above is the only trace of it.
    caps->fcoe = 0;

    hw->num_ports = CountPorts(hw);
    // Guards the two divisions below; with no port on, the partition fields keep their old values.
    if (hw->num_ports != 0) {
        // Partitions are numbered from 1: with 4 ports, PF 1 is in partition 0 + 1 = 1 and PF 5 in
        // 5 / 4 + 1 = 2.
        hw->partition_id = static_cast<u16>(hw->pf_id / hw->num_ports + 1);
        // valid_functions is a bit map with one bit per function, taken from the block just
        // stored. 0xFF on 4 ports gives 8 / 4 = 2; a remainder is dropped.
        hw->num_partitions = static_cast<u16>(std::popcount(caps->valid_functions) / hw->num_ports);
    }
}

quillo_status_code quillo_aq_discover_capabilities(quillo_hw* hw, void* buffer, u16 size, u16* neededSize,
                                                   u16 listType, quillo_asq_cmd_details* details) {
    // Without a buffer the records would have nowhere to go, and the answer would say nothing was read.
    if (buffer == NULL ||
        (listType != QUILLO_AQC_LIST_FUNC_CAPABILITIES && listType != QUILLO_AQC_LIST_DEV_CAPABILITIES)) {
        // This return leaves *neededSize untouched, so a caller must not read it after a
        // bad-parameter status.
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    // The list type is itself passed as the command to send, so the check above also limits which
    // commands can go out from here. The fill has to precede the flags, which are ORed onto its
    // defaults.
    quillo_fill_default_direct_cmd_desc(&desc, listType);
    desc.flags |= quillo_aq_buffer_flags(size, FALSE);
    // The descriptor is both request and answer: after the send, the data length is read from byte
    // 4 and the record count from byte 20 of the same desc.
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
    if (neededSize != NULL) {
        *neededSize = quillo_desc_get16(&desc, 4);
    }
    if (status == QUILLO_STATUS_OK) {
        // The count is the firmware's word: never more records than the buffer holds.
        const u32 count = quillo_desc_get32(&desc, kRecordCountByte);
        // Whole records only: a 100-byte buffer fits 100 / 32 = 3, and the last 4 bytes are
        // ignored.
        const u32 fits = size / QUILLO_CAPABILITY_RECORD_BYTES;
        quillo_store_capabilities(hw, buffer, count < fits ? count : fits, listType);
    }
    return status;
}
