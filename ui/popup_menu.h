// Popup menus of the controls: a menu as data, and the one call that shows
// it and returns the chosen command id (0 when the menu is dismissed). The
// Qt view shows a QMenu; tests and the container answer from a script.
#pragma once

#include <string>
#include <vector>

namespace vemo::ui {

struct MenuItem {
    int id = 0; // 0: a separator or a submenu
    std::string text;
    bool enabled = true;
    std::vector<MenuItem> submenu;
};

class PopupMenus {
public:
    virtual ~PopupMenus() = default;
    // The chosen enabled command's id, or 0.
    virtual int track(const std::vector<MenuItem>& menu) = 0;
};

} // namespace vemo::ui
