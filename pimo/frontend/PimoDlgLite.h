// CPimoDlgLite: the model of the reduced dialog (template 136) that a
// "-LITE" run shows: the message list whose line 0 is the activity line,
// the progress bar, the port field and the buttons Update and Cancel.
// Controls keep the template's ids. The dialog module makes it on its
// module thread and is its only user (ui's thread rule); other threads
// reach it through the dialog module's UI loop. Each message line inserted
// below the activity line also goes, once, to the line sink (the text view
// of a run without a display writes it to standard output).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/dialog_model.h"

namespace vemo::pimo {

class CPimoDlgLite : public ui::DialogModel {
public:
    static constexpr int kProgress = 1028;
    static constexpr int kMessages = 1048;
    static constexpr int kCancel = 1000;
    static constexpr int kUpdate = 1001;
    static constexpr int kPort = 1029;
    // Longest message kept on one line.
    static constexpr std::size_t kLineLimit = 64;

    CPimoDlgLite();

    // Shows a text below the activity line (a long one as two lines).
    void AddMessage(const std::string& text);
    void SetProgressRange(int range);
    void SetProgressPos(int position);
    // The Cancel button now reads "Close".
    void SetCloseText();

    // The list, line 0 first.
    const std::vector<std::string>& Lines() const { return m_Lines; }
    std::string ActivityLine() const { return m_Lines.empty() ? std::string() : m_Lines.front(); }
    // Line 0 replaced (deleted, then the text inserted at 0).
    void SetActivityLine(const std::string& text);
    int ProgressRange() const { return m_nRange; }
    int ProgressPos() const { return m_nPos; }

    // Receives each message line once, in reading order.
    std::function<void(const std::string& line)> m_LineSink;

private:
    void Publish();

    std::vector<std::string> m_Lines{" "};
    int m_nRange = 100;
    int m_nPos = 0;
};

// The text view of a run without a display: each message line on standard
// output, at once.
void WriteLineToStdout(const std::string& line);

} // namespace vemo::pimo
