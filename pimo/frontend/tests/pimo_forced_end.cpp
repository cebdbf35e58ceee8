// The main program built with a dialog module that cannot be added: its
// start-up ends the process with that forced end's code.
#include "pimo/frontend/PimoApp.h"

int main(int argc, char** argv)
{
    vemo::pimo::PimoModuleFactory factory;
    factory.dialog = [](const std::string&) { return nullptr; };
    return vemo::pimo::RunPimoProgram(argc, argv, factory);
}
