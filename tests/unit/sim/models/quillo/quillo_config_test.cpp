// The "quillo" firmware's capability lists, switch and VSIs, receive-control commands, alternate RAM and
// LLDP agent, its debug register commands, the port and PHY registers, and the routes to the registers
// and the flash: the configuration window and the BAR0 flash window.
#include "quillo_rig.h"

namespace {

using namespace quillo_test;
using hwasim::quillo::CapabilityRecord;
using hwasim::quillo::SwitchElement;

// One answer, taken from two places: the first three fields come from the returned descriptor, the
// records from the buffer. count is kept as reported, so a test can set it against the number of
// records decoded.
struct Listed {
    std::uint16_t retval = 0;
    std::uint16_t dataLength = 0;
    std::uint32_t count = 0;
    std::vector<CapabilityRecord> records;
};

// Asks for a capability list with a buffer of `bytes` and decodes the records of the answer.
Listed List(QuilloRig& rig, std::uint16_t list, std::uint16_t bytes) {
    // Filled with 0xEE so that bytes the firmware left alone do not look like zero fields.
    std::vector<std::uint8_t> buffer(bytes, 0xEE);
    const Descriptor back = rig.send(AqSet::Tools, QuilloRig::Indirect(list, bytes), &buffer);
    Listed l{Get16(back, 6), Get16(back, 4), Get32(back, 20), {}};
    // A refused command still hands back its length and count, which the test of a too small
    // buffer needs; the buffer is not decoded.
    if (l.retval != 0)
        return l;
    // Walks by the returned data length and not by the count, so a false count can't change what
    // is decoded. A remainder shorter than 32 bytes is dropped.
    for (std::size_t at = 0; at + 32 <= l.dataLength; at += 32) {
        // A Descriptor serves here as a plain 32-byte array, so that Get16 and Get32 can read a
        // record's fields.
        Descriptor r{};
        std::copy_n(buffer.begin() + std::ptrdiff_t(at), 32, r.begin());
        l.records.push_back({.id = Get16(r, 0),
                             .number = Get32(r, 4),
                             .logicalId = Get32(r, 8),
                             .physicalId = Get32(r, 12),
                             .major = r[2],
                             .minor = r[3]});
    }
    return l;
}

// Gives the first record with the id, or null. The pointer points into the list passed in, so it
// must not outlive it, and callers that dereference it at once rely on the record being there.
const CapabilityRecord* Find(const std::vector<CapabilityRecord>& list, std::uint16_t id) {
    for (const CapabilityRecord& r : list)
        if (r.id == id)
            return &r;
    return nullptr;
}

// Reads both lists through the queue and compares them with what the keys should produce, then
// replaces one list in the model directly.
TEST(QuilloCapabilities, TheListsComeFromTheKeysAndTheRecordsGiven) {
    // A record in the keys is id, number, logical id, physical id and, if wanted, major and minor
    // revision. So [65, 8, 0, 72] is id 65 with number 8, logical id 0 and physical id 72.
    QuilloRig rig(
        "derived_caps = true\npf_count = 8\nqueue_first = 64\nqueue_count = 16\nvf_first = 2\nvf_count = 4\n"
        "device_caps = [[0xF1, 1, 1, 1, 2, 0], [0x1234, 7, 8, 9]]\n"
        "function_caps = [[65, 8, 0, 72], [99, 1, 2, 1]]");
    rig.program(AqSet::Tools);

    // 1536 bytes hold 48 records of 32 bytes.
    const Listed device = List(rig, aq::kListDeviceCaps, 1536);
    ASSERT_EQ(device.retval, 0);
    EXPECT_EQ(device.count, device.records.size());
    EXPECT_EQ(device.dataLength, 32 * device.count);
    ASSERT_NE(Find(device.records, 5), nullptr);
    // With pf_count = 8 the mask is (1 << 8) - 1 = 0xFF.
    EXPECT_EQ(Find(device.records, 5)->number, 0xFFu) << "one valid-function bit per PF";
    // Records given come after the firmware's own, revisions and unknown ids included.
    ASSERT_GE(device.records.size(), 2u);
    EXPECT_EQ(device.records[device.records.size() - 2],
              (CapabilityRecord{.id = 0xF1, .number = 1, .logicalId = 1, .physicalId = 1, .major = 2}));
    EXPECT_EQ(device.records.back(),
              (CapabilityRecord{.id = 0x1234, .number = 7, .logicalId = 8, .physicalId = 9}));

    const Listed pf = List(rig, aq::kListFunctionCaps, 1536);
    ASSERT_EQ(pf.retval, 0);
    // The given receive-queue record replaces the firmware's; the transmit one follows QALLOC.
    EXPECT_EQ(*Find(pf.records, 65), (CapabilityRecord{.id = 65, .number = 8, .physicalId = 72}));
    // Derived from the keys: number is queue_count, 16, and the physical id is queue_first, 64.
    EXPECT_EQ(*Find(pf.records, 66), (CapabilityRecord{.id = 66, .number = 16, .physicalId = 64}));
    // Here number is vf_count, 4, and the logical id is vf_first, 2.
    EXPECT_EQ(*Find(pf.records, 19), (CapabilityRecord{.id = 19, .number = 4, .logicalId = 2}));
    EXPECT_EQ(Find(pf.records, 18)->number, 1u);
    EXPECT_EQ(*Find(pf.records, 99),
              (CapabilityRecord{.id = 99, .number = 1, .logicalId = 2, .physicalId = 1}));
    // Counts how often each id occurs, which shows that a given record took the place of the
    // derived one and was not added beside it.
    for (const CapabilityRecord& r : pf.records)
        EXPECT_EQ(std::count_if(pf.records.begin(), pf.records.end(),
                                [&r](const CapabilityRecord& c) { return c.id == r.id; }),
                  1)
            << "id " << r.id << " twice";

    // A test may change the lists the firmware serves.
    rig.model().capabilities(aq::kListFunctionCaps) = {{.id = 33, .number = 1}};
    // The queue is not programmed again: the next command already sees the new list. 64 bytes
    // would hold two records, and one comes back.
    const Listed changed = List(rig, aq::kListFunctionCaps, 64);
    ASSERT_EQ(changed.retval, 0);
    EXPECT_EQ(changed.records, (std::vector<CapabilityRecord>{{.id = 33, .number = 1}}));
}

// Plays the driver's usual exchange: ask, be told the size, ask again with that size. It then
// looks at a false count and at an empty list.
TEST(QuilloCapabilities, ABufferTooSmallIsAnsweredWithTheSizeNeeded) {
    // 70 records: 2240 bytes, more than the first 1536-byte buffer.
    std::string records = "device_caps = [";
    // The ids run from 200 to 269, so the last record shows whether the whole list arrived.
    for (int i = 0; i < 70; ++i)
        records += (i ? ", [" : "[") + std::to_string(200 + i) + ", 1, 0, 0]";
    QuilloRig rig(records + "]");
    rig.program(AqSet::Tools);

    const Listed small = List(rig, aq::kListDeviceCaps, 1536);
    EXPECT_EQ(small.retval, aq::kRcTooSmall);
    EXPECT_EQ(small.dataLength, 70 * 32);
    EXPECT_EQ(small.count, 70u);
    // The length in the refusal, 70 * 32 = 2240, is used as the next buffer size as it stands.
    const Listed retry = List(rig, aq::kListDeviceCaps, small.dataLength);
    ASSERT_EQ(retry.retval, 0);
    ASSERT_EQ(retry.records.size(), 70u);
    EXPECT_EQ(retry.records[69].id, 269);

    // A faulty firmware's count does not follow what it sent.
    QuilloRig faulty("caps_reported = 0x10000");
    faulty.program(AqSet::Tools);
    const Listed lie = List(faulty, aq::kListFunctionCaps, 1536);
    EXPECT_EQ(lie.retval, 0);
    EXPECT_EQ(lie.count, 0x10000u);
    // 48 records would fill the 1536-byte buffer. Fewer were decoded, although the count claims
    // 65536.
    EXPECT_LT(lie.records.size(), 48u);

    // An empty list fits any buffer; the PF list stays empty without records of the keys.
    const Listed none = List(rig, aq::kListFunctionCaps, 32);
    EXPECT_EQ(none.retval, 0);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.dataLength, 0);
}

TEST(QuilloCapabilities, BadRecordsInTheKeysAreRefused) {
    // In turn: a record with three values where at least four are needed, an id that does not fit
    // 16 bits, a major revision that does not fit 8 bits, and a value that is no list.
    for (const char* keys : {"device_caps = [[1, 2, 3]]", "device_caps = [[0x10000, 0, 0, 0]]",
                             "function_caps = [[1, 2, 3, 4, 256, 0]]", "function_caps = 5"}) {
        kestrup_test::BoardMachine machine(QuilloRig::Make(keys), "quillo");
        EXPECT_FALSE(machine.ok()) << keys;
        EXPECT_TRUE(kestrup_test::Contains(machine.error(), "capability records")) << machine.error();
    }
}

// The descriptor carries the register offset at byte 20 and the value at byte 28, for the write
// and for the answer to the read.
TEST(QuilloRxControl, ReceiveControlCommandsFollowTheApiAndTryAgainAsOftenAsSet) {
    Descriptor read = Command(aq::kRxCtlRead);
    Put32(read, 20, reg::kPfFilterControl);
    Descriptor write = Command(aq::kRxCtlWrite);
    Put32(write, 20, reg::kPfFilterControl);
    Put32(write, 28, 0x000C0421);

    QuilloRig old("api_version = \"1.4\"");
    old.program(AqSet::Tools);
    EXPECT_EQ(old.retval(AqSet::Tools, read), aq::kRcNotSupported);
    EXPECT_EQ(old.retval(AqSet::Tools, write), aq::kRcNotSupported);

    // Reads and writes draw on the same count of six: five writes and one read are told to try
    // again, and the seventh command is carried out.
    QuilloRig rig("api_version = \"1.5\"\nrx_ctl_busy = 6");
    rig.program(AqSet::Tools);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(rig.retval(AqSet::Tools, write), aq::kRcAgain) << i;
    ASSERT_EQ(rig.retval(AqSet::Tools, read), aq::kRcAgain);
    // Looks into the model directly, since a read command would itself use up one of the refusals.
    EXPECT_EQ(rig.model().peek(reg::kPfFilterControl), 0u) << "a command answered 8 did nothing";
    EXPECT_EQ(rig.retval(AqSet::Tools, write), 0);
    EXPECT_EQ(rig.model().peek(reg::kPfFilterControl), 0x000C0421u);
    EXPECT_EQ(Get32(rig.send(AqSet::Tools, read), 28), 0x000C0421u);
    // 0x400000 is the first offset past the registers; the debug test below takes 0x3FFFFC as the
    // last good one.
    Put32(read, 20, 0x400000);
    EXPECT_EQ(rig.retval(AqSet::Tools, read), aq::kRcInvalid);
}

TEST(QuilloRxControl, TheFilterSpaceFollowsItsKey) {
    EXPECT_EQ(QuilloRig("filter_space = 5119").rd(reg::kFilterSpace), 5119u);
    EXPECT_EQ(QuilloRig().rd(reg::kFilterSpace), 8192u);
}

// Each offset is written and then read back through the queue, and the model is asked as well, so
// a write that only seems to work would be noticed.
TEST(QuilloDebugRegisters, ReadAndWriteWithinTheRegisterSpaceOnly) {
    struct Case {
        std::uint32_t offset;
        std::uint16_t want;
    };
    // 0x3FFFFC is the last 32-bit register and 0x400000 the first offset beyond. 0xFFFFFFFC would
    // wrap to 0 if 4 were added to it in 32 bits, so a careless range check could let it pass.
    // 0x1C0AC2 is in range but not a multiple of 4.
    const Case cases[] = {
        {0x3FFFFC, aq::kRcOk},        {reg::kPfFilterControl, aq::kRcOk}, {0x400000, aq::kRcInvalid},
        {0xFFFFFFFC, aq::kRcInvalid}, {0x1C0AC2, aq::kRcInvalid},
    };
    QuilloRig rig;
    rig.program(AqSet::Tools);
    for (const Case& c : cases) {
        Descriptor write = Command(aq::kDebugWriteRegister);
        Put32(write, 16, c.offset);
        Put32(write, 24, 0xDEADBEEF); // the upper half of the 64-bit value: the registers are 32 bits
        Put32(write, 28, 0x00A5005A);
        EXPECT_EQ(rig.retval(AqSet::Tools, write), c.want) << std::hex << c.offset;
        Descriptor read = Command(aq::kDebugReadRegister);
        Put32(read, 16, c.offset);
        const Descriptor back = rig.send(AqSet::Tools, read);
        EXPECT_EQ(Get16(back, 6), c.want) << std::hex << c.offset;
        if (c.want == 0) {
            // The upper half was sent as 0xDEADBEEF and must come back as zero.
            EXPECT_EQ(Get32(back, 24), 0u);
            EXPECT_EQ(Get32(back, 28), 0x00A5005Au);
            EXPECT_EQ(rig.model().peek(c.offset), 0x00A5005Au);
        }
    }
    // Register side effects run as for the host: identity reads follow the model, read-only bits stay.
    Descriptor read = Command(aq::kDebugReadRegister);
    Put32(read, 16, reg::kFilterSpace);
    EXPECT_EQ(Get32(rig.send(AqSet::Tools, read), 28), 8192u);
}

TEST(QuilloRoutes, TheConfigurationWindowIsOnAbsentOrReadsAllOnes) {
    // want is what the PF count register reads through the window, and writes tells whether a
    // write through the window reaches the model.
    struct Case {
        const char* keys;
        std::uint32_t want;
        bool writes;
    };
    // In the last row the window works and the 0 comes from the register: the stuck bits 0x1F
    // cover the whole count of 6. That is why writes is true there, unlike in the row with the
    // absent window, which also reads 0.
    const Case cases[] = {
        {"pf_count = 6", 6, true},
        {"pf_count = 6\nconfig_window = \"absent\"", 0, false},
        {"pf_count = 6\nconfig_window = \"all-ones\"", 0xFFFFFFFF, false},
        {"pf_count = 6\nstuck_register = 0x1C0AB4\nstuck_bits = 0x1F", 0, true},
    };
    for (const Case& c : cases) {
        // The register BAR is switched off, which leaves the configuration window as the route
        // under test.
        QuilloRig rig(std::string("register_bar = false\n") + c.keys);
        // The address register comes first, with its enable bit, because the data register reaches
        // whatever offset was last put there.
        rig.machine().configWrite(kBdf, QuilloModel::kConfigWindowAddress, 4,
                                  reg::kPfCount | reg::kRegisterWindowEnable);
        EXPECT_EQ(rig.machine().configRead(kBdf, QuilloModel::kConfigWindowData, 4), c.want) << c.keys;
        // Writes go through only where the window works.
        rig.machine().configWrite(kBdf, QuilloModel::kConfigWindowAddress, 4,
                                  reg::kToolsAqPf | reg::kRegisterWindowEnable);
        rig.machine().configWrite(kBdf, QuilloModel::kConfigWindowData, 4, 0x5);
        // Read from the model and not through the window, which in two of the rows can't show the
        // register.
        EXPECT_EQ(rig.model().peek(reg::kToolsAqPf), c.writes ? 5u : 0u) << c.keys;
    }
}

// The flash window in BAR0: where PCI_BAR_CONTROL places it and how much of the flash it shows.
std::uint8_t WindowByte(QuilloRig& rig, std::uint64_t offset) {
    return std::uint8_t(rig.machine().physRead(kestrup_test::kQuilloBar0 + offset, 1));
}

// Marks two bytes of the flash and looks for them through BAR0 while the size code, the exposure
// and the BAR size change.
TEST(QuilloRoutes, TheFlashWindowFollowsItsExposureAndItsSizeCode) {
    // A 2 MB part: its last byte and the first byte beyond it, seen through the window at 4 MiB.
    std::vector<std::uint8_t> flash = QuilloModel::DefaultFlash(0x200000, 2048);
    // The marks sit at the edges: 0x1FFFFF is the last byte of the 2 MB part, and 0x100000 is the
    // first byte that a 1 MB window no longer shows.
    flash[0x1FFFFF] = 0x5A;
    flash[0x100000] = 0xA5;
    QuilloRig rig(QuilloRig::Make("flash_bytes = \"2M\"\nsr_words = 2048", &flash));
    const std::uint32_t control = rig.rd(reg::kPciBarControl);
    // One step in the size code doubles the window: 4 is 1 MB, 5 is 2 MB, and so 6 is 4 MB, twice
    // the part. The upper half therefore reads 0xFF.
    EXPECT_EQ(control, reg::kBarFlashExposed | reg::kBarFlashSize.of(6));
    EXPECT_EQ(WindowByte(rig, 0x400000), flash[0]);
    EXPECT_EQ(WindowByte(rig, 0x400000 + 0x1FFFFF), 0x5A);
    EXPECT_EQ(WindowByte(rig, 0x400000 + 0x200000), 0xFF) << "beyond the part";
    // The host rewrites the size code to the part's 2 MB (code 5): the window ends at 2 MB; bit 3 and
    // bits 5:4 stay as the BAR has them.
    rig.wr(reg::kPciBarControl, reg::kBarFlashSize.of(5));
    // The write above left the exposed bit clear, yet it reads back set: only the size code took
    // the new value.
    EXPECT_EQ(rig.rd(reg::kPciBarControl), reg::kBarFlashExposed | reg::kBarFlashSize.of(5));
    EXPECT_EQ(WindowByte(rig, 0x400000 + 0x100000), 0xA5);
    rig.wr(reg::kPciBarControl, reg::kBarFlashSize.of(4));
    EXPECT_EQ(WindowByte(rig, 0x400000 + 0x100000), 0xFF) << "a 1 MB window";
    // The flash takes no writes through the window.
    rig.machine().physWrite(kestrup_test::kQuilloBar0 + 0x400000, 1, 0x00);
    // Checked in the model's own flash, since a byte read through the window would not tell
    // whether the part had changed.
    EXPECT_EQ(rig.model().flash()[0], flash[0]);

    QuilloRig hidden("flash_window = false");
    // The exposed bit is clear while the size code stays at 6.
    EXPECT_EQ(hidden.rd(reg::kPciBarControl), reg::kBarFlashSize.of(6)) << "protected flash mode";
    EXPECT_EQ(WindowByte(hidden, 0x400000), 0xFF);

    QuilloRig wide("register_bar_bytes = \"16M\"");
    // With a 16 MB BAR the window begins at 8 MiB instead of 4 MiB, and the place field reads 2.
    EXPECT_EQ(WindowByte(wide, 0x800000), wide.model().flash()[0]);
    EXPECT_EQ(WindowByte(wide, 0x800000 + 0x31), 0x06) << "the NVM version's high byte";
    EXPECT_EQ(wide.rd(reg::kPciBarControl) & reg::kBarFlashPlace.mask(), reg::kBarFlashPlace.of(2));
}

// reported and total come from the header in the buffer, elements from the bytes that follow it.
// next is the seid to ask for in the following command, with 0 after the last page.
struct SwitchPage {
    std::uint16_t retval = 0;
    std::uint16_t next = 0;
    std::uint16_t reported = 0, total = 0;
    std::vector<SwitchElement> elements;
};

// Asks for one page from the seid start on; 0 begins at the first element.
SwitchPage GetSwitchPage(QuilloRig& rig, std::uint16_t start, std::uint16_t bytes = 512) {
    std::vector<std::uint8_t> buffer(bytes, 0xEE);
    Descriptor d = QuilloRig::Indirect(aq::kGetSwitchConfig, bytes);
    Put16(d, 16, start);
    const Descriptor back = rig.send(AqSet::Tools, d, &buffer);
    SwitchPage page{Get16(back, 6), Get16(back, 16), 0, 0, {}};
    if (page.retval != 0)
        return page;
    page.reported = std::uint16_t(buffer[0] | buffer[1] << 8);
    page.total = std::uint16_t(buffer[2] | buffer[3] << 8);
    // The header takes the first 16 bytes and each element another 16, with its type at 0, its
    // seid at 2 and the seid it connects to at 4, low byte first. The loop ends at the returned
    // length, not at the reported count.
    for (std::size_t at = 16; at + 16 <= Get16(back, 4); at += 16)
        page.elements.push_back({buffer[at], std::uint16_t(buffer[at + 2] | buffer[at + 3] << 8),
                                 std::uint16_t(buffer[at + 4] | buffer[at + 5] << 8)});
    return page;
}

TEST(QuilloSwitch, ThePfsOwnSwitchWithOrWithoutAVeb) {
    QuilloRig plain("pf_id = 1\nport = 1");
    plain.program(AqSet::Tools);
    const SwitchPage a = GetSwitchPage(plain, 0);
    ASSERT_EQ(a.retval, 0);
    EXPECT_EQ(a.next, 0);
    EXPECT_EQ(a.reported, 3);
    EXPECT_EQ(a.total, 3);
    // The seids follow the keys: the port is 2 + 1 = 3, the PF 16 + 1 = 17 and its VSI 512 + 1 =
    // 513. The VSI connects straight to the port.
    EXPECT_EQ(a.elements, (std::vector<SwitchElement>{{1, 3, 0}, {2, 17, 513}, {19, 513, 3}}));

    QuilloRig veb("switch_veb = true");
    veb.program(AqSet::Tools);
    // Port 0 and PF 0 give 2, 16 and 512. The VEB, 288, now stands between: it connects to port 2,
    // and the VSI connects to 288 in place of the port.
    EXPECT_EQ(GetSwitchPage(veb, 0).elements,
              (std::vector<SwitchElement>{{1, 2, 0}, {2, 16, 512}, {17, 288, 2}, {19, 512, 288}}));
}

// Forty elements with seids from 600 to 639 need two pages, and the second is asked for with the
// seid that the first one returned.
TEST(QuilloSwitch, AnswersArePagedByTheStartSeid) {
    std::string keys = "switch_elements = [";
    for (int i = 0; i < 40; ++i)
        keys += (i ? ", [19, " : "[19, ") + std::to_string(600 + i) + ", 2]";
    QuilloRig rig(keys + "]");
    rig.program(AqSet::Tools);

    const SwitchPage first = GetSwitchPage(rig, 0);
    ASSERT_EQ(first.retval, 0);
    // (512 - 16) / 16 = 31 elements, so the page ends at seid 630 and the next begins at 631.
    EXPECT_EQ(first.reported, 31) << "a 512-byte page holds the header and 31 elements";
    EXPECT_EQ(first.total, 40);
    ASSERT_EQ(first.elements.size(), 31u);
    EXPECT_EQ(first.elements.back().seid, 630);
    EXPECT_EQ(first.next, 631);
    const SwitchPage second = GetSwitchPage(rig, first.next);
    ASSERT_EQ(second.retval, 0);
    // The 40 - 31 = 9 that remain, while no further seid is named.
    EXPECT_EQ(second.reported, 9);
    ASSERT_EQ(second.elements.size(), 9u);
    EXPECT_EQ(second.elements.front().seid, 631);
    EXPECT_EQ(second.next, 0);
    // A start seid the switch does not have, and a buffer too small for the header.
    EXPECT_EQ(GetSwitchPage(rig, 999).retval, aq::kRcNoEntry);
    // The header alone takes 16 bytes.
    EXPECT_EQ(GetSwitchPage(rig, 0, 8).retval, aq::kRcInvalid);

    // A faulty firmware's header may claim more than it sent.
    QuilloRig faulty("switch_reported = 40");
    faulty.program(AqSet::Tools);
    const SwitchPage claimed = GetSwitchPage(faulty, 0);
    EXPECT_EQ(claimed.reported, 40);
    // Three elements were decoded from the returned length, whatever the header claims.
    EXPECT_EQ(claimed.elements.size(), 3u);
}

// Reads a VSI's 128 bytes of properties, changes two of them, writes them back and reads them
// again. The seid is at byte 16 of the descriptor in both commands.
TEST(QuilloSwitch, VsiParametersAreReadAndUpdatedBySeid) {
    QuilloRig rig("pf_id = 2\nqueue_first = 64\nqueue_count = 16");
    rig.program(AqSet::Tools);
    std::vector<std::uint8_t> properties(128, 0xEE);
    Descriptor get = QuilloRig::Indirect(aq::kGetVsiParams, 128);
    // PF 2's own VSI is 512 + 2 = 514.
    Put16(get, 16, 514);
    Descriptor back = rig.send(AqSet::Tools, get, &properties);
    ASSERT_EQ(Get16(back, 6), 0);
    EXPECT_EQ(Get16(back, 16), 514);
    EXPECT_EQ(Get16(back, 18), 2) << "the PF's own VSI number";
    // The two counts at bytes 20 and 22 add up to 384: one VSI in use and 383 free.
    EXPECT_EQ(Get16(back, 20), 1);
    EXPECT_EQ(Get16(back, 22), 383);
    // The low bits hold the first queue, and from bit 9 on stands the power of two of the count:
    // 16 is 2^4, so the value is 64 + 4 * 512 = 2112.
    EXPECT_EQ(properties[62] | properties[63] << 8, 64 | 4 << 9) << "queue mapping: 16 queues from 64";

    properties[0] = 0x40;
    properties[3] = 0x40;
    // Unlike the get command, this one passes true to Indirect: its buffer carries data to the
    // firmware.
    Descriptor update = QuilloRig::Indirect(aq::kUpdateVsiParams, 128, true);
    Put16(update, 16, 514);
    ASSERT_EQ(rig.retval(AqSet::Tools, update, &properties), 0);
    // Starts as zeros, so the comparison can succeed only with bytes the firmware sent. All 128
    // are compared, which shows that the untouched ones survived the update too.
    std::vector<std::uint8_t> again(128, 0);
    ASSERT_EQ(rig.retval(AqSet::Tools, get, &again), 0);
    EXPECT_EQ(again, properties);
    EXPECT_EQ((*rig.model().vsiProperties(514))[3], 0x40);

    Put16(get, 16, 16); // the PF, not a VSI: the counts still come back
    back = rig.send(AqSet::Tools, get, &again);
    EXPECT_EQ(Get16(back, 6), aq::kRcNoEntry);
    EXPECT_EQ(Get16(back, 20), 1);
}

// Reads the registers that the keys preset, each from a fresh rig, and then writes to two of them
// to see which one keeps what the host puts there.
TEST(QuilloPorts, PortDisablePhyAddressSelectAndI2cParameterRegisters) {
    struct Case {
        const char* keys;
        std::uint32_t offset;
        std::uint32_t want;
    };
    // There is one 32-bit register per port, 4 bytes apart. The mask 0x6 is binary 0110, so ports
    // 1 and 2 read 1 while ports 0 and 3 read 0. With mdio_port = 1 the PHY setting is in the
    // second register, and the first stays 0; its fields add up to 0x1F1882A, with the port mask
    // 0x5 shifted up by one bit.
    const Case cases[] = {
        {"disabled_ports = 0x6", reg::kPortDisable, 0},
        {"disabled_ports = 0x6", reg::kPortDisable + 4, 1},
        {"disabled_ports = 0x6", reg::kPortDisable + 8, 1},
        {"disabled_ports = 0x6", reg::kPortDisable + 12, 0},
        {"", reg::kPhyAddressSelect, 0},
        // Port 2's address in bits 19:15, port n's from bit 5n + 5.
        {"mdio_port = 1\nphy_ports = 0x5\nphy_addresses = [1, 2, 3, 31]", reg::kPhyAddressSelect + 4,
         0x5u << 1 | 1u << 5 | 2u << 10 | 3u << 15 | 31u << 20},
        {"mdio_port = 1\nphy_ports = 0x5\nphy_addresses = [1, 2, 3, 31]", reg::kPhyAddressSelect, 0},
        {"", reg::kI2cParams + 12, 0},
    };
    for (const Case& c : cases) {
        QuilloRig rig(c.keys);
        ASSERT_TRUE(rig.ok()) << c.keys;
        EXPECT_EQ(rig.rd(c.offset), c.want) << c.keys << " at 0x" << std::hex << c.offset;
    }
    QuilloRig rig;
    rig.wr(reg::kPortDisable, 1);
    EXPECT_EQ(rig.rd(reg::kPortDisable), 0u) << "the firmware's setting";
    // Adds bits to what is there, as a driver would. Unlike the port disable register above, this
    // one takes the host's value.
    rig.wr(reg::kI2cParams + 8, rig.rd(reg::kI2cParams + 8) | 0xE0);
    EXPECT_EQ(rig.rd(reg::kI2cParams + 8), 0xE0u);

    // The MDIO port's capability record.
    QuilloRig phy("mdio_port = 2\nmdio_port_mode = 2");
    phy.program(AqSet::Tools);
    const Listed pf = List(phy, aq::kListFunctionCaps, 1536);
    ASSERT_NE(Find(pf.records, 99), nullptr);
    EXPECT_EQ(*Find(pf.records, 99),
              (CapabilityRecord{.id = 99, .number = 1, .logicalId = 2, .physicalId = 2}));
    // The default rig names no MDIO port, so its list must lack record 99, which shows that the
    // record comes from the key.
    rig.program(AqSet::Tools);
    const Listed none = List(rig, aq::kListFunctionCaps, 1536);
    ASSERT_EQ(none.retval, 0);
    EXPECT_EQ(Find(none.records, 99), nullptr);
}

// Goes from the capability record to the register it names, the way a driver finds its PHYs, for
// each row of the shared board table.
TEST(QuilloPorts, EachPhyBoardRowBootsWithItsIdAndItsPhys) {
    for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
        QuilloRig rig(kestrup_test::Board{"quillo", "", {kestrup_test::QuilloBoardPort(row)}});
        ASSERT_TRUE(rig.ok()) << row.name;
        EXPECT_EQ(rig.machine().configRead(kBdf, 0x02, 2), row.deviceId) << row.name;
        rig.program(AqSet::Tools);
        const Listed pf = List(rig, aq::kListFunctionCaps, 1536);
        const CapabilityRecord* mdio = Find(pf.records, 99);
        ASSERT_NE(mdio, nullptr) << row.name;
        // The record's physical id picks the MDIO port's register, 4 bytes per port. The mask 0x3
        // means that ports 0 and 1 have a PHY.
        EXPECT_EQ(reg::kPhyPortMask.get(rig.rd(reg::kPhyAddressSelect + 4 * mdio->physicalId)), 0x3u)
            << row.name;
    }
}

// Follows the alternate RAM from the write, through the done command, to the reset that clears it.
TEST(QuilloAlternateRam, WriteDoneSaysWhetherAResetIsNeededAndClosesTheFlex10Configuration) {
    QuilloRig rig("device_caps = [[0xF1, 1, 1, 1, 2, 0]]");
    rig.program(AqSet::Tools);
    // Sends the done command, expects it to succeed and returns the flags at byte 16 of the
    // answer.
    auto writeDone = [&rig] {
        const Descriptor back = rig.send(AqSet::Tools, Command(aq::kAltRamWriteDone));
        EXPECT_EQ(Get16(back, 6), 0);
        return Get16(back, 16);
    };
    EXPECT_EQ(writeDone(), 0) << "nothing written";
    Descriptor write = Command(aq::kAltRamWrite);
    // One command writes two words: address and value at bytes 16 and 20, and a second pair at 24
    // and 28. The addresses are 141 and 140.
    Put32(write, 16, 2 * 64 + 13);
    Put32(write, 20, 0x80000003);
    Put32(write, 24, 2 * 64 + 12);
    Put32(write, 28, 0x80000000);
    ASSERT_EQ(rig.retval(AqSet::Tools, write), 0);
    Descriptor read = Command(aq::kAltRamRead);
    Put32(read, 16, 2 * 64 + 13);
    Put32(read, 24, 2 * 64 + 12);
    const Descriptor got = rig.send(AqSet::Tools, read);
    EXPECT_EQ(Get32(got, 20), 0x80000003u);
    EXPECT_EQ(Get32(got, 28), 0x80000000u);
    // The first pair is still valid; the second address alone gets the command refused.
    Put32(write, 24, 2048);
    EXPECT_EQ(rig.retval(AqSet::Tools, write), aq::kRcInvalid);

    // The flag is set because words were written since the last done command. The next call finds
    // nothing new and returns 0.
    EXPECT_EQ(writeDone(), aq::kAltRamResetNeeded);
    EXPECT_EQ(writeDone(), 0);
    // Counts every done command, including the two with nothing to report.
    EXPECT_EQ(rig.model().alternateRamDone(), 3u);
    // The given 0xF1 record is the last in the list, as given records follow the firmware's own.
    // Its physical id was set to 1 in the keys and reads 0 now.
    EXPECT_EQ(List(rig, aq::kListDeviceCaps, 1536).records.back().physicalId, 0u)
        << "the Flex10 status no longer shows an open configuration";
    // A global reset applies the words and clears them.
    rig.model().startReset(2);
    EXPECT_EQ(rig.model().alternateRam()[2 * 64 + 13], 0u);
}

// Compares two ways to stop the agent by resetting after each one. The queue is programmed again
// after a reset, before the next command is sent.
TEST(QuilloLldp, TheAgentStopsAndStartsAndAPlainStopEndsWithAReset) {
    QuilloRig rig;
    rig.program(AqSet::Tools);
    ASSERT_EQ(rig.retval(AqSet::Tools, Command(aq::kStopLldp)), 0);
    EXPECT_TRUE(rig.model().lldpStopped());
    EXPECT_FALSE(rig.model().lldpStopPersistent());
    rig.model().startReset(2);
    EXPECT_FALSE(rig.model().lldpStopped());

    rig.program(AqSet::Tools);
    Descriptor persistent = Command(aq::kStopLldp);
    // The flags are in byte 16. The persistent one is what carries the stop over the reset below;
    // the plain command further up left that byte unset.
    persistent[16] = aq::kLldpShutdown | aq::kLldpPersistent;
    ASSERT_EQ(rig.retval(AqSet::Tools, persistent), 0);
    rig.model().startReset(2);
    EXPECT_TRUE(rig.model().lldpStopped());
    rig.program(AqSet::Tools);
    Descriptor start = Command(aq::kStartLldp);
    start[16] = 0x01;
    ASSERT_EQ(rig.retval(AqSet::Tools, start), 0);
    EXPECT_FALSE(rig.model().lldpStopped());
}

// The queue can be programmed, but nothing serves it: the descriptor stays where it was put.
TEST(QuilloFirmware, WithoutFirmwareNoCommandIsTaken) {
    QuilloRig rig("firmware_absent = true");
    rig.program(AqSet::Tools);
    // 0xFFFF stands here for a command that got no answer, as the empty command log and the
    // unmoved head below confirm.
    EXPECT_EQ(rig.retval(AqSet::Tools, Command(aq::kGetVersion)), 0xFFFF);
    EXPECT_TRUE(rig.model().commands().empty());
    EXPECT_EQ(rig.rd(hwasim::quillo::RegistersOf(AqSet::Tools).sqHead), 0u);
}

// Writes through one command value, switches to a second one and back, to show that the data
// belongs to the register named and not to the data port.
TEST(QuilloSideband, TheCommandNamesTheRegisterTheDataRegisterReaches) {
    QuilloRig rig;
    // Both values name the same low part, 0x0123, but a goes to destination 3 and b to destination
    // 4.
    const std::uint32_t a = reg::kSbDestination.of(3) | 1u << 16 | 0x0123;
    const std::uint32_t b = reg::kSbDestination.of(4) | 0x0123;
    rig.wr(reg::kSbCommand, a);
    rig.wr(reg::kSbData, 0xCAFE0001);
    rig.wr(reg::kSbCommand, b);
    EXPECT_EQ(rig.rd(reg::kSbData), 0u) << "another destination";
    // The command has to be written again, since b is still the one in force and the data register
    // would go on reading its 0.
    rig.wr(reg::kSbCommand, a);
    EXPECT_EQ(rig.rd(reg::kSbCommand) & (reg::kSbBusy | 3u << 18), 0u) << "never busy, no error";
    EXPECT_EQ(rig.rd(reg::kSbData), 0xCAFE0001u);
}



// A PF's number and ranges must fit the device: refused at their key otherwise. Two functions of one
// device with one PF number would come up with one MAC address: the second is refused.
TEST(QuilloDescriptions, APfMustFitItsDevice) {
    using kestrup_test::QuilloPort;
    // Functions whose BARs the machine places.
    auto Port = [](const std::string& keys, const std::string& address) {
        return kestrup_test::ModelFunction("quillo", address, keys);
    };
    // key is the setting that the refusal is reported at, and refusal its text. An empty key means
    // that the board must load without an error.
    struct Case {
        std::vector<kestrup_test::BoardFunction> functions;
        const char* key;
        const char* refusal;
    };
    // The sums in the refusals come from the keys: 1500 + 64 = 1564 is past 1536, and 100 + 64 =
    // 164 is past 128. The last row ends exactly on both limits, 1472 + 64 = 1536 and 64 + 64 =
    // 128, and is accepted. Its two functions are on different devices, while the pair before
    // shares one device and the PF number 0, once by default and once by key.
    const Case cases[] = {
        {{QuilloPort("quillo", "pf_id = 3\npf_count = 1")}, "pf_id", "PF 3 of a device of 1 PFs (pf_count)"},
        // The default PF count is no statement of the board's: a PF number past it stands.
        {{QuilloPort("quillo", "pf_id = 5")}, "", ""},
        {{QuilloPort("quillo", "queue_first = 1500\nqueue_count = 64")}, "queue_first",
         "queue_first + queue_count = 1564, past the device's 1536 queues"},
        {{QuilloPort("quillo", "vf_count = 64\nvf_first = 100")}, "vf_first",
         "vf_first + vf_count = 164, past the device's 128 VFs"},
        {{Port("", "0000:03:00.0"), Port("pf_id = 0", "0000:03:00.1")}, "pf_id",
         "PF 0 is function 0000:03:00.0 of the device already: both would come up with one MAC address"},
        {{Port("queue_first = 1472\nqueue_count = 64\nvf_first = 64\nvf_count = 64\npf_id = 1", "0000:03:00.0"),
          Port("pf_id = 0", "0000:04:00.0")},
         "", ""},
    };
    for (const Case& c : cases) {
        const kestrup_test::Board board{"quillo-descriptions", "", c.functions};
        // Adds the whole board text to a failure message, as the rows have no names to tell them
        // apart.
        SCOPED_TRACE(kestrup_test::BoardText(board));
        const kestrup_test::DescriptionOutcome outcome = kestrup_test::LoadDescription(board, "quillo-model");
        // RefusalAt builds the expected message from the board and the key, so the place of the
        // error is compared together with its text.
        EXPECT_EQ(outcome.error, *c.key != '\0' ? kestrup_test::RefusalAt(board, c.key, c.refusal) : std::string());
    }
}
} // namespace
