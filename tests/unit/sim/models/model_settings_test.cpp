// The models' settings tables: self-checks, what the loader says about bad model keys, and the key
// tables of machines/README.md, which must be the ones the tables make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "kestrup_test_paths.h"
#include "test_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace hwasim;

// Every settings table of every registered model, by name.
std::map<std::string, SettingsDoc> AllTables() {
    // Registering here lets a test that goes through this function run alone, in any order. The
    // other two tests register again in the same process, so the call must stand being repeated.
    RegisterBuiltinModels();
    std::map<std::string, SettingsDoc> tables;
    // Tables are gathered into one map over all models. emplace keeps the first table of a name,
    // so a table that several models share appears once. The key is built from t.name before t is
    // moved into the value.
    for (const std::string& name : registeredModelNames())
        for (SettingsDoc& t : findModel(name)()->settingTables())
            tables.emplace(t.name, std::move(t));
    return tables;
}

// Works on the rows the models return, without the loader. The key check covers one model at a
// time, and an empty set of parameters stands for a function that sets no model keys.
TEST(ModelSettingsTables, RowsAreCompleteAndKeysUniquePerModel) {
    RegisterBuiltinModels();
    for (const std::string& name : registeredModelNames()) {
        // A new set for each model: two models may use the same key, but two undotted tables of
        // one model may not.
        std::set<std::string> keys;
        for (const SettingsDoc& t : findModel(name)()->settingTables()) {
            for (const SettingDoc& r : t.rows) {
                // The marker is an en dash, not a hyphen. A row that carries it has no default
                // written down.
                EXPECT_NE(r.def, "–") << name << " " << r.key << ": no default documented";
                EXPECT_FALSE(r.help.empty()) << name << " " << r.key << ": no help";
                if (t.name.find('.') == std::string::npos) { // a nested table's keys have their own space
                    EXPECT_TRUE(keys.insert(r.key).second) << name << ": key " << r.key << " twice";
                }
            }
        }
        // The defaults are acceptable values: a function with no model keys describes cleanly.
        FunctionSpec spec;
        // The parameters stay empty, so describe() has just its own defaults to judge, and any
        // problem it notes comes from them.
        ModelParams params;
        findModel(name)()->describe(spec, params);
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(params.problems().empty()) << name << ": " << params.problems().front().message;
    }
}

// Loads one small machine text per case and compares the whole error string, so a changed wording,
// range or line number in the loader must be changed in the table too.
TEST(ModelSettingsTables, LoaderNamesFileLineAndKey) {
    struct Case {
        const char* model;
        // May hold several lines parted by \n. The bad key must be on the last one, because that
        // is the line the expected error names.
        const char* line;
        // The text after "machine.toml:<line>: ". Empty means that the machine must load.
        const char* error;
    };
    // Several limits are derived. 9223372036854775 is 2^63 - 1 divided by 1000 and rounded down,
    // so one microsecond more gives 9223372036854776000 ns, past a signed 64-bit count. 262140 is
    // 0x40000 - 4, the last multiple of 4 below 0x40000; 0x102 lies within the range but leaves a
    // remainder of 2. 512K is 0x80000, short of 0xA0000, while 1M is 0x100000 and holds it.
    // 0x11B000 is past 1M, so that chip starts at 2M.
    const Case cases[] = {
        {"gbe-hub", "ctrl = \"x\"", "bad value for 'pci.ctrl': expected an integer"},
        {"gbe-hub", "status = 0x100000000",
         "bad value for 'pci.status': expected an integer from 0 to 0xFFFFFFFF"},
        {"gbe-hub", "master_pending = 1", "bad value for 'pci.master_pending': expected true or false"},
        {"gbe-hub", "reload_us = -1",
         "bad value for 'pci.reload_us': expected an integer from 0 to 9223372036854775"},
        {"gbe-hub", "absent = [\"mmio\", \"pci\"]",
         "bad value for 'pci.absent': expected true, false or an array of \"mmio\", \"config\", \"io\""},
        {"gbe-hub", "mac = \"00:AA\"",
         "bad value for 'pci.mac': expected six hexadecimal bytes such as \"00:AA:00:C9:3E:01\""},
        {"gbe-hub", "mac = 5", "bad value for 'pci.mac': expected a string"},
        {"gbe-hub", "erase_block = \"2K\"",
         "bad value for 'pci.erase_block': expected 256, \"4K\", \"8K\" or \"64K\""},
        {"gbe-hub", "erase_block = true",
         "bad value for 'pci.erase_block': expected a size (a non-negative integer or a string such as "
         "\"64K\")"},
        {"gbe-hub", "flash_write_us = -3",
         "bad value for 'pci.flash_write_us': expected an integer from 0 to 9223372036854775"},
        {"gbe-hub", "flash_error_next = 0x100000000",
         "bad value for 'pci.flash_error_next': expected a non-negative integer"},
        {"gbe-hub", "power_loss_after = -1",
         "bad value for 'pci.power_loss_after': expected a non-negative integer"},
        {"gbe-hub", "eeprom = \"spi\"", "unknown key 'pci.eeprom'"},
        {"gbe-eeprom", "eeprom = \"i2c\"", "bad value for 'pci.eeprom': expected \"spi\" or \"microwire\""},
        {"gbe-eeprom", "address_bits = 6",
         "bad value for 'pci.address_bits': expected 8 or 16 for an SPI part"},
        {"gbe-eeprom", "eeprom = \"microwire\"\naddress_bits = 16",
         "bad value for 'pci.address_bits': expected 6 or 8 for a Microwire part"},
        {"gbe-eeprom", "eeprom_words = 512",
         "bad value for 'pci.eeprom_words': expected a power of two from 64 to 256"},
        {"gbe-eeprom", "address_bits = 16\neeprom_words = 100",
         "bad value for 'pci.eeprom_words': expected a power of two from 64 to 32768"},
        {"gbe-eeprom", "page_bytes = 512",
         "bad value for 'pci.page_bytes': expected a power of two up to 256"},
        {"gbe-eeprom", "page_bytes = 12",
         "bad value for 'pci.page_bytes': expected a power of two up to 256"},
        {"gbe-eeprom", "eec_bits = 0x8000",
         "bad value for 'pci.eec_bits': expected bits 14:8 only (a value from 0 to 0x7F00)"},
        {"gbe-eeprom", "eec_bits = 0x100", ""},
        {"gbe-eeprom", "flash_read_us = 1", "unknown key 'pci.flash_read_us'"},
        // The documented rule is the checked one: a power of two, and no microsecond count that would wrap
        // once kept in nanoseconds.
        {"gbe-g124", "eeprom_words = 100",
         "bad value for 'pci.eeprom_words': expected a power of two from 64 to 32768"},
        {"gbe-g124", "eeprom_words = 65536",
         "bad value for 'pci.eeprom_words': expected a power of two from 64 to 32768"},
        {"gbe-g114", "eeprom_words = 32768",
         "bad value for 'pci.eeprom_words': expected a power of two from 64 to 16384"},
        {"gbe-legacy", "eeprom_words = 128",
         "bad value for 'pci.eeprom_words': a Microwire part has 2^address_bits words"},
        {"gbe-legacy", "eerd_us = 1", "unknown key 'pci.eerd_us'"},
        {"gbe-hub", "wire_delay_us = 9223372036854775807",
         "bad value for 'pci.wire_delay_us': expected an integer from 0 to 9223372036854775"},
        {"gbe-hub", "wire_delay_us = 9223372036854775", ""},
        {"gbe-g124", "write_us = 9223372036854776",
         "bad value for 'pci.write_us': expected an integer from 0 to 9223372036854775"},
        {"gbe-hub", "reload_us = 9223372036854776",
         "bad value for 'pci.reload_us': expected an integer from 0 to 9223372036854775"},
        {"gbe-eeprom", "fw_patch_us = 9223372036854776",
         "bad value for 'pci.fw_patch_us': expected an integer of at most 9223372036854775"},
        {"gbe-eeprom", "fw_patch_us = -1", ""},
        // A flash too small for the modules of a new image.
        {"gbe-g129", "flash_size = \"512K\"",
         "bad value for 'pci.flash_size': expected 0 or a power of two from 1M to 16M (a g129's NVM modules "
         "reach 0xA0000)"},
        {"gbe-g129", "flash_size = \"64K\"",
         "bad value for 'pci.flash_size': expected 0 or a power of two from 1M to 16M (a g129's NVM modules "
         "reach 0xA0000)"},
        {"gbe-g129", "flash_size = \"1M\"", ""},
        {"gbe-g129", "flash_size = 0", ""},
        {"gbe-g129", "chip = \"g131\"\nflash_size = \"1M\"",
         "bad value for 'pci.flash_size': expected 0 or a power of two from 2M to 16M (a g131's NVM modules "
         "reach 0x11B000)"},
        {"gbe-g129", "chip = \"g131\"\nflash_size = \"2M\"", ""},
        {"gbe-g129", "flash_size = \"32M\"",
         "bad value for 'pci.flash_size': expected a size from 0 to 16777216"},
        {"pcie-port", "mps = 100", "bad value for 'pci.mps': expected 128 to 4096, a power of two"},
        {"pcie-port", "mps_supported = 384",
         "bad value for 'pci.mps_supported': expected 128 to 4096, a power of two"},
        {"pcie-port", "slot = 1",
         "bad value for 'pci.slot': expected a table { number, hotplug, power_controller, power_indicator, "
         "attention_indicator, present, powered }"},
        {"pcie-port", "slot = { number = 0x2000 }",
         "bad value for 'pci.slot': slot.number: expected an integer from 0 to 0x1FFF"},
        {"pcie-port", "slot = { hotplug = 1 }",
         "bad value for 'pci.slot': slot.hotplug: expected true or false"},
        {"pcie-port", "slot = { colour = 1 }", "bad value for 'pci.slot': unknown key 'slot.colour'"},
        {"recorder", "store_writes = \"yes\"", "bad value for 'pci.store_writes': expected true or false"},
        // A stuck register is a whole register: its offset a multiple of 4.
        {"xgbe", "stuck_register = 0x102",
         "bad value for 'pci.stuck_register': expected a multiple of 4 from 0 to 262140"},
        {"xgbe", "stuck_register = 0x40000",
         "bad value for 'pci.stuck_register': expected a multiple of 4 from 0 to 262140"},
        {"xgbe", "stuck_register = 0x104", ""},
        {"host-bridge", "colour = 1", "unknown key 'pci.colour'"},
    };
    RegisterBuiltinModels();
    const fs::path dir = kestrup_test::ScratchDir("model-settings");
    for (const Case& c : cases) {
        // Four lines come before the case's own text: the [[pci]] header, address, model and nvm.
        // Adding or removing one here changes the 5 in the line count below.
        const std::string text = std::string("[[pci]]\naddress = \"00:1f.6\"\nmodel = \"") + c.model +
                                 "\"\nnvm = \"nvm.bin\"\n" + c.line + "\n";
        const int line = 5 + int(std::count(c.line, c.line + std::strlen(c.line), '\n'));
        // Declared inside the loop, so a message from one case cannot be taken for the answer to
        // the next.
        std::string error;
        auto m = Machine::LoadText(text, dir.string(), HostSchema{}, &error);
        if (!*c.error) {
            EXPECT_TRUE(m) << c.line << ": " << error;
            continue;
        }
        EXPECT_FALSE(m) << c.line;
        // The text is passed from memory, yet the message names machine.toml. The first case
        // expects "machine.toml:5: bad value for 'pci.ctrl': expected an integer".
        EXPECT_EQ(error, "machine.toml:" + std::to_string(line) + ": " + c.error) << c.line;
    }
    // The overload with an error code does not throw, and the code is ignored: a directory that
    // can't be removed doesn't fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The lines of the table that follows `<!-- settings: <name> -->`.
struct DocumentedTable {
    // Zero-based indexes into the lines read, end excluded. first is the line after the marker,
    // and first == end means that no table follows it.
    std::size_t first = 0, end = 0; // line range in the README
    std::string text;
};

// Reads the README into lines, cuts out the marked tables and compares them with the rendered
// ones. Only an unreadable README stops the test; the other checks go on, so one run reports all
// differences and leaves a corrected copy.
TEST(ModelSettingsTables, ReadmeKeyTablesAreTheModelsTables) {
    const fs::path readme = fs::path(KESTRUP_SOURCE_DIR) / "machines" / "README.md";
    std::ifstream in(readme);
    ASSERT_TRUE(in) << readme;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);

    const std::string marker = "<!-- settings: ";
    std::map<std::string, DocumentedTable> documented;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, so an indented marker, or
        // one quoted within a sentence, is passed over.
        if (lines[i].rfind(marker, 0) != 0)
            continue;
        // The marker is 15 characters long. For a name of 4 characters " -->" is found at 19, and
        // 19 - 15 gives the length 4.
        const std::string name = lines[i].substr(marker.size(), lines[i].find(" -->") - marker.size());
        DocumentedTable t;
        t.first = i + 1;
        t.end = t.first;
        // The table ends at the first line that doesn't begin with '|', or at the end of the file.
        // The bounds and the empty line are tested before the first character is read. getline
        // dropped the line ends, so they are put back for the comparison with the rendered text.
        while (t.end < lines.size() && !lines[t.end].empty() && lines[t.end][0] == '|')
            t.text += lines[t.end++] + "\n";
        EXPECT_TRUE(documented.emplace(name, t).second) << "two tables documented as " << name;
    }

    const std::map<std::string, SettingsDoc> tables = AllTables();
    std::vector<std::string> fixes; // what a corrected README gets
    // The corrections go into a copy; the ranges in documented keep referring to lines.
    std::vector<std::string> out = lines;
    for (const auto& [name, doc] : tables) {
        auto it = documented.find(name);
        // A table without a marker has no known place, so it isn't added to fixes and the
        // corrected copy will not contain it.
        if (it == documented.end()) {
            ADD_FAILURE() << "machines/README.md documents no table '" << name << "' (add a line \"" << marker
                          << name << " -->\" where its keys belong)";
            continue;
        }
        // The texts are compared as a whole, so the order of rows, the spacing and the final
        // newline count as well as the keys.
        const std::string want = RenderSettingsTable(doc);
        if (it->second.text == want)
            continue;
        // Name the keys that differ, then show the whole table as the rows make it.
        std::set<std::string> inDocs, inTable;
        std::istringstream text(it->second.text);
        for (std::string l; std::getline(text, l);)
            if (l.rfind("| `", 0) == 0)
                inDocs.insert(l.substr(2, l.find('`', 3) - 1));
        for (const SettingDoc& r : doc.rows)
            inTable.insert(r.key);
        // These two loops name missing and surplus keys. When just a default or a help text
        // differs they stay silent, and the failure below reports it.
        for (const std::string& k : inDocs)
            EXPECT_TRUE(inTable.count(k)) << name << ": documented key " << k << " is not in the table";
        for (const std::string& k : inTable)
            EXPECT_TRUE(inDocs.count(k)) << name << ": key " << k << " is not documented";
        ADD_FAILURE() << "machines/README.md, table '" << name << "' differs from the rows; it should read:\n"
                      << want;
        // Below, only whether this list is empty matters: one entry is enough to have the copy
        // written with every documented table that a model has.
        fixes.push_back(name);
    }
    // The opposite direction: a marker whose table no model makes, perhaps after a rename. Its
    // lines stay as they are in the copy.
    for (const auto& [name, t] : documented)
        EXPECT_TRUE(tables.count(name))
            << "machines/README.md documents a table '" << name << "' that no model has";

    // A corrected copy, to compare or copy over.
    if (!fixes.empty()) {
        // The map is ordered by name, but the edits need the order of places. Copying into pairs
        // with a non-const name also lets std::sort swap them.
        std::vector<std::pair<std::string, DocumentedTable>> byPlace(documented.begin(), documented.end());
        std::sort(byPlace.begin(), byPlace.end(),
                  [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
        for (const auto& [name, place] : byPlace) { // from the end, so earlier line numbers hold
            auto table = tables.find(name);
            if (table == tables.end())
                continue;
            std::vector<std::string> rendered;
            std::istringstream text(RenderSettingsTable(table->second));
            for (std::string l; std::getline(text, l);)
                rendered.push_back(l);
            // Tables further down may have changed length already, but lines up to place.end have
            // not moved. For a marker without a table the erase removes nothing and the insert
            // adds the table right after the marker.
            out.erase(out.begin() + long(place.first), out.begin() + long(place.end));
            out.insert(out.begin() + long(place.first), rendered.begin(), rendered.end());
        }
        // This directory is not removed at the end of the test, so the copy is still there to be
        // compared.
        const fs::path fixed = kestrup_test::ScratchDir("model-settings", "fixed") / "README.md";
        std::ofstream f(fixed);
        for (const std::string& l : out)
            f << l << "\n";
        ADD_FAILURE() << "a README with the tables as the rows make them: " << fixed;
    }
}

} // namespace
