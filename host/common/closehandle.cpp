// CloseHandle of the simulated host: devices, threads and tokens.
#include "hoststate.h"

namespace hwahost {

bool CloseHandle(Handle h) {
    backend::EnterHostCall();
    // Closing the invalid-handle value succeeds, as on the platform.
    if (h == kInvalid)
        return true;
    for (auto kind : {backend::HandleKind::Device, backend::HandleKind::Thread, backend::HandleKind::Token}) {
        if (backend::CloseHandleOfKind(h, kind))
            return true;
    }
    return backend::Fail(kErrorInvalidHandle);
}

} // namespace hwahost
