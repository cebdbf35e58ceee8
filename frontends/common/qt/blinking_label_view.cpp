/*
 * Bridges CBlinkingLabel's colour resolution to a QLabel: system colour indices are answered from
 * the label's palette, and the resolved text and background colours are written back into that
 * palette.
 */
#include "frontends/common/qt/blinking_label_view.h"

#include <QPalette>

namespace vemo::frontends::qt {

namespace {

QColor fromRgb(std::uint32_t rgb)
{
    // Red sits in the low byte and blue in the third, so 0x0000FF gives red.
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

} // namespace

std::uint32_t paletteSystemColor(const QWidget& widget, int index)
{
    // Any index not listed below is answered with the window role.
    QPalette::ColorRole role = QPalette::Window;
    switch (index) {
    case kSysColorWindow: role = QPalette::Base; break;
    case kSysColorWindowText: role = QPalette::Text; break;
    case kSysColorButtonFace: role = QPalette::Button; break;
    case kSysColorButtonText: role = QPalette::ButtonText; break;
    default: break;
    }
    const QColor colour = widget.palette().color(role);
    return RgbColor(colour.red(), colour.green(), colour.blue());
}

void paintBlinkingLabel(QLabel& label, const CBlinkingLabel& colours)
{
    const auto paint = colours.CtlColor(kCtlColorStatic,
        [&label](int index) { return paletteSystemColor(label, index); });
    if (!paint) {
        // When no colours are resolved, a fresh palette and no auto-fill give back the label's
        // default look.
        label.setPalette(QPalette());
        label.setAutoFillBackground(false);
        return;
    }
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, fromRgb(paint->text));
    palette.setColor(QPalette::Window, fromRgb(paint->background));
    label.setPalette(palette);
    // The Window colour is painted behind the label only while auto-fill is on.
    label.setAutoFillBackground(true);
    label.update();
}

} // namespace vemo::frontends::qt
