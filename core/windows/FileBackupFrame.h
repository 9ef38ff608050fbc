#pragma once

#include "core/windows/TvnCoreToolFrame.h"
#include "platform/Export.h"

#include <QString>

class CFileBackupFormView;

// The backup window: the backup view, the action managers with which it backs up,
// restores and deletes (their failures shown in boxes), the activity indicator
// while it lists, and the automatic-backup runners' reports (from this process or,
// over the local channel, from the main program's). Closing only hides it; running
// batches go on and still re-enable the view when they end.
//
// One per process: hosts open it with Instance() (the main program through its
// tool-window command, the file-manager extension's host from its "Backup to..."
// entry), then call SetBackupNode and, for a chosen file, BackupFile.
// DestroyInstance() at the host's exit. GUI thread only.
class VELMORA_CORE_EXPORT CFileBackupFrame : public CTvnCoreToolFrame {
    Q_OBJECT
public:
    static constexpr int MIN_WIDTH = 700;
    static constexpr int MIN_HEIGHT = 460;

    // The process's backup window, made (hidden) on the first call.
    static CFileBackupFrame* Instance();
    // The window when it was made, else null.
    static CFileBackupFrame* ExistingInstance();
    // Deletes the process's window (the host's exit).
    static void DestroyInstance();
    // "<product> - Backup Tool": the window's caption, by which the runners find it.
    static QString Caption();

    explicit CFileBackupFrame(QWidget* parent = nullptr);
    ~CFileBackupFrame() override;

    // ---- operations for the hosts ----
    // Lists the backups on the node of that title ("" for every account node).
    void SetBackupNode(const QString& nodeTitle);
    // A manual backup of a local file or folder (a folder's path ends with '/') to
    // the node shown.
    void BackupFile(const QString& path);
    // Whether a manual backup runs (a host greys its own backup command meanwhile).
    bool IsBackingup() const;

    CFileBackupFormView* FormView() const { return m_form; }
    int ErrorStringId(ErrorSlot slot) const override;

protected:
    bool event(QEvent* event) override;
    // Escape while the view lists cancels the listing.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    qintptr OnAsyncTransferFinish(quintptr wParam, qintptr lParam) override;

private:
    CFileBackupFormView* m_form = nullptr;
};
