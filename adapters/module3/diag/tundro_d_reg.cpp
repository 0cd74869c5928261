// The 10-gigabit family's register tests (tundro_d_reg.h).
#include "tundro_d_reg.h"

#include <initializer_list>

#include "hwadebug.h"
#include "hwastatus.h"
#include "../shared/tundro_api.h"
#include "../shared/tundro_regs.h"
#include "tevodiag_frame.h"
#include "tevodiag_script.h"
#include "tundro_d.h"
#include "../tundro_i.h"
#include "../tundro_mactypes.h"

namespace {

// Turns a table of registers for one MAC generation into script lines on the node and has the
// diagnostics interpreter run them between two MAC resets. The exported tests only choose the MAC
// type; RunRegisterTest does the work, and _TevoTundroAddRegisterScript picks the table and feeds
// it through Script. The lines belong to the node, so they are freed before building and again
// after the run. The two patterns are complements, so a fully writable register has each bit
// tested as 1 and as 0.
constexpr u32 kA = 0xAAAAAAAAu;
constexpr u32 k5 = 0x55555555u;
// Ring base-low registers keep their low seven bits zero.
constexpr u32 kBaseLowA = 0xAAAAAA80u;
// The low byte 0x55 has bit 7 clear, so dropping bits 6:0 leaves 0x00; the low byte 0xAA has bit 7
// set and leaves 0x80.
constexpr u32 kBaseLow5 = 0x55555500u;
// Unlike kBaseLow5 this has bit 7 set. It is used as a written value whose low seven bits are
// already zero, so it must read back unchanged.
constexpr u32 kBaseLow5Written = 0x55555580u;
// Packet-buffer sizes.
constexpr u32 kT101BufferA = 0x000AA800u;
// Only bits 19:10 are expected to hold: 0x55555555 & 0x000FFC00 is 0x00055400, and 0xAAAAAAAA
// under the same bits is 0x000AA800.
constexpr u32 kT101Buffer5 = 0x00055400u;
constexpr u32 kBufferA = 0x000AAC00u;
constexpr u32 kBuffer5 = 0x00055C00u;
// Leaves bits 6:0 of the transmit packet-buffer registers out of the comparison.
constexpr u32 kTxBufferMask = 0xFFFFFF80u;

// AddT102 loops over this count and the receive count below as well, so changing either alters
// both generations' tables.
constexpr u32 kTxQueuesT101 = 32;
constexpr u32 kRxQueuesT101 = 64;
constexpr u32 kQueuesT104 = 128;
constexpr u32 kPacketBuffers = 8;
constexpr u32 kFlowTimers = 4;

// One register entry: write wa, compare ea, write w5, compare e5, every line under the mask.
struct Entry {
    u32 reg;
    u32 wa;
    u32 w5;
    u32 ea;
    u32 e5;
    u32 mask;
};

// Collects entries as script lines on the node. The first failure to add a line is kept and
// suppresses all later lines, so the tables need no checks of their own and the caller asks for
// status() once at the end.
class Script {
  public:
    explicit Script(TEVO_ADAPTER_NODE* node) : node_(node) {}
    // An entry that must read back what was written.
    void Same(u32 reg, u32 a = kA, u32 five = k5, u32 mask = TEVO_SCRIPT_NO_MASK) { Add({reg, a, five, a, five, mask}); }
    // For registers that do not keep every bit: the full patterns are written, and ea and e5 are
    // what the bits that hold should return.
    void Expect(u32 reg, u32 ea, u32 e5) { Add({reg, kA, k5, ea, e5, TEVO_SCRIPT_NO_MASK}); }
    void Add(const Entry& e) {
        const u32 lines[4][2] = {{TEVO_SCRIPT_OP_WRITE, e.wa},
                                 {TEVO_SCRIPT_OP_COMPARE, e.ea},
                                 {TEVO_SCRIPT_OP_WRITE, e.w5},
                                 {TEVO_SCRIPT_OP_COMPARE, e.e5}};
        for (const auto& line : lines) {
            if (status_ == HWA_SUCCESS) {
                status_ = _TevoAddScriptLine(node_, line[0], TEVO_SCRIPT_MEM_CSR, e.reg, line[1], e.mask, 0);
            }
        }
    }
    HWA_STATUS status() const { return status_; }

  private:
    TEVO_ADAPTER_NODE* node_;
    HWA_STATUS status_ = HWA_SUCCESS;
};

void AddT101(Script& s) {
    // Bit 4 of each byte and bit 5 of the upper three bytes are expected to read 0, so 0xAA comes
    // back as 0x8A there and 0x55 as 0x45.
    s.Expect(TUNDRO_LEDCTL, 0x8A8A8AAAu, 0x45454545u);
    s.Same(TUNDRO_EIAC);
    for (u32 n = 0; n < kFlowTimers; n++) {
        s.Same(TUNDRO_FCTTV(n));
    }
    s.Expect(TUNDRO_RW_05008, 0x00020AAAu, 0x00014555u);
    s.Same(TUNDRO_RW_03D04);
    for (u32 n = 0; n < kTxQueuesT101; n++) {
        s.Same(TUNDRO_TDBAH(n));
        s.Expect(TUNDRO_TDBAL(n), kBaseLowA, kBaseLow5);
    }
    for (u32 n = 0; n < kRxQueuesT101; n++) {
        s.Same(TUNDRO_RDBAH(n));
        s.Expect(TUNDRO_RDBAL(n), kBaseLowA, kBaseLow5);
    }
    for (u32 n = 0; n < kPacketBuffers; n++) {
        s.Expect(TUNDRO_TXPB(n), kT101BufferA, kT101Buffer5);
        s.Expect(TUNDRO_RXPB(n), kT101BufferA, kT101Buffer5);
    }
    s.Same(TUNDRO_RW_04298);
    // Bits 31:27 and 3:0 are expected to hold. The later generations' entries for this register
    // expect bits 7:4 to hold as well.
    s.Expect(TUNDRO_RW_11010, 0xA800000Au, 0x50000005u);
}

void AddPacketBuffers(Script& s) {
    for (u32 n = 0; n < kPacketBuffers; n++) {
        // Only the transmit side needs the mask; the receive register must match in all 32 bits.
        s.Same(TUNDRO_TXPB(n), kBufferA, kBuffer5, kTxBufferMask);
        s.Same(TUNDRO_RXPB(n), kBufferA, kBuffer5);
    }
}

void AddT102(Script& s) {
    s.Same(TUNDRO_EIAC);
    for (u32 n = 0; n < kFlowTimers; n++) {
        s.Same(TUNDRO_FCTTV(n));
    }
    for (u32 n = 0; n < kTxQueuesT101; n++) {
        s.Same(TUNDRO_TDBAH(n));
        s.Expect(TUNDRO_TDBAL(n), kBaseLowA, kBaseLow5);
    }
    for (u32 n = 0; n < kRxQueuesT101; n++) {
        s.Same(TUNDRO_RDBAH(n));
        // The written values are already aligned, so this entry demands an exact read-back,
        // whereas the transmit entry writes the full patterns and expects the low bits to drop.
        s.Same(TUNDRO_RDBAL(n), kBaseLowA, kBaseLow5Written);
    }
    AddPacketBuffers(s);
    s.Same(TUNDRO_RW_04298);
    s.Expect(TUNDRO_RW_11010, 0xA80000AAu, 0x50000055u);
}

void AddT104(Script& s, bool t104) {
    for (u32 reg : {TUNDRO_EIAC, TUNDRO_MACC, TUNDRO_RW_0F630}) {
        s.Same(reg);
    }
    for (u32 n = 0; n < kFlowTimers; n++) {
        s.Same(TUNDRO_FCTTV(n));
    }
    for (u32 n = 0; n < kQueuesT104; n++) {
        s.Same(TUNDRO_TDBAH(n));
        s.Expect(TUNDRO_TDBAL(n), kBaseLowA, kBaseLow5);
        s.Same(TUNDRO_RDBAH(n));
        s.Same(TUNDRO_RDBAL(n), kBaseLowA, kBaseLow5Written);
    }
    AddPacketBuffers(s);
    // With this entry the table has 536 registers and makes 2144 lines, without it 535 and 2140.
    // The line counts in the header must follow any change here.
    if (t104) {
        s.Expect(TUNDRO_RW_11010, 0xA80000AAu, 0x50000055u);
    }
}

HWA_STATUS RunRegisterTest(TEVO_ADAPTER_NODE* node, u32 macType, u32* failingRegister, const char* name) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _TevoTundroInterfaceOf(node);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Entering %s\n", name);
    (void)tundro_reset_hw(&iface->hw);
    // Lines a script file left behind would run ahead of this test's own.
    (void)_TevoFreeScriptLines(node);
    HWA_STATUS result = _TevoTundroAddRegisterScript(node, macType);
    u32 failing = 0;
    // If building the script failed, nothing is run and the failing register stays 0.
    if (result == HWA_SUCCESS) {
        result = _TevoExecuteRegisterScript(node, &failing, NULL, NULL);
        if (result == HWA_SUCCESS) {
            failing = 0;
        }
    }
    // The caller may pass NULL when it does not want the register. The script is freed and the MAC
    // reset on failure too, and neither changes the result.
    if (failingRegister != NULL) {
        *failingRegister = failing;
    }
    (void)_TevoFreeScriptLines(node);
    (void)tundro_reset_hw(&iface->hw);
    return result;
}

} // namespace

// Appends to whatever lines the node already has; RunRegisterTest therefore clears them first.
HWA_STATUS _TevoTundroAddRegisterScript(TEVO_ADAPTER_NODE* node, u32 macType) {
    Script s(node);
    if (macType == HWA_TUNDRO_MAC_T101) {
        AddT101(s);
    } else if (macType == HWA_TUNDRO_MAC_T102) {
        AddT102(s);
    } else {
        AddT104(s, macType == HWA_TUNDRO_MAC_T104);
    }
    return s.status();
}

HWA_STATUS _TevoTundroTestT101Registers(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG unused) {
    (void)unused;
    return RunRegisterTest(node, HWA_TUNDRO_MAC_T101, failingRegister, "_TevoTundroTestT101Registers");
}

HWA_STATUS _TevoTundroTestT102Registers(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG unused) {
    (void)unused;
    return RunRegisterTest(node, HWA_TUNDRO_MAC_T102, failingRegister, "_TevoTundroTestT102Registers");
}

HWA_STATUS _TevoTundroTestT104Registers(TEVO_ADAPTER_NODE* node, u32* failingRegister, TEVO_STOP_FLAG unused) {
    (void)unused;
    // This table serves every generation from the t104 on; the MAC type decides the 0x11010 entry.
    return RunRegisterTest(node, _TevoTundroMacTypeOf(node), failingRegister, "_TevoTundroTestT104Registers");
}
