/*
 * Connects a file manager's host process to the Torvane core library. Handlers post requests to
 * one extension window, which calls back here on the GUI thread to open the search or backup
 * window or to start an upload thread. InitInstance has to bind the object first, and ExitInstance
 * takes everything down in dependency order: uploads, windows, file monitor, node list, settings,
 * log. Counters for the three windows and for pending hand-overs, together with busy managers and
 * watched files, decide whether the host may quit and whether the module may be unloaded. One
 * mutex covers the window pointers and another the lazily made core objects, because other threads
 * reach both.
 */
#include "shellext/TorvaneShellExtApp.h"

#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeKey.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgConfirmExit.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "platform/Clock.h"
#include "platform/GuiCall.h"
#include "platform/LocalChannel.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/StoppableThread.h"
#include "shellext/ShellExtModule.h"
#include "shellext/TorvaneShellExtWnd.h"
#include "shellext/TvnExtRequest.h"
#include "shellext/TvnExtUpload.h"
#include "shellext/res/ShellExtStrings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace shellext {

namespace {

void logInfo(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

void logError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

// `text` with its first "%s" replaced by `value`.
QString fill(const QString& text, const QString& value)
{
    QString out = text;
    // The value goes in as plain text, so percent signs in a file name stay as they are. Text
    // without the placeholder comes back unchanged.
    const qsizetype at = out.indexOf(QLatin1String("%s"));
    if (at >= 0)
        out.replace(at, 2, value);
    return out;
}

int defaultMessageBox(QWidget* owner, CTorvaneShellExtApp::Icon icon, const QString& text,
                      CTorvaneShellExtApp::Buttons buttons)
{
    // Without a display nobody could answer: the text goes to the log and the
    // error output, and the answer is the cautious one.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTorvaneShellExtApp: no display for the message: %1").arg(text));
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // The answer that commits to nothing: 1 for a plain notice, 7 (no) for a yes/no question,
        // 2 (cancel) when cancelling is offered.
        switch (buttons) {
        case CTorvaneShellExtApp::Buttons::Ok: return CTorvaneShellExtApp::IDOK;
        case CTorvaneShellExtApp::Buttons::YesNo: return IDNO;
        case CTorvaneShellExtApp::Buttons::YesNoCancel: return CTorvaneShellExtApp::IDCANCEL;
        }
    }
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromLatin1(platform::Paths::ProductName));
    box.setText(text);
    switch (icon) {
    case CTorvaneShellExtApp::Icon::Information: box.setIcon(QMessageBox::Information); break;
    case CTorvaneShellExtApp::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case CTorvaneShellExtApp::Icon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case CTorvaneShellExtApp::Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case CTorvaneShellExtApp::Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case CTorvaneShellExtApp::Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // Cancel and results not named here both become IDCANCEL, so a caller that tests for IDYES
    // treats them as a refusal.
    switch (box.exec()) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Ok: return CTorvaneShellExtApp::IDOK;
    default: return CTorvaneShellExtApp::IDCANCEL;
    }
}

// The frame shown and brought to the front.
void showFrame(QWidget* frame)
{
    // Showing alone may leave the window behind others; raising changes the stacking and
    // activating asks for the keyboard focus.
    frame->show();
    frame->raise();
    frame->activateWindow();
}

} // namespace

// The static's initialiser runs once even when several threads make the first call together, so
// they get the same object.
CTorvaneShellExtApp* CTorvaneShellExtApp::GetApp()
{
    // Never destroyed: the host ends the work through ExitInstance.
    static CTorvaneShellExtApp* app = new CTorvaneShellExtApp;
    return app;
}

CTorvaneShellExtApp::CTorvaneShellExtApp() = default;

void CTorvaneShellExtApp::SetMessageBox(MessageBoxFn box)
{
    m_box = std::move(box);
}

int CTorvaneShellExtApp::MessageBox(QWidget* owner, Icon icon, const QString& text, Buttons buttons)
{
    return m_box ? m_box(owner, icon, text, buttons) : defaultMessageBox(owner, icon, text, buttons);
}

int CTorvaneShellExtApp::AskOnGuiThread(Icon icon, const QString& text, Buttons buttons, int negative)
{
    // The lambda holds its own copies of the icon, text and buttons, so it does not refer to the
    // asking thread's stack. The box has no owner window.
    return platform::GuiCall::ask<int>(
        m_gui, [this, icon, text, buttons] { return MessageBox(nullptr, icon, text, buttons); }, negative);
}

void CTorvaneShellExtApp::SetCoreFrameFactory(ExtCoreFrameFactory factory)
{
    m_frames = std::move(factory);
    // The flag, not the factory's content, makes InitInstance keep this choice. A factory with
    // empty members therefore makes OpenFrameWnd fail instead of falling back to the core
    // library's windows.
    m_framesSet = true;
}

// ---- binding ----

int CTorvaneShellExtApp::InitInstance(const char* host)
{
    // A null host is compared as an empty name. A name that matches neither constant, ignoring
    // case, is refused with 0.
    const QString name = QString::fromUtf8(host ? host : "");
    // Registration writes files only: no core, no log, no window.
    if (name.compare(QLatin1String(HostRegistration), Qt::CaseInsensitive) == 0)
        return 1;
    if (name.compare(QLatin1String(HostFileManager), Qt::CaseInsensitive) != 0)
        return 0;
    // A repeated call succeeds without initialising the core library and the log a second time.
    if (m_bound)
        return 1;
    // The core library receives this object as its client, which is how core code reaches the
    // settings, node list and monitor getters below.
    const CTvnShellCoreConf conf{this, 1};
    if (!InitTorvaneShellCoreLib(&conf)) {
        CFWLog::Log(CFWLog::FATAL, u"CTorvaneShellExtApp::InitInstance(): InitTorvaneShellCoreLib() failed!");
        return 0;
    }
    CFWLog::Initialize(QStringLiteral("VelmoraExtSessionLog.txt"), CFWLog::INFO);
    logInfo(QStringLiteral("CTorvaneShellExtApp::InitInstance() invoked..."));
    // The QCoreApplication has to exist by now: this handle is where GuiCall sends questions from
    // the monitor engine and other threads.
    m_gui = platform::WindowHandle(QCoreApplication::instance());
    if (!m_framesSet)
        m_frames = CoreWindowFrames();
    // Set last, so a failed core initialisation leaves the object unbound and a later call can try
    // again. GetTvnExtWnd makes no window before this point.
    m_bound = true;
    return 1;
}

int CTorvaneShellExtApp::ExitInstance()
{
    // Also the result after a registration load, because InitInstance returns 1 there without
    // binding anything.
    if (!m_bound)
        return 0;
    logInfo(QStringLiteral("CTorvaneShellExtApp::ExitInstance() invoked..."));
    // Upload threads first: they use the window's managers.
    for (auto& thread : m_uploads)
        thread->stop();
    m_uploads.clear();
    destroyWindows();
    if (m_monitor) {
        // The callback is removed before the stop, so that files closing during the shutdown do
        // not lead to new upload questions for windows that are already gone.
        m_monitor->SetStatusCallback(nullptr);
        m_monitor->StopMonitorManager(5000);
        m_monitor.reset();
    }
    // With the monitor gone, a restart requested through StopMonitorForRestart has nothing left to
    // replace.
    m_monitorRestart = false;
    if (m_nodes)
        m_nodes->RemoveAllNodes();
    m_nodes.reset();
    m_settings.reset();
    // The log closes after the other objects, since the steps above may still write to it.
    CFWLog::Uninitialize();
    m_bound = false;
    return 1;
}

void CTorvaneShellExtApp::destroyWindows()
{
    // The pointers are moved out under the lock and the windows destroyed after it is released, so
    // counting threads are not held up by the destruction. From then on counterOf no longer finds
    // these windows, and a late unregister cannot push a zeroed counter below zero.
    std::unique_ptr<IExtSearchFrame> search;
    std::unique_ptr<IExtBackupFrame> backup;
    std::unique_ptr<CTorvaneShellExtWnd> window;
    {
        std::lock_guard lock(m_lock);
        search = std::move(m_searchFrame);
        backup = std::move(m_backupFrame);
        window = std::move(m_extWnd);
        m_searchCount = 0;
        m_backupCount = 0;
        m_extWndCount = 0;
    }
    for (IExtCoreFrame* frame : {static_cast<IExtCoreFrame*>(search.get()), static_cast<IExtCoreFrame*>(backup.get())})
        if (frame && frame->Frame())
            frame->Frame()->hide();
    search.reset();
    backup.reset();
    if (window) {
        // The window is hidden and gets its OnDestroy call while it is still a complete object;
        // deletion comes after that.
        window->hide();
        window->OnDestroy();
        window.reset();
    }
}

// ---- ITvnShellCoreClientInterface ----

CTvnShellSettings* CTorvaneShellExtApp::GetTvnShellSettings()
{
    // The lock makes concurrent first calls share one object. It is kept even when loading fails,
    // so the failure is logged once and later calls return the same object without another
    // attempt. The pointer stays owned here and is valid until ExitInstance.
    std::lock_guard lock(m_objectsLock);
    if (!m_settings) {
        m_settings = std::make_unique<CTvnShellSettings>(false);
        if (!m_settings->LoadDiskOemInfoFromDB())
            logError(QStringLiteral("CTorvaneShellExtApp::GetTvnShellSettings(): "
                                    "CTvnShellSettings::LoadDiskOemInfoFromDB() failed!"));
    }
    return m_settings.get();
}

CTvnNodeList* CTorvaneShellExtApp::GetTvnNodeList()
{
    // The first call creates and loads the list; later calls go through the update instead, also
    // after a failed first load. Callers that need current nodes should therefore ask again rather
    // than keep the pointer.
    std::lock_guard lock(m_objectsLock);
    if (!m_nodes) {
        m_nodes = std::make_unique<CTvnNodeList>(false);
        if (!m_nodes->LoadListFromDB())
            logError(QStringLiteral("CTorvaneShellExtApp::GetTvnNodeList(): CTvnNodeList::LoadListFromDB() failed!"));
    } else {
        // Reloads only when the main program changed the nodes since.
        m_nodes->UpdateListFromDB();
    }
    return m_nodes.get();
}

CTvnFileMonitorManager* CTorvaneShellExtApp::GetTvnFileMonitorManager()
{
    std::lock_guard lock(m_objectsLock);
    // Here the replacement that StopMonitorForRestart asked for takes place: the stopped monitor
    // is destroyed and a fresh one is made further down. Pointers from earlier calls are invalid
    // after this.
    if (m_monitorRestart && m_monitor) {
        m_monitor->SetStatusCallback(nullptr);
        m_monitor->StopMonitorManager(5000);
        m_monitor.reset();
    }
    m_monitorRestart = false;
    if (!m_monitor) {
        m_monitor = std::make_unique<CTvnFileMonitorManager>();
        m_monitor->StartMonitorManager(GetCoreModuleResourceHandle());
        m_monitor->SetStatusCallback(this);
    }
    return m_monitor.get();
}

void CTorvaneShellExtApp::StopMonitorForRestart()
{
    std::lock_guard lock(m_objectsLock);
    if (!m_monitor)
        return;
    // The monitor is stopped but not deleted, so a pointer handed out earlier stays valid until
    // the next GetTvnFileMonitorManager call swaps the object. Without a monitor there is nothing
    // to mark, as the next use makes a new one anyway.
    m_monitor->SetStatusCallback(nullptr);
    m_monitor->StopMonitorManager(0);
    m_monitorRestart = true;
}

CTvnSyncManager* CTorvaneShellExtApp::GetTvnSyncManager()
{
    return nullptr; // no synchronisation inside the file manager
}

// Finds a window's counter by comparing addresses; a null or unknown window gives null, and the
// callers then count nothing. The result points into the application object, which is never
// destroyed, so it can be used after the lock is released.
std::atomic<int>* CTorvaneShellExtApp::counterOf(QObject* window)
{
    if (!window)
        return nullptr;
    std::lock_guard lock(m_lock);
    if (m_extWnd && window == m_extWnd.get())
        return &m_extWndCount;
    if (m_searchFrame && window == m_searchFrame->Frame())
        return &m_searchCount;
    if (m_backupFrame && window == m_backupFrame->Frame())
        return &m_backupCount;
    return nullptr;
}

// Calls must be balanced with UnregisterActiveTransferWindow. One missing unregister keeps the
// counter at 1 or more, and CanCloseExplorerWindow and DllCanUnloadNow then go on reporting work
// in progress.
void CTorvaneShellExtApp::RegisterActiveTransferWindow(QObject* window)
{
    if (std::atomic<int>* counter = counterOf(window))
        ++*counter;
}

void CTorvaneShellExtApp::UnregisterActiveTransferWindow(QObject* window)
{
    if (std::atomic<int>* counter = counterOf(window))
        --*counter;
}

// An open core window counts just like a running transfer, so a search window in which nothing is
// being transferred still keeps the host from quitting.
void CTorvaneShellExtApp::OnFrameWindowOpened(QObject* window)
{
    RegisterActiveTransferWindow(window);
}

void CTorvaneShellExtApp::OnFrameWindowClosed(QObject* window)
{
    UnregisterActiveTransferWindow(window);
}

void CTorvaneShellExtApp::PostMessageToAllFrames(uint, quintptr, qintptr)
{
    // The search window's start and end notices have no frame to reach here.
}

void CTorvaneShellExtApp::SendMessageToAllFrames(uint, quintptr, qintptr) {}

std::optional<MainProgramRequest::Request> CTorvaneShellExtApp::OpenFolderRequest(const CTvnNode& node,
                                                                                   const QString& remotePath)
{
    int kind = 0;
    QString key;
    // Make fills in both the kind and the key. With key "K" and path "/a/b" the request carries
    // "K:/a/b"; a node it cannot make a key for yields no request, and OpenNewFolder then ends
    // without starting anything.
    if (!TvnNodeKey::Make(node, kind, key))
        return std::nullopt;
    return MainProgramRequest::Request{MainProgramRequest::OpenShortcut, key + QLatin1Char(':') + remotePath, kind};
}

void CTorvaneShellExtApp::OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath)
{
    logInfo(QStringLiteral("CTorvaneShellExtApp::OpenNewFolder() invoked..."));
    std::shared_ptr<CTvnNode> node;
    if (!GetTvnNodeList()->LookupNode(nodeTitle, node) || !node) {
        logError(QStringLiteral("CTorvaneShellExtApp::OpenNewFolder(): CTvnNodeList::LookupNode() failed!"));
        return;
    }
    QString core;
    if (!GetCoreModuleFileName(core)) {
        logError(QStringLiteral("CTorvaneShellExtApp::OpenNewFolder(): GetCoreModuleFileName() failed!"));
        return;
    }
    // The program is expected in the core library's own folder, under the product name with spaces
    // turned into underscores: "A B" would be looked up as "A_B".
    QString programName = QString::fromLatin1(platform::Paths::ProductName);
    programName.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString program = QFileInfo(core).absoluteDir().filePath(programName);
    if (!QFileInfo(program).isFile()) {
        logError(QStringLiteral("CTorvaneShellExtApp::OpenNewFolder(): main application exe file not found!"));
        return;
    }
    if (const std::optional<MainProgramRequest::Request> request = OpenFolderRequest(*node, remoteFolderPath))
        HandToMainProgram(program, MainProgramRequest::Encode(*request));
}

void CTorvaneShellExtApp::HandToMainProgram(const QString& program, const platform::ChannelMessage& message)
{
    const QString receiver = QLatin1String(MainProgramRequest::Receiver);
    if (platform::LocalChannel::send(receiver, message))
        return;
    // Not running: it starts plain (an access code never goes on its command line)
    // and gets the request once it listens.
    if (!platform::Processes::spawn(program, {})) {
        logError(QStringLiteral("CTorvaneShellExtApp::OpenNewFolder(): Utils::ShellExecuteCommand() failed!"));
        return;
    }
    // Raised before the retry is set up, so DllCanUnloadNow already answers S_FALSE. The timer's
    // lambda is code of this module and must not run after an unload.
    ++m_handOvers;
    // The timer needs a thread with an event loop, so it is made on the application object's
    // thread. A call from that thread runs the lambda directly; from another thread it is queued.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this, receiver, message] {
        platform::Clock& clock = platform::Clock::instance();
        const std::int64_t deadline = clock.ticks() + clock.timeout(kHandOverPatience).count();
        auto* retry = new QTimer(QCoreApplication::instance());
        // The timer is also the connection's context object, so deleting it ends the connection. A
        // try is made before the deadline is checked, which gives the request one last chance at
        // or after the deadline. With 10000 ms of patience and 100 ms between tries that is
        // roughly 100 tries when the clock runs at normal speed.
        QObject::connect(retry, &QTimer::timeout, retry, [this, retry, receiver, message, deadline] {
            const bool sent = platform::LocalChannel::send(receiver, message);
            if (!sent && platform::Clock::instance().ticks() < deadline)
                return;
            if (!sent)
                logError(QStringLiteral("CTorvaneShellExtApp::OpenNewFolder(): the main program did not take the request!"));
            // Deleted later because this code runs inside the timer's own signal; deleting it here
            // would destroy the lambda while it executes.
            retry->deleteLater();
            --m_handOvers;
        });
        retry->start(kHandOverRetry);
    });
}

// ---- IMonitorManagerFileStatusCallback ----

void CTorvaneShellExtApp::OnFileStatusNone(const std::shared_ptr<CTvnFileMonitor>&) {}
void CTorvaneShellExtApp::OnFileStatusOpened(const std::shared_ptr<CTvnFileMonitor>&) {}
void CTorvaneShellExtApp::OnFileStatusModified(const std::shared_ptr<CTvnFileMonitor>&) {}

void CTorvaneShellExtApp::OnFileStatusClosed(const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    // The file was closed without changes, so there is nothing to upload and the monitor can be
    // released straight away.
    if (monitor)
        monitor->Release();
}

void CTorvaneShellExtApp::OnFileStatusClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    if (!monitor)
        return;
    const QString text = fill(CoreStrings::text(2053), monitor->GetSrcFile());
    // Asked on the GUI thread, where the search window lives; the engine waits.
    platform::GuiCall::run(m_gui, [this, monitor, text] {
        // The upload needs a manager from the search window. Without that window the user is not
        // asked and nothing is uploaded.
        IExtSearchFrame* search = m_searchFrame.get();
        CTvnComnManagerFrame* frame = search ? search->Frame() : nullptr;
        if (!frame)
            return;
        // A hidden search window is not brought up just for the question; the message box appears
        // alone then.
        if (frame->isVisible())
            showFrame(frame);
        if (MessageBox(frame, Icon::Question, text, Buttons::YesNo) != IDYES)
            return;
        CTvnComnManager* manager = frame->GetIdleTvnComnManager();
        if (!manager)
            return;
        // The manager is set up completely and its progress window shown before the action is
        // registered, so callbacks and texts are in place when the work begins.
        manager->SetSilentMode(false);
        manager->SetManualHide(false);
        manager->SetActionCallback(frame);
        manager->SetAsyncCallback(frame);
        manager->SetProgressWindowTitle(2066);
        manager->SetProgressWindowText(2006);
        manager->ShowProgressWindow(true, true);
        auto* action = new CTvnComnActionUpload(monitor->GetSrcFile(), monitor->GetSrcFile(), monitor->GetSrcNode(),
                                                monitor->GetDstFile());
        logInfo(QStringLiteral("CTorvaneShellExtApp::OnFileStatusClosedModified(): registered CTvnComnActionUpload()"));
        manager->RegisterComnAction(action);
    });
    // Reached after the GUI part, whether the user agreed, declined or could not be asked. The
    // action has read its paths and node from the monitor by then.
    monitor->Release();
}

// ---- the extension window ----

CTorvaneShellExtWnd* CTorvaneShellExtApp::GetTvnExtWnd()
{
    // The lock prevents two windows being made by simultaneous calls. An unbound object gets no
    // new window, so the result is null before InitInstance and after ExitInstance.
    std::lock_guard lock(m_lock);
    if (!m_extWnd && m_bound)
        m_extWnd = std::make_unique<CTorvaneShellExtWnd>(*this);
    return m_extWnd.get();
}

void CTorvaneShellExtApp::PostExtRequest(const char* caller, uint message, int kind, const QString& nodeTitle,
                                         const QString& remoteFolder, const QStringList& localPaths)
{
    CTorvaneShellExtApp* app = GetApp();
    if (!app->IsBound()) {
        logError(QStringLiteral("%1(): failed to get application object!").arg(QLatin1String(caller)));
        return;
    }
    CTorvaneShellExtWnd* window = app->GetTvnExtWnd();
    if (!window) {
        logError(QStringLiteral("%1(): failed to get window object!").arg(QLatin1String(caller)));
        return;
    }
    // The request holds its own strings, so the handler that posted it may be gone when the window
    // gets round to it.
    CTvnExtRequest request;
    request.kind = kind;
    request.nodeTitle = nodeTitle;
    request.remoteFolder = remoteFolder;
    request.localPaths = localPaths;
    window->PostRequest(message, std::move(request));
}

bool CTorvaneShellExtApp::CanCloseExplorerWindow(bool prompt)
{
    // The lock stays held while the exit dialog runs its own event loop. It has to be recursive,
    // because events handled there on this thread may come back to methods that take it again.
    std::lock_guard lock(m_lock);
    bool busy = false;
    for (const auto& [frameOf, counter] :
         {std::pair{static_cast<IExtCoreFrame*>(m_searchFrame.get()), &m_searchCount},
          std::pair{static_cast<IExtCoreFrame*>(m_backupFrame.get()), &m_backupCount}}) {
        CTvnComnManagerFrame* frame = frameOf ? frameOf->Frame() : nullptr;
        if (!frame || counter->load() < 1)
            continue;
        // The loop goes on after a busy window, so with a prompt the progress windows of both core
        // windows are raised, not just the first one's.
        busy = true;
        if (prompt) {
            if (frame->isVisible())
                showFrame(frame);
            frame->GetTvnComnManagerPool()->FocusVisibleProgressWindows();
        }
    }
    if (m_extWnd && m_extWndCount.load() >= 1) {
        busy = true;
        if (prompt)
            m_extWnd->GetTvnComnManagerPool()->FocusVisibleProgressWindows();
    }
    if (busy)
        return false;
    if (prompt)
        return ConfirmExitWithOpenFiles();
    // Without a prompt nobody can decide about files still open in local programs, so a single
    // watched file is enough to answer false.
    return !m_monitor || m_monitor->GetFileMonitorCount() == 0;
}

bool CTorvaneShellExtApp::ConfirmExitWithOpenFiles()
{
    if (!m_monitor || m_monitor->GetFileMonitorCount() <= 0)
        return true;
    // Reached with at least one watched file. Closing the dialog in another way than with OK
    // counts as a refusal.
    CDlgConfirmExit dialog(m_extWnd.get());
    dialog.SetMonitors(*m_monitor);
    return dialog.exec() == CDlgModalNativeDialog::IDOK;
}

bool CTorvaneShellExtApp::IsBackupRunning()
{
    std::lock_guard lock(m_lock);
    return m_backupFrame && m_backupFrame->Frame() && m_backupFrame->IsBackingup();
}

int CTorvaneShellExtApp::DllCanUnloadNow()
{
    // The plain counters come first because they need no lock. The two mutexes below are taken one
    // after the other in separate scopes and so are not held together here.
    if (m_extWndCount.load() > 0 || m_searchCount.load() > 0 || m_backupCount.load() > 0 || m_handOvers.load() > 0)
        return S_FALSE;
    // A manager handed out stays busy until its batch has ended, also in the moment
    // between an upload thread's end and its batch's start.
    {
        std::lock_guard lock(m_lock);
        for (CTvnComnManagerFrame* frame : {static_cast<CTvnComnManagerFrame*>(m_extWnd.get()),
                                            m_searchFrame ? m_searchFrame->Frame() : nullptr,
                                            m_backupFrame ? m_backupFrame->Frame() : nullptr})
            if (frame && frame->GetTvnComnManagerPool()->BusyCount() > 0)
                return S_FALSE;
    }
    {
        std::lock_guard lock(m_objectsLock);
        if (m_monitor && m_monitor->GetFileMonitorCount() >= 1)
            return S_FALSE;
    }
    return CTorvaneShellExtModule::Instance().GetLockCount() == 0 ? S_OK : S_FALSE;
}

// ---- the core windows ----

IExtCoreFrame* CTorvaneShellExtApp::OpenFrameWnd(bool search, bool& wasVisible)
{
    std::lock_guard lock(m_lock);
    // A holder whose window is null counts as missing, so such an entry is made anew below. The
    // same check is then applied to the new one.
    auto frameOf = [&]() -> IExtCoreFrame* {
        IExtCoreFrame* frame = search ? static_cast<IExtCoreFrame*>(m_searchFrame.get()) : m_backupFrame.get();
        return frame && frame->Frame() ? frame : nullptr;
    };
    wasVisible = false;
    if (IExtCoreFrame* frame = frameOf()) {
        wasVisible = frame->Frame()->isVisible();
        return frame;
    }
    // Both branches test the requested kind, so a missing search maker ends in the error below
    // instead of creating a backup window.
    if (search && m_frames.search)
        m_searchFrame = m_frames.search();
    else if (!search && m_frames.backup)
        m_backupFrame = m_frames.backup();
    IExtCoreFrame* made = frameOf();
    if (!made)
        logError(QStringLiteral("CTorvaneShellExtApp::OpenFrameWnd(): CDocTemplate::CreateNewFrame() failed!"));
    return made;
}

void CTorvaneShellExtApp::OpenSearchWindow(const CTvnExtRequest& request)
{
    bool visible = false;
    if (!OpenFrameWnd(true, visible))
        return;
    showFrame(m_searchFrame->Frame());
    m_searchFrame->SetSearchNode(request.nodeTitle);
    // Counted just when the window was not showing before. Two requests for an open window leave
    // the counter at 1, which matches the one decrement when it closes.
    if (!visible)
        OnFrameWindowOpened(m_searchFrame->Frame());
}

void CTorvaneShellExtApp::OpenBackupWindow(const CTvnExtRequest& request)
{
    bool visible = false;
    if (!OpenFrameWnd(false, visible) || request.localPaths.isEmpty())
        return;
    // The backup window takes a single path, so further selected paths are ignored. A folder gets
    // a trailing slash: "/home/x" becomes "/home/x/".
    QString path = request.localPaths.first();
    if (QFileInfo(path).isDir() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    CTvnComnManagerFrame* frame = m_backupFrame->Frame();
    // Tested before the window is shown, so a refused path neither brings up a hidden window nor
    // changes its counter.
    if (!Utils::IsBackupSourceAllowed(path)) {
        MessageBox(frame, Icon::Warning, CoreStrings::text(2410), Buttons::Ok);
        return;
    }
    showFrame(frame);
    m_backupFrame->SetBackupNode(request.nodeTitle);
    m_backupFrame->BackupFile(path);
    if (!visible)
        OnFrameWindowOpened(frame);
}

// ---- uploads ----

QString CTorvaneShellExtApp::NodeRootFolder(const CTvnNode& node)
{
    const int type = node.GetNodeType();
    const int device = node.GetDeviceType();
    if ((type == CTvnNode::TVN_NODE_TYPE_DEVICE && device == CTvnNode::TVN_DEVICE_TYPE_DISK) ||
        type == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER || type == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return node.GetRootDir();
    // Disks have returned above, so these are the remaining devices. Node types handled by neither
    // branch give an empty root, which ConfineTargetFolder reads as "/".
    if (type == CTvnNode::TVN_NODE_TYPE_DEVICE)
        return device == CTvnNode::TVN_DEVICE_TYPE_QMERE_PHONE || device == CTvnNode::TVN_DEVICE_TYPE_QMERE_DESKTOP
                   ? QStringLiteral("/iCloud/")
                   : QStringLiteral("/MyStorage/");
    return {};
}

QString CTorvaneShellExtApp::ConfineTargetFolder(const CTvnNode& node, const QString& target)
{
    // Root and target are both brought to a form ending in a slash before they are compared. An
    // empty target becomes "/" and so ends up as the node's root; a relative one such as "docs" is
    // replaced by the root as well.
    QString root = NodeRootFolder(node);
    if (root.isEmpty())
        root = QStringLiteral("/");
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    QString folder = target;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (!folder.startsWith(QLatin1Char('/')))
        return root;
    // Segments between the slashes: none may be empty, "." or "..", or the server
    // would read the path as another folder.
    const QStringList segments = folder.mid(1, folder.size() - 2).split(QLatin1Char('/'));
    // "/a/b/" is cut to "a/b" and gives two valid segments, while "/a//b/" gives an empty one in
    // the middle and falls back to the root. "/" itself is exempt, because splitting it would
    // yield one empty segment.
    if (folder != QLatin1String("/")) {
        for (const QString& segment : segments) {
            if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
                return root;
        }
    }
    // The root's closing slash is part of the comparison: with root "/MyStorage/", the target
    // "/MyStorageX" is rejected although the names begin alike. Case is ignored, so
    // "/mystorage/Docs/" passes and keeps its own spelling.
    if (folder.size() < root.size() || QStringView(folder).left(root.size()).compare(root, Qt::CaseInsensitive) != 0)
        return root;
    return folder;
}

void CTorvaneShellExtApp::OnFileUpload(const CTvnExtRequest& request)
{
    CTorvaneShellExtWnd* window = GetTvnExtWnd();
    if (!window)
        return;
    // Counted before the lookup so that the host sees the upload as running from the start. The
    // failure exits below take the count back; after a successful start it is still raised when
    // this method returns.
    RegisterActiveTransferWindow(window);
    std::shared_ptr<CTvnNode> node;
    if (!GetTvnNodeList()->LookupNode(request.nodeTitle, node) || !node) {
        UnregisterActiveTransferWindow(window);
        logError(QStringLiteral("CTorvaneShellExtApp::OnFileUpload(): CTvnNodeList::LookupNode() failed!"));
        MessageBox(nullptr, Icon::Warning, ShellExtStrings::text(220), Buttons::Ok);
        return;
    }
    CTvnComnManager* manager = window->GetIdleTvnComnManager();
    if (!manager) {
        UnregisterActiveTransferWindow(window);
        return;
    }
    manager->SetSilentMode(false);
    manager->SetManualHide(false);
    manager->SetActionCallback(window);
    manager->SetAsyncCallback(window);
    manager->SetProgressWindowTitle(2066);
    manager->SetProgressWindowText(2006);
    manager->ShowProgressWindow(true, false);

    // The thread's function shares ownership of the job, so the data outlives this method and the
    // request it came from.
    auto job = std::make_shared<CTvnExtUploadJob>();
    job->manager = manager;
    job->app = this;
    job->window = window;
    job->windowHandle = window->Handle();
    job->kind = request.kind;
    // The job gets its own node object, separate from the list, which may be reloaded by a later
    // GetTvnNodeList call while the thread runs.
    job->node = std::make_shared<CTvnNode>(node.get());
    job->targetFolder = ConfineTargetFolder(*job->node, request.remoteFolder);
    job->localPaths = request.localPaths;

    // Finished threads go; the rest are waited for at the end.
    std::erase_if(m_uploads, [](const auto& thread) { return !thread->isRunning(); });
    auto thread = std::make_unique<platform::StoppableThread>(QStringLiteral("CTorvaneShellExtApp upload"));
    if (!thread->start([job](const platform::StopToken& stop) { TransferFilesWinToTvn(*job, stop); })) {
        logError(QStringLiteral("CTorvaneShellExtApp::OnFileUpload() StartTransferFilesThread() failed!"));
        // Undoes the preparation: the progress window is hidden, the manager goes back to the pool
        // and the count is lowered. A manager left out of the pool would keep DllCanUnloadNow at
        // S_FALSE.
        manager->ShowProgressWindow(false, false);
        window->ReturnTvnComnManagerToIdlePool(manager);
        UnregisterActiveTransferWindow(window);
        return;
    }
    // Kept so that ExitInstance can stop the thread before the window it works with is destroyed.
    m_uploads.push_back(std::move(thread));
}

void CTorvaneShellExtApp::WaitForUploads()
{
    // The threads ask their questions on this thread: keep it answering.
    while (std::any_of(m_uploads.begin(), m_uploads.end(), [](const auto& thread) { return thread->isRunning(); })) {
        // processEvents returns at once when nothing is pending; the short sleep after it keeps
        // the loop from using a full processor core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    m_uploads.clear();
}

} // namespace shellext
