// The simulated registry: the local-machine hive, built afresh for every machine from the parts of
// the backend that contribute keys and from the [registry] overlay of the machine description.
// Key and value names compare without case and one trailing '\' of a key path is ignored. Opening a
// key for full access needs an administrator.
//
// Overlay entries: 'HKLM\<key path>\<value name>' = <value>, where the value is an integer (a
// DWORD) or a text: "dword:<n>", "sz:<text>", "expand_sz:<text>", "multi_sz:<a>|<b>|...",
// "binary:<hex bytes>", or "key" (the whole path is a key, created without values).
#include <cctype>
#include <cstring>
#include <mutex>

#include "devkeys.h"
#include "hoststate.h"
#include "hwasim/machine.h"
#include "simhost.h"
#include "winservices.h"

namespace hwahost {
namespace backend {
namespace {

// Type of "expand_sz:" values. QueryValueW counts it as text and so returns the UTF-16 form.
constexpr std::uint32_t kTypeExpandSz = 2;

// The hive together with the machine generation it was built for, where 0 forces a rebuild. Both
// are guarded by HostMutex().
struct Registry {
    std::uint64_t generation = 0;
    RegistryHive hive;
};
Registry g_Registry;

// Constructed on first use, so parts that register during static initialisation find a live list.
// It outlasts machines and is replayed for each new hive.
std::vector<RegistryContributor>& Contributors() {
    static std::vector<RegistryContributor> contributors;
    return contributors;
}

// "A\B\" gives {"A", "B"}, and "" or a lone "\" gives no parts, which callers treat as the root. A
// doubled separator inside the path yields an empty part: createPath skips it, find fails on it.
std::vector<std::string> SplitPath(std::string_view path) {
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::vector<std::string> parts;
    if (path.empty())
        return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = path.find('\\', start);
        parts.emplace_back(
            path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    return parts;
}

// The pointer goes into the key's value list and holds only until that list changes.
RegistryValue* FindValue(RegistryHive::Key& key, std::string_view name) {
    for (auto& [n, v] : key.values) {
        if (EqualsNoCase(n, name))
            return &v;
    }
    return nullptr;
}

// Replacing keeps the value's place and the spelling of its first name; new values go to the end.
// EnumValueA therefore lists values in the order they were first set.
void SetValue(RegistryHive::Key& key, std::string_view name, RegistryValue value) {
    if (RegistryValue* existing = FindValue(key, name)) {
        *existing = std::move(value);
        return;
    }
    key.values.emplace_back(std::string(name), std::move(value));
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Parses an overlay value into the hive. Returns what is wrong, or "" when it was applied (or, with
// a null hive, when it would be).
std::string ApplyOverlay(RegistryHive* hive, const std::string& key, const hwasim::Value& value) {
    std::string_view path = key;
    bool prefixed = false;
    for (std::string_view prefix : {std::string_view("HKLM\\"), std::string_view("HKEY_LOCAL_MACHINE\\")}) {
        // The strict '>' refuses a bare "HKLM\" with nothing after it.
        if (path.size() > prefix.size() && EqualsNoCase(path.substr(0, prefix.size()), prefix)) {
            path.remove_prefix(prefix.size());
            prefixed = true;
            break;
        }
    }
    if (!prefixed)
        return "bad key 'registry." + key + "': expected 'HKLM\\<key path>\\<value name>'";

    // Tested before the path is split, because here the last part is a key too and not a value
    // name.
    if (value.is(hwasim::Value::Type::String) && value.string == "key") {
        if (hive)
            hive->createKey(path);
        return "";
    }
    // The last separator divides key from value: "Software\Foo\Bar" sets value "Bar" in key
    // "Software\Foo". A missing key path or value name is refused.
    const std::size_t sep = path.rfind('\\');
    if (sep == std::string_view::npos || sep == 0 || sep + 1 == path.size()) {
        return "bad key 'registry." + key + "': expected 'HKLM\\<key path>\\<value name>'";
    }
    const std::string_view keyPath = path.substr(0, sep);
    const std::string_view name = path.substr(sep + 1);
    const std::string where = "bad value for 'registry." + key + "': ";

    if (value.is(hwasim::Value::Type::Integer)) {
        if (value.integer < 0 || value.integer > 0xFFFFFFFFll)
            return where + "a DWORD is 0 to 0xFFFFFFFF";
        if (hive)
            hive->setDword(keyPath, name, static_cast<std::uint32_t>(value.integer));
        return "";
    }
    if (!value.is(hwasim::Value::Type::String))
        return where + "expected an integer or a text";
    const std::string& text = value.string;
    auto starts = [&text](const char* p) { return text.rfind(p, 0) == 0; };
    if (starts("dword:")) {
        const std::string num = text.substr(6);
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0, so "dword:010" is 8.
        const unsigned long long n = std::strtoull(num.c_str(), &end, 0);
        // An empty number needs its own test, since strtoull would stop at the terminator and look
        // like a full parse.
        if (num.empty() || *end != '\0' || n > 0xFFFFFFFFull)
            return where + "\"dword:<n>\" takes 0 to 0xFFFFFFFF";
        if (hive)
            hive->setDword(keyPath, name, static_cast<std::uint32_t>(n));
    } else if (starts("sz:")) {
        if (hive)
            hive->setString(keyPath, name, text.substr(3));
    } else if (starts("expand_sz:")) {
        if (hive)
            hive->setString(keyPath, name, text.substr(10), kTypeExpandSz);
    } else if (starts("multi_sz:")) {
        std::vector<std::string> items;
        std::string_view rest = std::string_view(text).substr(9);
        // Each round takes the text up to the next bar. "a||b" gives "a", "" and "b"; a bar at the
        // end adds no item, so "a|" gives just "a".
        while (!rest.empty()) {
            const std::size_t bar = rest.find('|');
            items.emplace_back(rest.substr(0, bar));
            rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
        }
        if (hive)
            hive->setMultiString(keyPath, name, items);
    } else if (starts("binary:")) {
        std::vector<std::uint8_t> bytes;
        // Digits are gathered first and paired afterwards, so spaces may stand anywhere: "0A ff"
        // and "0Aff" both give the bytes 0x0A, 0xFF.
        std::string digits;
        for (char c : text.substr(7)) {
            if (c == ' ')
                continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return where + "\"binary:\" takes hexadecimal bytes";
            digits += c;
        }
        if (digits.size() % 2 != 0)
            return where + "\"binary:\" takes whole bytes (two digits each)";
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            // stoul cannot throw here, since each pair is already known to be two hexadecimal
            // digits.
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        }
        if (hive)
            hive->setBinary(keyPath, name, std::move(bytes));
    } else {
        return where + "expected an integer, \"dword:<n>\", \"sz:<text>\", \"expand_sz:<text>\", "
                       "\"multi_sz:<a>|<b>\", \"binary:<hex>\" or \"key\"";
    }
    return "";
}

std::string Located(const hwasim::Machine& machine, int line, const std::string& what) {
    const std::string& file = machine.hostSettings().fileName();
    return (file.empty() ? std::string("machine") : file) + ":" + std::to_string(line) + ": " + what;
}

// Builds the hive of the current machine when it is new. Caller holds HostMutex().
void EnsureHive() {
    std::shared_ptr<hwasim::Machine> machine = CurrentMachineShared();
    const std::uint64_t generation = HostGeneration();
    if (g_Registry.generation == generation)
        return;
    // The whole overlay is checked before the old hive is dropped. That is why the results of
    // ApplyOverlay further down can be ignored.
    const std::string problem = CheckRegistryOverlay(*machine);
    if (!problem.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "simulated host: %s\n", problem.c_str());
        std::fflush(stderr);
        // Ends the process without running destructors or exit handlers. Streams are not reliably
        // flushed that way, hence the explicit flushes above.
        std::_Exit(3);
    }
    g_Registry = Registry{};
    g_Registry.generation = generation;
    // Order decides who wins: device keys first, then the contributors in the order they
    // registered, and the overlay last, so that a machine description can override any value set
    // before it.
    ContributeDeviceKeys(*machine, g_Registry.hive);
    for (const RegistryContributor& c : Contributors())
        c(*machine, g_Registry.hive);
    for (const auto& [key, value] : machine->hostSettings().section("registry")) {
        ApplyOverlay(&g_Registry.hive, key, value);
    }
}

// An open key. Shared ownership keeps the key's data alive even after the hive drops it, and the
// generation ties the handle to the machine it was opened on.
class KeyHandle final : public HandleObject {
  public:
    KeyHandle(std::shared_ptr<RegistryHive::Key> key, std::uint64_t generation)
        : HandleObject(HandleKind::RegistryKey), key(std::move(key)), generation(generation) {}
    std::shared_ptr<RegistryHive::Key> key;
    std::uint64_t generation;
};

// Null for a handle that is not an open registry key and for one opened on an earlier machine.
// Call EnsureHive first, or the generation compared here may be out of date.
std::shared_ptr<RegistryHive::Key> KeyOf(Handle h) {
    auto handle = LookupHandleAs<KeyHandle>(h, HandleKind::RegistryKey);
    if (!handle || handle->generation != g_Registry.generation)
        return nullptr;
    return handle->key;
}

// Copies 'bytes' the way the registry's query calls do: size query, too small, or the data.
Win32Error CopyData(const std::uint8_t* bytes, std::size_t length, void* data, std::uint32_t* size) {
    // With 'size' null as well, the call only tells that the value exists.
    if (data == nullptr) {
        if (size != nullptr)
            *size = static_cast<std::uint32_t>(length);
        return kErrorSuccess;
    }
    if (size == nullptr)
        return kErrorInvalidParameter;
    // A 4-byte value with *size 2 sets *size to 4 and copies nothing, so the caller can retry with
    // a larger buffer.
    if (*size < length) {
        *size = static_cast<std::uint32_t>(length);
        return kErrorMoreData;
    }
    std::memcpy(data, bytes, length);
    *size = static_cast<std::uint32_t>(length);
    return kErrorSuccess;
}

// The value a query names, with its type reported. The caller holds the host lock; the key's
// handle keeps the key, and so the value, alive for the call.
Win32Error QueriedValue(Handle key, std::string_view name, std::uint32_t* type, const RegistryValue** value) {
    auto k = KeyOf(key);
    if (!k)
        return kErrorInvalidHandle;
    *value = FindValue(*k, name);
    if (*value == nullptr)
        return kErrorFileNotFound;
    // Reported before any data is copied, so callers learn the type even when their buffer turns
    // out too small.
    if (type != nullptr)
        *type = (*value)->type;
    return kErrorSuccess;
}

} // namespace

// ---- the hive ------------------------------------------------------------------------------------------

std::shared_ptr<RegistryHive::Key> RegistryHive::createPath(std::string_view path) {
    // Walks down from the root and adds the keys that are missing, so the result is never null. An
    // empty path gives the root itself.
    std::shared_ptr<Key> key = root_;
    for (const std::string& part : SplitPath(path)) {
        if (part.empty())
            continue;
        // Subkeys are filed under their lower-case name, which makes lookups ignore case; the
        // spelling of the first creator stays in Key::name.
        const std::string lower = ToLowerAscii(part);
        std::shared_ptr<Key> next;
        for (auto& [n, k] : key->subkeys) {
            if (n == lower)
                next = k;
        }
        if (!next) {
            next = std::make_shared<Key>();
            next->name = part;
            key->subkeys.emplace_back(lower, next);
        }
        key = next;
    }
    return key;
}

// Follows the path without creating anything and gives null at the first missing part. An empty
// path finds the root.
std::shared_ptr<RegistryHive::Key> RegistryHive::find(std::string_view path) const {
    std::shared_ptr<Key> key = root_;
    for (const std::string& part : SplitPath(path)) {
        const std::string lower = ToLowerAscii(part);
        std::shared_ptr<Key> next;
        for (const auto& [n, k] : key->subkeys) {
            if (n == lower)
                next = k;
        }
        if (!next)
            return nullptr;
        key = next;
    }
    return key;
}

void RegistryHive::createKey(std::string_view path) {
    createPath(path);
}

void RegistryHive::setDword(std::string_view path, std::string_view name, std::uint32_t value) {
    RegistryValue v;
    v.type = reg::Dword;
    // Four bytes in the byte order of the machine running the simulation.
    v.data.resize(4);
    std::memcpy(v.data.data(), &value, 4);
    SetValue(*createPath(path), name, std::move(v));
}

// Keeps the text in two forms, each with its terminator, so that the A and W queries need no
// conversion. "abc" takes 4 bytes through QueryValueA and 8 through QueryValueW.
void RegistryHive::setString(std::string_view path, std::string_view name, std::string_view text,
                             std::uint32_t type) {
    RegistryValue v;
    v.type = type;
    v.data = Bytes(std::string(text) + '\0');
    v.wideString = Utf8ToUtf16(text) + u'\0';
    SetValue(*createPath(path), name, std::move(v));
}

// Each text gets its own terminator and one more closes the list: {"a", "bc"} is stored as a, 0,
// b, c, 0, 0, which is 6 bytes narrow and 12 wide. An empty list is a single terminator.
void RegistryHive::setMultiString(std::string_view path, std::string_view name,
                                  const std::vector<std::string>& texts) {
    RegistryValue v;
    v.type = reg::MultiSz;
    std::string narrow;
    std::u16string wide;
    for (const std::string& t : texts) {
        narrow += t + '\0';
        wide += Utf8ToUtf16(t) + u'\0';
    }
    narrow += '\0';
    wide += u'\0';
    v.data = Bytes(narrow);
    v.wideString = wide;
    SetValue(*createPath(path), name, std::move(v));
}

// Leaves wideString empty, so 'type' must not be a text type: QueryValueW would report such a
// value as zero bytes long.
void RegistryHive::setBinary(std::string_view path, std::string_view name, std::vector<std::uint8_t> bytes,
                             std::uint32_t type) {
    RegistryValue v;
    v.type = type;
    v.data = std::move(bytes);
    SetValue(*createPath(path), name, std::move(v));
}

// Removes the key with everything below it. The root cannot be deleted, and a path that does not
// exist is ignored.
void RegistryHive::deleteKey(std::string_view path) {
    std::vector<std::string> parts = SplitPath(path);
    if (parts.empty())
        return;
    const std::string last = ToLowerAscii(parts.back());
    parts.pop_back();
    std::string parentPath;
    // Joins all parts but the last again: "A\B\C" gives "A\B". A top-level key leaves this empty,
    // which find takes as the root.
    for (const std::string& p : parts)
        parentPath += (parentPath.empty() ? "" : "\\") + p;
    std::shared_ptr<Key> parent = find(parentPath);
    if (!parent)
        return;
    // Drops the parent's reference only; a handle still open on the key keeps its data.
    std::erase_if(parent->subkeys, [&last](const auto& entry) { return entry.first == last; });
}

// Must not be called from inside a contributor, because EnsureHive is then walking the very list
// that grows here.
void AddRegistryContributor(RegistryContributor contributor) {
    std::lock_guard lock(HostMutex());
    Contributors().push_back(std::move(contributor));
    g_Registry.generation = 0; // rebuilt with the new part on next use
}

std::string CheckRegistryOverlay(hwasim::Machine& machine) {
    for (const auto& [key, value] : machine.hostSettings().section("registry")) {
        // The null hive makes this a dry run. The first faulty entry ends the check and is
        // returned with its line.
        const std::string problem = ApplyOverlay(nullptr, key, value);
        if (!problem.empty())
            return Located(machine, value.line, problem);
    }
    return "";
}

} // namespace backend

// ---- the seam ---------------------------------------------------------------------------------------------

namespace reg {

// A null path opens the root. Once 'key' has passed the null check it is set to kNull, so every
// later failure leaves no handle behind.
Win32Error OpenKeyLocalMachine(const char* path, Access access, Handle* key) {
    backend::EnterHostCall();
    if (key == nullptr)
        return kErrorInvalidParameter;
    *key = kNull;
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureHive();
    std::shared_ptr<backend::RegistryHive::Key> k = backend::g_Registry.hive.find(path ? path : "");
    if (!k)
        return kErrorFileNotFound;
    // Comes after the lookup, so a missing key is reported as missing even to a user without the
    // rights to open it.
    if (access == Access::All && !backend::UserIsAdministrator())
        return kErrorAccessDenied;
    *key = backend::AllocateHandle(
        std::make_shared<backend::KeyHandle>(std::move(k), backend::g_Registry.generation));
    return kErrorSuccess;
}

Win32Error QueryValueA(Handle key, const char* name, std::uint32_t* type, void* data, std::uint32_t* size) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    // Must precede the lookup: it brings the generation up to date, and a handle from an earlier
    // machine is then refused.
    backend::EnsureHive();
    const backend::RegistryValue* v = nullptr;
    if (const Win32Error e = backend::QueriedValue(key, name ? name : "", type, &v); e != kErrorSuccess)
        return e;
    return backend::CopyData(v->data.data(), v->data.size(), data, size);
}

// 'byteSize' counts bytes, not UTF-16 units, and includes the terminators of text values.
Win32Error QueryValueW(Handle key, const char16_t* name, std::uint32_t* type, void* data,
                       std::uint32_t* byteSize) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureHive();
    const backend::RegistryValue* v = nullptr;
    if (const Win32Error e = backend::QueriedValue(key, name ? backend::Utf16ToUtf8(name) : "", type, &v);
        e != kErrorSuccess)
        return e;
    // Text is answered from its UTF-16 copy; other types have just the raw bytes, which are the
    // same in both query calls.
    const bool text = v->type == Sz || v->type == backend::kTypeExpandSz || v->type == MultiSz;
    if (text) {
        return backend::CopyData(reinterpret_cast<const std::uint8_t*>(v->wideString.data()),
                                 v->wideString.size() * sizeof(char16_t), data, byteSize);
    }
    return backend::CopyData(v->data.data(), v->data.size(), data, byteSize);
}

// Callers count 'index' up from 0 until kErrorNoMoreItems. The order is that of the key's value
// list.
Win32Error EnumValueA(Handle key, std::uint32_t index, char* name, std::uint32_t* nameLen,
                      std::uint32_t* type, void* data, std::uint32_t* size) {
    backend::EnterHostCall();
    if (name == nullptr || nameLen == nullptr)
        return kErrorInvalidParameter;
    std::lock_guard lock(backend::HostMutex());
    backend::EnsureHive();
    auto k = backend::KeyOf(key);
    if (!k)
        return kErrorInvalidHandle;
    if (index >= k->values.size())
        return kErrorNoMoreItems;
    const auto& [valueName, v] = k->values[index];
    // On entry *nameLen is the buffer's size with room for the terminator, on success the length
    // without it: a 4-letter name needs 5 and returns 4. A short buffer leaves *nameLen unchanged.
    if (*nameLen <= valueName.size())
        return kErrorMoreData;
    std::memcpy(name, valueName.c_str(), valueName.size() + 1);
    *nameLen = static_cast<std::uint32_t>(valueName.size());
    if (type != nullptr)
        *type = v.type;
    // Name and type are already filled in by now, so they are valid even when this reports that
    // the data did not fit.
    return backend::CopyData(v.data.data(), v.data.size(), data, size);
}

Win32Error CloseKey(Handle key) {
    backend::EnterHostCall();
    // No EnsureHive here: closing looks at the handle's kind and needs no hive, so it does not
    // cause one to be built.
    std::lock_guard lock(backend::HostMutex());
    return backend::CloseHandleOfKind(key, backend::HandleKind::RegistryKey) ? kErrorSuccess
                                                                             : kErrorInvalidHandle;
}

} // namespace reg
} // namespace hwahost
