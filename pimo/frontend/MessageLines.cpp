#include "pimo/frontend/MessageLines.h"

namespace vemo::pimo {

std::vector<std::string> MessageLines::Split(const std::string& text) const
{
    if (text.size() < m_nLimit) {
        return {text};
    }
    // Between words where the first line has a blank: the last blank that
    // leaves at most `limit` characters before it, the blanks before it
    // dropped from the line's end.
    const std::size_t blank = text.rfind(' ', m_nLimit);
    if (blank != std::string::npos) {
        const std::size_t end = text.find_last_not_of(' ', blank);
        if (end != std::string::npos) {
            return {text.substr(0, end + 1), text.substr(blank + 1)};
        }
    }
    // A word longer than the line is cut.
    return {text.substr(0, m_nLimit) + "-", text.substr(m_nLimit)};
}

std::vector<std::string> MessageLines::Add(const std::string& text)
{
    if (!m_Lines.empty()) {
        m_Lines.erase(m_Lines.begin());
    }
    const std::vector<std::string> added = Split(text);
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
