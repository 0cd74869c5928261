// The gigabit PHY layer on a simulated controller with a PHY behind it: the shared record set up as a
// chip file would leave it (MAC type, the default PHY table, the family's register operations, the PHY
// address), ownership operations that count their calls, and the MDIO commands the model saw, in
// order, for checks of what reached the PHY.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "vesk_fixture.h"
#include "gbe/gbe_phy.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace phytest {

// One MDIO command: a read (its data is not compared) or a write.
struct Cmd {
    unsigned addr = 0;
    unsigned reg = 0;
    bool write = false;
    u16 data = 0;

    bool operator==(const Cmd& o) const {
        return addr == o.addr && reg == o.reg && write == o.write && (!write || data == o.data);
    }
};

inline void PrintTo(const Cmd& c, std::ostream* os) {
    *os << (c.write ? "W" : "R") << " a" << c.addr << " r" << c.reg;
    if (c.write) {
        *os << " 0x" << std::hex << c.data << std::dec;
    }
}

inline Cmd R(unsigned addr, unsigned reg) {
    return Cmd{addr, reg, false, 0};
}

inline Cmd W(unsigned addr, unsigned reg, u16 data) {
    return Cmd{addr, reg, true, data};
}

using ReadOp = s32 (*)(vesk_hw*, u32, u16*);
using WriteOp = s32 (*)(vesk_hw*, u32, u16);

class PhyTest : public vesktest::VeskTest {
  protected:
    inline static int acquires = 0;
    inline static int releases = 0;
    inline static s32 acquireAnswer = VESK_OK;

    static s32 CountingAcquire(vesk_hw*) {
        ++acquires;
        return acquireAnswer;
    }
    static void CountingRelease(vesk_hw*) { ++releases; }

    // Loads the model with `keys` and sets a fresh record up: the default PHY table, `read`/`write` as the
    // register operations (when given), counting ownership operations, PHY address 1, copper media.
    void StartPhy(const std::string& keys, ReadOp read = nullptr, WriteOp write = nullptr,
                  vesk_mac_type type = vesk_g124, const std::string& model = "gbe-eeprom") {
        std::memset(hw(), 0, sizeof(vesk_hw));
        Start(keys, nullptr, model);
        vesk_hw& h = *hw();
        h.mac.type = type;
        vesk_init_mac_ops_generic(&h);
        vesk_init_phy_ops_generic(&h);
        h.phy.ops.acquire = CountingAcquire;
        h.phy.ops.release = CountingRelease;
        if (read != nullptr) {
            h.phy.ops.read_reg = read;
        }
        if (write != nullptr) {
            h.phy.ops.write_reg = write;
        }
        h.phy.addr = 1;
        h.phy.media_type = vesk_media_type_copper;
        acquires = 0;
        releases = 0;
        acquireAnswer = VESK_OK;
        Ports().clearLogs();
        (void)Messages();
    }

    // A G137-family PHY reached without paging at its own address, 2 (address 1 serves its upper pages).
    void StartG137(const std::string& keys) {
        StartPhy("phy = \"g137\"\n" + keys, vesk_read_phy_reg_m88, vesk_write_phy_reg_m88);
        hw()->phy.addr = 2;
    }

    // The MDIO commands since the last call.
    std::vector<Cmd> Mdio() {
        std::vector<Cmd> out;
        for (const auto& c : Ports().mdioLog()) {
            out.push_back(Cmd{c.address, c.reg, c.write, c.data});
        }
        Ports().clearLogs();
        return out;
    }

    static hwasim::gbe::GbePhy& Phy() { return Mac().phy(); }
    static hwasim::gbe::GbePhyPorts& Ports() { return Mac().phyPorts(); }
    static hwasim::gbe::PhyKnobs& Knobs() { return Mac().phyKnobs(); }
    static void AdvanceMs(u64 ms) { Machine().clock().advance(ms * 1000000); }
};

} // namespace phytest
