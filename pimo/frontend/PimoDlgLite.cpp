/*
 * Implements the reduced dialog's model: the control ids with their starting texts, the message
 * list republished on each change, a progress shown as "position/range" text, and the port field
 * with its scanned list. Actions are sent to the Host when there is one; with no Host, Cancel and
 * Update only change the dialog itself.
 */
#include "pimo/frontend/PimoDlgLite.h"

#include <algorithm>
#include <cstdio>

namespace vemo::pimo {

CPimoDlgLite::CPimoDlgLite(Host* host)
    : ui::DialogModel("PIMO",
        {
            {kProgress, {ui::Control::Kind::Text, "0"}},
            {kMessages, {ui::Control::Kind::List}},
            {kCancel, {ui::Control::Kind::Button, "Cancel"}},
            {kUpdate, {ui::Control::Kind::Button, "Update"}},
            {kPort, {ui::Control::Kind::Text, "1"}},
        })
    , m_pHost(host)
{
    Publish();
}

void CPimoDlgLite::AddMessage(const std::string& text)
{
    // Add returns the lines it inserted, one or two for a long text; the sink receives them only
    // after the list is published.
    const std::vector<std::string> added = m_Lines.Add(text);
    Publish();
    if (m_LineSink) {
        for (const auto& line : added) {
            m_LineSink(line);
        }
    }
}

void CPimoDlgLite::SetActivityLine(const std::string& text)
{
    m_Lines.SetActivity(text);
    Publish();
}

void CPimoDlgLite::SetProgressRange(int range)
{
    // The bar's limits travel as two 16-bit values.
    m_nRange = range & 0xFFFF;
    // With position 5 and range 100 the text reads "5/100"; the position stays as it was.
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

void CPimoDlgLite::clicked(int id)
{
    switch (id) {
    case kCancel: OnCancel(); break;
    case kUpdate: OnUpdate(); break;
    case kCancelId: OnClose(); break;
    default: break;
    }
}

void CPimoDlgLite::edited(int id, const std::string& text)
{
    if (id == kPort) {
        // The typed text goes only into the field; m_strPort stays unchanged until Update or a
        // selection.
        setText(kPort, text);
    }
}

void CPimoDlgLite::droppedDown(int id)
{
    if (id == kPort) {
        RefreshPortList();
    }
}

void CPimoDlgLite::rowSelected(int id, int row)
{
    const auto& rows = control(kPort).rows;
    // A wrong id, a row out of range or an empty row is ignored and leaves the connect state as it
    // is.
    if (id != kPort || row < 0 || static_cast<std::size_t>(row) >= rows.size() || rows[row].empty()) {
        return;
    }
    if (m_pHost) {
        m_pHost->ResetConnectState();
    }
    // The chosen entry becomes the field's text and the port text.
    m_strPort = rows[row][0];
    setText(kPort, m_strPort);
}

void CPimoDlgLite::OnCancel()
{
    if (m_pHost == nullptr) {
        return;
    }
    if (m_pHost->IsBusy()) {
        if (m_pHost->IsEngineOpen()) {
            m_pHost->AbortEngine();
        }
        AddMessage("Operation aborted");
        m_pHost->PauseAfterAbort();
    } else {
        m_pHost->CloseMainWindow();
    }
}

void CPimoDlgLite::OnUpdate()
{
    // The field's text as it is when Update is pressed.
    m_strPort = PortField();
    RefreshPortList();
    if (m_pHost) {
        m_pHost->RunOperationOn(m_strPort);
    }
}

void CPimoDlgLite::OnClose()
{
    // Cancel's abort and pause, when a run is busy, come first; the main window is then asked to
    // close in every case.
    OnCancel();
    if (m_pHost) {
        m_pHost->CloseMainWindow();
    }
}

void CPimoDlgLite::RefreshPortList()
{
    // The member into the field, then field and list emptied together.
    setText(kPort, m_strPort);
    setRows(kPort, {});
    setText(kPort, "");
    std::vector<int> ports;
    // With no Host, or a failed scan, both the field and the list stay empty.
    if (m_pHost == nullptr || !m_pHost->ScanPhonePorts(ports)) {
        return;
    }
    std::vector<std::string> entries;
    entries.reserve(ports.size());
    for (const int port : ports) {
        entries.push_back(std::to_string(port));
    }
    // The combo box sorts as text: "10" before "9".
    std::stable_sort(entries.begin(), entries.end());
    std::vector<std::vector<std::string>> rows;
    rows.reserve(entries.size());
    for (auto& entry : entries) {
        rows.push_back({std::move(entry)});
    }
    setRows(kPort, std::move(rows));
}

std::vector<std::string> CPimoDlgLite::PortList() const
{
    std::vector<std::string> list;
    for (const auto& row : control(kPort).rows) {
        // An empty row shows as an empty string, so the list keeps one entry per row.
        list.push_back(row.empty() ? std::string() : row[0]);
    }
    return list;
}

void CPimoDlgLite::Publish()
{
    setRows(kMessages, m_Lines.Rows());
}

void WriteLineToStdout(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace vemo::pimo
