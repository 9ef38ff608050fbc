#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class CTvnComnProgressDlg;
class CTvnFileTransferService;
class CTvnNode;

// The node-addressed transfers the remote-operation actions use: one whole-file
// upload, the existence test, the version download and one streamed session at a
// time (reads, writes and the close go to the back end that opened it). Results are
// the transfer results (200, 0 aborted, 400, the server's status, -1 ... -4).
// A transfer object is used by one thread; Abort() may come from any thread.
class VELMORA_CORE_EXPORT ITvnActionTransfer {
public:
    virtual ~ITvnActionTransfer() = default;

    virtual void SetProgressDialog(CTvnComnProgressDlg* dialog) = 0;
    virtual void Abort() = 0;
    virtual bool IsAborted() const = 0;

    // 200 when the remote item exists.
    virtual int _EXIST(const QString& path, const CTvnNode* node) = 0;
    // What the last request met on this computer (see LocalFailure); none by default.
    virtual platform::LocalFailure LastLocalFailure() const { return {}; }
    virtual int _UPLOAD(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                        const QDateTime* modified) = 0;
    virtual int _HISTORY_DOWNLOAD(const QString& remotePath, const QString& localPath, const CTvnNode* node,
                                  const QString& historyKey) = 0;
    // Opens and closes at once: only the length is wanted.
    virtual int _GET_CONTENT_LENGHT(const QString& path, const CTvnNode* node, quint64* length) = 0;
    // `offset`: where the source is read from, where the back end can start there
    // (the online disk); the others always start at the first byte.
    virtual int _DOWNLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64* length,
                                          quint64 offset) = 0;
    // An upload session that starts at byte 0, whatever the destination holds.
    virtual int _UPLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64 size) = 0;
    // `*offset`: where the destination continues, where the back end resumes (the
    // online disk); the others leave it as it is.
    virtual int _UPLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64 size,
                                        quint64* offset) = 0;
    virtual int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) = 0;
    virtual int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) = 0;
    // Finish 1 commits an upload; 0 abandons it (nothing is committed).
    virtual int _SESSION_CLOSE(int finish) = 0;
    // What the open download session reads, as its server names the version (the
    // online disk's file key, else the reply's Last-Modified and ETag); empty when
    // the server names none.
    virtual QString SessionVersion() const = 0;
    // What the open upload session continues: the CRC-32 of the bytes the
    // destination holds before its offset, where the destination names it (the
    // online disk); none elsewhere.
    virtual std::optional<quint32> HeldCheckSum() const = 0;
};

// The transfer object an action uses: the file transfer service, which routes each
// call by the node to its transfer back end (online disk, WebDAV, server API,
// access tickets).
class VELMORA_CORE_EXPORT CTvnActionTransfer : public ITvnActionTransfer {
public:
    CTvnActionTransfer();
    ~CTvnActionTransfer() override;
    CTvnActionTransfer(const CTvnActionTransfer&) = delete;
    CTvnActionTransfer& operator=(const CTvnActionTransfer&) = delete;

    // What every action builds its transfers with.
    static std::unique_ptr<ITvnActionTransfer> Create();

    void SetProgressDialog(CTvnComnProgressDlg* dialog) override;
    void Abort() override;
    bool IsAborted() const override;

    int _EXIST(const QString& path, const CTvnNode* node) override;
    platform::LocalFailure LastLocalFailure() const override;
    int _UPLOAD(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                const QDateTime* modified) override;
    int _HISTORY_DOWNLOAD(const QString& remotePath, const QString& localPath, const CTvnNode* node,
                          const QString& historyKey) override;
    int _GET_CONTENT_LENGHT(const QString& path, const CTvnNode* node, quint64* length) override;
    int _DOWNLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64* length,
                                  quint64 offset) override;
    int _UPLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64 size) override;
    int _UPLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64 size, quint64* offset) override;
    int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) override;
    int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) override;
    int _SESSION_CLOSE(int finish) override;
    QString SessionVersion() const override;
    std::optional<quint32> HeldCheckSum() const override;

private:
    std::unique_ptr<CTvnFileTransferService> m_service;
};
