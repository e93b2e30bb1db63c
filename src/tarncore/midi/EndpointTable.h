#pragma once

#include "midi/MIDIService.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velloway {

// The records one MIDI client keeps about its objects, each under the reference handed out when
// it was added. A reference is never handed out twice, so one that was removed finds nothing.
// The owner guards the table with its own lock.
template <class Record> class EndpointTable {
public:
    explicit EndpointTable(MIDIObjectRef firstRef = 1) : nextRef_(firstRef) {}

    MIDIObjectRef add(Record record) {
        const MIDIObjectRef ref = nextRef_++;
        records_.emplace(ref, std::move(record));
        return ref;
    }

    void erase(MIDIObjectRef ref) { records_.erase(ref); }
    void clear() { records_.clear(); }

    // The record behind `ref`, or null.
    Record* find(MIDIObjectRef ref) {
        const auto found = records_.find(ref);
        return found != records_.end() ? &found->second : nullptr;
    }
    const Record* find(MIDIObjectRef ref) const {
        const auto found = records_.find(ref);
        return found != records_.end() ? &found->second : nullptr;
    }

    // Whether a record other than `except` (null: none is left out) satisfies `match`.
    template <class Match> bool anyOther(const Record* except, Match match) const {
        return std::any_of(records_.begin(), records_.end(), [&](const auto& entry) {
            return &entry.second != except && match(entry.second);
        });
    }

    // The references of the records that satisfy `match`, in ascending order.
    template <class Match> std::vector<MIDIObjectRef> refsWhere(Match match) const {
        std::vector<MIDIObjectRef> refs;
        for (const auto& [ref, record] : records_) {
            if (match(record)) {
                refs.push_back(ref);
            }
        }
        return refs;
    }

    auto begin() { return records_.begin(); }
    auto end() { return records_.end(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

private:
    std::map<MIDIObjectRef, Record> records_;
    MIDIObjectRef nextRef_;
};

// The texts an endpoint's record keeps as they were set (its `name` and `manufacturer`); none
// for the other properties.
template <class Record>
std::optional<std::string> recordedText(const Record& record, MIDIProperty property) {
    switch (property) {
    case MIDIProperty::name:
        return record.name;
    case MIDIProperty::manufacturer:
        return record.manufacturer;
    default:
        return std::nullopt;
    }
}

} // namespace velloway
