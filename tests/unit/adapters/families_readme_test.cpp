// adapters/README.md against the code: its module table has one row per family module in index order,
// names the family each module header names, and points at a model folder and an example machine whose
// device the module claims; and the map of each module in the build (adapters/moduleN/README.md) and of
// each shared unit beside the modules (adapters/extphy/README.md) names files that exist and every source
// file of its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hwamodule.h"
#include "kestrup_test_paths.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KESTRUP_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

struct Row {
    std::string module, family, kind, prefixes, modelFolder, machine;
};

// The rows of the README's module table (the lines after its header and separator).
std::vector<Row> ReadmeRows() {
    std::istringstream in(ReadText(kSource / "adapters/README.md"));
    std::vector<Row> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("| module |", 0) == 0) {
            inTable = true;
            std::getline(in, line); // the separator
            continue;
        }
        if (!inTable || line.rfind("|", 0) != 0) {
            if (inTable) {
                break;
            }
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream cellStream(line.substr(1));
        std::string cell;
        while (std::getline(cellStream, cell, '|')) {
            cells.push_back(Trim(cell));
        }
        EXPECT_EQ(cells.size(), 6u) << line;
        cells.resize(6);
        auto unquote = [](std::string s) {
            return s.size() > 2 && s.front() == '`' ? s.substr(1, s.size() - 2) : s;
        };
        rows.push_back({cells[0], cells[1], cells[2], cells[3], unquote(cells[4]), unquote(cells[5])});
    }
    return rows;
}

// The family a module header names in its first line: "// Family module N: <kind> (<Family>)...".
std::string FamilyOfHeader(u32 index) {
    const std::string header = ReadText(kSource / "adapters" / ("module" + std::to_string(index)) /
                                        ("module" + std::to_string(index) + ".h"));
    std::smatch match;
    const std::regex first("^// Family module " + std::to_string(index) + ": [^(]*\\((\\w+)\\)");
    return std::regex_search(header, match, first) ? match[1].str() : "";
}

// Every source below a folder, as one text.
std::string FolderText(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h") {
            text += ReadText(entry.path());
        }
    }
    return text;
}

struct PciEntry {
    std::string model;
    HWA_DEVICE_IDS ids{};
};

// The [[pci]] entries of a machine file: model name and ids (the keys are one per line).
std::vector<PciEntry> PciEntries(const fs::path& machineFile) {
    std::istringstream in(ReadText(machineFile));
    std::vector<PciEntry> entries;
    std::string line;
    const std::regex key(R"re(^\s*(\w+)\s*=\s*("([^"]*)"|0x[0-9A-Fa-f]+))re");
    while (std::getline(in, line)) {
        if (line.rfind("[[pci]]", 0) == 0) {
            entries.emplace_back();
            continue;
        }
        if (line.rfind("[", 0) == 0 || entries.empty()) {
            continue;
        }
        std::smatch match;
        if (!std::regex_search(line, match, key)) {
            continue;
        }
        PciEntry& entry = entries.back();
        const std::string name = match[1];
        const u16 number = match[3].matched ? 0 : static_cast<u16>(std::stoul(match[2], nullptr, 16));
        if (name == "model") {
            entry.model = match[3];
        } else if (name == "vendor") {
            entry.ids.VendorId = number;
        } else if (name == "device") {
            entry.ids.DeviceId = number;
        } else if (name == "subsystem_vendor") {
            entry.ids.SubsystemVendorId = number;
        } else if (name == "subsystem") {
            entry.ids.SubsystemId = number;
        } else if (name == "revision") {
            entry.ids.RevisionId = static_cast<u8>(number);
        }
    }
    return entries;
}

TEST(FamiliesReadme, OneRowPerModuleNamingItsFamily) {
    const std::vector<Row> rows = ReadmeRows();
    ASSERT_EQ(rows.size(), HWA_MODULE_COUNT);
    for (u32 index = 0; index < HWA_MODULE_COUNT; index++) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.module);
        const std::string module = "module" + std::to_string(index);
        EXPECT_EQ(row.module, module);
        EXPECT_EQ(row.family, FamilyOfHeader(index)) << "the family " << module << ".h names";
        EXPECT_NE(row.prefixes.find("`_Hwa" + row.family + "`"), std::string::npos) << "the glue prefix";
        EXPECT_TRUE(fs::exists(kSource / "adapters" / module / (module + "_branding.cpp")));
        EXPECT_EQ(row.modelFolder == "-", row.machine == "-")
            << "a model folder goes with an example machine";
    }
}

TEST(FamiliesReadme, ModelFoldersAndExampleMachinesBelongToTheirModule) {
    const std::vector<Row> rows = ReadmeRows();
    ASSERT_EQ(rows.size(), HWA_MODULE_COUNT);
    u32 modelled = 0;
    for (u32 index = 0; index < HWA_MODULE_COUNT; index++) {
        const Row& row = rows[index];
        if (row.modelFolder == "-") {
            continue;
        }
        SCOPED_TRACE(row.module);
        modelled++;
        ASSERT_TRUE(fs::is_directory(kSource / row.modelFolder)) << row.modelFolder;
        ASSERT_TRUE(fs::exists(kSource / row.machine / "machine.toml")) << row.machine;

        // The family's code is in the build: every prefix the row names is in use in its folder.
        const std::string code = FolderText(kSource / "adapters" / row.module);
        const std::regex prefix("`(\\w+)`");
        for (auto it = std::sregex_iterator(row.prefixes.begin(), row.prefixes.end(), prefix);
             it != std::sregex_iterator(); ++it) {
            EXPECT_NE(code.find((*it)[1].str()), std::string::npos) << (*it)[1].str();
        }

        // The example machine holds a device of one of the folder's models, and the module claims it.
        const std::string models = FolderText(kSource / row.modelFolder);
        u32 claimed = 0;
        for (PciEntry& entry : PciEntries(kSource / row.machine / "machine.toml")) {
            if (models.find("registerModel(\"" + entry.model + "\"") == std::string::npos) {
                continue;
            }
            SCOPED_TRACE(entry.model);
            EXPECT_TRUE(_HwaIsPciDeviceSupportedByModule(&entry.ids, index));
            claimed++;
        }
        EXPECT_GT(claimed, 0u) << "no device of " << row.modelFolder << " in " << row.machine;
    }
    EXPECT_GT(modelled, 0u);
}

// Every file of the repository outside the build trees, by its path from the root.
std::vector<std::string> RepositoryFiles() {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name.front() == '.')) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), kSource).generic_string());
        }
    }
    return files;
}

// Whether a text matches a name in which a star stands for any part of one file name.
bool MatchesName(const char* name, const char* text) {
    if (*name == '*') {
        for (const char* rest = text;; rest++) {
            if (MatchesName(name + 1, rest)) {
                return true;
            }
            if (*rest == '\0' || *rest == '/') {
                return false;
            }
        }
    }
    return *name == *text && (*name == '\0' || MatchesName(name + 1, text + 1));
}

// Every end of every file's path ("module0/shared/vesk_api.cpp", "shared/vesk_api.cpp", "vesk_api.cpp").
std::set<std::string> PathTails(const std::vector<std::string>& files) {
    std::set<std::string> tails(files.begin(), files.end());
    for (const std::string& file : files) {
        for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
            tails.insert(file.substr(slash + 1));
        }
    }
    return tails;
}

// The names of source files, models and tests a map gives (`name.cpp`, `folder/name.h`, `name_*_test.cpp`).
std::vector<std::string> MapNames(const fs::path& readme) {
    const std::regex named("`([\\w./*-]+\\.(cpp|h))`");
    const std::string text = ReadText(readme);
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator();
         ++it) {
        names.push_back((*it)[1].str());
    }
    return names;
}

// The names a map gives that are not in the repository; how many names it has.
u32 CheckMap(const fs::path& readme, const std::set<std::string>& tails) {
    const std::vector<std::string> names = MapNames(readme);
    for (const std::string& name : names) {
        const bool found = std::any_of(tails.begin(), tails.end(), [&](const std::string& tail) {
            return MatchesName(name.c_str(), tail.c_str());
        });
        EXPECT_TRUE(found) << name << " (named in " << readme.string() << ")";
    }
    return static_cast<u32>(names.size());
}

// The source files of a folder of adapters/ that its map (README.md) does not name: every `.cpp`, and every
// header without a `.cpp` of the same name beside it (a source file's header goes with it). A file counts
// as named when a name of the map, stars included, matches its path from the folder or an end of it
// (`diag/x_d.cpp` or `x_d.cpp`).
std::vector<std::string> UnnamedSources(const fs::path& folder) {
    const std::vector<std::string> names = MapNames(folder / "README.md");
    std::vector<std::string> unnamed;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() ||
            (path.extension() != ".cpp" &&
             (path.extension() != ".h" || fs::exists(fs::path(path).replace_extension(".cpp"))))) {
            continue;
        }
        const std::string file = fs::relative(path, folder).generic_string();
        std::vector<std::string> ends{file};
        for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
            ends.push_back(file.substr(slash + 1));
        }
        const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::any_of(ends.begin(), ends.end(), [&](const std::string& end) {
                return MatchesName(name.c_str(), end.c_str());
            });
        });
        if (!found) {
            unnamed.push_back(file);
        }
    }
    std::sort(unnamed.begin(), unnamed.end());
    return unnamed;
}

// A module whose family is in the build maps its code in a README of its own; every source file, model
// or test that map names is still there.
TEST(FamiliesReadme, ModuleMapsNameFilesThatExist) {
    const std::vector<Row> rows = ReadmeRows();
    ASSERT_EQ(rows.size(), HWA_MODULE_COUNT);
    const std::set<std::string> tails = PathTails(RepositoryFiles());
    u32 mapped = 0;
    for (const Row& row : rows) {
        if (row.modelFolder == "-") {
            continue;
        }
        SCOPED_TRACE(row.module);
        const fs::path readme = kSource / "adapters" / row.module / "README.md";
        ASSERT_TRUE(fs::exists(readme)) << "the module's map of its files";
        EXPECT_GT(CheckMap(readme, tails), 0u);
        EXPECT_EQ(UnnamedSources(readme.parent_path()), std::vector<std::string>{})
            << "source files " << readme.string() << " leaves out";
        mapped++;
    }
    EXPECT_GT(mapped, 0u);
}

// A shared unit of adapters/ (a folder that is no module) has a README that maps its files the same way.
TEST(FamiliesReadme, SharedUnitsMapTheirFiles) {
    const std::set<std::string> tails = PathTails(RepositoryFiles());
    u32 units = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource / "adapters")) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.rfind("module", 0) == 0) {
            continue;
        }
        SCOPED_TRACE(name);
        const fs::path readme = entry.path() / "README.md";
        ASSERT_TRUE(fs::exists(readme)) << "the unit's map of its files";
        EXPECT_GT(CheckMap(readme, tails), 0u);
        EXPECT_EQ(UnnamedSources(entry.path()), std::vector<std::string>{})
            << "source files " << readme.string() << " leaves out";
        units++;
    }
    EXPECT_GT(units, 0u) << "adapters/extphy at least";
}

} // namespace
