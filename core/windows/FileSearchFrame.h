#pragma once

#include "core/windows/TvnCoreToolFrame.h"
#include "platform/Export.h"

#include <QString>

class CFileSearchFormView;
class QLabel;

// The search window: its form (query, node chooser, result tabs), a status bar of
// two panes and the activity indicator shown while a search runs. Closing only
// hides it; a running search goes on.
//
// One per process: hosts open it with Instance() (the main program through its
// tool-window command, the file-manager extension's host from its search entry),
// then call SetSearchNode, SetSearchQuery and StartSearch. DestroyInstance() at
// the host's exit. GUI thread only.
class VELMORA_CORE_EXPORT CFileSearchFrame : public CTvnCoreToolFrame {
    Q_OBJECT
public:
    static constexpr int FS_FRAME_INIT_WIDTH = 640;
    static constexpr int FS_FRAME_MIN_WIDTH = 640;
    static constexpr int FS_FRAME_INIT_HEIGHT = 515;
    static constexpr int FS_FRAME_MIN_HEIGHT = 515;
    static constexpr const char* WINDOW_CLASS = "VelmoraFileSearchFrameClass";

    // The process's search window, made (hidden) on the first call.
    static CFileSearchFrame* Instance();
    // The window when it was made, else null.
    static CFileSearchFrame* ExistingInstance();
    // Deletes the process's window (the host's exit).
    static void DestroyInstance();

    explicit CFileSearchFrame(QWidget* parent = nullptr);
    ~CFileSearchFrame() override;

    // ---- operations for the hosts ----
    // The query box's text (not while a search runs).
    void SetSearchQuery(const QString& query);
    // The node chooser's entry of that exact title, "All nodes" for an empty or
    // unknown one (not while a search runs).
    void SetSearchNode(const QString& nodeTitle);
    // Starts a search as the Search button does; false while one runs.
    bool StartSearch();
    bool IsSerchInProgress() const;

    CFileSearchFormView* FormView() const { return m_form; }
    // Pane 0 (100 pixels) and pane 1 (the rest) of the status bar.
    void SetStatusBarMessage(int stringId, int pane);
    void SetStatusBarMessage(const QString& text, int pane);
    QString StatusBarMessage(int pane) const;

    int ErrorStringId(ErrorSlot slot) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CFileSearchFormView* m_form = nullptr;
    QLabel* m_panes[2] = {nullptr, nullptr};
};
