/*
 * Carries out the commands that drive dialogs, and opens modal dialogs, modeless dialogs and
 * message boxes. Each open dialog has a DialogFrame in dialogs_, with the active one last, and
 * every dialog command acts on dialogs_.back(). runModal and showMessage each run a nested
 * QEventLoop and schedule processLines inside it, so that later input lines such as "click" or
 * "answer" run while the dialog is open and can end that loop. A modeless dialog is owned by
 * modeless_, keyed by its model, and leaves both containers when its model reports its end.
 */
#include "controls/host/control_host_dialogs.h"

#include <cstdio>

#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include "controls/lists/qt/list_widgets.h"

namespace vemo::controls::host {

// "answer" needs only a pending message box; every other command needs an open dialog and works on
// the last frame.
bool ControlHost::dialogCommand(const std::vector<Word>& words)
{
    const std::string& command = words[0].text;
    if (command == "answer") {
        if (!messagePending_) {
            error("no message box is open");
            return false;
        }
        messagePending_ = false;
        print("answered");
        return true;
    }
    if (dialogs_.empty()) {
        error("no dialog is open");
        return false;
    }
    DialogFrame& frame = *dialogs_.back();
    ui::DialogModel& dialog = frame.model;
    // Lists each control, then one "entry" line per row giving only the row's first column (empty
    // for an empty row), then the count of controls.
    if (command == "controls" && words.size() == 1) {
        for (const auto& [id, control] : dialog.controls()) {
            print("control " + std::to_string(id) + " " + quoteWord(control.text));
            for (std::size_t row = 0; row < control.rows.size(); ++row) {
                print("entry " + std::to_string(id) + " " + std::to_string(row) + " "
                    + quoteWord(control.rows[row].empty() ? std::string() : control.rows[row].front()));
            }
        }
        print("controls " + std::to_string(dialog.controls().size()));
        return true;
    }
    // Without a second word, or with one that is not a number, id is empty and the usage error
    // follows.
    const auto id = words.size() >= 2 ? number(words[1].text) : std::nullopt;
    if (!id || !dialog.hasControl(static_cast<int>(*id))) {
        error("usage: " + command + " CONTROL-ID ... (a control of the active dialog)");
        return false;
    }
    const int control = static_cast<int>(*id);
    // Each command also checks its own word count; "check 5 2" fails because only 0 and 1 are
    // accepted.
    if (command == "click" && words.size() == 2) {
        dialog.clicked(control);
    } else if (command == "type" && words.size() == 3) {
        dialog.setText(control, words[2].text);
    } else if (command == "check" && words.size() == 3 && (words[2].text == "0" || words[2].text == "1")) {
        dialog.setChecked(control, words[2].text == "1");
    } else if (command == "pick" && words.size() == 3 && number(words[2].text)) {
        dialog.rowSelected(control, static_cast<int>(*number(words[2].text)));
    } else {
        error("usage: click ID | type ID TEXT | check ID 0|1 | pick ID ROW");
        return false;
    }
    // For example, "click 7" prints "done click 7".
    print("done " + command + " " + std::to_string(control));
    return true;
}

namespace {

// A control whose text names a picture of a strip ("image:213:2") shows it.
void showPictures(ui::DialogModel& dialog, ui::qt::DialogView& view)
{
    // Both numbers must parse: "image:213" matches only one and is skipped. Only controls shown as
    // QLabel get the picture.
    for (const auto& [id, control] : dialog.controls()) {
        int bitmap = 0, index = 0;
        if (std::sscanf(control.text.c_str(), "image:%d:%d", &bitmap, &index) == 2) {
            if (auto* label = dynamic_cast<QLabel*>(view.widget(id))) {
                const QPixmap picture = qt::stripPicture(bitmap, index);
                label->setWordWrap(false); // a wrapping label sizes itself by its text
                label->setMinimumSize(picture.size());
                label->setPixmap(picture);
            }
        }
    }
}

} // namespace

void ControlHost::showModeless(ui::DialogModel& dialog)
{
    auto entry = std::make_unique<Modeless>();
    // A null parent makes the view a top-level window, not a child of the main window.
    entry->view = std::make_unique<ui::qt::DialogView>(dialog, nullptr); // a window of its own
    // Modal and modeless dialogs share dialogCount_ for their numbers.
    entry->frame = std::make_unique<DialogFrame>(DialogFrame{++dialogCount_, dialog, entry->view.get()});
    showPictures(dialog, *entry->view);
    // Any change may set an "image:" text, so every change redraws the pictures.
    entry->changes = dialog.observe(
        [&dialog, view = entry->view.get()](int, ui::Change) { showPictures(dialog, *view); });
    // Does nothing for a model that is no longer in modeless_.
    entry->ended = dialog.observeEnd([this, &dialog](int result) {
        const auto found = modeless_.find(&dialog);
        if (found == modeless_.end()) {
            return;
        }
        // The frame leaves dialogs_ before the entry that owns it is destroyed, so dialogs_ never
        // points at a freed frame.
        std::erase(dialogs_, found->second->frame.get());
        print("dialog closed " + quoteWord(dialog.caption()) + " " + std::to_string(result));
        // Moving the entry out keeps the view and frame alive after the map erase, until this
        // handler returns.
        auto entry = std::move(found->second);
        modeless_.erase(found);
        entry->changes.reset();
        entry->view->hide();
        // The view may be the caller (its OK button): it goes later.
        entry->view.release()->deleteLater();
    });
    dialogs_.push_back(entry->frame.get());
    // The raw pointer is taken before the entry is moved into the map.
    QDialog* view = entry->view.get();
    modeless_[&dialog] = std::move(entry);
    print("dialog opened " + quoteWord(dialog.caption()));
    view->show();
}

// Moves the dialog's frame to the end so that dialog commands act on it. An unknown model is
// ignored and nothing is printed.
void ControlHost::raiseModeless(ui::DialogModel& dialog)
{
    const auto found = modeless_.find(&dialog);
    if (found == modeless_.end()) {
        return;
    }
    DialogFrame* frame = found->second->frame.get();
    std::erase(dialogs_, frame);
    dialogs_.push_back(frame);
    found->second->view->raise();
    print("dialog raised " + quoteWord(dialog.caption()));
}

int ControlHost::runModal(ui::DialogModel& dialog)
{
    // Owned by the active dialog's view, or by the main window when no dialog is open.
    ui::qt::DialogView view(dialog, dialogs_.empty() ? window_.get() : dialogs_.back()->view);
    // The frame lives on this stack; it is popped before the function returns.
    DialogFrame frame{++dialogCount_, dialog, &view};
    dialogs_.push_back(&frame);
    showPictures(dialog, view);
    print("dialog opened " + quoteWord(dialog.caption()));
    view.show();
    QEventLoop loop;
    // The quit is deferred to the loop's next pass instead of being made inside the model's end
    // callback.
    auto ends = dialog.observeEnd([&loop](int) { QTimer::singleShot(0, &loop, [&loop] { loop.quit(); }); });
    // With input closed, no command could answer the dialog, so it is cancelled at once.
    if (inputClosed_) {
        dialog.end(ui::DialogModel::kCancelId);
    } else {
        // Runs the queued lines inside the nested loop; one of them may end the dialog.
        QTimer::singleShot(0, &loop, [this] { processLines(); });
    }
    // A dialog that already has a result, such as the one cancelled above, needs no loop.
    if (!dialog.result()) {
        loop.exec();
    }
    dialogs_.pop_back();
    // Reports 2 when the model gives no result.
    const int result = dialog.result().value_or(2);
    print("dialog closed " + quoteWord(dialog.caption()) + " " + std::to_string(result));
    return result;
}

// Blocks until an "answer" command clears messagePending_, checking every 10 ms. When input is
// already closed the flag stays false and the function returns without a loop.
void ControlHost::showMessage(const std::string& text, const std::string& caption)
{
    print("message " + quoteWord(caption) + " " + quoteWord(text));
    messagePending_ = !inputClosed_;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!messagePending_) {
            loop.quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(0, &loop, [this] { processLines(); });
    if (messagePending_) {
        loop.exec();
    }
}

} // namespace vemo::controls::host
