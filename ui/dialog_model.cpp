/*
 * Holds a dialog's controls in a map keyed by id, checked for duplicates once at construction.
 * Every setter finds its control through mutableControl, which checks the thread and throws for an
 * undeclared id; it writes only when the value differs and then calls changed, which notifies the
 * change observers. end stores the result and notifies the end observers. Each observer list is a
 * shared map keyed by increasing numbers, and a Subscription erases its key through a weak
 * pointer. The file also holds the default Prompts answers for running without a display, the
 * display test, and cutText.
 */
#include "ui/dialog_model.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/unicode_text.h"

namespace vemo::ui {

DialogModel::DialogModel(std::string caption, std::initializer_list<ControlSpec> controls)
    : DialogModel(std::move(caption), std::vector<ControlSpec>(controls))
{
}

DialogModel::DialogModel(std::string caption, const std::vector<ControlSpec>& controls)
    : caption_(std::move(caption))
    , changeObservers_(std::make_shared<Observers<ChangeObserver>>())
    , endObservers_(std::make_shared<Observers<EndObserver>>())
{
    for (const ControlSpec& spec : controls) {
        // emplace keeps the first entry for a repeated id, so false here means the table declares
        // that id twice, for example two specs with id 5.
        if (!controls_.emplace(spec.id, spec.control).second) {
            throw std::invalid_argument(
                "control " + std::to_string(spec.id) + " is declared twice in \"" + caption_ + "\"");
        }
    }
}

DialogModel::~DialogModel() = default;

const Control& DialogModel::control(int id) const
{
    const auto found = controls_.find(id);
    if (found == controls_.end()) {
        throw std::out_of_range("\"" + caption_ + "\" has no control " + std::to_string(id));
    }
    return found->second;
}

void DialogModel::setLayout(DialogLayout layout)
{
    std::set<int> placed;
    const auto place = [&](int id) {
        // Called only for its out_of_range, which fires before the id is recorded as placed.
        control(id); // throws for an undeclared id
        if (!placed.insert(id).second) {
            throw std::invalid_argument("control " + std::to_string(id) + " is placed twice in \"" + caption_ + "\"");
        }
    };
    for (const auto& group : layout.groups) {
        if (group.picture != 0) {
            place(group.picture);
        }
        if (group.frame != 0) {
            place(group.frame);
        }
        for (const int id : group.ids) {
            place(id);
        }
    }
    // The layout is stored only after every id passed, so a layout that throws leaves the earlier
    // one in place.
    layout_ = std::move(layout);
}

Control& DialogModel::mutableControl(int id)
{
    VEMO_CHECK_THREAD(uiThread_);
    // The lookup and its out_of_range come from control(); controls_ is a non-const member, so
    // writing through the returned reference is defined.
    return const_cast<Control&>(control(id));
}

void DialogModel::setCaption(std::string caption)
{
    VEMO_CHECK_THREAD(uiThread_);
    if (caption_ != caption) {
        caption_ = std::move(caption);
        // Id 0 marks a change to the dialog itself, not to a control.
        changed(0, Change::Caption);
    }
}

void DialogModel::press(int id)
{
    const Control& target = control(id);
    if (target.kind == Control::Kind::Check) {
        // setChecked notifies Checked before clicked runs. A radio is only set, never cleared, and
        // its siblings are left alone; other kinds are only clicked.
        setChecked(id, !target.checked);
    } else if (target.kind == Control::Kind::Radio) {
        setChecked(id, true);
    }
    clicked(id);
}

void DialogModel::setText(int id, std::string text)
{
    Control& target = mutableControl(id);
    if (target.text != text) {
        target.text = std::move(text);
        // A new text drops the selection, as an edit's does.
        target.selectionStart = target.selectionEnd = 0;
        target.caretShown = false;
        changed(id, Change::Text);
    }
}

void DialogModel::setEnabled(int id, bool enabled)
{
    Control& target = mutableControl(id);
    if (target.enabled != enabled) {
        target.enabled = enabled;
        changed(id, Change::Enabled);
    }
}

void DialogModel::setHidden(int id, bool hidden)
{
    Control& target = mutableControl(id);
    if (target.hidden != hidden) {
        target.hidden = hidden;
        changed(id, Change::Hidden);
    }
}

void DialogModel::setSelection(int id, int start, int end, bool showCaret)
{
    Control& target = mutableControl(id);
    const int length = static_cast<int>(target.text.size());
    // Example: on "abcdef" (length 6), start 8 becomes 6 and start -3 becomes 0.
    start = std::clamp(start, 0, length);
    // Example: start 2 with end -1 gives [2,6); start 6 with end 3 gives [6,6), because end is
    // never clamped below start.
    end = end < 0 ? length : std::clamp(end, start, length);
    if (target.selectionStart != start || target.selectionEnd != end || target.caretShown != showCaret) {
        target.selectionStart = start;
        target.selectionEnd = end;
        target.caretShown = showCaret;
        changed(id, Change::Selection);
    }
}

void DialogModel::moveControl(int id, Control::Rect rect)
{
    Control& target = mutableControl(id);
    // Rect defines only ==, hence the negation.
    if (!(target.rect == rect)) {
        target.rect = rect;
        changed(id, Change::Geometry);
    }
}

void DialogModel::setWindowSize(Size size)
{
    VEMO_CHECK_THREAD(uiThread_);
    if (!(windowSize_ == size)) {
        windowSize_ = size;
        changed(0, Change::Size);
    }
}

void DialogModel::setChecked(int id, bool checked)
{
    Control& target = mutableControl(id);
    if (target.checked != checked) {
        target.checked = checked;
        changed(id, Change::Checked);
    }
}

void DialogModel::setRows(int id, std::vector<std::vector<std::string>> rows)
{
    Control& target = mutableControl(id);
    if (target.rows != rows) {
        target.rows = std::move(rows);
        changed(id, Change::Rows);
    }
}

void DialogModel::setProgress(int id, int position, int range)
{
    Control& target = mutableControl(id);
    if (target.position != position || target.range != range) {
        target.position = position;
        target.range = range;
        changed(id, Change::Progress);
    }
}

void DialogModel::addRow(int id, std::vector<std::string> row)
{
    // Appending always changes the rows, so this notifies without comparing first.
    mutableControl(id).rows.push_back(std::move(row));
    changed(id, Change::Rows);
}

namespace {
// Calls each observer registered when the call began and still registered
// when its turn comes: an observer may drop subscriptions while we call.
template <typename List, typename... Args> void notify(const std::shared_ptr<List>& observers, Args... args)
{
    // The copy keeps the list alive even if an observer destroys the model during the loop.
    const std::shared_ptr<List> keep = observers;
    // The keys are snapshotted so that observers added during the call wait for the next change,
    // and erasures cannot break the iteration.
    std::vector<std::size_t> keys;
    for (const auto& entry : keep->byKey) {
        keys.push_back(entry.first);
    }
    for (const std::size_t key : keys) {
        const auto found = keep->byKey.find(key);
        if (found != keep->byKey.end()) {
            // The observer is copied out, so an observer that cancels its own subscription is not
            // destroyed while it runs.
            auto observer = found->second;
            observer(args...);
        }
    }
}
} // namespace

void DialogModel::end(int result)
{
    VEMO_CHECK_THREAD(uiThread_);
    // The result is set first, so end observers already see it through result().
    result_ = result;
    notify(endObservers_, result);
}

void DialogModel::changed(int id, Change what)
{
    notify(changeObservers_, id, what);
}

template <typename Observer>
Subscription DialogModel::add(const std::shared_ptr<Observers<Observer>>& observers, Observer observer)
{
    VEMO_CHECK_THREAD(uiThread_);
    // Keys only grow and are never reused, so map order is registration order and a stale
    // Subscription can never erase a later observer.
    const std::size_t key = observers->nextKey++;
    observers->byKey.emplace(key, std::move(observer));
    // The subscription holds the list weakly: it may outlive the model.
    return Subscription([weak = std::weak_ptr<Observers<Observer>>(observers), key] {
        // Once the model and its list are gone, lock fails and cancelling does nothing.
        if (const auto list = weak.lock()) {
            list->byKey.erase(key);
        }
    });
}

Subscription DialogModel::observe(ChangeObserver observer)
{
    return add(changeObservers_, std::move(observer));
}

Subscription DialogModel::observeEnd(EndObserver observer)
{
    return add(endObservers_, std::move(observer));
}

void Prompts::showMessage(const std::string& text, const std::string& caption, Icon, bool)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

std::optional<std::string> Prompts::chooseFile(const FileRequest&)
{
    return std::nullopt;
}

FolderChoice Prompts::chooseFolder(const FolderRequest&)
{
    return {};
}

namespace {

std::string_view environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable reads as empty, the same as one set to nothing.
    return value != nullptr ? value : "";
}

} // namespace

bool displayPresent()
{
    const std::string_view x11 = environment("DISPLAY");
    const std::string_view wayland = environment("WAYLAND_DISPLAY");
    const std::string_view platforms = environment("QT_QPA_PLATFORM");
    if (platforms.empty()) {
        return !x11.empty() || !wayland.empty();
    }
    // Qt takes the first platform of the list that loads ("name:options;...").
    std::size_t at = 0;
    // Example: "wayland;xcb" with only DISPLAY set: "wayland" is skipped (at becomes 8), then
    // "xcb" returns true; after the last entry at passes the size and the loop stops.
    while (at <= platforms.size()) {
        const std::size_t end = std::min(platforms.find(';', at), platforms.size());
        const std::string_view entry = platforms.substr(at, end - at);
        at = end + 1;
        // Options after ':' are dropped, so "xcb:foo" is tested as "xcb".
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name.empty()) {
            // Empty entries, as in ";;", are skipped.
            continue;
        }
        if (name == "offscreen" || name == "minimal") {
            // Draws for nobody, and always loads: nobody can answer a window.
            // Tests that drive windows offscreen on purpose say so.
            return environment("VEMO_OFFSCREEN_DISPLAY") == "1";
        }
        if (name == "xcb") {
            if (!x11.empty()) {
                return true;
            }
            continue;
        }
        if (name.starts_with("wayland")) {
            if (!wayland.empty()) {
                return true;
            }
            continue;
        }
        // Any other named platform counts as a display.
        return true; // a screen of its own (eglfs, linuxfb) or a viewer (vnc)
    }
    // Every entry was skipped, or named xcb or wayland without its variable set.
    return false;
}

std::string cutText(std::string_view text, std::size_t limit)
{
    // The cut itself, on a whole UTF-8 character, is platform::cutUtf8's.
    return platform::cutUtf8(text, limit);
}

} // namespace vemo::ui
