// Backend-internal links between the simulated Windows services: the file sandbox (fs.cpp), the
// service manager (scm.cpp), the registry (registry.cpp), the user's token (security.cpp) and the
// program's own resources (resources.cpp).
//
// Only files of hwahost_sim include this header. Callers hold HostMutex() unless a function says
// otherwise.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hwahost/host.h"

namespace hwasim {
class Machine;
}

namespace hwahost::backend {

// ---- the file sandbox (fs.cpp) -------------------------------------------------------------------
// Windows paths live under the machine's state/fs/<drive>/... with every component lower-cased.
// Only absolute drive paths ("C:\...", '/' accepted as separator) map; "..", device paths
// ("\\.\...", "\\?\...", CON, NUL, ...) and names with characters Windows refuses do not.

// The host path of a Windows path, or nothing with *error set (123 for a refused name).
std::optional<std::filesystem::path> SandboxPath(std::string_view windowsPath, Win32Error* error);
// The canonical form used to compare Windows paths ("c:\windows\system32\drivers\x.sys").
std::optional<std::string> CanonicalWindowsPath(std::string_view windowsPath);

// Reads a whole sandbox file (with the sandbox's access rules for reading). False with *error.
bool ReadSandboxFile(std::string_view windowsPath, std::string* content, Win32Error* error);

// The stand-in driver image format: a first line "HWASIM-DRIVER 1", then "FileVersion a.b.c.d".
// False when the content is not such an image.
bool ParseDriverImage(std::string_view content, std::array<std::uint16_t, 4>* version);
std::string MakeDriverImage(const std::array<std::uint16_t, 4>& version);

// ---- the service manager (scm.cpp) ------------------------------------------------------------
// Whether the file at this host path is the loaded image of a running (or stop-pending) service.
// Such a file cannot be deleted or opened for writing (sharing violation, 32); like a loaded image
// on the platform it can still be renamed, and it stays in use under its new name.
bool ScmImageInUse(const std::filesystem::path& hostPath);
// Loads the services of the current machine (state/scm.txt, or [scm] preregistered on a machine
// without state) when that has not happened yet, so that a "HWA" an earlier run left running serves
// "\\.\HWA" before anyone talks to the service manager. Takes HostMutex() itself.
void EnsureServiceManagerLoaded();
// Writes the services to state/scm.txt when they changed since the last write. The service manager
// keeps its state in memory and writes it only where it must survive the process: when the host
// state is dropped (reset, another machine), at process exit and before a simulated crash. Caller
// holds HostMutex().
void FlushServiceManager();

// ---- the registry (registry.cpp) ----------------------------------------------------------------
// The local-machine hive, built afresh for every machine from what contributes to it. Key and value
// names compare case-insensitively; the case they were given in is kept.
struct RegistryValue {
    std::uint32_t type = 0;         // reg::Type
    std::vector<std::uint8_t> data; // as RegQueryValueExA returns it (strings in ANSI with NULs)
    std::u16string wideString;      // for string types: the text as RegQueryValueExW returns it
};
class RegistryHive {
  public:
    // Creates the key (and its parents) when missing. 'path' has no hive prefix.
    void createKey(std::string_view path);
    void setDword(std::string_view path, std::string_view name, std::uint32_t value);
    void setString(std::string_view path, std::string_view name, std::string_view text,
                   std::uint32_t type = 1 /*Sz*/);
    void setMultiString(std::string_view path, std::string_view name, const std::vector<std::string>& texts);
    void setBinary(std::string_view path, std::string_view name, std::vector<std::uint8_t> bytes,
                   std::uint32_t type = 3 /*Binary*/);
    // Removes a key with everything below it (a no-op when it does not exist).
    void deleteKey(std::string_view path);

    struct Key;
    std::shared_ptr<Key> find(std::string_view path) const;
    std::shared_ptr<Key> root() const { return root_; }

  private:
    std::shared_ptr<Key> createPath(std::string_view path);
    std::shared_ptr<Key> root_ = std::make_shared<Key>();
};
struct RegistryHive::Key {
    std::string name;
    std::vector<std::pair<std::string, std::shared_ptr<Key>>> subkeys; // in creation order
    std::vector<std::pair<std::string, RegistryValue>> values;         // in creation order
};
// Something that adds keys for a machine (e.g. the device keys of enumeration). Contributors run
// in the order they were added, before the [registry] overlay of the description.
using RegistryContributor = std::function<void(hwasim::Machine&, RegistryHive&)>;
void AddRegistryContributor(RegistryContributor contributor);

// ---- the user's token (security.cpp) -------------------------------------------------------------
// How the simulated user stands ([user] admin = true | false | "deny-only" | "sid-fails").
enum class AdminStanding { Member, NotMember, DenyOnly, SidFails };
AdminStanding UserAdminStanding();

// ---- machine-file checks ---------------------------------------------------------------------------
// [os] system_dir: "" when it is an absolute Windows path below a drive, else what is wrong.
std::string CheckSystemDirectory(std::string_view path);
// The [files] and [registry] entries of the current machine, checked when the sandbox or the hive is
// first built: "" when all are sound, else "<file>:<line>: <what is wrong>".
std::string CheckFileSeeds(hwasim::Machine& machine);
std::string CheckRegistryOverlay(hwasim::Machine& machine);

} // namespace hwahost::backend
