#pragma once

#include "app/dialogs/TvnComnManagerDialog.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CDlgPropertyChildlen;
class CTvnComnAction;
class CTvnNode;
class CTvnShellSettings;
class CTvnSyncManager;
class QDialog;
class QLabel;
class QPushButton;
class QTabWidget;

// Messages of the property dialogs (their numbers are the design's).
inline constexpr uint WM_TVN_PROPERTY_ACTION_DONE = platform::WM_APP + 470;   // wParam: the batch's last result
inline constexpr uint WM_TVN_PROPERTY_DIALOG_CLOSED = platform::WM_APP + 473; // payload: the dialog's key (QString)

// What a property dialog needs of the explorer frame that opened it. GUI thread.
class IPropertyDialogHost {
public:
    // The frame's window: it hears WM_TVN_PROPERTY_DIALOG_CLOSED and ID_TVN_REFRESH.
    virtual QObject* PropertyFrameWindow() = 0;
    virtual bool IsTransferInProgress() = 0;
    virtual bool IsSyncInProgress() = 0;
    virtual CTvnSyncManager* GetSyncManager() = 0;
    // The node-list view's login change (the title follows a title equal to the login).
    virtual bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login) = 0;
    // Queues a storage check of the node; every frame hears the figures.
    virtual void UpdateTvnNodeStorageSize(const QString& nodeTitle) = 0;
    // Drops the application's pending online checks and aborts the running one.
    virtual bool CancelPendingOnlineChecks() = 0;
    // The node's Sync link follows its local sync folder (when it has a link).
    virtual void UpdateSyncFolderLink(const std::shared_ptr<CTvnNode>& node) = 0;

protected:
    ~IPropertyDialogHost() = default;
};

// The base of the property dialogs: a modeless tabbed dialog on the dialog base
// with its own file-system service and action manager. The pages load in the
// background and edit settings; every change that needs the server runs as an
// action on the dialog's manager, whose result (WM_TVN_PROPERTY_ACTION_DONE) is
// reported in a message box, after which the pages reload. Cancel (and OK after
// its change) closes the dialog once it is idle: while an operation or a page's
// loader runs it only hides, and finishes closing when the last one ends, by
// telling its frame (WM_TVN_PROPERTY_DIALOG_CLOSED with its key).
class CDlgProperty : public CTvnComnManagerDialog {
    Q_OBJECT
public:
    static constexpr int DIALOG_ID = 336;
    // The operation whose result the dialog waits for.
    enum Pending : int {
        PENDING_NONE = 0,
        PENDING_DECLINED = 1, // the user declined a confirmation; nothing was sent
        PENDING_ACCOUNT_NAME = 2,
        PENDING_PASSWORD = 3,
        PENDING_PLAN = 4,
        PENDING_CONFIG = 5,
        PENDING_HISTORY_SAVE = 6,
        PENDING_HISTORY_REWIND = 7,
        PENDING_HISTORY_DELETE = 8,
        PENDING_HISTORY_DELETE_ALL = 9,
        PENDING_TICKET_DELETE = 10,
    };
    // Message box buttons, icons and answers.
    enum Buttons : int { BUTTONS_OK = 0, BUTTONS_YES_NO = 1, BUTTONS_YES_NO_CANCEL = 2, BUTTONS_OK_CANCEL = 3 };
    enum Icon : int { ICON_INFORMATION = 0, ICON_ERROR = 1, ICON_EXCLAMATION = 2, ICON_QUESTION = 3 };
    enum Answer : int { ANSWER_OK = 1, ANSWER_CANCEL = 2, ANSWER_YES = 6, ANSWER_NO = 7 };

    ~CDlgProperty() override;

    // Creates the pages and shows the dialog (the frame's call after making it).
    void Open();
    const QString& Key() const { return m_key; }
    const std::shared_ptr<CTvnNode>& Node() const { return m_node; }
    IPropertyDialogHost* Host() const { return m_host; }
    // The host's settings (client options), or null.
    CTvnShellSettings* Settings() const;
    bool IsClosing() const { return m_closing; }
    int PendingOperation() const { return m_pending; }

    // ---- decisions ----
    // The message of a finished operation: a string number (0: none; -1: the
    // literal refused-password text) and whether it reports success.
    struct Report {
        int textId = 0;
        bool success = false;
    };
    static Report ReportOf(int pending, int successCount, int lastResult);
    // The text of a report (string 1000 takes the success count).
    static QString ReportText(const Report& report, int successCount);

    // ---- what the pages call ----
    // Closes the dialog once no operation and no loader runs (hides meanwhile).
    void CloseWhenIdle();
    // Shows the selected tab's page (after an operation of the plan or config kind).
    void ShowCurrentPage();
    // Every page loads again (a successful operation; the frame raising the dialog).
    void ReloadPages();
    void SetApplyEnabled(bool enabled);
    // Runs a modal child (at most one recorded); returns its result. A child ended
    // by the program (8) is deleted and cleared. With `deleteAfter` the child is
    // deleted after it ended.
    int DoModalChild(QPointer<QDialog>& child, bool deleteAfter);
    QDialog* OpenChild() const { return m_child.data(); }
    // Queues `action` on the dialog's manager (silent unless `showProgress`) and
    // waits for its report as `pending`.
    void QueueAction(CTvnComnAction* action, int pending, bool showProgress = false);
    // A change made here and now (no server): reported at once as a success.
    void ReportLocalChange(int pending);
    // A declined confirmation: nothing sent, no message, the pages reload.
    void ReportDeclined();
    // A message box captioned with the dialog's caption; returns an Answer.
    int Ask(const QString& text, int buttons, int icon);
    int Ask(int textId, int buttons, int icon);
    // The controls of an operation: the current page, the tabs, OK, Cancel (and Apply).
    void EnableOperationControls(bool enable, bool withApply = false);

    // ---- test seams ----
    // Answers the message boxes (text, buttons, icon) -> Answer.
    void SetAskHook(std::function<int(const QString&, int, int)> hook) { m_askHook = std::move(hook); }
    // Runs the modal children in place of exec() (the child, already made).
    void SetChildHook(std::function<int(QDialog*)> hook) { m_childHook = std::move(hook); }

    QTabWidget* Tabs() const { return m_tabs; }
    CDlgPropertyChildlen* Page(int index) const;
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ChangePasswordButton() const { return m_changePassword; }
    QPushButton* ChangeAccountButton() const { return m_changeAccount; }

    void OnApply();
    void OnOK();

    // ---- the manager's reports (engine thread) ----
    void OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*) override;
    void OnAsyncOperationStart(CTvnComnManager* manager) override;
    void OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra) override;

public slots:
    void reject() override { CloseWhenIdle(); }

protected:
    CDlgProperty(const QString& key, std::shared_ptr<CTvnNode> node, QWidget* parentFrame, IPropertyDialogHost* host,
                 ITvnShellCoreClientInterface* client);

    // Makes the pages (AddPage for each); returns their count.
    virtual int CreatePages() = 0;
    void AddPage(CDlgPropertyChildlen* page, const QString& title);
    // The result of the pending operation: the report, its extra steps, the reload.
    virtual void OnActionDone(int lastResult);
    // Extra steps of a subclass on a finished operation (before the message).
    virtual void OnOperationFinished(int /*pending*/, bool /*success*/) {}
    bool OnMessage(platform::WindowMessage& message) override;
    void closeEvent(QCloseEvent* event) override;

    // The header: an icon, the name and (for nodes) the account.
    QLabel* m_icon = nullptr;
    QLabel* m_nameCaption = nullptr;    // 1102
    QLabel* m_accountCaption = nullptr; // 1103
    QLabel* m_name = nullptr;           // 1104
    QLabel* m_account = nullptr;        // 1105
    QPushButton* m_changePassword = nullptr; // 1106
    QPushButton* m_changeAccount = nullptr;  // 1107
    std::shared_ptr<CTvnNode> m_node;
    IPropertyDialogHost* m_host;
    int m_pending = PENDING_NONE;
    QString m_newAccountName;
    QString m_newPassword;

private:
    void onTabChanged(int index);

    QString m_key;
    QTabWidget* m_tabs = nullptr;
    std::vector<CDlgPropertyChildlen*> m_pages;
    QPointer<QDialog> m_child;
    int m_currentPage = 0;
    std::atomic<int> m_successCount{0};
    bool m_closing = false;
    bool m_closed = false;
    bool m_switchingTab = false;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    std::function<int(const QString&, int, int)> m_askHook;
    std::function<int(QDialog*)> m_childHook;
};
