// Internal wiring between the core files of the simulated host, beyond what hoststate.h offers every
// backend file: the machine as a shared object, the host schema, the simulated driver instance, the
// request trace, the debugger sink and the thread registry.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hoststate.h"
#include "hwahost/kdriver.h"

namespace hwasim {
class HostSchema;
}
namespace hwahost::kdrv {
class TraceRing;
}

namespace hwahost::backend {

// The machine in use as a shared object (loads lazily). Code that may block in a virtual wait keeps
// this copy for the duration, so that a reset on another thread cannot pull the clock away.
std::shared_ptr<hwasim::Machine> CurrentMachineShared();

// The machine in use when one is loaded, else null (never loads).
std::shared_ptr<hwasim::Machine> LoadedMachine();

// Installs a machine built by the test-control functions: every piece of host state is dropped,
// test switches (debugger capture, bugcheck recording) stay as they are.
void ReplaceMachine(std::shared_ptr<hwasim::Machine> machine);

// The host sections and keys of machine descriptions ([os], [user], [driver], ...).
const hwasim::HostSchema& HostSchemaForMachines();

// The simulated driver behind "\\.\HWA" (one instance per run of the service); it records its
// requests in the installed machine's trace ring.
std::shared_ptr<KernelEndpoint> NewHwaDriver(std::shared_ptr<hwasim::Machine> machine,
                                             std::shared_ptr<kdrv::TraceRing> trace);
// The running instance, or null when the service does not run.
std::shared_ptr<KernelEndpoint> RunningHwaDriver();

// Request trace (kdriver/trace.cpp). Every installed machine has a ring of its own (a new machine
// starts with an empty trace and sequence number 1); the ring is guarded by the machine's mutex.
struct InstalledTrace {
    std::shared_ptr<hwasim::Machine> machine; // null, with ring, when no machine is loaded
    std::shared_ptr<kdrv::TraceRing> ring;
};
InstalledTrace CurrentTrace(); // hoststate.cpp; never loads a machine
std::vector<RequestTraceEntry> TraceSnapshot();
void TraceClear(); // keeps the sequence numbers going

// Bugchecks recorded instead of aborting.
void SetRecordBugchecks(bool on);
bool RecordBugchecksRequested();
void AddBugcheck(std::string text);
std::vector<std::string> BugcheckSnapshot();
void ClearBugchecks();

// Debugger output sink (os.cpp).
void DebuggerWrite(std::string_view text);
void SetDebugCapture(bool on);
std::string TakeDebugCapture();
void ResetDebuggerSink(); // closes the sink file; the next write reopens it for the new machine

// Threads (thread.cpp) and their turns (turns.h).
class Turns;
// The turns of `machine` when it is the machine in use, else null (hoststate.cpp).
std::shared_ptr<Turns> CurrentTurns(const hwasim::Machine* machine);
// Parks the calling thread for good when thread::Terminate stopped it.
void ParkIfTerminated();
// Makes the calling thread a member of the current machine's turns (once per machine) and returns
// when it holds the turn. Every thread that makes host calls takes part; it leaves when it ends.
void EnsureThreadRegistered();
// For host code holding `machine`'s mutex: a point where the calling thread passes the turn on to
// another ready member after its slice (or at once, with `always`). Then release the mutex and call
// AwaitTurnIfPassed; true when there is a turn to wait for (false: that call would return at once).
bool TurnPointLocked(hwasim::Machine& machine, bool always = false);
void AwaitTurnIfPassed();
// Ends the sleeps on a machine that is being replaced.
void ThreadsOnReset(hwasim::Machine* oldMachine, Turns* oldTurns);

} // namespace hwahost::backend
