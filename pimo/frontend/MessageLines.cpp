#include "pimo/frontend/MessageLines.h"

namespace vemo::pimo {

std::vector<std::string> MessageLines::Add(const std::string& text)
{
    if (!m_Lines.empty()) {
        m_Lines.erase(m_Lines.begin());
    }
    std::vector<std::string> added;
    if (text.size() < m_nLimit) {
        added = {text};
    } else {
        added = {text.substr(0, m_nLimit) + "-", text.substr(m_nLimit)};
    }
    // Newest first, each below the activity line.
    m_Lines.insert(m_Lines.begin(), added.begin(), added.end());
    m_Lines.insert(m_Lines.begin(), " ");
    return added;
}

void MessageLines::SetActivity(const std::string& text)
{
    if (!m_Lines.empty()) {
        m_Lines.erase(m_Lines.begin());
    }
    m_Lines.insert(m_Lines.begin(), text);
}

std::vector<std::vector<std::string>> MessageLines::Rows() const
{
    std::vector<std::vector<std::string>> rows;
    rows.reserve(m_Lines.size());
    for (const auto& line : m_Lines) {
        rows.push_back({line});
    }
    return rows;
}

} // namespace vemo::pimo
