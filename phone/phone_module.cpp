// Ketran: the in-process server module of the phone object and its
// modules.
#include "com/class_factory.h"
#include "phone/COrvelModPhoneInfo.h"
#include "phone/COrvelPhone.h"
#include "phone/SimpleModules.h"

VEMO_COM_MODULE(vemo::phone::COrvelPhone, vemo::phone::COrvelModDiag, vemo::phone::COrvelModDisplay,
    vemo::phone::COrvelModKeys, vemo::phone::COrvelModPhoneInfo, vemo::phone::COrvelModStats)
