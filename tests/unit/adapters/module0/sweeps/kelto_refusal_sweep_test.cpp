// The gigabit family's multi-transaction operations with each device transaction refused in turn (an NVM
// word cycle, a serial EEPROM program, a flash cycle, a semaphore grant, a firmware command, a mailbox
// message): every one either succeeds with the clean run's end state or fails with the NVM, the semaphores
// and the library's records as before, and a retry without the refusal ends where the clean run did. And
// with the device gone from the bus at each of them in turn, every operation fails in bounded time.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "device_api2.h"
#include "family_boards.h"
#include "gbe/gbe_g109_model.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_hub_model.h"
#include "gbe/gbe_mac.h"
#include "hwastatus.h"
#include "../kelto_fixture.h"
#include "module0/kelto_hubflash.h"
#include "nvm_integrity.h"
#include "refusal_sweep.h"
#include "sweep_checks.h"

namespace keltorefusal {
namespace {

using hwasim::common::LoggedTransaction;
using hwasim::common::Transaction;
using keltotest::KeltoTest;

template <typename Bytes> std::size_t HashOf(const Bytes& bytes) {
    std::size_t h = 1469598103934665603ull;
    for (auto b : bytes) {
        h = (h ^ static_cast<std::size_t>(b)) * 1099511628211ull;
    }
    return h;
}

// The target board's hub, and the generation before it.
constexpr u16 kHubDevice = 0xC93E;
constexpr u16 kG122HubDevice = 0xC934;

// One board of the sweep: the model at the target's address with its keys.
struct SweptBoard {
    const char* name;
    const char* model;
    const char* keys;
    // The hub without a valid flash descriptor: its flash goes through software-sequenced cycles on the
    // platform's SPI part.
    bool swseq = false;
    // The hub's LAN device id (the hub generations the library tells apart).
    u16 hubDevice = kHubDevice;
};

constexpr SweptBoard kG102{"g102", "gbe-legacy", "chip = \"g102\""};
constexpr SweptBoard kG109{"g109", "gbe-g109", "chip = \"g109\""};
constexpr SweptBoard kG114{"g114", "gbe-g114", ""};
constexpr SweptBoard kG123{"g123", "gbe-hub", ""};
constexpr SweptBoard kG123SwSeq{"g123swseq", "gbe-hub", "", true};
constexpr SweptBoard kG126{"g126", "gbe-g124", "chip = \"g126\""};
constexpr SweptBoard kG129{"g129", "gbe-g129", "chip = \"g129\""};
constexpr SweptBoard kG131{"g131", "gbe-g129", "chip = \"g131\""};
constexpr SweptBoard kG122{"g122", "gbe-hub", "", false, kG122HubDevice};
// The g111 and g112 with their NVM on the Ristan flash, bit-banged through FLA.
constexpr SweptBoard kG111Ristan{"g111ristan", "gbe-g109", "chip = \"g111\"\nnvm_part = \"flash\""};
constexpr SweptBoard kG112Ristan{"g112ristan", "gbe-g109", "chip = \"g112\"\nnvm_part = \"flash\""};

// A word of the default images no record uses.
constexpr u32 kFreeWord = 0x2C;

using Op = std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)>;

// One row of the sweep: a board, an operation on it, what prepares it and what undoes it.
struct SweptOperation {
    SweptBoard board;
    const char* name;
    Op run;
    Op prepare = {}; // may be empty
    Op undo = {};    // may be empty
    // A step the operation cannot take back (an erase before the program that follows it): a refusal
    // after it may leave the state moved on, which the next run completes.
    bool progresses = false;
    // Swept off the bus too.
    bool offBus = true;
    // A failed run may leave the NVM moved on instead of as before, as long as it verifies and keeps the
    // board's address (a bank written before the commit that retires the other).
    bool verifiesOnFailure = false;
    // What a step that cannot be taken back is on the platform's part: the state may move on only once one
    // of these went before the refused transaction.
    Transaction landsWith = Transaction::FlashErase;
    // Refuse only the first and last kSampledEnds transactions and every sampleEvery-th between them (1:
    // every one): a row whose path another board's row sweeps whole.
    std::size_t sampleEvery = 1;
};

constexpr std::size_t kSampledEnds = 8;

void PrintTo(const SweptOperation& op, std::ostream* out) {
    *out << op.board.name << " " << op.name;
}

HWA_STATUS WriteWord(HWA_ADAPTER_HANDLE h) {
    return HwaWriteEeprom16(h, kFreeWord, 0x5AA5);
}

HWA_STATUS UpdateChecksum(HWA_ADAPTER_HANDLE h) {
    return HwaUpdateEepromChecksum(h);
}

HWA_STATUS SetMac(HWA_ADAPTER_HANDLE h) {
    u8 mac[6] = {0x00, 0xAA, 0x00, 0x12, 0x34, 0x56};
    return HwaWriteMacAddressToEeprom(h, 0, mac);
}

HWA_STATUS SetMacCommitted(HWA_ADAPTER_HANDLE h) {
    const HWA_STATUS status = SetMac(h);
    return status != HWA_SUCCESS ? status : HwaUpdateEepromChecksum(h);
}

HWA_STATUS Acquire(HWA_ADAPTER_HANDLE h) {
    return HwaAcquireFlashOwnership(h, TRUE);
}

HWA_STATUS Release(HWA_ADAPTER_HANDLE h) {
    return HwaReleaseFlashOwnership(h);
}

// The hub's first bank (retired once a commit moved the NVM to the second) and a place far up in the
// g129's and the g131's flash, away from their banks and modules (the g131's free area reaches 0x11B000).
// The hub's flash takes no writes but the NVM's own.
constexpr u32 kHubFirstBank = 0x0000;
constexpr u32 kG129FreeFlash = 0x100000;
constexpr u32 kG131FreeFlash = 0x180000;
constexpr u32 kSectorBytes = 0x1000;
// A sector of the Ristan part past the NVM's two copies (its first 8 KiB), which the board fills.
constexpr u32 kRistanSector = 0x8000;

HWA_STATUS EraseHubRetiredBank(HWA_ADAPTER_HANDLE h) {
    return HwaEraseFlashRegion(h, kHubFirstBank, kSectorBytes);
}

// Two sectors of the platform's SPI part past the LAN region (which the board fills), and an erased dword
// past them.
constexpr u32 kSwSeqRegion = 0x20000;
constexpr u32 kSwSeqRegionBytes = 2 * kSectorBytes;
constexpr u32 kSwSeqErasedDword = kSwSeqRegion + kSwSeqRegionBytes;
// The LAN region's two banks.
constexpr u32 kLanBytes = 2 * kSectorBytes;

HWA_STATUS EraseSwSeqRegion(HWA_ADAPTER_HANDLE h) {
    return HwaEraseFlashRegion(h, kSwSeqRegion, kSwSeqRegionBytes);
}

HWA_STATUS WriteSwSeqDword(HWA_ADAPTER_HANDLE h) {
    return HwaWriteFlash32(h, kSwSeqErasedDword, 0x12345678);
}

std::vector<u8> RegionBytes() {
    std::vector<u8> bytes(0x100);
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<u8>(i * 7 + 3);
    }
    return bytes;
}

// Not sector-aligned, so that the sector's other bytes must come back around it.
template <u32 Sector> HWA_STATUS WriteRegionIn(HWA_ADAPTER_HANDLE h) {
    std::vector<u8> bytes = RegionBytes();
    return HwaWriteFlashRegion(h, bytes.data(), static_cast<u32>(bytes.size()), Sector + 0x80, NULL);
}

template <u32 Sector> HWA_STATUS FillSector(HWA_ADAPTER_HANDLE h) {
    std::vector<u8> bytes(kSectorBytes, 0x5A);
    return HwaWriteFlashRegion(h, bytes.data(), kSectorBytes, Sector, NULL);
}

template <u32 Sector> HWA_STATUS EraseSector(HWA_ADAPTER_HANDLE h) {
    return HwaEraseFlashRegion(h, Sector, kSectorBytes);
}

// The board's image with another address and a changed free word, written keeping the board's address.
HWA_STATUS WriteImageKeepingAddresses(HWA_ADAPTER_HANDLE h) {
    u32 words = 0;
    HWA_STATUS status = HwaGetEepromSize(h, &words);
    std::vector<u16> image(words);
    for (u32 i = 0; i < words && status == HWA_SUCCESS; i++) {
        status = HwaReadEeprom16(h, i, &image[i]);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    image[0] ^= 0x0200;
    image[kFreeWord] ^= 0x00FF;
    return HwaWriteEepromImage(h, image.data(), words, FALSE, NULL);
}

// The software-sequenced busy waits poll every microsecond, thousands of times for an erase: in a run of
// more than kSweptWhole transactions the sweep takes, of each run of polls, the first, the last and every
// kPollStride-th, and every other transaction.
constexpr std::size_t kSweptWhole = 1000;
constexpr std::size_t kPollStride = 64;

bool SampledPoll(std::size_t k, std::size_t, const std::vector<LoggedTransaction>& clean) {
    if (clean.size() <= kSweptWhole) {
        return true;
    }
    auto poll = [&](std::size_t i) { return i >= 1 && i <= clean.size() && clean[i - 1].kind == Transaction::Poll; };
    if (!poll(k) || !poll(k - 1) || !poll(k + 1)) {
        return true;
    }
    std::size_t first = k;
    while (poll(first - 1)) {
        first--;
    }
    return (k - first) % kPollStride == 0;
}

const std::vector<SweptOperation>& Operations() {
    static const std::vector<SweptOperation> kOperations = {
        {kG102, "EepromWordWrite", WriteWord},
        {kG102, "ChecksumUpdate", UpdateChecksum, WriteWord},
        {kG102, "MacAddressSet", SetMac},
        {kG109, "EepromWordWrite", WriteWord},
        {kG109, "ChecksumUpdate", UpdateChecksum, WriteWord},
        {kG109, "MacAddressSet", SetMac},
        {kG114, "EepromWordWrite", WriteWord},
        {kG114, "ChecksumUpdate", UpdateChecksum, WriteWord},
        {kG114, "MacAddressSet", SetMac},
        // The hub's words go to the library's shadow RAM; the checksum update commits them to the flash.
        {kG123, "ChecksumUpdate", UpdateChecksum, WriteWord},
        {kG123, "MacAddressSetCommitted", SetMacCommitted},
        {kG123, "RetiredBankErase", EraseHubRetiredBank, SetMacCommitted},
        {kG123, "ImageWriteKeepingAddresses", WriteImageKeepingAddresses, {}, {}, false, true, true},
        // Without a valid descriptor: the region erase and a write on the platform's part, every
        // software-sequenced cycle refused in turn. An erased sector cannot be put back, nor a programmed
        // byte taken back but by an erase.
        {kG123SwSeq, "FlashRegionErase", EraseSwSeqRegion, {}, {}, true},
        {kG123SwSeq, "FlashWrite", WriteSwSeqDword, {}, {}, true, true, false, Transaction::FlashProgram},
        {kG126, "EepromWordWrite", WriteWord},
        {kG126, "ChecksumUpdate", UpdateChecksum, WriteWord},
        {kG126, "MacAddressSet", SetMac},
        {kG129, "EepromWordWrite", WriteWord},
        // The shadow RAM committed to the flash.
        {kG129, "ChecksumUpdate", UpdateChecksum, WriteWord},
        {kG129, "MacAddressSet", SetMac},
        {kG129, "FlashOwnershipAcquire", Acquire, {}, Release},
        {kG129, "FlashOwnershipRelease", Release, Acquire},
        {kG129, "FlashRegionWrite", WriteRegionIn<kG129FreeFlash>, FillSector<kG129FreeFlash>},
        {kG129, "FlashRegionErase", EraseSector<kG129FreeFlash>, FillSector<kG129FreeFlash>},
        // The g129's region writer and engine, with the g131's module map deciding what is protected: sampled.
        {kG131, "FlashRegionWrite", WriteRegionIn<kG131FreeFlash>, FillSector<kG131FreeFlash>, {}, false, true,
         false, Transaction::FlashErase, 4},
        {kG131, "FlashRegionErase", EraseSector<kG131FreeFlash>, FillSector<kG131FreeFlash>},
        {kG122, "RetiredBankErase", EraseHubRetiredBank, SetMacCommitted},
        // The Ristan part takes no region writes: the board fills the sector its erase clears.
        {kG111Ristan, "FlashRegionErase", EraseSector<kRistanSector>},
        {kG112Ristan, "FlashRegionErase", EraseSector<kRistanSector>},
    };
    return kOperations;
}

class KeltoRefusalSweep : public KeltoTest, public testing::WithParamInterface<SweptOperation> {
  protected:
    bool BootBoard(const SweptBoard& b) {
        hub_ = std::string(b.model) == "gbe-hub";
        kestrup_test::BoardFunction port = TargetPort(b.model, b.keys);
        port.vendorId = 0x6E2B;
        port.classCode = 0x020000;
        if (std::string(b.model) == "gbe-hub") {
            port.deviceId = b.hubDevice;
            port.subsystemVendorId = 0x4D6B;
            port.subsystemId = 0xE6F1;
            port.revision = 0x03;
            port.nvm = hwasim::gbe::BuildHubImage({});
            port.nvmFile = "board.nvm";
        }
        Connect("refusals", port);
        if (Open() != HWA_SUCCESS) {
            return false;
        }
        swseq_ = b.swseq;
        if (b.swseq) {
            // The descriptor check installs the software-sequenced operations and sizes the part; the
            // region the rows erase holds data.
            for (u32 i = 0; i < 3; i++) {
                if (HwaReadEeprom16(handle_, i, &boardAddress_[i]) != HWA_SUCCESS) {
                    return false;
                }
            }
            if (HWA_STATUS st = _HwaKeltoSwSequencingIdentifyFlash(handle_); st != HWA_SUCCESS) {
                ADD_FAILURE() << "the platform's part is not identified: 0x" << std::hex << st;
                return false;
            }
            Hub().flashKnobs().descriptorValid = false;
            if (HWA_STATUS st = _HwaKeltoCheckFlashDescriptor(handle_); st != HWA_SUCCESS) {
                ADD_FAILURE() << "the descriptor check failed: 0x" << std::hex << st;
                return false;
            }
            std::span<u8> part = Hub().spi().memory();
            lanAtBoot_ = HashOf(part.subspan(hwasim::gbe::HubSpiSequencer::kLanBase, kLanBytes));
            std::fill(part.begin() + kSwSeqRegion, part.begin() + kSwSeqRegion + kSwSeqRegionBytes, u8{0x5A});
        }
        if (std::string(b.model) == "gbe-g109") {
            // The Ristan part's file holds data in the sector past the NVM's copies.
            auto& model = dynamic_cast<hwasim::gbe::GbeG109Model&>(Model());
            const std::vector<u8> fill(kSectorBytes, 0x5A);
            if (model.flashPart() && (!model.store().write(kRistanSector, fill.data(), fill.size()) ||
                                      !model.store().commit())) {
                ADD_FAILURE() << "the Ristan part's sector is not filled";
                return false;
            }
        }
        // The NVM file as the board commits it (a model writes its file at the first change), so that a
        // failed run that put back what it changed compares alike with the board before it.
        u16 word = 0;
        return hub_ || (HwaReadEeprom16(handle_, kFreeWord, &word) == HWA_SUCCESS &&
                        HwaWriteEeprom16(handle_, kFreeWord, static_cast<u16>(word ^ 1)) == HWA_SUCCESS &&
                        HwaWriteEeprom16(handle_, kFreeWord, word) == HWA_SUCCESS);
    }

    static hwasim::gbe::GbeMacModel& Model() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    }

    // What must not change: the NVM files as the board commits them, the semaphores the host takes, and
    // the library's view of the NVM (its size, and the hub's shadow RAM of words not yet committed).
    std::string State() {
        std::ostringstream o;
        for (const auto& [name, bytes] : kestrup_test::SnapshotNvm(session_.dir().string())) {
            o << name << " " << HashOf(bytes) << "\n";
        }
        hwasim::gbe::GbeMacModel& m = Model();
        if (swseq_) {
            o << "part " << HashOf(Hub().spi().memory()) << "\n";
        }
        o << "swsm " << (m.peek(hwasim::gbe::reg::kSwsm) & 3u) << " swflag "
          << (m.peek(hwasim::gbe::reg::kExtCnfCtrl) & hwasim::gbe::reg::kExtCnfSwFlag) << "\n";
        if (handle_ != nullptr) {
            const vesk_hw* hw = Hw();
            o << "nvm words " << hw->nvm.size_words << " type " << int(hw->nvm.type) << "\n";
            o << "shadow";
            for (u32 i = 0; hub_ && i < VESK_SHADOW_RAM_WORDS; i++) {
                const vesk_shadow_ram_entry& e = hw->chip_data.g116.nvm_shadow[i];
                if (e.modified) {
                    o << " " << i << ":" << e.value;
                }
            }
            o << "\n";
        }
        return o.str();
    }

    kestrup_test::RefusalSweep Sweep(const SweptOperation& op) {
        kestrup_test::RefusalSweep s;
        s.boot = [this, op] {
            if (!BootBoard(op.board)) {
                return false;
            }
            // Without a valid descriptor the NVM words do not read (the board read them before).
            for (u32 i = 0; i < 3 && !swseq_; i++) {
                if (HWA_STATUS st = HwaReadEeprom16(handle_, i, &boardAddress_[i]); st != HWA_SUCCESS) {
                    ADD_FAILURE() << "the address does not read: 0x" << std::hex << st;
                    return false;
                }
            }
            if (op.prepare && op.prepare(handle_) != HWA_SUCCESS) {
                ADD_FAILURE() << "the preparation failed";
                return false;
            }
            Model().refusals().clearLog();
            return true;
        };
        s.refusals = []() -> hwasim::common::Refusals& { return Model().refusals(); };
        s.state = [this] { return State(); };
        s.run = [this, op] { return op.run(handle_); };
        if (op.undo) {
            s.undo = [this, op] { return op.undo(handle_); };
        }
        if (op.verifiesOnFailure) {
            s.mayProgress = [this](std::size_t, const std::vector<LoggedTransaction>&) {
                return keltosweep::NvmVerifiesWithAddress(handle_, boardAddress_);
            };
            s.progressWhy = "the NVM moved on, verifying with the board's address";
        }
        if (op.board.swseq) {
            s.sample = SampledPoll;
        } else if (op.sampleEvery > 1) {
            s.sample = kestrup_test::SampleEndsAndEvery(kSampledEnds, op.sampleEvery);
        }
        if (op.progresses && op.board.swseq) {
            // The NVM words do not read without a valid descriptor: the LAN region must be the board's.
            // Only once an erase (a program) of the clean run went before the refused transaction.
            const Transaction landed = op.landsWith;
            s.mayProgress = [this, landed](std::size_t k, const std::vector<LoggedTransaction>& clean) {
                if (std::none_of(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(k - 1),
                                 [&](const LoggedTransaction& t) { return t.kind == landed; })) {
                    return false;
                }
                const std::span<u8> part = Hub().spi().memory();
                const u32 lan = hwasim::gbe::HubSpiSequencer::kLanBase;
                const bool kept = HashOf(part.subspan(lan, kLanBytes)) == lanAtBoot_;
                EXPECT_TRUE(kept) << "the failed run changed the LAN region";
                return kept;
            };
            s.progressWhy = "a sector erased or a byte programmed, the LAN region as it was";
        } else if (op.progresses) {
            s.mayProgress = [](std::size_t, const std::vector<LoggedTransaction>&) { return true; };
            s.progressWhy = "an erase the program after it completes";
        }
        return s;
    }

    bool hub_ = false;
    bool swseq_ = false;
    std::size_t lanAtBoot_ = 0; // the LAN region's bytes in the platform's part, as the board came up
    u16 boardAddress_[3] = {}; // the address words as the board came up with them
};

TEST_P(KeltoRefusalSweep, EveryRefusedTransactionFailsCleanlyOrIsAbsorbed) {
    const kestrup_test::RefusalSweepResult r = kestrup_test::RunRefusalSweep(Sweep(GetParam()));
    std::printf("  %s %s: %zu transactions, %zu swept, %zu refusals absorbed, %zu failed\n",
                GetParam().board.name, GetParam().name, r.transactions, r.swept, r.absorbed, r.failed);
}

// The device gone from the bus at each transaction of the clean run in turn: the operation fails, and
// in bounded virtual time.
TEST_P(KeltoRefusalSweep, ADeviceGoneFromTheBusFailsTheOperationInBoundedTime) {
    if (!GetParam().offBus) {
        GTEST_SKIP() << "not swept off the bus yet";
    }
    kestrup_test::RunOffBusSweepInBoundedTime(Sweep(GetParam()), keltosweep::kOffBusBoundUs);
}

INSTANTIATE_TEST_SUITE_P(Operations, KeltoRefusalSweep, testing::ValuesIn(Operations()),
                         [](const testing::TestParamInfo<SweptOperation>& info) {
                             std::string name = std::string(info.param.board.name) + "_" + info.param.name;
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace keltorefusal
