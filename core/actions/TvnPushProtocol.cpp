#include "core/actions/TvnPushProtocol.h"

#include "core/foundation/TvnJson.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace {

const QByteArray kLineEnd("\r\n");

// Where to cut a full buffer that holds no line end: at most MaxLineBytes, never
// between a CR and the LF that may follow, never inside a UTF-8 character.
qsizetype pieceLength(const QByteArray& pending)
{
    qsizetype cut = std::min(pending.size(), CTvnPushLineReader::MaxLineBytes);
    if (cut > 1 && pending.at(cut - 1) == '\r')
        --cut;
    // The last character before the cut: its lead byte and the length it announces.
    qsizetype lead = cut - 1;
    while (lead > 0 && cut - lead < 4 && (uchar(pending.at(lead)) & 0xC0) == 0x80)
        --lead;
    const uchar first = uchar(pending.at(lead));
    const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (lead > 0 && length > cut - lead)
        cut = lead;
    return cut;
}

// A member's integer the way the payload's numbers are read: anything that is not
// a number fitting 32 bits counts as 0.
int integerOf(const Json::Value& object, const char* name)
{
    const Json::Value* value = TvnJson::Member(object, name);
    return value ? TvnJson::Int32(*value).value_or(0) : 0;
}

QString textOf(const Json::Value& object, const char* name)
{
    const Json::Value* value = TvnJson::Member(object, name);
    return value ? TvnJson::Text(*value) : QString();
}

} // namespace

std::vector<QByteArray> CTvnPushLineReader::append(const char* data, qsizetype size)
{
    std::vector<QByteArray> lines;
    qsizetype offset = 0;
    while (offset < size || m_pending.size() >= MaxLineBytes) {
        const qsizetype take = std::min(size - offset, room());
        // Only the new bytes (and a CR left at the end before them) can hold a line end.
        const qsizetype searchFrom = std::max<qsizetype>(0, m_pending.size() - 1);
        m_pending.append(data + offset, take);
        offset += take;
        qsizetype from = searchFrom;
        qsizetype consumed = 0;
        for (qsizetype end; (end = m_pending.indexOf(kLineEnd, from)) >= 0; from = end + 2) {
            lines.push_back(m_pending.mid(consumed, end - consumed));
            consumed = end + 2;
        }
        m_pending.remove(0, consumed);
        if (m_pending.size() >= MaxLineBytes) {
            const qsizetype cut = pieceLength(m_pending);
            lines.push_back(m_pending.left(cut));
            m_pending.remove(0, cut);
        }
    }
    return lines;
}

TvnPushNotice ParsePushLine(const QByteArray& line, const QString& nodeTitle)
{
    TvnPushNotice notice;
    QByteArray bytes = line;
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return notice;
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);

    const QStringList fields = text.split(QChar(0x1F), Qt::SkipEmptyParts);
    if (fields.isEmpty())
        return notice;
    notice.valid = true;
    notice.command = fields.at(0);

    if (fields.size() >= 2) {
        Json::Value payload;
        QString errors;
        if (TvnJson::Parse(fields.at(1).toUtf8(), payload, errors)) {
            notice.cls = integerOf(payload, "cls");
            if (notice.cls == 1) {
                notice.source = textOf(payload, "src");
            } else if (notice.cls == 2) {
                const Json::Value* files = TvnJson::Member(payload, "fil");
                QStringList sources;
                if (files && files->isArray()) {
                    for (Json::ArrayIndex i = 0; i < files->size(); ++i) {
                        const Json::Value& element = (*files)[i];
                        sources << textOf(element, "src");
                        notice.sum += integerOf(element, "num");
                    }
                }
                // One computer's changes over several folders name it once, so the
                // receiver still recognises its own name.
                const bool allEqual = std::all_of(sources.cbegin(), sources.cend(),
                                                  [&](const QString& s) { return s == sources.constFirst(); });
                notice.source = !sources.isEmpty() && allEqual ? sources.constFirst() : sources.join(QString());
            }
        }
    }

    if (fields.size() >= 3) {
        notice.message = fields.at(2);
        if (notice.cls == 1 || notice.cls == 2)
            notice.message.replace(QLatin1String("%act"), nodeTitle);
        if (notice.cls == 2)
            notice.message.replace(QLatin1String("%num"), QString::number(notice.sum));
    }
    return notice;
}
