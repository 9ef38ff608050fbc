#pragma once

#include "app/dialogs/DlgNewItem.h"

// The online-disk account: e-mail and password, accepted when the Disk web API
// answers the check of the root folder with 200. Create mode adds the account's
// node (titled by the e-mail, made unique); edit mode gives the edited node the
// checked password and, through the login changer, a changed e-mail.
class CDlgNewNode : public CDlgNewItem {
    Q_OBJECT
public:
    static constexpr int IDD = 140;
    // The account could not be checked for what its request met on this computer.
    static constexpr int TEXT_CHECK_FAILED_HERE = 9620;

    CDlgNewNode(QWidget* parent, CTvnNodeList* nodes, int mode = MODE_CREATE, std::shared_ptr<CTvnNode> edited = {},
                CommandPoster postAppCommand = {});
    ~CDlgNewNode() override;

    // The e-mail and password inputs (tests and the view fill them).
    QLineEdit* EmailInput() const { return m_email; }
    QLineEdit* PasswordInput() const { return m_password; }
    const QString& GetTitle() const { return m_title; }

    // Gives a node a new login (the node-list view's ChangeNodeLogin); edit mode
    // calls it when the e-mail changed.
    using LoginChanger = std::function<bool(const std::shared_ptr<CTvnNode>&, const QString&)>;
    void SetLoginChanger(LoginChanger changer) { m_changeLogin = std::move(changer); }

    // True when the text may be an account name or password: not empty, and
    // neither its first nor its last character a blank (blanks inside are fine).
    static bool PassesBlankCheck(const QString& text);

    int OnButtonSave() override;
    void showForgotPassword(const QString& visible) override;

protected:
    int RequiredInputAlert() const override;

private:
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QString m_nodeName;
    QString m_title;
    LoginChanger m_changeLogin;
};
