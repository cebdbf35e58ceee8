/*
 * Shared steps of an NV backup or restore run. The failure helpers fire the run's failure status
 * and return false, so a step can end the run with a single return. SendSpc and ReadFeatureMask
 * each report their step before asking the phone.
 */
#include "agents/download/agent/nv_run.h"

#include "agents/download/agent/nv_transfer.h"
#include "agents/download/operations/DownloadStatus.h"
#include "com/bstr.h"

namespace vemo::download {

bool COrvelDownloadAgent::NvRun::Fail(USHORT error)
{
    agent_.FireNvBackupEvent(failedStatus_, error, kEventNone, kEventNone);
    return false;
}

bool COrvelDownloadAgent::NvRun::DetachAndFail(USHORT error)
{
    zrn_.Detach(true);
    return Fail(error);
}

bool COrvelDownloadAgent::NvRun::DetachAborted()
{
    zrn_.Detach(true);
    return false;
}

bool COrvelDownloadAgent::NvRun::SendSpc(const std::string& spc)
{
    agent_.FireNvBackupEvent(dlstatus::kStepSendSpc, 0, kEventNone, kEventNone);
    programming_ = PhoneModule<IOrvelModServiceProgramming>(phone_.Get(), pmServiceProgramming);
    const com::Bstr code(spc);
    // The module kept in programming_ serves the run's later NV requests; without one, SendSPC is
    // never called.
    return programming_ && SUCCEEDED(programming_->SendSPC(nullptr, code.get(), 0));
}

bool COrvelDownloadAgent::NvRun::ReadFeatureMask()
{
    agent_.FireNvBackupEvent(nvevent::kStepSpcSent, 0, kEventNone, kEventNone);
    SHORT maskStatus = 0;
    return SUCCEEDED(phone_->get_FeatureMask(sizeof featureMask_, featureMask_, &maskStatus));
}

} // namespace vemo::download
