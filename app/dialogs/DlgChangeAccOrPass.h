#pragma once

#include "core/windows/DlgModalNativeDialog.h"

#include <QPointer>
#include <QString>

#include <functional>

class CTvnNode;
class QLabel;
class QLineEdit;

// The account dialog of a node's login. This program uses its re-login mode
// (MODE_RELOGIN): after the service refused the node's login, the user gives the
// account name and the password (twice) again. The dialog checks the input and
// hands the texts back; it changes nothing itself.
class CDlgChangeAccOrPass : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    static constexpr int MODE_RELOGIN = 2;
    // The command the "Forgot Password?" link posts to the main window.
    static constexpr int ID_RESET_PASSWORD = 33111;

    // `node` is not owned and must outlive the dialog. `mainWindow` receives the
    // reset-password command (may be null).
    CDlgChangeAccOrPass(CTvnNode* node, QWidget* parent, int mode = MODE_RELOGIN, QObject* mainWindow = nullptr);
    ~CDlgChangeAccOrPass() override;

    // After exec() returned IDOK.
    QString GetPassword() const { return m_password; }
    QString GetAccountName() const { return m_accountName; }

    // The rule an input breaks, as a string number (0: none). `nodeLogin` is the
    // node's login.
    struct Check {
        int textId = 0;
    };
    static Check Validate(int mode, const QString& first, const QString& second, const QString& third);
    // True when the text starts or ends with a blank (blanks inside are allowed).
    static bool FailsBlankCheck(const QString& text);

    // Where the rule messages go (a message box by default; tests record them).
    void SetMessageSink(std::function<void(int textId, const QString& caption)> sink) { m_sink = std::move(sink); }

    QLineEdit* Input(int row) const;
    QLabel* ResetLink() const { return m_link; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRule(int textId);

    CTvnNode* m_node;
    int m_mode;
    QPointer<QObject> m_mainWindow;
    QLineEdit* m_inputs[3] = {};
    QLabel* m_link = nullptr;
    QString m_password;
    QString m_accountName;
    std::function<void(int, const QString&)> m_sink;
};
