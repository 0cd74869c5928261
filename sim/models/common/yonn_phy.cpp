// The Yonn PHY (yonn_phy.h).
#include "common/yonn_phy.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace hwasim::common {

namespace {

// MMD 31 registers.
constexpr std::uint16_t kKeshVersion = 0x0000;
constexpr std::uint16_t kReset = 0xF404, kEepromControl = 0xF418, kEepromStatus = 0xF428;
constexpr std::uint16_t kSbusCommand = 0xF441, kSbusAddress = 0xF442, kSbusExecute = 0xF443;
constexpr std::uint16_t kSbusWriteLow = 0xF444, kSbusWriteHigh = 0xF445;
constexpr std::uint16_t kSbusReadLow = 0xF448, kSbusReadHigh = 0xF449;
constexpr std::uint16_t kKeshAddress = 0xF840, kKeshWrite = 0xF841, kKeshRead = 0xF842, kKeshCommand = 0xF843;
constexpr std::uint16_t kKeshControl = 0xF844, kKeshLast = 0xF847;
constexpr std::uint16_t kEepromCommand = 0xF848, kEepromAddress = 0xF849, kEepromResult = 0xF84A;
constexpr std::uint16_t kEepromData = 0xF84B;

constexpr std::uint16_t kSbusWriteOp = 0x21, kSbusReadOp = 0x22;
constexpr std::uint16_t kKeshWriteOp = 2, kKeshReadOp = 1, kKeshBusy = 0x0002;
constexpr std::uint16_t kKeshIncrementWrites = 0x0002, kKeshIncrementReads = 0x0001;
constexpr std::uint16_t kEepromReadBit = 0x0100, kEepromHostBit = 0x0001, kEepromPresentBit = 0x0002;
// These codes sit in bits 10:8 of the result register, so they are shifted left by 8 when a result
// is built: a refused operation reads 0x0300, and a finished read of byte 0xA5 reads 0x01A5.
constexpr std::uint16_t kEepromWriteDone = 0, kEepromReadDone = 1, kEepromBusy = 2, kEepromRefused = 3;

// SBus master registers.
constexpr std::uint8_t kMasterControl = 1, kMasterRequest = 2, kMasterBurst = 3, kMasterRun = 7;
constexpr std::uint8_t kMasterResult = 8, kMasterData = 0x14;
constexpr std::uint32_t kMasterReset = 0x80, kMasterRunBit = 0x100, kMasterImem = 0x200;
constexpr std::uint32_t kMasterBurstBit = 0x80000000, kMasterBusy = 0x8000;
// SerDes registers.
constexpr std::uint8_t kSerDesImem = 0, kSerDesRequest = 3, kSerDesResult = 4, kSerDesControl = 7;
constexpr std::uint8_t kSerDesData = 0x0A;
constexpr std::uint32_t kSerDesBurstBit = 0x40000000, kSerDesReset = 0x1, kSerDesRunBit = 0x2;
constexpr std::uint32_t kSerDesBusy = 0x10000;
// Interrupt codes.
constexpr std::uint16_t kMasterVersion = 0, kMasterBuild = 1, kMasterCrc = 2;
constexpr std::uint16_t kSerDesVersion = 0x00, kSerDesCrc = 0x3C, kSerDesKrLog = 0x3D, kSerDesBuild = 0x3F;
constexpr std::uint16_t kMasterCrcGood = 1, kMasterCrcBad = 0, kSerDesCrcGood = 0, kSerDesCrcBad = 0xFF;

// PMA and PCS loopback bits.
constexpr std::uint32_t kMmdPma = 1, kMmdPcs = 3, kMmdPhyXs = 4, kMmdAn = 7;
constexpr std::uint16_t kPmaLoopbackRegs[] = {0x0000, 0x2000, 0x4000, 0x6000};
constexpr std::uint16_t kPcsLoopbackRegs[] = {0x0000, 0x1000, 0x2000, 0x2200, 0x2400,
                                              0x2600, 0x3000, 0x3200, 0x3400, 0x3600};
constexpr std::uint16_t kPmaLoopbackBit = 0x0001, kPcsLoopbackBit = 0x4000;
constexpr std::uint16_t kLineLoopback = 0xF010, kLineLoopbackBits = 0xF000;
constexpr std::uint16_t kAnControl = 0x0000, kAnRestart = 0x0200;
// FEC register A of lane n (0..4), set s: 1.(0xAA + n × 0x2000 + s × 0x1000).
constexpr unsigned kFecLanes = 5;
// For example, lane 4, set 1 is at 0xAA + 4 × 0x2000 + 0x1000 = 0x90AA.
constexpr std::uint16_t kFecA = 0x00AA, kFecLaneStride = 0x2000, kFecSetStride = 0x1000;
// Counter banks (MMD 3 and 4) and their counters: bank + 0x11 ... bank + 0x19.
constexpr std::uint16_t kBankClear = 0x0040;
constexpr std::uint16_t kBankFirstCounter = 0x11, kBankCounters = 9;

// Besides the two single banks, the loop accepts four banks at each base, 0x200 apart: 0xA010,
// 0xA210, 0xA410, 0xA610, and the same offsets from 0xB010. Another register with bit 6 set must
// not match, or the write would zero nine registers behind it.
bool IsCounterBank(std::uint16_t reg) {
    if (reg == 0x8100 || reg == 0x9010)
        return true;
    for (std::uint16_t base : {std::uint16_t(0xA010), std::uint16_t(0xB010)})
        for (unsigned i = 0; i < 4; ++i)
            if (reg == base + 0x200 * i)
                return true;
    return false;
}

// The defaults repeat those of YonnPhyConfig after scaling (150 µs × 1000 = 150'000 ns), so change
// both together. The range -75..180 is what fits a register byte once 75 is added: 0..255. The
// address, id and fecAbility fields have no key here, so the code that builds the config has to
// set them.
constexpr Setting<YonnPhyConfig> kYonnSettings[] = {
    {.key = "yonn_temperature",
     .store = Into<&YonnPhyConfig::temperature>,
     .def = 45,
     .min = -75,
     .max = 180,
     .help =
         "the Yonn PHY's temperature in degrees Celsius: a measurement puts it + 75 into 31.0xF707 bits 7:0"},
    {.key = "yonn_threshold",
     .store = Into<&YonnPhyConfig::threshold>,
     .def = 100,
     .min = -75,
     .max = 180,
     .help = "the Yonn PHY's temperature alarm threshold at power-on (31.0xF707 bits 15:8 hold it + 75)"},
    {.key = "yonn_fifo_unit_bytes",
     .store = Into<&YonnPhyConfig::fifoUnitBytes>,
     .def = 256,
     .min = 1,
     .max = 65536,
     .help = "bytes of one unit of the Yonn PHY's FIFO towards the line (31.0xF603, 0xF604 and 0xF607 count "
             "in units)"},
    {.key = "yonn_fifo_unit_ns",
     .store = Into<&YonnPhyConfig::fifoUnitNs>,
     .def = 100,
     .min = 1,
     .max = 1000000000,
     .help = "how long the Yonn PHY's line takes to send one unit of its FIFO; the MAC is held back from a "
             "fill above 31.0xF603 until the fill is down to 31.0xF604"},
    {.key = "yonn_eeprom_present",
     .type = SettingType::Boolean,
     .store = Into<&YonnPhyConfig::eepromPresent>,
     .def = true,
     .help = "an EEPROM behind the Yonn PHY (31.0xF428 bit 1); without one every EEPROM operation ends with "
             "status code 3"},
    {.key = "yonn_eeprom_op_us",
     .store = Into<&YonnPhyConfig::eepromOpNs>,
     .def = 150,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "how long one byte operation of the Yonn PHY's EEPROM engine runs (31.0xF84A status code 2 "
             "meanwhile)"},
    {.key = "yonn_pma_link_ms",
     .store = Into<&YonnPhyConfig::pmaLinkNs>,
     .def = 500,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "how long after the Yonn PHY's PMA loopback is set (bit 0 of 1.0x0000, 0x2000, 0x4000, 0x6000) "
             "the link between MAC and PHY comes up"},
    {.key = "yonn_master_version",
     .store = Into<&YonnPhyConfig::masterVersion>,
     .def = 0x0101,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the SBus master firmware version the Yonn PHY runs at power-on (interrupt code 0)"},
    {.key = "yonn_master_build",
     .store = Into<&YonnPhyConfig::masterBuild>,
     .def = 0x0001,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "its build (interrupt code 1)"},
    {.key = "yonn_serdes_version",
     .store = Into<&YonnPhyConfig::serdesVersion>,
     .def = 0x0202,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the SerDes firmware version at power-on (interrupt code 0x00)"},
    {.key = "yonn_serdes_build",
     .store = Into<&YonnPhyConfig::serdesBuild>,
     .def = 0x0002,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "its build (interrupt code 0x3F)"},
    {.key = "yonn_kesh_version",
     .store = Into<&YonnPhyConfig::keshVersion>,
     .def = 0x0303,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "what 31.0x0000 reads until a Kesh program is loaded and started"},
};

} // namespace

SettingsDoc YonnPhy::Document() {
    return DocumentSettings("yonn-phy", kYonnSettings);
}

// The qualified call is needed: inside the class the plain name finds this member and hides the
// free function.
void YonnPhy::ApplySettings(ModelParams& params, YonnPhyConfig& config) {
    hwasim::ApplySettings(params, kYonnSettings, config);
}

// Each unit is fed low byte first, and each byte high bit first. An empty span gives the initial
// 0xFFFF. The single unit 0x00000000 gives 0x84C0, so the two-unit program {0, 0x84C0} passes the
// check in startSpico().
std::uint16_t YonnPhy::SpicoCrc(std::span<const std::uint32_t> units) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint32_t unit : units)
        for (unsigned b = 0; b < 4; ++b) {
            // The byte is lined up with the top half of the CRC because the register shifts left
            // and tests bit 15.
            crc = std::uint16_t(crc ^ (((unit >> (8 * b)) & 0xFF) << 8));
            for (unsigned bit = 0; bit < 8; ++bit)
                crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    return crc;
}

PhyMonitorConfig YonnPhy::MonitorConfig(const YonnPhyConfig& config) {
    return PhyMonitorConfig{.temperature = config.temperature,
                            .threshold = config.threshold,
                            .fifoUnitBytes = config.fifoUnitBytes,
                            .fifoUnitNs = config.fifoUnitNs};
}

// The monitor's clock captures `this` and eeprom_ points into ownEeprom_, so the object has to
// stay where it was built. ownEeprom_ must also remain declared before eeprom_, since members are
// initialised in declaration order.
YonnPhy::YonnPhy(YonnPhyConfig config, Clock clock)
    : config_(config), clock_(std::move(clock)), monitor_([this] { return now(); }),
      ownEeprom_(kEepromBytes, 0xFF), eeprom_(ownEeprom_) {
    powerOn();
}

// Only the view is switched: the bytes held so far are not carried over, and the caller must keep
// `memory` alive as long as the PHY uses it. A span shorter than 64 KiB works too, as
// eepromCommand() refuses addresses beyond its end. Omitted callbacks replace earlier ones with
// empty functions.
void YonnPhy::attachEeprom(std::span<std::uint8_t> memory, std::function<void()> changed,
                           std::function<bool()> mayChange) {
    eeprom_ = memory;
    eepromChanged_ = std::move(changed);
    eepromMayChange_ = std::move(mayChange);
}

// Puts registers, both processors and the Kesh RAM back to the configured state. The EEPROM bytes
// and callbacks, the logs, the fault knobs and the setKrLog() overrides are left alone, so a test
// can set them before a power cycle.
void YonnPhy::powerOn() {
    latched_ = {};
    // Clearing must come before the seeding below: the identifier, the EEPROM status and the FEC
    // abilities live in the same map.
    regs_.clear();
    sbus_.clear();
    // An id of 0x12345678 puts 0x1234 in register 2 and 0x5678 in register 3. With id 0 both read
    // 0, like other registers without an entry.
    if (config_.id != 0) {
        reg(kMmdPma, 2) = std::uint16_t(config_.id >> 16);
        reg(kMmdPma, 3) = std::uint16_t(config_.id);
    }
    // The defaults of Spico make the built-in firmware running and its CRC good with an empty
    // IMEM. `fresh` is false, so stopping and restarting it without a load keeps the configured
    // version and build.
    master_ = {};
    master_.version = config_.masterVersion;
    master_.build = config_.masterBuild;
    serdes_ = {};
    serdes_.version = config_.serdesVersion;
    serdes_.build = config_.serdesBuild;
    kesh_.assign(kKeshWords, 0);
    keshLoaded_ = false;
    keshRunning_ = true;
    keshLast_ = 0;
    reset_ = 0;
    reg(kMmdVendor, kEepromStatus) = config_.eepromPresent ? kEepromPresentBit : 0;
    // Dropping the busy flag is enough to abandon an operation in flight: the completion time and
    // pending result are looked at only while it is set. This is also what ends an operation held
    // by eepromStuckAt.
    eepromBusy_ = false;
    eepromResult_ = 0;
    monitor_.powerOn(MonitorConfig(config_));
    for (unsigned lane = 0; lane < kFecLanes; ++lane)
        for (unsigned set = 0; set < 2; ++set)
            reg(kMmdPma, std::uint16_t(kFecA + lane * kFecLaneStride + set * kFecSetStride)) =
                std::uint16_t(config_.fecAbility);
    // The loopback bits went with regs_.clear(), which does not pass through pmaChanged(), so the
    // start time has to be dropped here or linkUp() would go on reporting a link.
    pmaSinceNs_.reset();
}

// ---- MDIO -------------------------------------------------------------------------------------------

std::uint16_t YonnPhy::read(std::uint32_t mmd, std::uint16_t r) {
    // Only five bits select a device, as in Key(), so the comparisons below agree with the
    // storage.
    mmd &= 0x1F;
    if (mmd != kMmdVendor)
        return reg(mmd, r);
    // The monitor keeps its own registers, so they must be routed to it before the switch; regs_
    // does not hold their values.
    if (PhyMonitor::Owns(r))
        return monitor_.read(r);
    switch (r) {
    case kKeshVersion:
        return keshVersion();
    case kReset:
        return reset_;
    // A command finishes inside the write that starts it, so busy shows only with sbusStuck. The
    // stored bits 1:0 are masked because the 1 the host wrote would otherwise read back as busy.
    case kSbusExecute:
        // Bits 1:0 show the bridge busy.
        return std::uint16_t((reg(mmd, r) & ~0x3u) | (sbusStuck ? 0x1u : 0u));
    // The stored command cannot be returned as it is: the write command, 2, is the same bit as
    // kKeshBusy, and a host polling for completion would wait forever.
    case kKeshCommand:
        return keshStuck ? std::uint16_t(reg(mmd, r) | kKeshBusy) : std::uint16_t(0);
    case kKeshLast:
        return keshLast_;
    case kEepromResult:
        return eepromResult();
    default:
        return reg(mmd, r);
    }
}

void YonnPhy::write(std::uint32_t mmd, std::uint16_t r, std::uint16_t value) {
    mmd &= 0x1F;
    if (mmd == kMmdVendor && PhyMonitor::Owns(r)) {
        monitor_.write(r, value);
        return;
    }
    if (mmd == kMmdVendor) {
        switch (r) {
        case kKeshVersion:
        case kEepromStatus:
        case kEepromResult:
        case kKeshLast:
        case kKeshRead:
            return; // read only
        // Keeps keshRunning_ true exactly while reset_ is 0. The Kesh RAM and keshLoaded_ survive
        // this reset; powerOn() clears them. If word 0 is loaded with 0x1234 during reset,
        // 31.0x0000 still reads the configured version and changes to 0x1234 on the release.
        case kReset: {
            resetLog.push_back(value);
            const bool releasing = reset_ != 0 && value == 0;
            reset_ = value;
            if (value != 0)
                keshRunning_ = false;
            else if (releasing)
                keshRunning_ = true; // the Kesh program starts from its RAM
            return;
        }
        case kSbusExecute:
            reg(mmd, r) = value;
            if ((value & 1) && !sbusStuck)
                sbusExecute();
            return;
        case kKeshCommand:
            reg(mmd, r) = value;
            keshCommand(value);
            return;
        case kEepromCommand:
            reg(mmd, r) = value;
            eepromCommand(value);
            return;
        default:
            reg(mmd, r) = value;
            return;
        }
    }
    if (mmd == kMmdAn && r == kAnControl) {
        reg(mmd, r) = std::uint16_t(value & ~kAnRestart); // the restart clears itself
        return;
    }
    // Only a write with the clear bit set takes this path; other writes to a bank register are
    // stored as they come.
    if ((mmd == kMmdPcs || mmd == kMmdPhyXs) && IsCounterBank(r) && (value & kBankClear)) {
        counterBankWritten(mmd, r, value);
        return;
    }
    // The value must be stored before pmaChanged() runs, because that looks at the registers and
    // not at the written value.
    reg(mmd, r) = value;
    if (mmd == kMmdPma &&
        std::find(std::begin(kPmaLoopbackRegs), std::end(kPmaLoopbackRegs), r) != std::end(kPmaLoopbackRegs))
        pmaChanged();
}

// ---- SBus ----------------------------------------------------------------------------------------------

void YonnPhy::sbusExecute() {
    const std::uint16_t command = reg(kMmdVendor, kSbusCommand);
    const std::uint16_t address = reg(kMmdVendor, kSbusAddress);
    // Address 0xFD14 means receiver 0xFD, register 0x14.
    const auto receiver = std::uint8_t(address >> 8), r = std::uint8_t(address);
    std::uint32_t data = 0;
    if (command == kSbusWriteOp) {
        data = std::uint32_t(reg(kMmdVendor, kSbusWriteHigh)) << 16 | reg(kMmdVendor, kSbusWriteLow);
        sbusWrite(receiver, r, data);
    } else if (command == kSbusReadOp) {
        data = sbusRead(receiver, r);
        reg(kMmdVendor, kSbusReadLow) = std::uint16_t(data);
        reg(kMmdVendor, kSbusReadHigh) = std::uint16_t(data >> 16);
    }
    // A command other than read or write changes nothing but is still logged, with data 0.
    // Commands given while sbusStuck is set do not get here and leave no entry.
    sbusLog.push_back({command, address, data});
}

// Looks up without inserting, so it can be const; a register not yet written reads 0.
std::uint32_t YonnPhy::sbusRegister(std::uint8_t receiver, std::uint8_t r) const {
    const auto it = sbus_.find(std::uint32_t(receiver) << 8 | r);
    return it != sbus_.end() ? it->second : 0;
}

std::uint32_t YonnPhy::sbusRead(std::uint8_t receiver, std::uint8_t r) {
    return sbusRegister(receiver, r);
}

void YonnPhy::sbusWrite(std::uint8_t receiver, std::uint8_t r, std::uint32_t value) {
    std::uint32_t& stored = sbus_[std::uint32_t(receiver) << 8 | r];
    // The old value lets the IMEM bits below act on their rising edge. A repeated write with the
    // bit still set then does not throw away the units loaded so far.
    const std::uint32_t old = stored;
    stored = value;
    if (receiver == kSbusMaster) {
        switch (r) {
        case kMasterControl:
            if (value & kMasterReset)
                master_.running = false;
            // Opening the IMEM discards the earlier image, but version, build and CRC state stay
            // as they were until startSpico() judges the new one.
            if ((value & kMasterImem) && !(old & kMasterImem)) {
                master_.imem.clear();
                master_.loading = true;
                master_.fresh = true;
            } else if (!(value & kMasterImem)) {
                master_.loading = false;
            }
            // A start needs a stopped processor, so the host has to reset it first; otherwise a
            // new image stays unchecked and the old version is still reported. Typical control
            // writes are 0x080 (stop), 0x200 (open), the burst, then 0x100, which closes the IMEM
            // and starts the program in one write.
            if ((value & kMasterRunBit) && !(value & kMasterReset) && !(value & kMasterImem) &&
                !master_.running)
                startSpico(master_);
            break;
        // Unlike the SerDes port, this one also needs the burst bit in register 3. Without it the
        // value only lands in storage and is missing from the image.
        case kMasterData:
            if (master_.loading && (sbusRegister(kSbusMaster, kMasterBurst) & kMasterBurstBit))
                master_.imem.push_back(value);
            break;
        case kMasterRun: {
            if (value != 1)
                break;
            // A request of 0x00000002 asks for the CRC check and leaves 0x00010000 in the result
            // register when it was good. The answer is in the upper half, so bit 15, the busy bit,
            // is clear.
            const std::uint32_t request = sbusRegister(kSbusMaster, kMasterRequest);
            // A stopped processor never answers: the result stays busy.
            if (interruptStuck || !master_.running)
                sbus_[std::uint32_t(kSbusMaster) << 8 | kMasterResult] = kMasterBusy;
            else
                sbus_[std::uint32_t(kSbusMaster) << 8 | kMasterResult] =
                    std::uint32_t(masterInterrupt(std::uint16_t(request), std::uint16_t(request >> 16)))
                    << 16;
            break;
        }
        default:
            break;
        }
        return;
    }
    // One Spico stands for the SerDes processors of all lanes: a broadcast load or reset changes
    // what each lane answers.
    if (receiver == kSerDesBroadcast) {
        switch (r) {
        case kSerDesControl:
            if (value & kSerDesReset)
                serdes_.running = false;
            // The IMEM bit is in another register here, so `loading` is tested instead of `value`.
            // The host has to clear bit 30 of register 0 before it sets the run bit, or the start
            // is ignored.
            if ((value & kSerDesRunBit) && !(value & kSerDesReset) && !serdes_.loading && !serdes_.running)
                startSpico(serdes_);
            break;
        case kSerDesImem:
            if ((value & kSerDesBurstBit) && !(old & kSerDesBurstBit)) {
                serdes_.imem.clear();
                serdes_.loading = true;
                serdes_.fresh = true;
            } else if (!(value & kSerDesBurstBit)) {
                serdes_.loading = false;
            }
            break;
        case kSerDesData:
            if (serdes_.loading)
                serdes_.imem.push_back(value);
            break;
        default:
            break;
        }
        return;
    }
    // The write to the request register itself runs the interrupt; there is no separate run
    // register as on the master. Receiver 1 is lane 0. Writing 0x003C0000 asks for the CRC check
    // and gives 0 when good.
    if (receiver >= 1 && receiver <= kSerDesLanes && r == kSerDesRequest) {
        std::uint32_t& result = sbus_[std::uint32_t(receiver) << 8 | kSerDesResult];
        if (interruptStuck || !serdes_.running)
            result = kSerDesBusy;
        else
            result = serdesInterrupt(receiver - 1u, std::uint16_t(value >> 16), std::uint16_t(value));
    }
}

// Only the first start after a load runs the check; a later restart of the same image keeps its
// verdict and does not count in `loads`.
void YonnPhy::startSpico(Spico& spico) {
    spico.running = true;
    if (!spico.fresh)
        return;
    spico.fresh = false;
    ++spico.loads;
    const std::vector<std::uint32_t>& imem = spico.imem;
    // The size test must come first: it guards back() and the size - 1 on an empty image. Bits
    // 31:16 of the last unit are not compared.
    spico.crcGood =
        imem.size() >= 2 && (imem.back() & 0xFFFF) == SpicoCrc(std::span(imem.data(), imem.size() - 1));
    // A program that fails the check still counts as running. Its interrupts are answered, with
    // version 0, build 0 and the bad CRC code. A good image whose unit 0 is 0x00020105 has version
    // 0x0105 and build 0x0002.
    spico.version = spico.crcGood ? imem[0] & 0xFFFF : 0;
    spico.build = spico.crcGood ? imem[0] >> 16 : 0;
}

std::uint16_t YonnPhy::masterInterrupt(std::uint16_t code, std::uint16_t data) const {
    (void)data;
    switch (code) {
    case kMasterVersion:
        return std::uint16_t(master_.version);
    case kMasterBuild:
        return std::uint16_t(master_.build);
    case kMasterCrc:
        return master_.crcGood ? kMasterCrcGood : kMasterCrcBad;
    default:
        return 0;
    }
}

std::uint16_t YonnPhy::serdesInterrupt(unsigned lane, std::uint16_t code, std::uint16_t data) const {
    switch (code) {
    case kSerDesVersion:
        return std::uint16_t(serdes_.version);
    case kSerDesBuild:
        return std::uint16_t(serdes_.build);
    case kSerDesCrc:
        return serdes_.crcGood ? kSerDesCrcGood : kSerDesCrcBad;
    case kSerDesKrLog:
        return krLogValue(lane, data);
    default:
        return 0;
    }
}

std::uint16_t YonnPhy::krLogValue(unsigned lane, std::uint16_t selector) const {
    // The key holds the full 16-bit selector, so an override for one selector leaves its
    // neighbours computed.
    if (const auto it = krLog_.find(lane << 16 | selector); it != krLog_.end())
        return it->second;
    // Lane 2 with selector 0x0305 gives 0x05 + 2 + 3 = 0x0A, so the answer is 0x0A3D. Lane 1 with
    // selector 0x00FF wraps to 0x003D.
    const unsigned high = ((selector & 0xFF) + lane + ((selector >> 8) & 0xF)) & 0xFF;
    return std::uint16_t(high << 8 | kSerDesKrLog);
}

// ---- Kesh RAM ----------------------------------------------------------------------------------------

void YonnPhy::keshCommand(std::uint16_t command) {
    if (keshStuck)
        return;
    const std::uint16_t address = reg(kMmdVendor, kKeshAddress);
    const std::uint16_t control = reg(kMmdVendor, kKeshControl);
    // The RAM has 0x8000 words, so address 0x8001 reaches word 1. The address register itself is
    // not reduced: it counts on through 16 bits and goes from 0xFFFF to 0.
    const std::size_t index = address % kKeshWords;
    if (command == kKeshWriteOp) {
        const std::uint16_t word = reg(kMmdVendor, kKeshWrite);
        kesh_[index] = word;
        keshLast_ = word;
        keshLoaded_ = true;
        if (control & kKeshIncrementWrites)
            reg(kMmdVendor, kKeshAddress) = std::uint16_t(address + 1);
    } else if (command == kKeshReadOp) {
        reg(kMmdVendor, kKeshRead) = kesh_[index];
        if (control & kKeshIncrementReads)
            reg(kMmdVendor, kKeshAddress) = std::uint16_t(address + 1);
    }
}

// Word 0 is read live: once a word has been written and the PHY is out of reset, a new word 0
// shows at once, without a reset. Loading any word switches to the RAM, so word 0 reads 0 if only
// others were written.
std::uint16_t YonnPhy::keshVersion() const {
    return keshLoaded_ && keshRunning_ ? kesh_[0] : std::uint16_t(config_.keshVersion);
}

// ---- EEPROM --------------------------------------------------------------------------------------------

bool YonnPhy::eepromHeldByHost() const {
    // find() is used because reg() would insert an entry, which a const method cannot do.
    const auto it = regs_.find(Key(kMmdVendor, kEepromControl));
    return it != regs_.end() && (it->second & kEepromHostBit);
}

void YonnPhy::eepromCommand(std::uint16_t command) {
    // Once the time has passed a new command is accepted even if the host has not read the result;
    // that result is then lost.
    if (eepromBusy_ && now() < eepromDoneNs_)
        return; // the engine takes no command while one runs
    const std::uint16_t address = reg(kMmdVendor, kEepromAddress);
    eepromBusy_ = true;
    // The work below is done at once and only its result is held back until this time, also for a
    // refused operation. At the stuck address the time does not come, so later commands are
    // dropped until powerOn(), yet a write there still reaches the memory.
    eepromDoneNs_ = eepromStuckAt && *eepromStuckAt == address ? std::numeric_limits<std::uint64_t>::max()
                                                               : now() + config_.eepromOpNs;
    // The firmware keeps the I2C controller unless the host took it; with no part nothing answers.
    if (!config_.eepromPresent || !eepromHeldByHost() || address >= eeprom_.size()) {
        eepromPending_ = kEepromRefused << 8;
        return;
    }
    if (command & kEepromReadBit) {
        eepromPending_ = std::uint16_t(kEepromReadDone << 8 | eeprom_[address]);
        return;
    }
    const auto byte = std::uint8_t(reg(kMmdVendor, kEepromData));
    // The owner is asked before anything changes, so a refusal leaves the byte, eepromWrites and
    // the power cut count untouched.
    if (eepromMayChange_ && !eepromMayChange_()) {
        eepromPending_ = kEepromRefused << 8;
        return;
    }
    // Without power the command still completes with the write-done status; only the byte read
    // back tells the host that nothing was stored.
    if (PowerCut::Powered(cut_)) {
        eeprom_[address] = byte;
        eepromWrites.push_back(address);
        // Called after the byte is in place, so the owner sees the new contents.
        if (eepromChanged_)
            eepromChanged_();
        PowerCut::Cycled(cut_);
    }
    // The engine reads the byte back: after a power cut it shows what the part kept.
    eepromPending_ = std::uint16_t(kEepromWriteDone << 8 | eeprom_[address]);
}

std::uint16_t YonnPhy::eepromResult() {
    // Nothing runs in the background: the operation is completed by the first read of the result
    // at or after its end time.
    if (eepromBusy_ && now() >= eepromDoneNs_) {
        eepromBusy_ = false;
        eepromResult_ = eepromPending_;
    }
    // While busy the data bits still show the previous result: after 0x01A5 the register reads
    // 0x02A5 until the new result replaces it.
    return eepromBusy_ ? std::uint16_t(kEepromBusy << 8 | (eepromResult_ & 0xFF)) : eepromResult_;
}

// ---- Temperature, loopbacks, counters ----------------------------------------------------------------

bool YonnPhy::pmaLoopback() const {
    for (std::uint16_t r : kPmaLoopbackRegs) {
        // A register that was not written since power-on has no entry and counts as having its
        // loopback bit clear.
        const auto it = regs_.find(Key(kMmdPma, r));
        if (it == regs_.end() || !(it->second & kPmaLoopbackBit))
            return false;
    }
    return true;
}

bool YonnPhy::pcsLoopback() const {
    for (std::uint16_t r : kPcsLoopbackRegs) {
        const auto it = regs_.find(Key(kMmdPcs, r));
        if (it == regs_.end() || !(it->second & kPcsLoopbackBit))
            return false;
    }
    return true;
}

bool YonnPhy::lineLoopback() const {
    const auto it = regs_.find(Key(kMmdPcs, kLineLoopback));
    // All four bits 15:12 are needed; 0x7000 is not a line loopback.
    return it != regs_.end() && (it->second & kLineLoopbackBits) == kLineLoopbackBits;
}

// The time is taken only when the last of the four bits goes in. Rewriting a register with its bit
// still set does not restart the wait, while clearing one bit drops the link at once.
void YonnPhy::pmaChanged() {
    if (!pmaLoopback())
        pmaSinceNs_.reset();
    else if (!pmaSinceNs_)
        pmaSinceNs_ = now();
}

bool YonnPhy::linkUp() const {
    return pmaSinceNs_ && now() >= *pmaSinceNs_ + config_.pmaLinkNs;
}

// A write of 0x0041 to bank 0xA010 zeroes 0xA021 to 0xA029 and stores 0x0001, so the host sees the
// clear bit gone. With counterBankStuck the bit stays set and the counters keep their values.
void YonnPhy::counterBankWritten(std::uint32_t mmd, std::uint16_t bank, std::uint16_t value) {
    if (counterBankStuck) {
        reg(mmd, bank) = value;
        return;
    }
    for (std::uint16_t i = 0; i < kBankCounters; ++i)
        reg(mmd, std::uint16_t(bank + kBankFirstCounter + i)) = 0;
    reg(mmd, bank) = std::uint16_t(value & ~kBankClear);
}

// 0x000123456789 is stored as 0x6789, 0x2345, 0x0001 from r upwards; bits above 47 are dropped.
void YonnPhy::setCounter48(std::uint32_t mmd, std::uint16_t r, std::uint64_t value) {
    for (unsigned i = 0; i < 3; ++i)
        reg(mmd, std::uint16_t(r + i)) = std::uint16_t(value >> (16 * i));
}

} // namespace hwasim::common
