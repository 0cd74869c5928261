// The generic device models: host bridge, PCI Express port, null endpoint and recorder.
#pragma once

namespace hwasim {

// Registers "host-bridge", "pcie-port", "null-endpoint", "recorder" and "lpc-bridge".
void RegisterGenericModels();

} // namespace hwasim
