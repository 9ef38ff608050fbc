#pragma once

#include "app/application/FWUpdater.h"
#include "core/windows/DlgModalNativeDialog.h"
#include "platform/Event.h"
#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <optional>
#include <memory>

class QLabel;
class QProgressBar;

// Posted by the update dialog's worker threads to the dialog.
inline constexpr uint WM_TVN_UPDATE_CHECK_DONE = platform::WM_APP + 500;     // wParam 1: an update is available
inline constexpr uint WM_TVN_UPDATE_DOWNLOAD_START = platform::WM_APP + 501; // wParam 0
inline constexpr uint WM_TVN_UPDATE_DOWNLOAD_DONE = platform::WM_APP + 502;  // wParam 1: the programs arrived

// What the update dialog needs of the application: its frames and transfers.
// All of it is called on the main thread.
class IUpdaterHost {
public:
    virtual ~IUpdaterHost();
    virtual bool IsTransferInProgress() const = 0;
    // The application's main frame; null when there is none.
    virtual QWidget* GetMainFrame() const = 0;
    // The active window (QApplication::activeWindow() unless told otherwise).
    virtual QWidget* GetActiveWindow() const;
    virtual void SetMainFrame(QWidget* frame) = 0;
    // Closes every top-level frame but the main one.
    virtual void CloseOtherFrames() = 0;
    // Under the frame-list lock: closes every other frame and posts WM_CLOSE to the
    // main frame, which ends the program.
    virtual void CloseFramesForUpdate() = 0;
};

// Dialog 143: checks for a newer release on a worker thread, asks the user,
// downloads the installer (and updater) with progress on a second thread and
// starts the installation. Silent (the start-up check) it stays invisible until
// there is something to ask, and asks only once the user is idle in the main
// frame. The dialog is a top-level window of its own (never a child of a frame,
// which could delete it under the application); its owner is only where it and
// its questions are shown.
class CDlgUpdater : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    // The phases, in the order they come.
    enum Phase { Idle, Checking, WaitingForIdle, Asking, Preparing, Downloading, Installing, Ending };
    Q_ENUM(Phase)

    static constexpr int kDialogId = 143;
    static constexpr int IDC_MESSAGE = 1009;
    static constexpr int IDC_PROGRESS = 1004;
    static constexpr int IDYES = 6;
    static constexpr int IDNO = 7;
    // Program strings.
    static constexpr int IDS_CONFIRM_UPDATE = 219;
    static constexpr int IDS_LAUNCH_FAILED = 220;
    static constexpr int IDS_UP_TO_DATE = 221;
    static constexpr int IDS_TRANSFER_RUNNING = 211;
    static constexpr int IDS_DOWNLOADING = 775;
    static constexpr int IDS_CHECKING = 776;
    static constexpr int IDS_CONNECTING = 14301;
    static constexpr int IDS_PROGRESS_NAME = 14302;
    static constexpr int IDS_NOT_DOWNLOADED = 14303;
    static constexpr int IDS_SIGNATURE_REFUSED = 14304;
    static constexpr int IDS_OTHER_RELEASE = 14305;
    static constexpr int IDS_NOT_INSTALLED = 14306;
    static constexpr int IDS_OLDER_RELEASE = 14307;
    static constexpr int IDS_UNORDERED_RELEASE = 14308;
    static constexpr int IDS_DAMAGED_PACKAGE = 14309;
    static constexpr int IDS_INSTALLED = 14310;
    static constexpr int IDS_UPDATER_ENDED = 14311;
    static constexpr int IDS_NOT_INSTALLED_NOT_STARTED = 14312;
    static constexpr int IDS_UPDATE_BEING_INSTALLED = 14313;
    static constexpr int IDS_UPDATE_NOT_STARTED = 14314;

    // `updater` null: a default one. `host` (not owned) may be null: no
    // application, so nothing is prepared or closed.
    CDlgUpdater(bool silent, QWidget* owner, IUpdaterHost* host, std::unique_ptr<CFWUpdater> updater = nullptr);
    ~CDlgUpdater() override;

    // Starts a check. Returns 1 when the dialog must stay (silent, or a download
    // is under way), 2 when it is busy or the check ended (3 when closed from outside).
    int RunUpdateCheck();
    bool IsBusy() const;
    Phase GetPhase() const { return m_phase; }
    QString GetMessageText() const;
    int GetProgressPosition() const;
    // Tests: the threads' stop alone, as the process's end stops them; whether one runs.
    void RequestThreadStopsForTesting()
    {
        m_checkThread.requestStop();
        m_downloadThread.requestStop();
    }
    bool ThreadsRunningForTesting() const { return m_checkThread.isRunning() || m_downloadThread.isRunning(); }

    enum class MessageKind { Question, Information, Warning, Error };

    // The error box's text when the downloaded update was not started: refused for
    // its signature, as another release than the one offered, as older than this
    // one or not to be ordered against it, as damaged, for an update being
    // installed, for a folder it may not use or its record not left (with the
    // updater's words); or not started. A check refused for a folder is told with
    // the same text, silent or not.
    static QString InstallFailureText(const CFWUpdater& updater);
    // What the program tells once at its start of the last update: that it was
    // installed (information), or that it was not and why (a warning), and that
    // this version was started again only when the updater started it.
    struct OutcomeMessage {
        QString text;
        MessageKind kind;
    };
    static OutcomeMessage OutcomeMessageOf(const CFWUpdater::UpdateOutcome& outcome);
    // Why an update was not installed: the updater's reason as it gave it, or this
    // program's own when it gave none, in the language of `locale` (default: the
    // user's).
    static QString NotInstalledReason(const CFWUpdater::UpdateOutcome& outcome,
                                      const std::optional<QLocale>& locale = std::nullopt);

signals:
    void phaseChanged(CDlgUpdater::Phase phase);

protected:
    // Shows a message box with the product name as caption: Yes/No for a question
    // (IDYES or IDNO), OK otherwise. Tests answer it themselves.
    virtual int ShowMessage(QWidget* owner, const QString& text, MessageKind kind);
    // Also aborts a running check or download and leaves its threads behind.
    qintptr OnModalDialogClose(quintptr result, qintptr lParam) override;
    bool event(QEvent* event) override;

public slots:
    void reject() override;

private:
    // What the worker threads share with the dialog; they hold it, so it outlives
    // a dialog closed under them.
    struct Shared {
        std::shared_ptr<CFWUpdater> updater;
        platform::Event pace{platform::Event::AutoReset};
        std::atomic<bool> busy{false};
        std::atomic<bool> found{false};
    };

    void OnCheckFinish(quintptr found, qintptr lParam);
    void OnDownloadStart();
    void OnDownloadFinish(quintptr downloaded);
    void OnIdleTimer();
    bool PrepareForUpdate();
    void StartCheckThread();
    void StartDownloadThread();
    void SetPhase(Phase phase);
    // Ends the current modal run, or remembers the result when none runs yet.
    void EndPhase(int result);
    int RunModal();
    void PlaceOverOwner();
    static QString ProductText(int id);

    const bool m_silent;
    QPointer<QWidget> m_owner;
    IUpdaterHost* m_host;
    std::shared_ptr<Shared> m_shared;
    platform::WindowHandle m_self;
    platform::StoppableThread m_checkThread{QStringLiteral("CDlgUpdater::DoCheckNewVersion")};
    platform::StoppableThread m_downloadThread{QStringLiteral("CDlgUpdater::DoDataDownload")};
    QLabel* m_message = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_idleTimer;
    quintptr m_keptFound = 0;
    qintptr m_keptLParam = 0;
    Phase m_phase = Idle;
    bool m_inModal = false;
    bool m_phaseEnded = false;
    int m_phaseResult = 0;
};
