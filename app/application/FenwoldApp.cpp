#include "app/application/FenwoldApp.h"

#include "app/application/AppMessages.h"
#include "app/application/ExchangeAccountInfo.h"
#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <algorithm>

namespace {

QString productName()
{
    return QString::fromLatin1(platform::Paths::ProductName);
}

void logInfo(const char16_t* text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

// Releases a closed file's monitor unless it was handed to a view.
struct MonitorHandOver {
    std::shared_ptr<CTvnFileMonitor> monitor;
    ~MonitorHandOver()
    {
        if (monitor)
            monitor->Release();
    }
};

} // namespace

CFenwoldApp::CFenwoldApp(QObject* parent) : QObject(parent), m_self(this)
{
    m_ask = [](const QString& text) {
        return QMessageBox::question(nullptr, productName(), text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    };
    connect(&m_instanceChecker, &CInstanceChecker::forwarded, this, &CFenwoldApp::OnForwardedRequest);
}

CFenwoldApp::~CFenwoldApp()
{
    ExitInstance();
}

bool CFenwoldApp::InitInstance(const QStringList& arguments)
{
    m_exitCode = 1;
    QCoreApplication::setApplicationName(productName());
    const CTvnShellCoreConf conf{this, 0};
    if (InitTorvaneShellCoreLib(&conf) != 1) {
        CFWLog::Log(CFWLog::FATAL, u"CFenwoldApp::InitInstance(): InitTorvaneShellCoreLib() failed!");
        return false;
    }
    m_ownSettings = std::make_unique<CTvnShellSettings>(false);
    m_ownNodes = std::make_unique<CTvnNodeList>(false);
    m_settings = m_ownSettings.get();
    m_nodes = m_ownNodes.get();

    CFWLog::Initialize(QStringLiteral("VelmoraSessionLog.txt"), CFWLog::INFO);
    m_logOpen = true;
    logInfo(u"CFenwoldApp::InitInstance() invoked....");

    CFenwoldCommandLineInfo commandLine;
    commandLine.Parse(arguments);
    if (commandLine.IsInvalid()) {
        CFWLog::Log(CFWLog::FATAL, u"CFenwoldApp::InitInstance(): Invalid command line argument!");
        showError(AppStrings::text(215));
        m_exitCode = 2;
        return false;
    }
    if (!m_nodes->LoadListFromDB()) {
        CFWLog::Log(CFWLog::FATAL, u"CFenwoldApp::InitInstance(): CTvnNodeList::LoadListFromDB() failed!");
        return false;
    }
    if (!m_settings->LoadDiskOemInfoFromDB()) {
        CFWLog::Log(CFWLog::FATAL, u"CFenwoldApp::InitInstance(): CTvnShellSettings::LoadDiskOemInfoFromDB() failed!");
        return false;
    }
    if (commandLine.HasEai() && !LoadAccountInfoFromShmem(commandLine.EaiName()))
        CFWLog::Log(CFWLog::ERROR, u"CFenwoldApp::InitInstance(): ExchangeAccountInfo() failed!");

    if (m_instanceChecker.PreviousInstanceRunning()) {
        logInfo(u"CFenwoldApp::InitInstance(): CInstanceChecker::PreviousInstanceRunning() returned TRUE.");
        const QString address = commandLine.IsShortcut() ? commandLine.ShortcutAddress() : QString();
        switch (m_instanceChecker.ActivatePreviousInstance(address, commandLine.IsShortcut() ? commandLine.NodeKind() : 0)) {
        case CInstanceChecker::Forward::Sent:
            m_exitCode = 0;
            return false;
        case CInstanceChecker::Forward::Failed:
            CFWLog::Log(CFWLog::ERROR,
                        u"CFenwoldApp::InitInstance(): CInstanceChecker::ActivatePreviousInstance() failed!");
            return false;
        case CInstanceChecker::Forward::BecameFirst:
            break; // the first instance ended meanwhile: this one goes on as the first
        }
    }

    // The explorer frame comes with the explorer windows; until then the program
    // runs with its control window and notification icon.
    CreateControlWindow();
    if (!m_instanceChecker.TrackFirstInstanceRunning())
        CFWLog::Log(CFWLog::ERROR, u"CFenwoldApp::InitInstance(): CInstanceChecker::TrackFirstInstanceRunning() failed!");
    // The online-status engine, with the client-options check queued.
    if (!m_online) {
        m_ownOnline = std::make_unique<CAppOnlineQueue>(m_onlineManager, this);
        m_online = m_ownOnline.get();
    }
    m_onlineManager.Start();
    UpdateTvnNodeOemInfo();

    // Opening the shortcut's folder in the first frame comes with the explorer frame.
    if (commandLine.IsShortcut())
        logInfo(u"CFenwoldApp::InitInstance(): CFenwoldCommandLineInfo::IsShortcut() returned TRUE.");
    else
        logInfo(u"CFenwoldApp::InitInstance(): CFenwoldCommandLineInfo::IsShortcut() returned FALSE.");
    m_exitCode = 0;
    return true;
}

int CFenwoldApp::ExitInstance()
{
    if (m_logOpen)
        logInfo(u"CFenwoldApp::ExitInstance() invoked...");
    // The engine ends first: no report runs once Stop has returned.
    m_onlineManager.Stop();
    if (m_online == m_ownOnline.get())
        m_online = nullptr;
    m_ownOnline.reset();
    m_ctrlWnd.reset();
    m_ctrlHandle = platform::WindowHandle();
    if (m_ownNodes) {
        m_ownNodes->RemoveAllNodes();
        if (m_nodes == m_ownNodes.get())
            m_nodes = nullptr;
        m_ownNodes.reset();
    }
    if (m_settings == m_ownSettings.get())
        m_settings = nullptr;
    m_ownSettings.reset();
    if (m_logOpen) {
        CFWLog::Uninitialize();
        m_logOpen = false;
    }
    return m_exitCode;
}

void CFenwoldApp::CreateControlWindow(std::unique_ptr<ITrayBackend> tray)
{
    if (!tray)
        tray = CreateQtTrayBackend();
    m_ctrlWnd = std::make_unique<CTvnCtrlWnd>(*this, std::move(tray));
    m_ctrlHandle = platform::WindowHandle(m_ctrlWnd.get());
    m_ctrlWnd->Create();
}

void CFenwoldApp::showError(const QString& text)
{
    ShowCoreMessageBox(text);
}

void CFenwoldApp::onMainThread(std::function<void()> work)
{
    if (m_self.belongsToCurrentThread())
        work();
    else
        m_self.invoke(std::move(work));
}

// --- Active transfers --------------------------------------------------------------

void CFenwoldApp::RegisterActiveTransferWindow(QObject* window)
{
    std::lock_guard lock(m_transferMutex);
    m_transferWindows.push_back(window);
}

void CFenwoldApp::UnregisterActiveTransferWindow(QObject* window)
{
    std::lock_guard lock(m_transferMutex);
    const auto it = std::find(m_transferWindows.begin(), m_transferWindows.end(), window);
    if (it != m_transferWindows.end())
        m_transferWindows.erase(it);
}

bool CFenwoldApp::IsTransferInProgress() const
{
    std::lock_guard lock(m_transferMutex);
    return !m_transferWindows.empty();
}

// --- Frames ------------------------------------------------------------------------

void CFenwoldApp::PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    CTvnMultiTopApp::PostMessageToAllFrames(message, wParam, lParam);
}

void CFenwoldApp::SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    CTvnMultiTopApp::SendMessageToAllFrames(message, wParam, lParam);
}

void CFenwoldApp::OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath)
{
    openFrame(nodeTitle, remoteFolderPath, true);
}

void CFenwoldApp::OpenNodeInNewFrame(const CTvnNode& node, const QString& remotePath)
{
    openFrame(node.GetTitle(), remotePath, false);
}

void CFenwoldApp::openFrame(const QString& nodeTitle, const QString& remotePath, bool bringToFront)
{
    ITvnShellFrame* main = GetMainFrame();
    if (!m_frameFactory || !main)
        return;
    ITvnShellFrame* frame = m_frameFactory->CreateShellFrame(main);
    if (!frame)
        return;
    SetMainFrame(frame);
    if (nodeTitle.isEmpty()) {
        frame->ShowNodeList();
        if (bringToFront)
            frame->ShowFrame(true);
        return;
    }
    if (!frame->ShowNodeFolder(nodeTitle, remotePath))
        frame->ShowNodeList();
}

// --- Synchronisation ---------------------------------------------------------------

bool CFenwoldApp::IsSyncInProgress()
{
    return m_sync && m_sync->SyncInProgress();
}

void CFenwoldApp::StartNodeSyncByTitle(const QString& title, const QString& subPath, bool silent, bool force)
{
    if (!m_nodes)
        return;
    if (const std::shared_ptr<CTvnNode> node = m_nodes->LookupNode(title))
        StartNodeSync(*node, subPath, silent, force);
}

bool CFenwoldApp::StartNodeSync(const CTvnNode& node, const QString& subPath, bool silent, bool force)
{
    if (node.GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE || node.GetDeviceType() != CTvnNode::TVN_DEVICE_TYPE_DISK)
        return false;
    if (!m_sync)
        return false;
    if (!m_sync->HasLocalSyncRoot(node)) {
        if (!m_ask(CoreStrings::text(2108)))
            return false;
        m_sync->RepairLocalSyncRoot(node);
    }
    if (!m_sync->SyncInProgress()) {
        ITvnShellFrame* main = GetMainFrame();
        const bool showProgress = main && main->IsFrameVisible() && !silent;
        m_sync->PrepareSync(m_ctrlWnd.get(),
                            showProgress ? AppStrings::text(309).replace(QStringLiteral("%s"), node.GetTitle()) : QString());
        if (m_ctrlWnd) {
            m_ctrlWnd->ShowSyncStarting(node.GetTitle());
            m_ctrlWnd->StartSyncAnimation();
        }
    }
    return m_sync->StartSync(node, subPath, force);
}

void CFenwoldApp::PostStartSync(const QString& nodeTitle)
{
    m_ctrlHandle.post(
        platform::WindowMessage::withValue(WM_TVN_START_SYNC, StartSyncRequest{nodeTitle.left(259), QString()}));
}

void CFenwoldApp::OnSyncOperationStart(QString)
{
    logInfo(u"CFenwoldApp::OnSyncOperationStart() invoked...");
}

void CFenwoldApp::OnSyncOperationFinish(QString)
{
    logInfo(u"CFenwoldApp::OnSyncOperationFinish() invoked...");
    // The control window is touched on its own thread only.
    m_ctrlHandle.invoke([this] {
        if (m_ctrlWnd) {
            m_ctrlWnd->ResetTooltip();
            m_ctrlWnd->StopSyncAnimation();
        }
    });
    PostMessageToAllFrames(platform::WM_COMMAND, ID_TVN_SYNC_FINISHED, 0);
}

void CFenwoldApp::OnSyncActionSuccess(CTvnSyncAction*)
{
    logInfo(u"CFenwoldApp::OnSyncActionSuccess() invoked...");
}

void CFenwoldApp::OnSyncActionAborted(CTvnSyncAction*)
{
    logInfo(u"CFenwoldApp::OnSyncActionAborted() invoked...");
}

void CFenwoldApp::OnSyncActionFailure(CTvnSyncAction*)
{
    logInfo(u"CFenwoldApp::OnSyncActionFailure() invoked...");
}

// --- Online work -------------------------------------------------------------------

void CFenwoldApp::UpdateTvnNodeOnlineStatus()
{
    logInfo(u"CFenwoldApp::UpdateTvnNodeOnlineStatus(): registered CTvnOnlineActionCheckOnline()");
    if (m_online)
        m_online->AddCheckOnlineOnce();
}

void CFenwoldApp::UpdateTvnNodeOfflineCache(const QString& nodeTitle)
{
    logInfo(u"CFenwoldApp::UpdateTvnNodeOfflineCache(): registered CTvnOnlineActionUpdateOfflineCache()");
    if (m_online)
        m_online->AddUpdateOfflineCache(nodeTitle);
}

void CFenwoldApp::UpdateTvnNodeStorageSize(const QString& nodeTitle)
{
    logInfo(u"CFenwoldApp::UpdateTvnNodeStorageSize(): registered CTvnOnlineActionCheckStorage()");
    if (m_online)
        m_online->AddCheckStorage(nodeTitle);
}

void CFenwoldApp::UpdateTvnNodeOemInfo()
{
    logInfo(u"CFenwoldApp::UpdateTvnNodeOemInfo(): registered CTvnOnlineActionCheckOemInfo()");
    if (m_online)
        m_online->AddCheckOemInfo(2000);
}

void CFenwoldApp::OnTvnNodeOnlineStatusChanged(const QString& nodeTitle, int state)
{
    logInfo(u"CFenwoldApp::OnTvnNodeOnlineStatusChanged() invoked...");
    PostToAllFrames([&] { return platform::WindowMessage::withValue(WM_TVN_NODE_ONLINE_STATUS, NodeOnlineStatus{nodeTitle, state}); });
}

void CFenwoldApp::OnUpdateOfflineCacheActionStart(QString)
{
    logInfo(u"CFenwoldApp::OnUpdateOfflineCacheActionStart() invoked...");
}

void CFenwoldApp::OnUpdateOfflineCacheActionFinish(QString nodeTitle, int result)
{
    logInfo(u"CFenwoldApp::OnUpdateOfflineCacheActionFinish() invoked...");
    if (result == 0)
        PostCommandToNodeFrames(nodeTitle, ID_TVN_REFRESH);
}

void CFenwoldApp::OnTvnNodeCheckStorage(const QString& nodeTitle, const CTvnStorageInfo* storage)
{
    logInfo(u"CFenwoldApp::OnTvnNodeCheckStorage() invoked...");
    if (storage)
        PostToAllFrames([&] { return platform::WindowMessage::withValue(WM_TVN_NODE_STORAGE_SIZE, NodeStorageSize{nodeTitle, *storage}); });
}

void CFenwoldApp::OnTvnNodeCheckOemInfo(const CTvnDiskOemInfo* info)
{
    logInfo(u"CFenwoldApp::OnTvnNodeCheckOemInfo() invoked...");
    if (info)
        PostToAllFrames([&] { return platform::WindowMessage::withValue(WM_TVN_OEM_INFO, CTvnDiskOemInfo(*info)); });
}

// --- File status -------------------------------------------------------------------

void CFenwoldApp::OnFileStatusClosed(const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    postFileMonitor(WM_TVN_FILE_MONITOR_CLOSED, monitor);
}

void CFenwoldApp::OnFileStatusClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    postFileMonitor(WM_TVN_FILE_MONITOR_CLOSED_MODIFIED, monitor);
}

void CFenwoldApp::postFileMonitor(uint message, const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    // The active view is asked on the main thread; a monitor nobody takes is
    // released (also when the application is gone before the question ran).
    auto handOver = std::make_shared<MonitorHandOver>();
    handOver->monitor = monitor;
    m_self.invoke([this, message, handOver] {
            ITvnShellFrame* main = GetMainFrame();
            QObject* view = main ? main->GetActiveView() : nullptr;
            if (!view)
                return;
            platform::postMessage(view, platform::WindowMessage(message, 0, 0,
                                                                std::make_unique<FileMonitorPayload>(
                                                                    std::move(handOver->monitor))));
    });
}

// --- Push notices ------------------------------------------------------------------

void CFenwoldApp::OnNotifyMonitorRegisterError(const QString&)
{
    logInfo(u"CFenwoldApp::OnNotifyMonitorRegisterError() invoked...");
}

void CFenwoldApp::OnNotifyMonitorConnected(const QString& nodeTitle)
{
    logInfo(u"CFenwoldApp::OnNotifyMonitorConnected() invoked...");
    UpdateTvnNodeStorageSize(nodeTitle);
    UpdateTvnNodeOfflineCache(nodeTitle);
}

void CFenwoldApp::OnNotifyMonitorConnectError(const QString&)
{
    logInfo(u"CFenwoldApp::OnNotifyMonitorConnectError() invoked...");
}

void CFenwoldApp::OnNotifyMonitorDisconnected(const QString&)
{
    logInfo(u"CFenwoldApp::OnNotifyMonitorDisconnected() invoked...");
}

void CFenwoldApp::OnNotifyMonotorNotificationSync(const QString& nodeTitle, const QString& source,
                                                  const QString& message, int globalSync, int suspended)
{
    logInfo(u"CFenwoldApp::OnNotifyMonotorNotificationSync() invoked...");
    onPushNotice(nodeTitle, source, message, true, globalSync, suspended);
}

void CFenwoldApp::OnNotifyMonitorNotificationNotify(const QString& nodeTitle, const QString& source,
                                                    const QString& message, int globalSync, int suspended)
{
    logInfo(u"CFenwoldApp::OnNotifyMonitorNotificationNotify() invoked...");
    onPushNotice(nodeTitle, source, message, false, globalSync, suspended);
}

void CFenwoldApp::onPushNotice(const QString& nodeTitle, const QString& source, const QString& message,
                               bool syncNotice, int globalSync, int suspended)
{
    QString computer;
    if (m_settings) {
        std::lock_guard lock(*m_settings);
        computer = m_settings->GetComputerNameW();
    }
    if (computer.isEmpty())
        computer = QStringLiteral("UNKNOWN PC");
    if (source == computer) {
        UpdateTvnNodeStorageSize(nodeTitle);
        return;
    }
    if (globalSync) {
        OnNodeChangedElsewhere(nodeTitle, message);
        if (!suspended)
            PostStartSync(nodeTitle);
    } else if (syncNotice) {
        if (!suspended)
            PostStartSync(nodeTitle);
        UpdateTvnNodeStorageSize(nodeTitle);
    } else {
        OnNodeChangedElsewhere(nodeTitle, message);
    }
}

void CFenwoldApp::OnNodeChangedElsewhere(const QString& nodeTitle, const QString& noticeText)
{
    PostCommandToNodeFrames(nodeTitle, ID_TVN_REFRESH);
    m_ctrlHandle.invoke([this, noticeText] {
        if (!m_ctrlWnd)
            return;
        m_ctrlWnd->SetBalloonClickFlag(false);
        m_ctrlWnd->UpdateTrayIcon(m_ctrlWnd->ToolTipText(), productName(), noticeText);
    });
    UpdateTvnNodeStorageSize(nodeTitle);
    UpdateTvnNodeOfflineCache(nodeTitle);
    onMainThread([this, nodeTitle] {
        if (m_eventLog)
            m_eventLog->RefreshNode(nodeTitle);
    });
}

// --- Node menu ---------------------------------------------------------------------

std::vector<ICtrlWndHost::MenuNode> CFenwoldApp::LoadMenuNodes()
{
    // A list read from the database, as the menu shows what is stored now.
    CTvnNodeList fresh(true);
    std::vector<MenuNode> nodes;
    CTvnNodeList::Position pos = fresh.GetStartPosition();
    QString title;
    CTvnNodeList::NodePtr node;
    while (fresh.GetNextNode(pos, title, node))
        nodes.push_back({title, node->GetNodeType(), node->GetDeviceType()});
    return nodes;
}

// --- Command line, single instance, hand-over --------------------------------------

bool CFenwoldApp::LoadAccountInfoFromShmem(const QString& name)
{
    QString mailAddress;
    QString password;
    if (!CExchangeAccountInfo::GetExchangeAccountInfo(name, mailAddress, password)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CFenwoldApp::LoadAccountInfoFromShmem(): CExchangeAccountInfo::GetExchangeAccountInfo() failed with arg: \"%1\"")
                        .arg(name));
        return false;
    }
    const bool imported = m_nodes && ImportHandedOverAccounts(*m_nodes, mailAddress, password);
    password.fill(QChar(0));
    return imported;
}

void CFenwoldApp::OnForwardedRequest(const CInstanceChecker::Request& request)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CFenwoldApp::OnForwardedRequest(): command %1, node kind %2, address \"%3\"")
                                  .arg(request.command)
                                  .arg(request.nodeKind)
                                  .arg(request.address));
    // The latest request replaces one not yet read, as the shared record did.
    if (request.command == ID_TVN_OPEN_SHORTCUT)
        m_forwarded = request;
    platform::postCommand(this, request.command);
}

void CFenwoldApp::OpenShortcut()
{
    if (!m_forwarded)
        return;
    const CInstanceChecker::Request request = *m_forwarded;
    m_forwarded.reset();
    QString key;
    QString path;
    if (!SplitShortcutAddress(request.address, key, path)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CFenwoldApp::OpenShortcut(): Invalid address \"%1\"!").arg(request.address));
        showError(CoreStrings::text(2054));
        return;
    }
    const QString title = m_nodes ? LookupShortcutTitle(*m_nodes, request.nodeKind, key) : QString();
    if (title.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CFenwoldApp::OpenShortcut(): CTvnNodeList::LookupTitle() failed with arg: \"%1\"").arg(key));
        showError(CoreStrings::text(2054));
        return;
    }
    OpenNewFolder(title, path);
}

bool CFenwoldApp::event(QEvent* event)
{
    if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
        switch (command->id()) {
        case ID_TVN_OPEN_SHORTCUT:
            OpenShortcut();
            return true;
        case ID_TVN_OPEN_NEW_WINDOW:
            OpenNewFolder(QString(), QString());
            return true;
        default:
            break;
        }
    }
    return QObject::event(event);
}
