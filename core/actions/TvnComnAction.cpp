/*
 * Runs an action as a chain: the main step of the derived class, then the follow-up steps its
 * option bits ask for, ending at the first result that is not success. The bits are read only
 * after the main step. An abort does not break the chain by itself; a step has to return a result
 * other than success.
 */
#include "core/actions/TvnComnAction.h"

#include "core/foundation/ReasonWords.h"
#include "core/res/CoreStrings.h"

CTvnComnAction::CTvnComnAction(const QString& sourcePath, const CTvnNode* sourceNode, const QString& destinationPath,
                               const CTvnNode* destinationNode)
    : m_sourceNode(sourceNode),
      m_destinationNode(destinationNode),
      m_sourcePath(sourcePath),
      m_destinationPath(destinationPath)
{
}

CTvnComnAction::~CTvnComnAction() = default;

QString CTvnComnAction::SetUpFailureText(const CTvnComnAction* action)
{
    return action ? SetUpFailureText(action->LastLocalFailure()) : QString();
}

QString CTvnComnAction::SetUpFailureText(const platform::LocalFailure& failure)
{
    // A failure that has no wording gives an empty text, not the message with a blank in it.
    const QString setUp = SetUpFailureInWords(failure);
    return setUp.isEmpty() ? QString() : CoreStrings::Format(TEXT_SET_UP_FAILED, {setUp});
}

CTvnComnAction::TvnCaResult CTvnComnAction::Run()
{
    TvnCaResult result = RunMainAction();
    if (result != TVN_CA_RESULT_SUCCESS)
        return result;

    // With bits 0x05 only the plain view step runs; the monitor step is skipped.
    if (m_other & (TVN_CA_OTHER_VIEW | TVN_CA_OTHER_VIEW_READONLY | TVN_CA_OTHER_VIEW_MONITOR)) {
        if (m_other & TVN_CA_OTHER_VIEW)
            result = RunViewAction();
        else if (m_other & TVN_CA_OTHER_VIEW_READONLY)
            result = RunViewReadonlyAction();
        else
            result = RunViewMonitorAction();
        if (result != TVN_CA_RESULT_SUCCESS)
            return result;
    }
    // Source deletion comes after the main and view steps, so a failure in either leaves the
    // source in place.
    if (m_other & TVN_CA_OTHER_DELETE_LOCAL_SOURCE) {
        result = RunDeleteLocalSourceAction();
        if (result != TVN_CA_RESULT_SUCCESS)
            return result;
    }
    if (m_other & TVN_CA_OTHER_DELETE_REMOTE_SOURCE) {
        result = RunDeleteRemoteSourceAction();
        if (result != TVN_CA_RESULT_SUCCESS)
            return result;
    }
    if (m_other & TVN_CA_OTHER_CHECK_CACHE_SIZE_LIMIT)
        return RunCheckCacheSizeLimitAction();
    return TVN_CA_RESULT_SUCCESS;
}

// A class that keeps an option bit must override its step, or Run() ends with 3 although the main
// step succeeded.
CTvnComnAction::TvnCaResult CTvnComnAction::RunViewAction()
{
    return TVN_CA_RESULT_ERROR;
}

CTvnComnAction::TvnCaResult CTvnComnAction::RunViewReadonlyAction()
{
    return TVN_CA_RESULT_ERROR;
}

CTvnComnAction::TvnCaResult CTvnComnAction::RunViewMonitorAction()
{
    return TVN_CA_RESULT_ERROR;
}

CTvnComnAction::TvnCaResult CTvnComnAction::RunDeleteLocalSourceAction()
{
    return TVN_CA_RESULT_ERROR;
}

CTvnComnAction::TvnCaResult CTvnComnAction::RunDeleteRemoteSourceAction()
{
    return TVN_CA_RESULT_ERROR;
}

CTvnComnAction::TvnCaResult CTvnComnAction::RunCheckCacheSizeLimitAction()
{
    return TVN_CA_RESULT_ERROR;
}

void CTvnComnAction::SetOtherAction(quint32)
{
    m_other = TVN_CA_OTHER_NONE;
}

void CTvnComnAction::Abort()
{
    // The flag is set before the service is aborted, so a thread that sees its request end because
    // of the abort can already find IsAborted() true.
    m_abort.store(true, std::memory_order_release);
    m_ownService.Abort();
}
