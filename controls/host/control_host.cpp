/*
 * Hosts controls in one window and drives them through text commands read from a file descriptor,
 * printing every result as a line through the output callback. Bytes go from readFrom's notifier
 * into readInput, which cuts them into lines with a LineSplitter and queues them; processLines
 * runs each line through execute, which dispatches on the first word to a handler. Each control
 * lives in a Hosted, its site: that site posts tasks into the host's loop, routes prompts and
 * modal dialogs to the host, and answers context menus from a preset choice. The controls, the
 * objects returned by calls, the widget sizes and the captured number properties are kept by name;
 * sizes and properties are loaded at construction and saved by finish, which also releases
 * everything.
 */
#include "controls/host/control_host.h"

#include "controls/host/control_host_dialogs.h"
#include "controls/host/control_host_faces.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/task_memory.h"
#include "controls/lists/qt/list_widgets.h"
#include "controls/server/property_frame.h"
#include "interfaces/orvel_gostel.h"
#include "ui/qt/dialog_view.h"

namespace vemo::controls::host {

namespace {

// Size of the window and of each newly hosted widget when no saved size exists for its name.
constexpr int kDefaultWidth = 520;
constexpr int kDefaultHeight = 260;

// A composite control: its list with the face's buttons in a row under it,
// each following its enabled state and pressed through Act(Click).
QWidget* faceWidget(IVemoControl& control, ui::DialogModel& face, ui::Subscription& subscription, QWidget* parent)
{
    // The widget is parented to `parent`, so Qt deletes it with its parent; the caller keeps only
    // the raw pointer.
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new qt::ListControlWidget(*control.ListView(), control, widget), 1);
    auto* row = new QHBoxLayout;
    // Buttons by face control id, copied into the observer below so it can find a button from the
    // id of a change.
    std::map<int, QPushButton*> buttons;
    for (const auto& [id, item] : face.controls()) {
        if (item.kind != ui::Control::Kind::Button) {
            continue;
        }
        auto* button = new QPushButton(QString::fromStdString(item.text), widget);
        button->setEnabled(item.enabled);
        // The id is copied into the lambda because structured bindings cannot be captured directly
        // in this form; `control` is captured by reference and must outlive the widget.
        QObject::connect(button, &QPushButton::clicked, widget,
            [&control, id = id] { control.Act(ControlAction::Click, id); });
        row->addWidget(button);
        buttons[id] = button;
    }
    layout->addLayout(row);
    // The returned subscription is stored in the caller's slot, so the observer lasts as long as
    // that slot does. Only Enabled changes to ids that have a button are applied; other changes
    // and non-button ids are ignored.
    subscription = face.observe([&face, buttons](int id, ui::Change what) {
        if (const auto found = buttons.find(id); found != buttons.end() && what == ui::Change::Enabled) {
            found->second->setEnabled(face.control(id).enabled);
        }
    });
    return widget;
}

} // namespace

// One modal dialog that runs: its model and its view.
namespace {

// A property put by name through IDispatch; `argument` stays the caller's.
HRESULT putDispatch(IDispatch& dispatch, std::string property, VARIANT& argument)
{
    // `property` is taken by value so its buffer can be handed to GetIDsOfNames, which takes a
    // non-const name array.
    LPOLESTR names[] = {property.data()};
    DISPID id = DISPID_UNKNOWN;
    if (const HRESULT hr = dispatch.GetIDsOfNames(IID_IDispatch, names, 1, 0, &id); FAILED(hr)) {
        return hr;
    }
    // IDispatch requires a property put to pass its value as one named argument whose DISPID is
    // DISPID_PROPERTYPUT; without it the call is treated as a plain method call.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    return dispatch.Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// A number property put by name.
HRESULT putDispatch(IDispatch& dispatch, std::string property, LONG value)
{
    // Nothing is allocated for an I4 value, so the variant needs no clearing afterwards.
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    argument.lVal = value;
    return putDispatch(dispatch, std::move(property), argument);
}

// A text property put by name.
HRESULT putDispatchText(IDispatch& dispatch, std::string property, const std::string& text)
{
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    // The BSTR is owned by `argument` and freed by VariantClear below, after the put returns,
    // whether or not the put succeeded.
    argument.bstrVal = com::allocBstr(text);
    const HRESULT hr = putDispatch(dispatch, std::move(property), argument);
    VariantClear(&argument);
    return hr;
}

} // namespace

// A hosted control: the object, its site and its widget.
class ControlHost::Hosted : public ControlSite {
public:
    // `alive_` is shared with every task this site posts, so a task can tell whether its Hosted
    // still exists when it finally runs.
    Hosted(ControlHost& host, std::string name)
        : host_(host)
        , name_(std::move(name))
        , alive_(std::make_shared<bool>(true))
        , loop_(*this)
        , prompts_(*this)
        , menus_(*this)
    {
    }
    // Clears the flag first so that a posted task that runs while the object is being torn down
    // still sees it as gone.
    ~Hosted() override { *alive_ = false; }

    ui::UiLoop& uiLoop() override { return loop_; }
    ui::Prompts& prompts() override { return prompts_; }
    ui::PopupMenus& menus() override { return menus_; }
    void notify(int code) override { host_.print("notify " + name_ + " " + std::to_string(code)); }
    void showModeless(ui::DialogModel& dialog) override { host_.showModeless(dialog); }
    void raise(ui::DialogModel& dialog) override { host_.raiseModeless(dialog); }
    ui::Subscription startTimer(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        // The connect lambda captures only `tick`; once this function returns, the stop function
        // in the returned subscription holds the last reference to the timer.
        auto timer = std::make_shared<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        timer->start(static_cast<int>(period.count()));
        return ui::Subscription([timer] { timer->stop(); });
    }
    bool userMode() const override { return ambientUserMode; }
    void redraw() override
    {
        // Only tree widgets are refreshed here; list widgets are refreshed separately by act.
        if (auto* tree = dynamic_cast<qt::TreeControlWidget*>(widget)) {
            tree->refresh();
        }
    }

    // After a posted message ran: what the control shows now.
    void printUpdate()
    {
        // Prints the row count for list controls and the item count for tree controls; a control
        // with neither view prints nothing.
        redraw();
        if (auto* list = control->ListView()) {
            host_.print("update " + name_ + " rows " + std::to_string(list->rows().size()));
        } else if (auto* tree = control->TreeView()) {
            host_.print("update " + name_ + " items " + std::to_string(tree->size()));
        }
    }

    const std::string& name() const { return name_; }

    // Set by host right after construction; release detaches the site from `control` before this
    // object is destroyed.
    com::ComPtr<IUnknown> object;
    com::ComPtr<IVemoControl> control;
    com::ComPtr<IDispatch> dispatch;
    QWidget* widget = nullptr; // owned by the window
    // The menu id that the next track call should answer. act sets it before a ContextMenu action
    // and resets it to zero afterwards.
    int menuAnswer = 0;
    ui::Subscription faceSubscription; // a composite's buttons follow its face
    EventConnections events; // the container's sink on the control's events
    bool ambientUserMode = true; // false: the container is in design mode

private:
    // Posts into the container's loop; after each message the control's
    // state is reported. A message left when the control goes runs nothing.
    class Loop : public ui::UiLoop {
    public:
        explicit Loop(Hosted& hosted)
            : hosted_(hosted)
        {
        }
        bool post(std::function<void()> task) override
        {
            // Captures a weak pointer and a raw pointer to the Hosted. The raw pointer is used
            // only after the lock shows the flag is still true, so a control released before its
            // message runs is never touched.
            return hosted_.host_.loop_.post(
                [alive = std::weak_ptr<bool>(hosted_.alive_), hosted = &hosted_, task = std::move(task)] {
                    const auto flag = alive.lock();
                    if (flag && *flag) {
                        task();
                        hosted->printUpdate();
                    }
                });
        }
        bool onUiThread() const override { return hosted_.host_.loop_.onUiThread(); }

    private:
        Hosted& hosted_;
    };
    class Prompts : public ui::Prompts {
    public:
        explicit Prompts(Hosted& hosted)
            : hosted_(hosted)
        {
        }
        // Questions are shown as a plain message and always answered with No, so scripted runs
        // never take the affirmative path.
        Answer askQuestion(const std::string& text, const std::string& caption, Icon, Buttons) override
        {
            hosted_.host_.showMessage(text, caption);
            return Answer::No;
        }
        int runModal(ui::DialogModel& dialog) override { return hosted_.host_.runModal(dialog); }
        void showMessage(const std::string& text, const std::string& caption, Icon, bool) override
        {
            hosted_.host_.showMessage(text, caption);
        }

    private:
        Hosted& hosted_;
    };
    class Menus : public ui::PopupMenus {
    public:
        explicit Menus(Hosted& hosted)
            : hosted_(hosted)
        {
        }
        // Prints the menu's ids in tree order, with a trailing "-" on each disabled id. For items
        // 3 (enabled) and 5 (disabled) the line is "menu NAME 3 5-". Entries with id 0 are left
        // out, but their submenus are still walked.
        int track(const std::vector<ui::MenuItem>& menu) override
        {
            std::string line = "menu " + hosted_.name_;
            std::set<int> enabled;
            std::function<void(const std::vector<ui::MenuItem>&)> walk = [&](const auto& items) {
                for (const auto& item : items) {
                    if (item.id != 0) {
                        line += " " + std::to_string(item.id) + (item.enabled ? "" : "-");
                        if (item.enabled) {
                            enabled.insert(item.id);
                        }
                    }
                    walk(item.submenu);
                }
            };
            walk(menu);
            hosted_.host_.print(line);
            // Takes the answer and resets it, so a second menu within the same action gets 0. An
            // answer that is not an enabled id also yields 0: with menuAnswer 5 and 5 disabled,
            // the result is 0.
            const int chosen = std::exchange(hosted_.menuAnswer, 0);
            return enabled.count(chosen) != 0 ? chosen : 0;
        }

    private:
        Hosted& hosted_;
    };

    ControlHost& host_;
    std::string name_;
    // Kept in a shared_ptr only so weak pointers can observe it; the flag itself is written only
    // by the destructor.
    std::shared_ptr<bool> alive_;
    Loop loop_;
    Prompts prompts_;
    Menus menus_;
};

ControlHost::ControlHost(Output output, std::filesystem::path stateFile)
    : output_(std::move(output))
    , stateFile_(std::move(stateFile))
    , window_(std::make_unique<QWidget>())
{
    window_->setWindowTitle("vemo-controlhost");
    layout_ = new QVBoxLayout(window_.get());
    window_->resize(kDefaultWidth, kDefaultHeight);
    window_->show();
    // Loaded after the window exists and before any command runs, so host can apply saved sizes
    // and properties by name.
    loadState();
}

ControlHost::~ControlHost()
{
    finish();
}

void ControlHost::finish()
{
    // With nothing hosted or held, state is not saved. This also makes the call from the
    // destructor a no-op after inputClosed has already run finish, since that first call emptied
    // all four maps.
    if (controls_.empty() && agents_.empty() && objects_.empty() && clients_.empty()) {
        return;
    }
    // Properties are captured from every control before saveState, while all controls are still
    // attached.
    for (const auto& [name, hosted] : controls_) {
        captureProperties(*hosted);
    }
    saveState();
    // Each release erases its entry, so this loop ends. Each name is taken from the map, so find
    // succeeds and release cannot fail here.
    while (!controls_.empty()) {
        const std::string name = controls_.begin()->first;
        release({{"release"}, {name}});
    }
    // Client registrations are undone while the servers they were registered with are still held.
    for (auto& [name, client] : clients_) {
        client.first->ClientUnregister(client.second);
    }
    clients_.clear();
    agents_.clear(); // each removes its agent from its server
    objects_.clear();
}

void ControlHost::readFrom(int fd)
{
    fd_ = fd;
    // The notifier fires readInput whenever the descriptor is readable; readInput disables it at
    // end of input.
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readInput(); });
}

void ControlHost::readInput()
{
    char buffer[4096];
    // Reads at most 4096 bytes per wakeup; a longer line arrives over several calls and is
    // assembled by the splitter.
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // An interrupted or not-ready read is not end of input; the notifier fires again when data
    // arrives.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // Zero means end of file; any other failing read is treated the same way, and no further reads
    // are made.
    if (got <= 0) {
        notifier_->setEnabled(false);
        // Queues a last line that had no line break, so it still runs.
        if (auto last = input_.finish()) {
            lines_.push_back(std::move(*last));
        }
        inputClosed_ = true;
    } else {
        // Complete lines are queued, not run here, so that processLines can run them in order,
        // including when it is called from a nested loop.
        input_.take(
            std::string_view(buffer, static_cast<std::size_t>(got)),
            [this](std::string line) { lines_.push_back(std::move(line)); },
            [this] { error("a line longer than 65536 bytes is not read"); });
    }
    processLines();
}

void ControlHost::processLines()
{
    // A nested loop (a modal dialog) takes the lines that come while it
    // runs; the outer call goes on with what is left.
    while (!lines_.empty() && !quitting_) {
        // The line is copied and removed before it runs, so a nested loop started by this command
        // does not run it again.
        const std::string line = lines_.front();
        lines_.pop_front();
        // Counts the commands currently running across nested loops; inputClosed uses it to wait
        // until none are.
        ++executing_;
        const bool goOn = execute(line);
        --executing_;
        if (!goOn) {
            quitting_ = true;
        }
    }
    // Reached after end of input once every queued line has run, or after a quit command, even
    // with lines still queued.
    if ((inputClosed_ && lines_.empty()) || quitting_) {
        inputClosed();
    }
}

void ControlHost::inputClosed()
{
    // An open dialog is cancelled; the outermost loop then ends the program.
    for (DialogFrame* frame : dialogs_) {
        // Dialogs that already have a result are left alone; the others end as cancelled, so their
        // nested loops return.
        if (!frame->model.result()) {
            frame->model.end(ui::DialogModel::kCancelId);
        }
    }
    messagePending_ = false;
    // While any command is still running, shutdown is retried from the event loop until the count
    // falls to zero. With dialogs still listed and no command running, nothing further happens
    // here.
    if (executing_ > 0) {
        // A command still runs (it may hold a control): end after it.
        QTimer::singleShot(0, qApp, [this] { inputClosed(); });
    } else if (dialogs_.empty()) {
        // Releases everything before the quit is queued, so no control outlives the application's
        // loop.
        finish();
        QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
    }
}

bool ControlHost::execute(const std::string& line)
{
    std::string why;
    const auto words = splitCommand(line, why);
    // A line that does not parse is reported, and processing goes on with the next line.
    if (!words) {
        error(why);
        return true;
    }
    // Blank lines and lines whose first word starts with '#' are skipped as comments.
    if (words->empty() || words->front().text.starts_with('#')) {
        return true;
    }
    const std::string& command = words->front().text;
    // Built once on first use. Several words share one handler, which reads the first word again
    // to tell them apart.
    static const std::map<std::string, bool (ControlHost::*)(const std::vector<Word>&)> commands{
        {"host", &ControlHost::host},
        {"release", &ControlHost::release},
        {"call", &ControlHost::call},
        {"server", &ControlHost::reachServer},
        {"agent", &ControlHost::createAgent},
        {"count", &ControlHost::countObjects},
        {"register", &ControlHost::registerClient},
        {"unregister", &ControlHost::registerClient},
        {"select", &ControlHost::act},
        {"dblclick", &ControlHost::act},
        {"key", &ControlHost::act},
        {"column", &ControlHost::act},
        {"enable", &ControlHost::act},
        {"menu", &ControlHost::act},
        {"press", &ControlHost::act},
        {"properties", &ControlHost::showProperties},
        {"rows", &ControlHost::printRows},
        {"columns", &ControlHost::printColumns},
        {"phone", &ControlHost::phoneCommand},
        {"put", &ControlHost::putProperty},
        {"items", &ControlHost::printItems},
        {"click", &ControlHost::dialogCommand},
        {"type", &ControlHost::dialogCommand},
        {"check", &ControlHost::dialogCommand},
        {"pick", &ControlHost::dialogCommand},
        {"controls", &ControlHost::dialogCommand},
        {"answer", &ControlHost::dialogCommand},
        {"screenshot", &ControlHost::screenshot},
        {"resize", &ControlHost::resize},
        {"usermode", &ControlHost::setUserMode},
        {"face", &ControlHost::faceCommand},
        {"edit", &ControlHost::faceCommand},
    };
    // Only quit returns false, which makes processLines stop and shut down.
    if (command == "quit") {
        print("bye");
        return false;
    }
    // The handler's own true or false is not used; a failed command does not stop the run.
    const auto found = commands.find(command);
    if (found == commands.end()) {
        error("unknown command " + quoteWord(command));
        return true;
    }
    (this->*found->second)(*words);
    return true;
}

ControlHost::Hosted* ControlHost::find(const std::string& name)
{
    // The "no control" error is printed here, so callers that get null just return.
    const auto found = controls_.find(name);
    if (found == controls_.end()) {
        error("no control " + quoteWord(name));
        return nullptr;
    }
    return found->second.get();
}

ControlHost::Hosted* ControlHost::findDispatch(const std::string& name, const char* members)
{
    Hosted* hosted = find(name);
    // A control without IDispatch cannot be called or given properties; `members` names what is
    // missing in the message.
    if (hosted != nullptr && !hosted->dispatch) {
        error(hosted->name() + " has no " + members);
        return nullptr;
    }
    return hosted;
}

bool ControlHost::host(const std::vector<Word>& words)
{
    if (words.size() != 2) {
        error("usage: host PROGID");
        return false;
    }
    const std::string& progId = words[1].text;
    // ProgIDs are looked up in the registration, never taken as paths.
    CLSID clsid{};
    // A ProgID containing '/' is refused before the registry lookup, with the same message as an
    // unknown class.
    if (progId.find('/') != std::string::npos || FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) {
        error("no registered class " + quoteWord(progId));
        return false;
    }
    com::ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
        object.ReleaseAndGetVoidAddressOf());
    com::ComPtr<IVemoControl> control;
    if (SUCCEEDED(hr)) {
        hr = object.As(&control);
    }
    if (FAILED(hr) || !control) {
        error("cannot host " + quoteWord(progId) + " " + hex(FAILED(hr) ? hr : E_NOINTERFACE));
        return false;
    }
    // Names count up per ProgID and are never reused in a run: the second control of a ProgID is
    // "PROGID#2", even if the first one was released. Saved sizes and properties are keyed by
    // these names.
    const std::string name = progId + "#" + std::to_string(++counters_[progId]);
    auto hosted = std::make_unique<Hosted>(*this, name);
    hosted->object = object;
    hosted->control = control;
    // Optional: without IDispatch the control is still hosted, but call and put refuse it.
    object.As(&hosted->dispatch);
    // The site is attached before the widget is built, so the control can use the site while its
    // views are read.
    control->AttachSite(hosted.get());
    adviseEvents(
        object.Get(), [this, name](const std::string& line) { print("event " + name + " " + line); }, hosted->events);
    auto* face = control->Face();
    // A face counts as having fields when any of its controls is not a button; a face made only of
    // buttons is laid out under the list instead.
    const bool faceHasFields = face != nullptr
        && std::any_of(face->controls().begin(), face->controls().end(),
            [](const auto& entry) { return entry.second.kind != ui::Control::Kind::Button; });
    if (faceHasFields && control->ListView() != nullptr) {
        // The face's row above the list.
        hosted->widget = new QWidget(window_.get());
        auto* column = new QVBoxLayout(hosted->widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(faceOnlyWidget(*control, *face, hosted->faceSubscription, hosted->widget));
        column->addWidget(new qt::ListControlWidget(*control->ListView(), *control, hosted->widget), 1);
    } else if (face != nullptr && control->ListView() != nullptr) {
        hosted->widget = faceWidget(*control, *face, hosted->faceSubscription, window_.get());
    } else if (face != nullptr) {
        hosted->widget = faceOnlyWidget(*control, *face, hosted->faceSubscription, window_.get());
    } else if (auto* list = control->ListView()) {
        hosted->widget = new qt::ListControlWidget(*list, *control, window_.get());
    } else if (auto* tree = control->TreeView()) {
        hosted->widget = new qt::TreeControlWidget(*tree, *control, window_.get());
    } else {
        hosted->widget = new QWidget(window_.get());
    }
    // A size saved under this name is reused; otherwise the default is used, and is recorded so
    // that saveState writes it.
    const auto saved = state_.find(name);
    const auto [width, height] = saved != state_.end() ? saved->second : std::pair{kDefaultWidth, kDefaultHeight};
    state_[name] = {width, height};
    hosted->widget->setMinimumSize(width, height);
    hosted->widget->resize(width, height);
    layout_->addWidget(hosted->widget);
    hosted->widget->show();
    // Number properties captured from an earlier control of the same name are put back. Failures
    // are not reported.
    if (const auto found = properties_.find(name); found != properties_.end() && hosted->dispatch) {
        for (const auto& [property, value] : found->second) {
            putDispatch(*hosted->dispatch.Get(), property, value);
        }
    }
    controls_[name] = std::move(hosted);
    print("hosted " + name);
    return true;
}

bool ControlHost::release(const std::vector<Word>& words)
{
    if (words.size() != 2) {
        error("usage: release NAME");
        return false;
    }
    Hosted* hosted = find(words[1].text);
    if (hosted == nullptr) {
        return false;
    }
    const std::string name = hosted->name();
    // Detaching comes first, so the control no longer calls its site while the widget and the
    // Hosted are destroyed.
    hosted->control->DetachSite();
    // Deleting the widget also removes it from the window's layout.
    delete hosted->widget;
    controls_.erase(name);
    print("released " + name);
    return true;
}

bool ControlHost::call(const std::vector<Word>& words)
{
    if (words.size() < 3) {
        error("usage: call NAME MEMBER [ARGUMENT...]");
        return false;
    }
    Hosted* hosted = findDispatch(words[1].text, "members to call");
    if (hosted == nullptr) {
        return false;
    }
    // Copied into a mutable string whose buffer is passed to GetIDsOfNames.
    std::string member = words[2].text;
    LPOLESTR names[] = {member.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(hosted->dispatch->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id))) {
        error(hosted->name() + " has no member " + quoteWord(member));
        return false;
    }
    // Arguments: $object (the container's), @control, a number, a text.
    std::vector<VARIANT> arguments(words.size() - 3);
    // Keeps a reference to each $object argument for the duration of the call.
    std::vector<com::ComPtr<IUnknown>> held;
    for (std::size_t i = 3; i < words.size(); ++i) {
        // IDispatch expects positional arguments in reverse order. For "call X#1 Add 5 abc",
        // arguments[1] holds 5 and arguments[0] holds "abc".
        VARIANT& value = arguments[arguments.size() - 1 - (i - 3)]; // last argument first
        VariantInit(&value);
        const Word& word = words[i];
        // $ and @ prefixes and numbers count only when the word is unquoted: the quoted word "5"
        // is passed as text.
        if (!word.quoted && word.text.starts_with('$')) {
            const auto found = objects_.find(word.text.substr(1));
            if (found == objects_.end()) {
                error("no object " + quoteWord(word.text));
                return false;
            }
            // The $object's reference is held by `held`, and the control's reference by its
            // Hosted, so neither variant is cleared afterwards.
            held.push_back(found->second);
            value.vt = VT_UNKNOWN;
            value.punkVal = found->second.Get();
        } else if (!word.quoted && word.text.starts_with('@')) {
            const auto found = controls_.find(word.text.substr(1));
            if (found == controls_.end()) {
                error("no control " + quoteWord(word.text.substr(1)));
                return false;
            }
            value.vt = VT_UNKNOWN;
            value.punkVal = found->second->object.Get();
        } else if (const auto n = number(word.text); n && !word.quoted) {
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(*n);
        } else {
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(word.text.c_str());
        }
    }
    // No named arguments: everything is positional.
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    VARIANT result;
    VariantInit(&result);
    UINT argumentError = 0;
    // The name is copied before the call, and the control is looked up again afterwards instead of
    // using `hosted`, so a control released during Invoke is not touched.
    const std::string name = hosted->name();
    const HRESULT hr = hosted->dispatch->Invoke(id, IID_IDispatch, 0, DISPATCH_METHOD, &params, &result, nullptr,
        &argumentError);
    // Only BSTR arguments own something; VT_UNKNOWN arguments point at references held elsewhere.
    for (auto& value : arguments) {
        if (value.vt == VT_BSTR) {
            VariantClear(&value);
        }
    }
    std::string line = "result " + name + " " + member + " " + hex(hr);
    // A returned object is kept as "NAME.MEMBER", replacing any earlier result of the same call,
    // and can be passed back as $NAME.MEMBER.
    if (result.vt == VT_UNKNOWN && result.punkVal != nullptr) {
        const std::string objectName = name + "." + member;
        objects_[objectName] = com::ComPtr<IUnknown>(result.punkVal);
        line += " $" + objectName;
    } else if (result.vt == VT_BSTR) {
        line += " " + quoteWord(std::string(com::bstrView(result.bstrVal)));
    } else if (result.vt == VT_I4 || result.vt == VT_INT) {
        line += " " + std::to_string(result.lVal);
    }
    VariantClear(&result);
    if (auto it = controls_.find(name); it != controls_.end()) {
        it->second->redraw();
    }
    print(line);
    // A failing call still prints its result line; the returned value only reflects the HRESULT.
    return SUCCEEDED(hr);
}

bool ControlHost::act(const std::vector<Word>& words)
{
    const std::string& command = words[0].text;
    Hosted* hosted = words.size() >= 2 ? find(words[1].text) : nullptr;
    if (hosted == nullptr) {
        if (words.size() < 2) {
            error("usage: " + command + " NAME ...");
        }
        return false;
    }
    IVemoControl& control = *hosted->control;
    // E_INVALIDARG stands for "the words match no form of this command". A control that itself
    // returns E_INVALIDARG is therefore reported the same way.
    HRESULT hr = E_INVALIDARG;
    if (command == "dblclick" && words.size() == 2) {
        hr = control.Act(ControlAction::Activate, 0);
    } else if (command == "key" && words.size() == 3 && (words[2].text == "enter" || words[2].text == "f5")) {
        hr = control.Act(words[2].text == "enter" ? ControlAction::Activate : ControlAction::Refresh, 0);
    } else if (command == "column" && (words.size() == 3 || (words.size() == 4 && words[3].text == "shift"))) {
        if (const auto column = number(words[2].text)) {
            hr = control.Act(words.size() == 4 ? ControlAction::ShiftColumnClick : ControlAction::ColumnClick,
                static_cast<int>(*column));
        }
    } else if (command == "enable" && words.size() == 3 && (words[2].text == "0" || words[2].text == "1")) {
        hr = control.Act(ControlAction::Enable, words[2].text == "1" ? 1 : 0);
        if (SUCCEEDED(hr)) {
            hosted->widget->setEnabled(words[2].text == "1");
        }
    } else if (command == "menu" && (words.size() == 3 || (words.size() == 4 && words[3].text == "shift"))) {
        if (const auto id = number(words[2].text)) {
            // The id is stored before the action, so the Menus::track call made during the action
            // can answer with it.
            hosted->menuAnswer = static_cast<int>(*id);
            hr = control.Act(ControlAction::ContextMenu, words.size() == 4 ? 1 : 0);
            // Cleared again in case the control never opened a menu, so a stale answer cannot
            // reach a later menu.
            hosted->menuAnswer = 0;
        }
    } else if (command == "press" && words.size() == 3) {
        if (const auto id = number(words[2].text)) {
            hr = control.Act(ControlAction::Click, static_cast<int>(*id));
        }
    } else if (command == "select" && words.size() == 3) {
        if (control.ListView() != nullptr) {
            if (const auto row = number(words[2].text)) {
                hr = control.Act(ControlAction::SelectRow, static_cast<int>(*row));
            }
        } else if (auto* tree = control.TreeView()) {
            // The item whose text is the argument, searched from the top.
            std::function<int(ui::TreeViewModel::Item)> search = [&](ui::TreeViewModel::Item item) -> int {
                // Depth-first, parent before children; the first item whose text matches wins, and
                // 0 means no match.
                const auto* node = tree->node(item);
                if (node->text == words[2].text) {
                    return item;
                }
                for (const auto child : node->children) {
                    if (const int found = search(child)) {
                        return found;
                    }
                }
                return 0;
            };
            for (const auto root : tree->roots()) {
                if (const int item = search(root)) {
                    hr = control.Act(ControlAction::SelectItem, item);
                    break;
                }
            }
        }
    }
    // Covers wrong word counts, unknown keys, non-number arguments and a tree text with no match.
    if (hr == E_INVALIDARG) {
        error("cannot " + command + " on " + hosted->name() + " with those words");
        return false;
    }
    // Looked up again by name and redrawn; list widgets also get refresh, because redraw only
    // refreshes trees.
    if (auto it = controls_.find(words[1].text); it != controls_.end()) {
        it->second->redraw();
        if (auto* list = dynamic_cast<qt::ListControlWidget*>(it->second->widget)) {
            list->refresh();
        }
    }
    print("done " + command + " " + words[1].text + " " + hex(hr));
    return true;
}

bool ControlHost::showProperties(const std::vector<Word>& words)
{
    if (words.size() < 2) {
        error("usage: properties NAME [NAME...]");
        return false;
    }
    // Every named control must exist; the first unknown name stops the command before any frame
    // opens.
    std::vector<IUnknown*> objects;
    for (std::size_t i = 1; i < words.size(); ++i) {
        Hosted* hosted = find(words[i].text);
        if (hosted == nullptr) {
            return false;
        }
        objects.push_back(hosted->object.Get());
    }
    std::unique_ptr<PropertyFrame> frame;
    const HRESULT hr = PropertyFrame::Open(objects, &frame);
    if (FAILED(hr)) {
        error("no property pages for " + words[1].text + " " + hex(hr));
        return false;
    }
    // Runs a nested loop, so lines arriving meanwhile can drive the property frame.
    const int result = runModal(*frame);
    frame.reset();
    print("done properties " + std::to_string(result));
    return true;
}

template <class View, class Entries>
bool ControlHost::printView(const std::vector<Word>& words, View* (IVemoControl::*view)(), const char* command,
    const char* usage, Entries entries)
{
    // The usage message covers a wrong word count, an unknown name (after find's own error) and a
    // control without this kind of view.
    Hosted* hosted = words.size() == 2 ? find(words[1].text) : nullptr;
    View* found = hosted != nullptr ? (hosted->control.Get()->*view)() : nullptr;
    if (found == nullptr) {
        error(usage);
        return false;
    }
    // The callback prints one line per entry and returns the count, which is printed as the
    // closing line.
    const std::size_t count = entries(*found, hosted->name());
    print(std::string(command) + " " + hosted->name() + " " + std::to_string(count));
    return true;
}

bool ControlHost::printRows(const std::vector<Word>& words)
{
    return printView(words, &IVemoControl::ListView, "rows", "usage: rows NAME (a control with rows)",
        [this](const ui::ListViewModel& list, const std::string& name) {
            const auto& rows = list.rows();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // Format: "row NAME INDEX IMAGE SELECTED" followed by one quoted text for each
                // column.
                std::string line = "row " + name + " " + std::to_string(i) + " " + std::to_string(rows[i].image) + " "
                    + (rows[i].selected ? "1" : "0");
                for (std::size_t c = 0; c < list.columns().size(); ++c) {
                    line += " " + quoteWord(list.itemText(static_cast<int>(i), static_cast<int>(c)));
                }
                print(line);
            }
            return rows.size();
        });
}

bool ControlHost::printColumns(const std::vector<Word>& words)
{
    return printView(words, &IVemoControl::ListView, "columns", "usage: columns NAME (a control with rows)",
        [this](const ui::ListViewModel& list, const std::string& name) {
            const auto& columns = list.columns();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                print("column " + name + " " + std::to_string(i) + " " + std::to_string(columns[i].width) + " "
                    + quoteWord(columns[i].title));
            }
            return columns.size();
        });
}

void ControlHost::captureProperties(Hosted& hosted)
{
    if (!hosted.dispatch) {
        return;
    }
    // Asks the control for persisted property names by index, until it returns null.
    for (UINT i = 0; const char* property = hosted.control->PersistedProperty(i); ++i) {
        std::string name = property;
        LPOLESTR names[] = {name.data()};
        DISPID id = DISPID_UNKNOWN;
        VARIANT value;
        VariantInit(&value);
        DISPPARAMS none{};
        // Only properties that resolve, can be read, and are 4-byte integers are kept; anything
        // else keeps its earlier captured value, if any.
        if (SUCCEEDED(hosted.dispatch->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id))
            && SUCCEEDED(
                hosted.dispatch->Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))
            && value.vt == VT_I4) {
            // Stored by the control's name, so a later control with the same name gets the value
            // back in host.
            properties_[hosted.name()][property] = value.lVal;
        }
        VariantClear(&value);
    }
}

bool ControlHost::putProperty(const std::vector<Word>& words)
{
    if (words.size() != 4) {
        error("usage: put NAME PROPERTY NUMBER|TEXT");
        return false;
    }
    // Unquoted numbers are put as integers; quoted or non-number words are put as text.
    const auto value = !words[3].quoted ? number(words[3].text) : std::nullopt;
    Hosted* hosted = findDispatch(words[1].text, "properties");
    if (hosted == nullptr) {
        return false;
    }
    const HRESULT hr = value ? putDispatch(*hosted->dispatch.Get(), words[2].text, static_cast<LONG>(*value))
                             : putDispatchText(*hosted->dispatch.Get(), words[2].text, words[3].text);
    // Only an unknown name gets its own error; other failures are printed with their HRESULT below
    // and return false.
    if (hr == DISP_E_UNKNOWNNAME) {
        error(hosted->name() + " has no property " + quoteWord(words[2].text));
        return false;
    }
    hosted->redraw();
    // The new value is captured and saved at once, so it persists even without a clean finish.
    captureProperties(*hosted);
    saveState();
    print("put " + hosted->name() + " " + words[2].text + " " + hex(hr));
    return SUCCEEDED(hr);
}

bool ControlHost::printItems(const std::vector<Word>& words)
{
    return printView(words, &IVemoControl::TreeView, "items", "usage: items NAME (a control with a tree)",
        [this](const ui::TreeViewModel& tree, const std::string& name) {
            std::function<void(ui::TreeViewModel::Item, int)> walk = [&](ui::TreeViewModel::Item item, int depth) {
                const auto* node = tree.node(item);
                // A selected item shows its selected image; its selected flag is printed too.
                const bool selected = tree.selected() == item;
                print("item " + name + " " + std::to_string(depth) + " "
                    + std::to_string(selected ? node->selectedImage : node->image) + " " + (node->bold ? "1" : "0")
                    + " " + (selected ? "1" : "0") + " " + quoteWord(node->text));
                for (const auto child : node->children) {
                    walk(child, depth + 1);
                }
            };
            for (const auto root : tree.roots()) {
                walk(root, 0);
            }
            // The count printed is the tree's own size, not the number of lines walked.
            return tree.size();
        });
}

bool ControlHost::screenshot(const std::vector<Word>& words)
{
    if (words.size() != 3) {
        error("usage: screenshot NAME|dialog|window FILE");
        return false;
    }
    QWidget* widget = nullptr;
    if (words[1].text == "dialog") {
        // "dialog" means the innermost open dialog, the last one in the list.
        widget = dialogs_.empty() ? nullptr : dialogs_.back()->view;
    } else if (words[1].text == "window") {
        widget = window_.get();
    } else if (Hosted* hosted = find(words[1].text)) {
        widget = hosted->widget;
    } else {
        return false;
    }
    if (widget == nullptr) {
        error("nothing to take a screenshot of");
        return false;
    }
    const QImage image = widget->grab().toImage();
    std::set<QRgb> colours;
    // Samples every second pixel in each direction: a 520x260 image gives 260x130 samples. The
    // 1000 limit is checked once per row, so the count can go past it by up to one row of samples.
    for (int y = 0; y < image.height() && colours.size() < 1000; y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    if (image.isNull() || !image.save(QString::fromStdString(words[2].text), "PNG")) {
        error("cannot save " + quoteWord(words[2].text));
        return false;
    }
    print("screenshot " + words[1].text + " " + quoteWord(words[2].text) + " " + std::to_string(image.width()) + "x"
        + std::to_string(image.height()) + " " + std::to_string(colours.size()));
    return true;
}

bool ControlHost::resize(const std::vector<Word>& words)
{
    const auto width = words.size() == 4 ? number(words[2].text) : std::nullopt;
    const auto height = words.size() == 4 ? number(words[3].text) : std::nullopt;
    // Both sizes must be numbers from 16 to 4096; the name is checked only after that.
    if (!width || !height || *width < 16 || *height < 16 || *width > 4096 || *height > 4096) {
        error("usage: resize NAME WIDTH HEIGHT (16 to 4096)");
        return false;
    }
    Hosted* hosted = find(words[1].text);
    if (hosted == nullptr) {
        return false;
    }
    // The minimum size keeps the layout from shrinking the widget below the requested size.
    hosted->widget->setMinimumSize(static_cast<int>(*width), static_cast<int>(*height));
    hosted->widget->resize(static_cast<int>(*width), static_cast<int>(*height));
    // Recorded by name, so saveState keeps it and a later control with the same name starts at
    // this size.
    state_[hosted->name()] = {static_cast<int>(*width), static_cast<int>(*height)};
    print("resized " + hosted->name() + " " + std::to_string(*width) + "x" + std::to_string(*height));
    return true;
}

// "face NAME": the face's controls; "edit NAME ID TEXT": the user types
// into a field of the face.
bool ControlHost::faceCommand(const std::vector<Word>& words)
{
    const bool edit = words[0].text == "edit";
    // "edit" needs four words and "face" two; any other count is reported with the usage message.
    Hosted* hosted = words.size() == (edit ? 4u : 2u) ? find(words[1].text) : nullptr;
    ui::DialogModel* face = hosted != nullptr ? hosted->control->Face() : nullptr;
    if (face == nullptr) {
        error(edit ? "usage: edit NAME ID TEXT (a control with a face)" : "usage: face NAME (a control with a face)");
        return false;
    }
    if (edit) {
        const auto id = number(words[2].text);
        // The id must be a number that names a control of the face.
        if (!id || !face->hasControl(static_cast<int>(*id))) {
            error(hosted->name() + " has no field " + quoteWord(words[2].text));
            return false;
        }
        face->setText(static_cast<int>(*id), words[3].text);
        print("done edit " + hosted->name() + " " + words[2].text);
        return true;
    }
    for (const auto& [id, control] : face->controls()) {
        print("field " + hosted->name() + " " + std::to_string(id) + " " + (control.enabled ? "1" : "0") + " "
            + quoteWord(control.text));
    }
    print("face " + hosted->name() + " " + std::to_string(face->controls().size()));
    return true;
}

bool ControlHost::setUserMode(const std::vector<Word>& words)
{
    const auto mode = words.size() == 3 ? number(words[2].text) : std::nullopt;
    if (!mode || (*mode != 0 && *mode != 1)) {
        error("usage: usermode NAME 0|1");
        return false;
    }
    Hosted* hosted = find(words[1].text);
    if (hosted == nullptr) {
        return false;
    }
    // Read back by userMode(), so the control sees the new mode the next time it asks, for example
    // when it paints.
    hosted->ambientUserMode = *mode != 0;
    // A scroll area paints inside its viewport, so the viewport is repainted too, not only the
    // outer widget.
    if (auto* view = dynamic_cast<QAbstractScrollArea*>(hosted->widget)) {
        view->viewport()->update();
    }
    hosted->widget->update();
    print("usermode " + hosted->name() + " " + std::to_string(*mode));
    return true;
}

} // namespace vemo::controls::host
