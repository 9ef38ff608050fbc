/*
 * Talks to a remote storage service over HTTPS: it creates, deletes, copies and moves items, lists
 * folders, asks for storage figures and item properties, and reduces each outcome to one int, 200
 * for success. An attempt goes through SendOnce, which returns 0 once a reply is in hand or a
 * failure code of its own. The loop around it then judges the HTTP status and the JSON body and
 * decides whether to send again, counting time-outs, busy replies and server errors against
 * limits. The DiskJson helpers do the typed reading of members, so a wrong type becomes a result
 * code and not an exception. Counters, busy marks and business codes are locals of the loops, so
 * one call leaves nothing behind for the next.
 */
#include "core/remotefs/TvnDiskApiRequest.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnBaseInterface.h"
#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "core/remotefs/TvnFsListFilter.h"
#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"

#include <QScopeGuard>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

const QString kFsName = QStringLiteral("CTvnFsDiskApi");

// The length is passed along, so a NUL inside the text does not cut it short.
QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The results after which CallDiskApi drops its business code and sends once more with a new one.
// 504 is outside the range and ends the call. rulesFor spells out the same set for the folder
// operations.
bool isServerError(int result)
{
    return (result >= 500 && result <= 503) || result == 900;
}

// No attempt follows once the calling thread's stop came (or the process ends): it
// would end at once, and the stop is no failure to repeat.
bool mayRepeat()
{
    return !platform::HttpCancel::stopReached();
}

// Integer value of decimal text: optional sign, digits up to the first other
// character; false when it does not fit 32 bits.
bool intFromText(const std::string& text, int& out)
{
    // Leading blanks are skipped, and text without digits is no error: "12abc" gives 12, while
    // "abc" and the empty text give 0 and true.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The limit is one above the largest int, so that the digits of -2147483648 get through
        // before the sign is applied. Leaving at once also keeps the 64-bit value from
        // overflowing, however many digits follow.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    value = negative ? -value : value;
    // Refuses 2147483648 without a minus sign, which the test in the loop still let pass.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(value);
    return true;
}

// Top-level integer member with a default when absent; false when present but not
// a number.
bool intMember(const Json::Value& root, const char* name, int fallback, int& out)
{
    const Json::Value* v = DiskJson::Member(root, name);
    // Only a missing member takes the fallback; one that is there has to be readable, or the
    // caller treats the reply as broken.
    if (!v) {
        out = fallback;
        return true;
    }
    return DiskJson::ReadInt(*v, out);
}

QString failedWithStatusLine(const QString& name, int status, const QString& headers)
{
    return name + QStringLiteral("(): IServerXMLHTTPRequest2Ptr::send() failed with status: \"%1\" with response headers:\n%2")
                      .arg(status)
                      .arg(headers);
}

// How every judging of a reply that did not report success ends: statusCode 100
// with exCode 101 gives 101; a busy reply (203 with statusCode 403) sleeps 10 s,
// sets `busy` and gives 203 (the pause ends early on `isAborted`, which the caller
// then tests, or on a stop of the calling thread, which gives 203 without `busy`
// so no attempt follows); anything else is logged as "<failurePrefix> failed with
// statusCode: ..." and stands.
// The level of a failing-status line: an answer the caller asked for (an existence
// test's "not found") is no error.
CFWLog::LogLevel failureLevel(int status, int expected)
{
    // An `expected` of 0 means that no failing answer is awaited, so each failure is logged as an
    // error.
    return expected != 0 && status == expected ? CFWLog::INFO : CFWLog::ERROR;
}

int endFailedReply(const QString& failurePrefix, int result, int statusCode, int exCode, bool& busy,
                   const std::function<bool()>& isAborted = {}, int expected = 0)
{
    // Tested before the log line, so this outcome is returned without one. 101 is in none of the
    // repeat conditions, so the loops hand it to their caller.
    if (statusCode == 100 && exCode == 101)
        return 101;
    if (result == 203 && statusCode == 403) {
        // The token belongs to the thread running the request, so stopping that thread cuts the
        // pause short and need not wait for its end.
        const platform::StopToken stop = platform::StoppableThread::current();
        platform::Clock::instance().sleep(std::chrono::milliseconds(CTvnDiskApiRequest::BUSY_SLEEP_MS), stop, isAborted);
        // A pause ended by `isAborted` still sets `busy`. runFileOperation then normally comes
        // round to its abort test, which returns TVN_FS_ABORTED before anything is sent.
        busy = !stop.isStopping();
        return 203;
    }
    CFWLog::Log(failureLevel(result, expected), QStringLiteral("%1 failed with statusCode: \"%2\" and resultCode:\"%3\" \n")
                                                    .arg(failurePrefix)
                                                    .arg(statusCode)
                                                    .arg(result));
    return result;
}

// The request core's reading of a 2xx reply that is a JSON object. Only a text
// holding "status" is examined: a failing status object gives its code, replaced
// by "resultCode" when present, then ends as endFailedReply says.
int judgeStatusReply(const QString& name, const QString& failurePrefix, const QString& text,
                     const Json::Value& root, bool& busy, int expected = 0)
{
    // A plain text search decides whether the object is looked at. It also matches "statusCode",
    // so a reply with only that member goes on to CheckStatusCode.
    if (!text.contains(QStringLiteral("status")))
        return 200;
    const int code = DiskJson::CheckStatusCode(root, expected);
    if (code == 200)
        return 200;
    // Starts as the status object's code and is overwritten by "resultCode". With a failing status
    // object, "resultCode" 203 and a top-level "statusCode" 403, the call ends as 203 with `busy`
    // set after the pause.
    int result = code;
    int statusCode = 200;
    int exCode = 200;
    const Json::Value* resultCode = DiskJson::Member(root, "resultCode");
    // One unreadable member is enough for -1, which the callers do not repeat: the codes that tell
    // a busy reply from a refusal cannot be relied on.
    if ((resultCode && !DiskJson::ReadInt(*resultCode, result)) || !intMember(root, "statusCode", 200, statusCode)
        || !intMember(root, "exCode", 200, exCode)) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): the reply's result members are not numbers."));
        return -1;
    }
    // The empty function means that this pause ends early only on a stop of the calling thread.
    return endFailedReply(failurePrefix, result, statusCode, exCode, busy, {}, expected);
}

} // namespace

// ---------------------------------------------------------------------------
// DiskJson

namespace DiskJson {

// Gives true with the tree in `root`, or false with `root` null and the reason in `error` if one
// was passed. A bare number or text also parses, so callers that need an object test isObject()
// themselves.
bool Parse(const QByteArray& utf8, Json::Value& root, QString* error)
{
    try {
        Json::CharReaderBuilder builder;
        // Text after the end of the JSON value makes the parse fail, so a reply with something
        // appended is not taken for a complete one.
        builder["failIfExtra"] = true;
        // Bounds the recursion of the parser. Deeper nesting makes jsoncpp throw, which the
        // handler below turns into an ordinary parse failure.
        builder["stackLimit"] = 200;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        root = Json::Value();
        if (reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors))
            return true;
        if (error)
            *error = fromUtf8(errors).trimmed();
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    // A failed parse can leave a partly filled tree; it is dropped so that no caller reads members
    // of half a reply.
    root = Json::Value();
    return false;
}

const Json::Value* Member(const Json::Value& object, const char* name)
{
    return TvnJson::Member(object, name);
}

// Lets a list be walked the same way whether it came as an array or as an object with one member
// per entry. The pointers lead into `list`, so the tree must outlive the result and stay
// unchanged. Null or a plain value gives an empty vector.
std::vector<const Json::Value*> Entries(const Json::Value* list)
{
    std::vector<const Json::Value*> out;
    if (!list)
        return out;
    if (list->isArray()) {
        out.reserve(list->size());
        for (Json::ArrayIndex i = 0; i < list->size(); ++i)
            out.push_back(&(*list)[i]);
    } else if (list->isObject()) {
        // getMemberNames() is sorted by byte order (std::map<std::string>).
        const Json::Value::Members names = list->getMemberNames();
        // The order is that of the names as text and not as numbers: members "1", "2" and "10"
        // come out as "1", "10", "2".
        out.reserve(names.size());
        for (const std::string& name : names)
            out.push_back(list->find(name.data(), name.data() + name.size()));
    }
    return out;
}

// Accepts the forms in which a code may arrive: number, numeric text, boolean or null, the last
// counting as 0. Arrays, objects and values beyond 32 bits give false. On false `out` keeps its
// value, so callers set their own failure code.
bool ReadInt(const Json::Value& value, int& out)
{
    switch (value.type()) {
    case Json::nullValue:
        out = 0;
        return true;
    case Json::booleanValue:
        out = value.asBool() ? 1 : 0;
        return true;
    case Json::intValue:
    case Json::uintValue:
        // An integer can be stored with 64 bits; asInt() would throw on one that does not fit.
        if (!value.isInt())
            return false;
        out = value.asInt();
        return true;
    case Json::realValue: {
        const double d = value.asDouble();
        // Casting a double outside the int range is undefined, so the range is tested first. The
        // bounds are open and one wider because the cast cuts off the fraction: 2147483647.9 still
        // gives 2147483647. NaN fails both comparisons and is refused by the negation.
        if (!(d > double(std::numeric_limits<int>::min()) - 1.0 && d < double(std::numeric_limits<int>::max()) + 1.0))
            return false;
        out = static_cast<int>(d);
        return true;
    }
    case Json::stringValue:
        return intFromText(value.asString(), out);
    default:
        return false;
    }
}

// Stricter than ReadInt: null, booleans, fractional numbers and negative integers are refused.
// Text is never refused, since ParseUInt64Text gives 0 for text without leading digits.
bool ReadUInt64(const Json::Value& value, quint64& out)
{
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
        if (!value.isUInt64())
            return false;
        out = value.asUInt64();
        return true;
    case Json::stringValue:
        out = ParseUInt64Text(fromUtf8(value.asString()));
        return true;
    default:
        return false;
    }
}

// No conversion from numbers or null: a member that should be text and is not makes the caller
// treat it as malformed.
bool ReadText(const Json::Value& value, QString& out)
{
    if (!value.isString())
        return false;
    out = fromUtf8(value.asString());
    return true;
}

// Reads the leading digits only, with no sign or blank allowed before them: "12 MB" gives 12, "
// 12" gives 0. A number too large for 64 bits gives the largest value instead of wrapping to a
// small one.
quint64 ParseUInt64Text(const QString& text)
{
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        const quint64 digit = quint64(c.unicode() - u'0');
        // Tests before multiplying, as the overflow could not be seen afterwards. With value
        // 1844674407370955161, a digit 5 passes and gives exactly the maximum
        // 18446744073709551615, while a digit 6 lowers the bound to 1844674407370955160 and
        // saturates.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::numeric_limits<quint64>::max();
        value = value * 10 + digit;
    }
    return value;
}

int CheckStatusCode(const Json::Value& reply, int expected)
{
    return CTvnDiskApiBase::CheckStatusCode(reply, expected);
}

} // namespace DiskJson

// ---------------------------------------------------------------------------
// One request

QString CTvnDiskApiRequest::ApiOrigin()
{
    return QStringLiteral("https://") + CNetwork::DiskApiHost();
}

QString CTvnDiskApiRequest::LoggableUrl(const QString& url)
{
    return CNetwork::UrlForLog(url);
}

// The login pair goes in twice, as the request's credentials and as a ready Authorization header,
// so a change to one has to be made to the other. CNetwork::PrepareRequest applies the pattern to
// the request.
void CTvnDiskApiRequest::Prepare(platform::HttpRequest& request, const QString& logName, const QString& url,
                                 const QString& login, const QString& password, bool async)
{
    TvnHttpRequest pattern;
    pattern.logName = logName;
    pattern.url = url;
    pattern.credentials = std::make_pair(login, password);
    pattern.headers.emplace_back(QStringLiteral("Authorization"), CTvnBaseInterface::BasicAuthorizationValue(login, password));
    CNetwork::PrepareRequest(request, pattern, async);
}

// The wait used when the caller passes none: at most 60 seconds. The unused request parameter
// gives it the same arguments as a caller's AsyncWait; a false result makes SendOnce abort the
// request and give 408.
bool CTvnDiskApiRequest::PumpUntilComplete(platform::HttpRequest&, platform::Event& completed)
{
    return platform::CompletionQueue::pumpUntil(completed, 60000ms);
}

// Makes one attempt and never repeats. 0 means that a reply arrived, whatever its HTTP status, so
// callers look at reply.status only then. 408 stands for a time-out, a stop or a transport error,
// and TVN_FS_REPLY_TOO_LARGE for a reply beyond the limit. Standard exceptions are turned into
// these codes and do not reach the caller.
int CTvnDiskApiRequest::SendOnce(const QString& logName, const QString& url, const QString& login,
                                 const QString& password, bool async, Reply& reply, const AsyncWait& wait,
                                 qint64 replyLimit)
{
    // Clears what an earlier attempt left, so a failure cannot be read together with an old status
    // or body.
    reply = Reply();
    // Declared before the guard below, hence destroyed after it: the guard still finds a live
    // request when it copies the local failure on each way out.
    platform::HttpRequest request;
    // (Whatever way the attempt ends, what it could not do here goes with it.)
    const auto keep = qScopeGuard([&] { reply.localFailure = request.localFailure(); });
    try {
        Prepare(request, logName, url, login, password, async);
        request.setResponseLimit(replyLimit);

        if (async) {
            // Manual reset keeps the event signalled, so a completion that comes before the wait
            // begins is not lost.
            platform::Event completed(platform::Event::ManualReset);
            request.setOnReadyStateChange([&completed] { completed.set(); });
            request.send();
            const bool done = wait ? wait(request, completed) : PumpUntilComplete(request, completed);
            // The callback refers to the local event, so it is detached while that event still
            // exists and before the request may be aborted.
            request.setOnReadyStateChange({});
            // The transport's own time-out and the wait's deadline are the same
            // design limit and race each other: either way the reply never came,
            // which is a time-out (408) as for a blocking send.
            if (!done || request.status() == platform::HttpError::Timeout) {
                request.abort();
                CFWLog::Log(CFWLog::ERROR, logName + QStringLiteral("(): the request did not complete in time."));
                return 408;
            }
            // Ended by the stop: its transfer said so, once.
            if (platform::HttpError::endedAtStop(request.status()))
                return 408;
        } else {
            request.send();
        }
        // An oversized reply can show up in two ways, as a status here or as an exception in the
        // handler below; both end in the same code.
        if (CNetwork::IsReplyTooLarge(request.status())) {
            CNetwork::LogReplyTooLarge(logName);
            return CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE;
        }
        // The reply is copied out because the request ends with this function. `text` is the
        // decoded form most callers judge; `body` holds the raw bytes that List parses and hands
        // on.
        reply.status = request.status();
        reply.text = request.responseText();
        reply.body = request.responseBody();
        reply.headers = request.getAllResponseHeaders();
        reply.date = request.getResponseHeader(QStringLiteral("Date")).toLatin1();
        return 0;
    } catch (const platform::HttpRequestError& e) {
        if (CNetwork::IsReplyTooLarge(e.code())) {
            CNetwork::LogReplyTooLarge(logName);
            return CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE;
        }
        // Transport errors become 408 like a time-out, so the loops may send again. Whether that
        // makes sense is told by reply.localFailure, which the guard fills in.
        CNetwork::LogRequestError(logName, e);
        return 408;
    } catch (const std::exception& e) {
        CFWLog::Log(CFWLog::ERROR, logName + QStringLiteral("() failed with error: \"%1\"").arg(QString::fromUtf8(e.what())));
        return 408;
    }
}

// ---------------------------------------------------------------------------
// Request core of the account requests

int CTvnDiskApiRequest::CallDiskApi(const QString& url, const QString& login, const QString& password,
                                    QByteArray& replyUtf8, int opCode, bool async, const AsyncWait& wait,
                                    qint64 replyLimit, int expectedFailure, platform::LocalFailure* local)
{
    // Repeats one account request until it gets a lasting answer or a limit is reached. Time-outs
    // count in a row, server errors over the whole call, and busy repetitions since the last
    // server error. An `opCode` of 0 sends the address unchanged, without a business code or retry
    // mark.
    const QString name = QStringLiteral("CTvnFsDiskApi::callDiskApi");
    QString businessCode;
    // Carried from one attempt to the next. A time-out after a busy reply leaves it set, so the
    // next address has the retry mark again and counts as another busy repetition.
    bool busy = false;
    unsigned busyRepetitions = 0;
    unsigned serverErrorRepetitions = 0;
    unsigned timeouts = 0;

    for (;;) {
        QString attemptUrl = url;
        if (opCode != 0) {
            // Made once and kept over busy replies and time-outs, so those repetitions carry the
            // same code; only a server error empties it and makes this line create another.
            if (businessCode.isEmpty())
                businessCode = Utils::CreateRequestId(static_cast<quint32>(opCode));
            // The separator depends on whether the caller's address already has a query. The
            // address is built from `url` on each turn, so parameters do not pile up.
            attemptUrl += (url.contains(QLatin1Char('?')) ? QStringLiteral("&businessCode=") : QStringLiteral("?businessCode="))
                + businessCode;
            if (busy)
                attemptUrl += QStringLiteral("&retry=true");
        }
        // Counted when the repetition is sent, not when the busy reply comes: with a limit of N,
        // the N-th busy repetition is the last one.
        if (busy)
            ++busyRepetitions;
        CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...").arg(LoggableUrl(attemptUrl)));

        Reply reply;
        int result = SendOnce(name, attemptUrl, login, password, async, reply, wait, replyLimit);
        // Overwritten by each attempt, so the caller sees the local failure of the last one.
        if (local)
            *local = reply.localFailure;
        bool good2xx = false;
        if (result == 0) {
            if (reply.status < 200 || reply.status >= 300) {
                CFWLog::Log(failureLevel(reply.status, expectedFailure), failedWithStatusLine(name, reply.status, reply.headers));
                // HTTP statuses have three digits; a value from 12000 up is a transport error code
                // and is folded into -2, which is not repeated.
                result = reply.status >= 12000 ? -2 : reply.status;
            } else {
                good2xx = true;
                // Filled for any 2xx reply, even one judged a failure below, so the caller must go
                // by the result and not by whether there are bytes.
                replyUtf8 = Utils::Utf16ToUtf8(reply.text);
                Json::Value root;
                QString error;
                if (!DiskJson::Parse(replyUtf8, root, &error) || !root.isObject()) {
                    // A success status whose body is not a JSON object is not a success.
                    CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): the reply is not a JSON object: \"%1\"").arg(error));
                    result = -1;
                } else {
                    result = judgeStatusReply(name, name + QLatin1Char(':'), reply.text, root, busy, expectedFailure);
                }
            }
        }

        // A real reply breaks the row of time-outs. The second test is there because the body
        // itself can carry 408 as its result, which has to count as one more.
        if (good2xx && result != 408)
            timeouts = 0;
        // The repetition after a server error starts over with a new code and no retry mark. The
        // counter is not reset, so the first server error of a call is repeated and the second
        // ends it, even with other replies in between.
        if (isServerError(result)) {
            businessCode.clear();
            busy = false;
            busyRepetitions = 0;
            ++serverErrorRepetitions;
        } else if (result == 408) {
            ++timeouts;
        }
        const bool repeatable = isServerError(result) || result == 408 || (result == 203 && busy);
        // `timeouts` was raised before this test, so its limit counts attempts: with a limit of 3,
        // the third time-out in a row is returned. A local failure marked final stops repetition
        // at once.
        if (repeatable && !reply.localFailure.IsFinal() && timeouts < unsigned(RQST_RETRANSMISSION_MAX_COUNT)
            && busyRepetitions < unsigned(BUSY_RETRY_MAX_COUNT) && serverErrorRepetitions <= 1 && mayRepeat()) {
            CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() retCode:%1 __do_again with arg: %2  invoked...")
                                             .arg(result)
                                             .arg(LoggableUrl(attemptUrl)));
            continue;
        }
        return result;
    }
}

// ---------------------------------------------------------------------------
// Folder operations

namespace {

// What sets the folder operations apart, as data, so that one loop, runFileOperation, serves them
// all. A new operation needs an entry in rulesFor, not a loop of its own.
struct FileOpRules {
    QString name;         // log name of the plain form ("CTvnFsDiskApi::_CREATE")
    QString entryName;    // log name of the entry line
    int opCode = 0;
    // Test the caller's abort function before each attempt and let it end the busy pause.
    bool abortCheck = false;
    // Chooses which part of a 200 body decides first: true for the status object, false for
    // "resultCode". See judgeReply.
    bool statusObjectRule = false;
    bool async = false;
    // HTTP statuses counted as success without a look at the body. 200 is not listed, because its
    // body is judged.
    std::vector<int> bodylessSuccess;
    // Results repeated once under a new business code; any that is neither here, nor 408, nor a
    // busy 203 is returned at once.
    std::vector<int> newCodeResults;
    // An answer its callers judge (logged at INFO): a delete's "not found".
    int expectedFailure = 0;
};

FileOpRules rulesFor(CTvnDiskApiRequest::FileOp op)
{
    FileOpRules r;
    // The default for the operations below; CreateEx replaces it with a shorter list.
    r.newCodeResults = {500, 501, 502, 503, 900};
    switch (op) {
    case CTvnDiskApiRequest::FileOp::Create:
        r.name = kFsName + QStringLiteral("::_CREATE");
        r.opCode = 4;
        r.bodylessSuccess = {201};
        break;
    case CTvnDiskApiRequest::FileOp::Delete:
        r.name = kFsName + QStringLiteral("::_DELETE");
        r.opCode = 3;
        r.abortCheck = true;
        r.bodylessSuccess = {204, 207};
        // Lowers only the log level. The 404 still reaches the caller, who decides whether a
        // missing item counts as deleted.
        r.expectedFailure = 404;
        break;
    case CTvnDiskApiRequest::FileOp::Copy:
        r.name = kFsName + QStringLiteral("::_COPY");
        r.opCode = 1;
        r.abortCheck = true;
        r.statusObjectRule = true;
        r.bodylessSuccess = {201, 204, 207};
        break;
    case CTvnDiskApiRequest::FileOp::Move:
        r.name = kFsName + QStringLiteral("::_MOVE");
        r.opCode = 2;
        r.abortCheck = true;
        r.statusObjectRule = true;
        r.bodylessSuccess = {201, 204, 207};
        break;
    }
    r.entryName = r.name;
    return r;
}

bool contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Judges a reply of HTTP status 200; sets `busy` on a busy reply (after the pause).
int judgeReply(const FileOpRules& rules, const QString& text, bool& busy, const std::function<bool()>& isAborted)
{
    Json::Value root;
    QString error;
    if (!DiskJson::Parse(Utils::Utf16ToUtf8(text), root, &error) || !root.isObject()) {
        // A success status whose body is not the service's JSON proves nothing.
        CFWLog::Log(CFWLog::ERROR, rules.name + QStringLiteral("(): the reply is not a JSON object: \"%1\"").arg(error));
        return -1;
    }
    // Two readings follow, and in both a `result` other than 200 goes on to endFailedReply.
    // Example for a delete: {"resultCode":203,"statusCode":403} gives result 203 and statusCode
    // 403, so the call pauses, sets `busy` and returns 203.
    int result = 200;
    const Json::Value* resultCode = DiskJson::Member(root, "resultCode");
    if (rules.statusObjectRule) {
        // Here the status object has the first word: if it reports success, a differing
        // "resultCode" is not looked at. If it reports a failure, "resultCode" replaces its code.
        const int code = DiskJson::CheckStatusCode(root);
        if (code == 200)
            return 200;
        result = code;
        if (resultCode && !DiskJson::ReadInt(*resultCode, result))
            result = -1;
    } else {
        if (!resultCode) {
            // Without a result code, a status object that names a failure still
            // refuses; no status object, or one without a code, stays success.
            const Json::Value* status = DiskJson::Member(root, "status");
            const Json::Value* code = status ? DiskJson::Member(*status, "statusCode") : nullptr;
            if (!code || !code->isNumeric())
                return 200;
            result = DiskJson::CheckStatusCode(root);
            if (result == 200)
                return 200;
        } else if (!DiskJson::ReadInt(*resultCode, result))
            result = -1;
        else if (result == 200)
            return 200;
    }
    int statusCode = 200;
    int exCode = 200;
    if (!intMember(root, "statusCode", 200, statusCode) || !intMember(root, "exCode", 200, exCode)) {
        // Neutral values, so that endFailedReply matches neither the 100/101 nor the busy case and
        // simply logs and returns the -1.
        statusCode = 200;
        exCode = 200;
        result = -1;
    }
    // Only operations that test the abort mark between attempts end their pause on it.
    return endFailedReply(rules.name + QStringLiteral("():"), result, statusCode, exCode, busy,
                          rules.abortCheck ? isAborted : std::function<bool()>(), rules.expectedFailure);
}

// The loop behind FileOperation and CreateEx. `baseUrl` must already contain a query, as
// parameters are appended with "&", and `computer` must already be encoded. `local`, if given,
// describes the last attempt.
int runFileOperation(const FileOpRules& rules, const QString& baseUrl, bool physical, const QString& computer,
                     const QString& login, const QString& password, const std::function<bool()>& isAborted,
                     const CTvnDiskApiRequest::AsyncWait& wait, platform::LocalFailure* local = nullptr)
{
    QString businessCode;
    bool busy = false;
    int busyRetries = 0;
    int failures = 0;
    int newCodes = 0;

    for (;;) {
        // Tested before the first attempt too, so an operation aborted beforehand sends nothing.
        if (rules.abortCheck && isAborted && isAborted())
            return CTvnDiskApiRequest::TVN_FS_ABORTED;
        // Empty on the first turn and after a result listed in newCodeResults; time-outs and busy
        // replies keep the code they had.
        if (businessCode.isEmpty())
            businessCode = Utils::CreateRequestId(static_cast<quint32>(rules.opCode));
        // Rebuilt from `baseUrl` on each turn, since the business code and the retry mark can
        // differ between attempts.
        QString url = baseUrl;
        if (physical)
            url += QStringLiteral("&physical=true");
        url += QStringLiteral("&businessCode=") + businessCode + QStringLiteral("&opesrc=") + computer;
        // The mark is used up here and holds for one attempt: unlike in CallDiskApi, a time-out
        // after a busy reply is repeated without "&retry=true", though with the same code.
        if (busy) {
            url += QStringLiteral("&retry=true");
            ++busyRetries;
            busy = false;
        }
        CFWLog::Log(CFWLog::INFO, rules.entryName + QStringLiteral("() with arg: \"%1\" invoked...")
                                                    .arg(CTvnDiskApiRequest::LoggableUrl(url)));

        CTvnDiskApiRequest::Reply reply;
        int result = CTvnDiskApiRequest::SendOnce(rules.name, url, login, password, rules.async, reply, wait);
        if (local)
            *local = reply.localFailure;
        bool reply200 = false;
        if (result == 0) {
            if (reply.status == 200) {
                reply200 = true;
                // Only a reply with HTTP status 200 has its body judged; this call can take as
                // long as the busy pause.
                result = judgeReply(rules, reply.text, busy, isAborted);
            } else if (contains(rules.bodylessSuccess, reply.status)) {
                result = 200;
            } else {
                CFWLog::Log(failureLevel(reply.status, rules.expectedFailure),
                            failedWithStatusLine(rules.name, reply.status, reply.headers));
                result = reply.status;
            }
        }

        // A judged reply ends a row of time-outs, unless its body itself reported 408.
        if (reply200 && result != 408)
            failures = 0;
        if (contains(rules.newCodeResults, result)) {
            businessCode.clear();
            busy = false;
            busyRetries = 0;
            ++newCodes;
        } else if (result == 203 && busy) {
            // busy: same code, "&retry=true" on the next attempt
        } else if (result == 408) {
            ++failures;
        } else {
            // Success, refusals, -1 and a 203 whose pause was stopped all leave here without a
            // repetition.
            return result;
        }
        // The counters were raised above, so the limits include the attempt just made. `newCodes`
        // is not reset: the first result that asks for a new code is repeated, the second is
        // returned.
        if (reply.localFailure.IsFinal() || failures >= CTvnDiskApiRequest::RQST_RETRANSMISSION_MAX_COUNT
            || busyRetries >= CTvnDiskApiRequest::BUSY_RETRY_MAX_COUNT || newCodes > 1 || !mayRepeat())
            return result;
        CFWLog::Log(CFWLog::INFO, rules.name + QStringLiteral("() retCode:%1 __do_again with arg: \"%2\" invoked...")
                                               .arg(result)
                                               .arg(CTvnDiskApiRequest::LoggableUrl(url)));
    }
}

} // namespace

int CTvnDiskApiRequest::FileOperation(FileOp op, const QString& baseUrl, bool physical,
                                      const QString& encodedComputerName, const QString& login,
                                      const QString& password, const std::function<bool()>& isAborted,
                                      platform::LocalFailure* local)
{
    // The rules from rulesFor leave `async` false, so the request blocks and the empty wait passed
    // below is not used. `physical` has a meaning for a delete only and is dropped for the other
    // operations.
    const FileOpRules rules = rulesFor(op);
    return runFileOperation(rules, baseUrl, physical && op == FileOp::Delete, encodedComputerName, login, password,
                            isAborted, {}, local);
}

int CTvnDiskApiRequest::CreateEx(const QString& baseUrl, const QString& encodedComputerName, const QString& login,
                                 const QString& password, const AsyncWait& wait)
{
    // Starts from the rules of a plain create and changes what differs, so the operation code and
    // the bodyless success 201 stay the same for both.
    FileOpRules rules = rulesFor(FileOp::Create);
    // Only the entry line shows this name; later log lines of the call still use the plain one
    // from rulesFor.
    rules.entryName = kFsName + QStringLiteral("::_CREATE_EX");
    rules.statusObjectRule = true;
    rules.async = true;
    // Without 501 to 503 in the list, these statuses are returned at once here, while a plain
    // create repeats them once.
    rules.newCodeResults = {500, 900};
    return runFileOperation(rules, baseUrl, false, encodedComputerName, login, password, {}, wait);
}

int CTvnDiskApiRequest::SimpleFileOperation(FileOp op, const QString& baseUrl, bool physical,
                                            const QString& encodedComputerName, const QString& login,
                                            const QString& password, const AsyncWait& wait)
{
    // A lighter loop for delete, copy and move: no business code, no retry mark and no abort test,
    // and the request runs asynchronously with the caller's wait. The address is the same for each
    // attempt, so it is built once before the loop.
    QString plainName;
    QString exName;
    std::vector<int> success;
    switch (op) {
    case FileOp::Delete:
        plainName = exName = kFsName + QStringLiteral("::_DELETE_EX");
        success = {200, 204, 207};
        break;
    case FileOp::Copy:
        plainName = kFsName + QStringLiteral("::_COPY");
        exName = kFsName + QStringLiteral("::_COPY_EX");
        success = {200, 201, 204, 207};
        break;
    case FileOp::Move:
        plainName = kFsName + QStringLiteral("::_MOVE");
        exName = kFsName + QStringLiteral("::_MOVE_EX");
        success = {200, 201, 204, 207};
        break;
    case FileOp::Create:
        // Refused before anything is sent.
        return -1; // _CREATE_EX follows the full rules (CreateEx)
    }
    QString url = baseUrl;
    if (physical && op == FileOp::Delete)
        url += QStringLiteral("&physical=true");
    url += QStringLiteral("&opesrc=") + encodedComputerName;

    // Busy replies and failures have separate allowances, so a long busy phase does not use up the
    // repetitions meant for time-outs.
    int retries = 0;
    int busyRetries = 0;
    for (;;) {
        CFWLog::Log(CFWLog::INFO, exName + QStringLiteral("() with arg: \"%1\" invoked...").arg(LoggableUrl(url)));
        Reply reply;
        int result = SendOnce(plainName, url, login, password, true, reply, wait);
        // Fresh for each attempt; judgeStatusReply sets it only after it has paused, so the
        // repetition below needs no delay of its own.
        bool busy = false;
        if (result == 0) {
            if (contains(success, reply.status)) {
                // The service also refuses with a success status and a status object
                // in the body; an empty body or one that is no JSON object stays 200.
                result = 200;
                Json::Value root;
                if (DiskJson::Parse(Utils::Utf16ToUtf8(reply.text), root) && root.isObject())
                    result = judgeStatusReply(plainName, plainName + QStringLiteral("():"), reply.text, root, busy);
            } else {
                CFWLog::Log(CFWLog::ERROR, failedWithStatusLine(plainName, reply.status, reply.headers));
                result = reply.status;
            }
        }
        const bool repeatBusy = busy && busyRetries < BUSY_RETRY_MAX_COUNT;
        // Tested before counting, so the limit is the number of repetitions and not of attempts:
        // with a limit of 3, up to four requests are sent for failures.
        const bool repeatFailure = (result == 500 || result == 900 || result == 408) && retries < RQST_RETRANSMISSION_MAX_COUNT;
        if ((repeatBusy || repeatFailure) && mayRepeat()) {
            // `busy` goes with result 203, which is none of the failures above, so exactly one of
            // the two allowances is charged.
            ++(busy ? busyRetries : retries);
            CFWLog::Log(CFWLog::INFO, plainName + QStringLiteral("() retCode:%1 __do_again with arg: \"%2\" invoked...")
                                                  .arg(result)
                                                  .arg(LoggableUrl(url)));
            continue;
        }
        return result;
    }
}

// ---------------------------------------------------------------------------
// Listing

QString CTvnDiskApiRequest::ListUrl(const QString& encodedPath)
{
    return ApiOrigin() + QStringLiteral("/tvapi/backup/getList/?path=") + Utils::UrlSafe(encodedPath)
        + QStringLiteral("&mode=hidden");
}

namespace {

// The members of an entry's "prop" that make a listed item: its size, kind and time.
struct EntryProps {
    // The pointers lead into the parsed reply, so its tree must outlive this object. present() has
    // to return true before read() follows them, and size, type and date mean something only after
    // read() has returned null.
    const Json::Value* actualSize = nullptr;
    const Json::Value* contentType = nullptr;
    const Json::Value* dateTime = nullptr;
    quint64 size = 0;
    QString type;
    QString date;

    // All three are there.
    bool present(const Json::Value& prop)
    {
        actualSize = DiskJson::Member(prop, "actualsize");
        contentType = DiskJson::Member(prop, "contenttype");
        dateTime = DiskJson::Member(prop, "datetime");
        return actualSize && contentType && dateTime;
    }
    // Reads them (after present()); the name of one of a wrong type, else null.
    const char* read()
    {
        // The size may be a number or text with digits; kind and time have to be text.
        if (!DiskJson::ReadUInt64(*actualSize, size))
            return "actualsize";
        if (!DiskJson::ReadText(*contentType, type))
            return "contenttype";
        if (!DiskJson::ReadText(*dateTime, date))
            return "datetime";
        return nullptr;
    }
    // This content type is how the service marks a folder; anything else counts as a file.
    bool folder() const { return type == QStringLiteral("httpd/unix-directory"); }
};

} // namespace

// Fills `provider` from a listing reply and gives 200, or -1 with the provider empty. Entries that
// lack a member are skipped, while a member of the wrong type rejects the whole listing.
// `listedPath` must end with its separator, because names are appended to it directly.
int CTvnDiskApiRequest::ParseListing(const QString& listedPath, const QByteArray& reply, CTvnFileProvider* provider,
                                     const QString& logName)
{
    if (!provider)
        return -1;
    provider->ResetFileProvider();

    Json::Value root;
    QString error;
    if (!DiskJson::Parse(reply, root, &error)) {
        CFWLog::Log(CFWLog::ERROR, logName + QStringLiteral("(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    // Drops the entries added so far as well: a listing cut off in the middle would look like a
    // folder whose other items are gone.
    const auto malformed = [&](const char* what) {
        provider->ResetFileProvider();
        CFWLog::Log(CFWLog::ERROR, logName + QStringLiteral("(): the member \"%1\" has a wrong type.").arg(QLatin1String(what)));
        return -1;
    };
    if (!root.isObject())
        return malformed("(root)");

    // Only logged here and not used as the result, though a value that cannot be read as a number
    // still rejects the reply.
    if (const Json::Value* resultCode = DiskJson::Member(root, "resultCode")) {
        int code = 0;
        if (!DiskJson::ReadInt(*resultCode, code))
            return malformed("resultCode");
        CFWLog::Log(CFWLog::DEBUG, logName + QStringLiteral("(): ResultCode = \"%1\"").arg(code));
    }

    const Json::Value* response = DiskJson::Member(root, "response");
    const Json::Value* items = response ? DiskJson::Member(*response, "items") : nullptr;
    // Success with nothing added, not even the listed folder. A reply with an empty list does get
    // the folder's own entry at the end, so the two can be told apart.
    if (!items)
        return 200;
    // Items of another type would read as an emptied folder, which a sync takes
    // for everything deleted on the server.
    if (!items->isArray() && !items->isObject())
        return malformed("items");

    for (const Json::Value* item : DiskJson::Entries(items)) {
        const Json::Value* name = DiskJson::Member(*item, "name");
        const Json::Value* prop = DiskJson::Member(*item, "prop");
        if (!name || !prop)
            continue;
        EntryProps props;
        if (!props.present(*prop))
            continue;
        QString nameText;
        if (!DiskJson::ReadText(*name, nameText))
            return malformed("name");
        if (const char* wrong = props.read())
            return malformed(wrong);
        // A name that is no single path segment would turn the href into another
        // path (a parent, a sub-folder, the listed folder itself); one holding a
        // control character would not decode back to itself.
        const std::string rawName = name->asString();
        // The check gets the raw bytes because the conversion to QString replaces malformed UTF-8.
        // Only this entry is left out; the rest of the listing still counts.
        if (!TvnFsListFilter::NameProblem(QByteArray(rawName.data(), qsizetype(rawName.size()))).isEmpty()) {
            CFWLog::Log(CFWLog::ERROR, logName + QStringLiteral("(): entry with the invalid name \"%1\" skipped.")
                                                     .arg(TvnFsListFilter::ForLog(nameText)));
            continue;
        }
        // The member is optional and counts as 0 when absent. A negative value is refused, since
        // the cast below would turn -1 into 4294967295.
        int ticketCount = 0;
        if (const Json::Value* tickets = DiskJson::Member(*item, "ticketcount")) {
            if (!DiskJson::ReadInt(*tickets, ticketCount) || ticketCount < 0)
                return malformed("ticketcount");
        }
        CFWLog::Debug("Content Length", props.size, "Content Type", props.type, "Folder", props.folder(), "Modify Time",
                      props.date, "Ticket Count", ticketCount);
        // The name arrives as plain text and is encoded here, while `listedPath` is encoded
        // already and must not be encoded again.
        provider->AddFile(std::make_unique<CTvnFile>(listedPath + Utils::UrlEncode(nameText), props.folder(), QString(),
                                                     props.date, props.size, static_cast<quint32>(ticketCount)));
    }
    // The listed folder itself comes last, marked as a folder, with no time and size 0.
    provider->AddFile(std::make_unique<CTvnFile>(listedPath, true, QString(), QString(), 0, 0u));
    return 200;
}

// Fetches and parses one folder listing, repeating on 408, 500 and 900. `replyBytes` and `date`
// are written only when the listing parsed with 200; after a failure they keep what the caller had
// in them.
int CTvnDiskApiRequest::List(const QString& encodedPath, const QString& login, const QString& password,
                             CTvnFileProvider* provider, QByteArray& replyBytes, const AsyncWait& wait,
                             const std::function<bool()>& aborted, platform::LocalFailure* local, QDateTime* date)
{
    const QString name = kFsName + QStringLiteral("::_LIST");
    int retries = 0;
    for (;;) {
        const QString url = ListUrl(encodedPath);
        CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...").arg(LoggableUrl(url)));
        // Cleared before each attempt, so a request that fails before parsing does not leave old
        // entries in the provider.
        if (provider)
            provider->ResetFileProvider();

        Reply reply;
        // Listings have a size limit of their own, taken from CNetwork.
        int result = SendOnce(name, url, login, password, true, reply, wait, CNetwork::ListingReplyLimit());
        if (local)
            *local = reply.localFailure;
        if (result == 0) {
            if (reply.status != 200 && reply.status != 207) {
                CFWLog::Log(CFWLog::ERROR, failedWithStatusLine(name, reply.status, reply.headers));
                result = reply.status < 12000 ? reply.status : -2;
            } else {
                // Parses the raw body and not the decoded text, so the bytes handed back are the
                // very ones that were judged. A -1 from here is not repeated.
                result = ParseListing(encodedPath, reply.body, provider);
                if (result == 200) {
                    replyBytes = reply.body;
                    if (date)
                        *date = Utils::ParseHttpDate(reply.date);
                }
            }
        }
        // The abort function is asked only before a repetition: the first request goes out
        // regardless, and a result already obtained is returned as it is. As `retries` is tested
        // before it is raised, a limit of 3 allows four requests.
        if ((result == 408 || result == 500 || result == 900) && !reply.localFailure.IsFinal() &&
            retries < RQST_RETRANSMISSION_MAX_COUNT && !(aborted && aborted()) && mayRepeat()) {
            ++retries;
            CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() retCode:%1 __do_again with arg: \"%2\" invoked...")
                                             .arg(result)
                                             .arg(LoggableUrl(url)));
            continue;
        }
        return result;
    }
}

// ---------------------------------------------------------------------------
// Storage, folder time, existence

int CTvnDiskApiRequest::StorageInfo(const QString& login, const QString& password, CTvnStorageInfo* info, bool all)
{
    const QString name = kFsName + QStringLiteral("::_STORAGE_INFO");
    const QString url = ApiOrigin()
        + (all ? QStringLiteral("/tvapi/account/getStorageInfo/?mode=all") : QStringLiteral("/tvapi/account/getStorageInfo/"));
    CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...").arg(url));
    // Refused before sending. A valid target is cleared first, so after a failure it holds the
    // default figures and no earlier ones.
    if (!info)
        return -1;
    *info = CTvnStorageInfo();

    int retries = 0;
    for (;;) {
        Reply reply;
        int result = SendOnce(name, url, login, password, false, reply);
        if (result == 0) {
            if (reply.status != 200 && reply.status != 207) {
                CFWLog::Log(CFWLog::ERROR,
                            name + QStringLiteral("(): IServerXMLHTTPRequestPtr::send() failed with status: \"%1\" with response headers:\n%2")
                                       .arg(reply.status)
                                       .arg(reply.headers));
                result = reply.status >= 12000 ? -2 : reply.status;
            } else {
                Json::Value root;
                QString error;
                if (!DiskJson::Parse(Utils::Utf16ToUtf8(reply.text), root, &error) || !root.isObject()) {
                    CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
                    result = -1;
                } else {
                    // From here the reply counts as good unless a size has a wrong type; the
                    // "resultCode" below is only logged.
                    result = 200;
                    if (const Json::Value* resultCode = DiskJson::Member(root, "resultCode")) {
                        int code = 0;
                        if (DiskJson::ReadInt(*resultCode, code))
                            CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): ResultCode = \"%1\"").arg(code));
                    }
                    // Gathered apart and copied at the end, so that the caller gets either all
                    // figures of a reply or none.
                    CTvnStorageInfo figures;
                    // Reads one figure. An absent member is no error: it gives 0 and leaves its
                    // bit out of m_given, which is how a caller tells a figure that was not sent
                    // from a real 0. Only a member of the wrong type gives false.
                    const auto read = [&](const char* key, const char* label, quint64& out, CTvnStorageInfo::Figure figure) {
                        const Json::Value* v = DiskJson::Member(root, key);
                        if (!v) {
                            out = 0;
                            return true;
                        }
                        if (!DiskJson::ReadUInt64(*v, out))
                            return false;
                        figures.m_given |= figure;
                        CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): %1 = \"%2\"").arg(QLatin1String(label)).arg(out));
                        return true;
                    };
                    bool ok = read("maxsize", "MaxSize", figures.m_maxSize, CTvnStorageInfo::MAX_SIZE)
                              && read("usesize", "UsedSize", figures.m_usedSize, CTvnStorageInfo::USED_SIZE);
                    // These two are read only for the request with "mode=all"; otherwise they stay
                    // at their defaults with their bits unset, even if the reply holds them.
                    if (ok && all)
                        ok = read("realsize", "RealSize", figures.m_realSize, CTvnStorageInfo::REAL_SIZE)
                             && read("trashsize", "TrashSize", figures.m_trashSize, CTvnStorageInfo::TRASH_SIZE);
                    if (ok) {
                        *info = figures;
                    } else {
                        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): a size member has a wrong type."));
                        result = -1;
                    }
                }
            }
        }
        if ((result == 500 || result == 900 || result == 408) && retries < RQST_RETRANSMISSION_MAX_COUNT && mayRepeat()) {
            ++retries;
            CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() retCode:%1 __do_again with arg: \"%2\" invoked...")
                                             .arg(result)
                                             .arg(url));
            continue;
        }
        return result;
    }
}

// Shared first half of FolderModifyTime and ItemProperty. The entries point into `root`, which is
// why the caller supplies both and must keep `root` alive and unchanged while using them. A reply
// without "items" gives 200 and an empty vector.
int CTvnDiskApiRequest::PropertyItems(const QString& name, const QString& encodedPath, const QString& login,
                                      const QString& password, const AsyncWait& wait, int expected, Json::Value& root,
                                      std::vector<const Json::Value*>& items, platform::LocalFailure* local)
{
    QByteArray reply;
    // Operation code 0 keeps the business code out of this query. `expected` only affects how a
    // failure is logged; it is still returned.
    const int result = CallDiskApi(ApiOrigin() + QStringLiteral("/tvapi/getProperty/?path=") + Utils::UrlSafe(encodedPath),
                                   login, password, reply, 0, true, wait, 0, expected, local);
    if (result != 200)
        return result;
    QString error;
    // CallDiskApi hands over the bytes and not its parsed tree, so they are parsed a second time
    // here.
    if (!DiskJson::Parse(reply, root, &error)) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    const Json::Value* response = DiskJson::Member(root, "response");
    items = DiskJson::Entries(response ? DiskJson::Member(*response, "items") : nullptr);
    return 200;
}

// Looks for the first entry that carries a time as text. 200 means only that the service answered:
// `time` stays untouched when no entry has a time or its text cannot be read, so the caller should
// set it beforehand to tell the cases apart.
int CTvnDiskApiRequest::FolderModifyTime(const QString& encodedPath, const QString& login, const QString& password,
                                         QDateTime* time, const AsyncWait& wait, platform::LocalFailure* local)
{
    const QString name = kFsName + QStringLiteral("::_GET_FOLDER_MODIFYTIME");
    CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...").arg(encodedPath));
    if (!time)
        return -1;
    Json::Value root;
    std::vector<const Json::Value*> items;
    if (const int result = PropertyItems(name, encodedPath, login, password, wait, 0, root, items, local); result != 200)
        return result;
    for (const Json::Value* item : items) {
        const Json::Value* prop = DiskJson::Member(*item, "prop");
        const Json::Value* dateTime = prop ? DiskJson::Member(*prop, "datetime") : nullptr;
        QString text;
        // Entries without a usable time are passed over; the first one that has a text decides,
        // and later ones are not tried even if it cannot be read.
        if (!dateTime || !DiskJson::ReadText(*dateTime, text))
            continue;
        // "%04d/%02d/%02d %02d:%02d:%02d": all six fields or nothing changes. The
        // time has no zone: it is read as every listed record reads one.
        int f[6] = {};
        const QByteArray latin = text.toLatin1();
        // sscanf returns the number of fields it filled: a text that ends after the day gives 3
        // and changes nothing.
        if (std::sscanf(latin.constData(), "%4d/%2d/%2d %2d:%2d:%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) == 6) {
            const QDateTime local = Utils::ServerTimeToLocal(QDate(f[0], f[1], f[2]), QTime(f[3], f[4], f[5]), false);
            // Six numbers need not make a real time, a month of 13 for instance, so the result is
            // tested before the caller's value is replaced.
            if (local.isValid())
                *time = local;
        }
        return 200;
    }
    return 200;
}

// Gives the item at a path in one of three ways: 200 with `item` set, 200 with `item` empty when
// the reply does not describe it fully, or another code, where 404 says that nothing is there.
// Callers must therefore test `item` even after 200.
int CTvnDiskApiRequest::ItemProperty(const QString& encodedPath, const QString& login, const QString& password,
                                     std::optional<CTvnFile>* item, const AsyncWait& wait,
                                     platform::LocalFailure* local)
{
    const QString name = kFsName + QStringLiteral("::_GET_ITEM_PROPERTY");
    CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...").arg(encodedPath));
    if (!item)
        return -1;
    // Emptied before the request, so an earlier item cannot be taken for the answer after a
    // failure.
    item->reset();
    Json::Value root;
    std::vector<const Json::Value*> items;
    // "Not found" is one of the answers asked for (nothing at the path).
    if (const int result = PropertyItems(name, encodedPath, login, password, wait, 404, root, items, local); result != 200)
        return result;
    // The first entry is the item; one without all three members (a reply that gives
    // the time alone, say) leaves the item unknown, never guessed.
    const Json::Value* prop = items.empty() ? nullptr : DiskJson::Member(*items.front(), "prop");
    EntryProps props;
    if (!prop || !props.present(*prop)) {
        CFWLog::Log(CFWLog::INFO, name + QStringLiteral("(): the reply lacks the item's time, size or kind."));
        return 200;
    }
    if (const char* wrong = props.read()) {
        // Unlike in ParseListing, a wrong type is no failure of the call; the item just stays
        // unknown.
        CFWLog::Log(CFWLog::WARNING, name + QStringLiteral("(): the member \"%1\" has a wrong type.").arg(QLatin1String(wrong)));
        return 200;
    }
    // The path is stored as passed in, still encoded, and the time as the text the service sent.
    // The ticket count is set to 0, as it is not read here.
    item->emplace(encodedPath, props.folder(), QString(), props.date, props.size, 0u);
    return 200;
}

int CTvnDiskApiRequest::Exist(const QString& encodedPath, const QString& login, const QString& password,
                              platform::LocalFailure* local)
{
    // The answer is the result code alone: 200 for an existing item, 404 for none. Any other
    // value, a time-out for example, leaves the question open and must not be read as "free". The
    // request blocks, unlike the same query in PropertyItems.
    const QString url = ApiOrigin() + QStringLiteral("/tvapi/getProperty/?path=") + Utils::UrlSafe(encodedPath);
    CFWLog::Log(CFWLog::INFO, kFsName + QStringLiteral("::_EXIST() with arg: \"%1\" invoked...").arg(LoggableUrl(url)));
    // CallDiskApi needs a place for the reply bytes; they are not looked at here.
    QByteArray reply;
    // "Not found" is one of the two answers asked for (a free name being looked for).
    return CallDiskApi(url, login, password, reply, 0, false, {}, 0, 404, local);
}
