// Paints a QLabel as a CBlinkingLabel resolves its colours for a static
// control, the system colours taken from the label's palette; a label
// whose colours are all default keeps the plain look. GUI thread only.
#pragma once

#include <QLabel>

#include "frontends/common/CBlinkingLabel.h"

namespace vemo::frontends::qt {

// The system colour of an index from `widget`'s palette, red-green-blue.
std::uint32_t paletteSystemColor(const QWidget& widget, int index);
void paintBlinkingLabel(QLabel& label, const CBlinkingLabel& colours);

} // namespace vemo::frontends::qt
