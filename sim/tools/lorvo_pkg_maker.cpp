// lorvo-pkg-maker: writes the package maker's packages to files, for the fuzz corpus and for trying the tool.
//
//   lorvo-pkg-maker DIRECTORY
//
// DIRECTORY/default.pkg is the well-formed default package; DIRECTORY/<fault>.pkg each malformed one.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lorvo_pkg.h"

namespace {

bool Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "lorvo-pkg-maker: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace hwasim::lorvo::pkg;
    if (argc != 2) {
        std::fprintf(stderr, "usage: lorvo-pkg-maker DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "lorvo-pkg-maker: cannot create %s: %s\n", dir.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    bool ok = Write(dir / "default.pkg", Make(DefaultPackage()));
    for (const FaultRow& row : Faults())
        ok = Write(dir / (std::string(row.name) + ".pkg"), MakeMalformed(row.fault)) && ok;
    return ok ? 0 : 1;
}
