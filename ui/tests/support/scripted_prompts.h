// Prompts that answer from a script, for tests of dialog logic: each
// question takes the next answer; with none left it answers No, and a
// dialog the script leaves open ends with its cancel result, so the safe
// choice wins (a file or folder picker without an answer is cancelled).
// Records what was asked and which dialogs and pickers were shown.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog_model.h"

namespace vemo::ui {

class ScriptedPrompts : public Prompts {
public:
    struct Asked {
        std::string text;
        std::string caption;
        Icon icon = Icon::None; // questions with Yes, No and Cancel
    };
    // Answers of askYesNoCancel; with none left, `answers` decides (Yes or
    // No).
    std::deque<Answer> threeWayAnswers;
    std::deque<bool> answers;
    // Runs inside runModal: what the "user" does with the dialog.
    std::function<void(DialogModel&)> onModal;
    int cancelResult = 1;
    std::vector<Asked> asked;
    std::vector<std::string> dialogs; // captions of the dialogs shown
    struct Shown {
        std::string text;
        std::string caption;
        Icon icon;
        bool systemModal;
    };
    std::vector<Shown> shown; // message boxes, each dismissed at once
    std::deque<std::optional<std::string>> files; // nullopt: the picker cancelled
    std::vector<FileRequest> fileRequests;
    // Runs inside chooseFolder: what the "user" does (select, type); its
    // answer is the choice, or the next of `folders` when it is unset.
    std::function<FolderChoice(const FolderRequest&)> onFolder;
    std::deque<FolderChoice> folders;
    std::vector<FolderRequest> folderRequests;
    int beeps = 0;

    Answer askQuestion(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override
    {
        const bool threeWay = buttons == Buttons::YesNoCancel;
        asked.push_back({text, caption, threeWay ? icon : Icon::None});
        if (threeWay && !threeWayAnswers.empty()) {
            const Answer answer = threeWayAnswers.front();
            threeWayAnswers.pop_front();
            return answer;
        }
        if (answers.empty()) {
            return Answer::No;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes ? Answer::Yes : Answer::No;
    }
    int runModal(DialogModel& dialog) override
    {
        dialogs.push_back(dialog.caption());
        if (onModal) {
            onModal(dialog);
        }
        return dialog.result().value_or(cancelResult);
    }
    void showMessage(const std::string& text, const std::string& caption, Icon icon, bool systemModal) override
    {
        shown.push_back({text, caption, icon, systemModal});
    }
    void beep() override { ++beeps; }
    std::optional<std::string> chooseFile(const FileRequest& request) override
    {
        fileRequests.push_back(request);
        if (files.empty()) {
            return std::nullopt;
        }
        auto answer = files.front();
        files.pop_front();
        return answer;
    }
    FolderChoice chooseFolder(const FolderRequest& request) override
    {
        folderRequests.push_back(request);
        if (onFolder) {
            return onFolder(request);
        }
        if (folders.empty()) {
            return {};
        }
        FolderChoice answer = folders.front();
        folders.pop_front();
        return answer;
    }
};

} // namespace vemo::ui
