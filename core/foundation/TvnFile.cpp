/*
 * Turns one entry of a folder listing into fields and texts that are ready to show. The value
 * constructors all go through init, which decodes the path, reads both dates and formats the size.
 * Icon index and type text are looked up on first request and then kept in the entry. The icon
 * indexes come from one table shared by all entries and guarded by a mutex, and GetSysIcon turns
 * such an index back into a picture. The entry's own fields have no lock.
 */
#include "core/foundation/TvnFile.h"

#include "core/foundation/shared/Utils.h"
#include "core/res/CoreStrings.h"
#include "platform/Clock.h"
#include "platform/Shell.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <mutex>
#include <vector>

const QString CTvnFile::TVN_CONTENT_TYPE_DIRECTORY = QStringLiteral("TvnFileContentTypeDirectory");
const QString CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE = QStringLiteral("TvnFileContentTypeRegularFile");

namespace {

// The six numbers of a listing's local time written exactly "dddd/dd/dd dd:dd:dd"
// (the common case, read without the pattern below); false for anything else.
bool readLocalFields(const QString& text, int (&f)[6])
{
    // A 'd' stands for a digit, anything else must match literally, and each separator moves on to
    // the next number: "2014/03/27 10:00:00" gives 2014, 3, 27, 10, 0, 0. Digits are added onto f,
    // so the caller must pass it zeroed.
    static constexpr char kShape[] = "dddd/dd/dd dd:dd:dd";
    if (text.size() != 19)
        return false;
    int field = 0;
    for (qsizetype i = 0; i < 19; ++i) {
        const char16_t c = text[i].unicode();
        if (kShape[i] != 'd') {
            if (c != char16_t(kShape[i]))
                return false;
            ++field;
        } else if (c < u'0' || c > u'9') {
            return false;
        } else {
            f[field] = f[field] * 10 + (c - u'0');
        }
    }
    return true;
}

constexpr const char* kLocalFormat = "yyyy/MM/dd HH:mm:ss";
constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kDirectoryType = "inode/directory";

// Icons of listed entries, one per type: views draw entries by index.
struct IconRegistry {
    std::mutex mutex;
    // Maps a type to its position in samples. Both containers grow together under the mutex and
    // nothing is removed, so an index cached in an entry stays valid.
    QHash<QString, int> byType;
    std::vector<std::pair<QString, bool>> samples; // (file name, folder) per index
};

IconRegistry& iconRegistry()
{
    static IconRegistry registry;
    return registry;
}

// The entry's own name: the last segment of the href.
QString nameOf(const QString& href)
{
    // Trailing slashes go first because init gives folders one: "/a/b/" becomes "/a/b", then "b".
    // Without a slash lastIndexOf returns -1 and the whole text is the name.
    QString path = href;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

int monthFromName(const QString& name)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(months[i]))
            return i + 1;
    // Month 0 makes the QDate invalid, so readDateText rejects an unknown month name.
    return 0;
}

// The date forms the servers send: "15 Nov 1994 08:12:31", "2014/03/27 10:00:00",
// "2014-03-27 10:00:00", "2014-03-27T10:00:00.123"; the time may be missing.
bool readDateText(const QString& text, QDate& date, QTime& time)
{
    // In both patterns groups 4 to 6 hold the time, so the code after the branch reads them alike.
    // A fraction of a second is matched but dropped.
    static const QRegularExpression numeric(QStringLiteral(
        "^(\\d{4})[/-](\\d{1,2})[/-](\\d{1,2})(?:[ T](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?(?:\\.\\d+)?)?$"));
    static const QRegularExpression named(QStringLiteral(
        "^(\\d{1,2})[ -]([A-Za-z]{3})[ -](\\d{4})(?: (\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?(?:\\.\\d+)?)?$"));
    int year = 0, month = 0, day = 0;
    QRegularExpressionMatch m = numeric.match(text);
    if (m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
    } else {
        m = named.match(text);
        if (!m.hasMatch())
            return false;
        day = m.captured(1).toInt();
        month = monthFromName(m.captured(2));
        year = m.captured(3).toInt();
    }
    date = QDate(year, month, day);
    // A group that took no part gives an empty text, which toInt turns into 0: "2014/03/27" reads
    // as midnight.
    time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    return date.isValid() && time.isValid();
}

} // namespace

CTvnFile::CTvnFile(QString href, bool isDirectory, QString createTime, QString modifyTime, quint64 size)
{
    init(std::move(href), QString(), isDirectory, createTime, modifyTime, size, 0, DateForm::Local);
}

CTvnFile::CTvnFile(QString href, bool isDirectory, QString createTime, QString modifyTime, quint64 size,
                   quint32 ticketCount)
{
    init(std::move(href), QString(), isDirectory, createTime, modifyTime, size, ticketCount, DateForm::Server);
}

CTvnFile::CTvnFile(QString href, QString fileKey, bool isDirectory, QString createTime, QString modifyTime,
                   quint64 size, quint32 ticketCount)
{
    init(std::move(href), std::move(fileKey), isDirectory, createTime, modifyTime, size, ticketCount,
         DateForm::Server);
}

CTvnFile::CTvnFile(const CTvnFile* other)
{
    // With a null pointer the entry keeps the members' default values.
    if (other)
        *this = *other;
}

void CTvnFile::init(QString href, QString fileKey, bool isDirectory, const QString& createTime,
                    const QString& modifyTime, quint64 size, quint32 ticketCount, DateForm form)
{
    m_href = href.isEmpty() ? href : Utils::UrlDecode(href);
    m_fileKey = std::move(fileKey);
    m_isDirectory = isDirectory;
    m_contentType = isDirectory ? TVN_CONTENT_TYPE_DIRECTORY : TVN_CONTENT_TYPE_REGULAR_FILE;
    // A folder's href ends in a slash whichever form came in: "/a" becomes "/a/", and an empty one
    // becomes "/".
    if (isDirectory && !m_href.endsWith(QLatin1Char('/')))
        m_href.append(QLatin1Char('/'));
    readDate(createTime, form, m_createTime, m_createTimeStr, m_hasCreateTime);
    readDate(modifyTime, form, m_modifyTime, m_modifyTimeStr, m_hasModifyTime);
    m_contentLenStr = CreateContentLenString(size);
    m_contentLen = size;
    m_ticketCount = ticketCount;
}

void CTvnFile::readDate(const QString& text, DateForm form, QDateTime& time, QString& timeStr, bool& has)
{
    // Cleared first, so an empty or rejected text leaves no time, no text and has at false.
    time = QDateTime();
    timeStr.clear();
    has = false;
    if (text.isEmpty())
        return;
    if (form == DateForm::Local) {
        // Local text is kept as it came and counts as present before it is parsed, so it can still
        // be shown when the parse below gives no valid time.
        timeStr = text;
        has = true;
        int f[6] = {};
        if (!readLocalFields(text, f)) {
            static const QRegularExpression local(
                QStringLiteral("^(\\d{4})/(\\d{2})/(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
            const QRegularExpressionMatch m = local.match(text);
            if (!m.hasMatch())
                return;
            // Overwrites all six fields, so digits left behind by the failed quick read do not
            // matter.
            for (int i = 0; i < 6; ++i)
                f[i] = m.captured(i + 1).toInt();
        }
        const QDate date(f[0], f[1], f[2]);
        const QTime clock(f[3], f[4], f[5]);
        // The shape alone would let "2014/02/31 10:00:00" through.
        if (date.isValid() && clock.isValid())
            time = QDateTime(date, clock, platform::LocalZone::zone());
        return;
    }
    QDateTime local;
    // A time before 1900 reads as "no time": the entry is then shown undated.
    if (CreateDateTimeObject(text, local) && local.isValid()) {
        time = local;
        timeStr = CreateDateTimeString(local);
        has = true;
    }
}

int CTvnFile::getSysIconIdx()
{
    if (m_sysIconIdx >= 0)
        return m_sysIconIdx;
    const QString name = nameOf(m_href);
    // All folders share one type. The lookup by name runs before the lock is taken, so the mutex
    // covers only the table.
    const QString type = m_isDirectory ? QString::fromLatin1(kDirectoryType) : platform::Shell::mimeTypeName(name);
    IconRegistry& registry = iconRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.byType.constFind(type);
    if (it == registry.byType.cend()) {
        // The first entry of a type becomes the sample for it, and later entries of that type get
        // the same index. After the append, size - 1 is the new position, so the first type gets
        // 0.
        registry.samples.emplace_back(name, m_isDirectory);
        it = registry.byType.insert(type, static_cast<int>(registry.samples.size()) - 1);
    }
    m_sysIconIdx = it.value();
    return m_sysIconIdx;
}

QIcon CTvnFile::GetSysIcon(int index)
{
    std::pair<QString, bool> sample;
    {
        IconRegistry& registry = iconRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (index < 0 || static_cast<size_t>(index) >= registry.samples.size())
            return QIcon();
        // Copied out because another thread may append and move the vector's storage once the lock
        // is gone. The shell is then asked without holding the mutex.
        sample = registry.samples[static_cast<size_t>(index)];
    }
    return platform::Shell::icon(sample.first, sample.second);
}

const QString& CTvnFile::getSysFileDesc()
{
    if (m_hasSysFileDesc)
        return m_sysFileDesc;
    if (m_isDirectory) {
        m_sysFileDesc = CoreStrings::text(2056);
    } else {
        const QString name = nameOf(m_href);
        // The generic binary type is no useful description, so such a name falls through to the
        // text built from its extension, as does an empty type name.
        if (platform::Shell::mimeTypeName(name) != QLatin1String(kOctetStream))
            m_sysFileDesc = platform::Shell::typeName(name);
        if (m_sysFileDesc.isEmpty()) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            // "readme" and "readme." have no extension to show and take the fixed text, while
            // "a.xyz" puts "XYZ" into the pattern.
            if (dot < 0 || dot == name.size() - 1)
                m_sysFileDesc = CoreStrings::text(2057);
            else
                m_sysFileDesc = CoreStrings::text(2058).replace(QLatin1String("%s"), name.mid(dot + 1).toUpper());
        }
    }
    // A flag of its own, so that an empty description also counts as looked up.
    m_hasSysFileDesc = true;
    return m_sysFileDesc;
}

QString CTvnFile::CreateDateTimeString(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    return platform::LocalZone::toLocal(time).toString(QLatin1String(kLocalFormat));
}

bool CTvnFile::CreateDateTimeObject(const QString& text, QDateTime& localTime)
{
    localTime = QDateTime();
    if (text == QLatin1String("-"))
        return false;
    // Skips a weekday and cuts off the zone: in "Tue, 15 Nov 1994 08:12:31 GMT" the comma is at 3,
    // so the part from 4 up to "GMT" is trimmed to "15 Nov 1994 08:12:31". Without "GMT" the
    // length -1 takes the rest of the text.
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    const qsizetype start = comma < 0 ? 0 : comma + 1;
    const qsizetype gmt = text.indexOf(QLatin1String("GMT"), start);
    const bool isUtc = gmt >= 0;
    const QString datePart = text.mid(start, isUtc ? gmt - start : -1).trimmed();

    QDate date;
    QTime time;
    // Tests the year as written, before the zone shift; the 1900 test below uses the shifted local
    // date.
    if (!readDateText(datePart, date, time) || date.year() > 2038)
        return false;
    // The offset of the local zone at that date, not today's.
    const QDateTime local = Utils::ServerTimeToLocal(date, time, isUtc);
    if (local.date().year() >= 1900)
        localTime = local;
    return true;
}

QString CTvnFile::CreateContentLenString(quint64 bytes)
{
    if (bytes <= 1024)
        return QString::asprintf(CoreStrings::text(2063).toUtf8().constData(), static_cast<int>(bytes));
    float value = static_cast<float>(bytes) / 1024.0f;
    int divisions = 0;
    // The step is at 1000, not 1024: 1024000 bytes are exactly 1000 and stay in KB, while 1024001
    // bytes go on to about 0.98 MB. Three steps at most, so anything larger stays in TB.
    while (value > 1000.0f && divisions < 3) {
        value /= 1024.0f;
        ++divisions;
    }
    switch (divisions) {
    case 0:
        // Rounded up to whole KB: 1025 bytes are about 1.001 and show as 2. This format text has
        // to take an int, those of the larger units a double.
        return QString::asprintf(CoreStrings::text(2059).toUtf8().constData(), static_cast<int>(std::ceil(value)));
    case 1:
        return QString::asprintf(CoreStrings::text(2060).toUtf8().constData(), static_cast<double>(value));
    case 2:
        return QString::asprintf(CoreStrings::text(2061).toUtf8().constData(), static_cast<double>(value));
    default:
        return QString::asprintf(CoreStrings::text(2062).toUtf8().constData(), static_cast<double>(value));
    }
}
