#include "core/remotefs/TvnFsListParsers.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsListFilter.h"
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"
#include "platform/TestHook.h"
#include "platform/TextCodec.h"
#include "platform/XmlStreamReader.h"

#include <json/json.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stop_token>
#include <limits>
#include <memory>

namespace TvnFsListParsers {

namespace {

const QString kFolderType = QStringLiteral("httpd/unix-directory");

// The texts of one listing item: its `key` member and the "prop" members
// `sizeKey`, "contenttype" and "datetime".
struct ItemTexts {
    QString key, size, type, time;
    QByteArray rawKey; // the key member's bytes as the reply holds them
};

// False when the item lacks any of them or one is no JSON string.
bool ReadItem(const Json::Value& item, const char* key, const char* sizeKey, ItemTexts& texts);

} // namespace

namespace {

bool ReadItem(const Json::Value& item, const char* key, const char* sizeKey, ItemTexts& texts)
{
    const Json::Value* keyValue = DiskJson::Member(item, key);
    const Json::Value* prop = DiskJson::Member(item, "prop");
    if (!keyValue || !prop)
        return false;
    const Json::Value* size = DiskJson::Member(*prop, sizeKey);
    const Json::Value* type = DiskJson::Member(*prop, "contenttype");
    const Json::Value* datetime = DiskJson::Member(*prop, "datetime");
    if (!size || !type || !datetime || !DiskJson::ReadText(*keyValue, texts.key) || !DiskJson::ReadText(*size, texts.size)
        || !DiskJson::ReadText(*type, texts.type) || !DiskJson::ReadText(*datetime, texts.time))
        return false;
    const std::string raw = keyValue->asString();
    texts.rawKey = QByteArray(raw.data(), qsizetype(raw.size()));
    return true;
}

} // namespace

int ParseServerApiList(const QString& node, const QString& path, const QByteArray& reply, CTvnFileProvider& provider)
{
    provider.ResetFileProvider();
    Json::Value root;
    QString error;
    if (!TvnJson::Parse(reply, root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTvnApi::_LIST_PARSER(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    const Json::Value* response = DiskJson::Member(root, "response");
    if (!response)
        return 200;
    const Json::Value* items = DiskJson::Member(*response, "items");
    if (!items)
        return 200;
    // Only the listed folder's own children: the folder itself is added last.
    TvnFsListFilter::Children children(QStringLiteral("CTvnFsTvnApi::_LIST_PARSER"), path.toUtf8());
    for (const Json::Value* item : DiskJson::Entries(items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "href", "size", texts))
            continue;
        const QByteArray rawPath = '/' + node.toUtf8() + texts.rawKey;
        const TvnFsListFilter::Children::Verdict verdict = children.judgePath(rawPath, texts.rawKey);
        if (verdict == TvnFsListFilter::Children::Verdict::Self)
            children.skip(texts.rawKey, QStringLiteral("the listed folder itself"));
        if (verdict != TvnFsListFilter::Children::Verdict::Child)
            continue;
        provider.AddFile(std::make_unique<CTvnFile>(QLatin1Char('/') + node + texts.key, texts.type == kFolderType,
                                                    QString(), texts.time, DiskJson::ParseUInt64Text(texts.size), 0u));
    }
    provider.AddFile(std::make_unique<CTvnFile>(path, true, QString(), QString(), quint64(0), 0u));
    return 200;
}

namespace {

// Where an element of a multistatus stands; only these are read.
enum class Role { Other, Multistatus, Response, Href, Status, Propstat, Prop, Length, Modified, ResourceType, Collection };

// The role of a DAV: element `name` under an element of role `parent`.
Role roleOf(platform::XmlStreamReader& reader, Role parent, bool atRoot)
{
    if (std::strcmp(reader.namespaceUri(), "DAV:") != 0)
        return Role::Other;
    const char* name = reader.localName();
    const auto is = [name](const char* wanted) { return std::strcmp(name, wanted) == 0; };
    switch (parent) {
    case Role::Other:
        return atRoot && is("multistatus") ? Role::Multistatus : Role::Other;
    case Role::Multistatus:
        return is("response") ? Role::Response : Role::Other;
    case Role::Response:
        return is("href") ? Role::Href : is("propstat") ? Role::Propstat : is("status") ? Role::Status : Role::Other;
    case Role::Propstat:
        return is("prop") ? Role::Prop : is("status") ? Role::Status : Role::Other;
    case Role::Prop:
        return is("getcontentlength") ? Role::Length
            : is("getlastmodified")   ? Role::Modified
            : is("resourcetype")      ? Role::ResourceType
                                      : Role::Other;
    case Role::ResourceType:
        return is("collection") ? Role::Collection : Role::Other;
    default:
        return Role::Other;
    }
}

// One response of a multistatus as it is read: the first of each member counts.
struct DavEntry {
    QByteArray href, length, modified;
    bool hasHref = false, hasLength = false, hasModified = false, hasType = false, folder = false;
    QList<QByteArray> statuses; // of the response and its propstats, in document order
};

// Walks a multistatus, calling `onResponse` with each complete response in
// document order (false from it stops the walk). True when the walk ended
// without an error; `error` holds the reader's words otherwise.
template <class OnResponse>
bool walkMultiStatus(platform::XmlStreamReader& reader, OnResponse onResponse, QString& error)
{
    std::vector<Role> stack;
    DavEntry entry;
    QByteArray* capture = nullptr; // the member whose text is being read
    bool typeOpen = false;         // inside the response's first resourcetype
    const auto close = [&](Role role) -> bool {
        switch (role) {
        case Role::Href:
        case Role::Length:
        case Role::Modified:
        case Role::Status:
            capture = nullptr;
            break;
        case Role::ResourceType:
            typeOpen = false;
            break;
        case Role::Response: {
            const bool go = onResponse(entry);
            entry = DavEntry();
            return go;
        }
        default:
            break;
        }
        return true;
    };
    for (;;) {
        switch (reader.readNext()) {
        case platform::XmlStreamReader::StartElement: {
            const Role parent = stack.empty() ? Role::Other : stack.back();
            Role role = roleOf(reader, parent, stack.empty());
            // Only the first of each member counts; later ones are read as others.
            switch (role) {
            case Role::Href:
                if (entry.hasHref) {
                    role = Role::Other;
                } else {
                    entry.hasHref = true;
                    capture = &entry.href;
                }
                break;
            case Role::Length:
                if (entry.hasLength) {
                    role = Role::Other;
                } else {
                    entry.hasLength = true;
                    capture = &entry.length;
                }
                break;
            case Role::Modified:
                if (entry.hasModified) {
                    role = Role::Other;
                } else {
                    entry.hasModified = true;
                    capture = &entry.modified;
                }
                break;
            case Role::ResourceType:
                if (entry.hasType) {
                    role = Role::Other;
                } else {
                    entry.hasType = true;
                    typeOpen = true;
                }
                break;
            case Role::Collection:
                if (typeOpen)
                    entry.folder = true;
                break;
            case Role::Status:
                entry.statuses.append(QByteArray());
                capture = &entry.statuses.last();
                break;
            default:
                break;
            }
            if (reader.isEmptyElement()) {
                if (!close(role))
                    return true;
            } else {
                stack.push_back(role);
            }
            break;
        }
        case platform::XmlStreamReader::EndElement: {
            const Role role = stack.empty() ? Role::Other : stack.back();
            if (!stack.empty())
                stack.pop_back();
            if (!close(role))
                return true;
            break;
        }
        case platform::XmlStreamReader::Text:
            if (capture)
                capture->append(reader.text());
            break;
        case platform::XmlStreamReader::EndOfDocument:
            return true;
        case platform::XmlStreamReader::Error:
            error = reader.errorText();
            return false;
        }
    }
}


} // namespace

namespace {

// What a listed response becomes: the fields of its record.
struct ListedEntry {
    QString href;
    bool folder = false;
    QString modified;
    quint64 size = 0;

    std::unique_ptr<CTvnFile> record() const
    {
        return std::make_unique<CTvnFile>(href, folder, QString(), modified, size, 0u);
    }
};

// Reads a multistatus from `reader`, handing each listed entry to `add`. 200, or
// -1 (logged) when the reply is not well-formed or the address can't be read.
int readWebDavList(const QString& requestUrl, platform::XmlStreamReader& reader,
                   const std::function<void(ListedEntry&&)>& add)
{
    const QString logName = QStringLiteral("CTvnFsWebDav::_LIST_PARSER");
    const TvnFsListFilter::UrlParts base = TvnFsListFilter::SplitUrl(requestUrl.toUtf8());
    TvnFsListFilter::Children children(logName, base.path, !requestUrl.endsWith(QLatin1Char('/')));
    if (!base.valid || !children.isValid()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1(): the listed address \"%2\" can't be read.")
                                       .arg(logName, TvnFsListFilter::ForLog(requestUrl)));
        return -1;
    }
    QString error;
    const bool ok = walkMultiStatus(
        reader,
        [&](const DavEntry& entry) {
            if (!entry.hasHref || !entry.hasModified || !entry.hasType)
                return true; // incomplete: left out
            const QByteArray href = entry.href.trimmed();
            QByteArray rawPath;
            QString why;
            if (!TvnFsListFilter::ResolveHref(base, href, rawPath, why)) {
                children.skip(href, why);
                return true;
            }
            if (children.judgePath(rawPath, href) == TvnFsListFilter::Children::Verdict::Skip)
                return true;
            const quint64 size = entry.hasLength ? DiskJson::ParseUInt64Text(QLatin1String(entry.length.trimmed())) : 0;
            // The record decodes the href; a literal '+' is kept as "%2B".
            ListedEntry listed;
            listed.href = QString::fromUtf8(rawPath);
            listed.href.replace(QLatin1Char('+'), QLatin1String("%2B"));
            listed.folder = entry.folder;
            listed.modified = QString::fromUtf8(entry.modified.trimmed());
            listed.size = size;
            add(std::move(listed));
            return true;
        },
        error);
    if (!ok) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFsWebDav::_LIST_PARSER(): IXMLDOMDocument::loadXML() failed "
                                                  "with err code: \"%1\", with reason: \"%2\"")
                                       .arg(QStringLiteral("C00CE502"), error));
        return -1;
    }
    return 200;
}

} // namespace

int ParseWebDavList(const QString& requestUrl, const char* data, qsizetype size, const QByteArray& encoding,
                    CTvnFileProvider& provider)
{
    provider.ResetFileProvider();
    platform::XmlStreamReader reader(data, size, encoding);
    const int result = readWebDavList(requestUrl, reader, [&](ListedEntry&& entry) { provider.AddFile(entry.record()); });
    if (result != 200)
        provider.ResetFileProvider();
    return result;
}

// ---- WebDavListStream ----

namespace {

// The tests' hold of the building thread before each batch (none in the product).
platform::TestHook<void()> g_buildHook;

} // namespace

// Shared by the stream, its two threads and the transfer's observer. Three stages
// run side by side: the transfer hands over bytes, the reading thread turns them
// into entries, the building thread turns batches of entries into records.
//
// Each stage waits while the next one is far behind (the transfer pauses, so the
// server waits), which keeps memory flat whatever the reply's size. The threads
// are StoppableThreads: the process's end stops them (the reading is given up)
// and awaits them before anything they use is destroyed.
struct WebDavListStream::State {
    static constexpr std::size_t BatchSize = 256;
    static constexpr std::size_t MaxBatches = 16;
    static constexpr qsizetype MaxQueuedBytes = 2 * 1024 * 1024;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> pieces;
    qsizetype queuedBytes = 0;
    qsizetype offset = 0;   // read of pieces.front()
    bool ended = false;     // no more bytes come
    bool abandoned = false; // the reading is given up
    platform::StoppableThread reader{QStringLiteral("WebDavListReader")};
    platform::StoppableThread builder{QStringLiteral("WebDavListBuilder")};
    int result = -1;
    bool readDone = false;  // the reading thread is done (result set)
    bool built = false;     // the building thread built every batch
    std::deque<std::vector<ListedEntry>> batches;
    std::vector<std::unique_ptr<CTvnFile>> records;

    // The transfer's bytes (transfer thread).
    void give(const char* data, qsizetype size)
    {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return queuedBytes < MaxQueuedBytes || readDone || abandoned; });
            if (readDone || abandoned)
                return; // nobody reads them any more
            pieces.emplace_back(data, size);
            queuedBytes += size;
        }
        changed.notify_all();
    }

    // A batch of entries for the building thread (reading thread).
    void hand(std::vector<ListedEntry>&& batch)
    {
        if (batch.empty())
            return;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return batches.size() < MaxBatches || abandoned; });
            batches.push_back(std::move(batch));
        }
        changed.notify_all();
        batch.clear();
    }

    void build()
    {
        for (;;) {
            std::vector<ListedEntry> batch;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !batches.empty() || readDone || abandoned; });
                if (abandoned)
                    return;
                built = batches.empty();
                if (!built) {
                    batch = std::move(batches.front());
                    batches.pop_front();
                }
            }
            changed.notify_all();
            if (batch.empty())
                return;
            g_buildHook.ask();
            for (const ListedEntry& entry : batch)
                records.push_back(entry.record());
        }
    }

    // Gives the reading up: every stage returns (any thread; the stop of either
    // thread comes here).
    void abandon()
    {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
        }
        changed.notify_all();
    }

    // Awaits both threads (the owner's thread), giving the reading up unless it is done.
    void endThreads()
    {
        abandon();
        reader.stop(platform::StoppableThread::Infinite);
        builder.stop(platform::StoppableThread::Infinite);
    }

    // The reading thread's source: blocks until bytes come or the body ends.
    qsizetype read(char* buffer, qsizetype size)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !pieces.empty() || ended || abandoned; });
        if (abandoned)
            return -1;
        if (pieces.empty())
            return 0;
        const QByteArray& front = pieces.front();
        const qsizetype count = std::min(size, front.size() - offset);
        std::memcpy(buffer, front.constData() + offset, std::size_t(count));
        offset += count;
        if (offset == front.size()) {
            queuedBytes -= front.size();
            pieces.pop_front();
            offset = 0;
            lock.unlock();
            changed.notify_all();
        }
        return count;
    }
};

WebDavListStream::WebDavListStream(const QString& requestUrl)
    : m_requestUrl(requestUrl)
{
}

WebDavListStream::~WebDavListStream()
{
    stop();
}

void WebDavListStream::stop()
{
    if (!m_state)
        return;
    m_state->endThreads();
    m_state.reset();
}

void WebDavListStream::onChunk(const platform::HttpBodyChunk& chunk)
{
    if (chunk.newReply) {
        // A challenge or a redirect came first: only the last reply counts.
        stop();
        if (chunk.status != 200 && chunk.status != 207)
            return;
        auto state = std::make_shared<State>();
        const QByteArray encoding = platform::TextCodec::charsetOf(chunk.contentType);
        const bool started = state->builder.start([state](const platform::StopToken& stop) {
            const std::stop_callback abandon(stop.stopToken(), [state] { state->abandon(); });
            state->build();
        }) && state->reader.start([state, url = m_requestUrl, encoding](const platform::StopToken& stop) {
            const std::stop_callback abandon(stop.stopToken(), [state] { state->abandon(); });
            platform::XmlStreamReader reader([state](char* buffer, qsizetype size) { return state->read(buffer, size); },
                                             encoding);
            std::vector<ListedEntry> batch;
            batch.reserve(State::BatchSize);
            const int result = readWebDavList(url, reader, [&](ListedEntry&& entry) {
                batch.push_back(std::move(entry));
                if (batch.size() == State::BatchSize)
                    state->hand(std::move(batch));
            });
            state->hand(std::move(batch));
            {
                std::lock_guard lock(state->mutex);
                state->result = result;
                state->readDone = true;
            }
            state->changed.notify_all();
        });
        if (!started)
            state->abandon(); // (no listing then: -1)
        m_state = std::move(state);
        return;
    }
    if (m_state && chunk.size > 0)
        m_state->give(chunk.data, chunk.size);
}

bool WebDavListStream::finish(CTvnFileProvider& provider, int& result)
{
    if (!m_state)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->ended = true;
    }
    m_state->changed.notify_all();
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return (m_state->readDone && m_state->built) || m_state->abandoned; });
        if (!m_state->built)
            m_state->result = -1; // given up at a stop
    }
    m_state->endThreads();
    provider.ResetFileProvider();
    result = m_state->result;
    if (result == 200) {
        for (std::unique_ptr<CTvnFile>& record : m_state->records)
            provider.AddFile(std::move(record));
    }
    m_state.reset();
    return true;
}

void WebDavListStream::setBuildHookForTesting(std::function<void()> hook)
{
    g_buildHook.set(std::move(hook));
}

int ParseWebDavList(const QString& requestUrl, const std::function<qint64(char* buffer, qint64 size)>& read,
                    CTvnFileProvider& provider)
{
    // Read and built on the stream's own threads, as a reply that arrives is: this
    // thread only fetches the bytes.
    WebDavListStream stream(requestUrl);
    platform::HttpBodyChunk chunk;
    chunk.newReply = true;
    chunk.status = 200;
    stream.onChunk(chunk);
    chunk.newReply = false;
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (qint64 n; (n = read(block.data(), block.size())) != 0;) {
        if (n < 0) {
            provider.ResetFileProvider();
            return -1;
        }
        chunk.data = block.constData();
        chunk.size = n;
        stream.onChunk(chunk);
    }
    int result = -1;
    stream.finish(provider, result);
    return result;
}

int ParseWebDavList(const QString& requestUrl, const QString& reply, CTvnFileProvider& provider)
{
    const QByteArray utf8 = reply.toUtf8();
    return ParseWebDavList(requestUrl, utf8.constData(), utf8.size(), QByteArrayLiteral("UTF-8"), provider);
}

int MultiStatusResult(const QByteArray& body, const QByteArray& encoding, QString& failedHref)
{
    failedHref.clear();
    if (body.trimmed().isEmpty())
        return 200; // no member reported a failure
    platform::XmlStreamReader reader(body.constData(), body.size(), encoding);
    int result = 200;
    QString error;
    const bool ok = walkMultiStatus(
        reader,
        [&](const DavEntry& entry) {
            for (const QByteArray& line : entry.statuses) {
                // "HTTP/1.1 423 Locked"
                const QList<QByteArray> parts = line.simplified().split(' ');
                bool number = false;
                const int status = parts.size() > 1 ? parts[1].toInt(&number) : 0;
                if (!number || status < 200 || status >= 300) {
                    result = number ? status : -1;
                    failedHref = QString::fromUtf8(entry.href.trimmed());
                    return false;
                }
            }
            return true;
        },
        error);
    if (!ok)
        return -1;
    return result;
}

int ParseTheaterList(const QString& folder, const QByteArray& reply, CTvnFileProvider& provider,
                     const std::function<int(const Json::Value&)>& checkStatus)
{
    provider.ResetFileProvider();
    Json::Value root;
    QString error;
    if (!TvnJson::Parse(reply, root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    int status = -1;
    try {
        status = checkStatus(root);
    } catch (const std::exception&) {
        status = -1;
    }
    if (status != 200) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER(): failed with status code: %1").arg(status));
        return status;
    }
    const Json::Value* items = DiskJson::Member(root, "items");
    if (!items)
        return 200;
    TvnFsListFilter::Children children(QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER"), folder.toUtf8());
    for (const Json::Value* item : DiskJson::Entries(items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "name", "actualsize", texts))
            continue;
        // The name goes into the href as one segment: it must be a faithful one.
        if (children.judgeName(texts.rawKey, texts.rawKey) != TvnFsListFilter::Children::Verdict::Child)
            continue;
        quint32 tickets = 0;
        if (const Json::Value* count = DiskJson::Member(*item, "ticketcount")) {
            if (count->isUInt())
                tickets = count->asUInt();
            else if (count->isInt() && count->asInt() > 0)
                tickets = quint32(count->asInt());
        }
        provider.AddFile(std::make_unique<CTvnFile>(folder + Utils::UrlEncode(texts.key), texts.type == kFolderType,
                                                    QString(), texts.time, DiskJson::ParseUInt64Text(texts.size), tickets));
    }
    provider.AddFile(std::make_unique<CTvnFile>(folder, true, QString(), QString(), quint64(0), 0u));
    return 200;
}

} // namespace TvnFsListParsers
