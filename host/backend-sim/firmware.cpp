// Firmware tables as the operating system hands them out: the ACPI provider serves the machine's
// ACPI tables by signature (MCFG, ASF!, RSDT); the other tables are read from physical memory
// through the kernel driver and need nothing here.
#include <cstring>
#include <mutex>
#include <string>

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"

namespace hwahost {
namespace {

constexpr std::uint32_t kProviderAcpi = 0x41435049u; // 'ACPI'
constexpr Win32Error kErrorNotFound = 1168;          // the table does not exist

} // namespace

std::uint32_t GetSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, void* buf,
                                     std::uint32_t size) {
    backend::EnterHostCall();
    if (provider != kProviderAcpi) {
        backend::SetLastErrorValue(kErrorInvalidParameter);
        return 0;
    }
    // The table id is the signature's four characters, first character in the low byte.
    char signature[4];
    for (int i = 0; i < 4; ++i)
        signature[i] = static_cast<char>((tableId >> (8 * i)) & 0xFF);
    std::shared_ptr<hwasim::Machine> machine = backend::CurrentMachineShared();
    std::lock_guard lock(machine->mutex());
    const std::vector<std::uint8_t>* table = machine->acpiTable(std::string_view(signature, 4));
    if (table == nullptr || table->empty()) {
        backend::SetLastErrorValue(kErrorNotFound);
        return 0;
    }
    const auto needed = static_cast<std::uint32_t>(table->size());
    if (buf == nullptr || size < needed) {
        backend::SetLastErrorValue(kErrorInsufficientBuffer);
        return needed;
    }
    std::memcpy(buf, table->data(), needed);
    backend::SetLastErrorValue(kErrorSuccess);
    return needed;
}

} // namespace hwahost
