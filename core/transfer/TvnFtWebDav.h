#pragma once

#include "core/foundation/TvnBaseInterface.h"
#include "core/transfer/TvnFileTransferInterface.h"

#include <utility>
#include <vector>

// Transfers to and from a device's WebDAV server: GET downloads, PUT uploads of the
// raw bytes, both with Basic credentials; addresses are full, encoded URLs.
class VELMORA_CORE_EXPORT CTvnFtWebDav : public virtual CTvnNotImplBase, public CTvnFileTransferInterface {
public:
    CTvnFtWebDav();
    ~CTvnFtWebDav() override;

    int _DOWNLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                  int checkOnly) override;
    // The modification time is not sent.
    int _UPLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                const QDateTime* modified) override;
    int _DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                               quint64* length) override;
    int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) override;
    int _UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                             quint64 size) override;
    int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) override;
    int _SESSION_CLOSE(int finish) override;
    std::unique_ptr<CBitmap> _GET_THUMBNAIL(const QString& url, const QString& login, const QString& password, int cx,
                                            int cy) override;
    // Not offered: 400 without a request.
    int _HISTORY_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                          const QString& password, const QString& historyKey) override;

    // 200 when the resource at the full, encoded URL exists for this login (a
    // Depth-0 PROPFIND with Basic credentials answered 207, or 200), else 400. Only
    // the URL's own server is asked.
    int _EXIST(const QString& url, const QString& login, const QString& password) override;
    // An existence request of `method` on `url` with Basic credentials, logged as
    // `logName`: 200 when the server answers 200 or 207, else 400.
    static int AskExistence(const QString& logName, const QString& method, const QString& url, const QString& login,
                            const QString& password, const QString& body,
                            std::vector<std::pair<QString, QString>> headers, platform::LocalFailure* local = nullptr);
    // The same request: 200 when answered 200 or 207, the server's status
    // otherwise, 400 when no status came.
    static int AskServer(const QString& logName, const QString& method, const QString& url, const QString& login,
                         const QString& password, const QString& body, std::vector<std::pair<QString, QString>> headers,
                         platform::LocalFailure* local = nullptr);

    // A PUT's verdict: any 2xx stored the file (200), but a 207 is read (its first
    // failing member's status; -4 when it can't be read); other statuses as they are.
    static int MapPutReply(const OpNames& op, int status, CWHXHttpFile& reply);

    // The size the server lists for the file at `url` (one Depth-0 PROPFIND);
    // false when it lists none.
    static bool ListedSize(const QString& url, const QString& login, const QString& password, quint64& size);

private:
    // Downloads take a body labelled with a content coding as the stored bytes
    // when its length is the size the server lists for the file (Apache, for one,
    // labels stored .gz and .tgz files "x-gzip").
    static EncodedBodyCheck StoredSizeCheck(const OpNames& op, const QString& url, const QString& login,
                                            const QString& password);
    int OpenPut(SessionState& state, const Target& target, const QString& login, const QString& password);

    SessionState m_session;
};
