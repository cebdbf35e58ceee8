// MessageLines: the message list both dialogs show: the activity line on
// top, then the messages newest first, a text of `limit` characters or more
// as two lines: split between words at the last blank the first line's
// `limit` characters allow, else (one word longer than the line) after
// `limit` characters with "-" ending the first. The second line is not
// split further. Owned by its dialog and used on that dialog's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vemo::pimo {

class MessageLines {
public:
    explicit MessageLines(std::size_t limit)
        : m_nLimit(limit)
    {
    }

    // Shows `text` below a fresh activity line; returns the lines it became.
    std::vector<std::string> Add(const std::string& text);
    void SetActivity(const std::string& text);

    const std::vector<std::string>& Lines() const { return m_Lines; }
    std::string ActivityLine() const { return m_Lines.empty() ? std::string() : m_Lines.front(); }
    // One row a line, as the list control takes them.
    std::vector<std::vector<std::string>> Rows() const;

private:
    // The lines `text` becomes.
    std::vector<std::string> Split(const std::string& text) const;

    std::size_t m_nLimit;
    std::vector<std::string> m_Lines{" "};
};

} // namespace vemo::pimo
