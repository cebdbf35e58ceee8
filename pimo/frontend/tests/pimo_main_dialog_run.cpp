// A test program: the front end's two modules over the real engine with
// the full main dialog, driven as a user would: the EFS path typed,
// "Download EFS" ticked, the port typed, "Do it !" pressed and the
// reminder answered "YES". Prints the dialog's messages, oldest first, and
// exits 0 when the EFS download reported success.
// Usage: pimo_main_dialog_run PORT EFS_ZIP
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "pimo/frontend/PimoDlg.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDlgTime.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_commands.h"
#include "platform/event.h"
#include "ui/tests/support/scripted_prompts.h"

using namespace vemo;
using namespace vemo::pimo;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pimo_main_dialog_run PORT EFS_ZIP\n");
        return 2;
    }
    const std::string port = argv[1];
    const std::string efsZip = argv[2];
    ui::ScriptedPrompts prompts;
    prompts.onModal = [](ui::DialogModel& dialog) { dialog.clicked(CPimoDlgTime::IDYES); };
    auto collection = CModuleCollectionNew::Create(".", ".");
    auto* dialogModule = new CPimoDlgModule(CPimoDlgModule::kName);
    auto* engine = new CPimoDllModule(CPimoDllModule::kName);
    dialogModule->SetEngineModule(engine);
    engine->SetDialogModule(dialogModule);
    dialogModule->StartWithMainDialog(prompts);
    dialogModule->m_bUnattended = true;
    platform::Event carriedOut{platform::Event::Reset::Manual};
    dialogModule->m_CloseProgram = [&] { carriedOut.set(); };
    engine->m_CloseProgram = [] {};
    if (!collection->AddModule(dialogModule) || !collection->AddModule(engine) || !collection->Startup()
        || !dialogModule->WaitStartupDecided(std::chrono::seconds(30))) {
        std::fprintf(stderr, "pimo_main_dialog_run: the modules did not start\n");
        return 1;
    }
    const auto onDialog = [&](std::function<void(CPimoDlg&)> task) {
        auto done = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
        dialogModule->PostToMainDialog([done, task = std::move(task)](CPimoDlg& dialog) {
            task(dialog);
            done->set();
        });
        return done->wait(std::chrono::seconds(120));
    };
    const bool pressed = onDialog([&](CPimoDlg& dialog) {
        dialog.edited(CPimoDlg::kEfsPath, efsZip);
        dialog.edited(CPimoDlg::kPort, port);
        dialog.press(CPimoDlg::kEfs);
        dialog.press(CPimoDlg::kDoIt);
    });
    // The run's end marker travels behind the commands "Do it !" posted.
    CModuleMessageNew end(PIMO_RUN_END);
    end.m_strParam1 = std::to_string(0); // the main dialog's runs are run 0
    collection->PostMessage(CPimoDlgModule::kName, CPimoDllModule::kName, end);
    const bool ended = pressed && carriedOut.wait(std::chrono::seconds(120));
    bool succeeded = false;
    onDialog([&](CPimoDlg& dialog) {
        const auto& lines = dialog.Lines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            std::printf("%s\n", line->c_str());
            succeeded = succeeded || line->starts_with("Downloadig EFS: SUCCESFULL, last Msg: 0,");
        }
    });
    std::fflush(stdout);
    if (engine->m_bEngineOpen.load()) {
        engine->CloseEngineForExit(std::chrono::seconds(30));
    }
    collection.reset();
    return ended && succeeded ? 0 : 1;
}
