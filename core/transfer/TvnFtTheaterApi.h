#pragma once

#include "core/foundation/TvnTheaterApiBase.h"
#include "core/transfer/TvnFileTransferInterface.h"

// Transfers of access-ticket nodes through the service's Theater API over HTTPS.
// The right to a share is an access token for the ticket's access code (the login;
// the password is the ticket's), sent as the cookie THEATER_TOKEN_CODE and, in
// uploads, as the form field "token"; no Authorization header. A token the service
// refuses (401) is dropped and a new one tried once.
class VELMORA_CORE_EXPORT CTvnFtTheaterApi : public CTvnFileTransferInterface, public virtual CTvnTheaterApiBase {
public:
    CTvnFtTheaterApi();
    ~CTvnFtTheaterApi() override;

    // `source`: the remote path, percent-encoded.
    int _DOWNLOAD(const QString& source, const QString& destination, const QString& accessCode,
                  const QString& password, int checkOnly) override;
    // `destination`: the remote path as it is.
    int _UPLOAD(const QString& source, const QString& destination, const QString& accessCode,
                const QString& password, const QDateTime* modified) override;
    int _DOWNLOAD_SESSION_OPEN(const QString& source, const QString& accessCode, const QString& password,
                               quint64* length) override;
    int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) override;
    int _UPLOAD_SESSION_OPEN(const QString& destination, const QString& accessCode, const QString& password,
                             quint64 size) override;
    int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) override;
    // Finish 1: the reply's status (401 also drops the token; -4 when none came).
    int _SESSION_CLOSE(int finish) override;
    // `address`: the encoded path followed by "&cx=<width>".
    std::unique_ptr<CBitmap> _GET_THUMBNAIL(const QString& address, const QString& accessCode,
                                            const QString& password, int cx, int cy) override;
    int _HISTORY_DOWNLOAD(const QString& source, const QString& destination, const QString& accessCode,
                          const QString& password, const QString& historyKey) override;

    // "https://<DiskApiHost>/tvapi/theater/get/?path=" and ".../upLoad/".
    static QString DownloadUrl();
    static QString UploadUrl();

private:
    // The token of the code (cached or new); empty, with the ERROR line, when none.
    QString Token(const QString& op, const QString& accessCode, const QString& password);
    // Drops the refused token for one more attempt.
    bool RetryWithNewToken(const QString& op, const QString& accessCode);
    static QString CookieHeader(const QString& token);
    int OpenDownload(SessionState& state, const OpNames& op, const Target& target, const QString& verb,
                     const QString& accessCode, const QString& password);
    int Download(const OpNames& op, const QString& path, const QString& destination, const QString& accessCode,
                 const QString& password, int checkOnly);
    // Prepares an upload of `path`: target, file name and folder; 400 when it cannot be sent.
    int PrepareUpload(const OpNames& op, const QString& path, Target& target, QString& fileName, QString& folder);
    // Opens the upload request and builds the form around the file's bytes.
    int OpenUpload(SessionState& state, const OpNames& op, const Target& target, const QString& accessCode,
                   const QString& password, const QString& fileName, const QString& folder,
                   const QDateTime* modified);

    SessionState m_session;
    QString m_strAccessCode; // of the open session, to drop its token
};
