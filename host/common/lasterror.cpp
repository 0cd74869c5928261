// The per-thread last-error number of the simulated host.
#include "hoststate.h"

namespace hwahost {
namespace {
thread_local Win32Error t_lastError = kErrorSuccess;
}

namespace backend {
void SetLastErrorValue(Win32Error e) {
    t_lastError = e;
}
Win32Error LastErrorValue() {
    return t_lastError;
}
} // namespace backend

Win32Error GetLastError() {
    return t_lastError;
}
void SetLastError(Win32Error e) {
    t_lastError = e;
}

} // namespace hwahost
