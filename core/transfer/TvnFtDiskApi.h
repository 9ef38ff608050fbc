#pragma once

#include "core/foundation/TvnDiskApiBase.h"
#include "core/transfer/TvnFileTransferInterface.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Transfers of the service's online disk through the Disk web API over HTTPS, with
// the account's e-mail and password as Basic credentials:
//  - downloads take two requests: "downLoadExtension" hands out the file key of the
//    remote version, then the data request fetches the bytes from a start position.
//    The partial file beside the destination keeps that key (VersionStamp), so a
//    later download of the same version continues where this one stopped;
//  - uploads are a series of multipart POSTs to "upLoadExtension": an initial
//    request announcing the file, then one request per 512-KiB chunk carrying the
//    content key, the byte range and the running CRC-32. An upload that broke off
//    resumes after the range the server holds. Every repeat, wait and restart is
//    bounded and ends on Abort.
// Remote paths of downloads arrive percent-encoded; upload destinations as they are.
class VELMORA_CORE_EXPORT CTvnFtDiskApi : public CTvnFileTransferInterface, public virtual CTvnDiskApiBase {
public:
    static constexpr quint64 CHUNK_SIZE = 524288;
    static constexpr int REPLY_SIZE = 16383;
    static constexpr int RQST_RETRANSMISSION_MAX_COUNT = 3;
    static constexpr int DATA_RETRANSMISSION_MAX_COUNT = 3;
    static constexpr int WAIT_MAX_COUNT = 18;
    static constexpr int SERVER_ERROR_MAX_COUNT = 1;
    // Restarts of an upload that none of the counters above bounds.
    static constexpr int RESTART_MAX_COUNT = 3;
    // Restarts in a row that got no more bytes accepted than before: the upload
    // then ends with 408, whatever the other counters say.
    static constexpr int STALL_MAX_COUNT = 3;
    static constexpr int WAIT_MS = 10000;

    CTvnFtDiskApi();
    ~CTvnFtDiskApi() override;

    int _DOWNLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                  int checkOnly) override;
    int _UPLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                const QDateTime* modified) override;
    int _DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                               quint64* length) override;
    int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) override;
    int _UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                             quint64 size) override;
    int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* accepted) override;
    // Releases whatever session is open; always 200.
    int _SESSION_CLOSE(int finish) override;
    // `address`: the encoded path followed by "&cx=<width>".
    std::unique_ptr<CBitmap> _GET_THUMBNAIL(const QString& address, const QString& login, const QString& password,
                                            int cx, int cy) override;
    int _HISTORY_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                          const QString& password, const QString& historyKey) override;

    // The length of a remote file (the body is never read); the length is given out
    // whatever the status.
    int _GET_CONTENT_LENGHT(const QString& source, const QString& login, const QString& password, quint64* length);
    // A download session from `offset`: `length` receives offset + the rest's length.
    int _DOWNLOAD_SESSION_OPEN_EX(const QString& source, const QString& login, const QString& password,
                                  quint64* length, quint64 offset);
    // An upload session continuing where the server's copy ends; `offset` (may be
    // null) receives that point (the size itself when the server holds everything).
    int _UPLOAD_SESSION_OPEN_EX(const QString& destination, const QString& login, const QString& password,
                                quint64 size, quint64* offset);
    // While an upload session is open: the CRC-32 of the bytes the server holds
    // before the session's offset, as the server reported it (0 at offset 0).
    std::optional<quint32> GetUploadCheckSum() const;

    // "https://<DiskApiHost>/tvapi/upLoadExtension/".
    static QString TVN_DISK_API_UPLOAD_EX();

    // What the service's reply layout says, cut by substring: "resultCode" up to the
    // next ',', "statusCode" up to the next line feed, text members between quotes.
    struct QuickReply {
        QString resultCode;
        QString statusCode;
        bool Accepted() const
        {
            return resultCode == QLatin1String("100") && statusCode == QLatin1String("200");
        }
    };
    static QuickReply QuickTest(const QString& reply);
    // The text member `key` of a reply ("" when missing).
    static QString QuickText(const QString& reply, const QString& key);

private:
    struct UploadForm;
    struct UploadSession;
    struct UploadCall;

    // "https://<DiskApiHost>/tvapi/<endpoint>?path=<path>...&opesrc=<computer>".
    QString ApiUrl(const QString& endpointAndQuery) const;
    // Reads the reply body (at most REPLY_SIZE bytes, in one read) as UTF-8.
    static QString ReadReply(CWHXHttpFile& request);

    // The file-key request on `state` (opened with `target`); WinHTTP failures are
    // repeated up to 3 times (none in check-only mode). 200 and the key on
    // success, else the result (0 when aborted).
    int RequestFileKey(SessionState& state, const OpNames& op, const Target& target, const QString& login,
                       const QString& password, QString& fileKey, bool checkOnly);

    // The parts of an upload form that every request of one upload shares; 0, or
    // 400 when the address or the destination cannot be sent.
    int PrepareForm(const OpNames& op, const QString& destination, const QString& login, const QString& password,
                    quint64 size, UploadForm& form) const;
    QByteArray UploadHead(const UploadForm& form, quint32 chksum, const QString& contentKey,
                          const QString& range) const;
    // Sends one upload request (head, `length` bytes of `data` in blocks, tail) and
    // reads its status (0 when none could be read) and, for 200, its reply. False
    // when the abort flag ended it. Throws CWHXInternetException.
    bool PostPiece(SessionState& state, const UploadForm& form, const OpNames& op, const QString& object,
                   const QByteArray& head, const char* data, quint64 length, quint64 offset, bool post,
                   quint32* accepted, uint32_t& status, QString& reply);

    // One attempt of a chunked upload; `restart` is set when it asks for another.
    int UploadAttempt(UploadCall& call, bool& restart);
    int UploadChunks(UploadCall& call, SessionState& state, QFile& file, UploadSession& upload, bool& restart);
    int UploadSessionOpen(const OpNames& op, const QString& destination, const QString& login,
                          const QString& password, quint64 size, quint64* offset, bool extended);

    SessionState m_session;
    std::unique_ptr<UploadSession> m_upload;
    quint64 m_startOffset = 0;
};
