#pragma once

#include "app/application/ShellFrameInterfaces.h"
#include "core/windows/TvnComnManagerFrame.h"

#include <QString>

class CEventLogFormView;
class CTvnEventLog;
class CTvnNode;
class ITvnShellCoreClientInterface;
class QLabel;

// The operation-history tool window ("VelmoraEventLogFrameClass"): the event-log
// view and a status bar of two panes (what the window does; the number of
// entries). Closing hides it; it is destroyed with the program's frames. Files
// opened from it download on the frame's action managers.
class CEventLogFrame : public CTvnComnManagerFrame, public IEventLogWindow {
    Q_OBJECT
public:
    explicit CEventLogFrame(ITvnShellCoreClientInterface* client = nullptr, QWidget* parent = nullptr);
    ~CEventLogFrame() override;

    CEventLogFormView* View() const { return m_view; }
    void SetStatusText(int pane, const QString& text);
    QString StatusText(int pane) const;
    // Downloads the entry's file (through the node's offline cache when it uses
    // one), opens it in its program and watches it.
    void DownloadAndOpen(const CTvnNode& node, const QString& remotePath, const CTvnEventLog& entry);

    // IEventLogWindow
    void RefreshNode(const QString& nodeTitle) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CEventLogFormView* m_view = nullptr;
    QLabel* m_panes[2] = {};
};
