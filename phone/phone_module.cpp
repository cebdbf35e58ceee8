// Ketran: the in-process server module of the phone object, its modules
// and the EFS backup object.
#include "com/class_factory.h"
#include "phone/COrvelModPhoneInfo.h"
#include "phone/COrvelModServiceProgramming.h"
#include "phone/COrvelModSoftwareDownload.h"
#include "phone/COrvelModStreamingDownload.h"
#include "phone/COrvelPhone.h"
#include "phone/SimpleModules.h"
#include "phone/efs/COrvelEFSBackup.h"
#include "phone/efs/COrvelModEfs.h"

VEMO_COM_MODULE(vemo::phone::COrvelPhone, vemo::phone::COrvelModDiag, vemo::phone::COrvelModDisplay,
    vemo::phone::COrvelModKeys, vemo::phone::COrvelModPhoneInfo, vemo::phone::COrvelModStats,
    vemo::phone::COrvelModServiceProgramming, vemo::phone::COrvelModSoftwareDownload,
    vemo::phone::COrvelModStreamingDownload, vemo::phone::efs::COrvelModEfs, vemo::phone::efs::COrvelEFSBackup)
