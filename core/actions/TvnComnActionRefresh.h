#pragma once

#include "core/actions/TvnComnAction.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

class QEvent;
class QObject;

// Makes a window list its folder again once the actions queued before it have run:
// posts the refresh command (ID_TVN_REFRESH) to it. Posted, never sent, so the
// engine never waits for the window's thread (which may itself be waiting for the
// engine). A window that is gone is skipped; the result is always 0.
class VELMORA_CORE_EXPORT CTvnComnActionRefresh : public CTvnComnAction {
public:
    static constexpr int ID_TVN_REFRESH = 34778;

    // Built on the window's thread (the handle is taken there).
    explicit CTvnComnActionRefresh(QObject* window);
    TvnCaResult RunMainAction() override;

    // True when `event` is the refresh command (as this action posts it).
    static bool IsRefreshCommand(QEvent* event);

private:
    platform::WindowHandle m_window;
};
