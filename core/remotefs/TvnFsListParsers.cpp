/*
 * Turns the listing replies of three back ends into CTvnFile records in a CTvnFileProvider. The
 * JSON parsers read a whole reply, pass each item's key through TvnFsListFilter::Children and add
 * the folder's own record last. WebDAV replies are read piece by piece: XmlStreamReader drives
 * MultiStatusWalker, which collects one DavEntry per response and hands it to WebDavListReader,
 * whose records reach the provider only once the whole document has proved well formed. Each
 * parser empties the provider first or on finishing, and returns 200, -1 or, for the Theater, the
 * status its check found.
 */
#include "core/remotefs/TvnFsListParsers.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsListFilter.h"
#include "platform/HttpRequest.h"
#include "platform/TestHook.h"
#include "platform/TextCodec.h"
#include "platform/XmlStreamReader.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace TvnFsListParsers {

namespace {

// Compared exactly with an item's "contenttype"; an item with another type becomes a file.
const QString kFolderType = QStringLiteral("httpd/unix-directory");

// The texts of one listing item: its `key` member and the "prop" members
// `sizeKey`, "contenttype" and "datetime".
struct ItemTexts {
    // `key` goes into the record, while `rawKey` is what the filter judges.
    QString key, size, type, time;
    QByteArray rawKey; // the key member's bytes as the reply holds them
};

// False when the item lacks any of them or one is no JSON string.
bool ReadItem(const Json::Value& item, const char* key, const char* sizeKey, ItemTexts& texts);

} // namespace

namespace {

// `sizeKey` differs between the callers: "size" for the server API, "actualsize" for the Theater.
// On false, `texts` may be partly filled and must not be used.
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
    // Built with an explicit length, so a zero byte inside the key stays in and NameProblem can
    // reject it as a control character.
    const std::string raw = keyValue->asString();
    texts.rawKey = QByteArray(raw.data(), qsizetype(raw.size()));
    return true;
}

} // namespace

// `path` is the listed folder's raw path and has to begin with '/' and `node`, because the entries
// are compared with it in that form. Returns -1 only for a reply that doesn't parse.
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
    // A reply without "response" or "items" still counts as success, but leaves the provider
    // empty, without even the folder's own record.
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
        // The href brings its own leading slash: node "disk" and href "/a/b.txt" give
        // "/disk/a/b.txt".
        const QByteArray rawPath = '/' + node.toUtf8() + texts.rawKey;
        const TvnFsListFilter::Children::Verdict verdict = children.judgePath(rawPath, texts.rawKey);
        // judgePath logs nothing for Self, so it is logged here. The test below then drops it,
        // which keeps the folder from being added twice.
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

// The role of an element `name` in namespace `uri` under an element of role `parent`.
Role roleOf(const char* uri, const char* name, Role parent, bool atRoot)
{
    // The namespace decides, not the prefix, so "D:href" and "d:href" are alike when both prefixes
    // stand for "DAV:".
    if (std::strcmp(uri, "DAV:") != 0)
        return Role::Other;
    const auto is = [name](const char* wanted) { return std::strcmp(name, wanted) == 0; };
    switch (parent) {
    case Role::Other:
        // Below the root, everything under an Other element is Other as well. An href nested in
        // some unknown property is therefore never taken for the response's own.
        return atRoot && is("multistatus") ? Role::Multistatus : Role::Other;
    case Role::Multistatus:
        return is("response") ? Role::Response : Role::Other;
    case Role::Response:
        // A status directly in the response and one in a propstat get the same role; both end up
        // in DavEntry::statuses.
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
    // The remaining roles are leaves, so whatever is nested in them has no role of its own.
    default:
        return Role::Other;
    }
}

// One response of a multistatus as it is read: the first of each member counts.
struct DavEntry {
    QByteArray href, length, modified;
    // Kept apart from the texts, so an element that is present but empty differs from one that is
    // absent.
    bool hasHref = false, hasLength = false, hasModified = false, hasType = false, folder = false;
    QList<QByteArray> statuses; // of the response and its propstats, in document order
};

// Walks a multistatus as the reader finds it, handing each complete response to
// `onResponse` in document order (false from it ends the reading).
class MultiStatusWalker : public platform::XmlStreamReader::Handler {
public:
    using OnResponse = std::function<bool(const DavEntry&)>;
    explicit MultiStatusWalker(OnResponse onResponse)
        : m_onResponse(std::move(onResponse))
    {
    }

    bool startElement(const char* namespaceUri, const char* localName) override
    {
        // The stack holds the roles of the open elements, so its top is the parent of the one
        // starting now.
        const Role parent = m_stack.empty() ? Role::Other : m_stack.back();
        Role role = roleOf(namespaceUri, localName, parent, m_stack.empty());
        // Only the first of each member counts; later ones are read as others.
        const auto first = [&role](bool& seen) {
            // `role` is changed before it is pushed, so the end of a repeated member is also
            // handled as Other, and its children are given no role.
            if (seen)
                role = Role::Other;
            return !std::exchange(seen, true);
        };
        switch (role) {
        case Role::Href:
            // Points into m_entry, so it has to be cleared before the entry is replaced. The
            // member's end tag does that, well before its response ends.
            if (first(m_entry.hasHref))
                m_capture = &m_entry.href;
            break;
        case Role::Length:
            if (first(m_entry.hasLength))
                m_capture = &m_entry.length;
            break;
        case Role::Modified:
            if (first(m_entry.hasModified))
                m_capture = &m_entry.modified;
            break;
        case Role::ResourceType:
            m_typeOpen = first(m_entry.hasType);
            break;
        case Role::Collection:
            if (m_typeOpen)
                m_entry.folder = true;
            break;
        case Role::Status:
            // Every status is kept, not just the first. The pointer to the new last item stays
            // good because nothing is appended while this status is open: its children all read as
            // Other.
            m_entry.statuses.append(QByteArray());
            m_capture = &m_entry.statuses.last();
            break;
        default:
            break;
        }
        m_stack.push_back(role);
        return true;
    }

    bool endElement() override
    {
        // Gives back the role startElement pushed, including one demoted to Other, so both calls
        // treat an element alike.
        const Role role = m_stack.empty() ? Role::Other : m_stack.back();
        if (!m_stack.empty())
            m_stack.pop_back();
        switch (role) {
        case Role::Href:
        case Role::Length:
        case Role::Modified:
        case Role::Status:
            m_capture = nullptr;
            break;
        case Role::ResourceType:
            m_typeOpen = false;
            break;
        case Role::Response: {
            // The entry is complete only here, as its members may stand in any order within the
            // response.
            const bool go = m_onResponse(m_entry);
            // Clears the has... flags too; otherwise the next response's members would be taken
            // for repeats and ignored.
            m_entry = DavEntry();
            return go;
        }
        default:
            break;
        }
        return true;
    }

    bool text(const char* chars, int size) override
    {
        // Appends because a text can arrive in several calls. Text outside the captured members,
        // such as the white space between tags, is dropped.
        if (m_capture)
            m_capture->append(chars, size);
        return true;
    }

private:
    OnResponse m_onResponse;
    std::vector<Role> m_stack;
    DavEntry m_entry;
    QByteArray* m_capture = nullptr; // the member whose text is being read
    bool m_typeOpen = false;         // inside the response's first resourcetype
};

// A WebDAV listing read as its reply's bytes are handed over, on the thread that
// hands them: the records of the listed entries.
class WebDavListReader {
public:
    WebDavListReader(const QString& requestUrl, const QByteArray& encoding)
        : m_base(TvnFsListFilter::SplitUrl(requestUrl.toUtf8())),
          m_children(logName(), m_base.path, !requestUrl.endsWith(QLatin1Char('/'))),
          m_walker([this](const DavEntry& entry) {
              list(entry);
              return true;
          }),
          m_reader(m_walker, encoding)
    {
        // If either part is unreadable no entry could be judged, so feed() ignores the data and
        // finish() returns -1.
        m_addressRead = m_base.valid && m_children.isValid();
        if (!m_addressRead)
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1(): the listed address \"%2\" can't be read.")
                                           .arg(logName(), TvnFsListFilter::ForLog(requestUrl)));
    }

    void feed(const char* data, qsizetype size)
    {
        // The reader's answer is not passed on; errors are reported by finish().
        if (m_addressRead)
            m_reader.feed(data, size);
    }

    // 200 with the records of a well-formed reply, or -1 (logged, none).
    int finish(std::vector<std::unique_ptr<CTvnFile>>& records)
    {
        if (!m_addressRead)
            return -1;
        // Records gathered before the error are not handed out, so a broken reply gives no partial
        // listing.
        if (!m_reader.finish()) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFsWebDav::_LIST_PARSER(): IXMLDOMDocument::loadXML() failed "
                                                      "with err code: \"%1\", with reason: \"%2\"")
                                           .arg(QStringLiteral("C00CE502"), m_reader.errorText()));
            return -1;
        }
        // Moves the records away, so this yields them once.
        records = std::move(m_records);
        return 200;
    }

private:
    static QString logName() { return QStringLiteral("CTvnFsWebDav::_LIST_PARSER"); }

    void list(const DavEntry& entry)
    {
        // The length may be missing, in which case the size is 0.
        if (!entry.hasHref || !entry.hasModified || !entry.hasType)
            return; // incomplete: left out
        // Servers may put line breaks or indentation around the address inside its element.
        const QByteArray href = entry.href.trimmed();
        QByteArray rawPath;
        QString why;
        if (!TvnFsListFilter::ResolveHref(m_base, href, rawPath, why)) {
            m_children.skip(href, why);
            return;
        }
        // Self passes as well as Child, so the folder's own record stands where the reply has it,
        // not at the end as with the JSON parsers.
        if (m_children.judgePath(rawPath, href) == TvnFsListFilter::Children::Verdict::Skip)
            return;
        // QLatin1String only views the trimmed bytes; the temporary lives until the end of this
        // statement, which is long enough for the parsing.
        const quint64 size = entry.hasLength ? DiskJson::ParseUInt64Text(QLatin1String(entry.length.trimmed())) : 0;
        // The record decodes the href; a literal '+' is kept as "%2B".
        QString decoded = QString::fromUtf8(rawPath);
        decoded.replace(QLatin1Char('+'), QLatin1String("%2B"));
        m_records.push_back(std::make_unique<CTvnFile>(decoded, entry.folder, QString(),
                                                       QString::fromUtf8(entry.modified.trimmed()), size, 0u));
    }

    // The order of these members matters, as they are initialised in it: m_children needs
    // m_base.path, and m_reader needs m_walker.
    const TvnFsListFilter::UrlParts m_base;
    TvnFsListFilter::Children m_children;
    bool m_addressRead = false;
    MultiStatusWalker m_walker;
    platform::XmlStreamReader m_reader;
    std::vector<std::unique_ptr<CTvnFile>> m_records;
};

// Fills `provider` (emptied first) with a finished reading's records.
int finishInto(WebDavListReader& reading, CTvnFileProvider& provider)
{
    // Emptied whatever the outcome, so after a failure the provider holds nothing from an earlier
    // listing.
    provider.ResetFileProvider();
    std::vector<std::unique_ptr<CTvnFile>> records;
    const int result = reading.finish(records);
    for (std::unique_ptr<CTvnFile>& record : records)
        provider.AddFile(std::move(record));
    return result;
}

// The tests' hold of the reading before each piece (none in the product).
platform::TestHook<void()> g_readHook;

} // namespace

// For a body already in memory: it is fed as a single piece. `encoding` is the charset the reply
// named, if any.
int ParseWebDavList(const QString& requestUrl, const char* data, qsizetype size, const QByteArray& encoding,
                    CTvnFileProvider& provider)
{
    WebDavListReader reading(requestUrl, encoding);
    reading.feed(data, size);
    return finishInto(reading, provider);
}

// ---- WebDavListStream ----

class WebDavListStream::Reading : public WebDavListReader {
    using WebDavListReader::WebDavListReader;
};

// Only keeps the URL. The reading itself starts in onChunk, once a reply with a fitting status
// arrives.
WebDavListStream::WebDavListStream(const QString& requestUrl)
    : m_requestUrl(requestUrl)
{
}

// Defined here, after Reading, because destroying a held Reading needs its complete type.
WebDavListStream::~WebDavListStream() = default;

void WebDavListStream::onChunk(const platform::HttpBodyChunk& chunk)
{
    // The chunk that opens a reply is used for its status and content type only. With a 401
    // followed by a 207, the first leaves no reading and the second starts one.
    if (chunk.newReply) {
        // A challenge or a redirect came first: only the last reply counts.
        m_reading.reset();
        // Other statuses leave m_reading empty, so their bodies are ignored below and finish()
        // returns false.
        if (chunk.status == 200 || chunk.status == 207)
            m_reading = std::make_unique<Reading>(m_requestUrl, platform::TextCodec::charsetOf(chunk.contentType));
        return;
    }
    if (m_reading && chunk.size > 0) {
        g_readHook.ask();
        m_reading->feed(chunk.data, chunk.size);
    }
}

// False means that no listing reply was read, and then `provider` and `result` are untouched. True
// only says that `result` is set; it may still be -1. The reading is used up, so a second call
// returns false.
bool WebDavListStream::finish(CTvnFileProvider& provider, int& result)
{
    if (!m_reading)
        return false;
    result = finishInto(*m_reading, provider);
    m_reading.reset();
    return true;
}

void WebDavListStream::setReadHookForTesting(std::function<void()> hook)
{
    g_readHook.set(std::move(hook));
}

// `read` fills the buffer and returns the number of bytes, 0 at the end or a negative value on
// failure.
int ParseWebDavList(const QString& requestUrl, const std::function<qint64(char* buffer, qint64 size)>& read,
                    CTvnFileProvider& provider)
{
    // In the document's declared encoding, as a reply without a charset is read.
    WebDavListReader reading(requestUrl, QByteArray());
    // Left uninitialised, as only the `n` bytes that `read` reports are ever passed on.
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (qint64 n; (n = read(block.data(), block.size())) != 0;) {
        if (n < 0) {
            // finishInto is not reached on this way out, so the provider is emptied here; the
            // records read so far go with `reading`.
            provider.ResetFileProvider();
            return -1;
        }
        reading.feed(block.constData(), n);
    }
    return finishInto(reading, provider);
}

int ParseWebDavList(const QString& requestUrl, const QString& reply, CTvnFileProvider& provider)
{
    // The text is already decoded, so it goes on as UTF-8 with that encoding named, instead of
    // relying on what the document declares. The bytes must outlive the call below.
    const QByteArray utf8 = reply.toUtf8();
    return ParseWebDavList(requestUrl, utf8.constData(), utf8.size(), QByteArrayLiteral("UTF-8"), provider);
}

// Boils a multistatus down to one result: 200 when every status is 2xx, otherwise the first other
// one, with its response's href in `failedHref` as the reply wrote it. A body that isn't well
// formed gives -1.
int MultiStatusResult(const QByteArray& body, const QByteArray& encoding, QString& failedHref)
{
    failedHref.clear();
    if (body.trimmed().isEmpty())
        return 200; // no member reported a failure
    int result = 200;
    MultiStatusWalker walker([&](const DavEntry& entry) {
        for (const QByteArray& line : entry.statuses) {
            // "HTTP/1.1 423 Locked"
            const QList<QByteArray> parts = line.simplified().split(' ');
            // Stays false for an empty or one-word line, which then counts as a failure with the
            // result -1. For "HTTP/1.1 423 Locked" the second word gives 423.
            bool number = false;
            const int status = parts.size() > 1 ? parts[1].toInt(&number) : 0;
            if (!number || status < 200 || status >= 300) {
                result = number ? status : -1;
                failedHref = QString::fromUtf8(entry.href.trimmed());
                // Ends the reading, so a later failure can't replace the first one.
                return false;
            }
        }
        return true;
    });
    platform::XmlStreamReader reader(walker, encoding);
    if (!reader.feed(body.constData(), body.size()) || !reader.finish())
        return -1;
    return result;
}

// `folder` must end with '/', since each encoded name is appended to it directly: "/a/" and "b"
// give "/a/b".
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
    // `checkStatus` reads JSON of unknown shape, and the JSON library throws when a value can't be
    // converted. Such a reply is treated as failed with -1.
    try {
        status = checkStatus(root);
    } catch (const std::exception&) {
        status = -1;
    }
    // The status goes back to the caller as it is, with the provider left empty.
    if (status != 200) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER(): failed with status code: %1").arg(status));
        return status;
    }
    const Json::Value* items = DiskJson::Member(root, "items");
    if (!items)
        return 200;
    // The items carry names rather than paths, so the folder isn't compared here; the object
    // serves to check the names and to catch repeats.
    TvnFsListFilter::Children children(QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER"), folder.toUtf8());
    for (const Json::Value* item : DiskJson::Entries(items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "name", "actualsize", texts))
            continue;
        // The name goes into the href as one segment: it must be a faithful one.
        if (children.judgeName(texts.rawKey, texts.rawKey) != TvnFsListFilter::Children::Verdict::Child)
            continue;
        // Stays 0 when the count is missing, negative, no number or too large for 32 bits; the
        // item is listed all the same.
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
    // Added after the items and only when the reply had "items", as in ParseServerApiList.
    provider.AddFile(std::make_unique<CTvnFile>(folder, true, QString(), QString(), quint64(0), 0u));
    return 200;
}

} // namespace TvnFsListParsers
