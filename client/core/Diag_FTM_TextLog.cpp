// The text-log and timer methods of the command object.
#include <cstdio>

#include "client/core/Diag_FTM.h"

bool Diag_FTM::StartLogging(const char* sLogFile)
{
    if (sLogFile == nullptr) {
        return false;
    }
    m_log.SetFileName(sLogFile);
    m_log.SetCategoryMask(m_iLogFlags);
    m_log.EnableLogging(true);
    return m_log.StartLog();
}

bool Diag_FTM::StopLogging()
{
    // The front ends' build only stops the log. The name is cleared in both,
    // so that a later line cannot open the file again (and empty it).
    if (m_build == SarnBuild::Main) {
        m_log.LogMessage(LOG_FN, "SARN_StopLogging()");
    }
    m_log.SetFileName("");
    m_log.StopLog();
    return true;
}

bool Diag_FTM::SetLogFlags(std::uint32_t uiLogFlags)
{
    m_log.LogMessage(LOG_FN, "SARN_SetLogFlags(uiLogFlags=0x%04X)", uiLogFlags);
    m_log.SetCategoryMask(uiLogFlags);
    m_iLogFlags = uiLogFlags;
    return true;
}

bool Diag_FTM::ConfigureLibraryTextLogCallBack(void* pUserContext, SarnTextLogCallBack pfnCallBack)
{
    m_log.SetCallback(pfnCallBack, pUserContext);
    return true;
}

bool Diag_FTM::AddUserMessageToTextLog(std::uint32_t iLogLevel, const char* sMessage, bool bPrintToScreen)
{
    if (sMessage == nullptr) {
        return false;
    }
    if (bPrintToScreen) {
        std::fputs(sMessage, stdout);
        std::fflush(stdout);
    }
    m_log.LogMessage(iLogLevel, "%s", sMessage);
    return true;
}

std::uint32_t Diag_FTM::StartTimer()
{
    return m_timers.StartTimer();
}

std::uint32_t Diag_FTM::GetTimerElapsed(std::uint32_t iTimerId)
{
    return m_timers.GetTimerElapsed(iTimerId);
}

std::uint32_t Diag_FTM::PrintTimer(std::uint32_t iTimerId, const char* sText)
{
    return m_timers.PrintTimer(iTimerId, sText);
}

std::uint32_t Diag_FTM::StopTimer(std::uint32_t iTimerId)
{
    return m_timers.StopTimer(iTimerId);
}
