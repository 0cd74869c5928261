// The machine-file loader: a full description, errors naming file, line and key, and relative paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "generic/recorder.h"
#include "hwasim/machine.h"
#include "test_machine.h"

using namespace hwasim;

namespace {

// A schema like the host backend's, small enough to read.
HostSchema TestSchema() {
    HostSchema s;
    // Type constants combine as bits, so user.admin below takes a boolean or a string. The
    // optional last argument checks the value itself: Range(0, 10) lets 9 through and refuses 11.
    s.key("os", "version", kTypeString)
        .key("os", "arch", kTypeInteger, HostSchema::Range(0, 10))
        .key("user", "admin", kTypeBoolean | kTypeString,
             [](const Value& v) -> std::string {
                 // A boolean passes whatever its value; a string passes in one spelling only. An
                 // empty result means the value is accepted.
                 if (v.type == Value::Type::Boolean || v.string == "deny-only")
                     return {};
                 // The loader puts this text after "bad value for 'user.admin': ", so it has to
                 // read on from there.
                 return "expected true, false or \"deny-only\"";
             })
        .key("machine", "debugger_output", kTypeString)
        .anyKeySection("registry", kTypeString | kTypeInteger)
        .pciKey("enum", kTypeString, HostSchema::OneOf({"present", "hidden"}));
    return s;
}

// The models are registered before the load because a model name in the text is looked up among
// them. The base directory is empty, and errors then call the file plain "machine.toml".
std::unique_ptr<Machine> LoadTestMachine(const std::string& text, std::string* error) {
    RegisterBuiltinModels();
    return Machine::LoadText(text, "", TestSchema(), error);
}

TEST(Loader, FullDescription) {
    const std::string text = R"(# a workstation
[machine]
name = "bench-1"
debugger_output = "stderr"

[clock]
qpc_hz = 3579545
request_cost_ns = 250
qpc_read_cost_ns = 10
start_ns = 1000

[memory]
ram = ["0x0-0x9FFFF", "0x100000-0x7FFFFFFF"]
dma_pool_base = 0x10000000
dma_pool_size = "16M"
dma_max_block = 0x40000
dma_fill = 0xAB

[[ecam]]
base = 0xE0000000
start_bus = 0
end_bus = 0x3F

[os]
version = "10.0.19045"
arch = 9

[user]
admin = "deny-only"

[registry]
'HKLM\Software\Orvane\SDK\DebugPrint' = 0x4000
'HKLM\Software\Other' = "text"

[[pci]]
address = "0000:00:00.0"
model = "host-bridge"

[[pci]]
address = "00:1c.0"
model = "pcie-port"
port_type = "downstream-port"
secondary = 3
subordinate = 3

[[pci]]
address = "0000:03:00.0"
model = "recorder"
vendor = 0x6E2B
device = 0xC93E
subsystem_vendor = 0x4D6B
subsystem = 0xE6F1
revision = 0x03
class = 0x020000
irq = 11
bar0 = { kind = "mem32", size = "128K", base = 0xF7C00000 }
bar2 = { kind = "io", size = 32, base = 0xE000 }
bar3 = { kind = "mem64", size = 0x4000, prefetchable = true }
caps = ["pm", { id = "msix", vectors = 5, table_bar = 3, pba_bar = 3, pba_offset = 0x2000 }, { id = "pcie", mps = 256 }, "aer"]
command = 0x0007
enum = "hidden"
store_writes = false
)";
    std::string error;
    auto m = LoadTestMachine(text, &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->name(), "bench-1");
    EXPECT_EQ(m->clock().qpcFrequency(), 3579545u);
    EXPECT_EQ(m->clock().requestCostNs(), 250u);
    EXPECT_EQ(m->clock().qpcReadCostNs(), 10u);
    // Still exactly start_ns: loading a description takes no simulated time.
    EXPECT_EQ(m->clock().nowNs(), 1000u);
    // The end of a RAM range is inclusive, so 0x7FFFFFFF is the last byte of RAM and the next
    // address is already a hole.
    EXPECT_EQ(m->regionAt(0x80000000), RegionKind::Hole);
    EXPECT_EQ(m->dma().config().poolBase, 0x10000000u);
    // The suffix in "16M" is binary: 16 << 20 is 0x1000000 bytes.
    EXPECT_EQ(m->dma().config().poolSize, 16u << 20);
    EXPECT_EQ(m->dma().config().maxBlock, 0x40000u);
    EXPECT_EQ(m->dma().config().fill, 0xAB);
    // The description's own window stands alone; the default one is not added beside it.
    ASSERT_EQ(m->ecamWindows().size(), 1u);
    EXPECT_EQ(m->ecamWindows()[0].endBus, 0x3F);

    const HostSettings& h = m->hostSettings();
    EXPECT_EQ(h.getString("os", "version", ""), "10.0.19045");
    EXPECT_EQ(h.getInt("os", "arch", 0), 9);
    // The third argument comes back when the key is missing; os.platform is neither in the text
    // nor in the schema.
    EXPECT_EQ(h.getInt("os", "platform", 2), 2) << "default when absent";
    EXPECT_EQ(h.getString("user", "admin", ""), "deny-only");
    EXPECT_EQ(h.getString("machine", "debugger_output", ""), "stderr");
    ASSERT_EQ(h.section("registry").size(), 2u);
    // The keys are in single quotes in the description, where TOML takes a backslash literally;
    // the doubled ones here are C++ escapes for the same text.
    EXPECT_EQ(h.section("registry")[0].first, "HKLM\\Software\\Orvane\\SDK\\DebugPrint") << "file order";
    EXPECT_EQ(h.section("registry")[0].second.integer, 0x4000);
    // A setting remembers the line it came from, which lets a later complaint about its value
    // point into the file.
    EXPECT_EQ(h.find("registry", "HKLM\\Software\\Other")->line, 33);

    auto fns = m->functions();
    ASSERT_EQ(fns.size(), 3u);
    // Index 2 is the third [[pci]] table and also the highest address, so this holds for file
    // order and for address order alike.
    EXPECT_EQ(fns[2].bdf, (Bdf{0, 3, 0, 0}));
    EXPECT_EQ(fns[2].modelName, "recorder");
    const Bdf nic{0, 3, 0, 0};
    // The device id fills the upper half and the vendor id the lower: 0xC93E << 16 | 0x6E2B. The
    // subsystem pair at 0x2C is packed the same way.
    EXPECT_EQ(m->configRead(nic, 0x00, 4), 0xC93E6E2Bu);
    EXPECT_EQ(m->configRead(nic, 0x2C, 4), 0xE6F14D6Bu);
    // The class code sits above the revision byte: 0x020000 << 8 | 0x03.
    EXPECT_EQ(m->configRead(nic, 0x08, 4), 0x02000003u);
    EXPECT_EQ(m->configRead(nic, 0x3C, 1), 11u);
    EXPECT_EQ(m->bar(nic, 0).base, 0xF7C00000u);
    EXPECT_EQ(m->bar(nic, 2).kind, BarKind::Io);
    BarInfo b3 = m->bar(nic, 3);
    EXPECT_EQ(b3.kind, BarKind::Mem64);
    EXPECT_TRUE(b3.prefetchable);
    // bar3 has no base in the description, so the loader had to pick an address for it.
    EXPECT_NE(b3.base, 0u) << "assigned";
    ConfigSpace* c = m->configSpace(nic);
    const std::uint16_t msix = c->findCapability(cap::kMsix);
    ASSERT_NE(msix, 0);
    // The MSI-X table size is stored as the number of vectors minus one in the low 11 bits, so 5
    // vectors read as 4.
    EXPECT_EQ(c->read(std::uint16_t(msix + 2), 2) & 0x7FF, 4u);
    // The low three bits name the BAR and the rest is the offset: 0x2000 | 3 gives 0x2003.
    EXPECT_EQ(c->read(std::uint16_t(msix + 8), 4), 0x2003u);
    // AER is in the extended list, which starts at 0x100 in configuration space and is searched
    // separately from the classic capabilities.
    EXPECT_NE(c->findExtCapability(cap::kExtAer), 0);
    // The result is a pointer that is null for a key the function does not have, hence the
    // assertion before it is followed.
    ASSERT_NE(m->functionHostValue(nic, "enum"), nullptr);
    EXPECT_EQ(m->functionHostValue(nic, "enum")->string, "hidden");
    // Offset 0x19 of a bridge header is the secondary bus number; it is 3, so the recorder on bus
    // 3 lies below this port.
    EXPECT_EQ(m->configRead(Bdf{0, 0, 0x1C, 0}, 0x19, 1), 3u);

    // store_writes = false reached the model.
    m->physWrite(0xF7C00010, 4, 0x1234);
    // The address is BAR 0 plus 0x10, and command = 0x0007 has memory decoding on, so the write
    // does reach the function. Reading 0 instead of 0x1234 shows that the recorder dropped the
    // value.
    EXPECT_EQ(m->physRead(0xF7C00010, 4), 0u);
}

TEST(Loader, ErrorsNameFileLineAndKey) {
    const std::string pci = "[[pci]]\naddress = \"03:00.0\"\nmodel = \"recorder\"\n";
    // The values lie just outside what is allowed: 0x10000 for a 16-bit vendor id, device 0x20, or
    // a calendar start one second over the limit. An error that ends in a space is compared as a
    // prefix only.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[machine]\nname = \"x\"\ncolour = \"red\"\n", "machine.toml:3: unknown key 'machine.colour'"},
        {"[nonsense]\na = 1\n", "machine.toml:1: unknown key 'nonsense'"},
        {"stray = 1\n", "machine.toml:1: unknown key 'stray'"},
        {pci + "foo = 1\n", "machine.toml:4: unknown key 'pci.foo'"},
        {pci + "bar0 = { kind = \"mem32\", size = 4096, colour = 1 }\n",
         "machine.toml:4: unknown key 'pci.bar0.colour'"},
        {pci + "caps = [{ id = \"msi\", flavour = 1 }]\n", "machine.toml:4: unknown key 'pci.caps.flavour'"},
        {"[[ecam]]\nbase = 0xE0000000\nsegments = 2\n",
         "machine.toml:3: unknown key 'ecam.segments' (did you mean 'segment'?)"},
        {"\n[clock]\nqpc_hz = \"fast\"\n",
         "machine.toml:3: bad value for 'clock.qpc_hz': expected an integer from 0 to 0x7FFFFFFFFFFFFFFF"},
        {"[clock]\nrequest_cost_ns = -1\n",
         "machine.toml:2: bad value for 'clock.request_cost_ns': expected an integer from 0 to 0x3B9ACA00"},
        {"[clock]\ncalendar_start = 253402300800\n",
         "machine.toml:2: bad value for 'clock.calendar_start': expected an integer from 0 to 0x3AFFF4417F"},
        {pci + "vendor = 0x10000\n",
         "machine.toml:4: bad value for 'pci.vendor': expected an integer from 0 to 0xFFFF"},
        {"[[pci]]\naddress = \"03:20.0\"\nmodel = \"recorder\"\n",
         "machine.toml:2: bad value for 'pci.address': expected \"SSSS:BB:DD.F\" (hexadecimal; device below "
         "0x20, function below 8)"},
        {"[[pci]]\naddress = \"03:00.0\"\nmodel = \"warp-drive\"\n",
         "machine.toml:3: bad value for 'pci.model': unknown model 'warp-drive' (known models: " +
             kestrup_test::KnownModelList() + ")"},
        {"[[pci]]\nmodel = \"recorder\"\n", "machine.toml:1: missing key 'pci.address'"},
        {pci + "store_writes = \"yes\"\n",
         "machine.toml:4: bad value for 'pci.store_writes': expected true or false"},
        {pci + "bar0 = { kind = \"mem32\", size = 3000 }\n",
         "machine.toml:4: bad value for 'pci.bar0.size': expected a power of two of at least 16"},
        {pci + "bar0 = { kind = \"mem32\", size = 4096, base = 0x1000 }\n",
         "machine.toml:4: bad value for 'pci.bar0': BAR overlaps RAM"},
        {pci + pci, "machine.toml:4: two functions at 0000:03:00.0 (pci 0000:03:00.0)"},
        {"[os]\nversion = 10\n", "machine.toml:2: bad value for 'os.version': expected a string"},
        {"[os]\narch = 11\n", "machine.toml:2: bad value for 'os.arch': expected an integer from 0 to 10"},
        {"[user]\nadmin = \"maybe\"\n",
         "machine.toml:2: bad value for 'user.admin': expected true, false or \"deny-only\""},
        {"[registry]\n'HKLM\\x' = true\n",
         "machine.toml:2: bad value for 'registry.HKLM\\x': expected an integer or a string"},
        {pci + "enum = \"gone\"\n", "machine.toml:4: bad value for 'pci.enum': expected present or hidden"},
        {"os = 1\n", "machine.toml:1: 'os' must be a table"},
        {"[pci]\naddress = \"03:00.0\"\n", "machine.toml:1: 'pci' must be an array of tables ([[pci]])"},
        {"[memory]\nram = [\"0x0-0xFFFFF\"]\n",
         "machine.toml:2: the DMA pool (memory.dma_pool_base, memory.dma_pool_size) must lie in RAM"},
        {"[memory]\nram = [\"0x9-0x1\"]\n", "machine.toml:2: bad value for 'memory.ram': expected an address "
                                            "range such as \"0x100000-0xBFFFFFFF\""},
        {"[machine\nname = 1\n", "machine.toml:1: "},
    };
    for (const auto& k : cases) {
        // Declared inside the loop, so a case cannot pass on the message left by the one before
        // it.
        std::string error;
        auto m = LoadTestMachine(k.text, &error);
        EXPECT_FALSE(m) << k.text;
        // Used for the syntax error: file and line are fixed there, but the rest is the parser's
        // own wording.
        if (k.error.back() == ' ')
            EXPECT_EQ(error.rfind(k.error, 0), 0u) << error;
        else
            EXPECT_EQ(error, k.error) << k.text;
    }
}

TEST(Loader, LoadFileResolvesPathsAgainstItsFolder) {
    namespace fs = std::filesystem;
    const fs::path dir = kestrup_test::ScratchDir("sim-load");
    {
        // The image's folder has to exist before the load, although the image itself need not.
        fs::create_directory(dir / "img");
        std::ofstream(dir / "machine.toml")
            << "[[pci]]\naddress = \"03:00.0\"\nmodel = \"recorder\"\nnvm = \"img/board.nvm\"\n";
        std::string error;
        // This test calls LoadFile directly and not through LoadTestMachine(), so it registers the
        // models itself.
        RegisterBuiltinModels();
        auto m = Machine::LoadFile((dir / "machine.toml").string(), TestSchema(), &error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->stateDir(), dir / "state");
        // The description has no [machine] name, so the folder's name takes its place.
        EXPECT_EQ(m->name(), dir.filename().string());
        // The unchecked cast relies on the description above giving 03:00.0 the model "recorder".
        auto* rec = static_cast<RecorderModel*>(m->model(Bdf{0, 3, 0, 0}));
        EXPECT_EQ(rec->context()->store("nvm", 16).path(), dir / "img" / "board.nvm");
        // Destroying the machine comes before the check, so an image saved on the way out would be
        // noticed. rec points into the machine and must not be used after this.
        m.reset();
        EXPECT_FALSE(fs::exists(dir / "img" / "board.nvm")) << "nothing was written, so no image was made";

        std::ofstream(dir / "bad.toml") << "[clock]\nqpc_hz = true\n";
        EXPECT_FALSE(Machine::LoadFile((dir / "bad.toml").string(), TestSchema(), &error));
        // A load from a file puts the full path in front of the line number, where a load from
        // text has just "machine.toml".
        EXPECT_EQ(error,
                  (dir / "bad.toml").string() +
                      ":2: bad value for 'clock.qpc_hz': expected an integer from 0 to 0x7FFFFFFFFFFFFFFF");
        EXPECT_FALSE(Machine::LoadFile((dir / "missing.toml").string(), TestSchema(), &error));
        // No line number follows the path, because the file was never read; the last part is the
        // system's text for the error.
        EXPECT_EQ(error, (dir / "missing.toml").string() +
                             ": cannot open the machine description: No such file or directory");
    }
    fs::remove_all(dir);
}

// An NVM image named for a function whose model keeps none changes nothing: said on standard error.
TEST(Loader, AnImageForAModelWithoutNvmIsSaid) {
    kestrup_test::BoardFunction endpoint = kestrup_test::ModelFunction("null-endpoint", "0000:03:00.0");
    // Sixteen bytes are enough: the content never matters, as the model has no place for an image.
    endpoint.nvm = std::vector<std::uint8_t>(16, 0xFF);
    const kestrup_test::DescriptionOutcome outcome =
        kestrup_test::LoadDescription(kestrup_test::Board{"no-nvm", "", {endpoint}}, "loader");
    // The useless image is not a load error. The notice goes to outcome.said, and the comparison
    // with a one-element list also rules out further messages.
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.said,
              std::vector<std::string>{"nvm: no effect (a \"null-endpoint\" function keeps no NVM image) (0000:03:00.0)"});
}

} // namespace
