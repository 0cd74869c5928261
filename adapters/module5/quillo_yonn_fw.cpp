// The Yonn PHY's firmware: SBus bridge, SPICO interrupts, microcode and Kesh uploads, versions and reset
// (quillo_yonn_fw.h).
#include "quillo_yonn_fw.h"

#include <cstring>
#include <iterator>

#include "device_api.h"
#include "device_api2.h"
#include "extphy/phy_version.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_flash_layout.h"
#include "shared/quillo_regs.h"
#include "winnt_wdm/library/winlibraryos_i.h"

// clang-format off
const QUILLO_YONN_SBUS_INTERRUPT _HwaQuilloYonnSbusInterrupts[QUILLO_YONN_INT_COUNT] = {
    {QUILLO_YONN_TARGET_SERDES,      0x3C0000u, 0xFF, 0x00}, // SerDes CRC check
    {QUILLO_YONN_TARGET_SERDES,      0x3D0000u, 0xFF, 0x3D}, // KR training log value
    {QUILLO_YONN_TARGET_SERDES,      0x000000u, 0x00, 0x00}, // SerDes version
    {QUILLO_YONN_TARGET_SERDES,      0x3F0000u, 0x00, 0x00}, // SerDes build
    {QUILLO_YONN_TARGET_SBUS_MASTER, 0x000000u, 0x00, 0x00}, // SBus master version
    {QUILLO_YONN_TARGET_SBUS_MASTER, 0x000001u, 0x00, 0x00}, // SBus master build
    {QUILLO_YONN_TARGET_SBUS_MASTER, 0x000002u, 0x00, 0x00}, // SBus master CRC check
};
// clang-format on

namespace {

constexpr HWA_DEBUG_MASK kMessages = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// The bridge's and the SPICO result's busy polls: 20 reads, 100 µs apart.
constexpr u32 kBusyPolls = 20;
// One such loop therefore waits about 2 ms at most, plus the time of its register reads.
constexpr u32 kBusyPollUs = 100;
// Progress is told every this many units or words.
constexpr u32 kProgressStep = 200;
// The Kesh program is given this long after the reset is released before its last word is read back.
constexpr u32 kKeshSettleMs = 100;

// The SPICO result registers' busy bits and where the data half sits.
constexpr u32 kMasterResultBusy = 0x8000u;   // in the low half
constexpr u32 kSerDesResultBusy = 0x10000u;  // bit 0 of the high half
constexpr u32 kMasterRequestDataShift = 16u; // the master takes its data in the high half
constexpr u32 kMasterCrcGood = 1u;
// Burst upload targets: the SBus address the data port sits at.
constexpr u16 kMasterBurstAddress =
    QUILLO_YONN_SBUS_MASTER << QUILLO_YONN_SBUS_RECEIVER_SHIFT | QUILLO_YONN_MASTER_BURST_DATA;
constexpr u16 kSerDesBurstAddress =
    QUILLO_YONN_SBUS_SERDES_BROADCAST << QUILLO_YONN_SBUS_RECEIVER_SHIFT | QUILLO_YONN_SERDES_BURST_DATA;
// Header words of a ucode module: length, type and a reserved word for the SPICO programs; length and
// type for the Kesh program. The three module pointers follow the buffer's first word.
constexpr u32 kSpicoHeaderWords = 3;
constexpr u32 kKeshHeaderWords = 2;
constexpr u32 kBufferHeaderBytes = 8;

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", name);
}

// Lets a failing access print its message and return its status in one statement. The text goes
// through "%s", so a percent sign in it would not be taken as a format.
HWA_STATUS Fail(HWA_STATUS status, const char* message) {
    HwaMaskedDebugPrint(kMessages, "%s", message);
    return status;
}

HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u16 reg, u16* value) {
    return HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, reg, value);
}
HWA_STATUS Write(HWA_ADAPTER_HANDLE handle, u16 reg, u16 value) {
    return HwaWritePhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, reg, value);
}

// Words of a caller's byte buffer, which need not be aligned for 16-bit or 32-bit access.
u16 WordAt(const u8* bytes, u32 index) {
    // Copying byte by byte avoids a misaligned access, and the word comes out in the host's byte
    // order, just as a u16 load would give it.
    u16 word = 0;
    std::memcpy(&word, bytes + 2 * (size_t)index, sizeof(word));
    return word;
}
// The first word is the low half: the words 0x5678, 0x1234 make the unit 0x12345678.
u32 UnitAt(const u8* bytes, u32 index) {
    return (u32)WordAt(bytes, 2 * index) | (u32)WordAt(bytes, 2 * index + 1) << 16;
}

// Called before the unit is sent, so the figure is the share already done: index 200 of 1000
// reports 20, and the last call stays below 100. With a total of 0 the callers' loops do not run,
// so nothing is divided by it.
void Tell(HWA_PROGRESS_CALLBACK progress, u32 index, u32 total) {
    if (progress != NULL && index % kProgressStep == 0) {
        progress((u64)index * 100 / total);
    }
}

// The receiver sits above the register number in one 16-bit address. The two burst address
// constants are built by the same formula and must change along with it.
u16 SbusAddress(u8 receiver, u8 reg) {
    return (u16)(receiver << QUILLO_YONN_SBUS_RECEIVER_SHIFT | reg);
}

// Module `type`'s payload in a firmware buffer of `words` 16-bit words: its first word's index and its
// word count. Every index is checked against the buffer before it is read.
HWA_STATUS LocateModule(const u8* bytes, u32 size, u32 type, u32* first, u32* count) {
    // The type is used as a word index below, so it is limited to the module types first.
    if (type < QUILLO_YONN_MODULE_SBUS_MASTER || type > QUILLO_YONN_MODULE_KESH) {
        return HWA_PARAMETER_INVALID;
    }
    // Eight bytes hold the first word and the three module pointers, so the pointer read below
    // stays inside the buffer.
    if (size < kBufferHeaderBytes) {
        return HWA_FLASH_IMAGE_BAD;
    }
    const u32 words = size / 2;
    // A pointer counts from its own position. With type 2 and a pointer word of 16 the header is
    // at word 18; if the length there is 100 and the header takes 3 words, the payload starts at
    // word 21 and has 97 words. The sum is kept to 16 bits before it is compared with the buffer's
    // end.
    const u32 header = (u16)(WordAt(bytes, type) + type);
    if (header >= words) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // The length counts 16-bit words and includes the module's own header.
    const u32 length = WordAt(bytes, header);
    const u32 headerWords = type == QUILLO_YONN_MODULE_KESH ? kKeshHeaderWords : kSpicoHeaderWords;
    // A length below its own header would wrap the payload count to nearly 64 Ki words.
    if (length < headerWords || header + length > words) {
        return HWA_FLASH_IMAGE_BAD;
    }
    *first = header + headerWords;
    *count = length - headerWords;
    return HWA_SUCCESS;
}

// One SBus register write of a burst upload's preparation or finish, and what a failure of it prints.
struct SbusStep {
    u8 receiver;
    u8 reg;
    u32 value;
    const char* failure;
};

// The SBus master: SPICO stopped and its instruction memory opened for the burst; afterwards the memory
// closed, ECC on and SPICO running again.
constexpr SbusStep kMasterPrepare[] = {
    {QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_CONTROL, QUILLO_YONN_MASTER_CONTROL_SPICO_RESET,
     "Can't disable SPICO for SBus.\n"},
    {QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_CONTROL, QUILLO_YONN_MASTER_CONTROL_IMEM_OPEN,
     "Can't enable IMEM for SBus.\n"},
    {QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_BURST, QUILLO_YONN_MASTER_BURST_ON,
     "Can't set burst upload for SBus.\n"},
};
constexpr SbusStep kMasterFinish[] = {
    {QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_CONTROL, QUILLO_YONN_MASTER_CONTROL_IMEM_CLOSE,
     "Can't clear IMEM for SBus.\n"},
    {QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_ECC, QUILLO_YONN_ECC_ON, "Can't turn on ECC for SBus.\n"},
    {QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_CONTROL, QUILLO_YONN_MASTER_CONTROL_SPICO_RUN,
     "Can't enable SPICO for SBus.\n"},
};
// The SerDes, through the broadcast receiver, the same way, with its core interrupt enabled at the end.
constexpr SbusStep kSerDesPrepare[] = {
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_CONTROL, QUILLO_YONN_SERDES_CONTROL_SPICO_RESET,
     "Can't disable SPICO for SerDes.\n"},
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_CONTROL, QUILLO_YONN_SERDES_CONTROL_SPICO_HALT,
     "Can't clear SPICO reset for SerDes.\n"},
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_BURST, QUILLO_YONN_SERDES_BURST_ON,
     "Can't set burst IMEM upload for SerDes.\n"},
};
constexpr SbusStep kSerDesFinish[] = {
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_BURST, 0, "Can't clear IMEM for SerDes.\n"},
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_ECC, QUILLO_YONN_ECC_ON,
     "Can't turn on ECC for SerDes.\n"},
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_CONTROL, QUILLO_YONN_SERDES_CONTROL_SPICO_RUN,
     "Can't enable SPICO for SerDes.\n"},
    {QUILLO_YONN_SBUS_SERDES_BROADCAST, QUILLO_YONN_SERDES_CORE_INTERRUPT, 0,
     "Can't enable core interrupt for SerDes.\n"},
};

// How each burst target is prepared, addressed and finished, and how its CRC check is asked for.
struct BurstTarget {
    const SbusStep* prepare;
    u32 prepareCount;
    u16 burstAddress;
    const SbusStep* finish;
    u32 finishCount;
    // The receiver asked for the CRC result. For the SerDes this is the first lane and not the
    // broadcast receiver the program was sent to, because an answer has to be read back from one
    // receiver.
    u8 crcReceiver;
    // An index into _HwaQuilloYonnSbusInterrupts, so the order of that table must match the
    // QUILLO_YONN_INT_ constants.
    u32 crcEntry;
    const char* crcFailure;
};
constexpr BurstTarget kMasterTarget = {
    kMasterPrepare,
    (u32)std::size(kMasterPrepare),
    kMasterBurstAddress,
    kMasterFinish,
    (u32)std::size(kMasterFinish),
    QUILLO_YONN_SBUS_MASTER,
    QUILLO_YONN_INT_MASTER_CRC,
    "Can't read data delivered by interrupt for SBus.\n",
};
constexpr BurstTarget kSerDesTarget = {
    kSerDesPrepare,
    (u32)std::size(kSerDesPrepare),
    kSerDesBurstAddress,
    kSerDesFinish,
    (u32)std::size(kSerDesFinish),
    QUILLO_YONN_SBUS_SERDES_FIRST_LANE,
    QUILLO_YONN_INT_SERDES_CRC,
    // The entry demands a low byte of 0: a failed CRC check fails the interrupt itself.
    "Can't read data deilvered by interrupt for SerDes.\n",
};

// Runs the steps in array order and stops at the first failure, printing that step's own message;
// steps already done are not undone.
HWA_STATUS RunSteps(HWA_ADAPTER_HANDLE handle, const SbusStep* steps, u32 count) {
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status =
            _HwaQuilloYonnSbusWrite(handle, steps[i].receiver, steps[i].reg, steps[i].value);
        if (status != HWA_SUCCESS) {
            return Fail(status, steps[i].failure);
        }
    }
    return HWA_SUCCESS;
}

// Burst upload of `words` 16-bit words at `bytes` (pairs of them as 32-bit units).
HWA_STATUS UploadIndirect(HWA_ADAPTER_HANDLE handle, u32 type, const u8* bytes, u32 words,
                          HWA_PROGRESS_CALLBACK progress) {
    Entering("_HwaQuilloYonnUploadFirmwareIndirect");
    const bool master = type == QUILLO_YONN_MODULE_SBUS_MASTER;
    // Stays like this for a type that is neither the SBus master nor the SerDes, so such a type
    // fails below before any register is touched.
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    if (master || type == QUILLO_YONN_MODULE_SERDES) {
        const BurstTarget& target = master ? kMasterTarget : kSerDesTarget;
        status = RunSteps(handle, target.prepare, target.prepareCount);
    }
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't configure indirect FW upload for module.\n");
    }
    // Only the two burst types get this far, so "not the master" safely means the SerDes here.
    const BurstTarget& target = master ? kMasterTarget : kSerDesTarget;

    // The command and the address are loaded once and then serve each unit of the burst. They must
    // be set after the preparation steps, which leave the address of their last register behind,
    // and no other SBus access may come between the units.
    if ((status = Write(handle, QUILLO_YONN_SBUS_COMMAND, QUILLO_YONN_SBUS_COMMAND_WRITE)) != HWA_SUCCESS) {
        return Fail(status, "Can't set write operation.\n");
    }
    if ((status = Write(handle, QUILLO_YONN_SBUS_ADDRESS, target.burstAddress)) != HWA_SUCCESS) {
        return Fail(status, "Can't set device address for write.\n");
    }
    // An odd last word has no partner to make a unit with and is not sent.
    const u32 units = words / 2;
    for (u32 i = 0; i < units; i++) {
        Tell(progress, i, units);
        // Each call hands over one unit and runs the bridge; the data port takes the units one
        // after another at the same address.
        status = _HwaQuilloYonnSbusWriteData(handle, UnitAt(bytes, i));
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't burst write data.\n");
        }
    }

    // The finishing steps must come before the CRC check, since the check is an interrupt that the
    // SPICO itself answers, and it runs again only after them.
    status = RunSteps(handle, target.finish, target.finishCount);
    if (status == HWA_SUCCESS) {
        u16 crc = 0;
        status = _HwaQuilloYonnSbusInterrupt(handle, target.crcReceiver,
                                             &_HwaQuilloYonnSbusInterrupts[target.crcEntry], 0, &crc);
        if (status != HWA_SUCCESS) {
            // The master's table entry has a result mask of 0, so its interrupt accepts whatever
            // comes back and the value must be compared here. The SerDes entry demands its result
            // itself, which is why only the master is tested.
            HwaMaskedDebugPrint(kMessages, "%s", target.crcFailure);
        } else if (master && crc != kMasterCrcGood) {
            HwaMaskedDebugPrint(kMessages, "CRC check failed for SBus.\n");
            status = HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't restore previous configuration.\n");
    }
    return status;
}

// The Kesh upload of `count` words at `bytes`.
HWA_STATUS UploadKesh(HWA_ADAPTER_HANDLE handle, const u8* bytes, u32 count, u8 reset,
                      HWA_PROGRESS_CALLBACK progress) {
    Entering("_HwaQuilloYonnUploadKeshFirmware");
    if (bytes == NULL || count == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // More words than the RAM has would run past its end, so the image is refused before the PHY
    // is reset.
    if (count > QUILLO_YONN_KESH_WORDS) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // Kept for the comparison at the end, which is how the load is checked.
    const u16 lastWord = WordAt(bytes, count - 1);
    HWA_STATUS status = HWA_SUCCESS;
    // Flags 5 request reset bits 0 and 2. Without `reset` the caller is responsible for the PHY's
    // reset state, and this function neither sets nor releases it.
    if (reset == 1 && (status = _HwaQuilloYonnResetPhyEx(handle, 5)) != HWA_SUCCESS) {
        return Fail(status, "Can't reset YONN.\n");
    }
    u16 control = 0;
    // Auto-increment lets the loop set the address just once: each write command moves on to the
    // next word. The bit is added to the word read, so the other control bits stay.
    if ((status = Read(handle, QUILLO_YONN_KESH_CONTROL, &control)) != HWA_SUCCESS ||
        (status = Write(handle, QUILLO_YONN_KESH_CONTROL,
                        (u16)(control | QUILLO_YONN_KESH_CONTROL_WRITE_INCREMENT))) != HWA_SUCCESS) {
        return Fail(status, "Can't set auto incrementation.\n");
    }
    if ((status = Write(handle, QUILLO_YONN_KESH_ADDRESS, 0)) != HWA_SUCCESS) {
        return Fail(status, "Can't set starting address in PHY KESH RAM.\n");
    }
    // The load has its own status, so that the reset release and the read-back after the loop
    // cannot cover up its failure.
    HWA_STATUS loaded = HWA_SUCCESS;
    for (u32 i = 0; i < count; i++) {
        loaded = Write(handle, QUILLO_YONN_KESH_WRITE_DATA, WordAt(bytes, i));
        if (loaded != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't write data to KESH RAM, address %#X.\n", i);
            break;
        }
        // The data register only holds the word; this command puts it into the RAM and waits until
        // that is done, so the next word cannot overwrite it too early.
        loaded = _HwaQuilloYonnKeshCommand(handle, QUILLO_YONN_KESH_COMMAND_WRITE);
        if (loaded != HWA_SUCCESS) {
            break;
        }
        Tell(progress, i, count);
    }
    // The PHY is let out of reset whatever the load did, so that it is not left held.
    if (reset == 1 &&
        (status = Write(handle, QUILLO_YONN_RESET_CONTROL, QUILLO_YONN_RESET_RELEASE)) != HWA_SUCCESS) {
        return status;
    }
    HwaDelayMilliseconds(kKeshSettleMs);
    u16 taken = 0;
    // Read after the pause even when the load failed; in that case the load's own failure is
    // returned and this value is not used.
    status = Read(handle, QUILLO_YONN_KESH_LAST_WORD, &taken);
    if (loaded != HWA_SUCCESS) {
        return loaded;
    }
    // The RAM's last word must be the image's: anything else is a load that did not arrive whole.
    if (status == HWA_SUCCESS && taken != lastWord) {
        HwaMaskedDebugPrint(kMessages, "KESH RAM took 0x%04X as its last word, the image has 0x%04X.\n",
                            (u32)taken, (u32)lastWord);
        status = HWA_IO_FAILURE;
    }
    return status;
}

// Version and build through two interrupts of the table on `receiver`.
HWA_STATUS VersionPair(HWA_ADAPTER_HANDLE handle, u8 receiver, u32 versionEntry, u32 buildEntry, u16* version,
                       u16* build, const char* versionMessage, const char* buildMessage) {
    // Both outputs are required. If the second interrupt fails, `*version` has already been filled
    // while `*build` may not be, so callers must go by the status.
    if (version == NULL || build == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloYonnSbusInterrupt(handle, receiver,
                                                    &_HwaQuilloYonnSbusInterrupts[versionEntry], 0, version);
    if (status != HWA_SUCCESS) {
        return Fail(status, versionMessage);
    }
    status =
        _HwaQuilloYonnSbusInterrupt(handle, receiver, &_HwaQuilloYonnSbusInterrupts[buildEntry], 0, build);
    if (status != HWA_SUCCESS) {
        return Fail(status, buildMessage);
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- the SBus bridge ----------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloYonnSbusExecute(HWA_ADAPTER_HANDLE handle) {
    // Runs whatever command, address and data the bridge registers hold at this moment. The wait
    // before the start is forgiving: read errors in it are ignored and the command is started even
    // if the busy bit never cleared. The wait after the start is strict, and its read error or
    // timeout is the result.
    u16 value = 0;
    // A command still running from before is given its time; whether it ended is for the poll below.
    for (u32 i = 0; i < kBusyPolls; i++) {
        if (Read(handle, QUILLO_YONN_SBUS_EXECUTE, &value) == HWA_SUCCESS &&
            (value & QUILLO_YONN_SBUS_EXECUTE_BUSY) == 0) {
            break;
        }
        HwaDelayMicroseconds(kBusyPollUs);
    }
    HWA_STATUS status = Write(handle, QUILLO_YONN_SBUS_EXECUTE, QUILLO_YONN_SBUS_EXECUTE_RUN);
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < kBusyPolls; i++) {
        status = Read(handle, QUILLO_YONN_SBUS_EXECUTE, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((value & QUILLO_YONN_SBUS_EXECUTE_BUSY) == 0) {
            HwaMaskedDebugPrint(kMessages, "Command executed correctly.\n");
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kBusyPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}

// Both halves must be in place before the bridge runs, because running it sends them. The command
// and the address come from an earlier call: _HwaQuilloYonnSbusWrite sets them for one write, the
// burst upload for a whole series.
HWA_STATUS _HwaQuilloYonnSbusWriteData(HWA_ADAPTER_HANDLE handle, u32 value) {
    HWA_STATUS status = Write(handle, QUILLO_YONN_SBUS_WRITE_HIGH, (u16)(value >> 16));
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't write high data word.\n");
    }
    status = Write(handle, QUILLO_YONN_SBUS_WRITE_LOW, (u16)value);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't write low data word.\n");
    }
    status = _HwaQuilloYonnSbusExecute(handle);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't execute SBus command.\n");
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnSbusReadData(HWA_ADAPTER_HANDLE handle, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The bridge must run first; the two read registers hold this command's answer only
    // afterwards. `*value` is stored only when both halves were read, so a failure leaves it
    // alone.
    HWA_STATUS status = _HwaQuilloYonnSbusExecute(handle);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't execute SBus command.\n");
    }
    u16 high = 0;
    u16 low = 0;
    status = Read(handle, QUILLO_YONN_SBUS_READ_HIGH, &high);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't read high data word.\n");
    }
    status = Read(handle, QUILLO_YONN_SBUS_READ_LOW, &low);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't read low data word.\n");
    }
    *value = (u32)high << 16 | low;
    return HWA_SUCCESS;
}

// One complete register write: command, address, then the data, whose low half is followed by the
// start. The registers keep the write command and this address afterwards, so a burst set up
// earlier cannot simply go on after it.
HWA_STATUS _HwaQuilloYonnSbusWrite(HWA_ADAPTER_HANDLE handle, u8 receiver, u8 reg, u32 value) {
    HWA_STATUS status = Write(handle, QUILLO_YONN_SBUS_COMMAND, QUILLO_YONN_SBUS_COMMAND_WRITE);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't set SBus command.\n");
    }
    status = Write(handle, QUILLO_YONN_SBUS_ADDRESS, SbusAddress(receiver, reg));
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't set SBus address.\n");
    }
    status = _HwaQuilloYonnSbusWriteData(handle, value);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't write data through SBus.\n");
    }
    return HWA_SUCCESS;
}

// The counterpart of _HwaQuilloYonnSbusWrite: the read command and the address must be loaded
// before _HwaQuilloYonnSbusReadData runs the bridge.
HWA_STATUS _HwaQuilloYonnSbusRead(HWA_ADAPTER_HANDLE handle, u8 receiver, u8 reg, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = Write(handle, QUILLO_YONN_SBUS_COMMAND, QUILLO_YONN_SBUS_COMMAND_READ);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't set SBus command.\n");
    }
    status = Write(handle, QUILLO_YONN_SBUS_ADDRESS, SbusAddress(receiver, reg));
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't set SBus address.\n");
    }
    status = _HwaQuilloYonnSbusReadData(handle, value);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't read data via SBus.\n");
    }
    return HWA_SUCCESS;
}

// Asks a SPICO to run one interrupt and fetches its 16-bit answer. The request goes out as an
// ordinary SBus write, the result register is polled until its busy bit clears, and the answer is
// tested against the table entry.
HWA_STATUS _HwaQuilloYonnSbusInterrupt(HWA_ADAPTER_HANDLE handle, u8 receiver,
                                       const QUILLO_YONN_SBUS_INTERRUPT* entry, u16 data, u16* result) {
    if (entry == NULL || result == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 requestRegister = 0;
    u8 resultRegister = 0;
    // The two targets lay out the same information in opposite halves, so the busy bit and the
    // request are settled here and the code below can serve both.
    u32 busy = 0;
    u32 request = 0;
    bool master = false;
    if (entry->TargetKind == QUILLO_YONN_TARGET_SBUS_MASTER) {
        master = true;
        requestRegister = QUILLO_YONN_MASTER_INTERRUPT_REQUEST;
        resultRegister = QUILLO_YONN_MASTER_INTERRUPT_RESULT;
        busy = kMasterResultBusy;
        // The master has the interrupt number in the low half and the data in the high half:
        // number 1 with data 5 gives 0x00050001.
        request = entry->InterruptBase | (u32)data << kMasterRequestDataShift;
    } else if (entry->TargetKind == QUILLO_YONN_TARGET_SERDES) {
        requestRegister = QUILLO_YONN_SERDES_INTERRUPT_REQUEST;
        resultRegister = QUILLO_YONN_SERDES_INTERRUPT_RESULT;
        busy = kSerDesResultBusy;
        // The SerDes has the interrupt number in the high half and the data in the low half: base
        // 0x3D0000 with data 5 gives 0x3D0005.
        request = entry->InterruptBase | data;
    } else {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloYonnSbusWrite(handle, receiver, requestRegister, request);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't set selected interrupt.\n");
    }
    // The master does not start on the request alone and needs this second write; for the SerDes
    // the request itself is enough.
    if (master) {
        status =
            _HwaQuilloYonnSbusWrite(handle, QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_MASTER_INTERRUPT_RUN, 1);
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't select interrupt for SBus module.\n");
        }
    }
    u32 value = 0;
    for (u32 i = 0; i < kBusyPolls; i++) {
        if (i != 0) {
            HwaDelayMicroseconds(kBusyPollUs);
        }
        status = _HwaQuilloYonnSbusRead(handle, receiver, resultRegister, &value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't read data via SBus interface.\n");
            break;
        }
        if ((value & busy) == 0) {
            break;
        }
        // The next read overwrites this, so it remains only when the last poll was still busy.
        status = HWA_TIMEOUT_ERROR;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    *result = master ? (u16)(value >> 16) : (u16)value;
    // `*result` is stored before this test, so a caller still gets the answer along with
    // HWA_IO_FAILURE; after a failed or timed-out poll it is not written. With mask 0xFF and
    // expected 0x3D, 0x123D passes and 0x1200 fails. A mask of 0 with expected 0 accepts each
    // answer.
    if ((*result & entry->ResultMask) != entry->ExpectedResult) {
        return HWA_IO_FAILURE;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnGetSbusMasterVersion(HWA_ADAPTER_HANDLE handle, u16* version, u16* build) {
    return VersionPair(handle, QUILLO_YONN_SBUS_MASTER, QUILLO_YONN_INT_MASTER_VERSION,
                       QUILLO_YONN_INT_MASTER_BUILD, version, build, "Can't read SBus FW version.\n",
                       "Can't read SBus build version.\n");
}

HWA_STATUS _HwaQuilloYonnGetSerDesVersion(HWA_ADAPTER_HANDLE handle, u16* version, u16* build) {
    // The first lane is asked on behalf of the SerDes, whose lanes the upload loads together
    // through the broadcast receiver.
    return VersionPair(handle, QUILLO_YONN_SBUS_SERDES_FIRST_LANE, QUILLO_YONN_INT_SERDES_VERSION,
                       QUILLO_YONN_INT_SERDES_BUILD, version, build, "Can't read SerDes FW version.\n",
                       "Can't read SerDes build version.\n");
}

// ---- uploads ------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloYonnGetUcodeModuleFromBuffer(HWA_ADAPTER_HANDLE handle, u32 type, u16* buffer, u32 size,
                                                  u16** payload, u32* words) {
    (void)handle;
    // The payload handed back points into the caller's buffer and is not a copy, so it lives only
    // as long as that buffer. `size` is in bytes while `words` counts 16-bit words; on failure
    // neither output is written.
    if (buffer == NULL || payload == NULL || words == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 first = 0;
    u32 count = 0;
    const HWA_STATUS status = LocateModule(reinterpret_cast<const u8*>(buffer), size, type, &first, &count);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *payload = buffer + first;
    *words = count;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnUploadFirmwareIndirect(HWA_ADAPTER_HANDLE handle, u32 type, const u32* payload,
                                                u32 words, HWA_PROGRESS_CALLBACK progress) {
    // `words` counts 16-bit words although the payload is typed as 32-bit units. Fewer than two
    // words make no unit, so nothing is read from the payload and NULL is accepted then.
    if (payload == NULL && words >= 2) {
        return HWA_PARAMETER_INVALID;
    }
    return UploadIndirect(handle, type, reinterpret_cast<const u8*>(payload), words, progress);
}

HWA_STATUS _HwaQuilloYonnUploadKeshFirmware(HWA_ADAPTER_HANDLE handle, const u16* words, u32 count, u8 reset,
                                            HWA_PROGRESS_CALLBACK progress) {
    return UploadKesh(handle, reinterpret_cast<const u8*>(words), count, reset, progress);
}

// Starts one Kesh RAM command and polls the same register for its busy bit, for about 2 ms at
// most. A failed read and a finished command leave through the same return, the first with its
// error and the second with success.
HWA_STATUS _HwaQuilloYonnKeshCommand(HWA_ADAPTER_HANDLE handle, u16 command) {
    HWA_STATUS status = Write(handle, QUILLO_YONN_KESH_COMMAND, command);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 value = 0;
    for (u32 i = 0; i < kBusyPolls; i++) {
        status = Read(handle, QUILLO_YONN_KESH_COMMAND, &value);
        if (status != HWA_SUCCESS || (value & QUILLO_YONN_KESH_COMMAND_BUSY) == 0) {
            return status;
        }
        HwaDelayMicroseconds(kBusyPollUs);
    }
    // A RAM that never finishes the command has not taken the word: saying success would lose it quietly.
    HwaMaskedDebugPrint(kMessages, "KESH RAM command 0x%X stays busy.\n", (u32)command);
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaQuilloYonnDownloadKeshFirmware(HWA_ADAPTER_HANDLE handle, u16* buffer, u32* count,
                                              u32 ignored) {
    (void)ignored;
    Entering("_HwaQuilloYonnDownloadKeshFirmware");
    // The buffer must have room for QUILLO_YONN_KESH_WORDS words. `*count` is an output only: what
    // the caller put there is not taken as a limit, and it is set before the first access, so it
    // says nothing about success.
    if (buffer == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *count = QUILLO_YONN_KESH_WORDS;
    u16 control = 0;
    HWA_STATUS status = Read(handle, QUILLO_YONN_KESH_CONTROL, &control);
    if (status == HWA_SUCCESS) {
        // The read side has its own auto-increment bit; with it, address 0 is set once and each
        // read command steps on by itself.
        status =
            Write(handle, QUILLO_YONN_KESH_CONTROL, (u16)(control | QUILLO_YONN_KESH_CONTROL_READ_INCREMENT));
    }
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't set auto incrementation.\n");
    }
    if ((status = Write(handle, QUILLO_YONN_KESH_ADDRESS, 0)) != HWA_SUCCESS) {
        return Fail(status, "Can't set starting address in PHY KESH RAM.\n");
    }
    for (u32 i = 0; i < QUILLO_YONN_KESH_WORDS; i++) {
        // The command fetches the next RAM word into the data register, so it must come before the
        // read of that register. At a failure the words already read stay in the buffer.
        status = _HwaQuilloYonnKeshCommand(handle, QUILLO_YONN_KESH_COMMAND_READ);
        if (status == HWA_SUCCESS) {
            status = Read(handle, QUILLO_YONN_KESH_READ_DATA, &buffer[i]);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnUploadFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* buffer, u32 size,
                                              u64 progressValue) {
    Entering("_HwaQuilloYonnUploadFirmwareModule");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The callback arrives as a 64-bit integer and is turned back into a function pointer; 0
    // becomes NULL, and Tell then reports nothing.
    HWA_PROGRESS_CALLBACK progress = reinterpret_cast<HWA_PROGRESS_CALLBACK>(progressValue);
    // A caller that holds the PHY interface already keeps it; only what the upload takes is given back.
    const bool ownedBefore = adapter->PhyInterfaceOwnershipHeld != 0;
    bool taken = false;
    u32 moduleSize = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, QUILLO_MODULE_PHY, &moduleSize);
    const u8* payload = buffer;
    // The word count for a buffer that is the bare payload; an odd last byte is dropped, so 1001
    // bytes make 500 words.
    u32 words = size / 2;
    // The size decides what the buffer is. At least as large as the flash's PHY module, it is
    // taken as the whole firmware image and the module is looked up in it; anything smaller is
    // sent as the payload itself, without any header check.
    if (status == HWA_SUCCESS && size >= moduleSize) {
        u32 first = 0;
        status = LocateModule(buffer, size, module, &first, &words);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't get uCode from buffer.\n");
        }
        // After a failed lookup `first` is still 0 and `status` keeps the payload from being used.
        payload = buffer + 2 * (size_t)first;
    }
    if (status == HWA_SUCCESS) {
        // The ownership is taken before the first PHY access, so that the firmware's link
        // management does not use the PHY during the upload. The size query and the module lookup
        // come earlier because they can fail without any need for it.
        status = HwaAcquirePhyInterfaceOwnership(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't disable link management.\n");
        } else {
            taken = !ownedBefore;
        }
    }
    if (status == HWA_SUCCESS) {
        if (module == QUILLO_YONN_MODULE_SBUS_MASTER || module == QUILLO_YONN_MODULE_SERDES) {
            status = UploadIndirect(handle, module, payload, words, progress);
        } else if (module == QUILLO_YONN_MODULE_KESH) {
            // The Kesh upload is done with the PHY in reset, which UploadKesh sets and releases
            // itself because of the 1.
            status = UploadKesh(handle, payload, words, 1, progress);
        } else {
            status = HWA_PARAMETER_INVALID;
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't upload PHY FW module.\n");
        }
    }
    // Reached after a failed upload too, so that the firmware gets the link back. The release's
    // status counts only if the upload was good, which keeps the first failure as the result.
    if (taken) {
        const HWA_STATUS released = HwaReleasePhyInterfaceOwnership(handle);
        if (status == HWA_SUCCESS) {
            status = released;
        }
    }
    return status;
}

// ---- versions and reset -------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloYonnGetFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 module, void* version) {
    // `version` must point to an HWA_PHY_FIRMWARE_VERSION. It is cleared and filled only after the
    // PHY accesses have succeeded, so a failure leaves the caller's record untouched.
    Entering("_HwaQuilloYonnGetFirmwareVersionEx");
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 value = 0;
    u16 build = 0;
    bool hasBuild = true;
    HWA_STATUS status = HWA_SUCCESS;
    switch (module) {
    case QUILLO_YONN_MODULE_SBUS_MASTER:
        status = _HwaQuilloYonnGetSbusMasterVersion(handle, &value, &build);
        break;
    case QUILLO_YONN_MODULE_SERDES:
        status = _HwaQuilloYonnGetSerDesVersion(handle, &value, &build);
        break;
    case QUILLO_YONN_MODULE_KESH:
        // Kesh has a single version register and no build number, so field 2 stays zero in its
        // record.
        hasBuild = false;
        status = Read(handle, QUILLO_YONN_KESH_VERSION, &value);
        break;
    default:
        return HWA_PARAMETER_INVALID;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_PHY_FIRMWARE_VERSION* record = static_cast<HWA_PHY_FIRMWARE_VERSION*>(version);
    std::memset(record, 0, sizeof(*record));
    _HwaSetPhyFirmwareVersionField(record, 0, value);
    if (hasBuild) {
        _HwaSetPhyFirmwareVersionField(record, 2, build);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloYonnGetFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 module, char* buffer,
                                                  u64 size) {
    HWA_PHY_FIRMWARE_VERSION record;
    std::memset(&record, 0, sizeof(record));
    if (buffer == NULL || _HwaQuilloYonnGetFirmwareVersionEx(handle, module, &record) != HWA_SUCCESS) {
        // Success is returned even when no version could be read, and the buffer is then not
        // written. A caller that wants to notice this has to put an empty string into it
        // beforehand.
        return HWA_SUCCESS;
    }
    const u32 version = record.Field[0] & ~HWA_PHY_FIRMWARE_VERSION_VALID;
    // The valid flag of field 2 decides whether a build is shown. Both numbers are padded to four
    // hex digits: version 0x1A with build 0x3 gives "001A.0003", and without a build just "001A".
    // The flag is masked off first so that it does not appear in the digits.
    if ((record.Field[2] & HWA_PHY_FIRMWARE_VERSION_VALID) != 0) {
        (void)HwaPrintStringFormattedSafe(buffer, size, "%-4.4X.%-4.4X", version,
                                          record.Field[2] & ~HWA_PHY_FIRMWARE_VERSION_VALID);
    } else {
        (void)HwaPrintStringFormattedSafe(buffer, size, "%-4.4X", version);
    }
    return HWA_SUCCESS;
}

// Turns flag bits 0 to 2 into the matching request bits and writes them in one go, so the chosen
// resets start together. It only requests: the release is a separate write, which UploadKesh does
// after its load.
HWA_STATUS _HwaQuilloYonnResetPhyEx(HWA_ADAPTER_HANDLE handle, u16 flags) {
    Entering("_HwaQuilloYonnResetPhyEx");
    u16 value = 0;
    if ((flags & 0x1) != 0) {
        value |= QUILLO_YONN_RESET_BIT0_REQUEST;
    }
    if ((flags & 0x2) != 0) {
        value |= QUILLO_YONN_RESET_BIT1_REQUEST;
    }
    if ((flags & 0x4) != 0) {
        value |= QUILLO_YONN_RESET_BIT2_REQUEST;
    }
    // No known flag means no reset, and the register is not written at all, since even a zero
    // would change it.
    if (value == 0) {
        return HWA_SUCCESS;
    }
    return Write(handle, QUILLO_YONN_RESET_CONTROL, value);
}

HWA_STATUS _HwaQuilloYonnResetPhy(HWA_ADAPTER_HANDLE handle) {
    // Bit 3 of 0xF has no request behind it, so this asks for the same three resets as 7 would.
    return _HwaQuilloYonnResetPhyEx(handle, 0xF);
}
