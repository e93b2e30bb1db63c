#include "protocol/SentState.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velloway {

namespace {

template <typename Tracked, typename Value>
void change(Tracked& tracked, Value value, std::uint16_t sequence) {
    tracked.value = value;
    tracked.changedIn = sequence;
}

} // namespace

std::uint8_t SentState::NumberSet::octet(std::size_t index) const {
    // Each byte's bits in the opposite order.
    static constexpr auto reversed = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                if ((byte >> bit & 1) != 0) {
                    table[byte] |= static_cast<std::uint8_t>(0x80 >> bit);
                }
            }
        }
        return table;
    }();
    return reversed[words_[index / 8] >> (index % 8 * 8) & 0xFF];
}

void SentState::changeNote(Channel& channel, std::uint8_t note, std::uint8_t velocity,
                           std::uint16_t sequence) {
    channel.notes.change(note, velocity, sequence);
    if (velocity != 0) {
        channel.sounding.set(note);
    } else {
        channel.sounding.reset(note);
    }
}

void SentState::record(const Bytes& message, std::uint16_t sequence, double at) {
    // Every message moves the history on, clock and other system messages too: a receiver
    // without feedback would refuse journals whose checkpoint lies too far back.
    if (static_cast<std::uint16_t>(sequence - checkpoint_) > maxHistoryPackets) {
        acknowledge(static_cast<std::uint16_t>(sequence - maxHistoryPackets / 2 - 1));
    }
    beginPacket(sequence);
    if (!message.empty() && message[0] >= 0xF0) {
        if (message[0] == SystemStatus::systemReset) {
            forgetChannels();
        }
        system_.record(message, sequence);
        return;
    }
    recordChannelMessage(message, sequence, at);
}

void SentState::recordChannelMessage(const Bytes& message, std::uint16_t sequence, double at) {
    if (message.size() < 2 || message[0] < 0x80) {
        return;
    }
    const std::uint8_t number = message[0] & 0x0F;
    Channel& channel = channels_[number];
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
    case 0x90: {
        const bool wasJournalled = channel.notes.changed.test(first);
        const bool wasLogged = wasJournalled && channel.sounding.test(first);
        changeNote(channel, first, kind == 0x90 ? second : 0, sequence);
        if (kind == 0x90) {
            channel.noteOnAt[first] = at;
        }
        encodeNote(number, first, wasLogged, wasJournalled && !wasLogged);
        break;
    }
    case 0xA0: {
        const bool had = channel.notePressure.changed.test(first);
        channel.notePressure.change(first, second, sequence);
        encodeNotePressure(number, first, had);
        break;
    }
    case 0xB0: {
        using namespace ChannelRules;
        if (isParameterControl(first) || isModeCommand(first)) {
            rewriteLater(number);
            recordControlChange(channel, first, second, sequence);
            break;
        }
        const bool hadValue = channel.controllers.changed.test(first);
        const bool hadCount = channel.counts.changed.test(first);
        const std::uint8_t count = channel.counts.values[first];
        recordControlChange(channel, first, second, sequence);
        encodeController(number, first, hadValue, hadCount, channel.counts.values[first] != count);
        break;
    }
    case 0xC0:
        change(channel.program, first, sequence);
        channel.bankAtProgram = channel.bank;
        encodeSingle(number, ChannelJournalImage::program, programChapter(channel));
        break;
    case 0xD0:
        change(channel.channelPressure, first, sequence);
        encodeSingle(number, ChannelJournalImage::pressure, pressureChapter(channel));
        break;
    case 0xE0:
        change(channel.pitchWheel, static_cast<std::uint16_t>(second << 7 | first), sequence);
        encodeSingle(number, ChannelJournalImage::wheel, wheelChapter(channel));
        break;
    default:
        break;
    }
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
            static_cast<std::uint8_t>((channel.counts.values[number] + 1) % countModulus);
        channel.counts.change(number, next, sequence);
    };
    if (isSwitch(number) && isOn(value) != isOn(channel.controllers.values[number])) {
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
                if (channel.notes.values[note] != 0) {
                    changeNote(channel, static_cast<std::uint8_t>(note), 0, sequence);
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
        if (isSwitch(controller) && isOn(channel.controllers.values[controller])) {
            const auto next =
                static_cast<std::uint8_t>((channel.counts.values[controller] + 1) % countModulus);
            channel.counts.change(controller, next, sequence);
        }
        channel.controllers.values[controller] = *value;
        channel.controllers.changed.reset(controller);
    }
    resetTo(channel.pitchWheel, pitchWheelCentre);
    resetTo(channel.channelPressure, std::uint8_t{0});
    channel.notePressure.values.fill(0);
    channel.notePressure.changed.clear();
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
    moveCheckpoint(next);
}

// Everything changed before the new checkpoint leaves the journal, and every channel's part is
// written anew.
void SentState::moveCheckpoint(std::uint16_t to) {
    checkpoint_ = to;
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
    system_.forgetBefore(checkpoint_);
    for (std::uint8_t number = 0; number < channels_.size(); ++number) {
        Channel& channel = channels_[number];
        if (!channel.lastChangedIn) {
            continue;
        }
        stale_ = static_cast<std::uint16_t>(stale_ | 1u << number);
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
    table.changed.forEach([&](std::uint8_t index) {
        if (!atOrAfter(table.changedIn[index], checkpoint_)) {
            table.changed.reset(index);
        }
    });
}

void SentState::forgetChannels() {
    channels_ = {};
    image_.clear();
    stale_ = 0;
    playableUntil_ = std::numeric_limits<double>::infinity();
    writtenAt_ = -std::numeric_limits<double>::infinity();
}

// Keeping the image. Its S bits are those of a journal for the packet after the last one
// recorded; a packet recorded out of order leaves the journal for that packet to be written
// afresh.
void SentState::beginPacket(std::uint16_t sequence) {
    if (last_ == sequence) {
        return;
    }
    if (last_ && !atOrAfter(sequence, *last_)) {
        afreshAfterLast_ = true;
        return;
    }
    image_.setAllS();
    afreshAfterLast_ = false;
    last_ = sequence;
}

// What the message changed is left to the channel's journal written afresh into the image
// before the next journal.
void SentState::rewriteLater(std::uint8_t number) {
    stale_ = static_cast<std::uint16_t>(stale_ | 1u << number);
}

namespace {

// The channel mode commands, whose counts chapter C carries first.
constexpr std::uint64_t modeCommandBits =
    0xFFull << (ChannelRules::allSoundOff - 64) & ~(1ull << (ChannelRules::localControl - 64));

} // namespace

// Chapter N as writeNotes writes it: the log of a note sounding at its place among the others,
// the off-bits from the byte of the lowest note off to that of the highest, the header's count,
// LOW and HIGH.
void SentState::encodeNote(std::uint8_t number, std::uint8_t note, bool wasLogged, bool wasOff) {
    using Image = ChannelJournalImage;
    Channel& channel = channels_[number];
    if ((stale_ >> number & 1) != 0) {
        return;
    }
    const NumberSet logged = channel.notes.changed & channel.sounding;
    const NumberSet off = channel.notes.changed.without(channel.sounding);
    const bool logs = logged.test(note);
    if (image_.size(number, Image::notes) == 0) {
        image_.insert(number, Image::notes, 0, 2);
    }
    const std::size_t logAt = 2 + 2 * logged.countBelow(note);
    if (logs && !wasLogged) {
        image_.insert(number, Image::notes, logAt, 2);
    } else if (!logs && wasLogged) {
        image_.erase(number, Image::notes, logAt, 2);
    }
    const std::size_t count = logged.size();
    std::uint8_t low = 15;
    std::uint8_t high = count == 127 ? 1 : 0;
    if (!off.empty()) {
        low = static_cast<std::uint8_t>(off.lowest() / 8);
        high = static_cast<std::uint8_t>(off.highest() / 8);
    }
    const bool offChanged = wasOff == logs;
    const std::size_t offAt = 2 + 2 * count;
    const std::size_t offBytes = off.empty() ? 0 : high - low + 1u;
    // The off-bits keep their place unless their first or last byte moves.
    bool offMoved = false;
    if (offChanged) {
        const std::size_t had = image_.size(number, Image::notes) - offAt;
        offMoved =
            offBytes != had || (had != 0 && image_.chapter(number, Image::notes)[1] >> 4 != low);
        if (offBytes > had) {
            image_.insert(number, Image::notes, offAt + had, offBytes - had);
        } else if (offBytes < had) {
            image_.erase(number, Image::notes, offAt + offBytes, had - offBytes);
        }
    }
    image_.writeChanged(number, Image::notes, 0,
                        static_cast<std::uint8_t>(count >= 128 ? 127 : count));
    std::uint8_t* chapter = image_.chapter(number, Image::notes);
    chapter[1] = static_cast<std::uint8_t>(low << 4 | high);
    if (logs) {
        image_.writeChanged(number, Image::notes, logAt, note);
        chapter[logAt + 1] = static_cast<std::uint8_t>(0x80 | channel.notes.values[note]);
        const double playableUntil = channel.noteOnAt[note] + lateNoteOnLimit;
        channel.encoded.playableUntil = std::min(channel.encoded.playableUntil, playableUntil);
        playableUntil_ = std::min(playableUntil_, playableUntil);
    }
    if (offMoved) {
        for (std::size_t octet = 0; octet < offBytes; ++octet) {
            chapter[offAt + octet] = off.octet(low + octet);
        }
    } else if (offChanged) {
        chapter[offAt + note / 8 - low] = off.octet(note / 8u);
    }
}

// Chapter C as writeControllers writes it: the mode commands' counts first, then by controller
// number its value and its count. More than 128 logs leave the channel to be written afresh.
void SentState::encodeController(std::uint8_t number, std::uint8_t controller, bool hadValue,
                                 bool hadCount, bool counted) {
    using Image = ChannelJournalImage;
    Channel& channel = channels_[number];
    if ((stale_ >> number & 1) != 0) {
        return;
    }
    const NumberSet& values = channel.controllers.changed;
    const NumberSet counts = channel.counts.changed.without(NumberSet{{0, modeCommandBits}});
    const std::size_t modes = channel.counts.changed.size() - counts.size();
    const std::size_t logs = modes + values.size() + counts.size();
    if (logs > 128) {
        rewriteLater(number);
        return;
    }
    if (image_.size(number, Image::controllers) == 0) {
        image_.insert(number, Image::controllers, 0, 1);
    }
    std::size_t at =
        1 + 2 * (modes + values.countBelow(controller) + counts.countBelow(controller));
    const bool value = values.test(controller);
    const bool count = counts.test(controller);
    if (value && !hadValue) {
        image_.insert(number, Image::controllers, at, 2);
    }
    if (count && !hadCount) {
        image_.insert(number, Image::controllers, at + (value ? 2 : 0), 2);
    }
    image_.writeChanged(number, Image::controllers, 0, static_cast<std::uint8_t>(logs - 1));
    std::uint8_t* chapter = image_.chapter(number, Image::controllers);
    if (value) {
        image_.writeChanged(number, Image::controllers, at, controller);
        chapter[at + 1] = channel.controllers.values[controller];
        at += 2;
    }
    if (count && counted) {
        image_.writeChanged(number, Image::controllers, at, controller);
        chapter[at + 1] =
            static_cast<std::uint8_t>(0x80 | (ChannelRules::isSwitch(controller) ? 0x40 : 0) |
                                      channel.counts.values[controller]);
    }
}

// Chapter A as writeNotePressures writes it: by note number.
void SentState::encodeNotePressure(std::uint8_t number, std::uint8_t note, bool had) {
    using Image = ChannelJournalImage;
    Channel& channel = channels_[number];
    if ((stale_ >> number & 1) != 0) {
        return;
    }
    const NumberSet& pressures = channel.notePressure.changed;
    if (image_.size(number, Image::notePressures) == 0) {
        image_.insert(number, Image::notePressures, 0, 1);
    }
    const std::size_t at = 1 + 2 * pressures.countBelow(note);
    if (!had) {
        image_.insert(number, Image::notePressures, at, 2);
    }
    image_.writeChanged(number, Image::notePressures, 0,
                        static_cast<std::uint8_t>(pressures.size() - 1));
    image_.writeChanged(number, Image::notePressures, at, note);
    image_.chapter(number, Image::notePressures)[at + 1] = channel.notePressure.values[note];
}

// Chapters P, W and T: one element each, written whole.
// The program with the bank in force when it came (B), X when a Reset All Controllers came
// between the bank select and the program, and an LSB of 0 when none was sent.
std::array<std::uint8_t, 3> SentState::programChapter(const Channel& channel) {
    const Bank& bank = channel.bankAtProgram;
    const bool known = bank.msb || bank.lsb;
    return {
        static_cast<std::uint8_t>(0x80 | channel.program.value),
        static_cast<std::uint8_t>((known ? 0x80 : 0) | bank.msb.value_or(0)),
        static_cast<std::uint8_t>((known && bank.resetSince ? 0x80 : 0) | bank.lsb.value_or(0))};
}

std::array<std::uint8_t, 2> SentState::wheelChapter(const Channel& channel) {
    return {static_cast<std::uint8_t>(0x80 | (channel.pitchWheel.value & 0x7F)),
            static_cast<std::uint8_t>(channel.pitchWheel.value >> 7 & 0x7F)};
}

std::array<std::uint8_t, 1> SentState::pressureChapter(const Channel& channel) {
    return {static_cast<std::uint8_t>(0x80 | channel.channelPressure.value)};
}

void SentState::encodeSingle(std::uint8_t number, ChannelJournalImage::Chapter chapter,
                             ByteView bytes) {
    if ((stale_ >> number & 1) != 0) {
        return;
    }
    if (image_.size(number, chapter) == 0) {
        image_.insert(number, chapter, 0, bytes.size());
    }
    std::memcpy(image_.chapter(number, chapter) + 1, bytes.data() + 1, bytes.size() - 1);
    image_.writeChanged(number, chapter, 0, bytes[0] & 0x7F);
}

// Writes a channel's journal from its values alone, with S bits clear for what changed in the
// packet `previous` (an element about a command of that packet, and everything holding it: a
// receiver that lost only that packet reads just those), or all set without one.
class SentState::PartWriter {
public:
    using Chapter = ChannelJournalImage::Chapter;

    // Notes in `cleared`, when given, where it clears S bits (from the channel's start).
    PartWriter(Bytes& out, std::optional<std::uint16_t> previous, double now,
               std::vector<const Parameter*>& order, std::vector<std::uint32_t>* cleared)
        : out_(out), start_(out.size()), previous_(previous), now_(now), order_(order),
          cleared_(cleared) {}

    // A channel's part: its header and table of contents, then its chapters.
    void writeChannel(std::uint8_t number, const Channel& channel) {
        out_.resize(start_ + ChannelJournalImage::headerSize);
        chapter(ChannelJournalImage::program, [&] { writeProgram(channel); });
        chapter(ChannelJournalImage::controllers, [&] { writeControllers(channel); });
        chapter(ChannelJournalImage::parameters, [&] { writeParameters(channel); });
        chapter(ChannelJournalImage::wheel, [&] { writePitchWheel(channel); });
        chapter(ChannelJournalImage::notes, [&] { writeNotes(channel); });
        chapter(ChannelJournalImage::pressure, [&] { writeChannelPressure(channel); });
        chapter(ChannelJournalImage::notePressures, [&] { writeNotePressures(channel); });
        if (contents_ == 0) {
            out_.resize(start_);
            return;
        }
        const std::size_t length = out_.size() - start_;
        putS(start_, static_cast<std::uint8_t>(channelS_ | number << 3 | (length >> 8 & 0x03)));
        out_[start_ + 1] = static_cast<std::uint8_t>(length & 0xFF);
        out_[start_ + 2] = contents_;
    }
    bool single() const { return channelS_ != 0; }
    const ChannelJournalImage::Sizes& sizes() const { return sizes_; }
    // When the first note-on marked as still to play grows too old.
    double playableUntil() const { return playableUntil_; }

private:
    template <typename Write> void chapter(Chapter which, Write write) {
        const std::size_t before = out_.size();
        write();
        sizes_[which] = static_cast<std::uint32_t>(out_.size() - before);
    }
    bool inPrevious(const std::optional<std::uint16_t>& changedIn) const {
        return previous_ && changedIn == previous_;
    }
    std::uint8_t sBit(const std::optional<std::uint16_t>& changedIn) const {
        return static_cast<std::uint8_t>(inPrevious(changedIn) ? 0 : 0x80);
    }
    // For an element of a table, which changed since the checkpoint.
    std::uint8_t sBit(std::uint16_t changedIn) const { return sBit(std::optional(changedIn)); }
    // Sets the byte at `at`, whose top bit is an S bit.
    void putS(std::size_t at, std::uint8_t byte) {
        if ((byte & 0x80) == 0 && cleared_ != nullptr) {
            cleared_->push_back(static_cast<std::uint32_t>(at - start_));
        }
        out_[at] = byte;
    }
    // Appends a byte whose top bit is an S bit.
    void appendS(std::uint8_t byte) {
        out_.push_back(0);
        putS(out_.size() - 1, byte);
    }
    // A chapter holding elements of S bit `s` is in the table of contents as `flag`.
    void addChapter(std::uint8_t flag, std::uint8_t s) {
        contents_ |= flag;
        channelS_ &= s;
    }

    // A chapter written whole (P, W, T) when its value changed since the checkpoint, as
    // `flag` in the table of contents.
    void writeWhole(ByteView bytes, const std::optional<std::uint16_t>& changedIn,
                    std::uint8_t flag) {
        if (!changedIn) {
            return;
        }
        const std::uint8_t s = sBit(changedIn);
        appendS(static_cast<std::uint8_t>(s | (bytes[0] & 0x7F)));
        out_.insert(out_.end(), bytes.begin() + 1, bytes.end());
        addChapter(flag, s);
    }

    void writeProgram(const Channel& channel) {
        writeWhole(programChapter(channel), channel.program.changedIn, 0x80);
    }

    // Chapter C: mode commands first, in the order they last came (the receiver replays them
    // before anything else, so what came after them is set again afterwards), then values and
    // counts by controller number; at most 128 logs.
    void writeControllers(const Channel& channel) {
        using namespace ChannelRules;
        const std::size_t header = out_.size();
        out_.push_back(0);
        std::array<std::uint8_t, 8> modes{};
        std::size_t modeCount = 0;
        for (int mode = allSoundOff; mode < 128; ++mode) {
            const auto controller = static_cast<std::uint8_t>(mode);
            if (!isModeCommand(controller) || !channel.counts.changed.test(controller)) {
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
            addCount(channel, modes[index]);
        }
        (channel.controllers.changed | channel.counts.changed)
            .forEach([&](std::uint8_t controller) {
                if (channel.controllers.changed.test(controller)) {
                    addLog(controller, channel.controllers.values[controller],
                           channel.controllers.changedIn[controller]);
                }
                if (!isModeCommand(controller) && channel.counts.changed.test(controller)) {
                    addCount(channel, controller);
                }
            });
        if (logs_ == 0) {
            out_.resize(header);
            return;
        }
        putS(header, static_cast<std::uint8_t>(chapterS_ | (logs_ - 1)));
        addChapter(0x40, chapterS_);
    }
    void addLog(std::uint8_t controller, std::uint8_t second, std::uint16_t changedIn) {
        if (logs_ < 128) {
            const std::uint8_t s = sBit(changedIn);
            appendS(static_cast<std::uint8_t>(s | controller));
            out_.push_back(second);
            chapterS_ &= s;
            ++logs_;
        }
    }
    void addCount(const Channel& channel, std::uint8_t controller) {
        constexpr std::uint8_t alternative = 0x80;
        constexpr std::uint8_t toggleTool = 0x40; // T set: ALT counts toggles; clear: commands
        addLog(controller,
               static_cast<std::uint8_t>(alternative |
                                         (ChannelRules::isSwitch(controller) ? toggleTool : 0) |
                                         channel.counts.values[controller]),
               channel.counts.changedIn[controller]);
    }

    // Chapter M: the parameters touched since the checkpoint in the order they were last
    // touched, so the one selected now comes last (E); the header with U, W and Z clear, so
    // each log has its number whole.
    void writeParameters(const Channel& channel) {
        constexpr std::uint8_t lastSelectedFlag = 0x20;
        order_.clear();
        for (const auto& [key, parameter] : channel.parameters) {
            if (parameter.changedIn) {
                order_.push_back(&parameter);
            }
        }
        if (order_.empty()) {
            return;
        }
        std::sort(order_.begin(), order_.end(),
                  [](const Parameter* a, const Parameter* b) { return a->touched < b->touched; });
        const std::size_t header = out_.size();
        out_.resize(header + 2);
        std::uint8_t chapterS = 0x80;
        for (const Parameter* parameter : order_) {
            const bool s = !inPrevious(parameter->changedIn);
            chapterS &= s ? 0x80 : 0;
            if (!s && cleared_ != nullptr) {
                cleared_->push_back(static_cast<std::uint32_t>(out_.size() - start_));
            }
            JournalChapters::writeParameterLog(
                out_, {s, parameter->nonRegistered, parameter->number, parameter->entryMSB,
                       parameter->entryLSB,
                       parameter->buttons != 0 ? std::optional(parameter->buttons) : std::nullopt});
        }
        const Parameter& last = *order_.back();
        const std::size_t lsb = channel.nonRegisteredSelected ? 0 : 2;
        const bool lastSelected =
            last.nonRegistered == channel.nonRegisteredSelected &&
            last.number == (channel.selectors[lsb + 1] << 7 | channel.selectors[lsb]);
        const std::size_t length = out_.size() - header;
        putS(header, static_cast<std::uint8_t>(chapterS | (lastSelected ? lastSelectedFlag : 0) |
                                               (length >> 8 & 0x03)));
        out_[header + 1] = static_cast<std::uint8_t>(length & 0xFF);
        addChapter(0x20, chapterS);
    }

    void writePitchWheel(const Channel& channel) {
        writeWhole(wheelChapter(channel), channel.pitchWheel.changedIn, 0x10);
    }

    // Chapter N: the note-ons since the checkpoint that still sound (each saying whether it
    // may still sound late), and the notes that went off as bits from the byte of the lowest
    // to that of the highest. Without off-bits LOW is above HIGH; LOW 15 with HIGH 0 beside
    // 127 logs would read as 128 logs, so 127 logs take HIGH 1.
    void writeNotes(const Channel& channel) {
        const NumberSet sounding = channel.notes.changed & channel.sounding;
        const NumberSet off = channel.notes.changed.without(channel.sounding);
        if (sounding.empty() && off.empty()) {
            return;
        }
        // The logs written in place, two bytes a sounding note.
        const std::size_t header = out_.size();
        const std::size_t logs = sounding.size();
        out_.resize(header + 2 + 2 * logs);
        std::size_t at = header + 2;
        std::uint8_t notesS = 0x80;
        sounding.forEach([&](std::uint8_t note) {
            const std::uint8_t s = sBit(channel.notes.changedIn[note]);
            notesS &= s;
            const double playableUntil = channel.noteOnAt[note] + lateNoteOnLimit;
            const bool mayPlay = now_ <= playableUntil;
            if (mayPlay && playableUntil < playableUntil_) {
                playableUntil_ = playableUntil;
            }
            putS(at, static_cast<std::uint8_t>(s | note));
            out_[at + 1] =
                static_cast<std::uint8_t>((mayPlay ? 0x80 : 0) | channel.notes.values[note]);
            at += 2;
        });
        std::uint8_t low = 15;
        std::uint8_t high = logs == 127 ? 1 : 0;
        if (!off.empty()) {
            off.forEach([&](std::uint8_t note) { notesS &= sBit(channel.notes.changedIn[note]); });
            low = static_cast<std::uint8_t>(off.lowest() / 8);
            high = static_cast<std::uint8_t>(off.highest() / 8);
            for (std::size_t octet = low; octet <= high; ++octet) {
                out_.push_back(off.octet(octet));
            }
        }
        putS(header, static_cast<std::uint8_t>(notesS | (logs >= 128 ? 127 : logs)));
        out_[header + 1] = static_cast<std::uint8_t>(low << 4 | high);
        addChapter(0x08, notesS);
    }

    void writeChannelPressure(const Channel& channel) {
        writeWhole(pressureChapter(channel), channel.channelPressure.changedIn, 0x02);
    }

    void writeNotePressures(const Channel& channel) {
        const std::size_t header = out_.size();
        out_.push_back(0);
        std::size_t pressures = 0;
        std::uint8_t pressuresS = 0x80;
        channel.notePressure.changed.forEach([&](std::uint8_t note) {
            const std::uint8_t s = sBit(channel.notePressure.changedIn[note]);
            appendS(static_cast<std::uint8_t>(s | note));
            out_.push_back(channel.notePressure.values[note]);
            pressuresS &= s;
            ++pressures;
        });
        if (pressures == 0) {
            out_.resize(header);
            return;
        }
        putS(header, static_cast<std::uint8_t>(pressuresS | (pressures - 1)));
        addChapter(0x01, pressuresS);
    }

    Bytes& out_;
    std::size_t start_;
    std::optional<std::uint16_t> previous_;
    double now_;
    std::vector<const Parameter*>& order_; // chapter M's, while it is written
    std::vector<std::uint32_t>* cleared_;
    ChannelJournalImage::Sizes sizes_{};
    double playableUntil_ = std::numeric_limits<double>::infinity();
    std::uint8_t contents_ = 0;    // a channel's table of contents, while it is written
    std::uint8_t channelS_ = 0x80; // a channel's S bit, while it is written
    std::size_t logs_ = 0;         // chapter C's, while it is written
    std::uint8_t chapterS_ = 0x80; // chapter C's, while it is written
};

// Whether the journal for `packet` is written afresh: the image cannot say which of its elements
// changed in the packet before (a packet after it was recorded, or one came out of order).
bool SentState::writesAfresh(std::uint16_t packet) const {
    return last_ && (atOrAfter(*last_, packet) ||
                     (afreshAfterLast_ && *last_ == static_cast<std::uint16_t>(packet - 1)));
}

std::size_t SentState::writeChannelsAfresh(Bytes& out, std::uint16_t packet, double now,
                                           bool& single, int& count) const {
    std::size_t longest = 0;
    for (std::uint8_t number = 0; number < 16; ++number) {
        const Channel& channel = channels_[number];
        if (!channel.lastChangedIn) {
            continue;
        }
        const std::size_t before = out.size();
        PartWriter writer(out, static_cast<std::uint16_t>(packet - 1), now, parameterOrder_,
                          nullptr);
        writer.writeChannel(number, channel);
        if (out.size() == before) {
            continue;
        }
        longest = std::max(longest, out.size() - before);
        single = single && writer.single();
        ++count;
    }
    return longest;
}

// The image takes afresh each channel's journal that no longer holds at `now`: stale, or with a
// note-on marked as still to play that grew too old, or written later than `now`.
void SentState::refreshImage(double now) const {
    if (stale_ == 0 && now <= playableUntil_ && now >= writtenAt_) {
        return;
    }
    playableUntil_ = std::numeric_limits<double>::infinity();
    writtenAt_ = -std::numeric_limits<double>::infinity();
    for (std::uint8_t number = 0; number < 16; ++number) {
        const Encoded& encoded = channels_[number].encoded;
        if ((stale_ >> number & 1) != 0 || now > encoded.playableUntil || now < encoded.writtenAt) {
            rewriteChannel(number, now);
        }
        playableUntil_ = std::min(playableUntil_, encoded.playableUntil);
        writtenAt_ = std::max(writtenAt_, encoded.writtenAt);
    }
    stale_ = 0;
}

void SentState::rewriteChannel(std::uint8_t number, double now) const {
    const Channel& channel = channels_[number];
    scratch_.clear();
    scratchCleared_.clear();
    PartWriter writer(scratch_, last_, now, parameterOrder_, &scratchCleared_);
    writer.writeChannel(number, channel);
    image_.replace(number, scratch_, writer.sizes(), scratchCleared_);
    channel.encoded.writtenAt = now;
    channel.encoded.playableUntil = writer.playableUntil();
}

std::size_t SentState::writeJournal(Bytes& out, std::uint16_t packet, double now,
                                    bool afresh) const {
    const std::size_t start = out.size();
    out.resize(start + 3);
    bool single = true;
    const auto previous = static_cast<std::uint16_t>(packet - 1);
    const bool system = system_.write(out, previous);
    if (system) {
        single = (out[start + 3] & 0x80) != 0;
    }
    int count = 0;
    std::size_t longest = 0;
    if (afresh || writesAfresh(packet)) {
        longest = writeChannelsAfresh(out, packet, now, single, count);
    } else {
        refreshImage(now);
        const ByteView image = image_.bytes();
        const std::size_t at = out.size();
        out.insert(out.end(), image.begin(), image.end());
        if (last_ == previous) {
            single = single && !image_.anyCleared();
            image_.clearS(out.data() + at);
        }
        count = static_cast<int>(image_.channels());
        longest = image_.longestChannel();
    }
    if (count == 0 && !system) {
        out.resize(start);
        return 0;
    }
    out[start] = static_cast<std::uint8_t>((single ? 0x80 : 0) | (system ? 0x40 : 0) |
                                           (count > 0 ? 0x20 | (count - 1) : 0));
    out[start + 1] = static_cast<std::uint8_t>(checkpoint_ >> 8);
    out[start + 2] = static_cast<std::uint8_t>(checkpoint_ & 0xFF);
    return longest;
}

Bytes SentState::encodedJournal(std::uint16_t packet, double now) const {
    Bytes out;
    writeJournal(out, packet, now, false);
    return out;
}

Bytes SentState::journalWrittenAfresh(std::uint16_t packet, double now) const {
    Bytes out;
    writeJournal(out, packet, now, true);
    return out;
}

std::size_t SentState::journalWithin(Bytes& out, std::uint16_t packet, double now,
                                     std::size_t limit) {
    const std::size_t start = out.size();
    // Too large for the room, or a channel journal too long for its length field.
    const auto tooLarge = [&](std::size_t longestChannel) {
        return out.size() - start > limit ||
               longestChannel > JournalChapters::maxChannelJournalBytes;
    };
    bool over = tooLarge(writeJournal(out, packet, now, false));
    auto described = static_cast<std::uint16_t>(packet - checkpoint_);
    while (over && described > 1) {
        described = static_cast<std::uint16_t>(described / 2);
        moveCheckpoint(static_cast<std::uint16_t>(packet - described));
        out.resize(start);
        over = tooLarge(writeJournal(out, packet, now, false));
    }
    if (over) {
        out.resize(start);
        moveCheckpoint(packet);
    }
    return out.size() - start;
}

std::optional<RecoveryJournal> SentState::journal(std::uint16_t packet, double now) const {
    const Bytes bytes = encodedJournal(packet, now);
    return bytes.empty() ? std::nullopt : RecoveryJournal::parse(bytes);
}

} // namespace velloway
