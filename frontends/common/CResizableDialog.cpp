/*
 * Adds a sizing border and an optional one-pane status bar to a dialog model. The bar joins the
 * control table hidden at construction. OnInitDialog shows it once CreateStatusBar succeeds.
 * OnSize then moves it to the bottom edge on every resize.
 */
#include "frontends/common/CResizableDialog.h"

#include <cstdlib>
#include <utility>

namespace {

std::vector<vemo::ui::ControlSpec> withStatusBar(std::vector<vemo::ui::ControlSpec> controls, bool statusBar)
{
    // Without the flag the table is passed on unchanged and no status bar control exists.
    if (statusBar) {
        vemo::ui::Control bar{vemo::ui::Control::Kind::Text};
        bar.hidden = true;
        controls.push_back({CResizableDialog::kStatusBarId, bar});
    }
    return controls;
}

} // namespace

CResizableDialog::CResizableDialog(std::string caption, std::vector<vemo::ui::ControlSpec> controls, bool statusBar)
    : DialogModel(std::move(caption), withStatusBar(std::move(controls), statusBar))
    , m_bStatusBar(statusBar)
{
}

bool CResizableDialog::OnInitDialog(vemo::ui::Prompts& prompts)
{
    m_bSizingBorder = true;
    if (m_bStatusBar) {
        if (CreateStatusBar()) {
            m_bStatusBarMade = true;
            setText(kStatusBarId, "");
            setHidden(kStatusBarId, false);
            const Size size = windowSize();
            RepositionBars(size.width, size.height);
        } else {
            prompts.showMessage("Error - Statusbar", caption(), vemo::ui::Prompts::Icon::None, false);
        }
    }
    return true;
}

void CResizableDialog::OnSize(int width, int height)
{
    setWindowSize({width, height});
    // A 0 by 0 size, as when minimised, is stored but leaves the bar where it was.
    if (std::abs(width) + std::abs(height) > 0) {
        RepositionBars(width, height);
    }
}

void CResizableDialog::SetStatusText(std::string text)
{
    if (HasStatusBar()) {
        setText(kStatusBarId, std::move(text));
    }
}

bool CResizableDialog::CreateStatusBar()
{
    return true;
}

void CResizableDialog::RepositionBars(int width, int height)
{
    if (HasStatusBar()) {
        // The bar spans the full width along the bottom edge; for a height of 106 its top sits at
        // 96.
        moveControl(kStatusBarId, {0, height - kStatusBarHeight, width, kStatusBarHeight});
    }
}
