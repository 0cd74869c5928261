// The 40-gigabit family's hardware self tests: the EEPROM test (the shared code's NVM check under the
// Tools admin queue and flash ownership), the register test (the shared code's walk through the BAR, the
// interrupt throttling registers through the admin queue's debug commands, the external PHY's registers)
// and the MSI and MSI-X interrupt tests.
//
// Diagnostics-layer code (quillo_d.h binds it).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_pattern.h"

// The PHY register test's entries: at most this many per board.
#define TEVO_QUILLO_PHY_TEST_ENTRIES 20u
// The save area of the MSI-X table.
#define TEVO_QUILLO_MSIX_SAVE_BYTES 2048u
// The wait after the interrupt registers are written.
#define TEVO_QUILLO_INTERRUPT_SETTLE_MS 10u
// The value of a failing-register output when every register passed.
#define TEVO_QUILLO_ALL_REGISTERS_PASSED 0xFFFFFFFFu

// 0, or 0xC86B8006 when the Tools admin queue or the flash cannot be had or the NVM check fails. Leaves
// the adapter stopped.
HWA_STATUS _TevoQuilloTestEeprom(TEVO_ADAPTER_NODE* node);
// The BAR walk, then (with the admin queue running) the admin-queue test, then the PHY registers. 0 with
// *failingRegister 0xFFFFFFFF; 0xC86B8001 at the first part that fails. Leaves the adapter stopped.
HWA_STATUS _TevoQuilloTestAdapterRegisters(TEVO_ADAPTER_NODE* node, u32* failingRegister,
                                           TEVO_STOP_FLAG stop);
// Each interrupt throttling register 0 written with the patterns through the admin queue and read back
// through it; the value found is written back through the BAR. 0 or 0xC86B8001.
HWA_STATUS _TevoQuilloTestRegistersViaAq(TEVO_ADAPTER_NODE* node);
// The external PHY's registers of the board (none on most boards: 0) with the PHY interface taken from
// the firmware; the interface is always released. 0 or 0xC86B8001.
HWA_STATUS _TevoQuilloTestPhyRegisters(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// One PHY test entry: MMD `device`, `reg`, the masked value expected, the mask, the value written and
// whether to write (save, write, check, restore) or only check.
TEVO_REGISTER_TEST_ENTRY* _TevoQuilloMakeRegisterTestEntry(u32 device, u32 reg, u32 expected, u32 mask,
                                                           u32 written, BOOLEAN write,
                                                           TEVO_REGISTER_TEST_ENTRY* entry);
// The PHY test entries of a board, into `entries` (TEVO_QUILLO_PHY_TEST_ENTRIES); their number.
u32 _TevoQuilloPhyTestEntries(u16 deviceId, TEVO_REGISTER_TEST_ENTRY* entries);
// The software interrupt delivered as MSI: 0, or 0xC86B8002 (also without an MSI target). The PCI
// interrupt configuration is restored and the adapter stopped.
HWA_STATUS _TevoQuilloTestAdapterInterrupt(TEVO_ADAPTER_NODE* node);
// Every enabled MSI-X vector must deliver its message once its interrupt is triggered: 0 or 0xC86B8002;
// 0xC86A2026 without MSI-X vectors. The MSI-X table and the interrupt mode are restored.
HWA_STATUS _TevoQuilloTestAdapterMsiXInterrupts(TEVO_ADAPTER_NODE* node);
