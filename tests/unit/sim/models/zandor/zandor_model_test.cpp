// The switch-host models on a machine of their own: configuration space, VPD reads, the linked PF/VF
// mailbox, the flash semaphore and the SPI master, and what the loader says about descriptions that
// cannot work or give keys without effect.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "zandor/zandor.h"

namespace {

using kestrup_test::BoardMachine;
using kestrup_test::ModelFunction;

// Checks the PF and VF models from outside, through configuration space and registers, and the
// loader through its error text and standard error. The fixture's Load builds a machine with a PF
// and, when asked, a VF; the helpers then reach a register by function, BAR and 32-bit word index.
// Many checks depend on the accesses before them, since a read can advance a model's state and a
// write can clear bits. The two tests without the fixture build their own machines, so that they
// can choose when standard error is captured.
const hwasim::Bdf kPf{0, 3, 0, 0};
const hwasim::Bdf kVf{0, 3, 0, 1};

class ZandorModelTest : public testing::Test {
  protected:
    // A VF is added only when vfKeys is not empty, so a test that uses kVf must pass at least one
    // VF key. A second call starts over with a new machine. A failed ASSERT leaves Load but not
    // the calling test.
    void Load(const std::string& pfKeys, const std::string& vfKeys = "") {
        kestrup_test::Board board{"zandor-model", "", {ModelFunction("zandor-pf", "0000:03:00.0", pfKeys)}};
        if (!vfKeys.empty()) {
            board.functions.push_back(ModelFunction("zandor-vf", "0000:03:00.1", vfKeys));
        }
        machine_ = std::make_unique<BoardMachine>(board);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
    }
    hwasim::Machine& M() { return machine_->machine(); }
    u32 Read(const hwasim::Bdf& f, int bar, u32 word) {
        const std::size_t index = f == kPf ? 0 : 1;
        return static_cast<u32>(M().physRead(machine_->barBase(index, bar) + 4ull * word, 4));
    }
    void Write(const hwasim::Bdf& f, int bar, u32 word, u32 value) {
        const std::size_t index = f == kPf ? 0 : 1;
        M().physWrite(machine_->barBase(index, bar) + 4ull * word, 4, value);
    }
    // Gives access to state read from the model object, such as the chip select. The reference
    // cast throws if the function at kPf has another model.
    hwasim::zandor::ZandorModel& Model() {
        return dynamic_cast<hwasim::zandor::ZandorModel&>(*M().model(kPf));
    }

    std::unique_ptr<BoardMachine> machine_;
};

TEST_F(ZandorModelTest, ConfigurationWordsTheFamilyReads) {
    Load("link_speed = 2\nlink_width = 4\ncaps_speed = 3\ncaps_width = 8\nmsix_vectors = 4");
    EXPECT_EQ(M().configRead(kPf, 0x00, 4), 0x7C006E2Bu);
    // Speed sits in the low four bits and width from bit 4: 8 << 4 | 3 is 0x83 for the
    // capabilities, and 4 << 4 | 2 is 0x42 for the link below. The MSI-X table size is stored less
    // one, so four vectors read as 3.
    EXPECT_EQ(M().configRead(kPf, 0x7C, 4) & 0x3FF, 0x83u);
    EXPECT_EQ(M().configRead(kPf, 0x82, 2) & 0x3FF, 0x42u);
    EXPECT_EQ(M().configRead(kPf, 0xB2, 2) & 0x7FF, 3u);
    EXPECT_EQ(M().configRead(kPf, 0x190, 4) & 0xFFFF, 0x000Eu);
    EXPECT_EQ(M().configRead(kPf, hwasim::zandor::ZandorModel::kVpdCap, 1), 0x03u);
}

TEST_F(ZandorModelTest, VpdReadCompletesAfterTheConfiguredReads) {
    Load("vpd_reads = 3\npep = \"12\"");
    const std::uint16_t cap = hwasim::zandor::ZandorModel::kVpdCap;
    // Writes VPD address 0 with bit 31 clear and keeps the low half as read. The read inside this
    // line comes before the write, so the count of three starts with the next read; another read
    // of this register in between would shift the results 0, 0, 1.
    M().configWrite(kPf, cap, 4, (M().configRead(kPf, cap, 4) & 0xFFFF) | (0u << 16));
    EXPECT_EQ(M().configRead(kPf, cap, 4) >> 31, 0u);
    EXPECT_EQ(M().configRead(kPf, cap, 4) >> 31, 0u);
    EXPECT_EQ(M().configRead(kPf, cap, 4) >> 31, 1u);
    EXPECT_EQ(M().configRead(kPf, cap + 4, 4) & 0xFF, 0x82u) << "the identifier-string tag";
}

TEST_F(ZandorModelTest, LinkedMailboxRaisesThePeersBits) {
    Load("mailbox_link = \"m\"\nvf_index = 2", "mailbox_link = \"m\"");
    // The PF has a window of 16 words for each VF, so index 2 starts at 32; the VF sees the same
    // memory from word 0x20. Word 3 of the window is checked in one direction and word 8 in the
    // other.
    Write(kPf, 0, 0x18000 + 32 + 3, 0xABCD);
    EXPECT_EQ(Read(kVf, 0, 0x20 + 3), 0xABCDu);
    Write(kVf, 0, 0x28, 0x1234);
    EXPECT_EQ(Read(kPf, 0, 0x18000 + 32 + 8), 0x1234u);
    EXPECT_EQ(Read(kPf, 0, 0x18000 + 8), 0u) << "another VF's window is not the link";
    Write(kVf, 0, 0x10, 0x2);
    EXPECT_EQ(Read(kPf, 0, 0x18802) & 0x18, 0x8u);
    // One write does two things: the PF's pending 0x8 is cleared by writing it back, and the VF is
    // left with 0x10 raised.
    Write(kPf, 0, 0x18802, 0x8 | 0x4);
    EXPECT_EQ(Read(kPf, 0, 0x18802) & 0x18, 0u);
    EXPECT_EQ(Read(kVf, 0, 0x10) & 0x18, 0x10u);
}

TEST_F(ZandorModelTest, SemaphoreAndSpiMaster) {
    Load("semaphore_held_ms = 5\nflash_jedec = 0xC22016");
    EXPECT_EQ(Read(kPf, 2, 0x800), 1u) << "held by the firmware";
    // This request comes while the semaphore is still held and must not take it: after the 5 ms it
    // reads 0, and only the next write of 1 gets it.
    Write(kPf, 2, 0x800, 1);
    machine_->advanceUs(5000);
    EXPECT_EQ(Read(kPf, 2, 0x800), 0u);
    Write(kPf, 2, 0x800, 1);
    EXPECT_EQ(Read(kPf, 2, 0x800), 1u);
    Write(kPf, 2, 0x800, 0);
    EXPECT_EQ(Read(kPf, 2, 0x800), 0u);

    // JEDEC identification in two steps of one transaction: the header, then four data bytes.
    Write(kPf, 2, 0xC28, 0x9F);
    Write(kPf, 2, 0xC29, 0x400 | 0x8000 | 0x800);
    EXPECT_TRUE(Model().chipSelected());
    Write(kPf, 2, 0xC29, 0x400 | 0x2000 | 0x4000);
    EXPECT_FALSE(Model().chipSelected());
    // The first byte received ends up highest. The three identifier bytes C2, 20 and 16 fill the
    // upper part, and the fourth data byte starts the identifier again with C2.
    EXPECT_EQ(Read(kPf, 2, 0xC27), 0xC22016C2u);
    EXPECT_EQ(Read(kPf, 2, 0xC29) & 0x200000, 0u);
}

TEST_F(ZandorModelTest, DataPathResetAndItsFaults) {
    Load("");
    // Queue 3 is enabled first so that the check after the reset has a set bit to see cleared.
    Write(kPf, 0, 0x8006 + 64 * 3, 0x4000);
    EXPECT_EQ(Read(kPf, 0, 0x20C3) & 0x88, 0u);
    EXPECT_NE(Read(kPf, 0, 0x20C4) & 0x2000, 0u) << "switch ready";
    Write(kPf, 0, 0x20C3, 0x20000000);
    EXPECT_NE(Read(kPf, 0, 0x13000) & 0x100, 0u) << "reset done";
    EXPECT_EQ(Read(kPf, 0, 0x8006 + 64 * 3) & 0x4000, 0u) << "the reset stops the queues";

    Load("dma_work_pending = true\ndatapath_reset_fails = true\nswitch_ready = false");
    EXPECT_EQ(Read(kPf, 0, 0x20C3) & 0x88, 0x88u);
    EXPECT_EQ(Read(kPf, 0, 0x20C4) & 0x2000, 0u);
    Write(kPf, 0, 0x20C3, 0x20000000);
    EXPECT_EQ(Read(kPf, 0, 0x13000) & 0x100, 0u);
}

TEST_F(ZandorModelTest, FaultRecordsAndResetEvents) {
    // The 64-bit value covers two registers: its low half, 3, is read at 0x18846 and its high
    // half, 5, at 0x18847. Writing 1 to the first clears that bit alone and leaves 2.
    Load("fault_kind = \"dma\"\nvf_reset_events = 0x500000003", "vf_reset_stuck = true");
    EXPECT_EQ(Read(kPf, 0, 0x10), 0x9ABCDEF0u);
    EXPECT_EQ(Read(kPf, 0, 0x13) & 0x8000, 0x8000u);
    EXPECT_EQ(Read(kPf, 0, 0x0B), 0u) << "the other records are not valid";
    Write(kPf, 0, 0x13, 0x8000);
    EXPECT_EQ(Read(kPf, 0, 0x13) & 0x8000, 0u) << "writing the valid bit clears the record";
    EXPECT_EQ(Read(kPf, 0, 0x18846), 3u);
    EXPECT_EQ(Read(kPf, 0, 0x18847), 5u);
    Write(kPf, 0, 0x18846, 1);
    EXPECT_EQ(Read(kPf, 0, 0x18846), 2u);
    // The VF's function reset: bit 3 of register 0 stays set with the fault knob.
    Write(kVf, 0, 0, 8);
    Write(kVf, 0, 0, 0);
    EXPECT_EQ(Read(kVf, 0, 0) & 8, 8u);
}

TEST_F(ZandorModelTest, VfQueueSliceHoldsWhatThePfLeft) {
    Load("mailbox_link = \"slice\"",
         "mailbox_link = \"slice\"\nvf_index = 5\nvf_queues = 2\nvf_mac = 0x0211223344FF\n"
         "vf_default_vlan = 0x123\nvf_itr_scale = 6");
    auto tx = [](u32 q, u32 off) { return 0x8000 + 64 * q + off; };
    auto rx = [](u32 q, u32 off) { return 0x4000 + 64 * q + off; };
    // The address is split into halves of three bytes: 33 44 FF go above a zero byte here, and 02
    // 11 22 go below 0xFF in the next word.
    EXPECT_EQ(Read(kVf, 0, tx(0, 0)), 0x3344FF00u);
    EXPECT_EQ(Read(kVf, 0, tx(0, 1)), 0xFF021122u);
    EXPECT_EQ(Read(kVf, 0, tx(0, 2)), 6u << 9);
    // The parts are the VLAN 0x123 in the upper half, the VF index 5 from bit 10 and 0x45,
    // together 0x01231445.
    EXPECT_EQ(Read(kVf, 0, tx(1, 7)), 0x01230000u | (5u << 10) | 0x45u);
    EXPECT_EQ(Read(kVf, 0, rx(1, 6)), 0x45u << 2);
    EXPECT_NE(Read(kVf, 0, tx(0, 12)), Read(kVf, 0, tx(1, 12)));

    // The third queue is not the VF's: all ones, and a write does not stick.
    Write(kVf, 0, tx(2, 0), 0x1234);
    EXPECT_EQ(Read(kVf, 0, tx(2, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(Read(kVf, 0, rx(2, 6)), 0xFFFFFFFFu);

    // A function reset stops the VF's queues; the PF's own queues are not the VF's.
    Write(kVf, 0, tx(1, 6), 0x4000);
    Write(kVf, 0, rx(1, 6), 0x115);
    // The PF's queue has the same word number in its own BAR. Enabling it too shows that the VF's
    // reset stops the VF's queues and leaves this one running.
    Write(kPf, 0, tx(1, 6), 0x4000);
    Write(kVf, 0, 0, 0x8);
    EXPECT_EQ(Read(kVf, 0, tx(1, 6)), 0u);
    // The reset takes bit 0 from the 0x115 written above and keeps the rest, which is 0x45 << 2.
    EXPECT_EQ(Read(kVf, 0, rx(1, 6)), 0x114u);
    EXPECT_EQ(Read(kPf, 0, tx(1, 6)), 0x4000u);

    // A multicast address is no address.
    Load("", "vf_mac = 0x010000000001");
    EXPECT_EQ(Read(kVf, 0, tx(0, 0)), 0u);
    EXPECT_EQ(Read(kVf, 0, tx(0, 1)), 0u);
}

// A description that cannot work is refused with the file, the line and the key; a key that does nothing
// on the function is said on standard error at load.
TEST(ZandorModelDescriptions, WhatCannotWorkIsRefusedAndKeysWithoutEffectAreSaid) {
    struct Function {
        // The defaults let a row stop after its keys; a device id or flash contents are given only
        // where the case is about them.
        Function(const char* m, const char* a, std::string k, std::optional<u16> d = std::nullopt,
                 std::vector<std::uint8_t> n = {})
            : model(m), address(a), keys(std::move(k)), device(d), nvm(std::move(n)) {}
        const char* model;
        const char* address;
        std::string keys;
        std::optional<u16> device;
        std::vector<std::uint8_t> nvm;
    };
    struct Case {
        std::vector<Function> functions;
        const char* key;     // the key refused ("" for none)
        const char* refusal; // what the loader says of it
        std::vector<std::string> said;
    };
    // This is the longest identifier string accepted: the rows below refuse it with one more
    // character and load it as it is, together with a two-character pep.
    const std::string longest(32745, 'Z');
    // Limits are mostly tried from the refused side, with a few accepted rows beside them. The
    // size mismatch comes from the identifier's last byte: 0x16 is 22, and 2 to the 22nd is
    // 4194304 bytes.
    const Case cases[] = {
        {{{"zandor-pf", "0000:03:00.0", "pep = \"123\""}},
         "pep",
         "expected one or two printable characters",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "pep = \"\\t\""}},
         "pep",
         "expected one or two printable characters",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "vpd_id_string = \"" + longest + "Z\""}},
         "vpd_id_string",
         "expected at most 32745 characters (the VPD holds 32768 bytes)",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "pep = \"07\"\nvpd_id_string = \"" + longest + "\""}}, "", "", {}},
        {{{"zandor-pf", "0000:03:00.0", "flash = \"dataflash\"\nflash_jedec = 0xEF4016"}},
         "flash_jedec",
         "expected a DataFlash identifier (manufacturer 0x1F) with flash = \"dataflash\"",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "flash_jedec = 0x1F2701"}},
         "flash_jedec",
         "a DataFlash identifier (manufacturer 0x1F) needs flash = \"dataflash\"",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "flash_size = \"64K\"\nflash_jedec = 0xEF4016"}},
         "flash_jedec",
         "names a part of 4194304 bytes, not flash_size's 65536",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "flash = \"dataflash\"\nflash_size = \"16K\""}},
         "flash_size",
         "a DataFlash holds 32K or more",
         {}},
        // Without an identifier the part is of flash_size.
        {{{"zandor-pf", "0000:03:00.0", "flash = \"dataflash\"\nflash_size = \"2M\""}}, "", "", {}},
        {{{"zandor-pf", "0000:03:00.0", "flash_size = \"4K\"", std::nullopt,
           std::vector<std::uint8_t>(8192, 0xFF)}},
         "nvm",
         "",
         {}},
        {{{"zandor-pf", "0000:03:00.0", "", 0x7C0F}},
         "device",
         "0x7C0F is the VF's device id; a PF is 0x7C00, 0x7C01 or 0x7C02",
         {}},
        {{{"zandor-vf", "0000:03:00.1", "", 0x7C01}}, "device", "a PF's device id; the VF is 0x7C0F", {}},
        {{{"zandor-pf", "0000:03:00.0", "mailbox_link = \"m\""},
          {"zandor-pf", "0000:04:00.0", "mailbox_link = \"m\""}},
         "mailbox_link",
         "another PF shares the mailbox link \"m\"",
         {}},
        {{{"zandor-vf", "0000:03:00.1", "flash_size = \"1M\"\nvf_index = 3\nvf_queues = 2"}},
         "",
         "",
         {"flash_size: no effect on a VF (PF only) (0000:03:00.1)",
          "vf_index: no effect on a VF (PF only) (0000:03:00.1)"}},
        {{{"zandor-pf", "0000:03:00.0",
           "vf_mac = 0x020000000001\nflash = \"none\"\nnvm_default = \"bank-a\""}},
         "",
         "",
         {"vf_mac: no effect on a PF (VF only) (0000:03:00.0)",
          "nvm_default: no effect without a flash (flash = \"none\") (0000:03:00.0)"}},
        {{{"zandor-pf", "0000:03:00.0", "dataflash_binary_pages = true"}},
         "",
         "",
         {"dataflash_binary_pages: no effect on an SPI NOR part (flash = \"dataflash\" only) "
          "(0000:03:00.0)"}},
    };
    for (const Case& c : cases) {
        kestrup_test::Board board{"zandor-descriptions", "", {}};
        for (const Function& f : c.functions) {
            kestrup_test::BoardFunction function = ModelFunction(f.model, f.address, f.keys);
            function.deviceId = f.device;
            if (!f.nvm.empty()) {
                function.nvm = f.nvm;
                function.nvmFile = "flash.bin";
            }
            board.functions.push_back(function);
        }
        const std::string text = kestrup_test::BoardText(board);
        SCOPED_TRACE(text);
        // Capture has to start before the machine is built, because the notices are written while
        // it loads.
        testing::internal::CaptureStderr();
        BoardMachine machine(board, "zandor-model", "descriptions");
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.key == '\0') {
            EXPECT_TRUE(machine.ok()) << machine.error();
        } else {
            // The line of the last function's key.
            std::istringstream lines(text);
            int at = 0;
            int line = 0;
            for (std::string l; std::getline(lines, l);) {
                at++;
                // The match must begin the line and include " =", so "flash" does not match
                // "flash_size". Later matches overwrite earlier ones, which picks the second PF's
                // line when two share a mailbox link.
                if (l.rfind(std::string(c.key) + " =", 0) == 0) {
                    line = at;
                }
            }
            const std::string said =
                "machine.toml:" + std::to_string(line) + ": bad value for 'pci." + c.key + "': ";
            EXPECT_EQ(machine.error().substr(0, said.size()), said);
            // With an empty refusal, as in the nvm row, only the file, line and key are compared.
            if (*c.refusal != '\0') {
                EXPECT_EQ(machine.error(), said + c.refusal);
            }
        }
        std::string want;
        for (const std::string& line : c.said) {
            want += "simulated machine: " + line + "\n";
        }
        // The comparison is exact, so an extra notice, a missing one or another order fails, and a
        // refused description must print nothing here.
        EXPECT_EQ(err, want);
    }
}

// A VF whose mailbox link no PF shares sends into nothing: said once, when it first uses the mailbox.
TEST(ZandorModelDescriptions, AVfLinkedToNoPfIsSaidWhenItUsesTheMailbox) {
    kestrup_test::Board board{"zandor-lonely",
                              "",
                              {ModelFunction("zandor-pf", "0000:03:00.0"),
                               ModelFunction("zandor-vf", "0000:03:00.1", "mailbox_link = \"lonely\"")}};
    BoardMachine machine(board, "zandor-model", "lonely");
    ASSERT_TRUE(machine.ok()) << machine.error();
    // Capture starts after loading, so the expected line can only come from the writes. The
    // second, identical write must add nothing to it.
    testing::internal::CaptureStderr();
    machine.machine().physWrite(machine.barBase(1, 0) + 4 * 0x10, 4, 0x2);
    machine.machine().physWrite(machine.barBase(1, 0) + 4 * 0x10, 4, 0x2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "simulated machine: mailbox_link: no effect, no PF "
                                                      "shares the mailbox link \"lonely\" (0000:03:00.1)\n");
}

} // namespace
