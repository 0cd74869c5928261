// The image tool's view of whole machines and of every family's model.
#include "nvm_machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "common/nvm_image.h"
#include "hwasim/host_settings.h"
#include "hwasim/machine.h"
#include "hwasim/model.h"

namespace hwasim::tools {

namespace fs = std::filesystem;

namespace {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "nvm-image-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Loads a description whose host sections and host keys of [[pci]] entries the tool does not know: each
// is taken as the host's (any value), so that only the machine and its models are checked.
// Without `hostKeys` every key must be the machine's or the model's.
std::unique_ptr<Machine> LoadMachine(const std::string& text, const fs::path& baseDir,
                                     const std::string& fileName, bool hostKeys, std::string* error) {
    RegisterBuiltinModels();
    HostSchema schema;
    constexpr int kMostHostKeys = 256;
    for (int tries = 0; tries < kMostHostKeys; ++tries) {
        error->clear();
        std::unique_ptr<Machine> m = Machine::LoadText(text, baseDir.string(), schema, error, fileName);
        if (m || !hostKeys)
            return m;
        const std::string marker = "unknown key '";
        const std::size_t at = error->find(marker);
        if (at == std::string::npos)
            return nullptr;
        const std::size_t end = error->find('\'', at + marker.size());
        const std::string key = error->substr(at + marker.size(), end - at - marker.size());
        if (key.rfind("pci.", 0) == 0 && schema.findPciKey(key.substr(4)) == nullptr)
            schema.pciKey(key.substr(4), kTypeAny);
        else if (key.find('.') == std::string::npos && schema.findSection(key) == nullptr)
            schema.anyKeySection(key);
        else
            return nullptr;
    }
    return nullptr;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A store's file as the user names it: the path in the original machine folder.
std::string UserPath(const PersistentStore& store, const fs::path& copy, const fs::path& original) {
    const fs::path written(store.source().empty() ? store.path() : store.source());
    const fs::path relative = written.lexically_relative(copy);
    if (relative.empty() || *relative.begin() == "..")
        return written.string();
    return (original / relative).lexically_normal().string();
}

} // namespace

int ShowMachineNvm(const std::string& tool, const std::string& path) {
    auto fail = [&tool](const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", tool.c_str(), message.c_str());
        return 2;
    };
    std::error_code ec;
    const fs::path given(path);
    const fs::path description = fs::is_directory(given, ec) ? given / "machine.toml" : given;
    if (!fs::is_regular_file(description, ec))
        return fail(path + ": no machine description (a folder holding machine.toml, or the description)");
    const fs::path folder = description.parent_path().empty() ? fs::path(".") : description.parent_path();

    TempFolder temp;
    if (temp.path().empty())
        return fail("cannot make a temporary folder");
    const fs::path copy = temp.path() / "machine";
    fs::copy(folder, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return fail("cannot copy " + folder.string() + ": " + ec.message());

    std::string error;
    std::unique_ptr<Machine> m =
        LoadMachine(ReadText(description), copy, description.filename().string(), true, &error);
    if (!m)
        return fail(error);
    m->flush();
    std::printf("machine %s\n", description.string().c_str());
    for (const FunctionInfo& f : m->functions()) {
        const DeviceModel* model = m->model(f.bdf);
        if (m->stores(f.bdf).empty()) {
            // Said rather than left out, so that a function missing from the list is not taken for one
            // whose NVM could not be read.
            std::printf("\n%s %s: no NVM (the model keeps none)\n", f.bdf.toString().c_str(),
                        f.modelName.c_str());
            continue;
        }
        for (const PersistentStore* store : m->stores(f.bdf)) {
            std::printf("\n%s %s, %s: %s%s\n", f.bdf.toString().c_str(), f.modelName.c_str(),
                        store->name().c_str(), UserPath(*store, copy, folder).c_str(),
                        store->createdFromDefault() ? " (no file yet: the image the model makes)" : "");
            std::string said = model != nullptr ? model->describeNvm(store->name(), *store) : std::string();
            if (said.empty())
                said = common::DescribeFlashBytes(std::span(store->data(), store->size()));
            std::fputs(said.c_str(), stdout);
        }
    }
    return 0;
}

bool MakeModelImage(const std::string& model, const std::vector<std::string>& keys,
                    std::vector<std::uint8_t>* image, std::string* error) {
    TempFolder temp;
    if (temp.path().empty()) {
        *error = "cannot make a temporary folder";
        return false;
    }
    std::string text =
        "[[pci]]\naddress = \"0000:01:00.0\"\nmodel = \"" + model + "\"\nnvm = \"image.nvm\"\n";
    for (const std::string& key : keys)
        text += key + "\n";
    std::unique_ptr<Machine> m = LoadMachine(text, temp.path(), "--model", false, error);
    if (!m)
        return false;
    m->flush();
    for (const FunctionInfo& f : m->functions())
        for (const PersistentStore* store : m->stores(f.bdf))
            if (store->name() == "nvm") {
                image->assign(store->data(), store->data() + store->size());
                return true;
            }
    *error = "the model " + model + " keeps no NVM image";
    return false;
}

} // namespace hwasim::tools
