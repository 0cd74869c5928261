// Host settings in a machine description.
//
// A machine file also holds tables that only the host backend understands ([os], [user], [driver],
// [scm], [registry], [files], ...) and per-function keys of [[pci]] entries (enumeration,
// resources, network driver...). The backend declares them in a HostSchema given to the loader;
// the loader then refuses every key that neither the machine nor the schema knows, and every
// value of the wrong type or refused by the key's check, naming file, line and key. The values
// are kept in the Machine as HostSettings.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hwasim/value.h"

namespace hwasim {

class HostSchema {
  public:
    // Returns an empty string when the value is acceptable, else what is wrong with it
    // (e.g. "expected yes, no, deny-only or sid-fails").
    using Check = std::function<std::string(const Value&)>;

    struct Key {
        unsigned types = kTypeAny;
        Check check; // optional
    };
    struct Section {
        std::map<std::string, Key, std::less<>> keys;
        bool anyKey = false; // every key accepted ([registry], [files])
        Key anyKeySpec;      // type and check for those keys
    };

    // Declares a section with fixed keys (more keys may be added later with key()). Declaring a
    // key in a section the machine itself owns ([machine], [clock], [memory]) extends it.
    HostSchema& section(const std::string& name);
    // Declares a section whose keys are free (any name), each of the given types.
    HostSchema& anyKeySection(const std::string& name, unsigned types = kTypeAny, Check check = {});
    HostSchema& key(const std::string& section, const std::string& key, unsigned types, Check check = {});
    // A key of [[pci]] entries that the host reads (per function).
    HostSchema& pciKey(const std::string& key, unsigned types, Check check = {});

    const Section* findSection(std::string_view name) const;
    const Key* findPciKey(std::string_view key) const;
    // Names, for the loader's "did you mean" (sorted).
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(std::string_view section) const; // fixed keys only
    std::vector<std::string> pciKeyNames() const;

    // Ready-made checks.
    static Check OneOf(std::vector<std::string> choices); // a string among these
    static Check Range(std::int64_t lo, std::int64_t hi); // an integer in [lo, hi]

  private:
    std::map<std::string, Section, std::less<>> sections_;
    std::map<std::string, Key, std::less<>> pciKeys_;
};

// Values of host keys, by section (or per function for [[pci]] keys).
class HostSettings {
  public:
    using Entries = std::vector<std::pair<std::string, Value>>; // in file order

    void set(const std::string& section, const std::string& key, Value value);

    bool has(std::string_view section, std::string_view key) const;
    const Value* find(std::string_view section, std::string_view key) const;
    std::int64_t getInt(std::string_view section, std::string_view key, std::int64_t def) const;
    bool getBool(std::string_view section, std::string_view key, bool def) const;
    std::string getString(std::string_view section, std::string_view key, std::string def) const;
    double getFloat(std::string_view section, std::string_view key, double def) const;
    // All entries of a section (empty when absent); for free-key sections such as [registry].
    const Entries& section(std::string_view section) const;
    std::vector<std::string> sectionNames() const;

    // The description file these settings came from ("" for a machine built in code), so that a
    // backend that checks a value late can still name file and line.
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string name) { fileName_ = std::move(name); }

  private:
    std::map<std::string, Entries, std::less<>> sections_;
    std::string fileName_;
};

} // namespace hwasim
