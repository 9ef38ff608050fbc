#pragma once

// The Disk web API's wire rules, shared by every Disk operation of CTvnFsDiskApi:
// one request in the service's request pattern, the retry cores of the folder
// operations and of the account requests, the storage request, the listing parser
// and lenient JSON reading. CTvnFsDiskApi's operations forward here.

#include "platform/Export.h"
#include "platform/LocalFailure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <json/value.h>

#include <functional>
#include <optional>
#include <vector>

class CTvnFile;
class CTvnFileProvider;
struct CTvnStorageInfo;

namespace platform {
class Event;
class HttpRequest;
}

// Lenient reading of Disk replies: a list may be an array or an object, a number
// an integer or decimal text. Every accessor checks types first, so no reply can
// make jsoncpp throw.
namespace DiskJson {

// Parses UTF-8 JSON text. False (with the reader's messages in `error`) when the
// text is not JSON. Never throws.
VELMORA_CORE_EXPORT bool Parse(const QByteArray& utf8, Json::Value& root, QString* error = nullptr);
// The member `name` of `object`; nullptr when `object` is no object or lacks it.
VELMORA_CORE_EXPORT const Json::Value* Member(const Json::Value& object, const char* name);
// The entries of a list member: an array in index order, an object in the byte
// order of its member names; nothing for any other type.
VELMORA_CORE_EXPORT std::vector<const Json::Value*> Entries(const Json::Value* list);
// An integer value: JSON integer, real (truncated), boolean, null (0), or decimal
// text (digits up to the first other character after an optional sign; none: 0).
// False for arrays, objects and integers outside 32 bits.
VELMORA_CORE_EXPORT bool ReadInt(const Json::Value& value, int& out);
// An unsigned 64-bit size: JSON integer (not negative) or decimal text, read up to
// the first non-digit (none: 0). False for other types.
VELMORA_CORE_EXPORT bool ReadUInt64(const Json::Value& value, quint64& out);
// A JSON string as UTF-16; false for any other type.
VELMORA_CORE_EXPORT bool ReadText(const Json::Value& value, QString& out);
// Digits at the start of `text` as unsigned 64-bit (stops at the first non-digit;
// none, or overflow past 64 bits: what was read so far, saturated).
VELMORA_CORE_EXPORT quint64 ParseUInt64Text(const QString& text);
// The Disk status object's code: status.statusCode (a boolean counts as 0 or 1),
// -1 when "status" or a numeric "statusCode" is missing. Logs a WARNING unless 200
// (an INFO for `expected`, the answer the caller asked for).
VELMORA_CORE_EXPORT int CheckStatusCode(const Json::Value& reply, int expected = 0);

} // namespace DiskJson

// One exchange with the Disk web API and the retry rules around it.
class VELMORA_CORE_EXPORT CTvnDiskApiRequest {
public:
    // Result of an operation that was not sent because the back end was aborted.
    // No server sends 0, so callers always see a failure.
    static constexpr int TVN_FS_ABORTED = 0;
    static constexpr int RQST_RETRANSMISSION_MAX_COUNT = 3;
    static constexpr int BUSY_RETRY_MAX_COUNT = 18;
    static constexpr int BUSY_SLEEP_MS = 10000;

    // "https://" + the DiskApiHost setting (a host, optionally with ":port").
    static QString ApiOrigin();

    // What one attempt brought back.
    struct Reply {
        int status = 0;      // HTTP status (0 when no reply came)
        QString text;        // reply text (decoded by its charset)
        QByteArray body;     // the reply's bytes
        QString headers;     // every response header, for the failure log line
        QByteArray date;     // the `Date` header (empty when the reply had none)
        platform::LocalFailure localFailure; // what the attempt could not do on this computer
    };
    // The operations below that take `local` keep there what their last attempt could
    // not do on this computer (none when it got an answer). An attempt whose trust
    // anchors could not be read, or refused the server's certificate, is not
    // repeated: the same trust anchors answer the same.

    // Waits for an asynchronous request to complete (true) or gives up (false, the
    // request is then aborted by the caller). The default pumps the calling thread
    // (platform::CompletionQueue::pumpUntil) for at most 60000 ms on the clock seam.
    // `completed` is set (on the sending thread) when the reply is complete.
    using AsyncWait = std::function<bool(platform::HttpRequest& request, platform::Event& completed)>;

    // Sends one GET to `url` in the Disk request pattern: headers Content-Type
    // text/xml, Connection close, Cache-Control no-cache, Basic authorization from
    // login and password, four 60000 ms time-outs (clock seam), the environment's
    // proxy (logged as "<logName>() detected proxy ..."). Returns 0 with `reply`
    // filled; 408 on a transport failure (logged "<logName>() failed with error:
    // ...") or an expired asynchronous wait; -1 (logged) for a reply larger than
    // `replyLimit` bytes (0: no bound).
    static int SendOnce(const QString& logName, const QString& url, const QString& login,
                        const QString& password, bool async, Reply& reply, const AsyncWait& wait = {},
                        qint64 replyLimit = 0);

    // Opens `request` (GET, asynchronous or blocking) and sets the Disk headers,
    // time-outs and proxy. May raise platform::HttpRequestError.
    static void Prepare(platform::HttpRequest& request, const QString& logName, const QString& url,
                        const QString& login, const QString& password, bool async);

    // The default AsyncWait.
    static bool PumpUntilComplete(platform::HttpRequest& request, platform::Event& completed);

    // --- request core of the account requests --------------------------------
    // callDiskApi: business code for opCode != 0, 2xx judged by the status object
    // when the text holds "status", repetitions on 500-503/900 (once, new code),
    // 408 (3 in a row) and busy (18, 10 s apart, "&retry=true"); >= 12000 gives -2.
    // `replyUtf8` keeps the last 2xx reply. A 2xx reply that is not JSON gives -1.
    // `replyLimit` bounds the reply (0: none; a reply over it gives -1).
    // `expectedFailure` (an HTTP or status-object code, 0: none) is an answer,
    // not a failure: its line is logged at INFO.
    static int CallDiskApi(const QString& url, const QString& login, const QString& password,
                           QByteArray& replyUtf8, int opCode, bool async, const AsyncWait& wait = {},
                           qint64 replyLimit = 0, int expectedFailure = 0, platform::LocalFailure* local = nullptr);

    // --- folder operations -----------------------------------------------------
    enum class FileOp { Create, Delete, Copy, Move };
    // The full rule set of _CREATE/_DELETE/_COPY/_MOVE. `baseUrl` is the endpoint
    // filled with the (encoded) paths; `encodedComputerName` goes into "opesrc".
    // `isAborted` is consulted before every attempt of delete, copy and move.
    static int FileOperation(FileOp op, const QString& baseUrl, bool physical,
                             const QString& encodedComputerName, const QString& login,
                             const QString& password, const std::function<bool()>& isAborted,
                             platform::LocalFailure* local = nullptr);
    // The simple rule set of _DELETE_EX/_COPY_EX/_MOVE_EX: no business code, at most
    // 3 repetitions on 500/900/408. A success status whose body is a JSON object is
    // judged by its status object as CallDiskApi judges it (a refusal gives its
    // code; a busy reply is repeated after 10 s, up to 18 times, then gives 203);
    // an empty body or one that is no JSON object gives 200.
    static int SimpleFileOperation(FileOp op, const QString& baseUrl, bool physical,
                                   const QString& encodedComputerName, const QString& login,
                                   const QString& password, const AsyncWait& wait = {});
    // _CREATE_EX: the full rules, sent asynchronously, judged by the status object.
    static int CreateEx(const QString& baseUrl, const QString& encodedComputerName,
                        const QString& login, const QString& password, const AsyncWait& wait = {});

    // --- listing -----------------------------------------------------------------
    // _LIST_PARSER: empties `provider`, fills it from the Disk listing reply (its
    // UTF-8 bytes, so names are judged as the server wrote them); 200 or -1 (not
    // JSON, or a member of a wrong type).
    static int ParseListing(const QString& listedPath, const QByteArray& reply, CTvnFileProvider* provider,
                            const QString& logName = QStringLiteral("CTvnFsDiskApi::_LIST_PARSER"));
    // The synchronous listing loop of _LIST (at most 4 requests; none more once
    // `aborted` says so). On 200 `reply` holds the bytes of the reply that parsed
    // and `date` (when given) the moment its `Date` header names (invalid without one).
    static int List(const QString& encodedPath, const QString& login, const QString& password,
                    CTvnFileProvider* provider, QByteArray& reply, const AsyncWait& wait = {},
                    const std::function<bool()>& aborted = {}, platform::LocalFailure* local = nullptr,
                    QDateTime* date = nullptr);
    // The listing address for an encoded folder path.
    static QString ListUrl(const QString& encodedPath);

    // --- storage -------------------------------------------------------------------
    static int StorageInfo(const QString& login, const QString& password, CTvnStorageInfo* info, bool all);
    // _GET_FOLDER_MODIFYTIME: reads response.items[first with prop.datetime].
    static int FolderModifyTime(const QString& encodedPath, const QString& login, const QString& password,
                                QDateTime* time, const AsyncWait& wait = {},
                                platform::LocalFailure* local = nullptr);
    // _EXIST: 200 when the service knows the path; `local` (when given) gets what
    // the request met on this computer.
    static int Exist(const QString& encodedPath, const QString& login, const QString& password,
                     platform::LocalFailure* local = nullptr);
    // _GET_ITEM_PROPERTY: response.items[first], read as a listing reads an entry
    // (prop.datetime, prop.actualsize, prop.contenttype); `*item` stays empty when
    // any of them is missing or of a wrong type. "Not found" (404) is an answer.
    static int ItemProperty(const QString& encodedPath, const QString& login, const QString& password,
                            std::optional<CTvnFile>* item, const AsyncWait& wait = {},
                            platform::LocalFailure* local = nullptr);
    // The property request of both: 200 with the reply's response.items in `items`
    // (`root` holds them), -1 for a reply that is no JSON, else the request's failure
    // (`expected`: a failure asked for, see CallDiskApi).
    static int PropertyItems(const QString& name, const QString& encodedPath, const QString& login,
                             const QString& password, const AsyncWait& wait, int expected, Json::Value& root,
                             std::vector<const Json::Value*>& items, platform::LocalFailure* local = nullptr);

    // The URL with secret query values (password, accessPassword, ...) left out.
    static QString LoggableUrl(const QString& url);
};
