#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velloway {

// Text from bytes that should be UTF-8: each ill-formed sequence (its maximal subpart)
// becomes U+FFFD, so the result is always valid UTF-8.
std::string decodeUTF8Lossy(ByteView bytes);

// The longest prefix of valid UTF-8 `text` that is at most `maxBytes` long and ends on an
// extended grapheme cluster boundary, so no user-perceived character is cut in half.
std::string_view prefixOfWholeCharacters(std::string_view text, std::size_t maxBytes);

// `text` as it may go to a terminal: every control character a terminal would obey (C0 but
// the tab, DEL, and the C1 controls written in UTF-8, such as the one-character CSI) is written
// as `\u` and four hex digits instead, so a name from the network cannot move the cursor, change
// colours or retitle the window. The escapes are JSON's, so JSON text stays valid.
std::string terminalSafe(std::string_view text);

} // namespace velloway
