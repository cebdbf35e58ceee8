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
#include <string_view>
#include <utility>
#include <vector>

#include "platform/thread_checker.h"
#include "ui/file_prompts.h"

namespace vemo::ui {

struct Control {
    // Text: a label; Edit: text the user types (masked: shown as dots);
    // Group: a group box, a frame with its text as caption;
    // Check and Radio: buttons with a checked state that the model keeps
    // (radios are exclusive only as the model sets them); Combo: an edit
    // with a drop-down list (its rows); Progress: a bar from 0 to range.
    enum class Kind { Text, Button, List, Edit, Check, Radio, Combo, Progress, Group };
    Kind kind = Kind::Text;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::vector<std::string>> rows; // list controls: one entry per column
    std::vector<std::string> columns; // list controls: column titles
    std::string label; // text controls: a caption shown before the text
    bool bold = false; // text controls: the text in a bold font
    bool masked = false; // edits: the text is echoed as dots (a secret)
    bool readOnly = false; // edits: shown, selectable, not changed by the user
    bool hidden = false; // part of the dialog, never shown
    int position = 0; // progress bars
    int range = 100; // progress bars: the position runs from 0 to range
    // Edits: the selected characters [selectionStart, selectionEnd) and
    // whether the caret was scrolled into view after the last selection;
    // a new text drops the selection.
    int selectionStart = 0;
    int selectionEnd = 0;
    bool caretShown = false;
    // Where the template or a later move put the control (dialog units);
    // all zero: where the template put it, not stated.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    Rect rect;
};

// One row of a dialog's control table.
struct ControlSpec {
    int id = 0;
    Control control;
};

// A value shown bold after its caption (an empty caption: none), as the
// properties dialogs show theirs.
inline ControlSpec boldValue(int id, std::string caption, std::string text)
{
    Control value{Control::Kind::Text, std::move(text)};
    value.label = std::move(caption);
    value.bold = true;
    return {id, std::move(value)};
}

// A text cut to at most `limit` bytes at a whole UTF-8 character, as the
// controls cut what they are given to their text limits.
std::string cutText(std::string_view text, std::size_t limit);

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
        int frame = 0; // a group box control (Kind::Group) framing the group, or 0
    };
    int width = 0; // dialog units (a quarter of the font's average character width)
    int height = 0; // dialog units (an eighth of the font's height)
    std::vector<Group> groups;
};

// What changed in a control; a view repaints only that.
// Caption: the dialog's own caption changed (id 0); Size: the window's
// size (id 0); Hidden: a control shown or hidden; Selection: an edit's
// selection; Geometry: a control moved.
enum class Change { Text, Enabled, Checked, Rows, Progress, Caption, Size, Hidden, Selection, Geometry };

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
    // UI thread only; observers see Change::Caption with id 0.
    void setCaption(std::string caption);
    bool hasControl(int id) const { return controls_.count(id) != 0; }
    // Throws std::out_of_range for an id the table does not declare.
    const Control& control(int id) const;
    const std::map<int, Control>& controls() const { return controls_; }

    // A view calls these when the user acts: a click, a list's row chosen.
    // Escape and the window's close box arrive as a click of IDCANCEL
    // (kCancelId), which a dialog may ignore to stay open. A dialog's OK
    // (or accepting) button is IDOK, kOkId.
    static constexpr int kOkId = 1;
    static constexpr int kCancelId = 2;
    virtual void clicked(int /*id*/) { }
    virtual void rowSelected(int /*id*/, int /*row*/) { }
    // The user changed an edit's or a combo box's text; by default the
    // model keeps it. A view reports a check box or radio button clicked
    // as its new checked state, then the click.
    virtual void edited(int id, const std::string& text) { setText(id, text); }
    // A combo box's list is about to drop down: the model may refill it.
    virtual void droppedDown(int /*id*/) { }
    // An edit lost the keyboard focus (EN_KILLFOCUS).
    virtual void focusLost(int /*id*/) { }
    // What a user's click does, for views and test drivers alike: a check
    // box toggles, a radio button becomes checked, then clicked(id).
    void press(int id);

    // The template's placement of the controls, if the dialog has one.
    const std::optional<DialogLayout>& layout() const { return layout_; }

    // UI thread only. Each notifies the observers when the value changes;
    // an undeclared id throws std::out_of_range.
    void setText(int id, std::string text);
    void setEnabled(int id, bool enabled);
    void setChecked(int id, bool checked);
    void setRows(int id, std::vector<std::vector<std::string>> rows);
    void addRow(int id, std::vector<std::string> row);
    // A progress bar's range (0 to `range`) and position.
    void setProgress(int id, int position, int range);
    void setHidden(int id, bool hidden);
    // An edit's selection; -1 as end selects to the end of the text. With
    // `showCaret` the caret is scrolled into view (EM_SCROLLCARET).
    void setSelection(int id, int start, int end, bool showCaret);
    // The whole text selected and the caret scrolled into view.
    void selectAll(int id) { setSelection(id, 0, -1, true); }
    // Moves a control (dialog units); the model keeps what the dialog says.
    void moveControl(int id, Control::Rect rect);
    // The window's size in dialog units (0 by 0: the template's).
    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };
    Size windowSize() const { return windowSize_; }
    void setWindowSize(Size size);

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
    Size windowSize_;
    std::shared_ptr<Observers<ChangeObserver>> changeObservers_;
    std::shared_ptr<Observers<EndObserver>> endObservers_;
    VEMO_THREAD_CHECKER(uiThread_);
};

// What a dialog asks the user. The GUI shows message boxes; tests and a
// server without a display answer otherwise.
class Prompts {
public:
    virtual ~Prompts() = default;
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Answer { Yes, No, Cancel };
    enum class Buttons { YesNo, YesNoCancel };
    // A question with `buttons` and `icon`; returns when it is answered:
    // the button pressed, or Cancel when the box went otherwise. Prompts
    // without a display (or that know only Yes and No) answer Yes or No.
    virtual Answer askQuestion(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) = 0;
    // A warning with Yes and No; true for Yes.
    bool askYesNo(const std::string& text, const std::string& caption)
    {
        return askQuestion(text, caption, Icon::Warning, Buttons::YesNo) == Answer::Yes;
    }
    // A question with Yes, No and Cancel and an icon.
    Answer askYesNoCancel(const std::string& text, const std::string& caption, Icon icon)
    {
        return askQuestion(text, caption, icon, Buttons::YesNoCancel);
    }
    // Runs a modal dialog; its result.
    virtual int runModal(DialogModel& dialog) = 0;
    virtual void beep() { }
    // A box with an OK button; returns when it is dismissed. `systemModal`
    // keeps it above every other window until then. Without a display (this
    // default) its text goes to standard error as "<caption>: <text>" and it
    // is answered at once.
    virtual void showMessage(const std::string& text, const std::string& caption, Icon icon, bool systemModal);
    // A file picker; the chosen path, or nothing when cancelled. Without a
    // display (this default) nobody can choose: cancelled.
    virtual std::optional<std::string> chooseFile(const FileRequest& request);
    // A folder picker; without a display (this default) cancelled.
    virtual FolderChoice chooseFolder(const FolderRequest& request);
};

// True when a display is there to show windows on: the first platform of
// QT_QPA_PLATFORM that can load (xcb with DISPLAY, wayland with
// WAYLAND_DISPLAY, a screen or viewer of its own such as eglfs or vnc), or
// without that variable DISPLAY or WAYLAND_DISPLAY. The offscreen and
// minimal platforms show nobody anything: no display, unless
// VEMO_OFFSCREEN_DISPLAY=1 (tests that drive windows nobody sees).
bool displayPresent();

} // namespace vemo::ui
