// The configuration spaces of a PF's enabled virtual functions: where they answer, what they hold and
// when they are gone.
#include <gtest/gtest.h>

#include <memory>

#include "generic/recorder.h"
#include "hwasim/machine.h"

using namespace hwasim;

namespace {

constexpr Bdf kPf{0, 3, 0, 0};

struct SriovMachine {
    std::unique_ptr<Machine> machine = Machine::Empty();
    std::uint16_t sriovAt = 0;

    // A PF with SR-IOV (8 VFs, First VF Offset `offset`, stride 2), ids 0x6E2B:0x1234, revision 3, class
    // 0x020000, subsystem 0x4D6B:0xE6F1.
    explicit SriovMachine(std::uint16_t offset) {
        RegisterBuiltinModels();
        std::string error;
        EXPECT_TRUE(machine->addFunction(
            kPf, std::make_unique<RecorderModel>(), {},
            [offset](FunctionSpec& s) {
                s.vendor = 0x6E2B;
                s.device = 0x1234;
                s.revision = 3;
                s.classCode = 0x020000;
                s.subsystemVendor = 0x4D6B;
                s.subsystem = 0xE6F1;
                CapSpec cap = CapSpec::Of(CapSpec::Kind::Sriov);
                cap.sriov.totalVfs = 8;
                cap.sriov.initialVfs = 8;
                cap.sriov.firstVfOffset = offset;
                cap.sriov.vfStride = 2;
                cap.sriov.vfDeviceId = 0x1235;
                s.caps.push_back(cap);
            },
            &error))
            << error;
        sriovAt = machine->configSpace(kPf)->findExtCapability(cap::kExtSriov);
        EXPECT_NE(sriovAt, 0);
    }
    void enable(unsigned vfs, bool on) {
        machine->configWrite(kPf, std::uint16_t(sriovAt + sriov::kNumVfs), 2, vfs);
        machine->configWrite(kPf, std::uint16_t(sriovAt + sriov::kControl), 2,
                             on ? sriov::kControlVfEnable | sriov::kControlVfMemory : 0);
    }
};

// VF n sits at the PF's routing id plus First VF Offset plus n times the stride, carrying into the bus.
TEST(SriovVfs, EnabledVfsAnswerAtTheirRoutingIds) {
    struct Case {
        std::uint16_t offset;
        Bdf vf0, vf3, pastLast;
    };
    for (const Case& c : {Case{0x80, {0, 3, 0x10, 0}, {0, 3, 0x10, 6}, {0, 3, 0x11, 0}},
                          Case{0x180, {0, 4, 0x10, 0}, {0, 4, 0x10, 6}, {0, 4, 0x11, 0}}}) {
        SriovMachine sm(c.offset);
        Machine& m = *sm.machine;
        EXPECT_EQ(m.configRead(c.vf0, 0x08, 4), 0xFFFFFFFFu) << "no VF before VF Enable";
        sm.enable(4, true);
        for (const Bdf& vf : {c.vf0, c.vf3}) {
            EXPECT_EQ(m.configRead(vf, 0x00, 4), 0xFFFFFFFFu)
                << vf.toString() << ": a VF's ids read all ones";
            EXPECT_EQ(m.configRead(vf, 0x08, 4), 0x02000003u)
                << vf.toString() << ": the PF's class and revision";
            EXPECT_EQ(m.configRead(vf, 0x2C, 4), 0xE6F14D6Bu) << vf.toString();
            EXPECT_EQ(m.configRead(vf, 0x10, 4), 0u) << vf.toString() << ": no BARs of its own";
        }
        EXPECT_EQ(m.configRead({0, c.vf0.bus, 0x10, 1}, 0x08, 4), 0xFFFFFFFFu) << "between two VFs";
        EXPECT_EQ(m.configRead(c.pastLast, 0x08, 4), 0xFFFFFFFFu) << "past NumVFs";
        EXPECT_EQ(m.configRead(kPf, 0x00, 4), 0x12346E2Bu) << "the PF keeps its own registers";
        EXPECT_FALSE(m.functionPresent(c.vf0)) << "a VF is no function of the description";
    }
}

// A VF keeps what software writes to its command register (bus mastering only) until VF Enable drops or
// the PF resets; enabled again it starts from its power-on registers.
TEST(SriovVfs, VfRegistersLastWhileTheyAreEnabled) {
    SriovMachine sm(0x80);
    Machine& m = *sm.machine;
    const Bdf vf1{0, 3, 0x10, 2};
    sm.enable(2, true);
    m.configWrite(vf1, 0x04, 2, 0xFFFF);
    EXPECT_EQ(m.configRead(vf1, 0x04, 2) & 0x0007u, 0x0004u) << "memory and I/O decoding are the PF's";
    EXPECT_EQ(m.configRead({0, 3, 0x10, 0}, 0x04, 2) & 0x0004u, 0u) << "each VF has its own registers";
    sm.enable(2, false);
    EXPECT_EQ(m.configRead(vf1, 0x04, 2), 0xFFFFu) << "gone with VF Enable";
    sm.enable(2, true);
    EXPECT_EQ(m.configRead(vf1, 0x04, 2), 0u);
    m.configWrite(vf1, 0x04, 2, 0x0004);
    m.resetFunction(kPf, ResetKind::Hot);
    EXPECT_EQ(m.configRead(vf1, 0x08, 4), 0xFFFFFFFFu) << "a PF reset clears VF Enable";
}

} // namespace
