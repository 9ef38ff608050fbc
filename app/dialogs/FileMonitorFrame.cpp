/*
 * Hosts the opened-files list and ties its refresh timer to the window's visibility, so a hidden
 * window costs no rebuilds.
 */
#include "app/dialogs/FileMonitorFrame.h"

#include "app/dialogs/DialogLook.h"
#include "app/dialogs/FileMonitorView.h"
#include "app/explorer/ExplorerText.h"
#include "platform/Paths.h"

#include <QCloseEvent>
#include <QStyle>

CFileMonitorFrame::CFileMonitorFrame(CTvnFileMonitorManager* monitors, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("VelmoraFileMonitorFrameClass"));
    setWindowTitle(ExplorerText::Format(803, {QString::fromLatin1(platform::Paths::ProductName)}));
    setWindowIcon(DialogLook::ThemeIcon("document-open-recent", QStyle::SP_FileDialogListView));
    setMinimumSize(790, 280);
    resize(790, 280);
    m_view = new CFileMonitorView(monitors, this);
    setCentralWidget(m_view);
    m_timer.setInterval(REFRESH_MS);
    connect(&m_timer, &QTimer::timeout, m_view, &CFileMonitorView::RefreshList);
}

void CFileMonitorFrame::closeEvent(QCloseEvent* event)
{
    // Refusing the close keeps the window and view alive; hide() then leads to hideEvent, which
    // stops the timer.
    event->ignore();
    hide();
}

void CFileMonitorFrame::showEvent(QShowEvent* event)
{
    // The first tick comes REFRESH_MS (1000 ms) later; until then the rows of the last refresh
    // stay.
    m_timer.start();
    QMainWindow::showEvent(event);
}

void CFileMonitorFrame::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QMainWindow::hideEvent(event);
}
