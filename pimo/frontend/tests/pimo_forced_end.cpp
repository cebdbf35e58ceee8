// The main program built with a module that fails its start-up, chosen by
// PIMO_TEST_FAIL: "add PIMO_DLG" or "add PIMO_DLL" (a module that cannot be
// added), "start" (an engine-driving module whose start fails). Its
// start-up ends the process with that forced end's code. "slow close": a
// dialog module whose close takes 500 ms more, past the modules' Terminate
// wait on a short time scale (a loaded machine's), and then says "dialog
// closed" on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"

namespace {

class FailingStart : public vemo::pimo::CPimoDllModule {
public:
    using CPimoDllModule::CPimoDllModule;

protected:
    bool OnInit() override { return false; }
};

class SlowClose : public vemo::pimo::CPimoDlgModule {
public:
    using CPimoDlgModule::CPimoDlgModule;

protected:
    bool OnClose() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const bool closed = CPimoDlgModule::OnClose();
        std::puts("dialog closed");
        std::fflush(stdout);
        return closed;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const char* fail = std::getenv("PIMO_TEST_FAIL");
    const std::string which = fail ? fail : "";
    vemo::pimo::PimoModuleFactory factory;
    if (which == "add PIMO_DLG") {
        factory.dialog = [](const std::string&) { return nullptr; };
    } else if (which == "add PIMO_DLL") {
        factory.engine = [](const std::string&) { return nullptr; };
    } else if (which == "start") {
        factory.engine = [](const std::string& name) { return new FailingStart(name); };
    } else if (which == "slow close") {
        factory.dialog = [](const std::string& name) { return new SlowClose(name); };
    }
    return vemo::pimo::RunPimoProgram(argc, argv, factory);
}
