// PCI configuration space: the offsets and bits the library and the family modules use, each named once.
//
// Offsets are byte offsets into a function's configuration space (into the capability structure for
// the capability registers); the comment gives the register's width. Bit values are written as they
// stand in their register. The dword routines of the platform layer take a dword index: pass
// HWA_PCI_DWORD(offset), and HWA_PCI_BYTE_SHIFT(offset) is where a narrower register sits inside its dword.
#pragma once

#define HWA_PCI_DWORD(offset) ((offset) / 4u)
#define HWA_PCI_BYTE_SHIFT(offset) (((offset) % 4u) * 8u)

// What a read of a function that no longer answers gives (its BARs gone, or the function off the bus): all
// ones, at every width. A family checks for it where one of its registers cannot read all ones.
#define HWA_PCI_NO_ANSWER_DWORD 0xFFFFFFFFu
#define HWA_PCI_NO_ANSWER_BYTE 0xFFu

// ---- header, common to every header type ------------------------------------------------------------
#define HWA_PCI_VENDOR_ID 0x00u                     // 16 bits; 0xFFFF: no function
#define HWA_PCI_DEVICE_ID 0x02u                     // 16 bits
#define HWA_PCI_COMMAND 0x04u                       // 16 bits
#define HWA_PCI_COMMAND_IO 0x0001u                  // I/O space decoding
#define HWA_PCI_COMMAND_MEMORY 0x0002u              // memory space decoding
#define HWA_PCI_COMMAND_MASTER 0x0004u              // bus mastering
#define HWA_PCI_COMMAND_INVALIDATE 0x0010u          // memory write and invalidate
#define HWA_PCI_COMMAND_INTX_DISABLE 0x0400u        // legacy interrupts off
#define HWA_PCI_STATUS 0x06u                        // 16 bits
#define HWA_PCI_STATUS_CAP_LIST 0x0010u             // the capability list at HWA_PCI_CAPABILITY_LIST is valid
#define HWA_PCI_REVISION_ID 0x08u                   // 8 bits
#define HWA_PCI_CLASS_PROG 0x09u                    // 8 bits, programming interface
#define HWA_PCI_CLASS_DEVICE 0x0Au                  // 8 bits, sub-class
#define HWA_PCI_CLASS_BASE 0x0Bu                    // 8 bits, base class
#define HWA_PCI_BASE_CLASS_NETWORK 0x02u
#define HWA_PCI_BASE_CLASS_BRIDGE 0x06u
#define HWA_PCI_HEADER_TYPE 0x0Eu                   // 8 bits
#define HWA_PCI_HEADER_TYPE_LAYOUT 0x7Fu            // the header layout:
#define HWA_PCI_HEADER_TYPE_NORMAL 0x00u            //   an endpoint
#define HWA_PCI_HEADER_TYPE_BRIDGE 0x01u            //   a PCI-to-PCI bridge
#define HWA_PCI_HEADER_TYPE_MULTI_FUNCTION 0x80u    // function 0 of a device with more functions
#define HWA_PCI_BASE_ADDRESS_0 0x10u                // 32 bits each, six of them in an endpoint's header
#define HWA_PCI_BASE_ADDRESS_COUNT 6u
#define HWA_PCI_BASE_ADDRESS_SPACE_IO 0x01u         // bit 0: an I/O register
#define HWA_PCI_BASE_ADDRESS_MEM_TYPE 0x06u         // bits 2:1 of a memory register:
#define HWA_PCI_BASE_ADDRESS_MEM_TYPE_64 0x04u      //   a 64-bit register pair
#define HWA_PCI_BASE_ADDRESS_FLAGS 0x0Fu            // the flag bits below the address
#define HWA_PCI_BASE_ADDRESS_IO_FLAGS 0x03u         // the flag bits below an I/O address
#define HWA_PCI_SUBSYSTEM_VENDOR_ID 0x2Cu           // 16 bits
#define HWA_PCI_SUBSYSTEM_ID 0x2Eu                  // 16 bits
#define HWA_PCI_CAPABILITY_LIST 0x34u               // 8 bits, offset of the first capability (0: none)
#define HWA_PCI_INTERRUPT_LINE 0x3Cu                // 8 bits

// The header proper; the device-specific part follows up to 256 bytes.
#define HWA_PCI_HEADER_BYTES 64u
#define HWA_PCI_HEADER_DWORDS 16u
#define HWA_PCI_CONFIG_SPACE_BYTES 256u
#define HWA_PCI_CONFIG_SPACE_DWORDS 64u

// ---- header type 1 (PCI-to-PCI bridge) --------------------------------------------------------------
#define HWA_PCI_PRIMARY_BUS 0x18u                   // 8 bits
#define HWA_PCI_SECONDARY_BUS 0x19u                 // 8 bits, the bus behind the bridge

// ---- capability list ---------------------------------------------------------------------------------
#define HWA_PCI_CAP_LIST_ID 0x00u                   // 8 bits, within a capability
#define HWA_PCI_CAP_LIST_NEXT 0x01u                 // 8 bits, offset of the next capability (0: the last)

#define HWA_PCI_CAPABILITY_MSI 0x05u
#define HWA_PCI_CAPABILITY_PCIX 0x07u
#define HWA_PCI_CAPABILITY_PCI_EXPRESS 0x10u
#define HWA_PCI_CAPABILITY_MSIX 0x11u

// ---- MSI-X capability (offsets within the capability) ----------------------------------------------------
#define HWA_PCI_MSIX_TABLE_OFFSET 0x04u             // 32 bits: the table's offset in its BAR and the BAR
#define HWA_PCI_MSIX_BIR_MASK 0x07u                 // bits 2:0, the BAR indicator (0 to 5)

// ---- power management capability (offsets within the capability) -------------------------------------
#define HWA_PCIPM_CONTROL_STATUS_OFFSET 0x04u       // 16 bits
#define HWA_PMCSR_POWER_STATE_MASK 0x0003u          // D0 to D3

// ---- PCI-X capability (offsets within the capability) ----------------------------------------------------
#define HWA_PCIX_COMMAND_OFFSET 0x02u               // 16 bits
#define HWA_PCIX_COMMAND_MMRBC_MASK 0x000Cu         // maximum memory read byte count
#define HWA_PCIX_COMMAND_MMRBC_SHIFT 2
#define HWA_PCIX_STATUS_OFFSET 0x04u                // 32 bits
#define HWA_PCIX_STATUS_DMMRBC_MASK 0x00600000u     // designed maximum memory read byte count
#define HWA_PCIX_STATUS_DMMRBC_SHIFT 21
#define HWA_PCIX_MMRBC_2K 2u                        // byte-count codes of both fields
#define HWA_PCIX_MMRBC_4K 3u

// ---- PCI Express capability (offsets within the capability) -----------------------------------------------
// HWA_PCIEXP_CAP_REG_SET (pciexp_i.h) lays out its first 28 bytes.
#define HWA_PCIEXP_DEVICE_CONTROL_OFFSET 0x08u      // 16 bits
#define HWA_DEVCTL_MAX_PAYLOAD_MASK 0x00E0u         // Max Payload Size
#define HWA_PCIEXP_LINK_STATUS_OFFSET 0x12u         // 16 bits
#define HWA_LNKSTA_SPEED_MASK 0x000Fu               // current link speed
#define HWA_LNKSTA_WIDTH_MASK 0x03F0u               // negotiated link width
#define HWA_LNKSTA_WIDTH_SHIFT 4
#define HWA_PCIEXP_SLOT_CAPABILITIES_OFFSET 0x14u   // 32 bits
#define HWA_SLOTCAP_POWER_CONTROLLER 0x00000002u
#define HWA_SLOTCAP_POWER_INDICATOR 0x00000010u
#define HWA_SLOTCAP_HOTPLUG_CAPABLE 0x00000040u
#define HWA_SLOTCAP_SLOT_NUMBER_SHIFT 19            // physical slot number, bits 31:19
#define HWA_SLOTCAP_SLOT_NUMBER_MASK 0x1FFFu
#define HWA_PCIEXP_SLOT_CONTROL_OFFSET 0x18u        // 16 bits
#define HWA_SLOTCTL_HOTPLUG_INTERRUPT_ENABLE 0x0020u
#define HWA_SLOTCTL_POWER_INDICATOR_MASK 0x0300u
#define HWA_SLOTCTL_POWER_INDICATOR_BLINK 0x0200u
#define HWA_SLOTCTL_POWER_INDICATOR_OFF 0x0300u
#define HWA_SLOTCTL_POWER_OFF 0x0400u               // power controller: off
#define HWA_PCIEXP_SLOT_STATUS_OFFSET 0x1Au         // 16 bits
#define HWA_SLOTSTS_PRESENCE_DETECT 0x0040u

// ---- SR-IOV extended capability (the gigabit g125 keeps it at 0x160) -------------------------------------
#define HWA_PCI_EXT_CAP_ID_SRIOV 0x0010u            // low 16 bits of the capability header
#define HWA_PCI_EXT_CAP_ID_MASK 0x0000FFFFu
#define HWA_SRIOV_CONTROL_VF_ENABLE 0x00000001u     // SR-IOV control bit 0
#define HWA_SRIOV_CONTROL_VF_MSE 0x00000008u        // bit 3: VF memory space enable
#define HWA_SRIOV_CONTROL_ARI_HIERARCHY 0x00000010u // bit 4: ARI capable hierarchy
#define HWA_SRIOV_TOTAL_VFS_SHIFT 16                // TotalVFs in bits 31:16 of the dword at +0x0C
#define HWA_SRIOV_NUM_VFS_MASK 0x0000000Fu          // the NumVFs bits the gigabit family uses (15 VFs at most)
#define HWA_SRIOV_FIRST_VF_OFFSET_MASK 0x0000FFFFu  // dword at +0x14: First VF Offset, VF Stride in 31:16
#define HWA_SRIOV_VF_STRIDE_SHIFT 16
#define HWA_SRIOV_PAGE_SHIFT 12                     // System Page Size counts 4 KB pages
#define HWA_PCI_BAR_FLAGS_LOW 0x07u                 // the low bits the VF windows drop from a VF BAR

// ---- configuration mechanism #1 (I/O ports) ---------------------------------------------------------------
#define HWA_PCI_CONFIG_ADDRESS_PORT 0xCF8u          // 32 bits, laid out as below
#define HWA_PCI_CONFIG_ADDRESS_ENABLE 0x80000000u
#define HWA_PCI_CONFIG_ADDRESS_BUS_SHIFT 16         // bits 23:16
#define HWA_PCI_CONFIG_ADDRESS_DEVICE_SHIFT 11      // bits 15:11
#define HWA_PCI_CONFIG_ADDRESS_FUNCTION_SHIFT 8     // bits 10:8; bits 7:2 the dword, bits 1:0 zero
#define HWA_PCI_CONFIG_DATA_PORT 0xCFCu             // 32 bits
