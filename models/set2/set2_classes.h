// The model classes of the second set, as descriptions the model engine
// runs (models/framework/model_class.h). Constant data.
#pragma once

#include "models/framework/model_class.h"

namespace vemo::models::set2 {

// Model 01, the reference handset.
extern const ModelClass kMendleBisko;
// Model 02: no roaming lists.
extern const ModelClass kMendleOlva;
// Models 03, 04, 05 and 11: the strict roaming-list send rule.
extern const ModelClass kMendleRuvo;
extern const ModelClass kMendleGarvo;
extern const ModelClass kMendleDovel;
extern const ModelClass kMendleEskar;
// Models 06 and 07: feature B; 07 with four roaming lists.
extern const ModelClass kVolbyRuvo;
extern const ModelClass kVolbyOlva;
// Model 23 (of the first set's subsystem, described with model 04, whose
// blocks it shares): a group of kind 26 aggregated but never driven.
extern const ModelClass kHalvoOlva;
// Models 10, 12, 25 and 26: groups 16 to 18, the RF-calibration block.
extern const ModelClass kMendleCimmer;
extern const ModelClass kMendleHulvo;
extern const ModelClass kMendleFenno;
extern const ModelClass kMendleJorvi;
// Models 08 and 09: carrier branding, the SPC before everything; 09 with
// two roaming lists and the strict send rule.
extern const ModelClass kOstrinOlva;
extern const ModelClass kOstrinRuvo;
// Models 13 to 18 (of the first set's subsystem, described here beside the
// handsets whose blocks they share): the dialing plan; 13, 15 and 18 with
// one roaming list.
extern const ModelClass kZrtNerro;
extern const ModelClass kZrtKembo;
extern const ModelClass kZrtLissel;
extern const ModelClass kZrtMoska;
extern const ModelClass kZrtPomel;
extern const ModelClass kZrtSefti;
// Model 28, the generic model: one group, no blocks.
extern const ModelClass kGeneric;

} // namespace vemo::models::set2
