// What the files of the main window (TunoraMainFormUnit*.cpp) share.
#pragma once

#include "foundation/TextConversion.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QString>

#include <string>

namespace MainFormParts {

// Shorthand over TextToQString, so the main window's files can write Q(text).
inline QString Q(const std::string& text) {
    return TextToQString(text);
}

// Sets the label's normal text colour. For the disabled state it uses the same colour darkened by
// darker(160), so a disabled label stays readable but dim.
inline void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour.darker(160));
    label->setPalette(palette);
}

} // namespace MainFormParts
