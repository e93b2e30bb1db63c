#pragma once

#include "ui/PlainText.h"

namespace velloway {

// Explanatory small text under a section: caption size, secondary colour, wrapped over the
// full width.
class Footnote : public PlainLabel {
public:
    explicit Footnote(const QString& text = {}, QWidget* parent = nullptr);
};

} // namespace velloway
