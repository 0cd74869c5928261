// The 40-gigabit family's NVM and firmware-interface tests: the shadow-RAM test (two commits, each of which
// must make the other flash bank the valid one), the NVM autoload check after a global reset (the
// registers the NVM's autoload structures program against the values the NVM holds) and the admin-queue
// test (the firmware version, then two rounds of loopback commands echoed as events).
//
// Diagnostics-layer code (quillo_d.h binds the shadow-RAM test; the other two are called directly).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Shadow-RAM words that point at the autoload structures: the one a global reset applies, the one a core
// reset applies.
#define TEVO_QUILLO_AUTOLOAD_GLOBAL_POINTER 0x3Bu
#define TEVO_QUILLO_AUTOLOAD_CORE_POINTER 0x3Cu
// Up to this many registers may differ from the NVM (registers the hardware or the firmware changes on its
// own after the autoload) before the autoload check fails.
#define TEVO_QUILLO_AUTOLOAD_MISMATCHES_ALLOWED 24u

// The admin-queue test: the loopback command, the queue's size, the rounds (round n sends 2n commands,
// each with n in its cookie), and the wait for each echo (the queue looked at every 100 ms).
#define TEVO_QUILLO_AQ_LOOPBACK_OPCODE 0x0803u
#define TEVO_QUILLO_AQ_TEST_ENTRIES 2u
#define TEVO_QUILLO_AQ_TEST_PHASES 2u
#define TEVO_QUILLO_AQ_TEST_COMMANDS_PER_PHASE 2u
#define TEVO_QUILLO_AQ_EVENT_TIMEOUT_MS 80000u

// Commits the shadow RAM twice; the valid bank must change with each commit and end as it started. 0, or
// 0xC86B8015 "The flash test failed" at the first step that fails (the line printed tells which); the
// flash then holds whichever complete bank the last good commit left valid.
HWA_STATUS _TevoQuilloTestShadowRam(TEVO_ADAPTER_NODE* node);
// A global reset, then the check of the structure it applies. The reset's failure, or the check's result.
HWA_STATUS _TevoQuilloTestResetAndCheckNvmAutoLoad(HWA_ADAPTER_HANDLE handle);
// The structure the reset type applies: 5 (global) word 0x3B's, 6 (core) word 0x3C's; 1 for other types.
HWA_STATUS _TevoQuilloVerifyNvmAutoLoad(HWA_ADAPTER_HANDLE handle, u32 resetType);
// The registers the structure behind `pointerWord` programs against the values it holds: 0 with up to 24
// registers differing, 0xC86B8032 "NVM Auto-load test failed" with more; the pointer word's read failure.
HWA_STATUS _TevoQuilloVerifyNvmAutoLoadModule(HWA_ADAPTER_HANDLE handle, u32 pointerWord);
// The firmware version through a fresh two-entry queue, then the loopback rounds, each on a fresh queue:
// every command must be sent and echoed (opcode 0x0803, return 0, the round in cookie low). 0 or
// 0xC86A0A02 "Admin Queue command failed". Ends with the queue shut down and the adapter reset (which brings
// the queue back as the adapter had it).
HWA_STATUS _TevoQuilloTestAdminQueue(HWA_ADAPTER_HANDLE handle);
