#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velloway {

// A 128-bit universally unique identifier. Its text is the 36-character form of 32 hex
// digits in groups 8-4-4-4-12 separated by "-", written in upper case and read in either.
class UUID {
public:
    static constexpr std::size_t byteCount = 16;
    static constexpr std::size_t textLength = 36;

    // The nil UUID, all bits zero.
    UUID() = default;
    explicit UUID(const std::array<std::uint8_t, byteCount>& bytes) : bytes_(bytes) {}

    // A new random (version 4) UUID.
    static UUID random();
    // The UUID that `text` spells in either case, or none for anything else.
    static std::optional<UUID> parse(std::string_view text);

    std::string text() const;
    const std::array<std::uint8_t, byteCount>& bytes() const { return bytes_; }

    auto operator<=>(const UUID&) const = default;
    std::size_t hash() const;

private:
    std::array<std::uint8_t, byteCount> bytes_{};
};

} // namespace velloway

template <> struct std::hash<velloway::UUID> {
    std::size_t operator()(const velloway::UUID& uuid) const noexcept { return uuid.hash(); }
};
