// The control ids of the update program's main dialog (template 102), for
// the dialog and for the objects it owns that work on its controls (the
// connection's labels and buttons, the run's selection).
#pragma once

#include "ui/dialog_model.h"

namespace marlet_ids {
inline constexpr int kComPort = 1000;
inline constexpr int kStatus = 1001;
inline constexpr int kModel = 1002;
inline constexpr int kChangePort = 1046;
inline constexpr int kClone = 1053;
inline constexpr int kNewVersionLabel = 1062;
inline constexpr int kMarker = 1058;
inline constexpr int kLoadFromDirectory = 1028;
inline constexpr int kNvItemFile = 1006;
inline constexpr int kNvPath = 1007;
inline constexpr int kNvBrowse = 1008;
inline constexpr int kNvFormLabel = 1051;
inline constexpr int kNvFormGroup = 1052;
inline constexpr int kBrt = 1042;
inline constexpr int kZrn = 1043;
inline constexpr int kCnv = 1044;
inline constexpr int kOverridePartition = 1027;
inline constexpr int kEmergency = 1029;
inline constexpr int kDownload = 1004;
inline constexpr int kNvBackup = 1025;
inline constexpr int kNvRestore = 1026;
inline constexpr int kCalibration = 1057;
inline constexpr int kHelp = 1024;
inline constexpr int kAbout = 1005;
inline constexpr int kClose = vemo::ui::DialogModel::kCancelId;
inline constexpr int kCloseAll = 1047;
} // namespace marlet_ids
