#pragma once

#include <QMainWindow>
#include <QTimer>

class CFileMonitorView;
class CTvnFileMonitorManager;

// The opened-files tool window ("VelmoraFileMonitorFrameClass"): the list of the
// files opened from remote storage, refreshed every second while the window is
// visible. Closing hides it; it is destroyed with the program's frames.
class CFileMonitorFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int REFRESH_MS = 1000;

    explicit CFileMonitorFrame(CTvnFileMonitorManager* monitors, QWidget* parent = nullptr);

    CFileMonitorView* View() const { return m_view; }
    bool IsRefreshing() const { return m_timer.isActive(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CFileMonitorView* m_view = nullptr;
    QTimer m_timer;
};
