#include "app/application/FenwoldApp.h"

#include "app/application/AppMessages.h"
#include "app/application/AppSyncControl.h"
#include "app/application/AppUtils.h"
#include "app/application/TvnAutoBackupDlg.h"
#include "app/application/TvnAutoBackupScheduler.h"
#include "app/application/ExchangeAccountInfo.h"
#include "app/application/ShellExtHooks.h"
#include "app/dialogs/LinkOpener.h"
#include "app/explorer/CopyHookStore.h"
#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/actions/TvnBackupTransferService.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/actions/TvnSyncAction.h"
#include "core/actions/TvnSyncManager.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgProgress.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/ProgressProxy.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/TerminationSignals.h"
#include "updater/shared/InstallLayout.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <map>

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

// Whether windows are seen by anyone (not the offscreen or minimal platforms).
bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen")
           && platform != QLatin1String("minimal");
}

QWidget* asWidget(ITvnShellFrame* frame)
{
    return frame ? qobject_cast<QWidget*>(frame->FrameWindow()) : nullptr;
}

// The tool windows of this process: made once, then only shown again.
struct ToolWindowSlot {
    ToolWindowMaker make;
    ToolWindowOpened onOpen;
    QPointer<QWidget> window;
    bool opened = false;
};

std::map<ToolWindowKind, ToolWindowSlot>& toolWindows()
{
    static std::map<ToolWindowKind, ToolWindowSlot> windows;
    return windows;
}

bool isToolWindowBuilt(ToolWindowKind kind)
{
    const auto it = toolWindows().find(kind);
    return it != toolWindows().end() && it->second.make;
}

} // namespace

// The update dialog's view of the application.
class CFenwoldApp::UpdaterHost : public IUpdaterHost {
public:
    explicit UpdaterHost(CFenwoldApp& app) : m_app(app) {}
    bool IsTransferInProgress() const override { return m_app.IsTransferInProgress(); }
    QWidget* GetMainFrame() const override { return asWidget(m_app.CTvnMultiTopApp::GetMainFrame()); }
    void SetMainFrame(QWidget* frame) override
    {
        for (ITvnShellFrame* each : m_app.GetFrames()) {
            if (asWidget(each) == frame)
                m_app.CTvnMultiTopApp::SetMainFrame(each);
        }
    }
    void CloseOtherFrames() override { m_app.CloseOtherFrames(); }
    void CloseFramesForUpdate() override
    {
        m_app.CloseOtherFrames();
        if (ITvnShellFrame* main = m_app.CTvnMultiTopApp::GetMainFrame())
            platform::postClose(main->FrameWindow());
        else
            platform::postCommand(&m_app, ID_EXIT_APPLICATION);
    }

private:
    CFenwoldApp& m_app;
};

void RegisterToolWindowKind(ToolWindowKind kind, ToolWindowMaker make, ToolWindowOpened opened)
{
    ToolWindowSlot& slot = toolWindows()[kind];
    slot.make = std::move(make);
    slot.onOpen = std::move(opened);
}

void RegisterCoreToolWindows()
{
    RegisterToolWindowKind(ToolWindowKind::Search, [] { return CFileSearchFrame::Instance(); });
    RegisterToolWindowKind(ToolWindowKind::BackupTool, [] { return CFileBackupFrame::Instance(); });
}

CFenwoldApp::CFenwoldApp(QObject* parent) : QObject(parent), m_self(this)
{
    m_updaterHost = std::make_unique<UpdaterHost>(*this);
    m_inform = [](const QString& text) { QMessageBox::information(nullptr, productName(), text); };
    m_warn = [](const QString& text) { QMessageBox::warning(nullptr, productName(), text); };
    // Every loop ends, whatever window is still shown (quit() would first try to close
    // them and give up at the first that stays).
    m_quit = [] { QCoreApplication::exit(0); };
    m_random = [] { return unsigned(QRandomGenerator::global()->bounded(0x7fffffff)); };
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

bool CFenwoldApp::failStep(int step, const QString& fatalLine)
{
    CFWLog::Log(CFWLog::FATAL, fatalLine.isEmpty()
                                   ? QStringLiteral("CFenwoldApp::InitInstance(): start-up step %1 failed!").arg(step)
                                   : fatalLine);
    return false;
}

bool CFenwoldApp::InitInstance(const QStringList& arguments)
{
    // A start-up that stops after the first frame was made destroys that frame.
    if (initInstance(arguments))
        return true;
    destroyMainFrame();
    return false;
}

bool CFenwoldApp::initInstance(const QStringList& arguments)
{
    m_exitCode = 1;
    // 1. The application itself.
    if (stepFails(STEP_BASE))
        return failStep(STEP_BASE, {});
    QCoreApplication::setApplicationName(productName());
    // Nothing works without the program's own folders: the one that cannot be used
    // is named before anything is written.
    if (const QString unusable = platform::Paths::unusableFolder(); !unusable.isEmpty()) {
        reportUnusableFolder(unusable);
        return false;
    }

    // 2. The core library, bound to this object.
    const CTvnShellCoreConf conf{this, 0};
    if (stepFails(STEP_CORE_LIB) || InitTorvaneShellCoreLib(&conf) != 1)
        return failStep(STEP_CORE_LIB, QStringLiteral("CFenwoldApp::InitInstance(): InitTorvaneShellCoreLib() failed!"));

    // 3. The process-wide objects the core reaches through this object.
    if (stepFails(STEP_OBJECTS))
        return failStep(STEP_OBJECTS, QStringLiteral("CFenwoldApp::InitInstance(): object allocation failed!"));
    m_ownSettings = std::make_unique<CTvnShellSettings>(false);
    m_ownNodes = std::make_unique<CTvnNodeList>(false);
    m_settings = m_ownSettings.get();
    m_nodes = m_ownNodes.get();
    m_fileMonitor = std::make_unique<CTvnFileMonitorManager>();
    m_syncManager = std::make_unique<CTvnSyncManager>();

    // 4. The session log.
    if (stepFails(STEP_LOG))
        return failStep(STEP_LOG, {});
    CFWLog::Initialize(QStringLiteral("VelmoraSessionLog.txt"), CFWLog::INFO);
    m_logOpen = true;
    logInfo(u"CFenwoldApp::InitInstance() invoked....");

    // 6. The clipboard formats are MIME names fixed in the program; 7. the profile
    // is an INI file opened where it is read. Nothing can fail there.
    if (stepFails(STEP_FORMATS))
        return failStep(STEP_FORMATS, {});
    if (stepFails(STEP_PROFILE))
        return failStep(STEP_PROFILE, {});
    CFWLog::Log(CFWLog::INFO, QStringLiteral("Profile: %1 Shell").arg(productName()));

    // 8. The explorer frames' maker.
    if (stepFails(STEP_TEMPLATE))
        return failStep(STEP_TEMPLATE, QStringLiteral("CFenwoldApp::InitInstance(): CMultiDocTemplate() failed!"));

    // 9. The command line.
    CFenwoldCommandLineInfo commandLine;
    commandLine.Parse(arguments);
    if (stepFails(STEP_COMMAND_LINE) || commandLine.IsInvalid()) {
        CFWLog::Log(CFWLog::FATAL, u"CFenwoldApp::InitInstance(): Invalid command line argument!");
        showError(AppStrings::text(215));
        m_exitCode = 2;
        return false;
    }
    // Files dropped on a node shortcut are uploaded by the file-manager extension.
    if (!commandLine.DroppedFiles().isEmpty()) {
        m_exitCode =
            ShellExtHooks::HandDrop(commandLine.NodeKind(), commandLine.ShortcutAddress(), commandLine.DroppedFiles())
                ? 0
                : 2;
        return false;
    }
    // 10, 11. The stored nodes and client options.
    if (stepFails(STEP_LOAD_NODES) || !m_nodes->LoadListFromDB())
        return failStep(STEP_LOAD_NODES, QStringLiteral("CFenwoldApp::InitInstance(): CTvnNodeList::LoadListFromDB() failed!"));
    if (stepFails(STEP_LOAD_OEM_INFO) || !m_settings->LoadDiskOemInfoFromDB())
        return failStep(STEP_LOAD_OEM_INFO,
                        QStringLiteral("CFenwoldApp::InitInstance(): CTvnShellSettings::LoadDiskOemInfoFromDB() failed!"));
    // 12. The account hand-over; its failure does not stop start-up, a signal
    // during its request does (the request said so).
    if (commandLine.HasEai() && (stepFails(STEP_HAND_OVER) || !LoadAccountInfoFromShmem(commandLine.EaiName()))) {
        if (IsTerminated() || platform::TerminationRequested()) {
            m_exitCode = 0;
            return false;
        }
        CFWLog::Log(CFWLog::ERROR, u"CFenwoldApp::InitInstance(): ExchangeAccountInfo() failed!");
    }

    // 13. A running first instance gets the request.
    if (stepFails(STEP_INSTANCE))
        return failStep(STEP_INSTANCE, {});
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

    // 14. The first explorer frame (it registers itself as the main frame). A
    // program built without explorer frames runs on its notification icon alone.
    if (stepFails(STEP_FIRST_FRAME))
        return failStep(STEP_FIRST_FRAME, QStringLiteral("CFenwoldApp::InitInstance(): ProcessShellCommand() failed!"));
    if (m_frameFactory) {
        ITvnShellFrame* frame = m_frameFactory->CreateShellFrame(nullptr);
        if (!frame)
            return failStep(STEP_FIRST_FRAME, QStringLiteral("CFenwoldApp::InitInstance(): ProcessShellCommand() failed!"));
        if (GetMainFrame() != frame)
            SetMainFrame(frame);
    }
    // 15. The control window with the notification icon.
    if (stepFails(STEP_CONTROL_WINDOW))
        return failStep(STEP_CONTROL_WINDOW, QStringLiteral("CFenwoldApp::InitInstance(): CTvnCtrlWnd::Create() failed!"));
    if (!m_ctrlWnd)
        CreateControlWindow();
    // 16. "silent" keeps the first frame hidden.
    if (stepFails(STEP_SHOW_FRAME))
        return failStep(STEP_SHOW_FRAME, {});
    if (ITvnShellFrame* main = GetMainFrame())
        main->ShowFrame(!commandLine.IsSilent());
    // 17. Later starts find this one.
    if (stepFails(STEP_TRACK_INSTANCE))
        return failStep(STEP_TRACK_INSTANCE, {});
    if (!m_instanceChecker.TrackFirstInstanceRunning())
        CFWLog::Log(CFWLog::ERROR, u"CFenwoldApp::InitInstance(): CInstanceChecker::TrackFirstInstanceRunning() failed!");
    // 18. The online-status engine, with the client-options check queued.
    if (stepFails(STEP_ONLINE))
        return failStep(STEP_ONLINE, {});
    if (!m_online) {
        m_ownOnline = std::make_unique<CAppOnlineQueue>(m_onlineManager, this);
        m_online = m_ownOnline.get();
    }
    m_onlineManager.Start();
    m_onlineStarted = true;
    UpdateTvnNodeOemInfo();

    // 19. The first frame's content: the node list or the shortcut's folder.
    if (stepFails(STEP_FIRST_VIEW))
        return failStep(STEP_FIRST_VIEW, {});
    if (!commandLine.IsShortcut()) {
        logInfo(u"CFenwoldApp::InitInstance(): CFenwoldCommandLineInfo::IsShortcut() returned FALSE.");
        if (ITvnShellFrame* main = GetMainFrame())
            main->ShowNodeList();
    } else {
        logInfo(u"CFenwoldApp::InitInstance(): CFenwoldCommandLineInfo::IsShortcut() returned TRUE.");
        QString key;
        QString path;
        if (!SplitShortcutAddress(commandLine.ShortcutAddress(), key, path)) {
            CFWLog::Log(CFWLog::FATAL, QStringLiteral("CFenwoldApp::InitInstance(): Invalid address \"%1\"!")
                                           .arg(commandLine.ShortcutAddress()));
            showError(CoreStrings::text(2054));
            return false;
        }
        const QString title = LookupShortcutTitle(*m_nodes, commandLine.NodeKind(), key);
        if (title.isEmpty()) {
            CFWLog::Log(CFWLog::FATAL,
                        QStringLiteral("CFenwoldApp::InitInstance(): FindNodeByName() failed with arg: \"%1\"").arg(key));
            showError(CoreStrings::text(2054));
            return false;
        }
        if (ITvnShellFrame* main = GetMainFrame()) {
            if (!main->ShowNodeFolder(title, path))
                main->ShowNodeList();
        }
    }

    // 20. The opened-file monitor engine.
    if (stepFails(STEP_FILE_MONITOR))
        return failStep(STEP_FILE_MONITOR, {});
    m_fileMonitor->StartMonitorManager();
    m_fileMonitor->SetStatusCallback(this);
    // 21. The synchronisation progress window (hidden until a sync shows it).
    if (stepFails(STEP_SYNC_PROGRESS))
        return failStep(STEP_SYNC_PROGRESS, {});
    m_syncProgress = std::make_unique<CDlgProgress>(nullptr, nullptr, this);
    m_syncProgress->create();
    // The sync thread never touches the window itself: its calls are posted.
    m_syncProgressProxy = std::make_unique<ProgressProxy>(m_syncProgress.get());
    // 22. The sync engine, with this object's callbacks.
    if (stepFails(STEP_SYNC_MANAGER))
        return failStep(STEP_SYNC_MANAGER, {});
    m_syncManager->SetOperationCallback(this);
    m_syncManager->SetActionCallback(this);
    m_syncManager->SetNotificationMonitorCallback(this);
    m_syncManager->SetControlWindow(m_ctrlWnd.get());
    m_syncManager->SetProgressDialog(m_syncProgressProxy.get());
    if (!m_sync) {
        m_ownSync = std::make_unique<CAppSyncControl>(*m_syncManager, this, this, m_syncProgressProxy.get());
        m_sync = m_ownSync.get();
    }
    m_syncManager->StartSyncManager();
    // 23. The record shared with the file-manager extension.
    if (stepFails(STEP_COPY_HOOK) || !CreateCopyHookExtMMF()) {
        CFWLog::Log(CFWLog::FATAL, u"CFenwoldApp::InitInstance(): CreateCopyHookExtMMF() failed!");
        return false;
    }
    // Drag placeholders and drag-out staging folders an earlier run left behind, and
    // the partial files and opened folders of restores killed part-way.
    CopyHookStore::RemoveLeftovers();
    CXZip::RemoveLeftoversOfEndedRestores();
    // 24. The automatic backups.
    if (stepFails(STEP_AUTO_BACKUP))
        return failStep(STEP_AUTO_BACKUP, {});
    m_scheduler = std::make_unique<CTvnAutoBackupScheduler>(*this, m_runnerFactory);
    m_scheduler->CheckLastAbnormalBackup();
    m_scheduler->RunAutoBackup();
    // 25. A silent update check once the event loop runs.
    if (stepFails(STEP_UPDATE_CHECK))
        return failStep(STEP_UPDATE_CHECK, {});
    // What became of the last update is told once, before the next check.
    const QString installRoot = platform::Paths::homeDir() + QLatin1Char('/') + QLatin1String(install::kInstallRootBelowHome);
    if (const std::optional<CFWUpdater::UpdateOutcome> outcome =
            CFWUpdater::TakeUpdateOutcome(platform::Paths::dataDir(), platform::Paths::tempDir(), installRoot)) {
        if (outcome->installed)
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CFenwoldApp::InitInstance(): the update to version %1 was installed")
                                          .arg(outcome->release));
        else
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CFenwoldApp::InitInstance(): the update was not installed: %1")
                                           .arg(CDlgUpdater::NotInstalledReason(*outcome, QLocale(QLocale::English))));
        const CDlgUpdater::OutcomeMessage message = CDlgUpdater::OutcomeMessageOf(*outcome);
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                (message.kind == CDlgUpdater::MessageKind::Warning ? m_warn : m_inform)(message.text);
            },
            Qt::QueuedConnection);
    }
    m_silentUpdate = true;
    platform::postCommand(this, ID_CHECK_FOR_UPDATES);
    m_exitCode = 0;
    return true;
}

void CFenwoldApp::traceStop(const char* what)
{
    if (m_shutdownTrace)
        m_shutdownTrace(QString::fromLatin1(what));
}

void CFenwoldApp::destroyMainFrame()
{
    if (ITvnShellFrame* main = GetMainFrame()) {
        // The frame removes itself from the list when it is deleted.
        delete main->FrameWindow();
    }
}

void CFenwoldApp::DestroyAllFrames()
{
    m_closing = true;
    std::vector<QPointer<QObject>> windows;
    // The tool windows go with the frames.
    for (auto& [kind, slot] : toolWindows())
        windows.emplace_back(slot.window.data());
    for (ITvnShellFrame* frame : GetFrames())
        windows.emplace_back(frame->FrameWindow());
    for (const QPointer<QObject>& window : windows)
        delete window.data();
    // The tool windows go with the frames.
    for (auto& [kind, slot] : toolWindows()) {
        delete slot.window.data();
        slot.opened = false;
    }
}

int CFenwoldApp::ExitInstance()
{
    // Every step copes with its object missing: start-up may have stopped anywhere.
    if (m_logOpen)
        logInfo(u"CFenwoldApp::ExitInstance() invoked...");
    // 1. The shared record: zeroed when its lock comes within 1000 ms, else left
    // as it is; the handles are closed either way.
    if (m_copyHookMemory) {
        ClearCopyHookExtMMF(true);
        m_copyHookMemory.reset();
        m_copyHookMutex.reset();
        traceStop("copyhook");
    }
    m_copyHookDataObject.reset();
    // The folders of this run's drags go with it (a drop target has had its files).
    CopyHookStore::Instance().Close();
    CopyHookStore::Instance().RemoveOwnFolders();
    // 2. The online-status engine ends first: no report runs once Stop has returned.
    if (m_onlineStarted) {
        m_onlineManager.Stop();
        m_onlineStarted = false;
        traceStop("online");
    }
    if (m_online == m_ownOnline.get())
        m_online = nullptr;
    m_ownOnline.reset();
    // 3. The opened-file monitor engine.
    if (m_fileMonitor) {
        m_fileMonitor->SetStatusCallback(nullptr);
        m_fileMonitor->StopMonitorManager(5000);
        m_fileMonitor.reset();
        traceStop("filemonitor");
    }
    // 4. The sync engine, told nothing more of this object first.
    if (m_sync == m_ownSync.get())
        m_sync = nullptr;
    m_ownSync.reset();
    if (m_syncManager) {
        m_syncManager->SetOperationCallback(nullptr);
        m_syncManager->SetActionCallback(nullptr);
        m_syncManager->SetNotificationMonitorCallback(nullptr);
        m_syncManager->SetProgressDialog(nullptr);
        m_syncManager->StopSyncManager(std::chrono::milliseconds(5000));
        m_syncManager.reset();
        traceStop("sync");
    }
    // 5. Its progress window.
    m_syncProgressProxy.reset();
    if (m_syncProgress) {
        m_syncProgress.reset();
        traceStop("syncprogress");
    }
    // 6. The update dialog (it leaves its threads behind, stopped).
    if (m_updater) {
        m_updater.reset();
        traceStop("updater");
    }
    // 7. The automatic backups: the scheduler, its runners and its records.
    if (m_scheduler) {
        m_scheduler->CloseAutoBackupThread();
        m_scheduler.reset();
        traceStop("scheduler");
    }
    // 8. The control window.
    if (m_ctrlWnd) {
        m_ctrlWnd.reset();
        traceStop("ctrlwnd");
    }
    m_ctrlHandle = platform::WindowHandle();
    // 9, 10. The node list and the settings.
    if (m_ownNodes) {
        m_ownNodes->RemoveAllNodes();
        if (m_nodes == m_ownNodes.get())
            m_nodes = nullptr;
        m_ownNodes.reset();
        traceStop("nodes");
    }
    if (m_ownSettings) {
        if (m_settings == m_ownSettings.get())
            m_settings = nullptr;
        m_ownSettings.reset();
        traceStop("settings");
    }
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

CTvnSyncProgressDlg* CFenwoldApp::GetSyncProgressWindow() const
{
    return m_syncProgressProxy.get();
}

bool CFenwoldApp::HasNotificationIcon() const
{
    return m_ctrlWnd && m_ctrlWnd->Tray().isAvailable();
}

void CFenwoldApp::showError(const QString& text)
{
    ShowCoreMessageBox(text);
}

void CFenwoldApp::reportUnusableFolder(const QString& folder)
{
    const QString text = AppStrings::text(9900).replace(QStringLiteral("%s"), folder);
    // The log cannot be written: stderr always, a box where someone can see it.
    QTextStream(stderr) << text << Qt::endl;
    if (HasDisplay())
        showError(text);
}

void CFenwoldApp::OnTerminationSignal(int signal)
{
    if (m_logOpen)
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CFenwoldApp::OnTerminationSignal(): signal %1, the program ends").arg(signal));
    // No question is asked: every event loop ends (the open boxes and dialogs
    // with it, and any started later returns at once), then the frames go and
    // ExitInstance stops the engines and the running transfers in their order.
    m_closing = true;
    m_terminated = true;
    QCoreApplication::exit(0);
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
    // A sync folder that is a link is refused before anything is asked or shown (it is
    // not missing, and a repair would drop its records). The user's own command
    // hears why every time; automatic requests are told once by the sync manager.
    if (const QString link = m_sync->RefuseLinkedSyncFolder(node, !silent); !link.isEmpty()) {
        if (!silent)
            m_inform(CoreStrings::Format(2513, {link}));
        return false;
    }
    if (!m_sync->HasLocalSyncRoot(node)) {
        // One question per lost folder, however many requests find it lost (the
        // user's own command asks again once it was answered).
        if (!m_sync->AskRepairQuestion(node, [this] { return m_ask(CoreStrings::text(2108)); }, !silent))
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

void CFenwoldApp::OnSyncActionFailure(CTvnSyncAction* action)
{
    logInfo(u"CFenwoldApp::OnSyncActionFailure() invoked...");
    // The step that ended the sync, by name: the rest of the batch waits for the next one.
    if (action)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CFenwoldApp::OnSyncActionFailure(): the sync of \"%1\" ended at \"%2\".")
                                         .arg(action->GetSyncActionNode() ? action->GetSyncActionNode()->GetTitle() : QString(),
                                              action->GetLocalPath()));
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

bool CFenwoldApp::CancelPendingOnlineChecks()
{
    if (!m_onlineStarted || !m_onlineManager.HasPendingActions())
        return false;
    m_onlineManager.CancelPendingActions();
    return true;
}

void CFenwoldApp::OnTvnNodeOnlineStatusChanged(const QString& nodeTitle, int state)
{
    logInfo(u"CFenwoldApp::OnTvnNodeOnlineStatusChanged() invoked...");
    PostToAllFrames([&] { return platform::WindowMessage::withValue(WM_TVN_NODE_ONLINE_STATUS, NodeOnlineStatus{nodeTitle, state}); });
    // An online disk's figures come with its first answer, not only with a push
    // notice (a push server that cannot be reached would never bring them).
    if (state != CTvnNode::TVN_ONLINE_ONLINE || !m_nodes)
        return;
    const std::shared_ptr<CTvnNode> node = m_nodes->LookupNode(nodeTitle);
    if (!node || node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE
        || node->GetDeviceType() != CTvnNode::TVN_DEVICE_TYPE_DISK)
        return;
    {
        std::lock_guard lock(m_storageAskedMutex);
        if (!m_storageAsked.insert(nodeTitle).second)
            return;
    }
    UpdateTvnNodeStorageSize(nodeTitle);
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
    if (!info)
        return;
    // Kept for its readers (the property dialogs' account, password and plan buttons,
    // the password-reset item, the node dialogs, the service links) and the next start.
    if (m_settings && !m_settings->SetDiskOemInfo(info))
        CFWLog::Log(CFWLog::ERROR, u"CFenwoldApp::OnTvnNodeCheckOemInfo(): CTvnShellSettings::SetDiskOemInfo() failed!");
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
    platform::LocalFailure local;
    const bool imported = m_nodes && ImportHandedOverAccounts(*m_nodes, mailAddress, password, &local);
    password.fill(QChar(0));
    // A failure of this computer's is told: the person's account is not at fault.
    if (const QString told = imported ? QString() : HandOverFailureText(local); !told.isEmpty() && m_warn)
        m_warn(told);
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
        case ID_NEW_WINDOW:
            OnNewWindow();
            return true;
        case ID_EXIT_APPLICATION:
            // Its checks say why it does not go on (211 while transfers run).
            OnExitApplication();
            return true;
        case ID_CHECK_FOR_UPDATES:
            OnCheckForUpdates();
            return true;
        case ID_APP_ABOUT:
            // The About box belongs to the main explorer window.
            if (ITvnShellFrame* main = GetMainFrame())
                platform::postCommand(main->FrameWindow(), ID_APP_ABOUT);
            return true;
        case ID_PASSWORD_RESET:
            OnServiceLink(ID_PASSWORD_RESET);
            return true;
        case ID_FIND_FILES:
            OnFindFiles();
            return true;
        case ID_OPENED_FILES_LIST:
            OpenFrameWnd(ToolWindowKind::OpenedFiles);
            return true;
        case ID_BACKUP_TOOL:
            OnBackupTool();
            return true;
        case ID_ACCESS_TICKET_LIST:
            OpenFrameWnd(ToolWindowKind::AccessTicketList);
            return true;
        case ID_OPERATION_HISTORY:
            OpenFrameWnd(ToolWindowKind::OperationHistory);
            return true;
        default:
            if (command->id() >= ID_SERVICE_LINK_FIRST && command->id() <= ID_SERVICE_LINK_LAST) {
                OnServiceLink(command->id());
                return true;
            }
            break;
        }
    }
    return QObject::event(event);
}

// --- Application commands ----------------------------------------------------------

void CFenwoldApp::OnExitApplication()
{
    // A running automatic backup ends only when the user says so.
    if (m_scheduler && m_scheduler->AnyRunnerBusy()) {
        if (!m_ask(CoreStrings::text(2238)))
            return;
        m_scheduler->SetStopFlag();
    }
    // A question open in the access-ticket list is closed first; Exit again goes on.
    if (m_ticketList && m_ticketList->CloseModalDialog())
        return;
    if (IsTransferInProgress()) {
        m_inform(AppStrings::text(211));
        return;
    }
    if (m_updater) {
        const std::unique_ptr<QEvent> close = MakeFrameEvent(WM_TVN_MODAL_DIALOG_CLOSE, 3, 0);
        QCoreApplication::sendEvent(m_updater.get(), close.get());
    }
    if (ITvnShellFrame* main = GetMainFrame(); main && !main->ConfirmExit())
        return;
    m_closing = true;
    CloseOtherFrames();
    QCoreApplication::processEvents();
    m_quit();
}

void CFenwoldApp::OnNewWindow()
{
    // Opened from the active explorer window: the same node and folder, or the node
    // list in the same order and view mode.
    ITvnShellFrame* source = GetMainFrame();
    if (!m_frameFactory || !source || !source->GetActiveView())
        return;
    const ITvnShellFrame::ShownView shown = source->GetShownView();
    ITvnShellFrame* frame = m_frameFactory->CreateShellFrame(source);
    if (!frame)
        return;
    SetMainFrame(frame);
    if (shown.nodeTitle.isEmpty() || !frame->ShowNodeFolder(shown.nodeTitle, shown.folderPath))
        frame->ShowNodeListAs(shown.sortColumn, shown.sortOrder, shown.viewMode);
    frame->ShowFrame(true);
}

void CFenwoldApp::OnCheckForUpdates()
{
    if (m_updater && m_updater->IsBusy())
        return;
    m_updater.reset();
    const bool silent = m_silentUpdate;
    m_silentUpdate = false;
    QWidget* owner = asWidget(GetMainFrame());
    m_updater = m_updaterFactory ? m_updaterFactory(silent, owner, m_updaterHost.get())
                                 : std::make_unique<CDlgUpdater>(silent, owner, m_updaterHost.get());
    // The dialog stays only while it has something to do (a silent wait, a download).
    if (m_updater && m_updater->RunUpdateCheck() != 1)
        m_updater.reset();
}

void CFenwoldApp::OnServiceLink(int id)
{
    if (!IsCommandEnabled(id) || !m_settings)
        return;
    QString address;
    {
        std::lock_guard lock(*m_settings);
        if (id == ID_PASSWORD_RESET) {
            address = m_settings->GetPasswordResetLink();
        } else {
            const std::vector<CTvnDiskOemInfo::Link> links = m_settings->GetAdditionalLinks();
            const std::size_t index = std::size_t(id - ID_SERVICE_LINK_FIRST);
            if (index < links.size())
                address = links[index].second;
        }
    }
    // Links come from the server: only web addresses are opened (the Help menu
    // offers no other).
    if (!LinkOpener::IsWebAddress(address)) {
        CFWLog::Log(CFWLog::WARNING, u"CFenwoldApp::OnServiceLink(): not a web address, not opened");
        return;
    }
    // A link no program took is told, over the main window or the dialog open then.
    LinkOpener::Open(QUrl(address, QUrl::StrictMode), asWidget(GetMainFrame()));
}

bool CFenwoldApp::IsCommandEnabled(int id) const
{
    switch (id) {
    case ID_EXIT_APPLICATION:
        return !IsTransferInProgress();
    case ID_CHECK_FOR_UPDATES:
        return !(m_updater && m_updater->IsBusy());
    case ID_NEW_WINDOW:
        return m_frameFactory != nullptr;
    case ID_FIND_FILES:
        return isToolWindowBuilt(ToolWindowKind::Search);
    case ID_OPENED_FILES_LIST:
        return isToolWindowBuilt(ToolWindowKind::OpenedFiles);
    case ID_BACKUP_TOOL:
        return isToolWindowBuilt(ToolWindowKind::BackupTool);
    case ID_ACCESS_TICKET_LIST:
        return isToolWindowBuilt(ToolWindowKind::AccessTicketList);
    case ID_OPERATION_HISTORY:
        return isToolWindowBuilt(ToolWindowKind::OperationHistory);
    case ID_APP_ABOUT:
        return true;
    case ID_PASSWORD_RESET: {
        if (!m_settings)
            return false;
        std::lock_guard lock(*m_settings);
        return m_settings->GetEnablePasswordReset();
    }
    default:
        if (id >= ID_SERVICE_LINK_FIRST && id <= ID_SERVICE_LINK_LAST) {
            if (!m_settings)
                return false;
            std::lock_guard lock(*m_settings);
            return std::size_t(id - ID_SERVICE_LINK_FIRST) < m_settings->GetAdditionalLinks().size();
        }
        return true;
    }
}

QWidget* CFenwoldApp::OpenFrameWnd(ToolWindowKind kind)
{
    ToolWindowSlot& slot = toolWindows()[kind];
    if (!slot.opened) {
        if (!slot.make)
            return nullptr;
        QWidget* window = slot.make();
        if (!window) {
            CFWLog::Log(CFWLog::ERROR, u"CFenwoldApp::OpenFrameWnd(): CreateNewFrame() failed!");
            showError(QStringLiteral("Failed to create empty document."));
            return nullptr;
        }
        slot.window = window;
        slot.opened = true;
    }
    if (!slot.window)
        return nullptr;
    slot.window->show();
    slot.window->raise();
    slot.window->activateWindow();
    if (slot.onOpen) {
        ITvnShellFrame* main = GetMainFrame();
        slot.onOpen(slot.window, main ? main->GetCurrentNodeTitle() : QString());
    }
    return slot.window;
}

CFileSearchFrame* CFenwoldApp::OnFindFiles()
{
    ITvnShellFrame* main = GetMainFrame();
    const QString title = main ? main->GetCurrentNodeTitle() : QString();
    auto* window = qobject_cast<CFileSearchFrame*>(OpenFrameWnd(ToolWindowKind::Search));
    if (window)
        window->SetSearchNode(title);
    return window;
}

bool CFenwoldApp::FindFiles(const QString& query)
{
    CFileSearchFrame* window = OnFindFiles();
    if (!window || window->IsSerchInProgress())
        return false;
    window->SetSearchQuery(query);
    return window->StartSearch();
}

CFileSearchFrame* CFenwoldApp::GetSearchWindow() const
{
    const auto it = toolWindows().find(ToolWindowKind::Search);
    return it != toolWindows().end() ? qobject_cast<CFileSearchFrame*>(it->second.window.data()) : nullptr;
}

void CFenwoldApp::OnBackupTool()
{
    ITvnShellFrame* main = GetMainFrame();
    QString title = main ? main->GetCurrentNodeTitle() : QString();
    // Backups live only on devices of the account.
    const std::shared_ptr<CTvnNode> node = title.isEmpty() ? nullptr : LookupNode(title);
    if (!node || node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE)
        title.clear();
    if (auto* window = qobject_cast<CFileBackupFrame*>(OpenFrameWnd(ToolWindowKind::BackupTool)))
        window->SetBackupNode(title);
}

// --- Automatic backups -------------------------------------------------------------

std::shared_ptr<CTvnNode> CFenwoldApp::LookupNode(const QString& title)
{
    return m_nodes ? m_nodes->LookupNode(title) : nullptr;
}

bool CFenwoldApp::AskContinueAbnormalBackup()
{
    return m_ask(CoreStrings::text(2247));
}

void CFenwoldApp::DeleteTempBackupArchives()
{
    Utils::DeleteTempBackupArchives();
}

QString CFenwoldApp::ComputerName()
{
    if (!m_settings)
        return {};
    std::lock_guard lock(*m_settings);
    return m_settings->GetComputerNameW();
}

unsigned CFenwoldApp::Random()
{
    return m_random();
}

std::unique_ptr<ITvnBackupTransfer> CFenwoldApp::MakeBackupTransfer()
{
    return std::make_unique<CTvnBackupTransferService>();
}

// --- Copy-hook record --------------------------------------------------------------

bool CFenwoldApp::CreateCopyHookExtMMF()
{
    if (!m_copyHookMutex)
        m_copyHookMutex = std::make_unique<platform::NamedMutex>(QStringLiteral("VelmoraCopyHookExMutex"));
    if (!m_copyHookMemory) {
        auto memory = std::make_unique<platform::SharedMemory>(QStringLiteral("VelmoraCopyHookExMMF"));
        if (!memory->create(COPY_HOOK_SIZE))
            return false;
        m_copyHookMemory = std::move(memory);
        // Nothing a crashed instance left behind is kept.
        ClearCopyHookExtMMF(false);
    }
    return true;
}

unsigned char* CFenwoldApp::LockCopyHookExtMMF()
{
    if (!m_copyHookMutex || !m_copyHookMemory || !m_copyHookMemory->data())
        return nullptr;
    if (!m_copyHookMutex->lock(std::chrono::milliseconds(1000)))
        return nullptr;
    m_copyHookLocked = true;
    return m_copyHookMemory->data();
}

void CFenwoldApp::UnlockCopyHookExtMMF()
{
    if (m_copyHookLocked) {
        m_copyHookLocked = false;
        m_copyHookMutex->unlock();
    }
}

void CFenwoldApp::ClearCopyHookExtMMF(bool release)
{
    if (release) {
        m_copyHookDataObject.reset();
        CopyHookStore::Instance().ReleaseDataObject();
    }
    unsigned char* record = LockCopyHookExtMMF();
    if (!record)
        return;
    std::fill(record, record + std::min(COPY_HOOK_SIZE, m_copyHookMemory->size()), 0);
    UnlockCopyHookExtMMF();
}
