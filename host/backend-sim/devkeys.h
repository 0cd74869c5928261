// How the simulated operating system sees the machine's PCI functions: device enumeration (instance
// ids, location texts), the device registry keys, the resource lists, and the network driver bound to
// a function. One place computes all of it from the machine description, so that the device list,
// the registry, the network-driver devices and the kernel driver's device-path answer agree.
//
// Only files of hwahost_sim include this header.
//
// Locking: the functions here take the machine's mutex themselves (it is recursive, so the simulated
// kernel driver may call them while it holds it) and never take the host mutex.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hwasim/types.h"

namespace hwasim {
class Machine;
class HostSchema;
} // namespace hwasim

namespace hwahost::backend {

class RegistryHive;

// The class GUIDs the platform uses for network adapters.
inline constexpr const char* kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kLanInterfaceGuid = "{ad498944-762f-11d0-8dcb-00c04fc3358c}";

// A network driver bound to a function ([[pci]] key `netdrv`).
struct NetDriverSpec {
    enum class Oid { GlobalStats, ControlDevice, None };
    bool bound = false;
    bool initiallyRunning = true;
    std::string guid;         // NetCfgInstanceId, "{...}" upper case
    std::string name;         // connection name
    std::string desc;         // DriverDesc
    std::string friendlyName; // "" when the device has no friendly name
    bool friendlyNameGiven = false;
    std::string control; // name of the driver's own control device
    Oid oid = Oid::GlobalStats;
    bool wmi = true;
    bool linkUp = true;
    unsigned classIndex = 0; // the NNNN of its driver key under the network class
};

// One function as the operating system sees it.
struct OsFunction {
    hwasim::Bdf bdf;
    // [[pci]] key `enum`.
    bool hidden = false;
    bool noLocation = false;
    bool noInstanceId = false;
    bool shortId = false;
    bool wcosKey = false;
    bool noKey = false;
    std::string instanceId;   // "PCI\VEN_....\<uid>" (or the short form)
    std::string locationText; // "PCI bus 3, device 0, function 0"
    enum class Resources { Alloc, Boot, None } resources = Resources::Boot;
    enum class Translated { Same, Differ, Absent } translated = Translated::Same;
    NetDriverSpec net;
    std::uint32_t devInst = 0; // the devnode number (stable for a location)
};

// Every present function of the machine, hidden ones included, in description order.
std::vector<OsFunction> OsFunctions(hwasim::Machine& machine);
// The present functions the device list shows (not hidden).
std::vector<OsFunction> ListedFunctions(hwasim::Machine& machine);
// The function at a location when it is present and not hidden.
bool FindListedFunction(hwasim::Machine& machine, const hwasim::Bdf& bdf, OsFunction* out);

// The instance id with its first backslash turned into '#' ("VEN_...#<uid>" without "PCI\").
std::string InterfaceIdPart(const OsFunction& f);
// "\\?\PCI#<id>#{lan class}\{guid}": the network interface of a function with a network driver.
std::string InterfaceSymbolicLink(const OsFunction& f);
// The kernel driver's device-path answer for a function: the object-manager form of its network
// interface, "\??\PCI#<id>#{lan class}", or "" when no network driver is bound.
std::string KernelInterfacePath(hwasim::Machine& machine, const hwasim::Bdf& bdf);

// The function's resource list in the platform's binary layout (one full descriptor; ports, memory
// ranges and the interrupt). 'translated' gives the interrupt its translated vector and level.
std::vector<std::uint8_t> ResourceList(hwasim::Machine& machine, const OsFunction& f, bool translated);

// Adds the device keys of enumeration to a machine's hive (called when the hive is built).
void ContributeDeviceKeys(hwasim::Machine& machine, RegistryHive& hive);

// Reads one "<step>:<result>" fault of [wmi] fail (the COM step that fails and its result).
bool ParseWmiFault(std::string_view text, std::string* step, std::int32_t* result);

// Declares the machine-file keys of enumeration, resources, network drivers and the management
// interface.
void AddEnumerationSchema(hwasim::HostSchema& schema);

} // namespace hwahost::backend
