#pragma once

#include "support/FakeDiskApi.h"
#include "support/fake/FakeDiskContent.h"
#include "support/fake/FakeDiskFiles.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

// The transfer side of the Disk web API on a FakeDiskApi, beside the folder state
// of FakeDiskFiles (whose tree says which files exist):
//
//   GET  /tvapi/downLoadExtension/?path=&opesrc=     -> the file key reply (layout below);
//                                                       a folder: accepted without "filekey"
//   GET  ...same...&filekey=K&startposition=n        -> bytes n..S-1, Content-Length S-n
//   GET  /tvapi/get/?path=&opesrc=                   -> the whole file (length request and
//                                                       plain download session)
//   GET  /tvapi/get/?path=&cx=W&opesrc=              -> a PNG thumbnail W pixels wide
//   GET  /tvapi/history/get/?path=&historyKey=&opesrc= -> the bytes of a stored version
//   POST /tvapi/upLoadExtension/[?businessCode=WIN0X6...[&retry=true]]
//        multipart form: the initial request (contentrange 0-0/S, empty file part)
//        and one data request per chunk; partial uploads are kept by path and size
//        (their bytes in a file of the data folder, or only length and running CRC)
//
// Replies of the file-key and upload requests are written in the service's own
// layout, which clients cut by substring: one member per line, `"key": value`,
// "statusCode" last and alone on its line:
//   {
//   "resultCode": 100,
//   "chksum": "1c291ca3",
//   "contentkey": "CK1",
//   "contentrange": "0-524287/1048577",
//   "statusCode": 200
//   }
//
// Every request needs an account's Basic credentials (else HTTP 401). Requests are
// checked against the wire rules (HTTP/1.0, "Connection: close", "Cache-Control:
// no-cache", query keys and their order, business codes, multipart framing byte by
// byte, field order and forms); breaches are collected in violations() and each
// request is recorded in its parsed form (records()). A breach that leaves the
// request unreadable is refused with HTTP 400; others are only collected.
//
// Upload rules: the initial reply reports what the server holds for (path, size)
// as "0-<held-1>/S" ("0-0/S" when nothing is held) and the CRC-32 of those bytes;
// an initial request that announces another whole-file CRC than the partial held
// starts it afresh ("00000000", as upload sessions send, announces none). A data request must carry the partial's content key, a range
// that continues what is held (or starts at 0, which starts the partial afresh), a
// file part as long as the range, and the CRC-32 of bytes 0..end; otherwise it is
// refused with resultCode 204 / statusCode 400 (the client starts again from the
// server's range) and nothing is kept. The chunk that reaches the size completes
// the file: its CRC must equal the whole-file CRC announced (if one was), the current version
// becomes a history version and the new one gets a new file key.
//
// Scripts force any reply at any request of an endpoint (refusals, server errors,
// dropped connections, a body cut short), counted per endpoint.
class FakeDiskTransfer {
public:
    static constexpr const char* DownloadPath = "/tvapi/downLoadExtension/";
    static constexpr const char* GetPath = "/tvapi/get/";
    static constexpr const char* HistoryPath = "/tvapi/history/get/";
    static constexpr const char* UploadPath = "/tvapi/upLoadExtension/";
    static constexpr qint64 ChunkSize = 524288;

    enum class Endpoint {
        FileKey,       // downLoadExtension without filekey/startposition
        Data,          // downLoadExtension with them
        Get,           // get/ without cx (length request, plain session)
        Thumbnail,     // get/ with cx
        History,       // history/get/
        UploadInitial, // upLoadExtension, contentrange 0-0/S and no contentkey
        UploadChunk,   // upLoadExtension with a contentkey
    };

    struct Version {
        QByteArray fileKey;   // 16 digits: UTC yyyyMMddhhmmss and hundredths
        QString historyKey;   // names the version once it is no longer current
        FakeDiskContent content;
        QString opeSrc;       // "opesrc" of the upload that made it
        QString timestamp;    // "timestamp" of that upload ("" when none was sent)
    };

    struct Partial {
        QString path;          // decoded, normalized
        quint64 size = 0;      // announced total
        quint64 held = 0;      // bytes kept so far
        quint32 crc = 0;       // CRC-32 of the bytes kept
        quint32 announcedCrc = 0; // whole-file CRC of the initial request
        bool crcKnown = false;    // false until an initial request announced it
        QByteArray contentKey;
    };

    // One transfer request as the fake read it.
    struct Record {
        Endpoint endpoint = Endpoint::FileKey;
        QString login;                 // of valid credentials; empty otherwise
        QStringList queryKeys;         // in the order sent
        QMap<QString, QString> query;  // decoded
        QStringList fieldNames;        // multipart fields in order (file included)
        QMap<QString, QString> fields; // their values (the file part's is not kept)
        QString fileName;              // filename of the file part
        qint64 fileBytes = 0;          // length of the file part
        quint32 fileCrc = 0;           // CRC-32 of the file part
        int status = 0;                // HTTP status answered
        QByteArray reply;              // reply body (empty for file bytes)
        QString outcome;               // "accepted", "refused: <why>", "scripted", ...
    };

    // What a script does with one request.
    struct Action {
        std::optional<FakeResponse> reply; // answered instead of the state's reply
        bool applyFirst = false;           // the state takes the request first (e.g. a
                                           // chunk kept whose reply then gets lost)
        qint64 cutBodyAfter = -1;          // the state's reply, its body cut after these bytes
        std::chrono::milliseconds delay{0}; // the reply waits this long (a slow server)
        std::function<void()> first;        // runs before the reply goes (server thread, outside the fake's lock)
        // The request is not applied; `reply` answers it.
        static Action refuse(FakeResponse reply);
        // The request is applied; `reply` answers it instead.
        static Action afterApplying(FakeResponse reply);
        // The state's reply, the connection dropped after `bytes` of its body.
        static Action cutBody(qint64 bytes);
        // The connection closed without a reply (the request is not applied).
        static Action drop();
        // The state's reply after `wait`.
        static Action delayed(std::chrono::milliseconds wait);
        // The state's reply, sent once `step` has run (a change on the client's
        // machine between a request and its answer).
        static Action runningFirst(std::function<void()> step);
    };

    FakeDiskTransfer(FakeDiskApi& api, FakeDiskFiles& files);
    ~FakeDiskTransfer();
    FakeDiskTransfer(const FakeDiskTransfer&) = delete;
    FakeDiskTransfer& operator=(const FakeDiskTransfer&) = delete;

    // --- storage ---
    // Folder for partial uploads and uploaded versions (default: a private
    // temporary folder removed with the fake). Set before the first upload.
    void setDataFolder(const QString& path);
    QString dataFolder() const;
    // true (default): uploads keep their bytes on disk; false: only length and
    // running CRC (the version cannot be downloaded then; its requests get 404).
    void setKeepUploadedBytes(bool keep);
    // Old versions kept per file (-1: all, the default).
    void setHistoryLimit(int versions);

    // --- files ---
    // Makes `content` the current version of `path` (the former one becomes a
    // history version) and adds the file to the account's tree. An empty key gets a
    // new one. Returns the file key.
    // `timestamp` ("yyyyMMddhhmmss", the service's wall clock) becomes the file's
    // time as an upload's "timestamp" field does; without one the file gets the
    // tree's now(). The folders above it get now() (FakeFileTree::putFile).
    QByteArray addFile(const QString& login, const QString& path, const FakeDiskContent& content,
                       const QByteArray& fileKey = {}, const QString& timestamp = {});
    // The current version (a file in the tree without content of its own is served
    // as pattern bytes of its tree size, with a key made on first use).
    std::optional<Version> current(const QString& login, const QString& path) const;
    QByteArray fileKey(const QString& login, const QString& path) const;
    // Older versions, oldest first.
    std::vector<Version> history(const QString& login, const QString& path) const;

    // --- partial uploads ---
    // A partial of `size` bytes holding `held` (its whole-file CRC is taken from
    // the next initial request).
    void seedPartial(const QString& login, const QString& path, quint64 size, const QByteArray& held);
    std::optional<Partial> partial(const QString& login, const QString& path, quint64 size) const;
    std::vector<Partial> partials(const QString& login) const;
    // Called (on the server thread, outside the lock) when an upload completes.
    void setOnUploadComplete(std::function<void(const QString& login, const QString& path, quint64 size, quint32 crc)> callback);

    // --- scripts ---
    // The next requests of `endpoint` take these actions, in order.
    void script(Endpoint endpoint, std::vector<Action> actions);
    // Request number `number` (1-based, counted since the last clearScripts()) of
    // `endpoint` takes `action` (ahead of the queue of script()).
    void scriptAt(Endpoint endpoint, int number, Action action);
    // Forgets scripts and request counts.
    void clearScripts();
    int requestCount(Endpoint endpoint) const;

    // --- replies of the service, in its layout ---
    // `members`: (key, value) with text values already quoted; "statusCode" is added last.
    static FakeResponse layoutReply(int resultCode, int statusCode,
                                    const std::vector<std::pair<QByteArray, QByteArray>>& members = {},
                                    int httpStatus = 200);
    static FakeResponse waitRefusal();                 // 203 / 403: wait and repeat
    static FakeResponse restartRefusal();              // 204 / 400: start again
    static FakeResponse serverError(int code = 500);   // resultCode and statusCode `code`
    static FakeResponse exCode101();                   // 100 + exCode 101, statusCode 100
    static FakeResponse httpStatus(int status);        // that HTTP status, layout body
    // A data-request refusal with the status nested: {"resultCode": r, "status": {...}}.
    static FakeResponse nestedStatus(int resultCode, int statusCode, int httpStatus = 200);

    // --- what was seen ---
    QStringList violations() const;
    std::vector<Record> records() const;
    std::vector<Record> records(Endpoint endpoint) const;
    void clearRecords();

private:
    struct FileState;
    struct PartialState;
    struct Account;
    struct Upload;

    FakeResponse handle(const QByteArray& path, const FakeRequest& request);
    FakeResponse serve(Endpoint endpoint, const QString& login, const FakeRequest& request, Record& record);
    FakeResponse fileKeyReply(const QString& login, Record& record);
    FakeResponse dataReply(const QString& login, Record& record);
    FakeResponse getReply(const QString& login, Record& record, bool thumbnail);
    FakeResponse historyReply(const QString& login, Record& record);
    FakeResponse uploadReply(const QString& login, const Upload& upload, Record& record);
    FakeResponse initialReply(const QString& login, const Upload& upload, Record& record);
    FakeResponse chunkReply(const QString& login, const Upload& upload, Record& record);
    bool parseUpload(const FakeRequest& request, Upload& upload, Record& record);
    void checkCommon(const FakeRequest& request, const QString& where);
    void checkQuery(const FakeRequest& request, const QString& where, const QStringList& expected);
    void violation(const QString& where, const QString& what);

    FileState* file(const QString& login, const QString& path);
    void makeCurrent(FileState& state, const QString& login, const QString& path, Version version);
    QByteArray newFileKey();
    QString ensureDataFolder();
    Account& account(const QString& login);

    FakeDiskApi& m_api;
    FakeDiskFiles& m_files;
    std::map<QString, std::unique_ptr<Account>> m_accounts;
    std::map<Endpoint, std::deque<Action>> m_scripts;
    std::map<std::pair<Endpoint, int>, Action> m_scriptsAt;
    std::map<Endpoint, int> m_counts;
    std::vector<Record> m_records;
    QStringList m_violations;
    std::function<void(const QString&, const QString&, quint64, quint32)> m_onComplete;
    struct Folder;
    std::unique_ptr<Folder> m_folder;
    bool m_keepBytes = true;
    int m_historyLimit = -1;
    qint64 m_keySerial = 0;
    qint64 m_blobSerial = 0;
};

} // namespace testsupport
