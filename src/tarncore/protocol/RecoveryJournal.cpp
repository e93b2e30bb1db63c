#include "protocol/RecoveryJournal.h"

#include "protocol/JournalReader.h"

namespace velloway {

namespace {

constexpr std::uint8_t bit7 = 0x80;
constexpr std::uint8_t low7 = 0x7F;

// Chapter flags in the table of contents of a channel journal, in the order the chapters
// follow it.
enum Chapter : std::uint8_t {
    programChapter = 0x80,
    controllerChapter = 0x40,
    parameterChapter = 0x20,
    pitchWheelChapter = 0x10,
    noteChapter = 0x08,
    noteExtrasChapter = 0x04,
    channelPressureChapter = 0x02,
    polyPressureChapter = 0x01,
};

bool flag(std::uint8_t byte) {
    return (byte & bit7) != 0;
}
std::uint8_t withFlag(bool set, std::uint8_t value) {
    return static_cast<std::uint8_t>((set ? bit7 : 0) | (value & low7));
}

// A whole chapter or journal whose first two bytes end in a 10-bit length that counts every
// byte of it.
std::optional<Bytes> readLengthPrefixed(JournalReader& reader) {
    const std::uint16_t length = reader.peekTenBitLength();
    if (length < 2) {
        reader.fail();
        return std::nullopt;
    }
    const ByteView whole = reader.take(length);
    return Bytes(whole.begin(), whole.end());
}

RecoveryJournal::Program readProgram(JournalReader& reader) {
    const std::uint8_t first = reader.byte();
    const std::uint8_t second = reader.byte();
    const std::uint8_t third = reader.byte();
    return {flag(first),  static_cast<std::uint8_t>(first & low7),
            flag(second), static_cast<std::uint8_t>(second & low7),
            flag(third),  static_cast<std::uint8_t>(third & low7)};
}

RecoveryJournal::Controllers readControllers(JournalReader& reader) {
    const std::uint8_t header = reader.byte();
    RecoveryJournal::Controllers chapter{flag(header), {}};
    for (int log = 0; log <= (header & low7) && !reader.failed(); ++log) {
        const std::uint8_t number = reader.byte();
        const std::uint8_t value = reader.byte();
        chapter.logs.push_back({flag(number), static_cast<std::uint8_t>(number & low7), flag(value),
                                static_cast<std::uint8_t>(value & low7)});
    }
    return chapter;
}

RecoveryJournal::PitchWheel readPitchWheel(JournalReader& reader) {
    const std::uint8_t first = reader.byte();
    const std::uint8_t second = reader.byte();
    return {flag(first), static_cast<std::uint8_t>(first & low7), flag(second),
            static_cast<std::uint8_t>(second & low7)};
}

RecoveryJournal::Notes readNotes(JournalReader& reader) {
    const std::uint8_t header = reader.byte();
    const std::uint8_t range = reader.byte();
    RecoveryJournal::Notes chapter{flag(header),
                                   {},
                                   static_cast<std::uint8_t>(range >> 4),
                                   static_cast<std::uint8_t>(range & 0x0F),
                                   {}};
    const int length = header & low7;
    const bool full = length == 127 && chapter.low == 15 && chapter.high == 0;
    for (int log = 0; log < (full ? 128 : length) && !reader.failed(); ++log) {
        const std::uint8_t note = reader.byte();
        const std::uint8_t velocity = reader.byte();
        chapter.logs.push_back({flag(note), static_cast<std::uint8_t>(note & low7), flag(velocity),
                                static_cast<std::uint8_t>(velocity & low7)});
    }
    if (chapter.low <= chapter.high) {
        const ByteView bits = reader.take(chapter.high - chapter.low + 1u);
        chapter.offBits.assign(bits.begin(), bits.end());
    }
    return chapter;
}

// Chapter E: its logs count from its first byte; kept whole.
Bytes readNoteExtras(JournalReader& reader) {
    const std::uint8_t header = reader.byte();
    const ByteView logs = reader.take(2u * ((header & low7) + 1u));
    Bytes chapter{header};
    chapter.insert(chapter.end(), logs.begin(), logs.end());
    return chapter;
}

RecoveryJournal::PolyPressure readPolyPressure(JournalReader& reader) {
    const std::uint8_t header = reader.byte();
    RecoveryJournal::PolyPressure chapter{flag(header), {}};
    for (int log = 0; log <= (header & low7) && !reader.failed(); ++log) {
        const std::uint8_t note = reader.byte();
        const std::uint8_t pressure = reader.byte();
        chapter.logs.push_back({flag(note), static_cast<std::uint8_t>(note & low7), flag(pressure),
                                static_cast<std::uint8_t>(pressure & low7)});
    }
    return chapter;
}

void readChapters(JournalReader& reader, std::uint8_t contents, RecoveryJournal::Channel& channel) {
    if (contents & programChapter) {
        channel.program = readProgram(reader);
    }
    if (contents & controllerChapter) {
        channel.controllers = readControllers(reader);
    }
    if (contents & parameterChapter) {
        channel.parameters = readLengthPrefixed(reader);
    }
    if (contents & pitchWheelChapter) {
        channel.pitchWheel = readPitchWheel(reader);
    }
    if (contents & noteChapter) {
        channel.notes = readNotes(reader);
    }
    if (contents & noteExtrasChapter) {
        channel.noteExtras = readNoteExtras(reader);
    }
    if (contents & channelPressureChapter) {
        const std::uint8_t pressure = reader.byte();
        channel.channelPressure = {flag(pressure), static_cast<std::uint8_t>(pressure & low7)};
    }
    if (contents & polyPressureChapter) {
        channel.polyPressure = readPolyPressure(reader);
    }
}

std::optional<RecoveryJournal::Channel> readChannel(JournalReader& reader) {
    const std::uint16_t length = reader.peekTenBitLength();
    const std::uint8_t first = reader.byte();
    reader.byte();
    const std::uint8_t contents = reader.byte();
    if (reader.failed() || length < 3) {
        return std::nullopt;
    }
    RecoveryJournal::Channel channel;
    channel.s = flag(first);
    channel.channel = static_cast<std::uint8_t>((first >> 3) & 0x0F);
    channel.h = (first & 0x04) != 0;
    JournalReader chapters(reader.take(length - 3u));
    readChapters(chapters, contents, channel);
    if (reader.failed() || !chapters.finishedExactly()) {
        return std::nullopt;
    }
    return channel;
}

class Writer {
public:
    void byte(std::uint8_t value) { bytes_.push_back(value); }
    void append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
};

void writeNotes(Writer& out, const RecoveryJournal::Notes& notes) {
    const bool full = notes.logs.size() >= 128;
    out.byte(withFlag(notes.b, full ? 127 : static_cast<std::uint8_t>(notes.logs.size())));
    out.byte(static_cast<std::uint8_t>(notes.low << 4 | (notes.high & 0x0F)));
    for (const auto& log : notes.logs) {
        out.byte(withFlag(log.s, log.note));
        out.byte(withFlag(log.play, log.velocity));
    }
    out.append(notes.offBits);
}

std::uint8_t tableOfContents(const RecoveryJournal::Channel& channel) {
    return static_cast<std::uint8_t>(
        (channel.program ? programChapter : 0) | (channel.controllers ? controllerChapter : 0) |
        (channel.parameters ? parameterChapter : 0) | (channel.pitchWheel ? pitchWheelChapter : 0) |
        (channel.notes ? noteChapter : 0) | (channel.noteExtras ? noteExtrasChapter : 0) |
        (channel.channelPressure ? channelPressureChapter : 0) |
        (channel.polyPressure ? polyPressureChapter : 0));
}

Bytes chaptersOf(const RecoveryJournal::Channel& channel) {
    Writer out;
    if (const auto& p = channel.program) {
        out.byte(withFlag(p->s, p->program));
        out.byte(withFlag(p->bankValid, p->bankMSB));
        out.byte(withFlag(p->bankLSBReset, p->bankLSB));
    }
    if (const auto& c = channel.controllers) {
        out.byte(withFlag(c->s, static_cast<std::uint8_t>(c->logs.size() - 1)));
        for (const auto& log : c->logs) {
            out.byte(withFlag(log.s, log.number));
            out.byte(withFlag(log.alternative, log.value));
        }
    }
    if (channel.parameters) {
        out.append(*channel.parameters);
    }
    if (const auto& w = channel.pitchWheel) {
        out.byte(withFlag(w->s, w->first));
        out.byte(withFlag(w->r, w->second));
    }
    if (channel.notes) {
        writeNotes(out, *channel.notes);
    }
    if (channel.noteExtras) {
        out.append(*channel.noteExtras);
    }
    if (const auto& t = channel.channelPressure) {
        out.byte(withFlag(t->s, t->pressure));
    }
    if (const auto& a = channel.polyPressure) {
        out.byte(withFlag(a->s, static_cast<std::uint8_t>(a->logs.size() - 1)));
        for (const auto& log : a->logs) {
            out.byte(withFlag(log.s, log.note));
            out.byte(withFlag(log.x, log.pressure));
        }
    }
    return std::move(out.bytes());
}

} // namespace

bool RecoveryJournal::Notes::isOff(std::uint8_t note) const {
    const int index = note / 8 - low;
    if (low > high || index < 0 || index >= static_cast<int>(offBits.size())) {
        return false;
    }
    return (offBits[static_cast<std::size_t>(index)] & (bit7 >> (note % 8))) != 0;
}

std::optional<RecoveryJournal> RecoveryJournal::parse(ByteView bytes) {
    JournalReader reader(bytes);
    const std::uint8_t first = reader.byte();
    const std::uint8_t checkpointHigh = reader.byte();
    const std::uint8_t checkpointLow = reader.byte();
    const bool hasSystem = (first & 0x40) != 0;
    const bool hasChannels = (first & 0x20) != 0;
    const int channelCount = (first & 0x0F) + 1;
    if (reader.failed() || (!hasChannels && channelCount != 1)) {
        return std::nullopt;
    }
    RecoveryJournal journal;
    journal.singlePacketLoss = flag(first);
    journal.enhancedControllers = (first & 0x10) != 0;
    journal.checkpoint = static_cast<std::uint16_t>(checkpointHigh << 8 | checkpointLow);
    if (hasSystem) {
        journal.system = readLengthPrefixed(reader);
    }
    for (int index = 0; hasChannels && index < channelCount && !reader.failed(); ++index) {
        auto channel = readChannel(reader);
        if (!channel) {
            return std::nullopt;
        }
        journal.channels.push_back(std::move(*channel));
    }
    if (!reader.finishedExactly()) {
        return std::nullopt;
    }
    return journal;
}

Bytes RecoveryJournal::encode() const {
    Writer out;
    const std::uint8_t count =
        channels.empty() ? 0 : static_cast<std::uint8_t>(channels.size() - 1);
    out.byte(static_cast<std::uint8_t>((singlePacketLoss ? 0x80 : 0) | (system ? 0x40 : 0) |
                                       (channels.empty() ? 0 : 0x20) |
                                       (enhancedControllers ? 0x10 : 0) | (count & 0x0F)));
    out.byte(static_cast<std::uint8_t>(checkpoint >> 8));
    out.byte(static_cast<std::uint8_t>(checkpoint & 0xFF));
    if (system) {
        out.append(*system);
    }
    for (const Channel& channel : channels) {
        const Bytes chapters = chaptersOf(channel);
        const std::size_t length = chapters.size() + 3;
        out.byte(static_cast<std::uint8_t>((channel.s ? 0x80 : 0) | (channel.channel & 0x0F) << 3 |
                                           (channel.h ? 0x04 : 0) | (length >> 8 & 0x03)));
        out.byte(static_cast<std::uint8_t>(length & 0xFF));
        out.byte(tableOfContents(channel));
        out.append(chapters);
    }
    return std::move(out.bytes());
}

} // namespace velloway
