#pragma once

#include "core/transfer/Bitmap.h"
#include "platform/Export.h"
#include "platform/LocalFailure.h"
#include "platform/WindowMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class CTvnComnProgressDlg;
class CWHXInternetSession;
class CWHXHttpConnection;
class CWHXHttpFile;
class CWHXInternetException;
class QFile;
class PartialFile;

// Posted to a transfer's control window by the whole-file loops: the payload is the
// percentage text ("42%", a QString the event owns); lParam the file's total size for
// uploads, 0 for downloads.
inline constexpr uint WM_TVN_TRANSFER_PROGRESS = platform::WM_APP + 2014; // 0x87DE

// The abstract base of the transfer back ends (WebDAV, server API, Disk web API,
// Theater API). Every transfer runs on the caller's thread and blocks it; only
// Abort() may come from another thread. Whole-file operations use an HTTP session
// of their own; a streamed session lives from its open to _SESSION_CLOSE.
class VELMORA_CORE_EXPORT CTvnFileTransferInterface {
public:
    enum TvnFtResult : int {
        TVN_FT_OK = 200,
        TVN_FT_ABORTED = 0,
        TVN_FT_FAILED = 400,         // before any server status, or a request we refuse to send
        TVN_FT_OPEN_ERROR = -1,      // local file not opened
        TVN_FT_READ_ERROR = -2,      // local file not read
        TVN_FT_WRITE_ERROR = -3,     // local file not written
        TVN_FT_NETWORK_ERROR = -4,   // the connection failed while sending, receiving or streaming
        TVN_FT_LOCAL_BUSY = -5,      // another download is writing the local file (holds its partial)
    };

    CTvnFileTransferInterface();
    // Copies the control window, the progress window and the abort flag.
    CTvnFileTransferInterface(const CTvnFileTransferInterface& other);
    CTvnFileTransferInterface& operator=(const CTvnFileTransferInterface& other);
    virtual ~CTvnFileTransferInterface();

    // The window that receives WM_TVN_TRANSFER_PROGRESS (posted through a weak
    // handle: a window that is gone receives nothing). Null: none.
    // Virtual, so an object holding several back ends (the transfer service) hands
    // the windows and the abort on to each of them.
    virtual void SetControlWindow(QObject* window);
    virtual void SetControlWindow(const platform::WindowHandle& window);
    // The progress window driven during transfers (not owned). Null: none.
    virtual void SetProgressDialog(CTvnComnProgressDlg* dialog);
    CTvnComnProgressDlg* GetProgressDialog() const { return m_pProgressDlg; }

    // The open folder the destinations of the following whole-file downloads lie
    // in: each one's partial is made, and renamed over the destination's last
    // component, in that folder, whatever the destination's path names meanwhile.
    // -1 (the default): the destination's folder as its path names it. Not owned:
    // the caller holds it while those downloads run.
    void SetDestinationFolder(int folderFd) { m_destinationFolder = folderFd; }
    int DestinationFolder() const { return m_destinationFolder; }

    // The version of what the last download session opened reads, as the server
    // names it (a file key, or the reply's Last-Modified and ETag); empty when none.
    virtual QString GetSessionVersion() const { return m_sessionVersion; }

    // Sets the abort flag, from any thread. Nothing clears it: every later block
    // test of this object fails.
    virtual void Abort();
    bool IsAborted() const { return m_bAbort.load(); }

    // This computer's own failure the last operation met, which its result tells
    // only as -1 to -4 or as the network's: its request's (the trust anchors' file,
    // a socket, a server certificate the anchors refused) or the item's own (the
    // local file or the rename it could not make); none when none.
    // ForgetLocalFailure before an operation starts afresh.
    const platform::LocalFailure& LastLocalFailure() const { return m_localFailure; }
    void ForgetLocalFailure() { m_localFailure = {}; }

    // The speed text of a rate in bytes per second ("0.80 KB/s").
    static QString ConvertSpeedToString(float bytesPerSecond);

    // A check-only _DOWNLOAD of `url`: the server's status (400 when none came).
    virtual int _CHECK_ONLINE(const QString& url, const QString& login, const QString& password);
    // 200 when the Disk web API knows `path` (one trailing '/' dropped), else 400.
    virtual int _EXIST(const QString& path, const QString& login, const QString& password);
    // Downloads `source` into the local file `destination`, replacing it only on
    // success; `checkOnly` non-zero sends HEAD and writes nothing.
    virtual int _DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                          const QString& password, int checkOnly) = 0;
    // Uploads the local file `source`; `modified` (may be null) is sent where the
    // back end carries it.
    virtual int _UPLOAD(const QString& source, const QString& destination, const QString& login,
                        const QString& password, const QDateTime* modified) = 0;
    virtual int _DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                                       quint64* length) = 0;
    virtual int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) = 0;
    virtual int _UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                                     quint64 size) = 0;
    virtual int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) = 0;
    virtual int _SESSION_CLOSE(int finish) = 0;
    // The decoded thumbnail, or null. Never shown in a progress window.
    virtual std::unique_ptr<CBitmap> _GET_THUMBNAIL(const QString& url, const QString& login,
                                                    const QString& password, int cx, int cy) = 0;
    virtual int _HISTORY_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                                  const QString& password, const QString& historyKey) = 0;

    // Largest thumbnail accepted; a reply announcing more is refused unread.
    static constexpr quint64 kMaxThumbnailBytes = 64ull * 1024 * 1024;
    // Suffix of the partial file a download writes beside its destination.
    static const QString kPartialSuffix; // ".velmora-part"
    // "<dir>/.<hash of the name>.velmora-part" for a destination path (PartialFile).
    static QString PartialPathFor(const QString& destination);

    // While it lives, every request `transfer` opens ends, as a whole, within
    // CNetwork::HTTP_PROBE_TIMEOUT of the scope's start, however slowly its server
    // answers: the bound of a probe (a check-online, a length request). Scopes
    // nest; the outermost bound holds.
    class VELMORA_CORE_EXPORT ProbeTime {
    public:
        explicit ProbeTime(CTvnFileTransferInterface& transfer);
        ~ProbeTime();
        ProbeTime(const ProbeTime&) = delete;
        ProbeTime& operator=(const ProbeTime&) = delete;
        // True once the bound has passed.
        bool Expired() const;

    private:
        CTvnFileTransferInterface& m_transfer;
        std::int64_t m_outer;
    };

    // The texts an operation logs with: "<prefix><op>" names the entry and failure
    // lines; some back ends spell inner lines with another prefix.
    struct OpNames {
        QString op;       // "CTvnFtWebDav::_DOWNLOAD"
        QString inner;    // prefix of the lines inside the operation ("CCTvnFtWebDav::_UPLOAD")
        QString cls;      // "CTvnFtWebDav" (the IsAborted line)
        QString sendCall; // "CHttpFile::SendRequest()"
        QString progress; // "Downloaded" / "Uploaded"
    };

protected:
    // The state of a streamed session (and of one whole-file call while it runs).
    struct SessionState {
        SessionState();
        ~SessionState();
        SessionState(const SessionState&) = delete;
        SessionState& operator=(const SessionState&) = delete;

        std::unique_ptr<CWHXInternetSession> session;
        std::unique_ptr<CWHXHttpConnection> connection;
        std::unique_ptr<CWHXHttpFile> request;
        QByteArray head; // multipart bytes before the file's bytes (server API, Theater)
        QByteArray tail; // multipart bytes after them, written when the upload finishes
        quint64 length = 0;
        quint64 transferred = 0;
        quint64 sinceSpeedText = 0;
        bool intervalStarted = false;
        std::int64_t intervalStart = 0;
        std::int64_t lastTick = 0;
        float averageSpeed = 0;
        quint32 samples = 0;

        void ResetCounters();
        // Aborts (drops) the request, closes and frees request, connection and session.
        void Release(bool abortRequest);
        // Drops the request only, keeping session and connection (a retry).
        void DropRequest();
    };

    // Where a request goes.
    struct Target {
        bool secure = false;
        QString host;
        quint16 port = 0;
        QString object; // path and query, encoded
    };


    // Splits an http(s) URL; false (nothing sent) for anything else.
    static bool SplitUrl(const QString& url, Target& target);
    // Splits an http(s) URL whose path is plain text (not encoded): the object is
    // the text after the authority, verbatim. False without a '/' after the authority.
    static bool SplitRawUrl(const QString& url, Target& target);

    // Opens session and connection (when not open yet) and a request of `verb` on
    // `object` with the transfer time-outs, "Connection: close", "Cache-Control:
    // no-cache", Basic credentials when `basic` and `extraHeaders` (CR LF lines).
    // The request follows the abort flag. Throws CWHXInternetException. Each request
    // is an attempt of its own: the failure kept from an earlier one is forgotten,
    // so what this one meets (the server's answer too) is the operation's.
    void OpenRequest(SessionState& state, const Target& target, const QString& verb, const QString& object,
                     const QString& login, const QString& password, bool basic,
                     const QString& extraHeaders = QString());

    // The progress window's start of a transfer (maximum 100, position 0, no speed).
    void InitProgress() const;
    // Counts `block` bytes and reports speed and progress when the clock moved.
    // `post` sends WM_TVN_TRANSFER_PROGRESS with `lParam`.
    void ReportBlock(SessionState& state, quint64 block, quint64 total, const OpNames& names, bool post,
                     qint64 lParam) const;
    void StartInterval(SessionState& state) const;

    // The result of a network failure: 0 when the abort flag ended it, else
    // `networkResult` with the failure logged (and what the request could not do on
    // this computer, which the failure carries, kept as the local failure).
    int FailureResult(const OpNames& names, const CWHXInternetException& error, int networkResult);
    // The same inside a streamed session, which the failure ends.
    int SessionFailure(SessionState& state, const OpNames& names, const CWHXInternetException& error);
    // `result`, with `error` (an errno of the item's own file) kept as the local failure.
    int ItemFailure(int result, int error);
    // `result`, with `failure` kept as the local failure.
    int KeepFailure(int result, const platform::LocalFailure& failure);
    // SplitUrl, logging "<inner>(): WhxParseURL() failed with arg: ..." when it fails.
    static bool SplitOrLog(const OpNames& names, const QString& url, Target& target);
    // The probe before an upload (_CHECK_ONLINE of the destination): 0 to go on;
    // 400 when the server answers 500 or more, or when the probe met a final
    // failure of this computer's (LocalFailure::IsFinal, kept); -4 when it did not
    // answer within the probe's time (a PUT would wait for it as long again).
    int ProbeUpload(const QString& prefix, const QString& url, const QString& login, const QString& password);

    // Logs "<op>() failed with error code: %d and error msg: "%s"" at ERROR.
    static void LogWinHttpFailure(const QString& op, const CWHXInternetException& error);
    static void LogAborted(const OpNames& names);
    static void LogEntry(const QString& text);
    static void LogError(const QString& text);

    // How an operation opens its request: 0 when opened, else the result to return
    // (400: no token, ...). Throws CWHXInternetException for a network failure.
    using RequestOpener = std::function<int(SessionState& state)>;
    // Called on a 401 when one more attempt is allowed: drops the refused
    // credential; false when no retry should be made.
    using RefusalHandler = std::function<bool()>;
    // Asked about a reply of status 200 labelled with a content coding other than
    // the identity, with its Content-Length: true when the back end knows the file
    // has exactly that many bytes, so they are its bytes as stored (a server that
    // labels stored .gz files with their coding). Empty: never.
    using EncodedBodyCheck = std::function<bool(quint64 announced)>;

    // Opens the destination's partial (`resume`: as it is, else emptied): 0, or the
    // result to return: -1 when it cannot be opened, -3 when another download
    // holds it (that download is left alone).
    int OpenPartial(const OpNames& names, const QString& destination, PartialFile& part, bool resume);
    // The whole-file download (GET into the partial file, renamed over the
    // destination on 200; check-only HEAD). `retry` handles one 401.
    // `post` false: no WM_TVN_TRANSFER_PROGRESS.
    int WholeFileDownload(const OpNames& names, const QString& destination, bool checkOnly,
                          const RequestOpener& open, const RefusalHandler& retry, bool post = true,
                          const EncodedBodyCheck& encodedBody = {});
    // Turns an upload's reply (its status; its body may still be read) into the
    // result. Throws CWHXInternetException when reading the body fails.
    using ReplyMapper = std::function<int(int status, CWHXHttpFile& reply)>;
    // The whole-file upload: `open` sets the request and the state's head and tail;
    // the file's bytes go between them. `mapReply` turns the reply into the result.
    int WholeFileUpload(const OpNames& names, const QString& source, const RequestOpener& open,
                        const ReplyMapper& mapReply, const RefusalHandler& retry);
    // The members of a 207 reply to an upload: 200 when each one it names
    // succeeded, else the first failing member's status; -1 when the body is empty,
    // larger than kMaxMultiStatusBytes or no multistatus. Throws when reading fails.
    static int UploadMultiStatus(const OpNames& names, CWHXHttpFile& reply);
    static constexpr qint64 kMaxMultiStatusBytes = 1024 * 1024;

    // Streamed sessions over `state`.
    int DownloadSessionOpen(SessionState& state, const OpNames& names, const RequestOpener& open,
                            const RefusalHandler& retry, quint64* length, const EncodedBodyCheck& encodedBody = {});
    int DownloadSessionRead(SessionState& state, const OpNames& names, void* buffer, quint32 size,
                            quint32* read);
    // `open` sets the request and the state's head and tail; the request is sent
    // announcing head + size + tail and the head written.
    int UploadSessionOpen(SessionState& state, const OpNames& names, const RequestOpener& open, quint64 size);
    int UploadSessionWrite(SessionState& state, const OpNames& names, const void* data, quint32 length,
                           quint32* written);
    // Finishes (writes the tail, awaits the reply, `mapReply`) or abandons the session.
    int SessionClose(SessionState& state, const OpNames& names, int finish, const ReplyMapper& mapReply);

    // A back end's own download-session operations, called without virtual
    // dispatch (a class deriving from several back ends replaces the slots).
    struct SessionOps {
        std::function<int(quint64* length)> open;
        std::function<int(void* buffer, quint32 size, quint32* read)> read;
        std::function<int()> close; // finish 0
    };
    // The thumbnail fetch: no progress window from now on; the whole body (at most
    // kMaxThumbnailBytes, exactly its announced length) decoded, each side capped at
    // `cx` x `cy`. A body whose first block is no picture is not read on.
    std::unique_ptr<CBitmap> FetchThumbnail(const SessionOps& ops, int cx, int cy);

    // The WebDAV and server-API requests: GET/HEAD of a URL with Basic credentials.
    int PlainDownload(const OpNames& names, const QString& url, const QString& destination, const QString& login,
                      const QString& password, int checkOnly, const EncodedBodyCheck& encodedBody = {});
    int PlainDownloadSessionOpen(SessionState& state, const OpNames& names, const QString& url,
                                 const QString& login, const QString& password, quint64* length,
                                 const EncodedBodyCheck& encodedBody = {});

    // "---TvNsHeLlBoUnDaRy<ticks as signed 32-bit>".
    static QString MakeBoundary();
    // False for a file name a form cannot carry ('"', CR, LF, NUL) or a folder with
    // CR, LF or NUL.
    static bool FormSafe(const QString& fileName, const QString& folder);
    // The multipart part of one text field: "--B CRLF Content-Disposition: form-data;
    // name="<name>" CRLF CRLF <value> CRLF".
    static QByteArray FormField(const QString& boundary, const QString& name, const QString& value);
    // The file part's head: "--B CRLF Content-Disposition: form-data; name="file";
    // filename="<name>" CRLF CRLF".
    static QByteArray FormFileHead(const QString& boundary, const QString& fileName);
    // CRLF "--B--" CRLF.
    static QByteArray FormTail(const QString& boundary);
    // "YYYYMMDDhhmmss" of a moment in local time.
    static QString FormTimestamp(const QDateTime& moment);

    // Sends a request without a body and waits for the reply: its status. A reply
    // without a status line throws 12152 (CWHXInternetException), like any failure.
    static uint32_t SendWithoutBody(CWHXHttpFile& request);
    // What a reply says of its body. Untrusted: a Content-Length that is not one
    // decimal count of at most 64 bits, or a Content-Encoding other than identity
    // (requests accept no other): its bytes are not the resource's bytes as they are,
    // unless `encodedBody` vouches for the length announced.
    enum class BodyState { Unannounced, Announced, Untrusted };
    static BodyState ReadBodyState(const CWHXHttpFile& request, quint64& length,
                                   const EncodedBodyCheck& encodedBody = {});
    // The Content-Length of a reply (0 and false when absent); an untrusted body
    // throws 12152 (CWHXInternetException), a failure like any network failure.
    static bool ReplyLength(const CWHXHttpFile& request, quint64& length, const EncodedBodyCheck& encodedBody = {});
    // A pause that ends early when the transfer is aborted (or its thread stopped):
    // true when the whole duration passed.
    bool PauseUnlessAborted(std::chrono::milliseconds duration) const;
    const std::atomic<bool>& AbortFlag() const { return m_bAbort; }

    QString m_sessionVersion;

private:
    platform::WindowHandle m_controlWindow;
    CTvnComnProgressDlg* m_pProgressDlg = nullptr;
    std::atomic<bool> m_bAbort{false};
    std::int64_t m_probeDeadline = 0; // Clock ticks; 0: no probe bound
    platform::LocalFailure m_localFailure;
    int m_destinationFolder = -1;
};
