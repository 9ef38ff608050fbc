#include "app/application/DlgUpdater.h"

#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

#include <stop_token>

using std::chrono::milliseconds;

namespace {

// How long the download thread waits for the dialog at each step.
constexpr milliseconds kPaceWait{15000};
// How long a finished thread's end is waited for.
constexpr milliseconds kThreadWait{5000};
// How often a silent check looks whether the user is idle in the main frame.
constexpr milliseconds kIdleRetry{1000};

void LogInfo(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

QString ProductName()
{
    return QString::fromLatin1(platform::Paths::ProductName);
}

} // namespace

IUpdaterHost::~IUpdaterHost() = default;

QWidget* IUpdaterHost::GetActiveWindow() const
{
    return QApplication::activeWindow();
}

CDlgUpdater::CDlgUpdater(bool silent, QWidget* owner, IUpdaterHost* host, std::unique_ptr<CFWUpdater> updater)
    : CDlgModalNativeDialog(nullptr), m_silent(silent), m_owner(owner), m_host(host), m_shared(std::make_shared<Shared>())
{
    LogInfo(QStringLiteral("CDlgUpdater::CDlgUpdater() invoked..."));
    m_shared->updater = updater ? std::shared_ptr<CFWUpdater>(std::move(updater)) : std::make_shared<CFWUpdater>();
    m_self = platform::WindowHandle(this);

    // A caption and a modal frame; no close box: the dialog ends with its work.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(ProductName());
    m_message = new QLabel(AppStrings::text(IDS_CONNECTING), this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(AppStrings::text(IDS_PROGRESS_NAME));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_progress);
    // 243 dialog units wide: a quarter of the average character width each.
    setFixedWidth(fontMetrics().averageCharWidth() * 243 / 4 + layout->contentsMargins().left() +
                  layout->contentsMargins().right());
    setFixedHeight(sizeHint().height());

    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &CDlgUpdater::OnIdleTimer);

    // The bar follows the download from the worker thread through posted calls.
    platform::WindowHandle self = m_self;
    QPointer<QProgressBar> bar = m_progress;
    m_shared->updater->SetProgressBar([self, bar](int percent) {
        self.invoke([bar, percent] {
            if (bar)
                bar->setValue(percent);
        });
    });
}

CDlgUpdater::~CDlgUpdater()
{
    LogInfo(QStringLiteral("CDlgUpdater::~CDlgUpdater() invoked..."));
    // A check or download still running ends at its next wait; the threads hold
    // what they use.
    m_shared->updater->Abort();
    m_checkThread.requestStop();
    m_downloadThread.requestStop();
    m_shared->pace.set();
}

bool CDlgUpdater::IsBusy() const
{
    return m_shared->busy.load();
}

QString CDlgUpdater::GetMessageText() const
{
    return m_message->text();
}

int CDlgUpdater::GetProgressPosition() const
{
    return m_progress->value();
}

QString CDlgUpdater::ProductText(int id)
{
    return AppStrings::text(id).replace(QStringLiteral("%s"), ProductName());
}

QString CDlgUpdater::InstallFailureText(const CFWUpdater& updater)
{
    switch (updater.GetRefusal()) {
    case CFWUpdater::Refusal::Signature:
        return ProductText(IDS_SIGNATURE_REFUSED);
    case CFWUpdater::Refusal::Version:
        return ProductText(IDS_OTHER_RELEASE)
            .arg(updater.GetPackageVersion(), updater.GetOfferedVersion());
    case CFWUpdater::Refusal::Older:
        return ProductText(IDS_OLDER_RELEASE).arg(updater.GetPackageVersion(), updater.GetOwnVersion());
    case CFWUpdater::Refusal::Unordered:
        return ProductText(IDS_UNORDERED_RELEASE).arg(updater.GetPackageVersion(), updater.GetOwnVersion());
    case CFWUpdater::Refusal::Damaged:
        return ProductText(IDS_DAMAGED_PACKAGE);
    case CFWUpdater::Refusal::UpdateBeingInstalled:
        return ProductText(IDS_UPDATE_BEING_INSTALLED);
    case CFWUpdater::Refusal::Folder:
    case CFWUpdater::Refusal::Record:
        return ProductText(IDS_UPDATE_NOT_STARTED).arg(updater.GetRefusalReason());
    case CFWUpdater::Refusal::None:
        break;
    }
    return ProductText(IDS_LAUNCH_FAILED);
}

QString CDlgUpdater::NotInstalledReason(const CFWUpdater::UpdateOutcome& outcome, const std::optional<QLocale>& locale)
{
    if (!outcome.reason.isEmpty())
        return outcome.reason;
    return locale ? AppStrings::text(IDS_UPDATER_ENDED, *locale) : AppStrings::text(IDS_UPDATER_ENDED);
}

CDlgUpdater::OutcomeMessage CDlgUpdater::OutcomeMessageOf(const CFWUpdater::UpdateOutcome& outcome)
{
    if (outcome.installed)
        return {ProductText(IDS_INSTALLED).arg(outcome.release), MessageKind::Information};
    return {ProductText(outcome.startedAgain ? IDS_NOT_INSTALLED : IDS_NOT_INSTALLED_NOT_STARTED)
                .arg(NotInstalledReason(outcome)),
            MessageKind::Warning};
}

void CDlgUpdater::SetPhase(Phase phase)
{
    m_phase = phase;
    emit phaseChanged(phase);
}

int CDlgUpdater::ShowMessage(QWidget* owner, const QString& text, MessageKind kind)
{
    QMessageBox box(owner);
    box.setWindowTitle(ProductName());
    // The question may come from the update server: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (kind) {
    case MessageKind::Question:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    case MessageKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void CDlgUpdater::PlaceOverOwner()
{
    if (m_owner && m_owner->isVisible()) {
        const QRect frame = m_owner->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
}

int CDlgUpdater::RunModal()
{
    if (m_phaseEnded)
        return m_phaseResult;
    PlaceOverOwner();
    m_inModal = true;
    const int result = exec();
    m_inModal = false;
    m_phaseEnded = true;
    m_phaseResult = result;
    return result;
}

void CDlgUpdater::EndPhase(int result)
{
    m_phaseResult = result;
    m_phaseEnded = true;
    if (m_inModal)
        done(result);
    else
        hide();
}

int CDlgUpdater::RunUpdateCheck()
{
    LogInfo(QStringLiteral("CDlgUpdater::RunUpdateCheck() invoked..."));
    if (m_shared->busy.exchange(true))
        return 2;
    m_shared->found = false;
    m_phaseEnded = false;
    if (m_silent) {
        SetPhase(Checking);
        hide();
        StartCheckThread();
        return 1;
    }

    m_message->setText(AppStrings::text(IDS_CHECKING));
    m_progress->setValue(0);
    SetPhase(Checking);
    QCoreApplication::processEvents();
    // Started right before the modal run, so its answer can only arrive inside it.
    StartCheckThread();
    const int result = RunModal();
    if (result == IDOK) {
        // An update was found, agreed and prepared: the download phase follows,
        // with the dialog invisible until the download thread starts it.
        hide();
        m_phaseEnded = false;
        m_shared->pace.set();
        return 1;
    }
    const CFWUpdater& updater = *m_shared->updater;
    if (result == IDCANCEL && !m_shared->found && updater.GetRefusal() == CFWUpdater::Refusal::Folder)
        ShowMessage(m_owner, InstallFailureText(updater), MessageKind::Warning);
    else if (result == IDCANCEL && !m_shared->found)
        ShowMessage(m_owner, ProductText(updater.FoundUpdateBeingInstalled() ? IDS_UPDATE_BEING_INSTALLED : IDS_UP_TO_DATE),
                    MessageKind::Information);
    m_shared->busy = false;
    m_shared->found = false;
    SetPhase(Idle);
    return result;
}

void CDlgUpdater::StartCheckThread()
{
    std::shared_ptr<Shared> shared = m_shared;
    platform::WindowHandle self = m_self;
    m_checkThread.start([shared, self](const platform::StopToken&) {
        const bool found = shared->updater->CheckNewerVersion();
        shared->found = found;
        LogInfo(found ? QStringLiteral("CDlgUpdater::DoCheckNewVersion(): CFWUpdater::CheckNewerVersion() returned true!")
                      : QStringLiteral("CDlgUpdater::DoCheckNewVersion(): CFWUpdater::CheckNewerVersion() returned false!"));
        if (!self.post(platform::WindowMessage(WM_TVN_UPDATE_CHECK_DONE, found ? 1 : 0)))
            shared->busy = false; // the dialog is gone
    });
}

void CDlgUpdater::StartDownloadThread()
{
    std::shared_ptr<Shared> shared = m_shared;
    platform::WindowHandle self = m_self;
    const bool silent = m_silent;
    m_downloadThread.start([shared, self, silent](const platform::StopToken& stop) {
        // The thread's stop alone (the process's end stops it so) ends a wait for the dialog too.
        const std::stop_callback atStop(stop.stopToken(), [shared] { shared->pace.set(); });
        auto paced = [&] { return shared->pace.wait(platform::Clock::instance().timeout(kPaceWait)); };
        auto finish = [&](bool downloaded) {
            if (!self.post(platform::WindowMessage(WM_TVN_UPDATE_DOWNLOAD_DONE, downloaded ? 1 : 0)))
                shared->busy = false;
        };
        auto timedOut = [&] {
            if (stop.isStopping())
                return; // the dialog was closed: nothing more to tell it
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CDlgUpdater::DoDataDownload(): wait timed out!"));
            finish(false);
        };
        // Not silent: the modal check run must have ended and left the dialog.
        if (!silent && (!paced() || stop.isStopping()))
            return timedOut();
        if (!self.post(platform::WindowMessage(WM_TVN_UPDATE_DOWNLOAD_START))) {
            shared->busy = false;
            return;
        }
        // The dialog's modal download run has started.
        if (!paced() || stop.isStopping())
            return timedOut();
        if (shared->updater->DownloadNewerVersion()) {
            LogInfo(QStringLiteral("CDlgUpdater::DoDownloadNewVersion(): CFWUpdater::DownloadNewerVersion() finished!"));
            finish(true);
        } else {
            LogInfo(QStringLiteral(
                "CDlgUpdater::DoDownloadNewVersion(): CFWUpdater::DownloadNewerVersion() failed or cancelled!"));
            finish(false);
        }
    });
}

bool CDlgUpdater::event(QEvent* event)
{
    if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
        const platform::WindowMessage& m = message->message();
        switch (m.message) {
        case WM_TVN_UPDATE_CHECK_DONE:
            OnCheckFinish(m.wParam, m.lParam);
            return true;
        case WM_TVN_UPDATE_DOWNLOAD_START:
            OnDownloadStart();
            return true;
        case WM_TVN_UPDATE_DOWNLOAD_DONE:
            OnDownloadFinish(m.wParam);
            return true;
        default:
            break;
        }
    }
    if (event->type() == QEvent::Close && m_shared->busy) {
        // No close box: the dialog ends with its work (or is closed by the program).
        event->ignore();
        return true;
    }
    return CDlgModalNativeDialog::event(event);
}

void CDlgUpdater::OnCheckFinish(quintptr found, qintptr lParam)
{
    LogInfo(QStringLiteral("CDlgUpdater::OnCheckFinish() invoked with %1...").arg(found));
    m_checkThread.stop(kThreadWait);
    if (!m_shared->busy)
        return; // closed from outside meanwhile

    if (m_silent && found) {
        QWidget* mainFrame = m_host ? m_host->GetMainFrame() : nullptr;
        if (!mainFrame) {
            // No application to update: the check ends here.
            m_shared->busy = false;
            SetPhase(Idle);
            return;
        }
        QWidget* active = m_host->GetActiveWindow();
        if (m_host->IsTransferInProgress() || (active && active != mainFrame)) {
            // Ask once the user is idle in the main frame.
            m_keptFound = found;
            m_keptLParam = lParam;
            SetPhase(WaitingForIdle);
            m_idleTimer.start(platform::Clock::instance().timeout(kIdleRetry));
            return;
        }
    }

    EndPhase(found ? IDOK : IDCANCEL);
    if (!found) {
        // A folder the update may not use is told by the silent check too: nothing
        // else would say why no update ever comes.
        if (m_silent && m_shared->updater->GetRefusal() == CFWUpdater::Refusal::Folder)
            ShowMessage(m_host ? m_host->GetMainFrame() : m_owner.data(), InstallFailureText(*m_shared->updater),
                        MessageKind::Warning);
        m_shared->busy = false;
        if (m_silent)
            SetPhase(Idle);
        return;
    }

    SetPhase(Asking);
    QWidget* owner = m_owner;
    if (m_silent && m_host) {
        QWidget* active = m_host->GetActiveWindow();
        owner = active ? active : m_host->GetMainFrame();
    }
    QString question = m_shared->updater->GetConfirmMessage();
    if (question.isEmpty())
        question = ProductText(IDS_CONFIRM_UPDATE);
    const bool agreed = ShowMessage(owner, question, MessageKind::Question) == IDYES;
    if (!agreed || !PrepareForUpdate()) {
        if (!agreed)
            LogInfo(QStringLiteral("CDlgUpdater::OnCheckFinish(): update not confirmed!"));
        m_shared->busy = false;
        if (!m_silent)
            EndPhase(IDCANCEL);
        else
            SetPhase(Idle);
        return;
    }
    m_shared->pace.reset();
    StartDownloadThread();
}

void CDlgUpdater::reject()
{
    // No Cancel button: Escape does not end the dialog while it works.
    if (!m_shared->busy)
        CDlgModalNativeDialog::reject();
}

void CDlgUpdater::OnIdleTimer()
{
    platform::postMessage(this, platform::WindowMessage(WM_TVN_UPDATE_CHECK_DONE, m_keptFound, m_keptLParam));
}

bool CDlgUpdater::PrepareForUpdate()
{
    SetPhase(Preparing);
    if (!m_host)
        return false;
    QWidget* owner = m_silent ? m_host->GetMainFrame() : m_owner.data();
    if (m_host->IsTransferInProgress()) {
        ShowMessage(owner, AppStrings::text(IDS_TRANSFER_RUNNING), MessageKind::Information);
        return false;
    }
    if (!m_silent && m_owner)
        m_host->SetMainFrame(m_owner);
    m_host->CloseOtherFrames();
    if (m_silent) {
        // A dialog open over the main frame ends itself on WM_TVN_MODAL_DIALOG_CLOSE;
        // any other window in the way is closed.
        QWidget* active = m_host->GetActiveWindow();
        if (active && active != m_host->GetMainFrame()) {
            platform::MessageEvent closeDialog(platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 3));
            QCoreApplication::sendEvent(active, &closeDialog);
            QCoreApplication::processEvents();
            active = m_host->GetActiveWindow();
            if (active && active != m_host->GetMainFrame()) {
                if (auto* dialog = qobject_cast<QDialog*>(active))
                    dialog->reject();
                else
                    active->close();
                QCoreApplication::processEvents();
            }
        }
    }
    m_owner = m_host->GetMainFrame();
    return true;
}

void CDlgUpdater::OnDownloadStart()
{
    LogInfo(QStringLiteral("CDlgUpdater::OnDownloadStart() invoked..."));
    if (!m_shared->busy)
        return; // closed from outside meanwhile
    hide();
    m_phaseEnded = false;
    m_message->setText(ProductText(IDS_DOWNLOADING));
    m_progress->setValue(0);
    SetPhase(Downloading);
    QCoreApplication::processEvents();
    // The download thread goes on once the modal run is under way, so its answer
    // can only arrive inside it.
    std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(this, [shared] { shared->pace.set(); }, Qt::QueuedConnection);
    const int result = RunModal();
    if (result == IDOK) {
        LogInfo(QStringLiteral("CDlgUpdater::OnDownloadStart(): CDlgUpdater::DoModal() returned IDOK!"));
        LogInfo(QStringLiteral("CDlgUpdater::OnDownloadStart(): update process started. exiting..."));
        SetPhase(Ending);
        if (m_host)
            m_host->CloseFramesForUpdate();
    } else {
        SetPhase(Idle);
    }
    m_shared->busy = false;
}

void CDlgUpdater::OnDownloadFinish(quintptr downloaded)
{
    LogInfo(QStringLiteral("CDlgUpdater::OnDownloadFinish() invoked with %1...").arg(downloaded));
    m_downloadThread.stop(kThreadWait);
    if (!m_shared->busy)
        return; // closed from outside meanwhile: nothing is installed
    // A box is told over the main frame once the download dialog has ended: the
    // dialog has no parent, and a window manager may keep the focus on such a modal
    // dialog while Qt passes it on to the box over it, back and forth without end.
    if (!downloaded) {
        // Want of room is the user's to mend, and an update being installed the
        // user's to wait for; other failures end silently.
        const QString noRoom = m_shared->updater->GetNoRoomReason();
        EndPhase(IDCANCEL);
        if (!noRoom.isEmpty())
            ShowMessage(m_owner, ProductText(IDS_NOT_DOWNLOADED) + QLatin1Char('\n') + noRoom, MessageKind::Error);
        else if (m_shared->updater->FoundUpdateBeingInstalled())
            ShowMessage(m_owner, ProductText(IDS_UPDATE_BEING_INSTALLED), MessageKind::Information);
        return;
    }
    SetPhase(Installing);
    if (!m_shared->updater->InstallNewerVersion()) {
        EndPhase(IDCANCEL);
        ShowMessage(m_owner, InstallFailureText(*m_shared->updater), MessageKind::Error);
        return;
    }
    EndPhase(IDOK);
}

qintptr CDlgUpdater::OnModalDialogClose(quintptr result, qintptr lParam)
{
    LogInfo(QStringLiteral("CDlgUpdater::OnModalDialogClose() invoked..."));
    m_shared->busy = false;
    m_idleTimer.stop();
    // Whatever runs ends at its next wait; the threads are not waited for.
    m_shared->updater->Abort();
    m_checkThread.requestStop();
    m_downloadThread.requestStop();
    m_shared->pace.set();
    m_phaseEnded = true;
    m_phaseResult = int(result);
    SetPhase(Idle);
    if (m_inModal)
        return CDlgModalNativeDialog::OnModalDialogClose(result, lParam);
    hide();
    return 0;
}
