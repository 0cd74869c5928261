// The MAC registers that reach the PHY side, as register-file rows.
#include "gbe/gbe_phy_ports.h"

namespace hwasim::gbe {

namespace {

// Puts the MAC's MDIO, I2C, QZR, Duvlink and PHY_CTRL registers in front of one GbePhy and a few
// small stores. Register-file rows route each access to a hook here. An MDIC or I2CCMD write
// clears the status bits and then completes at once or through a scheduled event, which puts the
// result into the stored register for software to poll. The other registers act within the access
// itself. The knobs are read live, so a test can change delays and faults between commands, and
// attach must come first for delays to take effect.
constexpr unsigned kMdicOpWrite = 1;
constexpr unsigned kMdicOpRead = 2;
// Bounds the MDIO log and the QZR log separately, at 1,048,576 entries each, so that a long run
// cannot grow them without end.
constexpr std::size_t kLogLimit = 1u << 20;

// An SFP module's identifier page as the simulated module ships it: byte 0 identifier (SFP), byte 1
// extended identifier, byte 6 Ethernet compliance (1000BASE-SX); every other byte 0.
constexpr std::uint8_t kSfpIdentifier = 0x03;
constexpr std::uint8_t kSfpExtendedIdentifier = 0x04;
constexpr std::uint8_t kSfpEthernetCompliance = 0x01;

// I2C carries a PHY register with its bytes the other way round: 0x1234 becomes 0x3412. The swap
// is its own inverse, so reads and writes share it.
std::uint16_t swapBytes(std::uint32_t v) {
    return std::uint16_t(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

} // namespace

std::span<const Register<GbePhyPorts>> GbePhyPorts::registerRows() {
    using P = GbePhyPorts;
    static constexpr Register<P> kRows[] = {
        // A write with opcode 01b or 10b starts a command; ready and error clear until it completes.
        {.name = "MDIC", .offset = reg::kMdic, .onWrite = &P::mdicWritten},
        {.name = "QZR_ADDR_CTRL",
         .offset = reg::kQzrAddrCtrl,
         .readOnly = reg::kQzrBusy,
         .onRead = &P::qzrCtrlRead,
         .onWrite = &P::qzrCtrlWritten},
        {.name = "DVLK_CTRL_STA", .offset = reg::kDvlkCtrlSta, .onWrite = &P::dvlkWritten},
        {.name = "QZR_DATA",
         .offset = reg::kQzrData,
         .onRead = &P::qzrDataRead,
         .onWrite = &P::qzrDataWritten},
        {.name = "PHY_CTRL", .offset = reg::kPhyCtrl, .onWrite = &P::phyCtrlWritten},
        // A write starts a command; ready and error clear until it completes.
        {.name = "I2CCMD", .offset = reg::kI2ccmd, .onWrite = &P::i2cWritten},
    };
    return kRows;
}

GbePhyPorts::GbePhyPorts(PhyKnobs& knobs, GbePhy& phy, RegisterFile& regs)
    : knobs_(knobs), phy_(phy), regs_(regs) {
    sfp_[0] = kSfpIdentifier;
    sfp_[1] = kSfpExtendedIdentifier;
    sfp_[6] = kSfpEthernetCompliance;
}

void GbePhyPorts::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    reset();
}

// Without a pending event this does nothing, so callers need not check first.
void GbePhyPorts::cancel(std::optional<VirtualClock::EventId>& event) {
    if (event && ctx_)
        ctx_->cancel(*event);
    event.reset();
}

// Pending commands are cancelled first, so none can complete into the registers after the reset.
// The QZR contents, the SFP bytes, the logs and the remaining fault counts are kept.
void GbePhyPorts::reset() {
    cancel(mdicEvent_);
    cancel(i2cEvent_);
    dvlk_ = {};
    qzrOpen_ = !knobs_.qzrClosed;
    qzrBusyUntil_ = 0;
}

std::uint32_t GbePhyPorts::qzrRegister(std::uint16_t address) const {
    const auto it = qzr_.find(address);
    return it == qzr_.end() ? 0 : it->second;
}

// ---- MDI control ------------------------------------------------------------------------------------------

void GbePhyPorts::mdicWritten(RegisterAccess& a, std::uint32_t) {
    a.value &= ~(reg::kMdicReady | reg::kMdicError);
    const unsigned op = reg::kMdicOpcode.get(a.value);
    // Any other opcode starts nothing, and a command already pending stays scheduled.
    if (op != kMdicOpWrite && op != kMdicOpRead)
        return;
    // A new command replaces the pending one, which then never reaches the PHY; its log entry
    // stays uncompleted.
    cancel(mdicEvent_);
    // Logged before the outcome is known, so a command that never becomes ready still shows up,
    // with completed and error both false.
    if (mdioLog_.size() < kLogLimit)
        mdioLog_.push_back(
            MdioCommand{target(reg::kMdicAddress.get(a.value)), reg::kMdicRegister.get(a.value), op == kMdicOpWrite,
                        op == kMdicOpWrite ? std::uint16_t(reg::kMdicData.get(a.value)) : std::uint16_t(0),
                        false, false});
    if (knobs_.mdicNeverReady)
        return;
    const std::uint32_t command = a.value;
    if (knobs_.mdicNs == 0 || !ctx_) {
        completeMdic(command);
        return;
    }
    mdicEvent_ = ctx_->schedule(now() + knobs_.mdicNs, [this, command] {
        // The event has fired, so its id is dropped before anything could try to cancel it.
        mdicEvent_.reset();
        completeMdic(command);
    });
}

unsigned GbePhyPorts::target(unsigned address) const {
    return mdioTarget ? mdioTarget(address) : address;
}

void GbePhyPorts::completeMdic(std::uint32_t command) {
    std::uint32_t& v = regs_.stored(reg::kMdic);
    MdioCommand* logged = mdioLog_.empty() ? nullptr : &mdioLog_.back();
    const unsigned address = target(reg::kMdicAddress.get(command));
    const unsigned number = reg::kMdicRegister.get(command);
    v = command;
    // A PHY whose power the hub's LANPHYPC line took away leaves the interface without a partner: the
    // command ends with the error bit.
    const bool unpowered = phy_.present() && !phy_.powered();
    // Decided before the countdown below. With mdicErrorAfter 2 and mdicErrorNext 1, two commands
    // complete, the third fails and the fourth completes again. Commands that fail for lack of PHY
    // power use up neither count.
    const bool errorDue = knobs_.mdicErrorNext > 0 && knobs_.mdicErrorAfter == 0;
    if (knobs_.mdicErrorNext > 0 && knobs_.mdicErrorAfter > 0 && !unpowered) {
        --knobs_.mdicErrorAfter;
    }
    if (errorDue || unpowered) {
        if (errorDue && !unpowered)
            --knobs_.mdicErrorNext;
        // Ready is set along with the error, so software polling for ready stops waiting. The PHY
        // is not accessed on this path.
        v |= reg::kMdicError | reg::kMdicReady;
        if (logged) {
            logged->completed = true;
            logged->error = true;
        }
        return;
    }
    if (reg::kMdicOpcode.get(command) == kMdicOpRead) {
        const std::uint16_t data = phy_.mdioRead(address, number);
        v = reg::kMdicData.set(v, data);
        if (logged)
            logged->data = data;
    } else {
        phy_.mdioWrite(address, number, std::uint16_t(reg::kMdicData.get(command)));
    }
    // Only the echoed number is wrong; the access above went to the register that was asked for.
    if (knobs_.mdicWrongRegister)
        v = reg::kMdicRegister.set(v, number + 1);
    v |= reg::kMdicReady;
    if (logged)
        logged->completed = true;
}

// ---- I2C --------------------------------------------------------------------------------------------------

void GbePhyPorts::i2cWritten(RegisterAccess& a, std::uint32_t) {
    a.value &= ~(reg::kI2cReady | reg::kI2cError);
    cancel(i2cEvent_);
    ++i2cCommands_;
    const std::uint32_t command = a.value;
    if (knobs_.i2cNs == 0 || !ctx_) {
        completeI2c(command);
        return;
    }
    i2cEvent_ = ctx_->schedule(now() + knobs_.i2cNs, [this, command] {
        i2cEvent_.reset();
        completeI2c(command);
    });
}

void GbePhyPorts::completeI2c(std::uint32_t command) {
    std::uint32_t& v = regs_.stored(reg::kI2ccmd);
    // Ready is set before the outcome is known, so every path below, failures included, ends the
    // poll.
    v = command | reg::kI2cReady;
    const bool read = (command & reg::kI2cRead) != 0;
    // An injected error applies whichever device is configured, and returns before the device is
    // touched.
    if (knobs_.i2cErrorNext > 0) {
        --knobs_.i2cErrorNext;
        v |= reg::kI2cError;
        return;
    }
    switch (knobs_.i2c) {
    case I2cDevice::None:
        v |= reg::kI2cError; // nothing acknowledges
        return;
    case I2cDevice::Sfp: {
        const unsigned offset = reg::kI2cSfpOffset.get(command);
        // The byte at the offset goes into the low half of the data and the next one into the high
        // half: offset 0 gives 0x0403 from the identifier bytes set at construction.
        if (read) {
            v = reg::kI2cData.set(v, std::uint32_t(sfpByte(offset)) | std::uint32_t(sfpByte(offset + 1))
                                                                          << 8);
        } else {
            const std::uint32_t data = reg::kI2cData.get(command);
            setSfpByte(offset, std::uint8_t(data));
            setSfpByte(offset + 1, std::uint8_t(data >> 8));
        }
        return;
    }
    case I2cDevice::Phy: {
        const unsigned address = reg::kI2cAddress.get(command);
        // An MDIO read of an unanswered address returns all ones, so the missing acknowledge has
        // to be detected here to become an I2C error. The address is used as given, without the
        // mdioTarget mapping.
        if (!phy_.answers(address)) {
            v |= reg::kI2cError;
            return;
        }
        const unsigned number = reg::kI2cRegister.get(command);
        if (read)
            v = reg::kI2cData.set(v, swapBytes(phy_.mdioRead(address, number)));
        else
            phy_.mdioWrite(address, number, swapBytes(reg::kI2cData.get(command)));
        return;
    }
    }
}

// ---- Duvlink, PHY_CTRL ------------------------------------------------------------------------------------

void GbePhyPorts::dvlkWritten(RegisterAccess& a, std::uint32_t) {
    const unsigned number = reg::kDvlkRegister.get(a.value);
    // A write with the read bit set fetches: the stored value replaces the data field within the
    // same write, so there is nothing to poll for.
    if (a.value & reg::kDvlkRead)
        a.value = reg::kDvlkData.set(a.value, dvlk_[number]);
    else
        dvlk_[number] = std::uint16_t(reg::kDvlkData.get(a.value));
}

void GbePhyPorts::phyCtrlWritten(RegisterAccess& a, std::uint32_t) {
    phy_.setGigabitDisabled((a.value & reg::kPhyCtrlGigabitDisable) != 0);
}

// ---- QZR --------------------------------------------------------------------------------------------------

bool GbePhyPorts::qzrBusy() const {
    return knobs_.qzrBusyUs < 0 || now() < qzrBusyUntil_;
}

void GbePhyPorts::touchQzr() {
    // With qzrBusyUs 5, an access at 1000 ns keeps the interface busy until 6000 ns, when it reads
    // idle again. Zero never starts a busy period, and a negative value needs no deadline because
    // qzrBusy tests it directly.
    if (knobs_.qzrBusyUs > 0)
        qzrBusyUntil_ = now() + std::uint64_t(knobs_.qzrBusyUs) * 1000;
}

std::uint32_t GbePhyPorts::qzrCtrlRead(RegisterAccess& a) {
    // Both bits are computed at read time from the clock and qzrOpen_, replacing whatever is
    // stored.
    return (a.value & ~(reg::kQzrBusy | reg::kQzrClosed)) | (qzrBusy() ? reg::kQzrBusy : 0) |
           (qzrOpen_ ? 0 : reg::kQzrClosed);
}

void GbePhyPorts::qzrCtrlWritten(RegisterAccess& a, std::uint32_t) {
    // Open wins when both bits are written; with neither, the access state stays as it was.
    if (a.value & reg::kQzrOpen)
        qzrOpen_ = true;
    else if (a.value & reg::kQzrClosed)
        qzrOpen_ = false;
    a.value &= ~(reg::kQzrOpen | reg::kQzrClosed);
}

std::uint32_t GbePhyPorts::qzrDataRead(RegisterAccess&) {
    // While closed, a read gives 0, is not logged and starts no busy period.
    if (!qzrOpen_)
        return 0;
    // The address comes from the last control write and does not advance, so repeated reads return
    // the same register. Busy is only reported: an access during it is still served.
    const std::uint16_t address = std::uint16_t(reg::kQzrAddress.get(regs_.peek(reg::kQzrAddrCtrl)));
    const std::uint32_t value = qzrRegister(address);
    if (qzrLog_.size() < kLogLimit)
        qzrLog_.push_back(QzrAccess{address, false, value, false});
    touchQzr();
    return value;
}

void GbePhyPorts::qzrDataWritten(RegisterAccess& a, std::uint32_t) {
    if (!qzrOpen_)
        return;
    const std::uint32_t ctrl = regs_.peek(reg::kQzrAddrCtrl);
    const std::uint16_t address = std::uint16_t(reg::kQzrAddress.get(ctrl));
    qzr_[address] = a.value;
    // The line override bit is only recorded for tests; the write is stored the same way with or
    // without it.
    if (qzrLog_.size() < kLogLimit)
        qzrLog_.push_back(QzrAccess{address, true, a.value, (ctrl & reg::kQzrLineOverride) != 0});
    touchQzr();
}

} // namespace hwasim::gbe
