// The firmware core of the "quillo" model: the three admin-queue register sets, the send rings read by
// DMA, the write-back, the receive rings the events go into, the generic commands and the resource
// manager (quillo.h).
#include <algorithm>
#include <cstring>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

// Plays the firmware side of the admin queues for the Pf, Tools and Vf register sets. A send tail
// write leads to scheduleNext, which after a latency runs processOne: it reads the descriptor at
// the head, applies configured faults and refusals, calls execute, writes the answer back, moves
// the head and schedules the next command. Events go the other way: postEvent queues them per set
// and deliverEvents copies them into receive slots the host has posted. The sets share the
// register file and one resource grant, which lets one agent hold the NVM at a time. A stalled
// queue takes no commands until quiesceQueue runs, as on a write of its send length.
std::optional<AqSet> QuilloModel::setOfRegister(std::uint32_t offset, bool* sendSide) const {
    for (AqSet set : {AqSet::Pf, AqSet::Tools, AqSet::Vf}) {
        const AqRegisterSet& r = RegistersOf(set);
        for (std::uint32_t o : {r.sqBaseLow, r.sqBaseHigh, r.sqLength, r.sqHead, r.sqTail})
            if (o == offset) {
                if (sendSide)
                    *sendSide = true;
                return set;
            }
        for (std::uint32_t o : {r.rqBaseLow, r.rqBaseHigh, r.rqLength, r.rqHead, r.rqTail})
            if (o == offset) {
                if (sendSide)
                    *sendSide = false;
                return set;
            }
    }
    return std::nullopt;
}

// The critical state lives in queues_, not in the stored register value, and is added on each
// read. Clearing the flag in quiesceQueue is therefore enough to make the bit vanish.
std::uint32_t QuilloModel::aqLengthRead(RegisterAccess& a) {
    const std::optional<AqSet> set = setOfRegister(a.offset);
    return a.value | (set && queues_[std::size_t(*set)].critical ? reg::kLengthCritical : 0);
}

void QuilloModel::aqLengthWritten(RegisterAccess& a, std::uint32_t) {
    bool send = false;
    const std::optional<AqSet> set = setOfRegister(a.offset, &send);
    if (!set)
        return;
    if (send) {
        // Programming the queue again (or switching it off) ends whatever the firmware was stuck on.
        quiesceQueue(*set);
        return;
    }
    // Enabling the receive ring delivers events still waiting. Disabling it throws them away, and
    // these are not added to eventsDropped_, which postEvent raises for events that arrive while
    // the ring is off.
    if (a.value & reg::kLengthEnable)
        deliverEvents(*set);
    else
        queues_[std::size_t(*set)].pendingEvents.clear();
}

void QuilloModel::aqSendTailWritten(RegisterAccess& a, std::uint32_t) {
    if (const std::optional<AqSet> set = setOfRegister(a.offset))
        scheduleNext(*set);
}

// A moved tail means the host has handed back slots, so events that found the ring full get
// another try here.
void QuilloModel::aqReceiveTailWritten(RegisterAccess& a, std::uint32_t) {
    if (const std::optional<AqSet> set = setOfRegister(a.offset))
        deliverEvents(*set);
}

// Cancelling the scheduled event keeps processOne from running later against a queue that was
// programmed anew. busy must fall with it, since the cancelled callback would have cleared it and
// scheduleNext refuses a busy queue. Registers and pending events are left alone.
void QuilloModel::quiesceQueue(AqSet set) {
    Queue& q = queues_[std::size_t(set)];
    if (q.event && ctx_)
        ctx_->cancel(*q.event);
    q.event.reset();
    q.busy = false;
    q.stalled = false;
    q.critical = false;
}

void QuilloModel::clearQueueRegisters(AqSet set) {
    const AqRegisterSet& r = RegistersOf(set);
    for (std::uint32_t o : {r.sqBaseLow, r.sqBaseHigh, r.sqLength, r.sqHead, r.sqTail, r.rqBaseLow,
                            r.rqBaseHigh, r.rqLength, r.rqHead, r.rqTail})
        regs_.poke(o, 0);
    queues_[std::size_t(set)].pendingEvents.clear();
}

// The host sees an enabled ring of 32 entries that belongs to someone else. Head and tail are both
// 0, so waitingCommand finds nothing there and the model does not fetch commands from the foreign
// address.
void QuilloModel::takeToolsQueue() {
    quiesceQueue(AqSet::Tools);
    const AqRegisterSet& r = RegistersOf(AqSet::Tools);
    regs_.poke(r.sqBaseLow, std::uint32_t(kForeignRing));
    regs_.poke(r.sqBaseHigh, std::uint32_t(kForeignRing >> 32));
    regs_.poke(r.sqLength, reg::kLengthEnable | 32);
    regs_.poke(r.sqHead, 0);
    regs_.poke(r.sqTail, 0);
}

void QuilloModel::freeToolsQueue() {
    quiesceQueue(AqSet::Tools);
    clearQueueRegisters(AqSet::Tools);
}

// A slowOpcode of 0 means no command is slowed, so opcode 0 itself gets the ordinary latency.
std::uint64_t QuilloModel::latencyOf(std::uint16_t opcode) const {
    return knobs_.slowOpcode != 0 && opcode == knobs_.slowOpcode ? knobs_.slowOpcodeNs : knobs_.aqLatencyNs;
}

// Call this once per command, because it counts. An aqFaultOpcode of 0 matches every opcode;
// commands that do not match leave the counters alone. With faultsPassLeft_ at 2, the first two
// matching commands pass and the third is the first to reach CountedFaultHits.
bool QuilloModel::faultHits(std::uint16_t opcode) {
    if (knobs_.aqFault == AqFault::None || (knobs_.aqFaultOpcode != 0 && opcode != knobs_.aqFaultOpcode))
        return false;
    if (faultsPassLeft_ != 0) {
        --faultsPassLeft_;
        return false;
    }
    return CountedFaultHits(knobs_.aqFaultCount, faultsLeft_);
}

// Gives the command at the head, or nothing when the ring is off, empty or badly programmed. Equal
// head and tail mean empty, so a ring of 32 entries holds at most 31 commands. The length and head
// are returned too, because processOne compares them afterwards to see whether the command changed
// its own queue.
std::optional<QuilloModel::Waiting> QuilloModel::waitingCommand(AqSet set) const {
    const AqRegisterSet& r = RegistersOf(set);
    Waiting w;
    w.length = regs_.peek(r.sqLength);
    w.entries = reg::kLengthEntries.get(w.length);
    w.head = reg::kHeadIndex.get(regs_.peek(r.sqHead));
    // The tail is taken without a mask, so a value such as 0x10000 on a ring of 32 entries counts
    // as out of range instead of wrapping to slot 0.
    const std::uint32_t tail = regs_.peek(r.sqTail);
    // A tail beyond the ring names no slot: the firmware waits for a good one.
    if (!(w.length & reg::kLengthEnable) || w.entries == 0 || w.head == tail || tail >= w.entries ||
        w.head >= w.entries)
        return std::nullopt;
    w.slot = (std::uint64_t(regs_.peek(r.sqBaseHigh)) << 32 | regs_.peek(r.sqBaseLow)) +
             std::uint64_t(w.head) * aq::kDescriptorBytes;
    return w;
}

void QuilloModel::scheduleNext(AqSet set) {
    Queue& q = queues_[std::size_t(set)];
    // Without firmware nothing takes the commands off the ring.
    if (!ctx_ || q.busy || q.stalled || knobs_.firmwareAbsent)
        return;
    const std::optional<Waiting> w = waitingCommand(set);
    if (!w)
        return;
    // This early read only picks the latency; processOne reads the descriptor again when the time
    // is up, and that copy is the one carried out. If the read fails, the opcode stays 0, and
    // processOne meets the failure itself and stalls the queue.
    Descriptor d{};
    std::uint16_t opcode = 0;
    if (ctx_->dmaRead(w->slot, d.data(), d.size()))
        opcode = Get16(d, kOpcode);
    // While busy is set, further tail writes do not schedule the same slot twice. Commands added
    // meanwhile are not lost, since processOne calls scheduleNext after each answer.
    q.busy = true;
    q.event = ctx_->schedule(now() + latencyOf(opcode), [this, set] {
        // The handle goes first because this event has already fired: a command that quiesces its
        // own queue must not try to cancel it.
        queues_[std::size_t(set)].event.reset();
        processOne(set);
    });
}

void QuilloModel::processOne(AqSet set) {
    Queue& q = queues_[std::size_t(set)];
    q.busy = false;
    const AqRegisterSet& r = RegistersOf(set);
    // The registers may have changed during the latency, so the ring is examined afresh. If
    // nothing waits any more, the queue goes idle and no command is recorded.
    const std::optional<Waiting> w = waitingCommand(set);
    if (!w)
        return;
    const std::uint64_t slot = w->slot;
    Descriptor d{};
    if (!ctx_->dmaRead(slot, d.data(), d.size())) {
        // The firmware cannot reach the ring (bus mastering off): it waits for the queue to be set up again.
        q.stalled = true;
        return;
    }
    CommandRecord record;
    record.set = set;
    record.opcode = Get16(d, kOpcode);
    record.flags = Get16(d, kFlags);
    record.dataLength = Get16(d, kDataLength);
    // 0xFFFF stays in the record of a command that gets no answer; an answered one has it replaced
    // by its return code below. The record is stored before faults are applied, so swallowed
    // commands show up in commands_ as well.
    record.retval = 0xFFFF;
    record.descriptor = d;
    record.atNs = now();
    commands_.push_back(record);

    const bool fault = faultHits(record.opcode);
    if (fault && knobs_.aqFault != AqFault::Retval) {
        // The firmware gives up on the command; with a foreign agent, that agent then takes the Tools queue.
        if (knobs_.aqFault == AqFault::CriticalForeign)
            takeToolsQueue();
        // These flags must be set after takeToolsQueue. That call quiesces the Tools queue, so if
        // the failing command came from Tools, the opposite order would wipe them out.
        q.stalled = true;
        q.critical = knobs_.aqFault == AqFault::Critical || knobs_.aqFault == AqFault::CriticalForeign;
        return;
    }

    constexpr common::CommandKinds kKinds{aq::kRequestResource, aq::kNvmRead, aq::kNvmUpdate, aq::kNvmErase};
    // A command hit by a Retval fault gets Go without asking refusals_, so an injected return code
    // and a refusal never meet on one command.
    const common::Verdict verdict = fault ? common::Verdict::Go
                                          : refusals_.pass(common::KindOfCommand(kKinds, record.opcode),
                                                           record.opcode);
    if (common::Unanswered(verdict)) {
        q.stalled = true; // taken, never answered: nothing more until the queue is set up again
        return;
    }
    const std::uint16_t refusal = common::FirmwareRefusalCode(common::KindOfCommand(kKinds, record.opcode),
                                                              aq::kRcNotPermitted, aq::kRcIoError);
    // The request's flags are kept apart because execute may edit the descriptor; the answer's
    // flags are built from these.
    const std::uint16_t flags = record.flags;
    const bool indirect = flags & aq::kFlagIndirect;
    const bool toFirmware = flags & aq::kFlagBufferIn;
    std::vector<std::uint8_t> buffer;
    std::size_t returned = 0;
    std::uint16_t rc = fault ? std::uint16_t(knobs_.aqFaultRetval) : aq::kRcOk;
    // Only an indirect command without a fault gets a buffer, zero-filled to the size the host
    // gave. With 600 bytes and no large-buffer flag the result is kRcInvalid and execute is not
    // called.
    if (indirect && !fault) {
        // The firmware takes at most 4 KB, and more than 512 bytes only with the large-buffer flag.
        const std::size_t size = record.dataLength;
        if (size > aq::kMaxBuffer || (size > aq::kSmallBuffer && !(flags & aq::kFlagLargeBuffer)))
            rc = aq::kRcInvalid;
        else {
            buffer.assign(size, 0);
            if (toFirmware && size != 0 && !ctx_->dmaRead(BufferAddress(d), buffer.data(), size))
                rc = aq::kRcIoError;
        }
    }
    // Refuse skips execute, so the command has no effect, while LandThenFail carries it out and
    // then reports the refusal. A command already found bad keeps its own error code in both
    // cases.
    if (rc == aq::kRcOk && verdict == common::Verdict::Refuse)
        rc = refusal;
    else if (rc == aq::kRcOk && !fault) {
        inCommand_ = true;
        rc = execute(set, d, buffer, &returned);
        inCommand_ = false;
        if (verdict == common::Verdict::LandThenFail)
            rc = refusal;
    }

    // Data goes back only on success, and never more than the host's buffer holds. On failure the
    // data length stays as execute left it, which listCapabilities relies on: with kRcTooSmall it
    // puts the needed size there.
    if (indirect && (!toFirmware || AnswersInBuffer(record.opcode)) && rc == aq::kRcOk) {
        returned = std::min(returned, buffer.size());
        if (returned != 0)
            (void)ctx_->dmaWrite(BufferAddress(d), buffer.data(), returned);
        Put16(d, kDataLength, std::uint16_t(returned));
    }
    Put16(d, kFlags,
          std::uint16_t(flags | aq::kFlagDone | aq::kFlagComplete | (rc != 0 ? aq::kFlagError : 0)));
    Put16(d, kRetval, rc);
    commands_.back().retval = rc;
    // A command that reset the device or programmed its own queue anew ends with the queue it left.
    if (regs_.peek(r.sqLength) != w->length || reg::kHeadIndex.get(regs_.peek(r.sqHead)) != w->head)
        return;
    (void)ctx_->dmaWrite(slot, d.data(), d.size());
    // The head moves only after the descriptor is written, so a host that sees it advance finds
    // the answer in place. On a ring of 32 entries, head 31 is followed by 0.
    regs_.poke(r.sqHead, (w->head + 1) % w->entries);
    scheduleNext(set);
}

// Carries out one command by editing the descriptor in place as the answer. For data going back it
// fills the buffer and sets *returned to the byte count; that count starts at 0, so a handler that
// ignores it sends no data. Handlers check the buffer's presence and direction themselves where it
// matters, because a direct command arrives with an empty buffer.
std::uint16_t QuilloModel::execute(AqSet set, Descriptor& d, std::vector<std::uint8_t>& buffer,
                                   std::size_t* returned) {
    const bool indirect = Get16(d, kFlags) & aq::kFlagIndirect;
    const bool toFirmware = Get16(d, kFlags) & aq::kFlagBufferIn;
    switch (Get16(d, kOpcode)) {
    case aq::kGetVersion:
        Put32(d, kParam0, 0);
        Put32(d, kParam1, knobs_.fwBuild);
        Put16(d, 24, knobs_.fwMajor);
        Put16(d, 26, knobs_.fwMinor);
        Put16(d, 28, knobs_.apiMajor);
        Put16(d, 30, knobs_.apiMinor);
        return aq::kRcOk;
    case aq::kDriverVersion:
        if (indirect && !toFirmware)
            return aq::kRcInvalid;
        // The record starts with the four parameter bytes and continues with the buffer, replacing
        // the previous one. A 10-byte buffer gives 14 bytes; a direct command gives just the four.
        driverVersion_.assign(d.begin() + kParam0, d.begin() + kParam0 + 4);
        driverVersion_.insert(driverVersion_.end(), buffer.begin(), buffer.end());
        return aq::kRcOk;
    case aq::kQueueShutdown:
        // The agent leaves: what it held of the firmware goes with it.
        releaseResourcesOf(int(set));
        return aq::kRcOk;
    case aq::kSetPfContext:
        if (d[kParam0] >= 16)
            return aq::kRcInvalid;
        // Other sets get kRcOk for a valid value, but nothing is stored for them.
        if (set == AqSet::Tools)
            toolsPfContext_ = d[kParam0];
        return aq::kRcOk;
    case aq::kRequestResource:
        return requestResource(set, d);
    case aq::kReleaseResource:
        return releaseResource(set, d);
    case aq::kListFunctionCaps:
    case aq::kListDeviceCaps:
        if (!indirect || toFirmware)
            return aq::kRcInvalid;
        return listCapabilities(d, buffer, returned);
    case aq::kMacAddressRead: {
        constexpr std::size_t kAnswer = aq::kMacAddressAnswerBytes;
        if (!indirect || toFirmware || buffer.size() < kAnswer)
            return aq::kRcInvalid;
        // An address the firmware does not report stays 0 in the answer, its flag clear.
        std::uint16_t valid = 0;
        if (knobs_.lanAddressValid) {
            std::copy(knobs_.mac.begin(), knobs_.mac.end(), buffer.begin() + aq::kLanAddressAt);
            valid |= aq::kLanAddressValid;
        }
        if (knobs_.portAddressValid) {
            std::copy(knobs_.mac.begin(), knobs_.mac.end(), buffer.begin() + aq::kPortAddressAt);
            // The port address is the LAN address with the function number added to its last byte:
            // 0x10 on function 3 becomes 0x13. The sum is cut to eight bits and does not carry
            // into the byte before.
            buffer[aq::kPortAddressAt + 5] = std::uint8_t(buffer[aq::kPortAddressAt + 5] + pfId_);
            valid |= aq::kPortAddressValid;
        }
        Put16(d, kParam0, valid);
        *returned = kAnswer;
        return aq::kRcOk;
    }
    case aq::kClearPxeMode:
        if (d[kParam0] != 2)
            return aq::kRcInvalid;
        regs_.poke(reg::kPxeMode, regs_.peek(reg::kPxeMode) | reg::kPxeCleared);
        return aq::kRcOk;
    case aq::kRxCtlRead:
    case aq::kRxCtlWrite:
        return rxControl(d);
    case aq::kGetSwitchConfig:
        if (!indirect || toFirmware)
            return aq::kRcInvalid;
        return getSwitchConfig(d, buffer, returned);
    case aq::kSetPortParameters:
    case aq::kSetSwitchConfig:
    case aq::kAddVsi:
    case aq::kAddVeb:
    case aq::kGetVebParams:
    case aq::kDeleteElement:
    case aq::kAddMacVlan:
    case aq::kRemoveMacVlan:
    case aq::kSetPromiscuous:
    case aq::kAddEthertypeFilter:
    case aq::kRemoveEthertypeFilter:
    case aq::kAddCloudFilters:
    case aq::kRemoveCloudFilters:
        return switchCommand(d, buffer);
    case aq::kGetVsiParams:
    case aq::kUpdateVsiParams:
        // One test covers both directions: an update must bring its buffer to the firmware, and a
        // get must not.
        if (!indirect || toFirmware != (Get16(d, kOpcode) == aq::kUpdateVsiParams))
            return aq::kRcInvalid;
        return vsiParams(d, buffer, returned);
    case aq::kAltRamWrite:
    case aq::kAltRamRead:
    case aq::kAltRamWriteDone:
        return alternateRamCommand(d);
    case aq::kAltRamWriteIndirect:
    case aq::kAltRamReadIndirect:
        return alternateRamBlock(d, buffer, returned);
    case aq::kStopLldp:
    case aq::kStartLldp:
        return lldpAgent(d);
    case aq::kRestoreLldp:
        return lldpRestore(d);
    case aq::kAddUdpTunnel:
    case aq::kDelUdpTunnel:
        return udpTunnel(d);
    case aq::kSetRssKey:
    case aq::kSetRssLut:
    case aq::kGetRssKey:
    case aq::kGetRssLut:
        return rssCommand(d, buffer, returned);
    case aq::kAddElementList:
    case aq::kRemoveElementList:
        return elementList(d, buffer);
    case aq::kWriteProfile:
        return writeProfile(d, buffer);
    case aq::kReadProfiles:
        if (!indirect || toFirmware)
            return aq::kRcInvalid;
        return readProfiles(buffer, returned);
    case aq::kSetPhyRegister:
    case aq::kGetPhyRegister:
        return phyCommand(d);
    case aq::kGetPhyCapabilities:
    case aq::kSetPhyConfig:
    case aq::kSetMacConfig:
    case aq::kGetLinkInfo:
    case aq::kSetLinkEventMask:
    case aq::kGetLinkValueA:
    case aq::kGetLinkValueB:
    case aq::kSetLoopback:
    case aq::kSetPhyDebug:
    case aq::kFirmwareCounters:
        return linkCommand(set, d, buffer, returned);
    case aq::kAqLoopback:
        return aqLoopback(set, d);
    case aq::kDebugReadRegister: {
        const std::uint32_t address = Get32(d, kParam0);
        if (address >= kRegisterSpace || address % 4 != 0)
            return aq::kRcInvalid;
        // An aligned address inside the register space that debugRegisterOf does not map still
        // succeeds and reads as 0. The write command below likewise answers kRcOk and drops the
        // value.
        const std::optional<std::uint32_t> offset = debugRegisterOf(address);
        Put32(d, kAddressHigh, 0);
        Put32(d, kAddressLow, offset ? std::uint32_t(readRegister(*offset, 4)) : 0);
        return aq::kRcOk;
    }
    case aq::kDebugWriteRegister: {
        const std::uint32_t address = Get32(d, kParam0);
        if (address >= kRegisterSpace || address % 4 != 0)
            return aq::kRcInvalid;
        if (const std::optional<std::uint32_t> offset = debugRegisterOf(address))
            writeRegister(*offset, 4, Get32(d, kAddressLow));
        return aq::kRcOk;
    }
    case aq::kNvmRead: {
        if (nvmCommandBusy())
            return aq::kRcBusy;
        const std::uint32_t offset = Get32(d, kParam1);
        const std::uint16_t length = Get16(d, 18);
        // The length in the parameters is separate from the descriptor's data length, so it must
        // be checked against the buffer before a span of that length is made. The highest offset
        // accepted is 0xFFFFFF.
        if (!indirect || toFirmware || length == 0 || length > buffer.size() || offset >= 0x1000000)
            return aq::kRcInvalid;
        const std::uint16_t rc = nvmRead(d[17], offset, std::span(buffer.data(), length));
        *returned = rc == aq::kRcOk ? length : 0;
        return rc;
    }
    case aq::kNvmErase: {
        const std::uint32_t offset = Get32(d, kParam1);
        if (offset >= 0x1000000 || Get16(d, 18) == 0)
            return aq::kRcInvalid;
        const std::uint16_t rc = nvmErase(set, d[17], offset, Get16(d, 18));
        // The event repeats the command's last 16 bytes so the host can match the two. It is
        // posted from inside execute, so it may reach the receive ring before the answer reaches
        // the send ring.
        if (rc == aq::kRcOk)
            postEvent(set, aq::kNvmErase, {}, rc, 0, std::span<const std::uint8_t, 16>(d.data() + 16, 16));
        return rc;
    }
    case aq::kNvmUpdate: {
        const std::uint8_t flags = d[kParam0];
        const std::uint16_t length = Get16(d, 18);
        const std::uint32_t offset = Get32(d, kParam1);
        // A rearrange command without data has to be picked out first, since the checks below
        // would turn it away for its zero length.
        if ((flags & aq::kNvmRearrange) && length == 0)
            return rearrangeCommand(set, d); // a layout change (quillo_transition.cpp)
        if (nvmCommandBusy())
            return aq::kRcBusy;
        if (!indirect || !toFirmware || length == 0 || length > buffer.size() || offset >= 0x1000000)
            return aq::kRcInvalid;
        // The copy is needed because d refers to a local of processOne, which is gone by the time
        // the delayed commit runs.
        const Descriptor command = d;
        const std::span<const std::uint8_t> data(buffer.data(), length);
        bool commit = false;
        if (knobs_.nvmEventFault == NvmEventFault::Error) {
            // The firmware takes a good command but the update fails: nothing changes, the event says so.
            const std::uint16_t rc = nvmUpdate(set, flags, d[17], offset, data, &commit, false);
            if (rc != aq::kRcOk)
                return rc;
            // Asked only after the trial call, with false as its last argument, has accepted the
            // command; a bad command fails with its own code instead. If the fault does not
            // strike, control falls through to the real nvmUpdate.
            if (nvmEventFaultHits()) {
                postEvent(set, aq::kNvmUpdate, {}, aq::kRcIoError, aq::kFlagError,
                          std::span<const std::uint8_t, 16>(command.data() + 16, 16));
                return aq::kRcOk;
            }
        }
        const std::uint16_t rc = nvmUpdate(set, flags, d[17], offset, data, &commit);
        if (rc != aq::kRcOk)
            return rc;
        if (d[17] == nvm::kEmpImagePointerWord && (flags & aq::kNvmLastCommand))
            empImageWritten_ = true;
        // Without a commit the update event follows at once. With one, the command is still
        // answered right away, and the event comes only after nvmCommitNs, once the shadow RAM is
        // committed.
        if (!commit) {
            postUpdateEvent(set, command);
            return rc;
        }
        // The last command of a sequence: the shadow RAM goes into the other bank, then the event.
        commitEvent_ = ctx_->schedule(now() + knobs_.nvmCommitNs, [this, set, command] {
            commitEvent_.reset();
            commitShadowRam();
            postUpdateEvent(set, command);
        });
        return rc;
    }
    case aq::kNvmConfigRead: {
        if (!indirect || toFirmware)
            return aq::kRcInvalid;
        const std::uint8_t flags = std::uint8_t(Get16(d, kParam0));
        // The upper half of the id counts only with the extended flag. Words 0x0012 and 0x0001
        // give 0x10012 with it and 0x12 without.
        const std::uint32_t id =
            Get16(d, 20) | ((flags & aq::kNvmConfigExtended) ? std::uint32_t(Get16(d, 22)) << 16 : 0);
        std::uint16_t count = 0;
        const std::uint16_t rc = nvmConfigRead(flags, id, buffer, &count, returned);
        // The count goes back even when the read fails; it starts at 0.
        Put16(d, 18, count);
        return rc;
    }
    case aq::kNvmProgress:
        return nvmProgressCommand(d);
    case aq::kOemPostUpdate:
        return oemPostUpdate();
    case aq::kNvmConfigWrite:
        if (!indirect || !toFirmware)
            return aq::kRcInvalid;
        return nvmConfigWrite(set, std::uint8_t(Get16(d, kParam0)), Get16(d, 18), buffer);
    default:
        if (IsOpaqueCommand(Get16(d, kOpcode)))
            return opaqueCommand(Get16(d, kOpcode), d, buffer, returned);
        return aq::kRcNotSupported;
    }
}

// ---- The resource manager ------------------------------------------------------------------------------

void QuilloModel::expireResource() {
    // Expiry is lazy: a lapsed grant stays recorded until a call gets here, and nvmReleased runs
    // then. A negative owner means free, and a grant is already over at the exact nanosecond of
    // expiresNs.
    if (resource_.owner >= 0 && now() >= resource_.expiresNs) {
        resource_ = {};
        nvmReleased();
    }
}

void QuilloModel::releaseResourcesOf(int agent) {
    if (resource_.owner == agent) {
        resource_ = {};
        nvmReleased();
    }
}

// Being const, this cannot clear a lapsed grant, so it tests the time itself and reports Free. A
// grant held by the Vf set falls under OtherAgent, like one held by kOtherAgent.
NvmHolder QuilloModel::nvmHolder() const {
    if (resource_.owner < 0 || now() >= resource_.expiresNs)
        return NvmHolder::Free;
    switch (resource_.owner) {
    case int(AqSet::Pf):
        return NvmHolder::PfQueue;
    case int(AqSet::Tools):
        return NvmHolder::ToolsQueue;
    default:
        return NvmHolder::OtherAgent;
    }
}

void QuilloModel::holdNvmByOtherAgent(std::uint64_t ms) {
    resource_.owner = kOtherAgent;
    resource_.access = aq::kAccessWrite;
    resource_.expiresNs = now() + ms * 1000000;
}

// A read grant is not enough, and a lapsed write grant is cleared before the owner is compared.
bool QuilloModel::holdsNvmForWriting(AqSet set) {
    expireResource();
    return resource_.owner == int(set) && resource_.access == aq::kAccessWrite;
}

std::uint16_t QuilloModel::requestResource(AqSet set, Descriptor& d) {
    const std::uint16_t id = Get16(d, kParam0);
    const std::uint16_t access = Get16(d, 18);
    if (id != aq::kNvmResource)
        return aq::kRcNoEntry;
    if (access != aq::kAccessRead && access != aq::kAccessWrite)
        return aq::kRcInvalid;
    expireResource();
    // Asking again while holding the grant does not extend it: expiresNs and the access kind stay
    // as they were.
    if (resource_.owner == int(set))
        return aq::kRcOwned;
    // The time left is rounded up, so 2,500,000 ns is reported as 3 ms and a single nanosecond as
    // 1. It cannot be 0, because expireResource has just removed any grant whose time is up.
    if (resource_.owner >= 0) {
        // Busy: how long the holder still has it, in whole milliseconds.
        const std::uint64_t left = (resource_.expiresNs - now() + 999999) / 1000000;
        Put32(d, kParam1, std::uint32_t(std::min<std::uint64_t>(left, 0xFFFFFFFF)));
        return aq::kRcBusy;
    }
    resource_.owner = int(set);
    resource_.access = access;
    resource_.expiresNs = now() + knobs_.nvmGrantMs * 1000000;
    Put32(d, kParam1, std::uint32_t(knobs_.nvmGrantMs));
    return aq::kRcOk;
}

std::uint16_t QuilloModel::releaseResource(AqSet set, Descriptor& d) {
    if (Get16(d, kParam0) != aq::kNvmResource)
        return aq::kRcNoEntry;
    expireResource();
    // A holder that releases too late gets kRcNotPermitted, since its lapsed grant was cleared
    // just above.
    if (resource_.owner != int(set))
        return aq::kRcNotPermitted;
    resource_ = {};
    nvmReleased();
    return aq::kRcOk;
}

// ---- Events ------------------------------------------------------------------------------------------

void QuilloModel::postEvent(AqSet set, std::uint16_t opcode, std::span<const std::uint8_t> payload,
                            std::uint16_t retval, std::uint16_t flags,
                            std::span<const std::uint8_t, 16> params, std::uint64_t cookie) {
    const AqRegisterSet& r = RegistersOf(set);
    // An event for a disabled ring is lost and only counted. One for an enabled ring without a
    // free slot is kept in pendingEvents instead.
    if (!(regs_.peek(r.rqLength) & reg::kLengthEnable)) {
        ++eventsDropped_[std::size_t(set)];
        return;
    }
    // A pending event is one byte vector, the descriptor followed by the payload. deliverEvents
    // splits it again at kDescriptorBytes and fills in the data length, which is not known until a
    // buffer is chosen.
    std::vector<std::uint8_t> event(aq::kDescriptorBytes, 0);
    Descriptor d{};
    Put16(d, kFlags, std::uint16_t(aq::kFlagDone | aq::kFlagComplete | flags));
    Put16(d, kOpcode, opcode);
    Put16(d, kRetval, retval);
    Put32(d, aq::kCookieHigh, std::uint32_t(cookie >> 32));
    Put32(d, aq::kCookieLow, std::uint32_t(cookie));
    std::copy(params.begin(), params.end(), d.begin() + 16);
    std::copy(d.begin(), d.end(), event.begin());
    event.insert(event.end(), payload.begin(), payload.end());
    queues_[std::size_t(set)].pendingEvents.push_back(std::move(event));
    deliverEvents(set);
}

// Hands over pending events in order, oldest first, until none are left or the ring cannot take
// more. Every early return leaves the undelivered events queued, so a later tail write, enable or
// new event tries again.
void QuilloModel::deliverEvents(AqSet set) {
    Queue& q = queues_[std::size_t(set)];
    const AqRegisterSet& r = RegistersOf(set);
    const std::uint32_t length = regs_.peek(r.rqLength);
    const std::uint32_t entries = reg::kLengthEntries.get(length);
    if (!ctx_ || !(length & reg::kLengthEnable) || entries == 0)
        return;
    const std::uint64_t base = std::uint64_t(regs_.peek(r.rqBaseHigh)) << 32 | regs_.peek(r.rqBaseLow);
    while (!q.pendingEvents.empty()) {
        const std::uint32_t head = reg::kHeadIndex.get(regs_.peek(r.rqHead));
        const std::uint32_t tail = regs_.peek(r.rqTail);
        // The slot at the head takes an event while the host has not handed it back yet (head != tail).
        if (head >= entries || tail >= entries || head == tail)
            return;
        const std::uint64_t slot = base + std::uint64_t(head) * aq::kDescriptorBytes;
        Descriptor posted{};
        if (!ctx_->dmaRead(slot, posted.data(), posted.size()))
            return;
        const std::vector<std::uint8_t>& event = q.pendingEvents.front();
        Descriptor d{};
        std::copy(event.begin(), event.begin() + aq::kDescriptorBytes, d.begin());
        // The event's data go into the posted buffer, as much as it holds.
        const std::size_t payload = event.size() - aq::kDescriptorBytes;
        // A posted slot without the indirect flag offers no room, so only the descriptor is
        // delivered. A payload of 100 bytes into a buffer of 64 is cut to 64, the data length says
        // 64, and the rest is discarded with the event.
        const std::size_t room = (Get16(posted, kFlags) & aq::kFlagIndirect) ? Get16(posted, kDataLength) : 0;
        const std::size_t n = std::min(payload, room);
        if (n != 0)
            (void)ctx_->dmaWrite(BufferAddress(posted), event.data() + aq::kDescriptorBytes, n);
        Put16(d, kFlags,
              std::uint16_t(Get16(d, kFlags) |
                            (Get16(posted, kFlags) & (aq::kFlagIndirect | aq::kFlagLargeBuffer))));
        Put16(d, kDataLength, std::uint16_t(n));
        // The event overwrites the host's posted descriptor, so the buffer address is copied back
        // for the host to find the data.
        Put32(d, kAddressHigh, Get32(posted, kAddressHigh));
        Put32(d, kAddressLow, Get32(posted, kAddressLow));
        (void)ctx_->dmaWrite(slot, d.data(), d.size());
        // As on the send side, the head moves after the data and descriptor are written, so the
        // host does not see a slot that is still being filled.
        regs_.poke(r.rqHead, (head + 1) % entries);
        ++eventsPosted_[std::size_t(set)];
        // Erasing must come last, because event is a reference to the front element.
        q.pendingEvents.erase(q.pendingEvents.begin());
    }
}

} // namespace hwasim::quillo
