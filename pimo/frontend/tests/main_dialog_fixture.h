// The full main dialog on the dialog module's thread for tests: both
// modules over the fake engine, the dialog module started with the main
// dialog and scripted prompts, every command it posts recorded, and tasks
// run with the dialog on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pimo/frontend/PimoDlg.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_commands.h"
#include "pimo/frontend/tests/fake_engine.h"
#include "pimo/frontend/tests/private_session.h"
#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/time_scale.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::pimo::test {

using Lines = std::vector<std::string>;

class PimoDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = makePrivateSession("vemo-pimo-main-");
        platform::setTimeScale(0.01);
        FakeEngine::get().reset();
    }
    void TearDown() override
    {
        stop();
        // The store stays open for the process: a setting a test wrote goes.
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CPimoDlg::kSpcKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, CPimoDlg::kSpcValue);
            RegCloseKey(key);
        }
        std::filesystem::remove_all(folder_);
    }

    // Ends both modules as the program's end does: the engine closes on its
    // module's thread after what is queued, then the modules end.
    void stop()
    {
        if (collection_ && engine_ && engine_->m_bEngineOpen.load()) {
            EXPECT_TRUE(engine_->CloseEngineForExit(std::chrono::seconds(20)));
        }
        collection_.reset();
        engine_ = nullptr;
        dialog_ = nullptr;
    }
    // Starts both modules; the dialog module makes the main dialog (or, with
    // a command line, runs it as the program does).
    void start(const std::string& commandLine = {})
    {
        collection_ = CModuleCollectionNew::Create((folder_ / "logs").string(), ".");
        dialog_ = new CPimoDlgModule(CPimoDlgModule::kName);
        engine_ = new CPimoDllModule(CPimoDllModule::kName, FakeEngine::api());
        dialog_->SetEngineModule(engine_);
        engine_->SetDialogModule(dialog_);
        if (commandLine.empty()) {
            dialog_->StartWithMainDialog(prompts_);
        } else {
            dialog_->SetCommandLine(commandLine);
        }
        dialog_->m_bUnattended = true;
        dialog_->m_LineSink = [](const std::string&) {};
        dialog_->m_PostObserver = [this](const CModuleMessageNew& command) {
            if (command.GetType()->GetName() == "PIMO_RUN_END") {
                return;
            }
            std::lock_guard lock(mutex_);
            posted_.push_back(command.GetType()->GetName() + "(" + command.m_strParam1 + "," + command.m_strParam2 + ","
                + command.m_strParam3 + "," + command.m_strParam4 + ")");
        };
        dialog_->m_CloseProgram = [this] { closed_.set(); };
        engine_->m_CloseProgram = [] {};
        ASSERT_TRUE(collection_->AddModule(dialog_));
        ASSERT_TRUE(collection_->AddModule(engine_));
        ASSERT_TRUE(collection_->Startup());
        ASSERT_TRUE(dialog_->WaitStartupDecided(std::chrono::seconds(20)));
    }
    // Runs `task` with the dialog on its thread and waits for it. What the
    // posted call holds is its own, so a call that comes after a failed
    // wait touches nothing of the test's.
    void onDialog(std::function<void(CPimoDlg&)> task)
    {
        auto done = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
        dialog_->PostToMainDialog([done, task = std::move(task)](CPimoDlg& dialog) {
            task(dialog);
            done->set();
        });
        ASSERT_TRUE(done->wait(std::chrono::seconds(20))) << "the dialog's thread did not answer";
    }
    // Waits until the engine-driving module has carried out every command
    // posted so far and its texts have reached the dialog (the run's end
    // marker travels behind them; the main dialog's runs are run 0).
    void awaitCarriedOut()
    {
        closed_.reset();
        CModuleMessageNew end(PIMO_RUN_END);
        end.m_strParam1 = "0";
        collection_->PostMessage(CPimoDlgModule::kName, CPimoDllModule::kName, end);
        ASSERT_TRUE(closed_.wait(std::chrono::seconds(20))) << "the commands were not carried out";
        closed_.reset();
    }
    Lines posted()
    {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    Lines takePosted()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }

    std::filesystem::path folder_;
    std::unique_ptr<CModuleCollectionNew> collection_;
    CPimoDlgModule* dialog_ = nullptr;
    CPimoDllModule* engine_ = nullptr;
    ui::ScriptedPrompts prompts_;
    std::mutex mutex_;
    Lines posted_;
    platform::Event closed_{platform::Event::Reset::Manual};
};

// The default code as an installation writes it (volatile here: an earlier
// test of the process may have made its parent keys volatile).
inline void WriteDefaultSpc(const std::string& spc)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, CPimoDlg::kSpcKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, CPimoDlg::kSpcValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(spc.c_str()),
                  static_cast<DWORD>(spc.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace vemo::pimo::test
