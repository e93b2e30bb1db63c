#include "protocol/ReceivedState.h"

namespace velloway {

namespace {

constexpr std::uint8_t noteOff = 0x80;
constexpr std::uint8_t noteOn = 0x90;
constexpr std::uint8_t polyPressure = 0xA0;
constexpr std::uint8_t controlChange = 0xB0;
constexpr std::uint8_t programChange = 0xC0;
constexpr std::uint8_t channelPressure = 0xD0;
constexpr std::uint8_t pitchBend = 0xE0;
constexpr std::uint8_t bankSelect = 0;
constexpr std::uint8_t bankSelectLSB = 32;
constexpr std::uint8_t releaseVelocity = 64;

std::uint8_t status(std::uint8_t kind, std::uint8_t channel) {
    return static_cast<std::uint8_t>(kind | channel);
}

} // namespace

void ReceivedState::observe(const Bytes& message) {
    if (message.empty() || message[0] < 0x80 || message[0] >= 0xF0) {
        return;
    }
    Channel& channel = channels_[message[0] & 0x0F];
    const std::uint8_t kind = message[0] & 0xF0;
    const std::size_t size = kind == programChange || kind == channelPressure ? 2 : 3;
    if (message.size() < size) {
        return;
    }
    switch (kind) {
    case noteOff:
        channel.sounding.reset(message[1] & 0x7F);
        break;
    case noteOn:
        channel.sounding.set(message[1] & 0x7F, message[2] != 0);
        break;
    case polyPressure:
        channel.notePressure[message[1] & 0x7F] = message[2];
        break;
    case controlChange:
        channel.controllers[message[1] & 0x7F] = message[2];
        break;
    case programChange:
        channel.program = message[1];
        break;
    case channelPressure:
        channel.channelPressure = message[1];
        break;
    case pitchBend:
        channel.pitchWheel = static_cast<std::uint16_t>(message[2] << 7 | message[1]);
        break;
    default:
        break;
    }
}

std::vector<Bytes> ReceivedState::recover(const RecoveryJournal& journal) {
    std::vector<Bytes> out;
    for (const auto& channel : journal.channels) {
        recoverChannel(channel, out);
    }
    return out;
}

void ReceivedState::deliver(Bytes message, std::vector<Bytes>& out) {
    observe(message);
    out.push_back(std::move(message));
}

void ReceivedState::recoverChannel(const RecoveryJournal::Channel& journal,
                                   std::vector<Bytes>& out) {
    const std::uint8_t number = journal.channel & 0x0F;
    Channel& state = channels_[number];
    if (const auto& p = journal.program; p && state.program != p->program) {
        if (p->bankValid) {
            deliver({status(controlChange, number), bankSelect, p->bankMSB}, out);
            deliver({status(controlChange, number), bankSelectLSB, p->bankLSB}, out);
        }
        deliver({status(programChange, number), p->program}, out);
    }
    if (const auto& c = journal.controllers) {
        for (const auto& log : c->logs) {
            // A toggle or count says how often a switch moved, not where it is: left alone.
            if (!log.alternative && state.controllers[log.number] != log.value) {
                deliver({status(controlChange, number), log.number, log.value}, out);
            }
        }
    }
    if (const auto& w = journal.pitchWheel; w && state.pitchWheel != w->value()) {
        deliver({status(pitchBend, number), w->first, w->second}, out);
    }
    if (const auto& n = journal.notes) {
        for (int note = 0; note < 128; ++note) {
            const auto key = static_cast<std::uint8_t>(note);
            if (n->isOff(key) && state.sounding.test(key)) {
                deliver({status(noteOff, number), key, releaseVelocity}, out);
            }
        }
        for (const auto& log : n->logs) {
            // A note-on the receiver missed sounds late only while the sender says it may.
            if (log.play && log.velocity != 0 && !n->isOff(log.note) &&
                !state.sounding.test(log.note)) {
                deliver({status(noteOn, number), log.note, log.velocity}, out);
            }
        }
    }
    if (const auto& t = journal.channelPressure; t && state.channelPressure != t->pressure) {
        deliver({status(channelPressure, number), t->pressure}, out);
    }
    if (const auto& a = journal.polyPressure) {
        for (const auto& log : a->logs) {
            if (state.notePressure[log.note] != log.pressure) {
                deliver({status(polyPressure, number), log.note, log.pressure}, out);
            }
        }
    }
}

} // namespace velloway
