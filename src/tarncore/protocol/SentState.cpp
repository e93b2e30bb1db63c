#include "protocol/SentState.h"

#include <algorithm>

namespace velloway {

namespace {

constexpr std::uint16_t halfSequenceSpace = 0x8000;

// Whether `later` is `earlier` or comes after it, in sequence numbers that wrap.
bool atOrAfter(std::uint16_t later, std::uint16_t earlier) {
    return static_cast<std::uint16_t>(later - earlier) < halfSequenceSpace;
}

template <typename Tracked, typename Value>
void change(Tracked& tracked, Value value, std::uint16_t sequence) {
    tracked.value = value;
    tracked.changedIn = sequence;
}

// Calls `visit` with each index set in `bits`, in ascending order.
template <typename Visit> void forEachSet(const std::bitset<128>& bits, Visit visit) {
    for (std::size_t index = bits._Find_first(); index < bits.size();
         index = bits._Find_next(index)) {
        visit(static_cast<std::uint8_t>(index));
    }
}

} // namespace

void SentState::Table::change(std::uint8_t index, std::uint8_t value, std::uint16_t sequence) {
    velloway::change(values[index], value, sequence);
    changed.set(index);
}

void SentState::record(const Bytes& message, std::uint16_t sequence, double at) {
    // Every message moves the history on, clock and other system messages too: a receiver
    // without feedback would refuse journals whose checkpoint lies too far back.
    if (static_cast<std::uint16_t>(sequence - checkpoint_) > maxHistoryPackets) {
        acknowledge(static_cast<std::uint16_t>(sequence - maxHistoryPackets / 2 - 1));
    }
    if (!message.empty() && message[0] >= 0xF0) {
        recordSystem(message, sequence);
        return;
    }
    if (message.size() < 2 || message[0] < 0x80) {
        return;
    }
    Channel& channel = channels_[message[0] & 0x0F];
    const std::uint8_t kind = message[0] & 0xF0;
    const std::uint8_t first = message[1] & 0x7F;
    const std::uint8_t second = message.size() > 2 ? message[2] & 0x7F : 0;
    const bool complete = kind == 0xC0 || kind == 0xD0 || message.size() >= 3;
    if (!complete) {
        return;
    }
    channel.lastChangedIn = sequence;
    switch (kind) {
    case 0x80:
        channel.notes.change(first, 0, sequence);
        break;
    case 0x90:
        channel.notes.change(first, second, sequence);
        channel.noteOnAt[first] = at;
        break;
    case 0xA0:
        channel.notePressure.change(first, second, sequence);
        break;
    case 0xB0:
        recordControlChange(channel, first, second, sequence);
        break;
    case 0xC0:
        change(channel.program, first, sequence);
        channel.bankAtProgram = channel.bank;
        break;
    case 0xD0:
        change(channel.channelPressure, first, sequence);
        break;
    case 0xE0:
        change(channel.pitchWheel, static_cast<std::uint16_t>(second << 7 | first), sequence);
        break;
    default:
        break;
    }
}

void SentState::recordSystem(const Bytes& message, std::uint16_t sequence) {
    Sequencer& sequencer = sequencer_;
    switch (message[0]) {
    case SystemStatus::systemReset: {
        // What came before is gone at the receiver too once it replays the reset.
        const auto count = static_cast<std::uint8_t>((resets_.value + 1) & 0x7F);
        channels_ = {};
        sequencer = {false, 0, sequence};
        change(resets_, count, sequence);
        return;
    }
    case SystemStatus::start:
        sequencer.running = true;
        sequencer.position = 0;
        break;
    case SystemStatus::resume:
        sequencer.running = true;
        break;
    case SystemStatus::stop:
        sequencer.running = false;
        break;
    case SystemStatus::clock:
        if (!sequencer.running) {
            return;
        }
        sequencer.position = std::min(sequencer.position + 1, JournalChapters::maxPosition);
        break;
    case SystemStatus::songPosition:
        if (message.size() < 3) {
            return;
        }
        sequencer.position =
            static_cast<std::uint32_t>((message[2] & 0x7F) << 7 | (message[1] & 0x7F)) * 6;
        break;
    default:
        return;
    }
    sequencer.changedIn = sequence;
}

void SentState::recordControlChange(Channel& channel, std::uint8_t number, std::uint8_t value,
                                    std::uint16_t sequence) {
    using namespace ChannelRules;
    if (isParameterControl(number)) {
        recordParameterControl(channel, number, value, sequence);
        return;
    }
    const auto count = [&] {
        const auto next =
            static_cast<std::uint8_t>((channel.counts.values[number].value + 1) % countModulus);
        channel.counts.change(number, next, sequence);
    };
    if (isSwitch(number) && isOn(value) != isOn(channel.controllers.values[number].value)) {
        count();
    }
    if (isCounted(number)) {
        count();
    }
    if (isModeCommand(number)) {
        channel.modeOrder[number - allSoundOff] = ++channel.modeCommands;
        if (number == resetAllControllers) {
            resetControllers(channel, sequence);
        } else {
            for (int note = 0; note < 128; ++note) {
                if (channel.notes.values[note].value != 0) {
                    channel.notes.change(static_cast<std::uint8_t>(note), 0, sequence);
                }
            }
        }
        if (number != monoMode) {
            return; // the count says it all; Mono also carries its channel count
        }
    }
    channel.controllers.change(number, value, sequence);
    if (number == bankSelect) {
        channel.bank.msb = value;
        channel.bank.resetSince = false;
    } else if (number == bankSelectLSB) {
        channel.bank.lsb = value;
        channel.bank.resetSince = false;
    }
}

// A selection touches the parameter it selects (the null one too: the receiver replays the
// selection); data entry, increment and decrement set the one selected, unless it is null.
void SentState::recordParameterControl(Channel& channel, std::uint8_t number, std::uint8_t value,
                                       std::uint16_t sequence) {
    using namespace ChannelRules;
    if (isParameterSelector(number)) {
        channel.selectors[number - nrpnLSB] = value;
        channel.nonRegisteredSelected = number <= nrpnMSB;
    }
    const bool nonRegistered = channel.nonRegisteredSelected;
    const std::size_t lsb = nonRegistered ? 0 : 2;
    const auto selected =
        static_cast<std::uint16_t>(channel.selectors[lsb + 1] << 7 | channel.selectors[lsb]);
    if (isParameterSelector(number)) {
        touchParameter(channel, nonRegistered, selected, sequence);
        return;
    }
    if (selected == JournalChapters::nullParameter) {
        return;
    }
    touchParameter(channel, nonRegistered, selected, sequence).apply(number, value);
}

SentState::Parameter& SentState::touchParameter(Channel& channel, bool nonRegistered,
                                                std::uint16_t number, std::uint16_t sequence) {
    Parameter& parameter =
        channel.parameters
            .try_emplace(JournalChapters::parameterKey(nonRegistered, number),
                         Parameter{{.nonRegistered = nonRegistered, .number = number}, {}, 0})
            .first->second;
    parameter.changedIn = sequence;
    parameter.touched = ++channel.parameterTouches;
    return parameter;
}

// What a Reset All Controllers resets leaves the journal: the receiver that missed the reset
// replays it from its count, so only what came after it needs describing.
void SentState::resetControllers(Channel& channel, std::uint16_t sequence) {
    using namespace ChannelRules;
    const auto resetTo = [](auto& tracked, auto value) {
        tracked.value = value;
        tracked.changedIn.reset();
    };
    for (int number = 0; number < 128; ++number) {
        const auto controller = static_cast<std::uint8_t>(number);
        const auto value = resetValue(controller);
        if (!value) {
            continue;
        }
        if (isSwitch(controller) && isOn(channel.controllers.values[controller].value)) {
            const auto next = static_cast<std::uint8_t>(
                (channel.counts.values[controller].value + 1) % countModulus);
            channel.counts.change(controller, next, sequence);
        }
        resetTo(channel.controllers.values[controller], *value);
        channel.controllers.changed.reset(controller);
    }
    resetTo(channel.pitchWheel, pitchWheelCentre);
    resetTo(channel.channelPressure, std::uint8_t{0});
    for (auto& pressure : channel.notePressure.values) {
        resetTo(pressure, std::uint8_t{0});
    }
    channel.notePressure.changed.reset();
    channel.bank.resetSince = true;
    // Both selections become null, the registered one last.
    channel.selectors.fill(127);
    touchParameter(channel, true, JournalChapters::nullParameter, sequence);
    touchParameter(channel, false, JournalChapters::nullParameter, sequence);
    channel.nonRegisteredSelected = false;
}

void SentState::acknowledge(std::uint16_t sequence) {
    const auto next = static_cast<std::uint16_t>(sequence + 1);
    if (!atOrAfter(next, checkpoint_) || next == checkpoint_) {
        return;
    }
    checkpoint_ = next;
    forgetBeforeCheckpoint();
}

bool SentState::sinceCheckpoint(const std::optional<std::uint16_t>& changedIn) const {
    return changedIn && atOrAfter(*changedIn, checkpoint_);
}

void SentState::forgetBeforeCheckpoint() {
    const auto forget = [this](auto& tracked) {
        if (!sinceCheckpoint(tracked.changedIn)) {
            tracked.changedIn.reset();
        }
    };
    forget(resets_);
    forget(sequencer_);
    for (Channel& channel : channels_) {
        if (!channel.lastChangedIn) {
            continue;
        }
        forget(channel.program);
        forget(channel.pitchWheel);
        forget(channel.channelPressure);
        forgetBeforeCheckpoint(channel.controllers);
        forgetBeforeCheckpoint(channel.counts);
        forgetBeforeCheckpoint(channel.notes);
        forgetBeforeCheckpoint(channel.notePressure);
        for (auto& [key, parameter] : channel.parameters) {
            forget(parameter);
        }
        if (!sinceCheckpoint(channel.lastChangedIn)) {
            channel.lastChangedIn.reset();
        }
    }
}

void SentState::forgetBeforeCheckpoint(Table& table) const {
    forEachSet(table.changed, [&](std::uint8_t index) {
        if (!sinceCheckpoint(table.values[index].changedIn)) {
            table.values[index].changedIn.reset();
            table.changed.reset(index);
        }
    });
}

// Writes the channel journal of `channel` after `out`, chapter by chapter straight into the
// bytes; false (and nothing written) when nothing changed on it since the checkpoint. An
// element about a command of the packet just before `packet` has its S bit clear, and so has
// everything holding it: a receiver that lost only that packet reads just those.
bool SentState::writeChannel(Bytes& out, std::uint8_t number, const Channel& channel,
                             std::uint16_t packet, double now, bool& single) const {
    using namespace ChannelRules;
    if (!sinceCheckpoint(channel.lastChangedIn)) {
        return false;
    }
    const auto previous = static_cast<std::uint16_t>(packet - 1);
    const auto sBit = [previous](const std::optional<std::uint16_t>& changedIn) {
        return static_cast<std::uint8_t>(changedIn == previous ? 0 : 0x80);
    };
    const auto since = [this](const Table& table, std::uint8_t index) {
        return table.changed.test(index) && sinceCheckpoint(table.values[index].changedIn);
    };
    const std::size_t start = out.size();
    out.resize(start + 3); // channel header and table of contents, written last
    std::uint8_t contents = 0;
    std::uint8_t channelS = 0x80;
    if (sinceCheckpoint(channel.program.changedIn)) {
        const Bank& bank = channel.bankAtProgram;
        const bool known = bank.msb || bank.lsb;
        const std::uint8_t s = sBit(channel.program.changedIn);
        out.push_back(static_cast<std::uint8_t>(s | channel.program.value));
        out.push_back(static_cast<std::uint8_t>((known ? 0x80 : 0) | bank.msb.value_or(0)));
        out.push_back(static_cast<std::uint8_t>((known && bank.resetSince ? 0x80 : 0) |
                                                bank.lsb.value_or(0)));
        contents |= 0x80;
        channelS &= s;
    }
    // Chapter C: mode commands first, in the order they last came (the receiver replays them
    // before anything else, so what came after them is set again afterwards), then values and
    // counts by controller number; at most 128 logs.
    const std::size_t controllersAt = out.size();
    out.push_back(0);
    std::size_t logs = 0;
    std::uint8_t controllersS = 0x80;
    const auto addLog = [&](std::uint8_t controller, std::uint8_t second,
                            const std::optional<std::uint16_t>& changedIn) {
        if (logs < 128) {
            const std::uint8_t s = sBit(changedIn);
            out.push_back(static_cast<std::uint8_t>(s | controller));
            out.push_back(second);
            controllersS &= s;
            ++logs;
        }
    };
    constexpr std::uint8_t alternative = 0x80;
    constexpr std::uint8_t toggleTool = 0x40; // T set: ALT counts toggles; clear: commands
    const auto addCount = [&](std::uint8_t controller) {
        const auto& count = channel.counts.values[controller];
        addLog(controller,
               static_cast<std::uint8_t>(alternative | (isSwitch(controller) ? toggleTool : 0) |
                                         count.value),
               count.changedIn);
    };
    std::array<std::uint8_t, 8> modes{};
    std::size_t modeCount = 0;
    for (int mode = allSoundOff; mode < 128; ++mode) {
        const auto controller = static_cast<std::uint8_t>(mode);
        if (!isModeCommand(controller) || !since(channel.counts, controller)) {
            continue;
        }
        // Insertion by the order they came in: there are at most eight.
        std::size_t at = modeCount++;
        for (; at > 0 && channel.modeOrder[modes[at - 1] - allSoundOff] >
                             channel.modeOrder[controller - allSoundOff];
             --at) {
            modes[at] = modes[at - 1];
        }
        modes[at] = controller;
    }
    for (std::size_t index = 0; index < modeCount; ++index) {
        addCount(modes[index]);
    }
    forEachSet(channel.controllers.changed | channel.counts.changed, [&](std::uint8_t controller) {
        if (since(channel.controllers, controller)) {
            const auto& value = channel.controllers.values[controller];
            addLog(controller, value.value, value.changedIn);
        }
        if (!isModeCommand(controller) && since(channel.counts, controller)) {
            addCount(controller);
        }
    });
    if (logs == 0) {
        out.resize(controllersAt);
    } else {
        out[controllersAt] = static_cast<std::uint8_t>(controllersS | (logs - 1));
        contents |= 0x40;
        channelS &= controllersS;
    }
    writeParameters(out, channel, previous, contents, channelS);
    if (sinceCheckpoint(channel.pitchWheel.changedIn)) {
        const std::uint8_t s = sBit(channel.pitchWheel.changedIn);
        out.push_back(static_cast<std::uint8_t>(s | (channel.pitchWheel.value & 0x7F)));
        out.push_back(static_cast<std::uint8_t>(channel.pitchWheel.value >> 7 & 0x7F));
        contents |= 0x10;
        channelS &= s;
    }
    writeNotes(out, channel, previous, now, contents, channelS);
    if (sinceCheckpoint(channel.channelPressure.changedIn)) {
        const std::uint8_t s = sBit(channel.channelPressure.changedIn);
        out.push_back(static_cast<std::uint8_t>(s | channel.channelPressure.value));
        contents |= 0x02;
        channelS &= s;
    }
    const std::size_t pressuresAt = out.size();
    out.push_back(0);
    std::size_t pressures = 0;
    std::uint8_t pressuresS = 0x80;
    forEachSet(channel.notePressure.changed, [&](std::uint8_t note) {
        if (since(channel.notePressure, note)) {
            const auto& pressure = channel.notePressure.values[note];
            const std::uint8_t s = sBit(pressure.changedIn);
            out.push_back(static_cast<std::uint8_t>(s | note));
            out.push_back(pressure.value);
            pressuresS &= s;
            ++pressures;
        }
    });
    if (pressures == 0) {
        out.resize(pressuresAt);
    } else {
        out[pressuresAt] = static_cast<std::uint8_t>(pressuresS | (pressures - 1));
        contents |= 0x01;
        channelS &= pressuresS;
    }
    if (contents == 0) {
        out.resize(start);
        return false;
    }
    const std::size_t length = out.size() - start;
    out[start] = static_cast<std::uint8_t>(channelS | number << 3 | (length >> 8 & 0x03));
    out[start + 1] = static_cast<std::uint8_t>(length & 0xFF);
    out[start + 2] = contents;
    single = single && channelS != 0;
    return true;
}

// Chapter M: the parameters touched since the checkpoint in the order they were last touched,
// so the one selected now comes last (E); the header with U, W and Z clear, so each log
// has its number whole.
void SentState::writeParameters(Bytes& out, const Channel& channel, std::uint16_t previous,
                                std::uint8_t& contents, std::uint8_t& channelS) const {
    constexpr std::uint8_t lastSelectedFlag = 0x20;
    std::vector<const Parameter*> touched;
    for (const auto& [key, parameter] : channel.parameters) {
        if (sinceCheckpoint(parameter.changedIn)) {
            touched.push_back(&parameter);
        }
    }
    if (touched.empty()) {
        return;
    }
    std::sort(touched.begin(), touched.end(),
              [](const Parameter* a, const Parameter* b) { return a->touched < b->touched; });
    const std::size_t start = out.size();
    out.resize(start + 2);
    std::uint8_t chapterS = 0x80;
    for (const Parameter* parameter : touched) {
        const bool s = parameter->changedIn != previous;
        chapterS &= s ? 0x80 : 0;
        JournalChapters::writeParameterLog(
            out, {s, parameter->nonRegistered, parameter->number, parameter->entryMSB,
                  parameter->entryLSB,
                  parameter->buttons != 0 ? std::optional(parameter->buttons) : std::nullopt});
    }
    const Parameter& last = *touched.back();
    const std::size_t lsb = channel.nonRegisteredSelected ? 0 : 2;
    const bool lastSelected =
        last.nonRegistered == channel.nonRegisteredSelected &&
        last.number == (channel.selectors[lsb + 1] << 7 | channel.selectors[lsb]);
    const std::size_t length = out.size() - start;
    out[start] = static_cast<std::uint8_t>(chapterS | (lastSelected ? lastSelectedFlag : 0) |
                                           (length >> 8 & 0x03));
    out[start + 1] = static_cast<std::uint8_t>(length & 0xFF);
    contents |= 0x20;
    channelS &= chapterS;
}

// Chapter N: the note-ons since the checkpoint that still sound (each saying whether it may
// still sound late), and the notes that went off as bits from the byte of the lowest to that
// of the highest. Without off-bits LOW is above HIGH; LOW 15 with HIGH 0 beside 127 logs
// would read as 128 logs, so 127 logs take HIGH 1.
void SentState::writeNotes(Bytes& out, const Channel& channel, std::uint16_t previous, double now,
                           std::uint8_t& contents, std::uint8_t& channelS) const {
    std::size_t logs = 0;
    int lowest = 128;
    int highest = -1;
    std::uint8_t notesS = 0x80;
    const std::size_t headerAt = out.size();
    out.resize(headerAt + 2);
    forEachSet(channel.notes.changed, [&](std::uint8_t note) {
        const auto& tracked = channel.notes.values[note];
        if (!sinceCheckpoint(tracked.changedIn)) {
            return;
        }
        const std::uint8_t s = tracked.changedIn == previous ? 0 : 0x80;
        notesS &= s;
        if (tracked.value == 0) {
            lowest = std::min<int>(lowest, note);
            highest = note;
            return;
        }
        const bool mayPlay = now - channel.noteOnAt[note] <= lateNoteOnLimit;
        out.push_back(static_cast<std::uint8_t>(s | note));
        out.push_back(static_cast<std::uint8_t>((mayPlay ? 0x80 : 0) | tracked.value));
        ++logs;
    });
    if (logs == 0 && highest < 0) {
        out.resize(headerAt);
        return;
    }
    std::uint8_t low = 15;
    std::uint8_t high = logs == 127 ? 1 : 0;
    if (highest >= 0) {
        low = static_cast<std::uint8_t>(lowest / 8);
        high = static_cast<std::uint8_t>(highest / 8);
        const std::size_t bitsAt = out.size();
        out.resize(bitsAt + high - low + 1u, 0);
        forEachSet(channel.notes.changed, [&](std::uint8_t note) {
            const auto& tracked = channel.notes.values[note];
            if (tracked.value == 0 && sinceCheckpoint(tracked.changedIn)) {
                out[bitsAt + note / 8 - low] |= static_cast<std::uint8_t>(0x80 >> (note % 8));
            }
        });
    }
    out[headerAt] = static_cast<std::uint8_t>(notesS | (logs >= 128 ? 127 : logs));
    out[headerAt + 1] = static_cast<std::uint8_t>(low << 4 | high);
    contents |= 0x08;
    channelS &= notesS;
}

Bytes SentState::encodedJournal(std::uint16_t packet, double now) const {
    Bytes out;
    out.reserve(256);
    out.resize(3);
    const auto previous = static_cast<std::uint16_t>(packet - 1);
    bool single = true;
    const bool system = writeSystem(out, previous);
    if (system) {
        single = (out[3] & 0x80) != 0;
    }
    int count = 0;
    for (std::uint8_t number = 0; number < 16; ++number) {
        count += writeChannel(out, number, channels_[number], packet, now, single) ? 1 : 0;
    }
    if (count == 0 && !system) {
        return {};
    }
    out[0] = static_cast<std::uint8_t>((single ? 0x80 : 0) | (system ? 0x40 : 0) |
                                       (count > 0 ? 0x20 | (count - 1) : 0));
    out[1] = static_cast<std::uint8_t>(checkpoint_ >> 8);
    out[2] = static_cast<std::uint8_t>(checkpoint_ & 0xFF);
    return out;
}

// The system journal: the System Reset count and the sequencer, when they changed since the
// checkpoint; false (and nothing written) when neither did.
bool SentState::writeSystem(Bytes& out, std::uint16_t previous) const {
    JournalChapters::System system;
    if (sinceCheckpoint(resets_.changedIn)) {
        system.resets = resets_.value;
    }
    if (sinceCheckpoint(sequencer_.changedIn)) {
        system.sequencer =
            JournalChapters::Sequencer{false, sequencer_.running, sequencer_.position};
    }
    if (!system.resets && !system.sequencer) {
        return false;
    }
    JournalChapters::writeSystem(out, system, resets_.changedIn != previous);
    return true;
}

Bytes SentState::journalWithin(std::uint16_t packet, double now, std::size_t limit) {
    Bytes journal = encodedJournal(packet, now);
    if (journal.size() <= limit) {
        return journal;
    }
    auto described = static_cast<std::uint16_t>(packet - checkpoint_);
    while (journal.size() > limit && described > 1) {
        described = static_cast<std::uint16_t>(described / 2);
        checkpoint_ = static_cast<std::uint16_t>(packet - described);
        journal = encodedJournal(packet, now);
    }
    if (journal.size() > limit) {
        journal.clear();
        checkpoint_ = packet;
    }
    forgetBeforeCheckpoint();
    return journal;
}

std::optional<RecoveryJournal> SentState::journal(std::uint16_t packet, double now) const {
    const Bytes bytes = encodedJournal(packet, now);
    return bytes.empty() ? std::nullopt : RecoveryJournal::parse(bytes);
}

} // namespace velloway
