// The front end's command messages: what the dialog module "PIMO_DLG" and
// the engine-driving module "PIMO_DLL" exchange. Each is a plain message
// type of the newer framework; only the four string fields are used (the
// integer fields and the data block stay empty). Thread-safe accessors.
#pragma once

#include <string>

#include "pimo/engine/module_message.h"

namespace vemo::pimo {

// PIMO_DLL to PIMO_DLG.
MODULE_MESSAGE(CMD__MESSAGE) // first: the text to show
MODULE_MESSAGE(CMD__SET_TIMER) // first: the period in ms, decimal
MODULE_MESSAGE(CMD__SET_CLOSE)
MODULE_MESSAGE(CMD__KILL_TIMER)

// PIMO_DLG to PIMO_DLL.
MODULE_MESSAGE(CMD__AUTO_CONNECT) // port text or "auto", lower and upper neighbour port
MODULE_MESSAGE(CMD__CONVERT) // plain ini, script or NV zip, NV unpack folder
MODULE_MESSAGE(CMD__ARRAY2MOBILE)
MODULE_MESSAGE(CMD__ARRAY2PIMO) // pm file
MODULE_MESSAGE(CMD__PIMO2ARRAY) // pm file
MODULE_MESSAGE(CMD__UPLOAD_CONTENTINI) // plain ini, script or NV zip, NV content file, NV unpack folder
MODULE_MESSAGE(CMD__EFSDOWN_PHONE) // EFS zip, EFS unpack folder
MODULE_MESSAGE(CMD__CEFSDOWN_PHONE) // CEFS image, partition file, "LIST" or "", SPC
MODULE_MESSAGE(CMD__RESTORE_ZRN) // ZRN file, "SKIP" or "", SPC
MODULE_MESSAGE(CMD__RESTORE_BRT) // BRT list, SPC
MODULE_MESSAGE(CMD__RESTART) // "WAIT" or ""
// No sender in the front end.
MODULE_MESSAGE(CMD__CLOSELIB)
MODULE_MESSAGE(CMD__CEFSEMERG) // CEFS image, partition file, port number text

// Closes a run: PIMO_DLG posts it after the run's commands, PIMO_DLL
// answers it once it has carried them all out, and PIMO_DLG then knows
// that the run's last text has arrived.
MODULE_MESSAGE(PIMO_RUN_END)

// A command a run posts, with the step it carries out in words
// ("converting plain.ini"): a run stopped before its end names the step it
// did not carry out.
struct PimoRunCommand {
    CModuleMessageNew::Accessor type;
    std::string step;
};

} // namespace vemo::pimo
