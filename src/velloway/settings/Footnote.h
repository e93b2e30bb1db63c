#pragma once

#include <QLabel>

namespace velloway {

// Explanatory small text under a section: caption size, secondary colour, wrapped over the
// full width.
class Footnote : public QLabel {
public:
    explicit Footnote(const QString& text = {}, QWidget* parent = nullptr);
};

} // namespace velloway
