// The tree view of the controls without any toolkit: items under a parent
// (inserted in sorted position or at the end) with text, picture, selected
// picture, bold state, item data and an expanded state; one selected item.
// Item handles are never reused while the model lives. UI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace vemo::ui {

class TreeViewModel {
public:
    using Item = int; // 0: none (the top level as a parent)
    struct Node {
        Item parent = 0;
        std::string text;
        int image = 0;
        int selectedImage = 0;
        bool bold = false;
        LPARAM data = 0;
        bool expanded = false;
        std::vector<Item> children;
    };

    // Inserts under `parent` (0: top level); `sorted` places it by text,
    // compared without regard to case, else at the end. 0 for a parent that
    // does not exist.
    Item insert(Item parent, std::string text, int image, int selectedImage, bool bold, LPARAM data, bool sorted);
    // Deletes the item and everything under it.
    bool erase(Item item);
    void clear();
    bool expand(Item item, bool expanded);
    bool select(Item item);
    Item selected() const { return selected_; }
    const Node* node(Item item) const;
    const std::vector<Item>& roots() const { return roots_; }
    std::size_t size() const { return nodes_.size(); }

private:
    std::vector<Item>& siblings(Item parent);

    std::map<Item, Node> nodes_;
    std::vector<Item> roots_;
    Item next_ = 1;
    Item selected_ = 0;
};

} // namespace vemo::ui
