// The text of the simulated driver's request trace: every kind of request, its refusals and its
// failures, as a reader of the trace gets it (the in-memory trace, the state folder's trace.log, the
// machine log and the driver's debugger output). The texts are fixed: tests and people read them.
#include <functional>

#include "generic/recorder.h"
#include "host_test_util.h"
#include "hwasim/machine.h"

using namespace hosttest;
using hwahost::Handle;

namespace {

// The values here decide several expected texts. BAR0 is 128K from 0xF7C00000, so it ends before
// 0xF7C20000 and cuts a mapping that runs over that end. BAR2 gives the ports 0xE000 to 0xE01F.
// The in_use entry makes marking 03:00.1 answer 0, close_answer gives the 2 of the close request,
// and trace_log makes the driver write the file the test reads.
const char* const kTracedMachine = R"(
[machine]
name = "trace-text"

[driver]
trace_log = true
in_use = ["03:00.1"]
close_answer = 2

[[pci]]
address = "0000:03:00.0"
model = "recorder"
bar0 = { kind = "mem32", size = "128K", base = 0xF7C00000 }
bar2 = { kind = "io", size = 32, base = 0xE000 }
netdrv = { name = "Ethernet" }
)";

// A device location as the requests carry it: bus in bits 0 to 7, device from bit 8, function from
// bit 13, domain in the top byte. So 3 is 0000:03:00.0, and 3 | 1 << 13 is 0000:03:00.1. Bits 16
// to 23 do not show in the logged address.
constexpr std::uint32_t kLoc0300 = 0x00000003;

// Line N belongs to the Nth request of the test below, so a request added or moved there shifts
// the numbers, times and often the addresses of every later line. Each request takes 100 ns of
// virtual time, and a delay adds its own: request 21 starts at 2000 ns and waits 25 us, so request
// 22 starts at 2000 + 25000 + 100 = 27100 ns. The raw string starts right after its parenthesis,
// as a line break there would be compared too.
const char* const kWantLog =
    R"(#1 t=0ns general(0x6E2B2007) id 25 size 40 inLen 40: map phys 0xF7C00010 length 256 -> 0xFFFFF80000000010 length 256
#2 t=100ns general(0x6E2B2007) id 38 size 32 inLen 32: allocate DMA size 256 alignment 64 -> 0xFFFFF80000011000 phys 0x40000000
#3 t=200ns general(0x6E2B2007) id 1 size 16 inLen 32: port read 0x0080 w1 -> 0xFF
#4 t=300ns general(0x6E2B2007) id 2 size 16 inLen 32: port read 0xE002 w2 -> 0x0
#5 t=400ns general(0x6E2B2007) id 3 size 16 inLen 32: port read 0xE004 w4 -> 0x0
#6 t=500ns general(0x6E2B2007) id 7 size 24 inLen 40: port write 0xE001 w1 <- 0xA5
#7 t=600ns general(0x6E2B2007) id 9 size 24 inLen 40: port write 0xE008 w4 <- 0xDEADBEEF
#8 t=700ns general(0x6E2B2007) id 15 size 16 inLen 32: memory read 0xFFFFF80000000018 (phys 0xF7C00018) w4 -> 0x0
#9 t=800ns general(0x6E2B2007) id 13 size 16 inLen 32: memory read 0xFFFFF80000000013 (phys 0xF7C00013) w1 -> 0x0
#10 t=900ns general(0x6E2B2007) id 20 size 24 inLen 40: memory write 0xFFFFF80000000012 (phys 0xF7C00012) w2 <- 0x1234
#11 t=1000ns general(0x6E2B2007) id 21 size 24 inLen 40: memory write 0xFFFFF80000000014 (phys 0xF7C00014) w4 <- 0x7
#12 t=1100ns general(0x6E2B2007) id 14 size 16 inLen 32: simulated bugcheck: request 14 (memory read) names kernel address 0xFFFFF80000000110 length 2 outside every live mapping or DMA block -> failed, error 998
#13 t=1200ns general(0x6E2B2007) id 19 size 24 inLen 40: simulated bugcheck: request 19 (memory write) names kernel address 0xFFFFF8FFFFFF0000 length 1 outside every live mapping or DMA block -> failed, error 998
#14 t=1300ns general(0x6E2B2007) id 25 size 40 inLen 40: map phys 0xF7C00000 length 0 refused
#15 t=1400ns general(0x6E2B2007) id 25 size 40 inLen 40: map phys 0xF7C1FF00 length 4096 -> 0xFFFFF80000022F00 length 256
#16 t=1500ns general(0x6E2B2007) id 57 size 40 inLen 40: map phys 0xF7C00200 length 32 -> 0xFFFFF80000033200 length 32 (process-scoped twin, pid 4242 ignored)
#17 t=1600ns general(0x6E2B2007) id 26 size 40 inLen 40: unmap 0xFFFFF80000033200
#18 t=1700ns general(0x6E2B2007) id 26 size 40 inLen 40: unmap 0xFFFFF80000000011: not a live mapping
#19 t=1800ns general(0x6E2B2007) id 25 size 40 inLen 40: map phys 0xF7C00400 length 64 -> 0xFFFFF80000044400 length 64
#20 t=1900ns general(0x6E2B2007) id 58 size 40 inLen 40: unmap 0xFFFFF80000044400 (caller named phys 0xF7C00404 length 48, mapping is phys 0xF7C00400 length 64) (process-scoped twin, pid 77 ignored)
#21 t=2000ns general(0x6E2B2007) id 36 size 4 inLen 4: delay 25 us
#22 t=27100ns general(0x6E2B2007) id 37 size 16 inLen 24: physical address of 0xFFFFF80000000030 -> 0xF7C00030
#23 t=27200ns general(0x6E2B2007) id 37 size 16 inLen 24: physical address of 0x0000000000001234 -> 0x0
#24 t=27300ns general(0x6E2B2007) id 59 size 24 inLen 24: physical address of 0xFFFFF80000011001 -> 0x40000001 (process-scoped twin, pid 99 ignored)
#25 t=27400ns general(0x6E2B2007) id 38 size 32 inLen 32: allocate DMA size 4294967280 alignment 0: no memory
#26 t=27500ns general(0x6E2B2007) id 55 size 32 inLen 32: allocate DMA size 100 alignment 0 -> 0xFFFFF80000055000 phys 0x40001000 (process-scoped twin, pid 5 ignored)
#27 t=27600ns general(0x6E2B2007) id 56 size 16 inLen 16: free DMA 0xFFFFF80000055000 (process-scoped twin, pid 5 ignored)
#28 t=27700ns general(0x6E2B2007) id 39 size 16 inLen 16: free DMA 0xFFFFF80000055000: not a live DMA block -> failed, error 87
#29 t=27800ns general(0x6E2B2007) id 48 size 24 inLen 24: fill 0xFFFFF80000011000 length 16 with 0xA5
#30 t=27900ns general(0x6E2B2007) id 48 size 24 inLen 24: fill 0x0000000000000005 length 0 with 0xEE
#31 t=28000ns general(0x6E2B2007) id 48 size 24 inLen 24: fill 0xFFFFF800000110FA length 16 with 0x00
#32 t=28100ns general(0x6E2B2007) id 49 size 24 inLen 24: copy kernel 0xFFFFF80000011000 to user buffer, length 32
#33 t=28200ns general(0x6E2B2007) id 49 size 24 inLen 24: copy kernel to user: user buffer 0xFFFF800000001000 length 32 refused -> failed, error 998
#34 t=28300ns general(0x6E2B2007) id 50 size 24 inLen 24: copy kernel 0xFFFFF80000011000 to kernel 0xFFFFF80000011040, length 64
#35 t=28400ns general(0x6E2B2007) id 50 size 24 inLen 24: simulated bugcheck: request 50 (copy kernel to kernel (destination)) names kernel address 0xFFFFF80000000010 length 512 outside every live mapping or DMA block -> failed, error 998
#36 t=28500ns general(0x6E2B2007) id 51 size 24 inLen 24: copy user buffer to kernel 0xFFFFF80000000020, length 8
#37 t=28600ns general(0x6E2B2007) id 51 size 24 inLen 24: copy user to kernel: user buffer 0x0000000000000000 length 8 refused -> failed, error 998
#38 t=28700ns general(0x6E2B2007) id 51 size 24 inLen 24: copy user buffer to kernel 0x0000000000000000, length 0
#39 t=28800ns general(0x6E2B2007) id 39 size 16 inLen 16: free DMA 0xFFFFF80000000123: not a live DMA block -> failed, error 87
#40 t=28900ns general(0x6E2B2007) id 27 size 8 inLen 24: unexpected request 27 of general code 0x6E2B2007, not served -> failed, error 1
#41 t=29000ns general(0x6E2B2007) id 54 size 1 inLen 17: driver debug output on
#42 t=29100ns general(0x6E2B2007) id 1 size 16 inLen 32: port read 0x0CFC w1 -> 0xFF
#43 t=29200ns general(0x6E2B2007) id 54 size 1 inLen 17: driver debug output off
#44 t=29300ns pci(0x6E2B200B) id 4 size 280 inLen 296: config read 0000:03:00.0 dword 0 -> 0xFFF16E2B
#45 t=29400ns pci(0x6E2B200B) id 5 size 280 inLen 296: config write 0000:03:00.0 dword 1 <- 0x00000006
#46 t=29500ns pci(0x6E2B200B) id 4 size 280 inLen 296: config read 0002:05:03.2 dword 1024: outside configuration space -> status 0xC86A4003
#47 t=29600ns pci(0x6E2B200B) id 5 size 280 inLen 296: config write 0000:03:00.0 dword 4096: outside configuration space -> status 0xC86A4003
#48 t=29700ns pci(0x6E2B200B) id 2 size 8 inLen 24: unexpected request 2 of pci code 0x6E2B200B, not served -> failed, error 1
#49 t=29800ns os(0x6E2B2013) id 3 size 8 inLen 24: create device context -> 1
#50 t=29900ns interrupt(0x6E2B200F) id 1 size 16 inLen 16: hook interrupt of context 1 -> 1 (context not bound)
#51 t=30000ns interrupt(0x6E2B200F) id 1 size 16 inLen 16: hook interrupt of context 2989 -> 1 (unknown context)
#52 t=30100ns os(0x6E2B2013) id 1 size 272 inLen 288: bind context 1 to 0000:03:00.0
#53 t=30200ns os(0x6E2B2013) id 1 size 272 inLen 288: bind context 2989 to 0000:03:00.0: unknown context
#54 t=30300ns interrupt(0x6E2B200F) id 1 size 16 inLen 16: hook interrupt of context 1 -> 0
#55 t=30400ns interrupt(0x6E2B200F) id 2 size 16 inLen 16: interrupt occurred on context 1 -> 0
#56 t=30500ns interrupt(0x6E2B200F) id 2 size 16 inLen 16: interrupt occurred on context 1 -> 1
#57 t=30600ns interrupt(0x6E2B200F) id 3 size 16 inLen 16: unhook interrupt of context 1 -> 0
#58 t=30700ns interrupt(0x6E2B200F) id 3 size 16 inLen 16: unhook interrupt of context 1 -> 1
#59 t=30800ns interrupt(0x6E2B200F) id 7 size 16 inLen 16: unexpected request 7 of interrupt code 0x6E2B200F, not served -> failed, error 1
#60 t=30900ns os(0x6E2B2013) id 2 size 272 inLen 288: device path of context 1 -> "\??\PCI#VEN_6E2B&DEV_FFF1&SUBSYS_00000000&REV_00#3&2b6e0003&0&00#{ad498944-762f-11d0-8dcb-00c04fc3358c}"
#61 t=31000ns os(0x6E2B2013) id 2 size 272 inLen 288: device path of context 2989 -> ""
#62 t=31100ns os(0x6E2B2013) id 7 size 272 inLen 272: mark 0000:03:00.0 in use -> 1
#63 t=31200ns os(0x6E2B2013) id 7 size 272 inLen 272: mark 0000:03:00.1 in use -> 0 (held by another holder)
#64 t=31300ns os(0x6E2B2013) id 8 size 272 inLen 272: is 0000:03:00.0 in use -> 1
#65 t=31400ns os(0x6E2B2013) id 7 size 272 inLen 272: unmark 0000:03:00.0 in use -> 1
#66 t=31500ns os(0x6E2B2013) id 8 size 272 inLen 272: is 0000:03:00.0 in use -> 0
#67 t=31600ns os(0x6E2B2013) id 4 size 8 inLen 24: free context 1
#68 t=31700ns os(0x6E2B2013) id 4 size 8 inLen 24: free context 1: unknown context
#69 t=31800ns os(0x6E2B2013) id 6 size 4 inLen 4: close connection -> 2
#70 t=31900ns os(0x6E2B2013) id 5 size 8 inLen 24: unexpected request 5 of os code 0x6E2B2013, not served -> failed, error 1
#71 t=32000ns unknown code(0x6E2B2017) id 1 size 8 inLen 24: unexpected request 1 of unknown code code 0x6E2B2017, not served -> failed, error 1
#72 t=32100ns general(0x6E2B2007) id 0 size 0 inLen 0: no request record -> failed, error 87
)";

// Gives each test a freshly loaded machine, a running driver service and an open device handle. A
// test may replace the handle, as the knob test does, as long as h_ holds the one TearDown must
// close.
class TraceText : public testing::Test {
  protected:
    // The order matters: the reset comes first so that nothing of an earlier test stays, the
    // machine is loaded before the service starts, and the device is opened last. Bugchecks are
    // recorded so that a request naming a bad kernel address ends as a failed request with a trace
    // line and the test can go on to the next one.
    void SetUp() override {
        hwahost::sim::ResetHost();
        dir_ = FreshDir("m");
        LoadMachine(kTracedMachine, dir_);
        hwahost::sim::RecordBugchecks(true);
        hwahost::sim::CaptureDebugOutput(true);
        hwahost::sim::StartDriverServiceForTests();
        h_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is sent on
        // an invalid handle. TearDown still runs.
        ASSERT_NE(h_, hwahost::kInvalid);
    }
    void TearDown() override {
        hwahost::CloseHandle(h_);
        hwahost::sim::ResetHost();
    }

    // Sends a request and returns its record for the answer.
    Record Send(std::uint32_t code, std::uint64_t id, std::uint32_t paramSize, std::uint32_t inLen,
                const std::function<void(Record&)>& fill = {}) {
        // The id, paramSize and inLen given here are the "id", "size" and "inLen" of the trace
        // line. The offsets passed to put and get count from the start of the whole record, not
        // from its parameters.
        Record r(id, paramSize);
        // An empty std::function throws when called, so requests that need no input fields, such
        // as creating a context, skip this step.
        if (fill)
            fill(r);
        // The qualifier is needed: inside the class the plain name finds this member and hides the
        // helper of the same name.
        hosttest::Send(h_, code, r, inLen);
        return r;
    }

    std::string dir_;
    Handle h_ = hwahost::kInvalid;
};

// Splits at line feeds without keeping them. A line feed at the very end adds no empty entry, so
// "a\nb\n" gives two lines, while an empty line in the middle is kept. This makes the number of
// lines equal the number of requests.
std::vector<std::string> TraceLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a last line feed nl is npos, and nl - at is then a huge count that substr cuts
        // down to the rest of the text.
        const std::size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Sends one long sequence on one handle, then compares four outputs with it: the trace file, the
// in-memory trace, the machine log and the debugger output. Later requests use addresses and the
// context handed out by earlier ones, so they cannot be reordered freely.
TEST_F(TraceText, EveryRequestKindHasItsFixedText) {
    constexpr std::uint64_t kBar0 = 0xF7C00000;
    // Mappings, DMA blocks and user buffers the requests below refer to.
    const Record map = Send(kGeneral, 25, 40, 40, [](Record& r) {
        r.put<std::uint64_t>(32, kBar0 + 0x10).put<std::uint32_t>(40, 0x100);
    });
    // The answer holds the kernel address at offset 24. It keeps the page offset of the physical
    // address: 0xF7C00010 becomes 0xFFFFF80000000010. The mapping covers 256 bytes, up to
    // 0xFFFFF8000000010F, and stays live to the end of the test.
    const std::uint64_t va = map.get<std::uint64_t>(24);
    const Record dma = Send(kGeneral, 38, 32, 32,
                            [](Record& r) { r.put<std::uint32_t>(24, 256).put<std::uint32_t>(28, 64); });
    const std::uint64_t dmaVa = dma.get<std::uint64_t>(16);
    // Passed to the driver as a plain number, so the vector must outlive the copy requests and
    // must not be resized. Its address differs between runs, which is why the texts of successful
    // copies say only "user buffer".
    std::vector<std::uint8_t> user(0x100);
    const auto userPtr = reinterpret_cast<std::uint64_t>(user.data());

    Send(kGeneral, 1, 16, 32, [](Record& r) { r.put<std::uint64_t>(24, 0x80); });
    Send(kGeneral, 2, 16, 32, [](Record& r) { r.put<std::uint64_t>(24, 0xE002); });
    // The port number is cut to 16 bits: 0x1E004 is traced as 0xE004.
    Send(kGeneral, 3, 16, 32, [](Record& r) { r.put<std::uint64_t>(24, 0x10000 + 0xE004); });
    // Only as many bytes as the access is wide count, so 0x1A5 written with width 1 is traced as
    // 0xA5. The two-byte memory write of 0xABCD1234 below shows 0x1234 in the same way.
    Send(kGeneral, 7, 24, 40,
         [](Record& r) { r.put<std::uint64_t>(24, 0xE001).put<std::uint32_t>(32, 0x1A5); });
    Send(kGeneral, 9, 24, 40,
         [](Record& r) { r.put<std::uint64_t>(24, 0xE008).put<std::uint32_t>(32, 0xDEADBEEF); });
    Send(kGeneral, 15, 16, 32, [&](Record& r) { r.put<std::uint64_t>(24, va + 8); });
    Send(kGeneral, 13, 16, 32, [&](Record& r) { r.put<std::uint64_t>(24, va + 3); });
    Send(kGeneral, 20, 24, 40,
         [&](Record& r) { r.put<std::uint64_t>(24, va + 2).put<std::uint32_t>(32, 0xABCD1234); });
    Send(kGeneral, 21, 24, 40,
         [&](Record& r) { r.put<std::uint64_t>(24, va + 4).put<std::uint32_t>(32, 7); });
    // The mapping is 0x100 long, so this is the first address past its end.
    Send(kGeneral, 14, 16, 32, [&](Record& r) { r.put<std::uint64_t>(24, va + 0x100); }); // bugcheck
    Send(kGeneral, 19, 24, 40, [&](Record& r) { r.put<std::uint64_t>(24, 0xFFFFF8FFFFFF0000ull); });
    Send(kGeneral, 25, 40, 40, [](Record& r) { r.put<std::uint64_t>(32, kBar0).put<std::uint32_t>(40, 0); });
    // Starts 0x100 bytes before the end of BAR0 and asks for 0x1000. The mapping is shortened to
    // the 256 bytes left, and the line shows both lengths.
    Send(kGeneral, 25, 40, 40,
         [](Record& r) { r.put<std::uint64_t>(32, kBar0 + 0x1FF00).put<std::uint32_t>(40, 0x1000); });
    const Record twinMap = Send(kGeneral, 57, 40, 40, [](Record& r) {
        r.put<std::uint64_t>(32, kBar0 + 0x200).put<std::uint32_t>(40, 0x20).put<std::uint64_t>(48, 4242);
    });
    Send(kGeneral, 26, 40, 40, [&](Record& r) {
        r.put<std::uint64_t>(24, twinMap.get<std::uint64_t>(24))
            .put<std::uint64_t>(32, kBar0 + 0x200)
            .put<std::uint32_t>(40, 0x20);
    });
    // A mapping is named by its first address only, so one byte further in is not found, and the
    // mapping at va remains usable for the requests below.
    Send(kGeneral, 26, 40, 40, [&](Record& r) { r.put<std::uint64_t>(24, va + 1); });
    const Record other = Send(kGeneral, 25, 40, 40, [](Record& r) {
        r.put<std::uint64_t>(32, kBar0 + 0x400).put<std::uint32_t>(40, 0x40);
    });
    // The unmap goes by the kernel address alone. The physical address (0x404 instead of 0x400)
    // and the length (48 instead of 64) do not match the mapping, which only adds a remark to the
    // line. The earlier unmap of twinMap named matching values and has no such remark.
    Send(kGeneral, 58, 40, 40, [&](Record& r) {
        r.put<std::uint64_t>(24, other.get<std::uint64_t>(24))
            .put<std::uint64_t>(32, kBar0 + 0x404)
            .put<std::uint32_t>(40, 0x30)
            .put<std::uint64_t>(48, 77);
    });
    Send(kGeneral, 36, 4, 4, [](Record& r) { r.put<std::uint32_t>(16, 25); });
    Send(kGeneral, 37, 16, 24, [&](Record& r) { r.put<std::uint64_t>(24, va + 0x20); });
    // An address in no live entry answers 0 and is not a failure, so this request is absent from
    // the machine log list further down.
    Send(kGeneral, 37, 16, 24, [](Record& r) { r.put<std::uint64_t>(24, 0x1234); });
    Send(kGeneral, 59, 24, 24,
         [&](Record& r) { r.put<std::uint64_t>(24, dmaVa + 1).put<std::uint64_t>(32, 99); });
    // Asks for 4294967280 bytes. The refusal takes no address: the next block still gets the next
    // physical page, 0x40001000.
    Send(kGeneral, 38, 32, 32,
         [](Record& r) { r.put<std::uint32_t>(24, 0xFFFFFFF0u).put<std::uint32_t>(28, 0); });
    const Record twinDma = Send(kGeneral, 55, 32, 32, [](Record& r) {
        r.put<std::uint32_t>(24, 100).put<std::uint32_t>(28, 0).put<std::uint64_t>(40, 5);
    });
    Send(kGeneral, 56, 16, 16, [&](Record& r) {
        r.put<std::uint64_t>(16, twinDma.get<std::uint64_t>(16)).put<std::uint64_t>(24, 5);
    });
    // The block was just freed through the twin request, so the ordinary free no longer finds it
    // and fails with error 87. Both requests work on the same set of blocks.
    Send(kGeneral, 39, 16, 16, [&](Record& r) { r.put<std::uint64_t>(16, twinDma.get<std::uint64_t>(16)); });
    Send(kGeneral, 48, 24, 24, [&](Record& r) {
        r.put<std::uint32_t>(16, 0x1A5).put<std::uint64_t>(24, dmaVa).put<std::uint64_t>(32, 16);
    });
    // No length is set and the line shows 0. With nothing to fill, the bad address 5 is not looked
    // at as an error, unlike the bugchecks above.
    Send(kGeneral, 48, 24, 24, [](Record& r) { r.put<std::uint32_t>(16, 0xEE).put<std::uint64_t>(24, 5); });
    Send(kGeneral, 48, 24, 24,
         [&](Record& r) { r.put<std::uint64_t>(24, dmaVa + 250).put<std::uint64_t>(32, 16); });
    Send(kGeneral, 49, 24, 24, [&](Record& r) {
        r.put<std::uint64_t>(16, dmaVa).put<std::uint64_t>(24, userPtr).put<std::uint64_t>(32, 32);
    });
    // An address in the kernel half given as the user buffer is refused with error 998, but it is
    // no bugcheck: that text is for bad kernel addresses.
    Send(kGeneral, 49, 24, 24, [&](Record& r) {
        r.put<std::uint64_t>(16, dmaVa)
            .put<std::uint64_t>(24, 0xFFFF800000001000ull)
            .put<std::uint64_t>(32, 32);
    });
    Send(kGeneral, 50, 24, 24, [&](Record& r) {
        r.put<std::uint64_t>(16, dmaVa).put<std::uint64_t>(24, dmaVa + 64).put<std::uint64_t>(32, 64);
    });
    // The mapping at va has only 256 bytes and the copy wants 512, so the bugcheck names the
    // destination.
    Send(kGeneral, 50, 24, 24, [&](Record& r) {
        r.put<std::uint64_t>(16, dmaVa).put<std::uint64_t>(24, va).put<std::uint64_t>(32, 0x200);
    });
    Send(kGeneral, 51, 24, 24, [&](Record& r) {
        r.put<std::uint64_t>(16, userPtr).put<std::uint64_t>(24, va + 0x10).put<std::uint64_t>(32, 8);
    });
    // A null user buffer is refused when there are 8 bytes to copy. The next request has null
    // addresses on both sides and length 0, and it succeeds.
    Send(kGeneral, 51, 24, 24, [&](Record& r) {
        r.put<std::uint64_t>(16, 0).put<std::uint64_t>(24, dmaVa).put<std::uint64_t>(32, 8);
    });
    Send(kGeneral, 51, 24, 24, [](Record& r) { r.put<std::uint64_t>(16, 0).put<std::uint64_t>(24, 0); });
    Send(kGeneral, 39, 16, 16, [](Record& r) { r.put<std::uint64_t>(16, 0xFFFFF80000000123ull); });
    Send(kGeneral, 27, 8, 24);
    // Switches the debugger output on, and the switch counts for the request that makes it. So the
    // on request and the port read after it are printed, and the off request is not.
    Send(kGeneral, 54, 1, 17, [](Record& r) { r.put<std::uint8_t>(16, 1); });
    Send(kGeneral, 1, 16, 32, [](Record& r) { r.put<std::uint64_t>(24, 0xCFC); });
    Send(kGeneral, 54, 1, 17);

    Send(kPci, 4, 280, 296, [](Record& r) { r.put<std::uint32_t>(24, kLoc0300).put<std::uint32_t>(288, 0); });
    // The extra 0x00FF0000 fills the bits the location does not use, and the line must still name
    // 0000:03:00.0.
    Send(kPci, 5, 280, 296, [](Record& r) {
        r.put<std::uint32_t>(24, kLoc0300 | 0x00FF0000).put<std::uint32_t>(288, 1).put<std::uint32_t>(292, 6);
    });
    // The index counts dwords, so 1024 is the first one past the 4096 bytes of configuration
    // space. The location spells out 0002:05:03.2, with every part different, so swapped fields
    // would show in the text.
    Send(kPci, 4, 280, 296, [](Record& r) {
        r.put<std::uint32_t>(24, 0x02000000 | 0x5 | (3u << 8) | (2u << 13)).put<std::uint32_t>(288, 1024);
    });
    Send(kPci, 5, 280, 296,
         [](Record& r) { r.put<std::uint32_t>(24, kLoc0300).put<std::uint32_t>(288, 4096); });
    Send(kPci, 2, 8, 24);

    const std::uint64_t ctx = Send(kOs, 3, 8, 24).get<std::uint64_t>(16);
    // Walks a context through its states. Hooking answers 1 before the context is bound and 0
    // after the bind below. 0xBAD, traced as 2989, was never handed out and stands for an unknown
    // context.
    Send(kInterrupt, 1, 16, 16, [&](Record& r) { r.put<std::uint64_t>(24, ctx); });
    Send(kInterrupt, 1, 16, 16, [](Record& r) { r.put<std::uint64_t>(24, 0xBAD); });
    Send(kOs, 1, 272, 288,
         [&](Record& r) { r.put<std::uint64_t>(16, ctx).put<std::uint32_t>(24, kLoc0300); });
    Send(kOs, 1, 272, 288,
         [](Record& r) { r.put<std::uint64_t>(16, 0xBAD).put<std::uint32_t>(24, kLoc0300); });
    Send(kInterrupt, 1, 16, 16, [&](Record& r) { r.put<std::uint64_t>(24, ctx); });
    Send(kInterrupt, 2, 16, 16, [&](Record& r) { r.put<std::uint64_t>(24, ctx); });
    {
        // The lock covers the lookup of the model and the raising of its interrupt, and the block
        // ends it before the next request is sent. The same "interrupt occurred" request answers 0
        // before this point and 1 after it.
        std::lock_guard lock(hwahost::sim::CurrentMachine().mutex());
        dynamic_cast<hwasim::RecorderModel*>(hwahost::sim::CurrentMachine().model(hwasim::Bdf{0, 3, 0, 0}))
            ->context()
            ->raiseInterrupt(0);
    }
    Send(kInterrupt, 2, 16, 16, [&](Record& r) { r.put<std::uint64_t>(24, ctx); });
    Send(kInterrupt, 3, 16, 16, [&](Record& r) { r.put<std::uint64_t>(24, ctx); });
    Send(kInterrupt, 3, 16, 16, [&](Record& r) { r.put<std::uint64_t>(24, ctx); });
    Send(kInterrupt, 7, 16, 16);
    Send(kOs, 2, 272, 288, [&](Record& r) { r.put<std::uint64_t>(16, ctx); });
    Send(kOs, 2, 272, 288, [](Record& r) { r.put<std::uint64_t>(16, 0xBAD); });
    // The byte at offset 281 chooses between marking (1) and unmarking (left 0). The queries in
    // between see the change: in use answers 1 after the mark and 0 after the unmark.
    Send(kOs, 7, 272, 272, [](Record& r) { r.put<std::uint32_t>(16, kLoc0300).put<std::uint8_t>(281, 1); });
    Send(kOs, 7, 272, 272,
         [](Record& r) { r.put<std::uint32_t>(16, 0x3 | (1u << 13)).put<std::uint8_t>(281, 1); });
    Send(kOs, 8, 272, 272, [](Record& r) { r.put<std::uint32_t>(16, kLoc0300); });
    Send(kOs, 7, 272, 272, [](Record& r) { r.put<std::uint32_t>(16, kLoc0300); });
    Send(kOs, 8, 272, 272, [](Record& r) { r.put<std::uint32_t>(16, kLoc0300); });
    Send(kOs, 4, 8, 24, [&](Record& r) { r.put<std::uint64_t>(16, ctx); });
    Send(kOs, 4, 8, 24, [&](Record& r) { r.put<std::uint64_t>(16, ctx); });
    Send(kOs, 6, 4, 4);
    Send(kOs, 5, 8, 24);
    Send(0x6E2B2017, 1, 8, 24);
    hwahost::SetLastError(0);
    // With no buffers there is no record to read an id or size from, so the line shows zeros for
    // them and error 87.
    EXPECT_FALSE(hwahost::dev::IoControl(h_, kGeneral, nullptr, 0, nullptr, 0, nullptr));

    // The trace file has every request, one line each, in this exact form.
    const std::string log = ReadFile(std::filesystem::path(dir_) / "state" / "trace.log");
    EXPECT_EQ(log, kWantLog);

    // The in-memory trace carries the same requests: fields and summary make up the file's line.
    const std::vector<std::string> lines = TraceLines(log);
    const auto trace = hwahost::sim::Trace();
    // Fatal on purpose, because the loop uses one index for both lists.
    ASSERT_EQ(trace.size(), lines.size());
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const hwahost::RequestTraceEntry& e = trace[i];
        SCOPED_TRACE(lines[i]);
        const char* codeName = e.code == kGeneral     ? "general"
                               : e.code == kPci       ? "pci"
                               : e.code == kInterrupt ? "interrupt"
                               : e.code == kOs        ? "os"
                                                      : "unknown code";
        char head[160];
        // Rebuilds the part of the line that comes from the entry's fields; the summary must
        // supply all the rest, including the failure suffix.
        std::snprintf(head, sizeof head, "#%llu t=%lluns %s(0x%08X) id %llu size %u inLen %u: ",
                      static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.virtualNs),
                      codeName, e.code, static_cast<unsigned long long>(e.functionId), e.paramSize, e.inLen);
        EXPECT_EQ(head + e.summary, lines[i]);
    }

    // Refusals and failures also go to the machine log; with the driver's debug switch on, every
    // request goes to the debugger as well.
    std::string logged;
    for (const auto& line : hwahost::sim::CurrentMachine().logLines()) {
        // The machine log also holds lines from elsewhere, so only those that start with the
        // driver's prefix are kept, and its 12 characters are cut off.
        if (line.rfind("HWA driver: ", 0) == 0)
            logged += line.substr(12) + "\n";
    }
    std::string wantLogged;
    // These are trace numbers counted from 1, hence seq - 1. The list also has the process-scoped
    // twins that succeeded (16, 20, 24, 26, 27). Requests that merely answer "no", such as 51 for
    // an unknown context or 63 for a device held elsewhere, are not in it.
    for (const std::size_t seq :
         {12, 13, 14, 16, 18, 20, 24, 25, 26, 27, 28, 33, 35, 37, 39, 40, 46, 47, 48, 53, 59, 68, 70, 71, 72})
        wantLogged += lines[seq - 1] + "\n";
    EXPECT_EQ(logged, wantLogged);
    EXPECT_EQ(hwahost::sim::TakeDebugOutput(), "HWA(sim): " + lines[40] + "\nHWA(sim): " + lines[41] + "\n");
}

// Checks the two settings of pci_config that turn away configuration requests. They give different
// status codes and remarks, and the write line then leaves out the value.
TEST_F(TraceText, ConfigRequestsUnderTheDriverKnob) {
    struct Case {
        const char* mode;
        const char* read;
        const char* write;
    } cases[] = {
        {"refuse", "config read 0000:03:00.0 dword 0 -> status 0xC86A4009 (configuration requests refused)",
         "config write 0000:03:00.0 dword 1 -> status 0xC86A4009 (configuration requests refused)"},
        {"fail", "config read 0000:03:00.0 dword 0 -> status 0xC86A4003 (configured to fail)",
         "config write 0000:03:00.0 dword 1 -> status 0xC86A4003 (configured to fail)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // SetUp has already loaded a machine and opened a handle, so each case closes that handle
        // and resets the host before loading its own machine. The new handle goes into h_, where
        // the next case or TearDown closes it.
        hwahost::CloseHandle(h_);
        hwahost::sim::ResetHost();
        LoadMachine(std::string("[machine]\nname = \"knob\"\n\n[driver]\npci_config = \"") + c.mode +
                        "\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"recorder\"\n",
                    FreshDir(c.mode));
        hwahost::sim::StartDriverServiceForTests();
        h_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        // The dword index at offset 288 is not set, and the expected text shows dword 0.
        Send(kPci, 4, 280, 296, [](Record& r) { r.put<std::uint32_t>(24, kLoc0300); });
        Send(kPci, 5, 280, 296,
             [](Record& r) { r.put<std::uint32_t>(24, kLoc0300).put<std::uint32_t>(288, 1); });
        const auto trace = hwahost::sim::Trace();
        // Exactly two entries also shows that the reset left nothing of the previous case in the
        // trace.
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[0].summary, c.read);
        EXPECT_EQ(trace[1].summary, c.write);
    }
}

} // namespace
