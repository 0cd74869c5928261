// The program's own resources: what a resource compiler would have put into the executable. A
// program that carries resources links a table generated at build time (for the update tool, by
// tool/resources/embed.cmake) that defines the symbols below; a program without one has no
// resources, and every lookup fails as it would for a module without a resource section.
#include <cstring>

#include "hoststate.h"
#include "simhost.h"

// The generated table: parallel arrays of the resources' types, numeric ids, bytes and sizes.
// Declared weak so that programs without resources link and simply find none.
extern "C" {
extern const unsigned int hwahost_program_resource_count __attribute__((weak));
extern const char16_t* const hwahost_program_resource_types[] __attribute__((weak));
extern const unsigned int hwahost_program_resource_ids[] __attribute__((weak));
extern const unsigned char* const hwahost_program_resource_data[] __attribute__((weak));
extern const unsigned int hwahost_program_resource_sizes[] __attribute__((weak));
}

namespace hwahost {
namespace backend {
namespace {

constexpr Win32Error kErrorResourceDataNotFound = 1812;
constexpr Win32Error kErrorResourceTypeNotFound = 1813;
constexpr Win32Error kErrorResourceNameNotFound = 1814;

class ResourceHandle final : public HandleObject {
  public:
    explicit ResourceHandle(unsigned index) : HandleObject(HandleKind::Resource), index(index) {}
    unsigned index;
};

unsigned ResourceCount() {
    if (&hwahost_program_resource_count == nullptr || hwahost_program_resource_types == nullptr ||
        hwahost_program_resource_ids == nullptr || hwahost_program_resource_data == nullptr ||
        hwahost_program_resource_sizes == nullptr) {
        return 0;
    }
    return hwahost_program_resource_count;
}

// Resource type names compare without case, as on the platform.
bool SameType(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        if (lower(*a) != lower(*b))
            return false;
    }
    return *a == *b;
}

} // namespace
} // namespace backend

namespace res {

Handle Find(const char16_t* type, std::uint32_t id) {
    backend::EnterHostCall();
    if (type == nullptr)
        return backend::FailHandle(kErrorInvalidParameter, kNull);
    bool typeSeen = false;
    const unsigned count = backend::ResourceCount();
    for (unsigned i = 0; i < count; ++i) {
        if (!backend::SameType(hwahost_program_resource_types[i], type))
            continue;
        typeSeen = true;
        if (hwahost_program_resource_ids[i] == id) {
            backend::SetLastErrorValue(kErrorSuccess);
            return backend::AllocateHandle(std::make_shared<backend::ResourceHandle>(i));
        }
    }
    return backend::FailHandle(
        typeSeen ? backend::kErrorResourceNameNotFound : backend::kErrorResourceTypeNotFound, kNull);
}

bool Load(Handle r, const std::uint8_t** data, std::uint32_t* size) {
    backend::EnterHostCall();
    if (data == nullptr || size == nullptr)
        return backend::Fail(kErrorInvalidParameter);
    auto handle = backend::LookupHandleAs<backend::ResourceHandle>(r, backend::HandleKind::Resource);
    if (!handle)
        return backend::Fail(backend::kErrorResourceDataNotFound);
    *data = hwahost_program_resource_data[handle->index];
    *size = hwahost_program_resource_sizes[handle->index];
    backend::SetLastErrorValue(kErrorSuccess);
    return true;
}

void Free(Handle r) {
    backend::EnterHostCall();
    backend::CloseHandleOfKind(r, backend::HandleKind::Resource);
}

} // namespace res
} // namespace hwahost
