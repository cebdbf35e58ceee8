// The logic behind a dialog without any toolkit: controls by id, each with
// its text, its enabled and checked states and, for lists, its rows; the
// dialog's end with a result; notifications when a control changes, so that
// a view (Qt, or none in tests) follows the model. A dialog's behaviour is
// written against the model; its questions to the user go through Prompts,
// which tests answer from a script. Used on one thread (the UI's).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemo::ui {

struct Control {
    enum class Kind { Text, Button, List };
    Kind kind = Kind::Text;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<std::vector<std::string>> rows; // list controls: one entry per column
    std::vector<std::string> columns;           // list controls: column titles
};

class DialogModel {
public:
    explicit DialogModel(std::string caption)
        : caption_(std::move(caption))
    {
    }
    virtual ~DialogModel() = default;

    const std::string& caption() const { return caption_; }
    Control& control(int id) { return controls_[id]; }
    const std::map<int, Control>& controls() const { return controls_; }

    // A view calls these when the user acts.
    virtual void clicked(int /*id*/) {}

    void setText(int id, std::string text)
    {
        controls_[id].text = std::move(text);
        changed(id);
    }
    // Ends the dialog with `result` (a view closes it).
    void end(int result)
    {
        result_ = result;
        if (onEnd) {
            onEnd(result);
        }
    }
    std::optional<int> result() const { return result_; }

    std::function<void(int id)> onChange;
    std::function<void(int result)> onEnd;

protected:
    void changed(int id)
    {
        if (onChange) {
            onChange(id);
        }
    }

private:
    std::string caption_;
    std::map<int, Control> controls_;
    std::optional<int> result_;
};

// What a dialog asks the user. The GUI shows message boxes; tests and a
// server without a display answer from a script.
class Prompts {
public:
    virtual ~Prompts() = default;
    // A warning with Yes and No; true for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    // Runs a modal dialog; its result.
    virtual int runModal(DialogModel& dialog) = 0;
    virtual void beep() {}
};

// Answers from a script: each question takes the next answer; with none
// left it answers No, and a dialog ends with its cancel result.
class ScriptedPrompts : public Prompts {
public:
    struct Asked {
        std::string text;
        std::string caption;
    };
    std::deque<bool> answers;
    // Runs inside runModal: what the "user" does with the dialog.
    std::function<void(DialogModel&)> onModal;
    int cancelResult = 1;
    std::vector<Asked> asked;
    std::vector<std::string> dialogs; // captions of the dialogs shown

    bool askYesNo(const std::string& text, const std::string& caption) override
    {
        asked.push_back({text, caption});
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int runModal(DialogModel& dialog) override
    {
        dialogs.push_back(dialog.caption());
        if (onModal) {
            onModal(dialog);
        }
        return dialog.result().value_or(cancelResult);
    }
};

} // namespace vemo::ui
