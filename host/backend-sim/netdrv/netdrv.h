// The simulated network drivers bound to PCI functions ([[pci]] key `netdrv`): their running or
// stopped state, their devices ("\\.\{NetCfgInstanceId}", the interface path "\\?\PCI#...", the
// driver's own control device "\\.\<control name>") and the private requests those devices serve.
//
// Only files of hwahost_sim include this header. Callers hold HostMutex() unless a function says
// otherwise.
#pragma once
#include <memory>
#include <string_view>

#include "devkeys.h"
#include "hwahost/kdriver.h"

namespace hwahost::backend {

// Whether the network driver bound to the function runs (false when none is bound).
bool NetDriverRunning(const hwasim::Bdf& bdf);
// Stops or starts the network driver of a function (no effect when none is bound).
void SetNetDriverRunning(const hwasim::Bdf& bdf, bool running);

// Opens one of the network drivers' devices. Null with *error (2 when no such device exists at the
// moment) when 'path' names none that opens. Takes HostMutex() itself.
std::shared_ptr<KernelEndpoint> OpenNetworkDevice(std::string_view path, Win32Error* error);

// The listed function whose network driver offers the management-interface classes and whose
// instance name (its friendly name, or its description when it has none) is 'instanceName'.
bool FindWmiAdapter(std::string_view instanceName, OsFunction* out);
// Whether any bound network driver offers the management-interface classes.
bool AnyWmiAdapter();

} // namespace hwahost::backend
