// Jassik's phone-component classes served from this module: the EFS module
// and the EFS backup object.
#include "com/class_factory.h"
#include "phone/efs/COrvelEFSBackup.h"
#include "phone/efs/COrvelModEfs.h"

VEMO_COM_MODULE(vemo::phone::efs::COrvelModEfs, vemo::phone::efs::COrvelEFSBackup)
