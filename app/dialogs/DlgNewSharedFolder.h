#pragma once

#include "app/dialogs/DlgNewItem.h"

#include <QStringList>

// A shared folder on a WebDAV server reached through the service: the address
// "node/folder", the login and the password. The server's base address comes
// from the service's redirect for the address (or the default shared-folder
// host); the folder must then answer a WebDAV existence test with these
// credentials, on the base's own port or, without one, on WebDavPort and then
// WebDavAltPort.
class CDlgNewSharedFolder : public CDlgNewItem {
    Q_OBJECT
public:
    static constexpr int IDD = 142;
    static constexpr int IDS_ACCESS_FAILED = 217;
    // The folder could not be checked for what its request met on this computer.
    static constexpr int TEXT_CHECK_FAILED_HERE = 9621;

    CDlgNewSharedFolder(QWidget* parent, CTvnNodeList* nodes, int mode = MODE_CREATE,
                        std::shared_ptr<CTvnNode> edited = {}, CommandPoster postAppCommand = {});
    ~CDlgNewSharedFolder() override;

    QLineEdit* AddressInput() const { return m_address; }
    QLineEdit* LoginInput() const { return m_login; }
    QLineEdit* PasswordInput() const { return m_password; }
    const QString& GetNodeName() const { return m_nodeName; }
    const QString& GetPath() const { return m_path; }
    const QString& GetTitle() const { return m_title; }

    // "node/folder" -> node "node", path "/folder/" (a '/' is added at the end when
    // missing). False when the node name or the path is empty.
    static bool SplitAddress(const QString& address, QString& nodeName, QString& path);
    // The redirect lookup's address: http on the server API host, port 80.
    static QString RedirectLookupUrl(const QString& nodeName, const QString& path);
    // The server's base address for the folder: the redirect's target, else the
    // default shared-folder host; empty when the lookup ended at the stop.
    static QString LookUpBaseAddress(const QString& nodeName, const QString& path);

    // The existence tests of the folder on `base`: 200 with the base address to
    // store, else the last status; `tried` gets every URL asked, in order. A test
    // that ended at the stop is the last.
    struct Verification {
        int status = 0;
        QString baseAddress;
        QStringList tried;
        platform::LocalFailure localFailure; // the last request's, on this computer
    };
    static Verification VerifyFolder(const QString& base, const QString& nodeName, const QString& path,
                                     const QString& login, const QString& password);

    int OnButtonSave() override;

protected:
    int RequiredInputAlert() const override;

private:
    QLineEdit* m_address = nullptr;
    QLineEdit* m_login = nullptr;
    QLineEdit* m_password = nullptr;
    QString m_nodeName;
    QString m_path;
    QString m_title;
};
