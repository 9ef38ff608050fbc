#pragma once

#include "core/foundation/TvnBaseInterface.h"
#include "core/transfer/TvnFileTransferInterface.h"

// Transfers to and from a device that the service's server API serves: GET
// downloads of encoded URLs, multipart POST uploads to the destination's folder of a
// URL whose path is plain text; every request with Basic credentials.
class VELMORA_CORE_EXPORT CTvnFtTvnApi : public virtual CTvnNotImplBase, public CTvnFileTransferInterface {
public:
    CTvnFtTvnApi();
    ~CTvnFtTvnApi() override;

    int _DOWNLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                  int checkOnly) override;
    // `modified` (may be null) travels as the form's timestamp part.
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

private:
    // The reply's status as it is, but a 207 is read: each member it names must have
    // succeeded (200); a body that is no multistatus keeps the status.
    static int FormReplyStatus(const OpNames& op, int status, CWHXHttpFile& reply);
    // Splits the destination URL into the request's target, the encoded URL of the
    // file (for the probe), the file name and the folder; 400 when it cannot be sent.
    int PrepareUpload(const OpNames& op, const QString& destination, const QString& login, const QString& password,
                      Target& target, QString& fileName, QString& folder);
    // Opens the POST to the folder and builds the form around the file's bytes
    // (with the timestamp part when `modified` is given).
    int OpenForm(SessionState& state, const Target& target, const QString& login, const QString& password,
                 const QString& fileName, const QDateTime* modified);

    SessionState m_session;
};
