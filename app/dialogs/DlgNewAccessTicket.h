#pragma once

#include "app/dialogs/DlgNewItem.h"

// An access ticket another user published: a title, the ticket's address (its
// full URL or the bare access code) and its password, accepted when the Theater
// API grants a token for the code and password.
class CDlgNewAccessTicket : public CDlgNewItem {
    Q_OBJECT
public:
    static constexpr int IDD = 413;
    static constexpr int IDS_WRONG_PASSWORD = 275;
    static constexpr int IDS_WRONG_TICKET = 276;
    // The ticket could not be checked for what its request met on this computer.
    static constexpr int TEXT_CHECK_FAILED_HERE = 9623;

    CDlgNewAccessTicket(QWidget* parent, CTvnNodeList* nodes, int mode = MODE_CREATE,
                        std::shared_ptr<CTvnNode> edited = {}, CommandPoster postAppCommand = {});
    ~CDlgNewAccessTicket() override;

    QLineEdit* TitleInput() const { return m_title; }
    QLineEdit* AddressInput() const { return m_address; }
    QLineEdit* PasswordInput() const { return m_password; }
    const QString& GetAccessCode() const { return m_accessCode; }

    // The access code of an address: an http or https URL counts by its path; the
    // code is the text after the last '/', or the whole text without one.
    static QString AccessCodeFromAddress(const QString& address);
    // The message for a refused verification status (401: 275, else 276).
    static int MessageForStatus(int status);

    int OnButtonSave() override;

protected:
    int RequiredInputAlert() const override;

private:
    QLineEdit* m_title = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_password = nullptr;
    QString m_accessCode;
};
