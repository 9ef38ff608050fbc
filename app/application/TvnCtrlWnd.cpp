/*
 * Drives the notification icon with its tooltip, balloons and menu, and runs the commands chosen
 * there. Changes of icon, tooltip and balloon pass through UpdateTrayIcon, which records them in
 * m_state. m_toolTip is the working text of a sync: ShowSyncStarting lays it out, and the messages
 * handled in event() replace its end with the current action and percentage, while the animation
 * timer repaints it with changing icons. BuildMenu keeps the listed titles in m_menuTitles, and
 * OnCommand needs them to turn a node item back into its node.
 */
#include "app/application/TvnCtrlWnd.h"

#include "app/application/AppMessages.h"
#include "app/application/ShellFrameInterfaces.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnSyncManagerInterfaces.h"
#include "core/foundation/FWLog.h"
#include "core/transfer/TvnFileTransferInterface.h"
#include "platform/Paths.h"

namespace {

QString productName()
{
    return QString::fromLatin1(platform::Paths::ProductName);
}

QString menuText(int id)
{
    return AppStrings::text(id);
}

// The application command a tray item forwards to the main frame (its tool
// windows and Exit), or 0.
int forwardedCommand(int trayId)
{
    // The result 0 covers the items that OnCommand handles itself: new window, sync all and the
    // nodes.
    switch (trayId) {
    case ID_TRAY_FIND_FILES:
        return ID_FIND_FILES;
    case ID_TRAY_BACKUP_TOOL:
        return ID_BACKUP_TOOL;
    case ID_TRAY_OPERATION_HISTORY:
        return ID_OPERATION_HISTORY;
    case ID_TRAY_ACCESS_TICKET_LIST:
        return ID_ACCESS_TICKET_LIST;
    case ID_TRAY_OPENED_FILES_LIST:
        return ID_OPENED_FILES_LIST;
    case ID_TRAY_EXIT:
        return ID_EXIT_APPLICATION;
    default:
        return 0;
    }
}

} // namespace

CTvnCtrlWnd::CTvnCtrlWnd(ICtrlWndHost& host, std::unique_ptr<ITrayBackend> tray, QObject* parent)
    : QObject(parent), m_host(host), m_tray(std::move(tray))
{
    m_animation.setInterval(AnimationIntervalMs);
    m_restore.setInterval(RestoreDelayMs);
    m_restore.setSingleShot(true);
    connect(&m_animation, &QTimer::timeout, this, &CTvnCtrlWnd::onAnimationTimer);
    connect(&m_restore, &QTimer::timeout, this, &CTvnCtrlWnd::onRestoreTimer);
    ITrayBackend::Handlers handlers;
    // Double clicks and balloon clicks are posted and reach OnCommand later through event(); a
    // menu command calls it directly.
    handlers.doubleClicked = [this] { platform::postCommand(this, ID_TRAY_NEW_WINDOW); };
    handlers.messageClicked = [this] {
        // The flag is set by default, so a click on a balloon does nothing until
        // SetBalloonClickFlag(false) was called.
        if (!m_balloonClickFlag)
            platform::postCommand(this, ID_TRAY_OPERATION_HISTORY);
    };
    handlers.menu = [this] { return BuildMenu(); };
    handlers.command = [this](int id) { OnCommand(id); };
    m_tray->setHandlers(std::move(handlers));
}

CTvnCtrlWnd::~CTvnCtrlWnd()
{
    m_tray->remove();
}

void CTvnCtrlWnd::SetTimerIntervals(int animationMs, int restoreMs)
{
    m_animation.setInterval(animationMs);
    m_restore.setInterval(restoreMs);
}

void CTvnCtrlWnd::Create()
{
    m_toolTip = productName();
    UpdateTrayIcon({}, {}, {});
}

QString CTvnCtrlWnd::CutText(const QString& text, int limit, int keep)
{
    // The callers pass a `keep` three below `limit`, so the dots fit: with 127 and 124, a text of
    // 130 characters ends up at exactly 127, and one of 127 stays whole.
    return text.size() > limit ? text.left(keep) + QStringLiteral("...") : text;
}

QString CTvnCtrlWnd::PlainBalloonText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Each source character is looked at once, so the ampersand of an escape just written is not
    // escaped again.
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else
            out += c;
    }
    return out;
}

void CTvnCtrlWnd::UpdateTrayIcon(const QString& toolTip, const QString& balloonTitle, const QString& balloonText,
                                 int iconId)
{
    // The record starts empty and only `added` is carried over, so the texts of an earlier balloon
    // do not linger in m_state.
    IconState state;
    state.icon = iconId != 0 ? iconId : IconNormal;
    state.added = m_state.added;
    state.toolTip = toolTip.isEmpty() ? productName() : CutText(toolTip, 127, 124);
    m_tray->setIcon(state.icon);
    m_tray->setToolTip(state.toolTip);
    // A title without a text shows no balloon. Cutting comes before escaping, so the limits count
    // the original characters and no escape sequence is cut in half; the text handed to the tray
    // may therefore be longer than 255.
    if (!balloonText.isEmpty()) {
        state.balloonTitle = CutText(balloonTitle, 63, 60);
        state.balloonText = CutText(balloonText, 255, 252);
        m_tray->showMessage(PlainBalloonText(state.balloonTitle), PlainBalloonText(state.balloonText),
                            BalloonTimeoutMs);
    }
    // Icon and tooltip are already set here, so the icon appears complete. Passing IconNormal
    // instead of 0 does not take this branch.
    if (toolTip.isEmpty() && balloonText.isEmpty() && iconId == 0) {
        // Everything empty: (re-)add the icon.
        m_tray->show();
        state.added = true;
    }
    m_state = state;
}

void CTvnCtrlWnd::ShowSyncStarting(const QString& nodeTitle)
{
    // The final line break is needed: ToolTipWithAction cuts at the last one, so the first action
    // text lands on a third line and leaves the node line alone.
    m_toolTip = QStringLiteral("%1\n%2\n").arg(productName(), AppStrings::text(309).replace(QStringLiteral("%s"), nodeTitle));
    UpdateTrayIcon(m_toolTip, {}, {});
}

void CTvnCtrlWnd::StartSyncAnimation()
{
    m_animation.stop();
    // A restore still pending from the previous sync would otherwise put the normal icon into the
    // new animation.
    m_restore.stop();
    UpdateTrayIcon(m_toolTip, {}, {}, IconAnimationFirst);
    m_frame = 0;
    m_animation.start();
}

void CTvnCtrlWnd::StopSyncAnimation()
{
    // Without a running animation nothing is repainted and no restore is scheduled, so repeated
    // calls are harmless.
    if (!m_animation.isActive())
        return;
    m_animation.stop();
    m_frame = 0;
    UpdateTrayIcon(m_toolTip, {}, {}, IconNormal);
    // A sync message that arrives after the stop paints an animation icon again; the delayed
    // restore then brings back the normal one.
    m_restore.start();
}

void CTvnCtrlWnd::ResetTooltip()
{
    m_toolTip = productName();
    UpdateTrayIcon(m_toolTip, {}, {}, IconNormal);
}

void CTvnCtrlWnd::onAnimationTimer()
{
    // The frame runs 0, 1, 2, 3 and back to 0, which gives the icon ids 400 to 403.
    m_frame = (m_frame + 1) % 4;
    UpdateTrayIcon(m_toolTip, {}, {}, IconAnimationFirst + m_frame);
}

void CTvnCtrlWnd::onRestoreTimer()
{
    // m_toolTip is read when the timer fires, so a ResetTooltip during the delay is kept.
    UpdateTrayIcon(m_toolTip, {}, {}, IconNormal);
}

QString CTvnCtrlWnd::ToolTipWithAction(const QString& toolTip, const QString& action)
{
    const qsizetype lineBreak = toolTip.lastIndexOf(QLatin1Char('\n'));
    if (lineBreak < 0)
        return toolTip;
    // Everything after the last line break is replaced, including an old percentage. The blank at
    // the end is the mark at which ToolTipWithProgress cuts.
    return toolTip.left(lineBreak) + QStringLiteral("\n%1 ").arg(action);
}

QString CTvnCtrlWnd::ToolTipWithProgress(const QString& toolTip, const QString& percent)
{
    const qsizetype blank = toolTip.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return toolTip;
    // After the action "Copy " a value of 40% gives "Copy 40%", and a following 55% replaces it to
    // give "Copy 55%", because the cut is at the last blank each time.
    return toolTip.left(blank) + QStringLiteral(" %1").arg(percent);
}

TrayMenuModel CTvnCtrlWnd::MenuModel(const std::vector<ICtrlWndHost::MenuNode>& nodes, bool syncInProgress,
                                     bool exitEnabled, const std::function<bool(int)>& commandEnabled)
{
    auto command = [&](int id, bool enabled = true) {
        // `commandEnabled` can only disable an item further, never enable it. Exit is left out
        // because its state comes from `exitEnabled`.
        const int forwarded = forwardedCommand(id);
        if (forwarded && forwarded != ID_EXIT_APPLICATION && commandEnabled)
            enabled = enabled && commandEnabled(forwarded);
        return TrayMenuItem{TrayMenuItem::Command, id, menuText(id), enabled, 0, 0};
    };
    TrayMenuModel menu;
    menu.push_back(command(ID_TRAY_NEW_WINDOW));
    menu.push_back({TrayMenuItem::Separator, 0, {}, true, 0, 0});
    if (!nodes.empty()) {
        menu.push_back({TrayMenuItem::Caption, 0, AppStrings::text(253), false, 0, 0});
        int count = 0;
        for (const ICtrlWndHost::MenuNode& node : nodes) {
            if (count == MaxMenuNodes)
                break;
            // The id encodes the position in the list, the third node being ID_TRAY_NODE_FIRST +
            // 2. OnCommand reverses this, so the order here must match m_menuTitles.
            menu.push_back({TrayMenuItem::Node, ID_TRAY_NODE_FIRST + count, node.title, true, node.nodeType,
                            node.deviceType});
            ++count;
        }
        menu.push_back({TrayMenuItem::Separator, 0, {}, true, 0, 0});
    }
    menu.push_back(command(ID_TRAY_FIND_FILES));
    menu.push_back(command(ID_TRAY_SYNC_ALL, !syncInProgress));
    menu.push_back(command(ID_TRAY_BACKUP_TOOL));
    menu.push_back(command(ID_TRAY_OPERATION_HISTORY));
    menu.push_back(command(ID_TRAY_ACCESS_TICKET_LIST));
    menu.push_back(command(ID_TRAY_OPENED_FILES_LIST));
    menu.push_back({TrayMenuItem::Separator, 0, {}, true, 0, 0});
    menu.push_back(command(ID_TRAY_EXIT, exitEnabled));
    return menu;
}

TrayMenuModel CTvnCtrlWnd::BuildMenu()
{
    std::vector<ICtrlWndHost::MenuNode> nodes = m_host.LoadMenuNodes();
    if (nodes.size() > std::size_t(MaxMenuNodes))
        nodes.resize(MaxMenuNodes);
    // The titles are kept from the same load that fills the menu, so a change in the database
    // while the menu is open cannot shift a click to another node.
    m_menuTitles.clear();
    for (const ICtrlWndHost::MenuNode& node : nodes)
        m_menuTitles.push_back(node.title);
    return MenuModel(nodes, m_host.IsSyncInProgress(), m_host.IsExitEnabled(),
                     [this](int command) { return m_host.IsCommandEnabled(command); });
}

void CTvnCtrlWnd::OnCommand(int id)
{
    ITvnShellFrame* main = m_host.GetMainFrame();
    auto forward = [main](int command) {
        if (main)
            platform::postCommand(main->FrameWindow(), command);
    };
    if (id >= ID_TRAY_NODE_FIRST && id <= ID_TRAY_NODE_LAST) {
        const std::size_t number = std::size_t(id - ID_TRAY_NODE_FIRST);
        // Ids can also be posted to this object, so a number beyond the titles of the last menu is
        // ignored, as is a click without a main frame.
        if (number >= m_menuTitles.size() || !main)
            return;
        // Taken before the folder opens, to record how the click found the frame. A frame that was
        // hidden is closed afterwards by a posted message.
        const bool wasHidden = !main->IsFrameVisible();
        m_host.OpenNewFolder(m_menuTitles[number], QStringLiteral("/"));
        if (wasHidden)
            platform::postClose(main->FrameWindow());
        return;
    }
    switch (id) {
    case ID_TRAY_NEW_WINDOW:
        if (!main)
            return;
        if (!main->IsFrameVisible()) {
            // A silent start: show the hidden frame instead of opening another.
            main->ShowFrame(true);
            platform::postCommand(main->FrameWindow(), ID_TVN_REFRESH);
        } else {
            platform::postCommand(main->FrameWindow(), ID_TVN_OPEN_NEW_WINDOW);
        }
        return;
    case ID_TRAY_SYNC_ALL:
        // The nodes are loaded afresh, so the menu's limit of 18 does not apply. Each node gets
        // its own message and is started by a separate event instead of within this loop.
        for (const ICtrlWndHost::MenuNode& node : m_host.LoadMenuNodes())
            platform::postMessage(this, platform::WindowMessage::withValue(
                                            WM_TVN_START_SYNC, StartSyncRequest{node.title.left(259), QString()}));
        return;
    default:
        if (const int command = forwardedCommand(id))
            forward(command);
        return;
    }
}

bool CTvnCtrlWnd::event(QEvent* event)
{
    if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
        // A close request is consumed without effect, so it does not end the control window.
        if (!command->isClose())
            OnCommand(command->id());
        return true;
    }
    platform::MessageEvent* message = platform::MessageEvent::from(event);
    if (!message)
        return QObject::event(event);
    platform::WindowMessage& m = message->message();
    switch (m.message) {
    case WM_TVN_START_SYNC:
        if (const StartSyncRequest* request = m.value<StartSyncRequest>()) {
            CFWLog::Log(CFWLog::INFO, u"CTvnCtrlWnd::OnStartSync() invoked...");
            // The cut to 259 characters is repeated here because the message may come from another
            // sender than OnCommand.
            m_host.StartNodeSyncByTitle(request->title.left(259), request->subPath.left(259), true, false);
        }
        return true;
    case WM_TVN_SYNC_ACTION_TEXT:
        if (const QString* text = m.value<QString>()) {
            // Without a line break no sync text has been laid out, so the action is dropped and
            // the icon stays as it is.
            if (m_toolTip.contains(QLatin1Char('\n'))) {
                m_toolTip = ToolTipWithAction(m_toolTip, *text);
                UpdateTrayIcon(m_toolTip, {}, {}, IconAnimationFirst + m_frame);
            }
        }
        return true;
    case WM_TVN_TRANSFER_PROGRESS:
        if (const QString* percent = m.value<QString>()) {
            // A percentage needs a blank to attach to, which the action text supplies. The current
            // frame is passed along so that the update does not disturb the animation.
            if (m_toolTip.contains(QLatin1Char(' '))) {
                m_toolTip = ToolTipWithProgress(m_toolTip, *percent);
                UpdateTrayIcon(m_toolTip, {}, {}, IconAnimationFirst + m_frame);
            }
        }
        return true;
    default:
        return QObject::event(event);
    }
}
