// DMA allocation and bus mastering; persistent NVM stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim_fixture.h"
#include "test_machine.h"

using namespace hwasim;
namespace fs = std::filesystem;

namespace {

// A 100-byte request takes a whole 4096-byte page, and the poison covers the rounded size, so a
// read of memory that was never written shows up as 0xCD bytes.
TEST(Dma, AllocationRoundsAlignsAndPoisons) {
    auto m = Machine::Empty();
    DmaAllocator& dma = m->dma();
    const std::uint64_t a = dma.allocate(100);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 4096, 0u);
    EXPECT_EQ(dma.find(a)->size, 4096u);
    EXPECT_EQ(m->physRead(a, 8), 0xCDCDCDCDCDCDCDCDull);
    EXPECT_EQ(m->physRead(a + 4095, 1), 0xCDu) << "the whole rounded block is poisoned";

    const std::uint64_t b = dma.allocate(4097, 0x3000); // alignment rounds up to 0x4000
    ASSERT_NE(b, 0u);
    EXPECT_EQ(b % 0x4000, 0u);
    EXPECT_EQ(dma.find(b)->size, 8192u);
    EXPECT_GE(b, a + 4096) << "blocks do not overlap";

    EXPECT_EQ(dma.allocate(0), 0u);
    EXPECT_EQ(dma.allocate(0x20001), 0u) << "above max_block";
    // The two refused requests leave nothing behind; only the blocks at a and b are live.
    EXPECT_EQ(dma.leakCount(), 2u);
    EXPECT_TRUE(dma.free(a));
    EXPECT_FALSE(dma.free(a)) << "double free is refused";
    EXPECT_FALSE(dma.free(b + 4096)) << "not the start of a block";
    // The allocator has to go back to the gap at a instead of only moving upwards. One block freed
    // and one allocated keeps the leak count at 2.
    EXPECT_EQ(dma.allocate(4096), a) << "freed space is reused";
    EXPECT_EQ(dma.leakCount(), 2u);
}

TEST(Dma, FaultInjectionAndPoolExhaustion) {
    auto m = Machine::Empty();
    DmaConfig& c = m->dma().config();
    // The limits are changed through the reference before the first request. After 0xC000 of
    // 0x10000 bytes are taken, 0x4000 remain: too little for 0x8000, but an exact fit for the last
    // request.
    c.poolSize = 0x10000;
    c.maxBlock = 0x10000;
    EXPECT_NE(m->dma().allocate(0xC000), 0u);
    EXPECT_EQ(m->dma().allocate(0x8000), 0u) << "pool exhausted";
    EXPECT_NE(m->dma().allocate(0x4000), 0u) << "what is left still fits";

    // fail_after counts requests, whatever became of them: the first two are answered normally.
    auto m2 = Machine::Empty();
    // With both limits set, the 0x3000 request fails for its size yet still uses up one of the two
    // counted requests. The 0x2000 request is the second, so 0x1000 fails although its size is
    // allowed.
    m2->dma().config().failAfter = 2;
    m2->dma().config().failSizeOver = 0x2000;
    EXPECT_EQ(m2->dma().allocate(0x3000), 0u) << "above fail_size_over";
    EXPECT_NE(m2->dma().allocate(0x2000), 0u) << "at fail_size_over";
    EXPECT_EQ(m2->dma().allocate(0x1000), 0u) << "the third request and later fail";
    EXPECT_EQ(m2->dma().leakCount(), 1u);
    auto m3 = Machine::Empty();
    m3->dma().config().failAfter = 1;
    EXPECT_NE(m3->dma().allocate(64), 0u);
    EXPECT_EQ(m3->dma().allocate(64), 0u);
}

TEST(Dma, ModelDmaNeedsBusMastering) {
    simtest::RecorderMachine rm;
    Machine& m = rm.m();
    const std::uint64_t block = m.dma().allocate(4096);
    FunctionContext& ctx = *rm.rec->context();
    const std::uint32_t word = 0x11223344;
    ASSERT_TRUE(ctx.dmaWrite(block, &word, 4));
    EXPECT_EQ(m.physRead(block, 4), 0x11223344u);

    // 0x0003 keeps I/O and memory decoding on and clears bit 2 of the command register, the bus
    // master enable. The successful write above shows that it was on before.
    m.configWrite(simtest::kRec, 0x04, 2, 0x0003); // bus master off
    const std::uint32_t other = 0x55555555;
    EXPECT_FALSE(ctx.dmaWrite(block, &other, 4));
    std::uint32_t got = 0;
    EXPECT_FALSE(ctx.dmaRead(block, &got, 4));
    // A refused read leaves the caller's buffer alone, and the check below shows that the refused
    // write did not reach memory.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m.physRead(block, 4), 0x11223344u);
    auto log = m.logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "0000:03:00.0: DMA while bus mastering disabled");
}

struct StoreDir {
    fs::path path = kestrup_test::ScratchDir("sim-store");
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PersistentStore, CreatedFromDefaultAndCommittedAtomically) {
    StoreDir dir;
    const fs::path img = dir.path / "board.nvm";
    {
        PersistentStore s("nvm", img, img, 8, 0xFF);
        EXPECT_TRUE(s.createdFromDefault());
        EXPECT_FALSE(s.dirty()) << "no file until something is written";
        const std::uint8_t w[2] = {0x12, 0x34};
        ASSERT_TRUE(s.write(2, w, 2));
        // Offset 7 plus 2 bytes is 9, over the size of 8. The write is refused as a whole: the
        // last byte of the file is still 0xFF further down.
        EXPECT_FALSE(s.write(7, w, 2)) << "past the end";
        std::string error;
        ASSERT_TRUE(s.commit(&error)) << error;
        EXPECT_FALSE(s.dirty());
        // The commit goes through a temporary file beside the image, which must be gone once it
        // succeeds.
        EXPECT_FALSE(fs::exists(dir.path / "board.nvm.tmp"));
    }
    EXPECT_EQ(slurp(img), std::string("\xFF\xFF\x12\x34\xFF\xFF\xFF\xFF", 8));

    // A commit that cannot write its temporary file fails and leaves the image as it was.
    {
        PersistentStore s("nvm", img, img, 8);
        EXPECT_FALSE(s.createdFromDefault());
        const std::uint8_t z = 0;
        s.write(0, &z, 1);
        // A directory under the temporary file's name makes opening that file for writing fail.
        fs::create_directory(dir.path / "board.nvm.tmp");
        std::string error;
        EXPECT_FALSE(s.commit(&error));
        EXPECT_EQ(error, "cannot write " + img.string() + ": Is a directory");
        EXPECT_EQ(slurp(img), std::string("\xFF\xFF\x12\x34\xFF\xFF\xFF\xFF", 8));
        // Has to happen before the scope ends, because the failed commit leaves the change pending
        // and the destructor tries to write it again.
        fs::remove(dir.path / "board.nvm.tmp");
    } // the destructor's flush now succeeds
    EXPECT_EQ(slurp(img)[0], '\0');

    // A shorter image is padded, a longer one kept whole.
    {
        // The temporary stream is closed at the end of this statement, so all 12 bytes are in the
        // file before the store opens it.
        std::ofstream(dir.path / "long.nvm", std::ios::binary) << std::string(12, 'x');
        PersistentStore s("nvm", dir.path / "long.nvm", dir.path / "long.nvm", 8);
        EXPECT_EQ(s.size(), 12u);
        // The image holds 8 bytes, so bytes 8 to 15 come from the fill value 0xEE.
        PersistentStore t("nvm", img, img, 16, 0xEE);
        EXPECT_EQ(t.size(), 16u);
        EXPECT_EQ(t.data()[15], 0xEE);
    }
}

TEST(PersistentStore, MachineStoresPersistAcrossRunsAndCopyOnWriteSparesTheFixture) {
    StoreDir dir;
    RegisterBuiltinModels();
    const HostSchema schema;
    // One call stands for one run of the program: it loads a machine, notes the first stored byte,
    // overwrites it, flushes and destroys the machine. The returned old byte therefore shows what
    // the previous run left on disk, and -1, which no byte can equal, reports a failed load.
    auto writeRun = [&](const std::string& toml, std::uint8_t value) {
        std::string error;
        auto m = Machine::LoadText(toml, dir.path.string(), schema, &error);
        EXPECT_TRUE(m) << error;
        if (!m)
            return -1;
        // The cast relies on the TOML placing the recorder model at 03:00.0, which is bus 3,
        // device 0, function 0 here.
        auto* rec = static_cast<RecorderModel*>(m->model(Bdf{0, 3, 0, 0}));
        PersistentStore& s = rec->context()->store("nvm", 4);
        const int before = s.data()[0];
        s.write(0, &value, 1);
        m->flush();
        return before;
    };
    const std::string direct = "[[pci]]\naddress = \"03:00.0\"\nmodel = \"recorder\"\nnvm = \"board.nvm\"\n";
    EXPECT_EQ(writeRun(direct, 0x11), 0xFF) << "first run: made from the default";
    EXPECT_EQ(writeRun(direct, 0x22), 0x11) << "second run sees the first run's write";
    EXPECT_EQ(slurp(dir.path / "board.nvm")[0], '\x22');

    const std::string cow = "[machine]\nnvm_mode = \"cow\"\n" + direct;
    // The first copy-on-write run starts from the fixture's 0x22. Its own write goes to the copy
    // under state/nvm, which the second run then reads as 0x33.
    EXPECT_EQ(writeRun(cow, 0x33), 0x22);
    EXPECT_EQ(writeRun(cow, 0x44), 0x33) << "reads its own copy";
    EXPECT_EQ(slurp(dir.path / "board.nvm")[0], '\x22') << "the fixture is untouched";
    EXPECT_EQ(slurp(dir.path / "state" / "nvm" / "board.nvm")[0], '\x44');
}

TEST(Machine, EmptyMachineStateDirIsTemporary) {
    fs::path state;
    {
        auto m = Machine::Empty();
        // The path is copied out because it is needed after the machine is gone; destroying the
        // machine must remove the directory.
        state = m->stateDir();
        ASSERT_FALSE(state.empty());
        EXPECT_TRUE(fs::is_directory(state));
    }
    EXPECT_FALSE(fs::exists(state));
}

} // namespace
