// The container program's core: hosts registered controls by ProgID in its
// window (each named "<ProgID>#<n>"), gives each a site (UI loop, modal
// dialogs owned by the active window, popup menus, WM_NOTIFY target,
// ambient properties), keeps their persisted properties in a state file,
// and executes command lines, writing one line per result, notification,
// dialog, menu and message box. GUI thread only; commands come from
// standard input, also while a modal dialog runs (nested loops).
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "com/com_ptr.h"
#include "controls/host/command_words.h"
#include "controls/server/control_site.h"
#include "controls/server/server_connection.h"
#include "ui/qt/qt_ui_loop.h"

class QSocketNotifier;
class QVBoxLayout;

namespace vemo::controls::host {

class ControlHost {
public:
    using Output = std::function<void(const std::string& line)>;

    ControlHost(Output output, std::filesystem::path stateFile);
    ~ControlHost();
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    // Reads commands from `fd` until it closes or `quit`; the caller runs
    // Qt's event loop, which ends when the host is done.
    void readFrom(int fd);
    // Runs one command line; false when it asked to quit.
    bool execute(const std::string& line);
    bool quitting() const { return quitting_; }

private:
    class Hosted;
    friend class Hosted;
    struct DialogFrame;
    struct Modeless;

    void readInput();
    void processLines();
    void inputClosed();
    void finish();
    void print(const std::string& line) { output_(line); }
    void error(const std::string& why) { print("error " + why); }

    bool host(const std::vector<Word>& words);
    bool release(const std::vector<Word>& words);
    bool call(const std::vector<Word>& words);
    bool reachServer(const std::vector<Word>& words);
    bool createAgent(const std::vector<Word>& words);
    bool countObjects(const std::vector<Word>& words);
    bool registerClient(const std::vector<Word>& words);
    bool act(const std::vector<Word>& words);
    bool showProperties(const std::vector<Word>& words);
    bool printRows(const std::vector<Word>& words);
    bool printItems(const std::vector<Word>& words);
    bool printColumns(const std::vector<Word>& words);
    bool phoneCommand(const std::vector<Word>& words);
    bool putProperty(const std::vector<Word>& words);
    bool dialogCommand(const std::vector<Word>& words);
    bool screenshot(const std::vector<Word>& words);
    bool resize(const std::vector<Word>& words);
    bool setUserMode(const std::vector<Word>& words);
    bool faceCommand(const std::vector<Word>& words);

    int runModal(ui::DialogModel& dialog);
    void showModeless(ui::DialogModel& dialog);
    void raiseModeless(ui::DialogModel& dialog);
    void showMessage(const std::string& text, const std::string& caption);
    Hosted* find(const std::string& name);
    // find, for a control that is called by name: null, after saying that
    // it has no `members` ("members to call", "properties"), for one that
    // is not.
    Hosted* findDispatch(const std::string& name, const char* members);
    // A listing of the list or tree (`view`) of the control "COMMAND NAME"
    // names: `entries(view, NAME)` prints a line per entry and gives their
    // count, then "COMMAND NAME COUNT"; `usage` as the error when the words
    // name no control that has one.
    template <class View, class Entries>
    bool printView(const std::vector<Word>& words, View* (IVemoControl::*view)(), const char* command,
        const char* usage, Entries entries);
    void loadState();
    void saveState();
    void captureProperties(Hosted& hosted);

    Output output_;
    std::filesystem::path stateFile_;
    std::map<std::string, std::pair<int, int>> state_; // extents by control name
    std::map<std::string, std::map<std::string, LONG>> properties_; // persisted properties by control name
    ui::qt::QtUiLoop loop_;
    std::unique_ptr<QWidget> window_;
    QVBoxLayout* layout_ = nullptr;
    std::map<std::string, std::unique_ptr<Hosted>> controls_;
    std::map<std::string, int> counters_; // per ProgID
    std::map<std::string, com::ComPtr<IUnknown>> objects_; // the container's own, by name
    std::map<std::string, std::unique_ptr<server::OwnAgent>> agents_;
    std::map<std::string, std::pair<com::ComPtr<IOrvelServer>, SHORT>> clients_; // registered as clients
    std::vector<DialogFrame*> dialogs_; // the active window last
    std::map<ui::DialogModel*, std::unique_ptr<Modeless>> modeless_; // open modeless dialogs
    bool messagePending_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    int fd_ = -1;
    LineSplitter input_;
    std::deque<std::string> lines_;
    int executing_ = 0; // commands running (nested while a dialog runs)
    bool inputClosed_ = false;
    bool quitting_ = false;
    int dialogCount_ = 0;
};

} // namespace vemo::controls::host
