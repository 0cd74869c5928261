// The management interface of the simulated host, one call per COM step: COM initialisation per
// thread (S_OK the first time, S_FALSE when the thread already initialised it), process security
// (RPC_E_TOO_LATE once set), the locator, the "root\wmi" namespace, and the network drivers' classes
// OrvnLan_AdapterStop / OrvnLan_AdapterStart with their methods WmiAdapterStop / WmiAdapterStart.
// Executing a method on `<class>.InstanceName="<name>"` (the name quoted, `\"` and `\\` standing for a
// quote and a backslash) with "Type" = 1, "Version" = 1 and
// "Size" = 4 stops or starts the network driver whose friendly name (or description, when it has no
// friendly name) is <name>. [wmi] fail = "<step>:<result>" makes one step fail with that result.
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "devkeys.h"
#include "hoststate.h"
#include "hwasim/machine.h"
#include "netdrv/netdrv.h"
#include "simhost.h"

namespace hwahost {
namespace backend {
namespace {

// These functions answer a chain of COM steps, each leaving a handle that the next one checks:
// locator, services, class, parameter definition, parameters. Apart from CoUninitialize and
// Release, each step lets the configured fault answer before its own state and handle checks. The
// chain ends in ExecMethod, which finds the adapter from the object path, checks the parameters
// PutParam stored and switches the network driver. Initialisation counts and the security flag
// live in g_Wmi, which the entry points reach with HostMutex() held.
constexpr HResult kE_INVALIDARG = static_cast<HResult>(0x80070057u);
constexpr HResult kCO_E_NOTINITIALIZED = static_cast<HResult>(0x800401F0u);
constexpr HResult kWBEM_E_TYPE_MISMATCH = static_cast<HResult>(0x80041005u);
constexpr HResult kWBEM_E_INVALID_PARAMETER = static_cast<HResult>(0x80041008u);
constexpr HResult kWBEM_E_INVALID_NAMESPACE = static_cast<HResult>(0x8004100Eu);
constexpr HResult kWBEM_E_INVALID_OBJECT_PATH = static_cast<HResult>(0x8004103Au);
constexpr HResult kWBEM_E_INVALID_METHOD = static_cast<HResult>(0x8004102Eu);
// The one CIM type PutParam accepts; another gives a type mismatch.
constexpr std::uint32_t kCimUint32 = 19;

const std::u16string kStopClass = u"OrvnLan_AdapterStop";
const std::u16string kStartClass = u"OrvnLan_AdapterStart";
const std::u16string kStopMethod = u"WmiAdapterStop";
const std::u16string kStartMethod = u"WmiAdapterStart";

// COM state of one host generation. The start value of generation, all ones, makes the first
// State() call set it up unless the host really is at that number.
struct WmiState {
    std::uint64_t generation = ~0ull;
    std::map<std::thread::id, unsigned> comInitialised; // per thread: successful initialisations
    std::set<std::thread::id> otherMode;                // threads whose COM runs in the other model
    bool securitySet = false;
};
WmiState g_Wmi;

// Go through this function rather than g_Wmi: it drops what an earlier host generation left, so
// counts and the security flag do not leak into the next one. It takes no lock, so the caller
// holds HostMutex(). A reset empties the containers, so do not keep references into them from one
// host call to the next.
WmiState& State() {
    if (g_Wmi.generation != HostGeneration()) {
        g_Wmi = WmiState{};
        g_Wmi.generation = HostGeneration();
    }
    return g_Wmi;
}

// The result [wmi] fail gives a step, or S_OK.
HResult Fault(const char* step) {
    // The setting is one string or an array of strings. In an array the first entry that names the
    // step wins, and entries that are not strings or do not parse are passed over.
    const hwasim::Value* v = CurrentMachine().hostSettings().find("wmi", "fail");
    if (v == nullptr)
        return kS_OK;
    auto check = [step](const hwasim::Value& e, HResult* hr) {
        std::string name;
        return e.is(hwasim::Value::Type::String) && ParseWmiFault(e.string, &name, hr) && name == step;
    };
    HResult hr = kS_OK;
    if (v->is(hwasim::Value::Type::Array)) {
        for (const hwasim::Value& e : v->array)
            if (check(e, &hr))
                return hr;
        return kS_OK;
    }
    // hr counts only when the check passed: parsing an entry meant for another step may already
    // have written to it.
    return check(*v, &hr) ? hr : kS_OK;
}

// A thread is ready with a count above zero or when it was recorded as running COM in the other
// model. Both are per thread, so one thread's initialisation does not help another.
bool ComReady() {
    auto& m = State().comInitialised;
    auto it = m.find(std::this_thread::get_id());
    return (it != m.end() && it->second > 0) || State().otherMode.count(std::this_thread::get_id()) != 0;
}

// One class stands for all the interfaces, told apart by kind. A Class object fills only cls, the
// parameter definition and the parameters also carry method, and the other kinds leave both empty.
class ComObject final : public HandleObject {
  public:
    enum class Kind { Locator, Services, Class, InParamsDefinition, InParams, OutParams };
    explicit ComObject(Kind k) : HandleObject(HandleKind::ComObject), kind(k) {}
    Kind kind;
    std::u16string cls, method;
    std::map<std::u16string, std::u16string> params;
};

// A live handle of the wrong kind gives null just like an unknown one, so callers need a single
// test.
std::shared_ptr<ComObject> Obj(Handle h, ComObject::Kind kind) {
    auto o = LookupHandleAs<ComObject>(h, HandleKind::ComObject);
    return o && o->kind == kind ? o : nullptr;
}

Handle New(ComObject::Kind kind, const std::u16string& cls = {}, const std::u16string& method = {}) {
    auto o = std::make_shared<ComObject>(kind);
    o->cls = cls;
    o->method = method;
    return AllocateHandle(std::move(o));
}

bool SameNoCase(const std::u16string& a, const char16_t* b) {
    return b != nullptr && EqualsNoCase(Utf16ToUtf8(a), Utf16ToUtf8(b));
}

// Returns the address of one of the two constants above, not a copy: ExecMethod compares that
// address to tell start from stop. Null means the class is unknown.
const std::u16string* MethodOf(const std::u16string& cls) {
    if (EqualsNoCase(Utf16ToUtf8(cls), Utf16ToUtf8(kStopClass)))
        return &kStopMethod;
    if (EqualsNoCase(Utf16ToUtf8(cls), Utf16ToUtf8(kStartClass)))
        return &kStartMethod;
    return nullptr;
}

} // namespace
} // namespace backend

namespace wmi {
using backend::ComObject;

// Only successful calls are counted. A first call takes the count from 0 to 1 and gives S_OK, a
// second makes it 2 and gives S_FALSE; both then need a CoUninitialize. A configured fault returns
// before the count is touched.
HResult CoInitializeApartment() {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("CoInitializeEx"); hr != kS_OK) {
        // The thread already runs COM in the other model: usable, but not initialised again.
        if (hr == kRPC_E_CHANGED_MODE)
            backend::State().otherMode.insert(std::this_thread::get_id());
        return hr;
    }
    unsigned& n = backend::State().comInitialised[std::this_thread::get_id()];
    return ++n == 1 ? kS_OK : kS_FALSE;
}

HResult CoInitializeSecurityDefault() {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("CoInitializeSecurity"); hr != kS_OK)
        return hr;
    // Readiness is judged for the calling thread, but the flag below is shared by all threads, so
    // a second thread that is initialised still gets RPC_E_TOO_LATE.
    if (!backend::ComReady())
        return backend::kCO_E_NOTINITIALIZED;
    if (backend::State().securitySet)
        return kRPC_E_TOO_LATE; // security is set once per process
    backend::State().securitySet = true;
    return kS_OK;
}

void CoUninitialize() {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    auto& m = backend::State().comInitialised;
    auto it = m.find(std::this_thread::get_id());
    // The test for a count above zero comes before the decrement, so a surplus call does nothing
    // instead of wrapping the unsigned count. A thread in otherMode stays ready, since its failed
    // initialisation has nothing to balance.
    if (it != m.end() && it->second > 0 && --it->second == 0)
        m.erase(it);
}

HResult CreateLocator(Handle* locator) {
    backend::EnterHostCall();
    // The out pointer is checked before anything is written, then cleared, so every later failure
    // leaves kNull in it. The other steps that hand out a handle do the same.
    if (locator == nullptr)
        return backend::kE_INVALIDARG;
    *locator = kNull;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("CoCreateInstance"); hr != kS_OK)
        return hr;
    if (!backend::ComReady())
        return backend::kCO_E_NOTINITIALIZED;
    *locator = backend::New(ComObject::Kind::Locator);
    return kS_OK;
}

HResult ConnectServer(Handle locator, const char16_t* ns, Handle* services) {
    backend::EnterHostCall();
    if (services == nullptr)
        return backend::kE_INVALIDARG;
    *services = kNull;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("ConnectServer"); hr != kS_OK)
        return hr;
    if (!backend::Obj(locator, ComObject::Kind::Locator))
        return backend::kE_INVALIDARG;
    // Case does not matter, but the rest must match exactly: "ROOT\WMI" connects, while a longer
    // path such as "root\wmi\x" does not.
    if (ns == nullptr || !backend::EqualsNoCase(backend::Utf16ToUtf8(ns), "root\\wmi"))
        return backend::kWBEM_E_INVALID_NAMESPACE;
    *services = backend::New(ComObject::Kind::Services);
    return kS_OK;
}

HResult SetProxyBlanket(Handle services) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("CoSetProxyBlanket"); hr != kS_OK)
        return hr;
    // Only the handle is checked; no blanket is recorded, and later steps do not ask whether this
    // one ran.
    return backend::Obj(services, ComObject::Kind::Services) ? kS_OK : backend::kE_INVALIDARG;
}

// The new object keeps the class name in the caller's spelling, which is enough because later
// lookups ignore case.
HResult GetClassObject(Handle services, const char16_t* cls, Handle* classObj) {
    backend::EnterHostCall();
    if (classObj == nullptr)
        return backend::kE_INVALIDARG;
    *classObj = kNull;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("GetObject"); hr != kS_OK)
        return hr;
    if (!backend::Obj(services, ComObject::Kind::Services) || cls == nullptr)
        return backend::kE_INVALIDARG;
    // The classes exist while a network driver that registers them is bound.
    if (backend::MethodOf(cls) == nullptr || !backend::AnyWmiAdapter())
        return kWBEM_E_NOT_FOUND;
    *classObj = backend::New(ComObject::Kind::Class, cls);
    return kS_OK;
}

HResult GetMethodInParams(Handle classObj, const char16_t* method, Handle* inDef) {
    backend::EnterHostCall();
    if (inDef == nullptr)
        return backend::kE_INVALIDARG;
    *inDef = kNull;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("GetMethod"); hr != kS_OK)
        return hr;
    auto c = backend::Obj(classObj, ComObject::Kind::Class);
    if (!c || method == nullptr)
        return backend::kE_INVALIDARG;
    // The dereference relies on Class objects being made only by GetClassObject, after MethodOf
    // knew the name. Code that creates them elsewhere must keep that rule.
    if (!backend::SameNoCase(*backend::MethodOf(c->cls), method))
        return kWBEM_E_NOT_FOUND;
    *inDef = backend::New(ComObject::Kind::InParamsDefinition, c->cls, method);
    return kS_OK;
}

HResult SpawnInstance(Handle inDef, Handle* inParams) {
    backend::EnterHostCall();
    if (inParams == nullptr)
        return backend::kE_INVALIDARG;
    *inParams = kNull;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("SpawnInstance"); hr != kS_OK)
        return hr;
    // Each instance starts with its own empty params, so one definition can serve several calls.
    auto d = backend::Obj(inDef, ComObject::Kind::InParamsDefinition);
    if (!d)
        return backend::kE_INVALIDARG;
    *inParams = backend::New(ComObject::Kind::InParams, d->cls, d->method);
    return kS_OK;
}

// Gives the decimal text of the value, 4 becoming "4", which is the form ExecMethod compares.
HResult VariantUi4ToBstr(std::uint32_t value, std::u16string* bstr) {
    backend::EnterHostCall();
    if (bstr == nullptr)
        return backend::kE_INVALIDARG;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("VariantChangeType"); hr != kS_OK)
        return hr;
    *bstr = backend::Utf8ToUtf16(std::to_string(value));
    return kS_OK;
}

HResult PutParam(Handle inParams, const char16_t* name, const std::u16string& bstr, std::uint32_t cimType) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("Put"); hr != kS_OK)
        return hr;
    auto p = backend::Obj(inParams, ComObject::Kind::InParams);
    if (!p || name == nullptr)
        return backend::kE_INVALIDARG;
    const std::string n = backend::Utf16ToUtf8(name);
    // Names are matched with case, so "type" is refused here; ExecMethod looks them up by the same
    // exact spelling. An unknown name is reported before a wrong type.
    if (n != "Type" && n != "Version" && n != "Size")
        return kWBEM_E_NOT_FOUND;
    if (cimType != backend::kCimUint32)
        return backend::kWBEM_E_TYPE_MISMATCH;
    // Putting a name again replaces its text. The value itself is judged only in ExecMethod.
    p->params[name] = bstr;
    return kS_OK;
}

HResult ExecMethod(Handle services, const char16_t* objectPath, const char16_t* method, Handle inParams,
                   Handle* outParams) {
    backend::EnterHostCall();
    if (outParams != nullptr)
        *outParams = kNull;
    std::lock_guard lock(backend::HostMutex());
    if (const HResult hr = backend::Fault("ExecMethod"); hr != kS_OK)
        return hr;
    // A bad parameter handle is not reported here: p may be null until the parameter check further
    // down, so errors in the path, class or method come first.
    auto p = backend::Obj(inParams, ComObject::Kind::InParams);
    if (!backend::Obj(services, ComObject::Kind::Services) || objectPath == nullptr || method == nullptr)
        return backend::kE_INVALIDARG;
    // <class>.InstanceName="<name>", the name a quoted string: a backslash takes the next character as
    // it is, an unescaped double quote ends the string, and nothing may follow it.
    const std::string path = backend::Utf16ToUtf8(objectPath);
    const std::string key = ".InstanceName=\"";
    const std::size_t dot = path.find(key);
    if (dot == std::string::npos)
        return backend::kWBEM_E_INVALID_OBJECT_PATH;
    std::string instance;
    std::size_t at = dot + key.size();
    // Take a\"b" as the text after the opening quote: a is added, the backslash is skipped and its
    // quote added, then b, and the loop stops at the last quote with the name a"b.
    for (; at < path.size() && path[at] != '"'; ++at) {
        // A backslash at the very end leaves at equal to the size, and the test after the loop
        // then refuses the path.
        if (path[at] == '\\' && ++at == path.size())
            break;
        instance += path[at];
    }
    // The closing quote must be the last character. With no closing quote, at equals the size, so
    // the first condition already holds and path[at] is not read past the end.
    if (at + 1 != path.size() || path[at] != '"')
        return backend::kWBEM_E_INVALID_OBJECT_PATH;
    // Everything before the key counts as the class, so a path with a namespace in front matches
    // no class and ends as not found.
    const std::u16string cls = backend::Utf8ToUtf16(path.substr(0, dot));
    const std::u16string* expected = backend::MethodOf(cls);
    if (expected == nullptr || !backend::AnyWmiAdapter())
        return kWBEM_E_NOT_FOUND;
    if (!backend::SameNoCase(*expected, method))
        return backend::kWBEM_E_INVALID_METHOD;
    // Compares text, not numbers: "1" passes where "01" would not. A parameter never put fails as
    // well.
    auto has = [&p](const char16_t* n, const char16_t* v) {
        auto it = p->params.find(n);
        return it != p->params.end() && it->second == v;
    };
    if (!p || !has(u"Type", u"1") || !has(u"Version", u"1") || !has(u"Size", u"4"))
        return backend::kWBEM_E_INVALID_PARAMETER;
    backend::OsFunction f;
    if (!backend::FindWmiAdapter(instance, &f))
        return kWBEM_E_NOT_FOUND;
    // expected points at one of the two method constants, so comparing addresses is enough: true
    // starts the driver, false stops it.
    backend::SetNetDriverRunning(f.bdf, expected == &backend::kStartMethod);
    if (outParams != nullptr)
        *outParams = backend::New(ComObject::Kind::OutParams);
    return kS_OK;
}

// Takes a COM object of any kind. The result of closing is dropped, so the caller is not told when
// the handle did not fit.
void Release(Handle comObject) {
    backend::EnterHostCall();
    std::lock_guard lock(backend::HostMutex());
    (void)backend::CloseHandleOfKind(comObject, backend::HandleKind::ComObject);
}

} // namespace wmi
} // namespace hwahost
