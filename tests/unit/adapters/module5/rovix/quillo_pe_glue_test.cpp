// The protocol engine brought up on an opened 40-gigabit adapter and released, and the loopback RDMA
// connection built on it, against the model's engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "../quillo_open_fixture.h"
#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwasim/dma.h"
#include "hwasim/machine.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "module5/shared/rovix/quillo_pe_glue.h"
#include "refusal_sweep.h"
#include "module5/shared/rovix/rovix_cqp.h"
#include "module5/shared/rovix/rovix_uk.h"
#include "quillo/quillo_pe.h"
#include "quillo/quillo_pe_hmc.h"
#include "quillo/quillo_pe_qp.h"

namespace {

namespace pe = hwasim::quillo::pe;

const std::string kPeBar = "register_bar_bytes = \"16M\"\n";
constexpr u8 kMacA[6] = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};
constexpr u8 kMacB[6] = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x02};

class QuilloPeGlue : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloPeGlue() : QuilloOpenAdapterTest(HWA_DEBUG_RDMA | HWA_DEBUG_INIT) {}
    void TearDown() override {
        if (handle_ != nullptr) {
            for (QUILLO_PE_STAG& s : stags_) {
                if (s.BufferVirtual != nullptr) {
                    (void)_HwaQuilloFreePeSteeringTag(handle_, &s);
                }
            }
            (void)_HwaQuilloFreeIwarpResources(handle_, &a_);
            (void)_HwaQuilloFreeIwarpResources(handle_, &b_);
            EXPECT_EQ(_HwaQuilloReleaseProtocolEngine(handle_), HWA_SUCCESS);
        }
        QuilloOpenAdapterTest::TearDown();
    }

    void Up(const std::string& keys = "") {
        Open(kPeBar + keys);
        ASSERT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 0, 1), HWA_SUCCESS);
        (void)Messages();
    }
    static bool In(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    rovix_sc_dev* Dev() { return _HwaQuilloPeDevice(handle_); }
    static hwasim::DmaAllocator& Dma() { return hwahost::sim::CurrentMachine().dma(); }
    pe::PeEngine& Engine() { return Model().pe(); }
    u32 Reg(u32 offset) { return Model().registers().peek(offset); }

    // The loopback test's two connections: ARP index, QP and CQ id 1 and 2, addresses crosswise.
    QUILLO_IWARP_CONNECTION Connection(u32 n, u32 pd = 0) {
        QUILLO_IWARP_CONNECTION c{};
        c.MacAddress = n == 1 ? kMacA : kMacB;
        c.ArpIndex = n;
        c.LocalIpv4 = n == 1 ? 0xC0A80101u : 0xC0A80102u;
        c.RemoteIpv4 = n == 1 ? 0xC0A80102u : 0xC0A80101u;
        c.LocalTcpPort = 1234;
        c.RemoteTcpPort = 1234;
        c.PdId = pd;
        c.QpId = n;
        c.CqId = n;
        return c;
    }
    void Connect() {
        QUILLO_IWARP_CONNECTION ca = Connection(1), cb = Connection(2);
        ASSERT_EQ(_HwaQuilloInitializeIwarpResources(handle_, &ca, &a_), HWA_SUCCESS);
        ASSERT_EQ(_HwaQuilloInitializeIwarpResources(handle_, &cb, &b_), HWA_SUCCESS);
    }
    QUILLO_PE_STAG& Register(rovix_sc_pd* pd, u32 index, u32 length) {
        stags_.push_back(QUILLO_PE_STAG{});
        EXPECT_EQ(_HwaQuilloRegisterPeSteeringTag(handle_, pd, index, length, 0x1F, &stags_.back()),
                  HWA_SUCCESS);
        return stags_.back();
    }
    std::vector<u8> Read(const QUILLO_PE_STAG& s) {
        std::vector<u8> bytes(s.Length);
        (void)HwaKtoUMemcpy(bytes.data(), s.BufferVirtual, s.Length);
        return bytes;
    }

  public:
    std::string State();
    void SweepEveryRefusal(const kestrup_test::AdapterOperation& op, const char* what);

  protected:
    QUILLO_IWARP_RESOURCES a_{}, b_{};
    std::deque<QUILLO_PE_STAG> stags_;
};

TEST_F(QuilloPeGlue, BringUpEnablesTheVsiAndCreatesTheQueuesThatReleaseTakesDown) {
    Open(kPeBar);
    const u32 rdmaBefore = Reg(0x20D800 + 4 * 7), loopBefore = Reg(0x209800 + 4 * 7);
    ASSERT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 7, 1), HWA_SUCCESS);
    EXPECT_TRUE(Said("Protocol Engine initialization completed successfully"));
    EXPECT_EQ(Reg(0x20D800 + 4 * 7), rdmaBefore | 0x2Eu);
    EXPECT_EQ(Reg(0x209800 + 4 * 7), loopBefore | 0x100000u);
    rovix_sc_dev* dev = Dev();
    ASSERT_NE(dev->cqp, nullptr);
    ASSERT_NE(dev->ccq, nullptr);
    ASSERT_NE(dev->ceq[0], nullptr);
    ASSERT_NE(dev->aeq, nullptr);
    ASSERT_NE(dev->hmc_info, nullptr);
    ASSERT_NE(dev->pble_info, nullptr);
    EXPECT_NE(dev->fpm_query_buf, nullptr);
    EXPECT_TRUE(Engine().cqpCreated());
    EXPECT_TRUE(Engine().ccq().has_value());
    EXPECT_EQ(Engine().ceqs().count(0), 1u);
    EXPECT_TRUE(Engine().aeq().has_value());
    // The CCQ's create was waited for on itself, and SD updates then go without a wait.
    EXPECT_EQ(dev->cqp->process_cqp_sds, rovix_update_pe_sds_skip);

    ASSERT_EQ(_HwaQuilloReleaseProtocolEngine(handle_), HWA_SUCCESS);
    EXPECT_EQ(dev->cqp, nullptr);
    EXPECT_EQ(dev->ccq, nullptr);
    EXPECT_EQ(dev->ceq[0], nullptr);
    EXPECT_EQ(dev->aeq, nullptr);
    EXPECT_EQ(dev->hmc_info, nullptr);
    EXPECT_EQ(dev->fpm_query_buf, nullptr);
    EXPECT_FALSE(Engine().cqpCreated());
    (void)Messages();
    // Nothing is left: the second release finds no HMC and says so, and succeeds.
    EXPECT_EQ(_HwaQuilloReleaseProtocolEngine(handle_), HWA_SUCCESS);
    EXPECT_TRUE(Said("Failed to free HMC structure"));
}

// The bring-up with the device dropping off the bus at each of its control-QP requests in turn fails every
// time, still giving back the engine's records and memory (nothing else would); the release then reports
// the device gone.
TEST_F(QuilloPeGlue, OffTheBusAtEachControlQpRequestTheBringUpFails) {
    std::size_t blocks = 0;
    const auto release = [this, &blocks] {
        if (handle_ == nullptr) {
            return;
        }
        const bool gone = Model().refusals().offBus();
        const HWA_STATUS status = _HwaQuilloReleaseProtocolEngine(handle_);
        EXPECT_TRUE(gone ? status != HWA_SUCCESS : status == HWA_SUCCESS) << std::hex << status;
        const rovix_sc_dev* dev = Dev();
        EXPECT_TRUE(dev->cqp == nullptr && dev->ccq == nullptr && dev->ceq[0] == nullptr && dev->aeq == nullptr &&
                    dev->hmc_info == nullptr && dev->fpm_query_buf == nullptr)
            << "records kept";
        EXPECT_EQ(Dma().leakCount(), blocks) << "the engine's memory kept";
    };
    kestrup_test::RefusalSweep sweep;
    sweep.boot = [this, &blocks, release] {
        release();
        Open(kPeBar);
        blocks = Dma().leakCount();
        Model().refusals().clearLog();
        return handle_ != nullptr;
    };
    sweep.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
    sweep.run = [this] { return _HwaQuilloInitializeProtocolEngine(handle_, 0, 1); };
    std::printf("PE bring-up off the bus: %zu requests\n", kestrup_test::RunOffBusSweep(sweep));
    release();
    Close();
}

// What the bring-up changes, as text: the engine's queues and the HMC segments the device holds, the PE
// registers the bring-up writes, and the host's records of the engine and its memory.
std::string QuilloPeGlue::State() {
    std::ostringstream o;
    pe::PeEngine& e = Engine();
    o << "engine cqp " << e.cqpCreated() << " ccq " << e.ccq().has_value() << " ceqs " << e.ceqs().size()
      << " aeq " << e.aeq().has_value() << " cqs " << e.cqs().size() << "\n";
    o << "sds";
    for (const auto& [index, sd] : e.hmc().sds(0)) {
        o << " " << index << (sd.direct ? "d" : "p");
    }
    o << std::hex << "\nregisters rdma " << Reg(0x20D800) << " loopback " << Reg(0x209800) << " cqp context "
      << Reg(pe::reg::kPfCqpContextHigh) << ":" << Reg(pe::reg::kPfCqpContextLow) << std::dec << "\n";
    const rovix_sc_dev* dev = Dev();
    o << "host cqp " << (dev->cqp != nullptr) << " ccq " << (dev->ccq != nullptr) << " ceq "
      << (dev->ceq[0] != nullptr) << " aeq " << (dev->aeq != nullptr) << " hmc " << (dev->hmc_info != nullptr)
      << " pble " << (dev->pble_info != nullptr) << " fpm " << (dev->fpm_query_buf != nullptr)
      << (dev->fpm_commit_buf != nullptr) << " window " << (dev->hw != nullptr && dev->hw->hw_addr != nullptr)
      << " dma blocks " << Dma().leakCount() << "\n";
    return o.str();
}

// Sweeps `op` with each of its requests refused, never completed, or carried out and then reported failed.
void QuilloPeGlue::SweepEveryRefusal(const kestrup_test::AdapterOperation& op, const char* what) {
    for (const hwasim::common::Refusal how :
         {hwasim::common::Refusal::Refuse, hwasim::common::Refusal::NeverComplete,
          hwasim::common::Refusal::LandThenFail}) {
        SCOPED_TRACE(testing::Message() << what << ", refusal " << int(how));
        kestrup_test::RefusalSweep sweep = kestrup_test::CommandSweepOnAdapter(
            [this] {
                if (handle_ != nullptr) {
                    (void)_HwaQuilloReleaseProtocolEngine(handle_);
                }
                Open(kPeBar);
                return handle_ != nullptr;
            },
            [this] { return handle_; }, op,
            []() -> hwasim::common::Refusals& { return Model().refusals(); }, [this] { return State(); });
        sweep.how = how;
        const kestrup_test::RefusalSweepResult r = kestrup_test::RunRefusalSweep(sweep);
        std::printf("%s, refusal %d: %zu requests, %zu failed, %zu absorbed\n", what, int(how), r.transactions,
                    r.failed, r.absorbed);
    }
}

// The bring-up with each of its requests (the control QP's and the admin queue's) refused in each way: it
// succeeds with the clean run's end, or fails with everything as before it, and a retry succeeds; the
// release after a failed bring-up changes nothing.
TEST_F(QuilloPeGlue, EachRequestOfTheBringUpRefusedFailsWithNothingHeld) {
    SweepEveryRefusal({{},
                       [](HWA_ADAPTER_HANDLE h) { return _HwaQuilloInitializeProtocolEngine(h, 0, 1); },
                       [](HWA_ADAPTER_HANDLE h) { return _HwaQuilloReleaseProtocolEngine(h); }},
                      "PE bring-up");
}

// The release with each of its requests refused in each way: it fails with the engine as it was, or
// succeeds with everything given back; a retry then succeeds.
TEST_F(QuilloPeGlue, EachRequestOfTheReleaseRefusedFailsOrSucceedsWhole) {
    SweepEveryRefusal({[](HWA_ADAPTER_HANDLE h) { return _HwaQuilloInitializeProtocolEngine(h, 0, 1); },
                       [](HWA_ADAPTER_HANDLE h) { return _HwaQuilloReleaseProtocolEngine(h); },
                       {}},
                      "PE release");
}

// A bring-up over an engine already up is refused and touches nothing: one release then gives back
// everything.
TEST_F(QuilloPeGlue, BringUpOverAHeldEngineIsRefused) {
    Open(kPeBar);
    const std::size_t blocks = Dma().leakCount();
    // Up, then again: the second is refused, the first stays usable.
    ASSERT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 0, 1), HWA_SUCCESS);
    rovix_sc_dev* dev = Dev();
    const rovix_sc_cqp* cqp = dev->cqp;
    (void)Messages();
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 384, 1), HWA_INITIALIZATION_FAILED);
    EXPECT_TRUE(Said("Failed to initialize PE: Protocol Engine is already initialized"));
    EXPECT_EQ(dev->cqp, cqp);
    EXPECT_NE(dev->hmc_info, nullptr);
    EXPECT_EQ(_HwaQuilloManagePeArpTable(handle_, kMacA, 1), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloManagePeArpTable(handle_, nullptr, 1), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloReleaseProtocolEngine(handle_), HWA_SUCCESS);
    EXPECT_EQ(Dma().leakCount(), blocks);
}

TEST_F(QuilloPeGlue, BringUpRefusals) {
    Open(kPeBar);
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(nullptr, 0, 1), HWA_ADAPTER_HANDLE_INVALID);
    // VSI 384 is past the last one: nothing is touched.
    const u32 before = Reg(0x20D800 + 4 * 383);
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 384, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Dev()->cqp, nullptr);
    EXPECT_EQ(Reg(0x20D800 + 4 * 383), before);
    EXPECT_EQ(_HwaQuilloEnableProtocolEngineForVsi(handle_, 384, 1, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloEnableVsiLoopback(handle_, 384, 1), HWA_PARAMETER_INVALID);
    // A PF flag other than 1 means "disabled" without the register being read.
    (void)Messages();
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 383, 0), HWA_INITIALIZATION_FAILED);
    EXPECT_TRUE(Said("Failed to initialize PE: Protocol Engine is disabled"));
    EXPECT_EQ(Dev()->fpm_query_buf, nullptr);
    // VSI 383 is the last one taken.
    ASSERT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 383, 1), HWA_SUCCESS);
    EXPECT_EQ(Reg(0x20D800 + 4 * 383) & 0x2Eu, 0x2Eu);
}

// A VSI register the adapter cannot reach is neither read nor written, and the step says so rather than
// answering success.
TEST_F(QuilloPeGlue, AVsiRegisterOutOfReachFailsItsStep) {
    Open(kPeBar);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle_);
    ASSERT_NE(adapter, nullptr);
    const u32 space = adapter->RegisterSpaceBytes;
    adapter->RegisterSpaceBytes = 0x209800;
    EXPECT_EQ(_HwaQuilloEnableVsiLoopback(handle_, 7, 1), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaQuilloEnableProtocolEngineForVsi(handle_, 7, 1, 1), HWA_INVALID_MAC_REGISTER);
    adapter->RegisterSpaceBytes = space;
}

TEST_F(QuilloPeGlue, EngineDisabledInTheDevice) {
    Open(kPeBar + "pe_enabled = false\n");
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 0, 1), HWA_INITIALIZATION_FAILED);
    EXPECT_TRUE(Said("Failed to initialize PE: Protocol Engine is disabled"));
    EXPECT_EQ(Dev()->cqp, nullptr);
}

TEST_F(QuilloPeGlue, SharedCodeDeviceFailureReadsAsADisabledEngineAndKeepsNoBuffers) {
    // Without the PE doorbell area the shared code refuses the device.
    Open("register_bar_bytes = \"16M\"\npe_doorbell_size = 0\n");
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 0, 1), HWA_INITIALIZATION_FAILED);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(In(lines, "Failed to initialize PE: Protocol Engine is disabled"));
    EXPECT_EQ(Dev()->fpm_query_buf, nullptr);
    EXPECT_EQ(Dev()->fpm_commit_buf, nullptr);
    EXPECT_EQ(Dev()->fpm_query_buf_pa, 0u);
    EXPECT_EQ(Dev()->cqp, nullptr);
}

// The doorbell area enabled, but the register BAR too small to hold it: the engine's queues could not be
// rung, so the engine is not brought up.
TEST_F(QuilloPeGlue, NoDoorbellWindowNoEngine) {
    Open("register_bar_bytes = \"4M\"\npe_doorbell_size = 1\n");
    EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 0, 1), HWA_INITIALIZATION_FAILED);
    EXPECT_TRUE(Said("Failed to initialize PE: Protocol Engine is disabled"));
    EXPECT_EQ(Dev()->fpm_query_buf, nullptr);
    EXPECT_EQ(Dev()->cqp, nullptr);
}

// Each step's failure: its message and code, and what the earlier steps made given back (the device's
// queues and segments, the VSI's bits, the host's records and memory), whether the failure stopped the
// CQP or was only reported (the AEQ's, at its first request); the release then finds nothing to do.
TEST_F(QuilloPeGlue, FailingStepsGiveBackWhatTheEarlierStepsMade) {
    struct Case {
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {"pe_cqp_create_error = 0x80010000\n", "Failed to initialize PE: Failed to initialize CQP"},
        {"pe_fail_opcode = 0x21\n", "Failed to initialize PE: Failed to setup HMC for Protocol Engine"},
        {"pe_fail_opcode = 0x2B\n", "Failed to initialize PE: Failed to setup HMC for Protocol Engine"},
        {"pe_fail_opcode = 0x16\n", "Failed to initialize PE: Failed to initialize CCEQ/CEQ0"},
        {"pe_fail_opcode = 0x19\n", "Failed to initialize PE: Failed to initialize AEQ"},
        {"pe_fail_opcode = 0x19\npe_fail_at = 1\n", "Failed to initialize PE: Failed to initialize AEQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Open(kPeBar + c.keys);
        const std::string before = State();
        EXPECT_EQ(_HwaQuilloInitializeProtocolEngine(handle_, 0, 1), HWA_INITIALIZATION_FAILED);
        EXPECT_TRUE(Said(c.message));
        EXPECT_EQ(State(), before);
        EXPECT_FALSE(Engine().cqpCreated());
        ASSERT_EQ(_HwaQuilloReleaseProtocolEngine(handle_), HWA_SUCCESS);
        EXPECT_EQ(State(), before);
        Close();
    }
}

TEST_F(QuilloPeGlue, ConnectionCarriesASendIntoThePeersReceiveWithCompletionsOnBothSides) {
    Up();
    Connect();
    EXPECT_EQ(Engine().qp().qps.size(), 2u);
    // The device started each send ring at quantum 1 and said so in the shadow area.
    EXPECT_EQ(a_.Qp.qp_uk.sq_ring.head, 1u);

    QUILLO_PE_STAG& source = Register(&a_.Pd, 0x100, 256);
    QUILLO_PE_STAG& sink = Register(&b_.Pd, 0x101, 256);
    std::vector<u8> payload(256);
    for (u32 i = 0; i < payload.size(); ++i) {
        payload[i] = (u8)(i * 7 + 3);
    }
    (void)HwaUtoKMemcpy(source.BufferVirtual, payload.data(), (u32)payload.size());

    // Polling before anything completed: the empty queue's result.
    rovix_cq_poll_info info{};
    EXPECT_EQ(_HwaQuilloGetWorkQueueCompletion(&b_, &info), HWA_INITIALIZATION_FAILED);
    EXPECT_TRUE(Said("iw_cq_poll_completion returned error 0xffffffea "));

    ASSERT_EQ(_HwaQuilloPostWorkRequestToIwarpReceiveQueue(&sink, &b_, 0xB0B), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloPostWorkRequestToIwarpSendQueue(&source, &a_, 0xA0A), HWA_SUCCESS);

    ASSERT_EQ(_HwaQuilloGetWorkQueueCompletion(&a_, &info), HWA_SUCCESS);
    EXPECT_EQ(info.wr_id, 0xA0Au);
    EXPECT_EQ(info.qp_handle, &a_.Qp.qp_uk);
    EXPECT_EQ(info.qp_id, 1u);
    EXPECT_EQ(info.op_type, ROVIX_OP_SEND);
    EXPECT_EQ(info.comp_status, 0u);
    ASSERT_EQ(_HwaQuilloGetWorkQueueCompletion(&b_, &info), HWA_SUCCESS);
    EXPECT_EQ(info.wr_id, 0xB0Bu);
    EXPECT_EQ(info.qp_handle, &b_.Qp.qp_uk);
    EXPECT_EQ(info.qp_id, 2u);
    EXPECT_EQ(info.op_type, ROVIX_OP_RECEIVE);
    EXPECT_EQ(info.bytes_xfered, 256u);
    EXPECT_EQ(Read(sink), payload);
    // The send's quanta are retired: the send ring's tail followed the device.
    EXPECT_EQ(a_.Qp.qp_uk.sq_ring.tail, a_.Qp.qp_uk.sq_ring.head);

    // A second round goes the same way (the doorbell rule with the device caught up).
    ASSERT_EQ(_HwaQuilloPostWorkRequestToIwarpReceiveQueue(&sink, &b_, 2), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloPostWorkRequestToIwarpSendQueue(&source, &a_, 1), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloGetWorkQueueCompletion(&b_, &info), HWA_SUCCESS);
    EXPECT_EQ(info.wr_id, 2u);
}

TEST_F(QuilloPeGlue, SendAgainstAnotherProtectionDomainIsRefusedBeforeAnyWqe) {
    Up();
    QUILLO_IWARP_CONNECTION c = Connection(1, 0);
    ASSERT_EQ(_HwaQuilloInitializeIwarpResources(handle_, &c, &a_), HWA_SUCCESS);
    rovix_sc_pd other{};
    ASSERT_EQ(_HwaQuilloCreateProtectionDomain(handle_, 5, &other), HWA_SUCCESS);
    QUILLO_PE_STAG& s = Register(&other, 0x200, 64);
    const u32 head = a_.Qp.qp_uk.sq_ring.head;
    EXPECT_EQ(_HwaQuilloPostWorkRequestToIwarpSendQueue(&s, &a_, 1), HWA_PROTECTION_DOMAIN_MISMATCH);
    EXPECT_EQ(_HwaQuilloPostWorkRequestToIwarpReceiveQueue(&s, &a_, 1), HWA_PROTECTION_DOMAIN_MISMATCH);
    EXPECT_EQ(a_.Qp.qp_uk.sq_ring.head, head);
    EXPECT_EQ(a_.Qp.qp_uk.rq_ring.head, 0u);
    EXPECT_EQ(_HwaQuilloPostWorkRequestToIwarpSendQueue(nullptr, &a_, 1), HWA_PARAMETER_INVALID);
    QUILLO_IWARP_RESOURCES empty{};
    EXPECT_EQ(_HwaQuilloPostWorkRequestToIwarpSendQueue(&s, &empty, 1), HWA_FEATURE_NOT_ENABLED_IN_HW);
}

TEST_F(QuilloPeGlue, TearDownWalksBackFromWhatTheSetUpLeft) {
    // The CQ create is refused (a CQ id past the last): the set-up leaves the ARP, MAC-table and APBVT
    // entries and the PD.
    Up();
    QUILLO_IWARP_CONNECTION c = Connection(1);
    c.CqId = 0x20000;
    EXPECT_EQ(_HwaQuilloInitializeIwarpResources(handle_, &c, &a_), HWA_INITIALIZATION_FAILED);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(In(lines, "iwarp_cq_create returned error 0xfffffff3 "));
    EXPECT_TRUE(In(lines, "Failed to initialize Completion Queue"));
    EXPECT_EQ(a_.ArpIndex, 1u);
    EXPECT_EQ(a_.LocalTcpPort, 1234u);
    EXPECT_EQ(a_.LocalIpv4, 0xC0A80101u);
    EXPECT_EQ(a_.Pd.signature, ROVIX_SIGNATURE_PD);
    EXPECT_EQ(a_.Cq.cq_uk.cq_base, nullptr);
    EXPECT_EQ(a_.Qp.qp_uk.sq_base, nullptr);
    EXPECT_EQ(a_.RemoteIpv4, 0u);
    Engine().clearCommands();
    ASSERT_EQ(_HwaQuilloFreeIwarpResources(handle_, &a_), HWA_SUCCESS);
    std::vector<u8> opcodes;
    for (const pe::CqpCommand& cmd : Engine().commands()) {
        opcodes.push_back(cmd.opcode);
    }
    // APBVT delete, MAC-table delete, ARP delete; no QP or CQ destroy.
    EXPECT_EQ(opcodes, (std::vector<u8>{0x23, 0x0E, 0x0F}));
    EXPECT_EQ(a_.LocalTcpPort, 0u);
    EXPECT_EQ(a_.LocalIpv4, 0u);
    EXPECT_EQ(a_.ArpIndex, 0u);
}

TEST_F(QuilloPeGlue, LocalMacTableArguments) {
    Up();
    u8 index = 0;
    const u64 commands = Engine().commands().size();
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 0, 0, 0, 1, &index), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, nullptr, 1, 0, 0, 1, &index), HWA_PARAMETER_INVALID);
    index = 64;
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 0, 0, 0, 2, &index), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 1, 0, 0, 3, &index), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 1, 0, 0, 1, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Engine().commands().size(), commands);
    // Both address words stand for an address.
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 0, 1, 1, 1, &index), HWA_SUCCESS);
    EXPECT_LT(index, 64u);
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 0, 0, 0, 2, &index), HWA_SUCCESS);
}

// The add refused after its entry was allocated: the entry goes back, so the table keeps no entry that no
// caller knows the index of.
TEST_F(QuilloPeGlue, ARefusedLocalMacAddGivesItsAllocatedEntryBack) {
    Up("pe_fail_opcode = 0x0E\npe_fail_at = 1\n");
    u8 index = 0xFF;
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 0xC0A80101u, 0, 0, 1, &index),
              HWA_INITIALIZATION_FAILED);
    EXPECT_TRUE(Engine().hmc().localMacs().empty());
    // The table works on: the next add takes the same entry.
    ASSERT_EQ(_HwaQuilloManagePeIpTable(handle_, kMacA, 0xC0A80101u, 0, 0, 1, &index), HWA_SUCCESS);
    EXPECT_EQ(Engine().hmc().localMacs().size(), 1u);
    EXPECT_EQ(_HwaQuilloManagePeIpTable(handle_, nullptr, 0, 0, 0, 2, &index), HWA_SUCCESS);
}

TEST_F(QuilloPeGlue, StepsNeedTheEngineUp) {
    Open(kPeBar);
    QUILLO_IWARP_CONNECTION c = Connection(1);
    EXPECT_EQ(_HwaQuilloManagePeArpTable(handle_, kMacA, 1), HWA_QUEUE_ENABLE_FAILED);
    EXPECT_EQ(_HwaQuilloInitializeIwarpResources(handle_, &c, &a_), HWA_QUEUE_ENABLE_FAILED);
    EXPECT_EQ(a_.ArpIndex, 0u);
    rovix_sc_pd pd{};
    QUILLO_PE_STAG s{};
    EXPECT_EQ(_HwaQuilloRegisterPeSteeringTag(handle_, &pd, 1, 64, 0, &s), HWA_QUEUE_ENABLE_FAILED);
}

} // namespace
