/*
 * Disk web-API back end that builds the request addresses and leaves sending and judging to
 * CTvnDiskApiRequest, whose result it returns. A listing runs in one of two ways: _LIST waits for
 * the reply and fills this object as the provider, while _LIST_SEND dispatches an asynchronous
 * request and returns the result of the sending. The two parser methods read reply text or bytes
 * through the same ParseListing. File operations come in a blocking form and an _EX form, which
 * differ in the wait they hand over. Several methods share m_localFailure, which the request
 * helpers receive by address.
 */
#include "core/remotefs/TvnFsDiskApi.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"

#include <memory>

namespace {

using Request = CTvnDiskApiRequest;

// Asks for the origin at each call instead of keeping it, so an address must not be cached across
// a change of ApiOrigin(). The %1 and %2 markers are left for the caller's arg().
QString endpoint(const char* path)
{
    return Request::ApiOrigin() + QLatin1String(path);
}

QString safe(const QString& encoded)
{
    return Utils::UrlSafe(encoded);
}

} // namespace

// The format given here is also the one _LIST passes to BeginRecord; the two must stay the same,
// since both describe the raw JSON reply.
CTvnFsDiskApi::CTvnFsDiskApi()
    : CTvnFileSystemInterface(QStringLiteral("CTvnFsDiskApi"), TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON)
{
}

CTvnFsDiskApi::~CTvnFsDiskApi() = default;

QString CTvnFsDiskApi::TVN_DISK_API_LIST() { return endpoint("/tvapi/backup/getList/?path=%1&mode=hidden"); }
QString CTvnFsDiskApi::TVN_DISK_API_CREATE() { return endpoint("/tvapi/mkdir/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_DELETE() { return endpoint("/tvapi/delete/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_COPY() { return endpoint("/tvapi/copy/?srcpath=%1&destpath=%2"); }
QString CTvnFsDiskApi::TVN_DISK_API_MOVE() { return endpoint("/tvapi/move/?srcpath=%1&destpath=%2"); }

QString CTvnFsDiskApi::OpeSrc() const
{
    return safe(GetEncodedComputerName());
}

// The wait of this back end's asynchronous requests: the interface's pump.
static Request::AsyncWait pumpWait(int (*waitForAsyncSend)(platform::HttpRequest&, platform::Event*, int))
{
    // Captures the function pointer by value, so the wait stays usable after pumpWait has
    // returned. The pump's 0 becomes true and any other result false.
    return [waitForAsyncSend](platform::HttpRequest& request, platform::Event& completed) {
        return waitForAsyncSend(request, &completed, CTvnFileSystemInterface::WAIT_PASSES) == 0;
    };
}

int CTvnFsDiskApi::_LIST(const QString& path, const QString& login, const QString& password,
                         ITvnFsRequestInternalCallback* internalCallback)
{
    QByteArray reply;
    // Cleared first, so that a listing that fails does not leave the date of an earlier one
    // behind.
    m_listingDate = QDateTime();
    // Needs its name: an unnamed temporary would be destroyed at once, whereas this one lasts
    // until the method returns, through the request and the cache record.
    const SyncListing listing(*this);
    const int result = Request::List(
        path, login, password, this, reply,
        [this](platform::HttpRequest& request, platform::Event& completed) {
            return WaitForListing(request, completed) == 0;
        },
        [this] { return IsListingAborted(); }, &m_localFailure, &m_listingDate);
    // Just a result of 200 is recorded, so an error reply does not end up as a cached listing. The
    // record takes the reply bytes unparsed, and Commit comes after the whole reply has been
    // appended.
    if (result == 200 && internalCallback) {
        const std::unique_ptr<ITvnFsRequestInternalCallback::Record> record =
            internalCallback->BeginRecord(TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON);
        record->Append(reply.constData(), reply.size());
        record->Commit();
    }
    return result;
}

int CTvnFsDiskApi::_LIST_SEND(const QString& path, const QString& login, const QString& password,
                              ITvnFsRequestInternalCallback* internalCallback,
                              ITvnFsRequestExternalCallback* externalCallback)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_LIST_SEND");
    int retries = 0;
    // Each pass is a complete new attempt: address, provider, request object and parameters are
    // all set up again, because the previous parameters were moved away by the send.
    for (;;) {
        const QString url = Request::ListUrl(path);
        CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...").arg(Request::LoggableUrl(url)));
        // Inside the loop, so that a repeated attempt starts from a reset provider too.
        ResetFileProvider();

        int result = 200;
        try {
            DispatchParams params;
            params.request = std::make_shared<platform::HttpRequest>();
            Request::Prepare(*params.request, name, url, login, password, true);
            params.request->setResponseLimit(CNetwork::ListingReplyLimit());
            params.async = true;
            // Comes back as context1 in _LIST_PARSER and ParseListBytes, which need the listed
            // path to read the entries.
            params.context1 = path;
            params.backEnd = this;
            params.internalCallback = internalCallback;
            params.externalCallback = externalCallback;
            params.tap = MakeListingTap(internalCallback, path);
            // Must come before the send: the tap is attached to the request that params still
            // holds, and the std::move below gives params away.
            ListingTap::Attach(params.tap, *params.request);
            result = SendListRequest(std::move(params));
        } catch (const platform::HttpRequestError& e) {
            CNetwork::LogRequestError(name, e);
            // An exception from the request object is treated like a 408, so it takes the same
            // retry path below.
            result = 408;
        }
        // With a maximum of 3 there are up to four sends: the first one and three repeats. A
        // fourth 408 is returned to the caller; any other result ends the loop at once.
        if (result == 408 && retries < RQST_RETRANSMISSION_MAX_COUNT) {
            ++retries;
            CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() retCode:%1 __do_again with arg: \"%2\" invoked...")
                                             .arg(result)
                                             .arg(Request::LoggableUrl(url)));
            continue;
        }
        return result;
    }
}

int CTvnFsDiskApi::_LIST_PARSER(const QString& context1, const QString&, const QString&, const QString& text,
                                CTvnFileProvider* provider)
{
    // ParseListing reads UTF-8 bytes, so the text is converted back; ParseListBytes spares this
    // step when the reply is still in bytes.
    return Request::ParseListing(context1, text.toUtf8(), provider);
}

int CTvnFsDiskApi::ParseListBytes(const QString& context1, const QString&, const QString&, const QByteArray& reply,
                                  CTvnFileProvider* provider)
{
    return Request::ParseListing(context1, reply, provider);
}

int CTvnFsDiskApi::_CREATE(const QString& path, const QString& login, const QString& password)
{
    // The empty braces stand where delete, copy and move pass their abort test, so creating a
    // folder is not given one. It hands over m_localFailure instead, which those three leave out.
    return Request::FileOperation(Request::FileOp::Create, TVN_DISK_API_CREATE().arg(safe(path)), false, OpeSrc(),
                                  login, password, {}, &m_localFailure);
}

int CTvnFsDiskApi::_DELETE(const QString& path, const QString& login, const QString& password, bool physical)
{
    // The abort test is passed as a callable, so FileOperation can ask for the current state
    // whenever it needs it, not just at the start.
    return Request::FileOperation(Request::FileOp::Delete, TVN_DISK_API_DELETE().arg(safe(path)), physical, OpeSrc(),
                                  login, password, [this] { return IsAborted() != 0; });
}

int CTvnFsDiskApi::_COPY(const QString& source, const QString& destination, const QString& login,
                         const QString& password)
{
    // Both paths go in by a single arg() call, which does not rescan inserted text. With chained
    // calls, a source such as "a%2Fb" would have its "%2" taken for the second marker and the
    // destination put into the middle of it.
    return Request::FileOperation(Request::FileOp::Copy, TVN_DISK_API_COPY().arg(safe(source), safe(destination)),
                                  false, OpeSrc(), login, password, [this] { return IsAborted() != 0; });
}

int CTvnFsDiskApi::_MOVE(const QString& source, const QString& destination, const QString& login,
                         const QString& password)
{
    return Request::FileOperation(Request::FileOp::Move, TVN_DISK_API_MOVE().arg(safe(source), safe(destination)),
                                  false, OpeSrc(), login, password, [this] { return IsAborted() != 0; });
}

int CTvnFsDiskApi::_CREATE_EX(const QString& path, const QString& login, const QString& password)
{
    // Creation has its own helper, CreateEx, while the other three _EX forms share
    // SimpleFileOperation; a change to one does not reach the other.
    return Request::CreateEx(TVN_DISK_API_CREATE().arg(safe(path)), OpeSrc(), login, password,
                             pumpWait(&WaitForAsyncSend));
}

int CTvnFsDiskApi::_DELETE_EX(const QString& path, const QString& login, const QString& password, bool physical)
{
    return Request::SimpleFileOperation(Request::FileOp::Delete, TVN_DISK_API_DELETE().arg(safe(path)), physical,
                                        OpeSrc(), login, password, pumpWait(&WaitForAsyncSend));
}

int CTvnFsDiskApi::_COPY_EX(const QString& source, const QString& destination, const QString& login,
                            const QString& password)
{
    return Request::SimpleFileOperation(Request::FileOp::Copy, TVN_DISK_API_COPY().arg(safe(source), safe(destination)),
                                        false, OpeSrc(), login, password, pumpWait(&WaitForAsyncSend));
}

int CTvnFsDiskApi::_MOVE_EX(const QString& source, const QString& destination, const QString& login,
                            const QString& password)
{
    return Request::SimpleFileOperation(Request::FileOp::Move, TVN_DISK_API_MOVE().arg(safe(source), safe(destination)),
                                        false, OpeSrc(), login, password, pumpWait(&WaitForAsyncSend));
}

int CTvnFsDiskApi::_STORAGE_INFO(const QString&, const QString& login, const QString& password,
                                 CTvnStorageInfo* storageInfo, bool all)
{
    // The path is ignored: the request is made from the login alone, so every folder of an account
    // gets the same answer.
    return Request::StorageInfo(login, password, storageInfo, all);
}

int CTvnFsDiskApi::_GET_FOLDER_MODIFYTIME(const QString& path, const QString& login, const QString& password,
                                          QDateTime* time)
{
    return Request::FolderModifyTime(path, login, password, time, pumpWait(&WaitForAsyncSend), &m_localFailure);
}

int CTvnFsDiskApi::_EXIST(const QString& path, const QString& login, const QString& password)
{
    // Takes no pump, unlike the modification time and item property requests, so the calling
    // thread's events are not kept running here.
    return Request::Exist(path, login, password, &m_localFailure);
}

int CTvnFsDiskApi::_GET_ITEM_PROPERTY(const QString& path, const QString& login, const QString& password,
                                      std::optional<CTvnFile>* item)
{
    return Request::ItemProperty(path, login, password, item, pumpWait(&WaitForAsyncSend), &m_localFailure);
}
