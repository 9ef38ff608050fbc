#pragma once

#include "core/actions/TvnComnProgressAction.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>

class CTvnDownloadFolders;
class CTvnFileMonitor;
class CTvnFileTransferService;

namespace platform {
class Event;
}

// Downloads one remote file (destination path and node) to a local file (source
// path): to a chosen path, or, with an empty local path, into the private temporary
// folder under the remote file's name (a unique variant when taken). Afterwards it
// may open the copy (0x01), clear its read-only mark and open it (0x02), open it
// under the opened-file monitor's watch (0x04), and delete the remote file (0x10).
//
// Remote names never leave the local folder: '/', '\' and the other characters a
// file name cannot hold become '_', control characters too, and "", "." and ".."
// are refused (3). The local copy is replaced only by a whole download (the
// transfer writes a partial file beside it and renames it over the copy).
class VELMORA_CORE_EXPORT CTvnComnActionDownload : public CTvnComnProgressAction {
public:
    // `replace`: an existing local file of the target name may be replaced (it is,
    // once the download is whole); a folder there ends the action with 3.
    CTvnComnActionDownload(const QString& displayText, const QString& localPath, const QString& remotePath,
                           const CTvnNode* node, int replace);
    // The file `localPath` of a download's tree: written into its folder there,
    // held level by level. A level found to be a link or another folder, before
    // the download or once it is whole, is refused: the action then succeeds, so
    // that the rest of the batch goes on, names the level (RefusedFolder) for the
    // person to be told, and keeps the remote file.
    CTvnComnActionDownload(std::shared_ptr<CTvnDownloadFolders> folders, const QString& displayText,
                           const QString& localPath, const QString& remotePath, const CTvnNode* node, int replace);
    ~CTvnComnActionDownload() override;

    TvnCaResult RunMainAction() override;
    TvnCaResult RunViewAction() override;
    TvnCaResult RunViewReadonlyAction() override;
    TvnCaResult RunViewMonitorAction() override;
    TvnCaResult RunDeleteRemoteSourceAction() override;
    // Keeps the first of 0x01, 0x02, 0x04 that is set, and 0x10.
    void SetOtherAction(quint32 other) override;
    void Abort() override;

    // The local copy (known once the main step has worked it out).
    const QString& GetLocalPath() const { return m_sourcePath; }
    const QString& GetRemotePath() const { return m_destinationPath; }
    // The copy was downloaded but no program opened it (the open step failed).
    bool OpenFailed() const { return m_openFailed; }
    // When `action` is a download whose last run was refused (9) because another
    // download is writing the same local file: the text (core string
    // TEXT_DESTINATION_BUSY) that tells so by the file's name; empty otherwise.
    static constexpr int TEXT_DESTINATION_BUSY = 2111;
    static QString DestinationBusyText(const CTvnComnAction* action);
    // When `action` is a download whose last run the server answered "not found"
    // (404): the text (core string TEXT_NOT_FOUND) that tells so by the remote
    // file's name; empty otherwise.
    static constexpr int TEXT_NOT_FOUND = 3086;
    static QString NotFoundText(const CTvnComnAction* action);
    platform::LocalFailure LastLocalFailure() const override;
    // The local path of the level of its tree this run refused; empty when none.
    const QString& RefusedFolder() const { return m_refused; }

    // ---- the decisions, as plain functions ----
    // The local file name for a remote (or chosen) name; empty when the name can
    // never be a file name of its own ("", ".", "..").
    static QString LocalFileName(const QString& name);
    // A name in `folder` (ending in '/') that does not exist yet, made from `name`
    // as "a (2).txt", "a (3).txt", ...; the file is created empty (0600) so no other
    // download takes it. Empty when none could be made.
    static QString MakeUniqueName(const QString& folder, const QString& name);

protected:
    // The download's main step under `className` (the cached download runs it with
    // its local path set).
    TvnCaResult Download(const char* className);
    // The monitor watching a copy of this remote file of this node, if any.
    std::shared_ptr<CTvnFileMonitor> WatchedCopy();
    // Makes the local copy writable for its owner (the read-only mark); false, with
    // the ERROR line under `step`, when that fails.
    bool ClearReadOnly(const char* step);

    std::unique_ptr<CTvnFileTransferService> m_transfer;
    int m_replace;
    // The local copy is the remote file, whole: the last download succeeded (or the
    // cached copy matched). The remote file is deleted only then.
    bool m_copyWhole = false;
    // A transfer ran in this main step (the cached download sets the copy's times
    // only then).
    bool m_transferred = false;
    bool m_openFailed = false;
    bool m_destinationBusy = false;
    bool m_notFound = false;

private:
    // The download into its folder of m_folders.
    TvnCaResult DownloadIntoTree(const QString& prefix);
    // The file is not downloaded, or not where it was asked, because a level of the
    // tree was refused (`told`: the level, when this run refused it).
    TvnCaResult LeftInTree(const QString& folder, const QString& told);

    // The unique name prepared in step 2 (used from step 5 on), removed again when
    // the download does not fill it.
    QString m_reservedName;
    std::shared_ptr<CTvnDownloadFolders> m_folders;
    QString m_refused;
};

// Downloads into the node's offline file cache, reusing a copy that is up to date
// (the remote time and size from the listing), and may trim the cache (0x20).
class VELMORA_CORE_EXPORT CTvnComnActionCachedDownload : public CTvnComnActionDownload {
public:
    CTvnComnActionCachedDownload(const QString& displayText, const QString& remotePath, const CTvnNode* node,
                                 const QDateTime& remoteTime, quint64 remoteSize);
    ~CTvnComnActionCachedDownload() override;

    TvnCaResult RunMainAction() override;
    TvnCaResult RunCheckCacheSizeLimitAction() override;
    // As the download, and 0x20.
    void SetOtherAction(quint32 other) override;

private:
    QDateTime m_remoteTime;
    quint64 m_remoteSize;
};

// A streamed download pulled block by block by a consumer on another thread: the
// consumer sets the length variable (SetSessionOpenParams) before registering the
// action, waits for the reply event and reads the result variable (1: open, data to
// come); then per block it sets buffer, size and count (SetSessionReadParams),
// signals the request event and waits for the reply event (result 1 more data, 0
// the last block was read, 2 aborted, 3, 4 or 10 failure). Neither event nor the
// result variable is owned; they must outlive the action's run.
class VELMORA_CORE_EXPORT CTvnComnActionSessionDownload : public CTvnComnProgressAction {
public:
    // Polling step of the wait for the consumer's request.
    static constexpr std::chrono::milliseconds RequestPoll{100};

    CTvnComnActionSessionDownload(const QString& displayText, const QString& remotePath, const CTvnNode* node,
                                  platform::Event* requestEvent, platform::Event* replyEvent, TvnCaResult* result);
    ~CTvnComnActionSessionDownload() override;

    void SetSessionOpenParams(quint64* length) { m_length = length; }
    void SetSessionReadParams(void* buffer, quint32 size, quint32* count);

    TvnCaResult RunMainAction() override;
    void Abort() override;

protected:
    // Writes the outcome for the consumer and wakes it.
    void Reply(TvnCaResult result);

    std::unique_ptr<CTvnFileTransferService> m_transfer;
    platform::Event* m_requestEvent;
    platform::Event* m_replyEvent;
    TvnCaResult* m_result;
    void* m_buffer = nullptr;
    quint32 m_size = 0;
    quint64 m_totalRead = 0;
    quint32* m_count = nullptr;
    quint64* m_length = nullptr;
};

// The cached variant of the streamed download. No part of the system streams from
// the offline cache: it answers its consumer 3 at once.
class VELMORA_CORE_EXPORT CTvnComnActionCachedSessionDownload : public CTvnComnActionSessionDownload {
public:
    CTvnComnActionCachedSessionDownload(const QString& displayText, const QString& remotePath, const CTvnNode* node,
                                        platform::Event* requestEvent, platform::Event* replyEvent,
                                        TvnCaResult* result, quint64 remoteTime, quint64 remoteSize);
    ~CTvnComnActionCachedSessionDownload() override;

    TvnCaResult RunMainAction() override;

private:
    quint64 m_remoteTime;
    quint64 m_remoteSize;
};

// Uploads one local file (destination path) to a remote path of a node (source
// path and node), and may delete the local file afterwards (0x08).
class VELMORA_CORE_EXPORT CTvnComnActionUpload : public CTvnComnProgressAction {
public:
    CTvnComnActionUpload(const QString& displayText, const QString& remotePath, const CTvnNode* node,
                         const QString& localPath);
    ~CTvnComnActionUpload() override;

    TvnCaResult RunMainAction() override;
    // Deletes the local file when it is a file the upload sent whole and unchanged
    // since; always 0.
    TvnCaResult RunDeleteLocalSourceAction() override;
    // The bits become 0x08 for exactly 8, else 0.
    void SetOtherAction(quint32 other) override;
    void Abort() override;
    platform::LocalFailure LastLocalFailure() const override;

    const QString& GetLocalPath() const { return m_destinationPath; }
    const QString& GetRemotePath() const { return m_sourcePath; }

private:
    struct Stamp {
        bool valid = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
    };
    static Stamp StampOf(const QString& path);

    std::unique_ptr<CTvnFileTransferService> m_transfer;
    // The local file as the upload found it, and whether the server took it whole.
    Stamp m_sent;
    bool m_uploaded = false;
};
