/*
 * Stores every node in a map keyed by handle, while each parent (or roots_ for the top level)
 * holds its children's handles in display order. insert and erase keep those two in step through
 * siblings(). erase also clears a selection that pointed at a removed item.
 */
#include "ui/tree_view.h"

#include <algorithm>
#include <strings.h>

namespace vemo::ui {

std::vector<TreeViewModel::Item>& TreeViewModel::siblings(Item parent)
{
    // at() throws for a parent handle not in the map.
    return parent == 0 ? roots_ : nodes_.at(parent).children;
}

TreeViewModel::Item TreeViewModel::insert(Item parent, std::string text, int image, int selectedImage, bool bold,
    LPARAM data, bool sorted)
{
    // Checked before next_ moves, so a refused insert uses up no handle.
    if (parent != 0 && nodes_.count(parent) == 0) {
        return 0;
    }
    const Item item = next_++;
    auto& list = siblings(parent);
    auto at = list.end();
    if (sorted) {
        // Finds the first sibling sorting strictly after the text, so an equal text goes after
        // existing ones: "banana" among "apple", "Cherry" lands before "Cherry".
        at = std::find_if(list.begin(), list.end(),
            [&](Item other) { return ::strcasecmp(text.c_str(), nodes_.at(other).text.c_str()) < 0; });
    }
    list.insert(at, item);
    nodes_[item] = Node{parent, std::move(text), image, selectedImage, bold, data, false, {}};
    return item;
}

bool TreeViewModel::erase(Item item)
{
    const auto found = nodes_.find(item);
    if (found == nodes_.end()) {
        return false;
    }
    // Copied because each recursive erase removes the child from this very vector.
    const auto children = found->second.children;
    for (const Item child : children) {
        erase(child);
    }
    std::erase(siblings(found->second.parent), item);
    nodes_.erase(item);
    if (selected_ == item) {
        selected_ = 0;
    }
    return true;
}

void TreeViewModel::clear()
{
    nodes_.clear();
    roots_.clear();
    selected_ = 0;
}

bool TreeViewModel::expand(Item item, bool expanded)
{
    const auto found = nodes_.find(item);
    if (found == nodes_.end()) {
        return false;
    }
    found->second.expanded = expanded;
    return true;
}

bool TreeViewModel::select(Item item)
{
    // Selecting 0 clears the selection.
    if (item != 0 && nodes_.count(item) == 0) {
        return false;
    }
    selected_ = item;
    return true;
}

const TreeViewModel::Node* TreeViewModel::node(Item item) const
{
    const auto found = nodes_.find(item);
    return found == nodes_.end() ? nullptr : &found->second;
}

} // namespace vemo::ui
