// The simulated user's token: membership of the built-in administrators group and the token's group
// list, thread and process tokens, and privileges.
//
// [user] admin = true (default) | false | "deny-only" (the token holds the administrators group for
// deny only) | "sid-fails" (the administrators SID cannot be built); thread_token = "none" (default:
// the thread has no token of its own) | "same" (it has one, with the same groups).
#include <cstring>

#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost {
namespace backend {
namespace {

constexpr Win32Error kErrorNoSuchPrivilege = 1313;

constexpr const char* kAdministratorsSid = "S-1-5-32-544";

// Group attributes: mandatory, enabled by default, enabled, owner, use for deny only.
constexpr std::uint32_t kMandatory = 0x1;
constexpr std::uint32_t kEnabledByDefault = 0x2;
constexpr std::uint32_t kEnabled = 0x4;
constexpr std::uint32_t kOwner = 0x8;
constexpr std::uint32_t kDenyOnly = 0x10;

class TokenHandle final : public HandleObject {
  public:
    explicit TokenHandle(bool forAdjust) : HandleObject(HandleKind::Token), forAdjust(forAdjust) {}
    bool forAdjust;
};

std::vector<security::Group> TokenGroups() {
    std::vector<security::Group> groups = {
        {"S-1-1-0", kMandatory | kEnabledByDefault | kEnabled},      // Everyone
        {"S-1-5-32-545", kMandatory | kEnabledByDefault | kEnabled}, // Users
        {"S-1-5-4", kMandatory | kEnabledByDefault | kEnabled},      // Interactive
        {"S-1-5-11", kMandatory | kEnabledByDefault | kEnabled},     // Authenticated users
    };
    switch (UserAdminStanding()) {
    case AdminStanding::Member:
    case AdminStanding::SidFails:
        groups.push_back({kAdministratorsSid, kMandatory | kEnabledByDefault | kEnabled | kOwner});
        break;
    case AdminStanding::DenyOnly:
        groups.push_back({kAdministratorsSid, kDenyOnly});
        break;
    case AdminStanding::NotMember:
        break;
    }
    return groups;
}

Handle NewToken(bool forAdjust) {
    SetLastErrorValue(kErrorSuccess);
    return AllocateHandle(std::make_shared<TokenHandle>(forAdjust));
}

} // namespace

AdminStanding UserAdminStanding() {
    const hwasim::Value* v = CurrentMachine().hostSettings().find("user", "admin");
    if (v == nullptr)
        return AdminStanding::Member;
    if (v->is(hwasim::Value::Type::Boolean))
        return v->boolean ? AdminStanding::Member : AdminStanding::NotMember;
    if (v->string == "deny-only")
        return AdminStanding::DenyOnly;
    if (v->string == "sid-fails")
        return AdminStanding::SidFails;
    return AdminStanding::NotMember;
}

} // namespace backend

namespace security {

bool CheckBuiltinAdministrators(bool* sidBuilt, bool* member) {
    backend::EnterHostCall();
    if (sidBuilt == nullptr || member == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    *sidBuilt = false;
    *member = false;
    const backend::AdminStanding standing = backend::UserAdminStanding();
    if (standing == backend::AdminStanding::SidFails)
        return backend::Fail(kErrorNotEnoughMemory);
    *sidBuilt = true;
    // A group held for deny only does not count as membership.
    *member = standing == backend::AdminStanding::Member;
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

Handle OpenThreadToken(bool forAdjust) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    const std::string mode =
        backend::CurrentMachine().hostSettings().getString("user", "thread_token", "none");
    if (mode != "same")
        return backend::FailHandle(kErrorNoToken, kNull);
    return backend::NewToken(forAdjust);
}

Handle OpenProcessToken(bool forAdjust) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    return backend::NewToken(forAdjust);
}

bool BuiltinAdministratorsSid(std::string* sid) {
    backend::EnterHostCall();
    if (sid == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    if (backend::UserAdminStanding() == backend::AdminStanding::SidFails)
        return backend::Fail(kErrorNotEnoughMemory);
    *sid = backend::kAdministratorsSid;
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool GetTokenGroups(Handle token, Group* buf, std::uint32_t* count) {
    backend::EnterHostCall();
    if (count == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    if (!backend::LookupHandle(token, backend::HandleKind::Token))
        return backend::Fail(kErrorInvalidHandle);
    const std::vector<Group> groups = backend::TokenGroups();
    const std::uint32_t capacity = buf == nullptr ? 0 : *count;
    *count = static_cast<std::uint32_t>(groups.size());
    if (capacity < groups.size())
        return backend::Fail(kErrorInsufficientBuffer);
    for (std::size_t i = 0; i < groups.size(); ++i)
        buf[i] = groups[i];
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

bool EnablePrivilege(Handle token, const char* name) {
    backend::EnterHostCall();
    if (name == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    std::lock_guard lock(backend::HostMutex());
    auto t = backend::LookupHandleAs<backend::TokenHandle>(token, backend::HandleKind::Token);
    if (!t)
        return backend::Fail(kErrorInvalidHandle);
    // Every user holds the shutdown privilege (disabled until enabled); others are not modelled.
    if (std::strcmp(name, "SeShutdownPrivilege") != 0)
        return backend::Fail(backend::kErrorNoSuchPrivilege);
    if (!t->forAdjust)
        return backend::Fail(kErrorAccessDenied);
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

} // namespace security
} // namespace hwahost
