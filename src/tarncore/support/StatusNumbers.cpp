#include "support/StatusNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velloway::StatusNumbers {

std::string latency(const std::optional<double>& milliseconds) {
    if (!milliseconds) {
        return "";
    }
    char digits[32];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, *milliseconds, std::chars_format::fixed, 1);
    return " \u00B7 " + std::string(digits, written.ptr) + " ms";
}

std::string countdown(double seconds) {
    const auto whole = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
    const auto twoDigits = [](long long value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    if (whole >= 3600) {
        return std::to_string(whole / 3600) + ":" + twoDigits(whole / 60 % 60) + ":" +
               twoDigits(whole % 60);
    }
    return std::to_string(whole / 60) + ":" + twoDigits(whole % 60);
}

} // namespace velloway::StatusNumbers
