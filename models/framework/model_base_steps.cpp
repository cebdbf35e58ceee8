// The step kinds of the newer models' shared base, and their stream
// extras: roaming lists per NAM through the base, item 372 before kind 19,
// the voice data behind the voice flags. Run by the engine on the
// transfer's thread inside the operation lock.
#include <array>

#include "com/storage/structured_storage.h"
#include "com/variant.h"
#include "models/framework/COrvelModel.h"
#include "models/framework/OrvelModelBase.h"
#include "models/framework/model_calls.h"
#include "protocol/byte_io.h"

namespace vemo::models {
namespace {

// The item whose value the phone-value step hands to kind 28.
constexpr USHORT kPhoneValueItem = 1015;

} // namespace

void COrvelModel::runBaseStep(Transfer& run, const Step& step)
{
    if (!base_) {
        throw _com_error(E_FAIL); // a description that names the base must say it uses one
    }
    switch (step.kind) {
    case StepKind::BasePrl:
    case StepKind::BasePrlAccepting60:
        if (run.load) {
            base_->RequestPrlFromPhone(static_cast<SHORT>(step.group), require(run.module));
        } else {
            base_->SendPrlToPhone(step.group, require(run.module), step.kind == StepKind::BasePrlAccepting60);
        }
        fire(run.load, 0, false);
        return;
    case StepKind::ServiceTable: {
        if (!run.load) {
            groupStepOf(run, step.group);
            return;
        }
        const SHORT value = base_->ReadServiceTableSize(require(run.module));
        fire(true, 0, false);
        IUnknown* group = groupOf(step.group);
        base_->LoadGroup19FromPhone(group, value, run.module.Get(), run.phoneArgument, translator_.Get(), run.spCode,
            run.instanceId, step.group);
        countFailures(run, demand<IOrvelModelIntfLdSv>(group));
        return;
    }
    case StepKind::VoiceData:
        // The results are not the transfer's: without voice data the model
        // works on.
        if (run.load && voiceBackup_.load() != 0) {
            base_->BackupVoiceData(run.phone.Get());
        } else if (!run.load && voiceRestore_.load() != 0) {
            base_->RestoreVoiceData(run.phone.Get());
        }
        fire(run.load, 0, false);
        return;
    case StepKind::PhoneValue: {
        std::array<BYTE, 128> data{};
        SHORT status = 0;
        auto* module = require(run.module);
        checked(module->GetNVItem(kPhoneValueItem, 0, data.data(), &status), module);
        com::Variant value;
        if (status == 0) {
            value.vt = VT_I2;
            value.iVal = static_cast<SHORT>(protocol::loadU16(data.data()));
        }
        auto group = demand<IOrvelNvGroup28>(groupOf(step.group));
        checked(group->PutPhoneValue(com::Variant(value)), group);
        return;
    }
    default: return;
    }
}

// The voice copies behind the voice flags pass over a medium that is no
// storage and a model without the temporary file (it works on without voice
// data), as they always did; a copy that was made and failed is the
// transfer's result, so a backup or a restore never lacks its voice data
// unseen.
void COrvelModel::loadStreamExtras(IUnknown* source, LONG streamType)
{
    if (groupOf(19) != nullptr) {
        base_->LoadGroup19FromStorage(source, streamType, groupOf(19), translator_.Get());
    }
    if (voiceRestore_.load() != 0) {
        auto storage = query<IStorage>(source);
        if (storage && base_->tempStorage() != nullptr) {
            com::check(base_->CopyVoiceBackupFromStorage(storage.Get()));
        }
    }
}

void COrvelModel::saveStreamExtras(IUnknown* target, LONG streamType)
{
    if (voiceBackup_.load() != 0) {
        auto storage = query<IStorage>(target);
        if (storage && base_->tempStorage() != nullptr) {
            com::check(base_->CopyVoiceBackupToStorage(storage.Get()));
        }
    }
    base_->SavePrlsToStorage(target, streamType);
}

} // namespace vemo::models
