#pragma once

#include "app/application/TrayBackend.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class ITvnShellFrame;

// What the control window needs of the application.
class ICtrlWndHost {
public:
    struct MenuNode {
        QString title;
        int nodeType = 0;
        int deviceType = 0;
    };
    // The nodes for the menu, read afresh from the database, in the list's order.
    virtual std::vector<MenuNode> LoadMenuNodes() = 0;
    virtual bool IsSyncInProgress() = 0;
    // The exit command's rule: enabled while no transfer runs.
    virtual bool IsExitEnabled() = 0;
    // The application's rule for a command the tray forwards (its tool windows).
    virtual bool IsCommandEnabled(int id) const = 0;
    // Starts a synchronisation of the node `title` (an unknown title is ignored).
    virtual void StartNodeSyncByTitle(const QString& title, const QString& subPath, bool silent, bool force) = 0;
    virtual ITvnShellFrame* GetMainFrame() = 0;
    virtual void OpenNewFolder(const QString& nodeTitle, const QString& remotePath) = 0;

protected:
    ~ICtrlWndHost() = default;
};

// The program's invisible control window: owns the notification icon with its
// tooltip, balloons, menu and synchronisation animation, and receives the sync
// notices (WM_TVN_START_SYNC, WM_TVN_SYNC_ACTION_TEXT, WM_TVN_TRANSFER_PROGRESS)
// that other threads post. Main thread only; other threads post to it.
class CTvnCtrlWnd : public QObject {
    Q_OBJECT
public:
    static constexpr int IconNormal = 399;
    static constexpr int IconAnimationFirst = 400;
    static constexpr int MaxMenuNodes = 18;
    static constexpr int AnimationIntervalMs = 700;
    static constexpr int RestoreDelayMs = 5000;
    static constexpr int BalloonTimeoutMs = 5000;

    // What the icon last showed (the record each update fills anew).
    struct IconState {
        QString toolTip;
        int icon = IconNormal;
        QString balloonTitle;
        QString balloonText;
        bool added = false;
    };

    CTvnCtrlWnd(ICtrlWndHost& host, std::unique_ptr<ITrayBackend> tray, QObject* parent = nullptr);
    ~CTvnCtrlWnd() override;

    // Adds the icon with the product name as tooltip (the window's creation).
    void Create();

    // The one routine that talks to the notification area. Texts are cut (tooltip
    // 127 -> 124 + "...", balloon title 63 -> 60 + "...", balloon text 255 -> 252 +
    // "..."); an icon id of 0 means the normal icon. Everything empty adds the icon.
    void UpdateTrayIcon(const QString& toolTip, const QString& balloonTitle, const QString& balloonText, int iconId = 0);
    void ShowSyncStarting(const QString& nodeTitle);
    void StartSyncAnimation();
    void StopSyncAnimation();
    void ResetTooltip();
    // Cleared by the application when it shows a push-notification balloon: a click
    // on it then opens the operation history.
    void SetBalloonClickFlag(bool set) { m_balloonClickFlag = set; }
    bool BalloonClickFlag() const { return m_balloonClickFlag; }

    // The menu as it would open now.
    TrayMenuModel BuildMenu();
    // Runs a command of the menu (or one posted to this window).
    void OnCommand(int id);

    const QString& ToolTipText() const { return m_toolTip; }
    const IconState& LastIcon() const { return m_state; }
    int AnimationFrame() const { return m_frame; }
    bool IsAnimating() const { return m_animation.isActive(); }
    bool IsRestorePending() const { return m_restore.isActive(); }
    ITrayBackend& Tray() { return *m_tray; }
    const ITrayBackend& Tray() const { return *m_tray; }
    // Tests: shorter animation and restore intervals.
    void SetTimerIntervals(int animationMs, int restoreMs);

    // The cut rule: longer than `limit` characters -> the first `keep` and "...".
    static QString CutText(const QString& text, int limit, int keep);
    // The menu for these nodes and states (the first 18 nodes are listed); the
    // items that open tool windows follow `commandEnabled` for the application's
    // command they forward (all enabled without it).
    static TrayMenuModel MenuModel(const std::vector<ICtrlWndHost::MenuNode>& nodes, bool syncInProgress,
                                   bool exitEnabled, const std::function<bool(int)>& commandEnabled = {});
    // The tooltip after a sync action text / a transfer percentage arrived.
    static QString ToolTipWithAction(const QString& toolTip, const QString& action);
    static QString ToolTipWithProgress(const QString& toolTip, const QString& percent);
    // Balloon texts from servers are plain text: '<', '>' and '&' escaped.
    static QString PlainBalloonText(const QString& text);

protected:
    bool event(QEvent* event) override;

private:
    void onAnimationTimer();
    void onRestoreTimer();

    ICtrlWndHost& m_host;
    std::unique_ptr<ITrayBackend> m_tray;
    IconState m_state;
    QString m_toolTip;
    bool m_balloonClickFlag = true;
    int m_frame = 0;
    QTimer m_animation;
    QTimer m_restore;
    std::vector<QString> m_menuTitles;
};
