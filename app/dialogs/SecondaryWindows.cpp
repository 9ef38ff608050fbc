/*
 * Registers a factory for three tool window kinds, and for the two list windows a second callback
 * that selects a node and posts a refresh. Both list windows are made known to the application
 * when created and withdrawn when destroyed. The factories hold a reference to the application, so
 * it must outlive them.
 */
#include "app/dialogs/SecondaryWindows.h"

#include "app/application/AppMessages.h"
#include "app/application/FenwoldApp.h"
#include "app/dialogs/EventLogFormView.h"
#include "app/dialogs/EventLogFrame.h"
#include "app/dialogs/FileMonitorFrame.h"
#include "app/dialogs/TicketListFormView.h"
#include "app/dialogs/TicketListFrame.h"

#include <QPointer>

namespace {

// A list window opened again: the main window's node is chosen and the list loads.
template <class Frame>
void showNode(QWidget* window, const QString& nodeTitle)
{
    // A window of another type gives null here and is left alone.
    if (auto* frame = qobject_cast<Frame*>(window)) {
        frame->View()->SelectNode(nodeTitle);
        platform::postCommand(frame->View(), ID_TVN_REFRESH);
    }
}

} // namespace

void RegisterSecondaryWindows(CFenwoldApp& app)
{
    RegisterToolWindowKind(ToolWindowKind::OpenedFiles,
                           [&app]() -> QWidget* { return new CFileMonitorFrame(app.GetTvnFileMonitorManager()); });

    RegisterToolWindowKind(
        ToolWindowKind::AccessTicketList,
        [&app]() -> QWidget* {
            auto* frame = new CTicketListFrame(&app);
            frame->SetAppCommandPoster([&app](int id) { platform::postCommand(&app, id); });
            app.SetTicketListWindow(frame);
            // Without this the application would keep a dangling pointer after the window is gone.
            // Naming the application as context ends the connection if it goes first.
            QObject::connect(frame, &QObject::destroyed, &app, [&app] { app.SetTicketListWindow(nullptr); });
            return frame;
        },
        &showNode<CTicketListFrame>);

    RegisterToolWindowKind(
        ToolWindowKind::OperationHistory,
        [&app]() -> QWidget* {
            auto* frame = new CEventLogFrame(&app);
            app.SetEventLogWindow(frame);
            QObject::connect(frame, &QObject::destroyed, &app, [&app] { app.SetEventLogWindow(nullptr); });
            return frame;
        },
        &showNode<CEventLogFrame>);
}
