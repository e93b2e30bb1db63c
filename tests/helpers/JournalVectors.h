#pragma once

#include "helpers/Hex.h"
#include "protocol/RecoveryJournal.h"
#include "support/Bytes.h"

#include <string>
#include <vector>

namespace velloway::test {

// A recovery journal as it travels, in hex with bars between its parts ("header | channel
// journal header and table of contents | chapters"), and what it says.
struct JournalCase {
    std::string name;
    std::string readable;
    RecoveryJournal journal;

    Bytes bytes() const;
};

// One journal for each chapter and for the headers' flags, shared by the unit tests and the
// check against tshark.
const std::vector<JournalCase>& journalCases();

} // namespace velloway::test
