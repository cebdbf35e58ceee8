// The logic behind a dialog without any toolkit: the dialog's controls,
// declared once as a table of ids (each with its text, its enabled and
// checked states and, for lists, its rows); the dialog's end with a result;
// and the observers that follow every change, so that a view (Qt, or none in
// tests) follows the model. A dialog's behaviour is written against the
// model; its questions to the user go through Prompts. The model belongs to
// the thread that makes it (the UI thread): every setter checks it; work
// from other threads reaches it through a UiLoop.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread_checker.h"

namespace vemo::ui {

struct Control {
    enum class Kind { Text, Button, List };
    Kind kind = Kind::Text;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::vector<std::string>> rows; // list controls: one entry per column
    std::vector<std::string> columns; // list controls: column titles
    std::string label; // text controls: a caption shown before the text
    bool bold = false; // text controls: the text in a bold font
};

// One row of a dialog's control table.
struct ControlSpec {
    int id = 0;
    Control control;
};

// Where a dialog's controls stand, as its resource template places them:
// the template's size in dialog units and the controls in reading order,
// in groups. A group with a caption is framed (a group box); a group may
// show one picture control at its left. A view shows a dialog without a
// layout in id order, and controls a layout leaves out after its groups.
struct DialogLayout {
    struct Group {
        std::string caption; // empty: no frame
        std::vector<int> ids; // reading order
        int picture = 0; // a control shown left of the group's rows, or 0
    };
    int width = 0; // dialog units (a quarter of the font's average character width)
    int height = 0; // dialog units (an eighth of the font's height)
    std::vector<Group> groups;
};

// What changed in a control; a view repaints only that.
enum class Change { Text, Enabled, Checked, Rows };

// Keeps an observer registered while it lives; default-constructed it holds
// nothing. Dropping it unregisters, so an observer never outlives its owner.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : cancel_(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset()
    {
        if (cancel_) {
            std::exchange(cancel_, nullptr)();
        }
    }

private:
    std::function<void()> cancel_;
};

class DialogModel {
public:
    using ChangeObserver = std::function<void(int id, Change what)>;
    using EndObserver = std::function<void(int result)>;

    // The controls are the dialog's for good: a control the table does not
    // declare does not exist, and naming it is a programming error.
    DialogModel(std::string caption, std::initializer_list<ControlSpec> controls);
    DialogModel(std::string caption, const std::vector<ControlSpec>& controls);
    virtual ~DialogModel();
    DialogModel(const DialogModel&) = delete;
    DialogModel& operator=(const DialogModel&) = delete;

    const std::string& caption() const { return caption_; }
    bool hasControl(int id) const { return controls_.count(id) != 0; }
    // Throws std::out_of_range for an id the table does not declare.
    const Control& control(int id) const;
    const std::map<int, Control>& controls() const { return controls_; }

    // A view calls these when the user acts: a click, a list's row chosen.
    // Escape and the window's close box arrive as a click of IDCANCEL
    // (kCancelId), which a dialog may ignore to stay open.
    static constexpr int kCancelId = 2;
    virtual void clicked(int /*id*/) { }
    virtual void rowSelected(int /*id*/, int /*row*/) { }
    // The user typed into an editable text (a combo box's field): the
    // control's text now (a view hands it over before any later action).
    virtual void edited(int /*id*/, const std::string& /*text*/) { }
    // A drop-down list is about to open (CBN_DROPDOWN).
    virtual void droppedDown(int /*id*/) { }

    // The template's placement of the controls, if the dialog has one.
    const std::optional<DialogLayout>& layout() const { return layout_; }

    // UI thread only. Each notifies the observers when the value changes;
    // an undeclared id throws std::out_of_range.
    void setText(int id, std::string text);
    void setEnabled(int id, bool enabled);
    void setChecked(int id, bool checked);
    void setRows(int id, std::vector<std::vector<std::string>> rows);
    void addRow(int id, std::vector<std::string> row);

    // Ends the dialog with `result` (a view closes it). UI thread only.
    void end(int result);
    std::optional<int> result() const { return result_; }

    // Any number of observers, called in registration order on the UI
    // thread; an observer may drop its own or another's subscription.
    [[nodiscard]] Subscription observe(ChangeObserver observer);
    [[nodiscard]] Subscription observeEnd(EndObserver observer);

protected:
    // Gives a derived dialog the control to fill before it is shown.
    Control& mutableControl(int id);
    // Places the controls before the dialog is shown; an undeclared id
    // throws std::out_of_range, an id placed twice std::invalid_argument.
    void setLayout(DialogLayout layout);
    void changed(int id, Change what);

private:
    template <typename Observer> struct Observers {
        std::map<std::size_t, Observer> byKey;
        std::size_t nextKey = 0;
    };
    template <typename Observer>
    Subscription add(const std::shared_ptr<Observers<Observer>>& observers, Observer observer);

    std::string caption_;
    std::map<int, Control> controls_;
    std::optional<int> result_;
    std::optional<DialogLayout> layout_;
    std::shared_ptr<Observers<ChangeObserver>> changeObservers_;
    std::shared_ptr<Observers<EndObserver>> endObservers_;
    VEMO_THREAD_CHECKER(uiThread_);
};

// What a dialog asks the user. The GUI shows message boxes; tests and a
// server without a display answer otherwise.
class Prompts {
public:
    virtual ~Prompts() = default;
    // A warning with Yes and No; true for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    // Runs a modal dialog; its result.
    virtual int runModal(DialogModel& dialog) = 0;
    virtual void beep() { }
    enum class Icon { None, Information, Warning, Error };
    // A box with an OK button; returns when it is dismissed. `systemModal`
    // keeps it above every other window until then. Without a display (this
    // default) its text goes to standard error as "<caption>: <text>" and it
    // is answered at once.
    virtual void showMessage(const std::string& text, const std::string& caption, Icon icon, bool systemModal);
};

// True when a display is there to show windows on (X11, Wayland, or a Qt
// platform named in QT_QPA_PLATFORM).
bool displayPresent();

} // namespace vemo::ui
