#pragma once

#include "app/dialogs/TvnComnManagerDialog.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>

class CTvnNode;
class CTvnTicket;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QUrl;

// A publishing dialog's action finished: wParam 1 success, 0 failure.
inline constexpr uint WM_TVN_TICKET_ACTION_DONE = platform::WM_APP + 450;

// Creates an access ticket for a remote file or folder, shows an existing one and
// changes its password, limits and permission, and hands its URL on (clipboard,
// e-mail, a status message). Two modes: edit (inputs) and view (the ticket's
// values, the URL buttons). The server work runs as ticket actions on the dialog's
// own manager; results come back as WM_TVN_TICKET_ACTION_DONE. Passwords are typed
// into masked inputs, shown only as a mask and never logged.
//
// The subclasses fix what differs: CDlgPublishFileTicket (a download-count limit,
// password optional) and CDlgPublishFolderTicket (a permission, password required
// when creating).
class CDlgPublishTicket : public CTvnComnManagerDialog {
    Q_OBJECT
public:
    static constexpr int DIALOG_ID = 298;
    // What password inputs show for a ticket that has a password.
    static const QString PasswordMask;

    ~CDlgPublishTicket() override;

    bool IsEditMode() const { return m_editMode; }
    bool TicketExists() const { return !m_url.isEmpty(); }
    const std::shared_ptr<CTvnTicket>& Ticket() const { return m_ticket; }
    QString StatusText() const;
    QString AccessUrl() const { return m_url; }

    // ---- decisions ----
    struct PasswordCheck {
        bool accepted = false;
        QString value;      // what the password member becomes
        int errorId = 0;    // the message of a refusal
        bool showMask = false; // the input shows the mask again
    };
    // The password rules: the mask keeps the password, at most 12 letters and
    // digits (A-Z, a-z, 0-9), empty allowed.
    static PasswordCheck CheckPasswordText(const QString& text, bool ticketHasPassword);
    struct LimitEdit {
        QString text;         // the box's new text
        int caret = -1;       // where the caret goes (-1: where it was)
        int errorId = 0;      // 972 when characters were removed
        bool selectNoLimit = false;
    };
    // The limit box after an edit: only digits; three or more digits other than
    // "100" become 100 at most, without leading zeros; a value of 0 selects "No Limit".
    static LimitEdit CleanLimitText(const QString& text);
    // The limit as a number: "No Limit", blank and text without a leading number are 0.
    static int LimitNumber(const QString& text);
    // The mail link: the URL goes into the body as an encoded query value.
    static QUrl MailtoUrl(const QString& accessUrl);
    // The status link on `host` (scheme and host): "/home/?status=" and the encoded text.
    static QString StatusUrl(const QString& host, const QString& accessUrl);
    // The date the picker starts from when the ticket has none: 14 days ahead.
    static QDate DefaultExpiry(const QDate& today) { return today.addDays(14); }
    // Reads an expiry as the service stores it ("yyyy/MM/dd", also '-' or '.').
    static QDate ParseExpiry(const QString& text);

    // Where messages go (a box by default); tests record them. The icon: 0 error,
    // 1 warning.
    using MessageSink = std::function<void(int textId, int icon)>;
    void SetMessageSink(MessageSink sink) { m_sink = std::move(sink); }
    // Opens the mail and status links (the desktop by default).
    void SetUrlOpener(std::function<bool(const QUrl&)> open) { m_open = std::move(open); }

    // ---- the controls (tests drive them) ----
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* ConfirmEdit() const { return m_confirmEdit; }
    QComboBox* LimitBox() const { return m_limitBox; }
    QComboBox* PermissionBox() const { return m_permissionBox; }
    QCheckBox* ExpiryCheck() const { return m_expiryCheck; }
    QDateEdit* ExpiryEdit() const { return m_expiryEdit; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CopyButton() const { return m_copy; }
    QPushButton* MailButton() const { return m_mail; }
    QPushButton* StatusButton() const { return m_status; }
    QLineEdit* UrlEdit() const { return m_urlEdit; }
    QPushButton* CloseButton() const { return m_close; }
    QLabel* ShownPassword() const { return m_shownPassword; }
    QLabel* ShownLimit() const { return m_shownLimit; }
    QLabel* ShownExpiry() const { return m_shownExpiry; }

    // The buttons' commands.
    void OnOK();
    void OnCopyUrl();
    void OnSendMail();
    void OnShareStatus();
    // The password checks run when an input loses the focus.
    bool CheckPassword(QLineEdit* edit, QString& member);

public slots:
    void accept() override { OnOK(); }
    void reject() override;

protected:
    // A new ticket for `remotePath` on `node`, or an existing ticket (view mode).
    CDlgPublishTicket(const QString& remotePath, std::shared_ptr<CTvnNode> node, QWidget* parent,
                      ITvnShellCoreClientInterface* client);
    CDlgPublishTicket(std::shared_ptr<CTvnTicket> ticket, std::shared_ptr<CTvnNode> node, QWidget* parent,
                      ITvnShellCoreClientInterface* client);

    // What the subclasses decide.
    virtual void InitKindControls() = 0;
    virtual bool CheckInput();
    virtual void UpdateModeLayout();
    virtual int GetFileFolderFlag() const = 0;

    bool OnInitDialog() override;
    bool OnMessage(platform::WindowMessage& message) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionAborted(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionError(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*) override;

    void ShowMessage(int textId, int icon);
    void LoadTicketFields();
    // The controls from the members (limit, permission, expiry).
    void FillControls();
    void SetExpiryPicker();
    bool TicketHasPassword() const;
    // The password a creation sends: the typed one, or after a failed creation
    // whose inputs still show the mask, the one typed the first time.
    QString EffectivePassword() const;
    void SetRowVisible(QLabel* label, QWidget* input, bool visible);
    // The kind word ("File" or "Folder") of the captions and labels.
    QString KindWord() const;

    // Members, as the design has them.
    QString m_path;
    QString m_url;
    QString m_password;
    QString m_confirm;
    QString m_limitText;
    QString m_expiry;
    int m_permission = 0;
    bool m_editMode = true;
    std::shared_ptr<CTvnTicket> m_ticket;
    std::shared_ptr<CTvnNode> m_node;
    // The record an action is working on: a changed copy of the ticket (modify) or
    // the new one (create).
    std::shared_ptr<CTvnTicket> m_pending;
    bool m_checkingPassword = false;

    // Controls.
    QGridLayout* m_grid = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLabel* m_shownPassword = nullptr;
    QLabel* m_confirmLabel = nullptr;
    QLineEdit* m_confirmEdit = nullptr;
    QLabel* m_limitLabel = nullptr;
    QComboBox* m_limitBox = nullptr;
    QComboBox* m_permissionBox = nullptr;
    QLabel* m_shownLimit = nullptr;
    QLabel* m_expiryLabel = nullptr;
    QCheckBox* m_expiryCheck = nullptr;
    QDateEdit* m_expiryEdit = nullptr;
    QWidget* m_expiryRow = nullptr;
    QLabel* m_shownExpiry = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_urlRowLabel = nullptr;
    QLineEdit* m_urlEdit = nullptr; // the ticket's URL, read-only and selectable
    QLabel* m_urlLabel = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_mail = nullptr;
    QPushButton* m_status = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_close = nullptr;
    QString m_statusText;
    MessageSink m_sink;
    std::function<bool(const QUrl&)> m_open;

private:
    void build();
    void setButtonsEnabled(bool enabled);
    void onLimitEdited(const QString& text);
};
