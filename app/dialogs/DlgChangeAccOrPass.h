#pragma once

#include "core/windows/DlgModalNativeDialog.h"

#include <QPointer>
#include <QString>

#include <functional>

class CTvnNode;
class QLabel;
class QLineEdit;

// The account dialog of a node in its four modes: a new password (MODE_PASSWORD),
// a new account name (MODE_ACCOUNT_NAME), the login given again after the service
// refused it (MODE_RELOGIN), and the password confirmed before a configuration
// change (MODE_CONFIRM). It checks the input against the node's stored password and
// its own rules and hands the texts back; it sends nothing itself. Passwords are
// typed into masked inputs and never logged.
class CDlgChangeAccOrPass : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    enum Mode : int { MODE_PASSWORD = 0, MODE_ACCOUNT_NAME = 1, MODE_RELOGIN = 2, MODE_CONFIRM = 3 };
    // The command the "Forgot Password?" link posts to the main window.
    static constexpr int ID_RESET_PASSWORD = 33111;

    // `node` is not owned and must outlive the dialog. `mainWindow` receives the
    // reset-password command; null posts it to the parent's window (an explorer
    // frame passes it on to the application).
    CDlgChangeAccOrPass(CTvnNode* node, QWidget* parent, int mode = MODE_RELOGIN, QObject* mainWindow = nullptr);
    ~CDlgChangeAccOrPass() override;

    // After exec() returned IDOK (see Results).
    QString GetPassword() const { return m_password; }
    QString GetAccountName() const { return m_accountName; }

    // ---- decisions ----
    // What a mode shows: header, the three rows' labels (0: the row is hidden),
    // caption, and which inputs are masked.
    struct Layout {
        int header = 0;
        int labels[3] = {};
        int caption = 0;
        bool masked[3] = {};
    };
    static Layout LayoutOf(int mode);
    // The rule the input breaks, as a string number (0: none). `storedPassword` is
    // the node's password (unused in MODE_RELOGIN).
    struct Check {
        int textId = 0;
    };
    static Check Validate(int mode, const QString& storedPassword, const QString& first, const QString& second,
                          const QString& third);
    // True when the text starts or ends with a blank (blanks inside are allowed).
    static bool FailsBlankCheck(const QString& text);
    // The texts handed back on OK: (password, account name). `nodeLogin` stands in
    // for an empty account name in MODE_RELOGIN.
    static std::pair<QString, QString> Results(int mode, const QString& first, const QString& second,
                                               const QString& nodeLogin);

    // Where the rule messages go: a message box by default, captioned with the
    // dialog's caption (in MODE_CONFIRM with OK and Cancel); tests record them. The
    // sink answers IDOK or IDCANCEL.
    using MessageSink = std::function<int(int textId, const QString& caption, bool okCancel)>;
    void SetMessageSink(MessageSink sink) { m_sink = std::move(sink); }

    int Mode() const { return m_mode; }
    QLineEdit* Input(int row) const;
    QLabel* ResetLink() const { return m_link; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int showRule(int textId);

    CTvnNode* m_node;
    int m_mode;
    QPointer<QObject> m_mainWindow;
    QLineEdit* m_inputs[3] = {};
    QLabel* m_link = nullptr;
    bool m_linkPressed = false;
    QString m_password;
    QString m_accountName;
    MessageSink m_sink;
};
