#pragma once

#include "core/actions/TvnComnAction.h"
#include "core/actions/TvnComnProgressAction.h"
#include "core/actions/XZip.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class CTvnComnProgressDlg;

// The transfers a backup needs, on the node the archive lives on. The actions
// own one; it is aborted with them. Without one given, the actions make
// their own on the file transfer service (CTvnBackupTransferService); tests script
// them.
class VELMORA_CORE_EXPORT ITvnBackupTransfer {
public:
    virtual ~ITvnBackupTransfer() = default;
    // Transfer results (200 success, 0 aborted, 401, -1/-2/-3 local open, read,
    // write errors, ...).
    virtual int Exist(const QString& remotePath, const CTvnNode* node) = 0;
    virtual int Upload(const QString& localPath, const QString& remotePath, const CTvnNode* node) = 0;
    virtual int Download(const QString& remotePath, const QString& localPath, const CTvnNode* node) = 0;
    // The remote file's length as the server states it (a length request).
    virtual int Length(const QString& remotePath, const CTvnNode* node, quint64& length) = 0;
    virtual void SetProgressDialog(CTvnComnProgressDlg* dialog) = 0;
    virtual void SetControlWindow(const platform::WindowHandle& window) = 0;
    virtual void Abort() = 0;
};

// What backup and restore share: the transfer they own (aborted with them), the
// computer the backups belong to and whether they are automatic ones.
class VELMORA_CORE_EXPORT CTvnComnBackupProgressAction : public CTvnComnProgressAction {
public:
    void Abort() override;

protected:
    CTvnComnBackupProgressAction(const QString& displayText, const QString& sourcePath, const CTvnNode* sourceNode,
                                 const QString& destinationPath, const CTvnNode* destinationNode,
                                 const QString& computerName, int automatic,
                                 std::unique_ptr<ITvnBackupTransfer> transfer);
    ~CTvnComnBackupProgressAction() override;

    // Logs the run's start as `className` and hands the progress window (and, for
    // uploads, the control window) on; false (with the ERROR line) when `node` is
    // not a device of the user's account.
    bool BeginRun(const char* className, const CTvnNode* node, bool reportToControlWindow);
    // The archive's folder on `node` (see TvnBackupArchive::BackupRemoteFolders).
    QStringList RemoteFolders(const CTvnNode* node) const;
    // The person's Stop, and the end of the thread the run began on (called on it):
    // asked from any thread.
    std::function<bool()> StopHeard() const;

    std::unique_ptr<ITvnBackupTransfer> m_transfer;
    QString m_computerName;
    int m_automatic;
};

// Backs up a local file or folder: one archive in the temporary folder, uploaded
// into the node's backup folder for this computer.
class VELMORA_CORE_EXPORT CTvnComnActionBackupCreate : public CTvnComnBackupProgressAction {
public:
    CTvnComnActionBackupCreate(const QString& computerName, const QString& displayText, const CTvnNode* node,
                               const QString& localSourcePath, int automatic,
                               std::unique_ptr<ITvnBackupTransfer> transfer = nullptr);
    ~CTvnComnActionBackupCreate() override;

    static QString ComposeArchiveFileName(QString& sourcePath, const QDateTime& time, const QString& tag);

    TvnCaResult RunMainAction() override;
};

// Restores a backup archive to where it came from or to another place.
class VELMORA_CORE_EXPORT CTvnComnActionBackupRestore : public CTvnComnBackupProgressAction {
public:
    // Made on the GUI thread: a file in use is asked about in a message box there.
    CTvnComnActionBackupRestore(const QString& computerName, const QString& displayText, const QString& archiveName,
                                const QString& restoreTarget, const CTvnNode* node, int automatic,
                                std::unique_ptr<ITvnBackupTransfer> transfer = nullptr);
    ~CTvnComnActionBackupRestore() override;

    static bool DecomposeArchiveFileName(const QString& archiveName, QString& sourcePath, QDateTime& time,
                                         QString& tag);

    // Replaces the message box (tests).
    void SetInUseQuestion(std::shared_ptr<IArchiveInUseQuestion> question) { m_question = std::move(question); }

    TvnCaResult RunMainAction() override;

    // What the person is told of a restore beyond its result (empty for anything else).
    struct Told {
        // Told instead of a failure's own words: the target's name taken, the folder
        // restored into gone or replaced, the restore records held by another process;
        // for a restore that ended well, a recorded mode that could not be set on the
        // item restored, or where the item lies when the folder it was restored into
        // was moved meanwhile.
        QString own;
        // Told after them, however the restore ended: the private folder of its copy
        // that it could not remove (TvnBackupArchive::FinishRestore).
        QString after;
    };
    static Told ToldOf(const CTvnComnAction* action);

private:
    QString m_restoreTarget;
    std::shared_ptr<IArchiveInUseQuestion> m_question;
    Told m_told;
};

// Deletes a backup archive from its node for good (not into the trash).
class VELMORA_CORE_EXPORT CTvnComnActionBackupDelete : public CTvnComnAction {
public:
    // `archivePath`: the remote archive's full path on `node`.
    CTvnComnActionBackupDelete(const QString& archivePath, const CTvnNode* node);
    ~CTvnComnActionBackupDelete() override;

    // 200 -> 0, 401 -> 10, anything else 3.
    TvnCaResult RunMainAction() override;
};
