#include "protocol/SentState.h"

namespace velloway {

namespace {

constexpr std::uint16_t halfSequenceSpace = 0x8000;
constexpr std::uint8_t bankSelect = 0;
constexpr std::uint8_t bankSelectLSB = 32;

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
        // 127 logs with an empty range would read as 128: give them one empty byte instead.
        const bool ambiguous = chapter.logs.size() == 127;
        chapter.low = ambiguous ? 0 : 15;
        chapter.high = 0;
        chapter.offBits = ambiguous ? Bytes{0} : Bytes{};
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

void SentState::record(const Bytes& message, std::uint16_t sequence) {
    if (message.size() < 2 || message[0] < 0x80 || message[0] >= 0xF0) {
        return;
    }
    if (static_cast<std::uint16_t>(sequence - checkpoint_) > maxHistoryPackets) {
        acknowledge(static_cast<std::uint16_t>(sequence - maxHistoryPackets / 2 - 1));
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
        break;
    case 0xA0:
        channel.notePressure.change(first, second, sequence);
        break;
    case 0xB0:
        channel.controllers.change(first, second, sequence);
        if (first == bankSelect) {
            channel.bankMSB = second;
        } else if (first == bankSelectLSB) {
            channel.bankLSB = second;
        }
        break;
    case 0xC0:
        change(channel.program, first, sequence);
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
                                                             const Channel& channel) const {
    if (!sinceCheckpoint(channel.lastChangedIn)) {
        return std::nullopt;
    }
    RecoveryJournal::Channel chapters;
    chapters.channel = number;
    bool any = false;
    if (sinceCheckpoint(channel.program.changedIn)) {
        const bool bank = channel.bankMSB || channel.bankLSB;
        chapters.program = RecoveryJournal::Program{false, channel.program.value,
                                                    bank,  channel.bankMSB.value_or(0),
                                                    false, channel.bankLSB.value_or(0)};
        any = true;
    }
    RecoveryJournal::Controllers controllers;
    std::vector<RecoveryJournal::NoteLog> noteLogs;
    std::vector<std::uint8_t> offNotes;
    RecoveryJournal::PolyPressure pressures;
    const auto forEachSince = [this](const Table& table, auto visit) {
        forEachSet(table.changed, [&](std::uint8_t index) {
            if (sinceCheckpoint(table.values[index].changedIn)) {
                visit(index, table.values[index].value);
            }
        });
    };
    controllers.logs.reserve(channel.controllers.changed.count());
    noteLogs.reserve(channel.notes.changed.count());
    pressures.logs.reserve(channel.notePressure.changed.count());
    forEachSince(channel.controllers, [&](std::uint8_t index, std::uint8_t value) {
        controllers.logs.push_back({false, index, false, value});
    });
    forEachSince(channel.notes, [&](std::uint8_t index, std::uint8_t velocity) {
        if (velocity == 0) {
            offNotes.push_back(index);
        } else {
            noteLogs.push_back({false, index, true, velocity});
        }
    });
    forEachSince(channel.notePressure, [&](std::uint8_t index, std::uint8_t pressure) {
        pressures.logs.push_back({false, index, false, pressure});
    });
    if (!controllers.logs.empty()) {
        chapters.controllers = std::move(controllers);
        any = true;
    }
    if (sinceCheckpoint(channel.pitchWheel.changedIn)) {
        const std::uint16_t value = channel.pitchWheel.value;
        chapters.pitchWheel =
            RecoveryJournal::PitchWheel{false, static_cast<std::uint8_t>(value & 0x7F), false,
                                        static_cast<std::uint8_t>(value >> 7)};
        any = true;
    }
    if (!noteLogs.empty() || !offNotes.empty()) {
        chapters.notes = notesChapter(std::move(noteLogs), offNotes);
        any = true;
    }
    if (sinceCheckpoint(channel.channelPressure.changedIn)) {
        chapters.channelPressure =
            RecoveryJournal::ChannelPressure{false, channel.channelPressure.value};
        any = true;
    }
    if (!pressures.logs.empty()) {
        chapters.polyPressure = std::move(pressures);
        any = true;
    }
    return any ? std::optional(std::move(chapters)) : std::nullopt;
}

Bytes SentState::encodedJournal() const {
    RecoveryJournal made;
    made.checkpoint = checkpoint_;
    for (std::uint8_t number = 0; number < 16; ++number) {
        if (auto channel = journalOf(number, channels_[number])) {
            made.channels.push_back(std::move(*channel));
        }
    }
    if (made.channels.empty()) {
        return {};
    }
    Bytes bytes = made.encode();
    return bytes.size() > maxJournalBytes ? Bytes{} : bytes;
}

std::optional<RecoveryJournal> SentState::journal() const {
    const Bytes bytes = encodedJournal();
    return bytes.empty() ? std::nullopt : RecoveryJournal::parse(bytes);
}

} // namespace velloway
