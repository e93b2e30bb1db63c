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

RecoveryJournal::Notes notesChapter(std::vector<RecoveryJournal::NoteLog> logs,
                                    const std::vector<std::uint8_t>& offNotes) {
    RecoveryJournal::Notes chapter;
    chapter.logs = std::move(logs);
    if (offNotes.empty()) {
        // No off-bits: LOW above HIGH. LOW 15 with HIGH 0 next to 127 logs reads as 128 logs,
        // so 127 logs take HIGH 1.
        chapter.low = 15;
        chapter.high = chapter.logs.size() == 127 ? 1 : 0;
        return chapter;
    }
    chapter.low = static_cast<std::uint8_t>(offNotes.front() / 8);
    chapter.high = static_cast<std::uint8_t>(offNotes.back() / 8);
    chapter.offBits.assign(chapter.high - chapter.low + 1u, 0);
    for (std::uint8_t note : offNotes) {
        chapter.offBits[note / 8 - chapter.low] |= static_cast<std::uint8_t>(0x80 >> (note % 8));
    }
    return chapter;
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
    if (message.size() < 2 || message[0] < 0x80 || message[0] >= 0xF0) {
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

void SentState::recordControlChange(Channel& channel, std::uint8_t number, std::uint8_t value,
                                    std::uint16_t sequence) {
    using namespace ChannelRules;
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

std::optional<RecoveryJournal::Channel> SentState::journalOf(std::uint8_t number,
                                                             const Channel& channel,
                                                             std::uint16_t packet,
                                                             double now) const {
    using namespace ChannelRules;
    if (!sinceCheckpoint(channel.lastChangedIn)) {
        return std::nullopt;
    }
    // An element about a command of the packet just before this one has its S bit clear, and
    // so has everything holding it: a receiver that lost only that packet reads just those.
    const auto previous = static_cast<std::uint16_t>(packet - 1);
    const auto single = [previous](const std::optional<std::uint16_t>& changedIn) {
        return changedIn != previous;
    };
    RecoveryJournal::Channel chapters;
    chapters.channel = number;
    chapters.s = true;
    if (sinceCheckpoint(channel.program.changedIn)) {
        const Bank& bank = channel.bankAtProgram;
        const bool known = bank.msb || bank.lsb;
        chapters.program = RecoveryJournal::Program{
            single(channel.program.changedIn), channel.program.value, known, bank.msb.value_or(0),
            known && bank.resetSince,          bank.lsb.value_or(0)};
        chapters.s = chapters.program->s;
    }
    RecoveryJournal::Controllers controllers{true, {}};
    std::vector<RecoveryJournal::NoteLog> noteLogs;
    std::vector<std::uint8_t> offNotes;
    RecoveryJournal::PolyPressure pressures{true, {}};
    bool notesSingle = true;
    const auto forEachSince = [this](const Table& table, auto visit) {
        forEachSet(table.changed, [&](std::uint8_t index) {
            if (sinceCheckpoint(table.values[index].changedIn)) {
                visit(index, table.values[index]);
            }
        });
    };
    const auto addController = [&](std::uint8_t index, bool alternative, std::uint8_t value,
                                   const std::optional<std::uint16_t>& changedIn) {
        if (controllers.logs.size() < 128) {
            controllers.logs.push_back({single(changedIn), index, alternative, value});
            controllers.s = controllers.s && single(changedIn);
        }
    };
    constexpr std::uint8_t toggleTool = 0x40; // T set: ALT counts toggles; clear: commands
    const auto addCount = [&](std::uint8_t index, const Tracked<std::uint8_t>& count) {
        addController(index, true,
                      static_cast<std::uint8_t>((isSwitch(index) ? toggleTool : 0) | count.value),
                      count.changedIn);
    };
    controllers.logs.reserve(channel.controllers.changed.count() + channel.counts.changed.count());
    // Mode commands first, in the order they last came: the receiver replays them before
    // anything else, so what came after them is set again afterwards.
    std::array<std::uint8_t, 8> modes{};
    std::size_t modeCount = 0;
    forEachSince(channel.counts, [&](std::uint8_t index, const Tracked<std::uint8_t>&) {
        if (!isModeCommand(index)) {
            return;
        }
        // Insertion by the order they came in: there are at most eight.
        std::size_t at = modeCount++;
        for (; at > 0 && channel.modeOrder[modes[at - 1] - allSoundOff] >
                             channel.modeOrder[index - allSoundOff];
             --at) {
            modes[at] = modes[at - 1];
        }
        modes[at] = index;
    });
    for (std::size_t index = 0; index < modeCount; ++index) {
        addCount(modes[index], channel.counts.values[modes[index]]);
    }
    forEachSet(channel.controllers.changed | channel.counts.changed, [&](std::uint8_t controller) {
        const auto& value = channel.controllers.values[controller];
        if (channel.controllers.changed.test(controller) && sinceCheckpoint(value.changedIn)) {
            addController(controller, false, value.value, value.changedIn);
        }
        const auto& count = channel.counts.values[controller];
        if (!isModeCommand(controller) && channel.counts.changed.test(controller) &&
            sinceCheckpoint(count.changedIn)) {
            addCount(controller, count);
        }
    });
    noteLogs.reserve(channel.notes.changed.count());
    pressures.logs.reserve(channel.notePressure.changed.count());
    forEachSince(channel.notes, [&](std::uint8_t index, const Tracked<std::uint8_t>& note) {
        notesSingle = notesSingle && single(note.changedIn);
        if (note.value == 0) {
            offNotes.push_back(index);
        } else {
            const bool mayPlay = now - channel.noteOnAt[index] <= lateNoteOnLimit;
            noteLogs.push_back({single(note.changedIn), index, mayPlay, note.value});
        }
    });
    forEachSince(channel.notePressure, [&](std::uint8_t index, const Tracked<std::uint8_t>& p) {
        pressures.logs.push_back({single(p.changedIn), index, false, p.value});
        pressures.s = pressures.s && single(p.changedIn);
    });
    bool any = chapters.program.has_value();
    if (!controllers.logs.empty()) {
        chapters.s = chapters.s && controllers.s;
        chapters.controllers = std::move(controllers);
        any = true;
    }
    if (sinceCheckpoint(channel.pitchWheel.changedIn)) {
        const std::uint16_t value = channel.pitchWheel.value;
        chapters.pitchWheel = RecoveryJournal::PitchWheel{
            single(channel.pitchWheel.changedIn), static_cast<std::uint8_t>(value & 0x7F), false,
            static_cast<std::uint8_t>(value >> 7)};
        chapters.s = chapters.s && chapters.pitchWheel->s;
        any = true;
    }
    if (!noteLogs.empty() || !offNotes.empty()) {
        chapters.notes = notesChapter(std::move(noteLogs), offNotes);
        chapters.notes->b = notesSingle;
        chapters.s = chapters.s && notesSingle;
        any = true;
    }
    if (sinceCheckpoint(channel.channelPressure.changedIn)) {
        chapters.channelPressure = RecoveryJournal::ChannelPressure{
            single(channel.channelPressure.changedIn), channel.channelPressure.value};
        chapters.s = chapters.s && chapters.channelPressure->s;
        any = true;
    }
    if (!pressures.logs.empty()) {
        chapters.s = chapters.s && pressures.s;
        chapters.polyPressure = std::move(pressures);
        any = true;
    }
    return any ? std::optional(std::move(chapters)) : std::nullopt;
}

Bytes SentState::encodedJournal(std::uint16_t packet, double now, std::size_t limit) const {
    RecoveryJournal made;
    made.checkpoint = checkpoint_;
    made.singlePacketLoss = true;
    for (std::uint8_t number = 0; number < 16; ++number) {
        if (auto channel = journalOf(number, channels_[number], packet, now)) {
            made.singlePacketLoss = made.singlePacketLoss && channel->s;
            made.channels.push_back(std::move(*channel));
        }
    }
    if (made.channels.empty()) {
        return {};
    }
    Bytes bytes = made.encode();
    return bytes.size() > std::min(limit, maxJournalBytes) ? Bytes{} : bytes;
}

std::optional<RecoveryJournal> SentState::journal(std::uint16_t packet, double now) const {
    const Bytes bytes = encodedJournal(packet, now);
    return bytes.empty() ? std::nullopt : RecoveryJournal::parse(bytes);
}

} // namespace velloway
