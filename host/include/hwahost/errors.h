// Public error numbers of the platform the library was written for. The host backends answer with
// these so that the library's branches and messages stay as designed.
#pragma once
#include <cstdint>

namespace hwahost {

enum : std::uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorSharingViolation = 32,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kErrorBadExeFormat = 193,
    kErrorEnvVarNotFound = 203,
    kErrorAlreadyExists = 183,
    kErrorMoreData = 234,
    kErrorNoMoreItems = 259,
    kErrorNoAccess = 998,  // invalid access to a memory location (a refused buffer or address)
    kErrorNoToken = 1008,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceNotActive = 1062,
    kErrorServiceMarkedForDelete = 1072,
    kErrorServiceExists = 1073,
    kErrorDriverBlocked = 1275,
};

// Exit code of a thread that has not ended yet.
constexpr std::uint32_t kStillActive = 259;

// Thread waits.
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// COM / management-interface results.
constexpr std::int32_t kS_OK = 0;
constexpr std::int32_t kS_FALSE = 1;
constexpr std::int32_t kRPC_E_CHANGED_MODE = static_cast<std::int32_t>(0x80010106u);
constexpr std::int32_t kRPC_E_TOO_LATE = static_cast<std::int32_t>(0x80010119u);
constexpr std::int32_t kWBEM_E_NOT_FOUND = static_cast<std::int32_t>(0x80041002u);
constexpr std::int32_t kE_FAIL = static_cast<std::int32_t>(0x80004005u);

} // namespace hwahost
