#include "pimo/frontend/PimoDlgLite.h"

#include <cstdio>

namespace vemo::pimo {

CPimoDlgLite::CPimoDlgLite()
    : ui::DialogModel("PIMO",
        {
            {kProgress, {ui::Control::Kind::Text, "0"}},
            {kMessages, {ui::Control::Kind::List}},
            {kCancel, {ui::Control::Kind::Button, "Cancel"}},
            {kUpdate, {ui::Control::Kind::Button, "Update"}},
            {kPort, {ui::Control::Kind::Text, "1"}},
        })
{
    Publish();
}

void CPimoDlgLite::AddMessage(const std::string& text)
{
    if (!m_Lines.empty()) {
        m_Lines.erase(m_Lines.begin());
    }
    std::vector<std::string> added;
    if (text.size() < kLineLimit) {
        added = {text};
    } else {
        added = {text.substr(0, kLineLimit) + "-", text.substr(kLineLimit)};
    }
    // Newest first, each below the activity line.
    m_Lines.insert(m_Lines.begin(), added.begin(), added.end());
    m_Lines.insert(m_Lines.begin(), " ");
    Publish();
    if (m_LineSink) {
        for (const auto& line : added) {
            m_LineSink(line);
        }
    }
}

void CPimoDlgLite::SetActivityLine(const std::string& text)
{
    if (!m_Lines.empty()) {
        m_Lines.erase(m_Lines.begin());
    }
    m_Lines.insert(m_Lines.begin(), text);
    Publish();
}

void CPimoDlgLite::SetProgressRange(int range)
{
    // The bar's limits travel as two 16-bit values.
    m_nRange = range & 0xFFFF;
    setText(kProgress, std::to_string(m_nPos) + "/" + std::to_string(m_nRange));
}

void CPimoDlgLite::SetProgressPos(int position)
{
    m_nPos = position;
    setText(kProgress, std::to_string(m_nPos) + "/" + std::to_string(m_nRange));
}

void CPimoDlgLite::SetCloseText()
{
    setText(kCancel, "Close");
}

void CPimoDlgLite::Publish()
{
    std::vector<std::vector<std::string>> rows;
    rows.reserve(m_Lines.size());
    for (const auto& line : m_Lines) {
        rows.push_back({line});
    }
    setRows(kMessages, std::move(rows));
}

void WriteLineToStdout(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace vemo::pimo
