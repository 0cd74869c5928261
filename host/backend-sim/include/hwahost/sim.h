// Control of the simulated host, for tests, benchmarks and tools. Library code never includes it.
//
// The simulated host loads its machine lazily on the first host call, from the environment variable
// HWA_SIM_MACHINE (path of a machine file). With none configured it is an empty machine. Tests
// install a machine in-process with the functions below.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hwahost/kdriver.h"

namespace hwasim {
class Machine;
}

namespace hwahost::sim {

// Replace the current machine (and every piece of host state: handles, services, driver state,
// trace, recorded bugchecks) by the one described in a file, or by a description given as text whose
// relative paths resolve against baseDir. False with a message naming file, line and key on a bad
// description; the machine in use then stays as it was. The test switches below (debugger capture,
// bugcheck recording) keep their setting.
bool LoadMachineFile(const std::string& path, std::string* error);
bool LoadMachineText(std::string_view toml, const std::string& baseDir, std::string* error);
// Back to the state of a fresh process (no machine loaded yet; the next host call loads lazily);
// the test switches are off again. A machine file named by HWA_SIM_MACHINE that does not load ends
// the process (status 3) with its message on stderr, as no host call could report it.
void ResetHost();
// The machine in use (loads it lazily if needed). Never null: an empty machine when none is set.
hwasim::Machine& CurrentMachine();

// The simulated kernel driver's request trace.
std::vector<RequestTraceEntry> Trace();
void ClearTrace();

// How many threads the simulated host has started in this process (thread::Create), for tests that
// must know whether a case ran more than one thread.
std::uint64_t ThreadsStarted();
// How many thread handles are open now (thread::Create hands one out, CloseHandle takes it back).
std::size_t OpenThreadHandles();
// Thread starts that fail: after 'skip' more successful thread::Create calls, the next 'failures' ones
// fail as when the system has no room for another thread. (0, 0) clears a pending setting.
void FailThreadCreates(std::uint32_t skip, std::uint32_t failures);

// Debugger output: captured in memory while capture is on (instead of the configured sink).
void CaptureDebugOutput(bool on);
std::string TakeDebugOutput();

// Simulated bugchecks (a request naming an address outside every live mapping). By default the
// process aborts; with recording on, the request fails and the bugcheck is kept here.
void RecordBugchecks(bool on);
std::vector<std::string> Bugchecks();

// Writes what the simulated host keeps for the next run of a program on the machine (the service
// manager's services in state/scm.txt) now, as the end of the process, a reset or a simulated crash
// would; tests that read those files in the middle of a run call it first.
void SaveHostState();

// The calendar clock for one test: it reads `unixSeconds` now and moves on with virtual time, on this
// machine and on every machine a test installs after it (LoadMachineFile, LoadMachineText), until
// ClearCalendarTime or ResetHost; a machine then keeps the calendar its description gives. The
// diagnostics seed their random generator from this clock, so a test that sets it fixes their draws.
void SetCalendarTime(std::uint64_t unixSeconds);
void ClearCalendarTime();

// Puts the kernel service "HWA" into the running state without going through the service manager,
// so that "\\.\HWA" can be opened by tests of layers below library start.
void StartDriverServiceForTests();

} // namespace hwahost::sim
