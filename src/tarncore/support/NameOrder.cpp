#include "support/NameOrder.h"

#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace velloway {

namespace {

// The user's locale; the C/POSIX locale (whose collation is plain code point order) gets the
// language-neutral root order instead, which still ignores case and compares numbers.
icu::Locale userLocale() {
    const icu::Locale& locale = icu::Locale::getDefault();
    return std::string_view(locale.getVariant()) == "POSIX" ? icu::Locale::getRoot() : locale;
}

// Collators are costly to open; each thread keeps one for the user's locale.
icu::Collator* localeCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(userLocale(), status));
        if (U_FAILURE(status)) {
            return std::unique_ptr<icu::Collator>();
        }
        made->setStrength(icu::Collator::SECONDARY); // case does not count, accents do
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return collator.get();
}

} // namespace

bool namesInOrder(std::string_view first, std::string_view second) {
    icu::Collator* collator = localeCollator();
    if (collator == nullptr) {
        return first < second;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto order = collator->compareUTF8(
        icu::StringPiece(first.data(), static_cast<int32_t>(first.size())),
        icu::StringPiece(second.data(), static_cast<int32_t>(second.size())), status);
    return U_SUCCESS(status) ? order == UCOL_LESS : first < second;
}

} // namespace velloway
