/*
 * Queues a window refresh as an action without path or node: RunMainAction posts the command id
 * that IsRefreshCommand later matches.
 */
#include "core/actions/TvnComnActionRefresh.h"

#include "core/actions/TvnComnActionResults.h"

CTvnComnActionRefresh::CTvnComnActionRefresh(QObject* window)
    : CTvnComnAction(QString(), nullptr, QString(), nullptr), m_window(window)
{
    SetComnActionType(TVN_CA_TYPE_REFRESH);
}

CTvnComnAction::TvnCaResult CTvnComnActionRefresh::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionRefresh");
    m_window.postCommand(ID_TVN_REFRESH);
    return TVN_CA_RESULT_SUCCESS;
}

bool CTvnComnActionRefresh::IsRefreshCommand(QEvent* event)
{
    const platform::CommandEvent* command = platform::CommandEvent::from(event);
    // An event that is no command yields no pointer, so that test comes first; a close command is
    // refused whatever its id.
    return command && !command->isClose() && command->id() == ID_TVN_REFRESH;
}
