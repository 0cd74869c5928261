// The register-file helper of device models: byte lanes, accesses that span registers, the row
// semantics (read only, write one to clear, clear on read), hooks, reset groups, unlisted offsets
// and the field helper.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "hwasim/regfile.h"

namespace {

using hwasim::Bit;
using hwasim::Field;
using hwasim::Register;
using hwasim::RegisterAccess;
using hwasim::RegisterFile;

// A small device: a plain register, one with read-only and write-one-to-clear bits, a counter that
// clears on read, a status made up on read, a command register whose start bit is a hook, an array
// with a stride of 8, and a register of a second reset group.
class Dev {
  public:
    // One record per call of a tracing hook. The defaulted equality lets a whole vector of records
    // be compared at once, so a test checks the order and the number of hook calls as well as
    // their contents.
    struct Seen {
        char kind; // 'r' read hook, 'w' write hook
        std::uint32_t offset;
        std::uint32_t mask;
        unsigned index;
        friend bool operator==(const Seen&, const Seen&) = default;
    };

    // Both resets are needed: reset() covers group 0 only, so without reset(1) KEPT would not
    // start from its 0x5. They run in the constructor body, after the default initializers of the
    // members below regs, because resetting LED calls ledAtReset, which reads ledReset.
    explicit Dev(RegisterFile::Unlisted unlisted = RegisterFile::Unlisted::Storage) : regs(0x100, unlisted) {
        regs.add(*this, rows());
        regs.reset();
        regs.reset(1);
    }

    RegisterFile regs;
    std::vector<Seen> seen;
    std::uint32_t statusBits = 0x80;
    // Read only through ledAtReset, so a change here shows in LED after the next reset of group 0,
    // not at once.
    std::uint32_t ledReset = 0x0403;
    unsigned starts = 0;
    std::uint32_t lastOld = 0;

    // The table has static storage, so the span stays valid after the return and every Dev passes
    // the same rows at the same address. FilesOfTheSameRowsStayApart relies on that.
    static std::span<const Register<Dev>> rows() {
        // Offsets are in bytes and each register takes four of them. TABLE has four elements 8
        // bytes apart, at 0x40, 0x48, 0x50 and 0x58, which leaves 0x44, 0x4C, 0x54 and 0x5C
        // unlisted.
        static constexpr Register<Dev> kRows[] = {
            {.name = "CTRL", .offset = 0x00, .reset = 0x11},
            {.name = "MIXED", .offset = 0x04, .readOnly = 0x0000FF00, .writeOneToClear = 0x000000F0},
            {.name = "STATUS", .offset = 0x08, .readOnly = ~0u, .onRead = &Dev::statusRead},
            {.name = "COUNT", .offset = 0x0C, .readOnly = ~0u, .clearOnRead = true},
            {.name = "CMD", .offset = 0x10, .onRead = &Dev::traceRead, .onWrite = &Dev::cmdWritten},
            {.name = "TRACE", .offset = 0x14, .onRead = &Dev::traceRead, .onWrite = &Dev::traceWritten},
            {.name = "SEM", .offset = 0x18, .onRead = &Dev::semRead},
            {.name = "LED", .offset = 0x1C, .resetFrom = &Dev::ledAtReset},
            {.name = "TABLE",
             .offset = 0x40,
             .reset = 0xAA,
             .onRead = &Dev::traceRead,
             .count = 4,
             .stride = 8},
            {.name = "KEPT", .offset = 0x80, .reset = 0x5, .group = 1},
        };
        return kRows;
    }

  private:
    std::uint32_t statusRead(RegisterAccess&) { return statusBits; }
    // Returns the stored value unchanged, so tracing does not alter what the reader gets. The mask
    // tells which bytes of the register the access touched.
    std::uint32_t traceRead(RegisterAccess& a) {
        seen.push_back({'r', a.offset, a.mask, a.index});
        return a.value;
    }
    void traceWritten(RegisterAccess& a, std::uint32_t) { seen.push_back({'w', a.offset, a.mask, a.index}); }
    // Bit 0 starts a command and reads back clear; bits 15:8 hold its argument.
    void cmdWritten(RegisterAccess& a, std::uint32_t old) {
        seen.push_back({'w', a.offset, a.mask, a.index});
        lastOld = old;
        if (a.value & 1) {
            ++starts;
            // What the hook leaves in a.value is what the register keeps. Clearing the bit also
            // stops a later write to another byte from finding it still set and starting the
            // command again.
            a.value &= ~1u;
        }
    }
    // Bit 0 is read-to-set: the read that finds it clear takes it.
    std::uint32_t semRead(RegisterAccess& a) {
        // The copy has to be taken before the bit is set; returning a.value afterwards would give
        // 1 even to the first reader, who would then think the semaphore taken.
        const std::uint32_t v = a.value;
        a.value |= 1;
        return v;
    }
    std::uint32_t ledAtReset(unsigned) const { return ledReset; }
};

TEST(RegisterFile, ByteLanesOfOneRegister) {
    struct Case {
        const char* name;
        std::uint32_t offset;
        unsigned width;
        std::uint64_t value;
        std::uint32_t dword; // CTRL afterwards, from 0x11223344
    };
    const Case cases[] = {
        {"byte 0", 0x0, 1, 0xAA, 0x112233AA},      {"byte 1", 0x1, 1, 0xAA, 0x1122AA44},
        {"byte 3", 0x3, 1, 0xAA, 0xAA223344},      {"word 0", 0x0, 2, 0xBEEF, 0x1122BEEF},
        {"word 1", 0x1, 2, 0xBEEF, 0x11BEEF44},    {"word 2", 0x2, 2, 0xBEEF, 0xBEEF3344},
        {"dword", 0x0, 4, 0xCAFEF00D, 0xCAFEF00D}, {"high bits dropped", 0x2, 1, 0x1FF, 0x11FF3344},
    };
    for (const Case& c : cases) {
        // A new device for each case, so no case sees bytes left by the one before.
        Dev d;
        d.regs.poke(0x0, 0x11223344);
        // Only the low bytes that fit the width count: 0x1FF written with width 1 at offset 2
        // stores 0xFF in bits 23:16 and does not carry into bits 31:24.
        d.regs.write(c.offset, c.width, c.value);
        EXPECT_EQ(d.regs.peek(0x0), c.dword) << c.name;
        // Reads the result back one byte at a time, lowest address first. For "word 1", 0x11BEEF44
        // gives 0x44, 0xEF, 0xBE and 0x11.
        for (unsigned lane = 0; lane < 4; ++lane)
            EXPECT_EQ(d.regs.read(lane, 1), (c.dword >> (8 * lane)) & 0xFF) << c.name << " lane " << lane;
        EXPECT_EQ(d.regs.read(0x2, 2), c.dword >> 16) << c.name;
    }
}

TEST(RegisterFile, AccessesSpanningRegistersReachEachOnceInOrder) {
    Dev d;
    d.regs.poke(0x10, 0x44332211);
    d.regs.poke(0x14, 0x88776655);
    // Drops anything recorded during setup, so the list compared below holds just the three reads.
    d.seen.clear();
    EXPECT_EQ(d.regs.read(0x10, 8), 0x8877665544332211u) << "8 bytes: two registers, low first";
    // The upper half of CMD, 0x4433, becomes the low half of the result, and the lower half of
    // TRACE, 0x6655, the high half.
    EXPECT_EQ(d.regs.read(0x12, 4), 0x66554433u) << "unaligned dword";
    EXPECT_EQ(d.regs.read(0x13, 2), 0x5544u);
    // Two records per read, lower register first. The last read takes two bytes from 0x13: byte 3
    // of CMD, mask 0xFF000000, then byte 0 of TRACE, mask 0x000000FF.
    const std::vector<Dev::Seen> reads = {
        {'r', 0x10, 0xFFFFFFFF, 0}, {'r', 0x14, 0xFFFFFFFF, 0}, {'r', 0x10, 0xFFFF0000, 0},
        {'r', 0x14, 0x0000FFFF, 0}, {'r', 0x10, 0xFF000000, 0}, {'r', 0x14, 0x000000FF, 0},
    };
    EXPECT_EQ(d.seen, reads);

    d.seen.clear();
    // Bytes 0x12 to 0x19 touch three registers: 0xCDEF goes to the upper half of CMD, 0x456789AB
    // to all of TRACE and 0x0123 to the lower half of SEM.
    d.regs.write(0x12, 8, 0x0123456789ABCDEFu);
    const std::vector<Dev::Seen> writes = {
        {'w', 0x10, 0xFFFF0000, 0},
        {'w', 0x14, 0xFFFFFFFF, 0},
    };
    EXPECT_EQ(d.seen, writes) << "the third piece lands on SEM, which has no write hook";
    // The write did not cover bit 0; it was set by the poke of 0x44332211. The hook gets the
    // merged value 0xCDEF2211, sees the bit there and clears it, which leaves 0xCDEF2210.
    EXPECT_EQ(d.regs.peek(0x10), 0xCDEF2210u) << "CMD bit 0 was the hook's to clear";
    EXPECT_EQ(d.regs.peek(0x14), 0x456789ABu);
    EXPECT_EQ(d.regs.peek(0x18), 0x0123u);
    d.regs.poke(0x1C, 0xBBCC0403);
    d.regs.poke(0x20, 0x11223344);
    d.regs.poke(0x24, 0x55667788);
    EXPECT_EQ(d.regs.read(0x1E, 8), 0x7788'1122'3344'BBCCu) << "bytes 2-3 of LED, unlisted 0x20 and 0x24";
}

TEST(RegisterFile, ReadOnlyAndWriteOneToClearBits) {
    // MIXED: bits 15:8 read only, bits 7:4 write one to clear, the rest storage.
    struct Case {
        const char* name;
        std::uint32_t before;
        std::uint32_t offset;
        unsigned width;
        std::uint32_t value;
        std::uint32_t after;
    };
    // A one-to-clear write gives before & ~value within those bits: 0xF0 with 0x50 written leaves
    // 0xA0. In the fifth case the byte at 0x5 covers read-only bits alone, so nothing changes.
    // Filling the unwritten bytes from storage before applying the rule would write the stored
    // 0xF0 back onto itself and clear it.
    const Case cases[] = {
        {"storage bits take the value, RO bits stay", 0x0000AB00, 0x4, 4, 0xFFFF000F, 0xFFFFAB0F},
        {"a written one clears W1C bits", 0x000000F0, 0x4, 4, 0x00000050, 0x000000A0},
        {"a written zero leaves W1C bits", 0x000000F0, 0x4, 4, 0x00000000, 0x000000F0},
        {"W1C bits cannot be set", 0x00000000, 0x4, 4, 0x000000F0, 0x00000000},
        {"bytes not written keep their W1C bits", 0x000000F0, 0x5, 1, 0xFF, 0x000000F0},
        {"a byte write clears within its lane", 0x120000F0, 0x4, 1, 0x30, 0x120000C0},
    };
    for (const Case& c : cases) {
        Dev d;
        // poke sets the storage directly, including bits that write would refuse or clear, so a
        // case can start from any pattern.
        d.regs.poke(0x4, c.before);
        d.regs.write(c.offset, c.width, c.value);
        EXPECT_EQ(d.regs.peek(0x4), c.after) << c.name;
    }
    Dev d;
    d.regs.write(0x8, 4, 0xFFFFFFFF);
    // peek shows the storage, which the write left at 0, and does not ask statusRead; the read on
    // the next line does, and gets statusBits.
    EXPECT_EQ(d.regs.peek(0x8), 0u) << "a read-only register keeps its storage";
    EXPECT_EQ(d.regs.read(0x8, 4), 0x80u) << "and the read hook gives the value";
}

TEST(RegisterFile, ClearOnReadClearsTheWholeRegister) {
    Dev d;
    d.regs.poke(0xC, 0x12345678);
    EXPECT_EQ(d.regs.peek(0xC), 0x12345678u) << "peek has no side effect";
    // Offset 0xD is byte 1 of 0x12345678. The three bytes this read does not return are lost too,
    // so a reader that wants the full count has to take it in one access.
    EXPECT_EQ(d.regs.read(0xD, 1), 0x56u);
    EXPECT_EQ(d.regs.read(0xC, 4), 0u) << "a one-byte read cleared all four";
    d.regs.write(0xC, 4, 7);
    EXPECT_EQ(d.regs.read(0xC, 4), 0u) << "read only: writes ignored";
}

TEST(RegisterFile, HooksSeeTheAccessAndMayChangeTheStoredValue) {
    Dev d;
    d.regs.write(0x10, 4, 0x00004501);
    EXPECT_EQ(d.starts, 1u);
    EXPECT_EQ(d.regs.peek(0x10), 0x4500u) << "the hook cleared the start bit it acted on";
    // Writes the argument byte only. The hook receives it merged with the stored low byte, 0x4600,
    // and because the first command's start bit was cleared, this does not count as a second
    // start.
    d.regs.write(0x11, 1, 0x46);
    EXPECT_EQ(d.lastOld, 0x4500u) << "the hook sees the value before the write";
    EXPECT_EQ(d.starts, 1u) << "bit 0 was not written";
    EXPECT_EQ(d.regs.peek(0x10), 0x4600u);

    EXPECT_EQ(d.regs.read(0x18, 4), 0u) << "SEM: the first read finds bit 0 clear";
    EXPECT_EQ(d.regs.read(0x18, 4), 1u) << "and took it";
    d.regs.write(0x18, 4, 0);
    EXPECT_EQ(d.regs.read(0x18, 1), 0u) << "released";

    d.statusBits = 0x1234;
    // statusRead returns the full 32-bit value whatever the access width; the file then picks the
    // requested lane, here bits 15:8 of 0x1234.
    EXPECT_EQ(d.regs.read(0x9, 1), 0x12u) << "a byte of the hook's value";
}

TEST(RegisterFile, ArraysResetValuesAndGroups) {
    Dev d;
    for (unsigned e = 0; e < 4; ++e)
        EXPECT_EQ(d.regs.peek(0x40 + 8 * e), 0xAAu) << "every element has the row's reset value";
    d.seen.clear();
    // 0x58 is 0x40 + 3 * 8, the last element, so the hook's index should be 3.
    d.regs.read(0x58, 4);
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].index, 3u) << "the hook gets the element";
    // Starts at 9, which is no index of a four-element array, so the 1 expected below must have
    // been stored by find.
    unsigned element = 9;
    // The offset need not be the start of a register: 0x4A lies within 0x48 to 0x4B, which is
    // element 1.
    ASSERT_NE(d.regs.find(0x4A, &element), nullptr);
    EXPECT_EQ(d.regs.find(0x4A)->name, "TABLE");
    EXPECT_EQ(element, 1u);
    EXPECT_EQ(d.regs.find(0x44), nullptr) << "the gap between elements is unlisted";
    EXPECT_EQ(d.regs.peek(0x1C), 0x0403u) << "LED's reset value comes from its hook";

    // Moves a plain register, an array element, unlisted storage and a group 1 register away from
    // their reset values, so that the reset below has something to restore or to leave alone.
    d.regs.write(0x0, 4, 0x99);
    d.regs.write(0x40, 4, 0x1);
    d.regs.write(0x30, 4, 0x77); // unlisted storage
    d.regs.write(0x80, 4, 0x6);
    d.ledReset = 0x0506;
    d.regs.reset();
    EXPECT_EQ(d.regs.peek(0x0), 0x11u);
    EXPECT_EQ(d.regs.peek(0x40), 0xAAu);
    EXPECT_EQ(d.regs.peek(0x30), 0u) << "unlisted storage clears";
    EXPECT_EQ(d.regs.peek(0x1C), 0x0506u) << "the hook is asked at each reset";
    EXPECT_EQ(d.regs.peek(0x80), 0x6u) << "group 1 is not reset by group 0";
    // CTRL is back at 0x11 after the group 0 reset, so it is changed again; otherwise a reset(1)
    // that wrongly touched it would go unnoticed.
    d.regs.write(0x0, 4, 0x99);
    d.regs.reset(1);
    EXPECT_EQ(d.regs.peek(0x80), 0x5u);
    EXPECT_EQ(d.regs.peek(0x0), 0x99u) << "group 1's reset leaves group 0 alone";
}

TEST(RegisterFile, UnlistedOffsetsAndWrapping) {
    Dev storage;
    storage.regs.write(0x34, 2, 0xBEEF);
    EXPECT_EQ(storage.regs.read(0x34, 4), 0xBEEFu) << "plain storage";
    // 0x134 modulo the size 0x100 is 0x34.
    EXPECT_EQ(storage.regs.read(0x134, 4), 0xBEEFu) << "offsets wrap at the size";
    // The access starts in the last register and runs past the end, so its second half, at 0x100,
    // lands on offset 0.
    storage.regs.write(0xFC, 8, 0x1111111122222222u);
    EXPECT_EQ(storage.regs.peek(0xFC), 0x22222222u);
    EXPECT_EQ(storage.regs.peek(0x0), 0x11111111u) << "the upper half wrapped to CTRL";

    // In this mode offsets without a row have no storage to write to or read from.
    Dev zero(RegisterFile::Unlisted::ReadsZero);
    zero.regs.write(0x34, 4, 0xBEEF);
    EXPECT_EQ(zero.regs.read(0x34, 4), 0u) << "reads zero, writes dropped";
    zero.regs.write(0x0, 4, 0x42);
    EXPECT_EQ(zero.regs.read(0x0, 4), 0x42u) << "rows are storage all the same";
}

TEST(RegisterFile, BadRowsAreRefused) {
    struct Owner {};
    struct Case {
        const char* name;
        Register<Owner> row;
    };
    static constexpr Register<Owner> kBase[] = {{.name = "A", .offset = 0x10}};
    // The array cases fail at their last element: 0xF0 + 2 * 8 is 0x100, one past the file, and
    // 0x0 + 2 * 8 is 0x10, where A already sits. A stride of 6 would put the second element at
    // 0x26, which is not a multiple of 4.
    static constexpr Case cases[] = {
        {"not aligned", {.name = "B", .offset = 0x2}},
        {"beyond the file", {.name = "B", .offset = 0x100}},
        {"array beyond the file", {.name = "B", .offset = 0xF0, .count = 3, .stride = 8}},
        {"on another row", {.name = "B", .offset = 0x10}},
        {"array over another row", {.name = "B", .offset = 0x0, .count = 3, .stride = 8}},
        {"odd stride", {.name = "B", .offset = 0x20, .count = 2, .stride = 6}},
    };
    for (const Case& c : cases) {
        Owner o;
        // Each case gets a fresh file holding only A, so the refusal can come only from the row
        // under test or its clash with A.
        RegisterFile f(0x100);
        f.add(o, std::span(kBase));
        EXPECT_THROW(f.add(o, std::span(&c.row, 1)), std::logic_error) << c.name;
    }
    EXPECT_THROW(RegisterFile(0x30), std::logic_error) << "size not a power of two";
}

// Files made of the same rows share which row names each offset; each keeps its own storage and its
// own hooks' owner. A table whose contents differ at the same address (rows a model makes at run
// time) gets its own.
TEST(RegisterFile, FilesOfTheSameRowsStayApart) {
    Dev a;
    Dev b;
    a.regs.write(0x00, 4, 0x1234);
    a.regs.write(0x10, 4, 0x1);
    EXPECT_EQ(a.regs.read(0x00, 4), 0x1234u);
    EXPECT_EQ(b.regs.read(0x00, 4), 0x11u) << "the other file's storage";
    EXPECT_EQ(a.starts, 1u);
    EXPECT_EQ(b.starts, 0u) << "the hook ran on the other file's owner";
    ASSERT_NE(b.regs.find(0x48), nullptr);
    EXPECT_EQ(b.regs.find(0x48)->name, "TABLE");

    struct Plain {};
    Plain owner;
    std::vector<Register<Plain>> made = {{.name = "FIRST", .offset = 0x20}};
    RegisterFile first(0x100);
    first.add(owner, std::span<const Register<Plain>>(made));
    // Assigning in place keeps the vector's buffer, so the second add gets the same address and
    // length with other contents. A lookup shared by address alone would make second find a row at
    // 0x20 and none at 0x30.
    made[0] = {.name = "MOVED", .offset = 0x30};
    RegisterFile second(0x100);
    second.add(owner, std::span<const Register<Plain>>(made));
    EXPECT_EQ(second.find(0x20), nullptr);
    ASSERT_NE(second.find(0x30), nullptr);
    EXPECT_EQ(first.find(0x30), nullptr);
    ASSERT_NE(first.find(0x20), nullptr);
    // Adding a row that overlaps still fails on a file whose rows were met before.
    Dev c;
    // Sits on CTRL, which the Dev constructor has already added.
    static constexpr Register<Dev> kOver[] = {{.name = "OVER", .offset = 0x00}};
    EXPECT_THROW(c.regs.add(c, std::span(kOver)), std::logic_error);
    EXPECT_EQ(c.regs.find(0x00)->name, "CTRL") << "a refused row leaves the file as it was";
}

TEST(RegisterFile, FieldHelper) {
    // Lowest bit first, then width: bits 9:8, hence the mask 0x300.
    constexpr Field count{8, 2};
    static_assert(count.mask() == 0x300);
    EXPECT_EQ(count.get(0xFFFF02FF), 2u);
    // set replaces the field and keeps the other bits: clearing 0x300 gives 0xFFFFFCFF, and 1
    // shifted to bit 8 makes it 0xFFFFFDFF.
    EXPECT_EQ(count.set(0xFFFFFFFF, 1), 0xFFFFFDFFu);
    EXPECT_EQ(count.set(0, 7), 0x300u) << "bits beyond the field are dropped";
    EXPECT_EQ(count.of(3), 0x300u);
    // The full width is a case of its own, since shifting a 32-bit 1 left by 32 is undefined in
    // C++ and cannot be used to build the mask.
    constexpr Field whole{0, 32};
    EXPECT_EQ(whole.mask(), 0xFFFFFFFFu);
    EXPECT_EQ(whole.get(0xDEADBEEF), 0xDEADBEEFu);
    constexpr Field top{31, 1};
    EXPECT_EQ(top.set(0, 1), 0x80000000u);
    EXPECT_EQ(Bit(5).mask(), 0x20u);
    EXPECT_EQ(Bit(5).get(0x20), 1u);
}

} // namespace
