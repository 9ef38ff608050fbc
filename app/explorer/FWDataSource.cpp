/*
 * Carries dragged items as MIME data and puts off their download until a target reads
 * "text/uri-list". CFWDropSource wraps a CFWDataSource in a QDrag and runs it; meanwhile formats()
 * advertises the list, and the first read goes through retrieveData() into renderUriList(), whose
 * result later reads share.
 */
#include "app/explorer/FWDataSource.h"

#include "core/foundation/FWLog.h"

#include <QDrag>
#include <QPixmap>
#include <QPoint>

CFWDataSource::CFWDataSource(quint64 generation) : m_generation(generation) {}

CFWDataSource::~CFWDataSource() = default;

QStringList CFWDataSource::formats() const
{
    QStringList list = QMimeData::formats();
    if (OffersUriList() && !list.contains(QLatin1String(UriList)))
        list << QLatin1String(UriList);
    return list;
}

bool CFWDataSource::hasFormat(const QString& mimeType) const
{
    // Asking whether the type is there never renders it.
    return formats().contains(mimeType);
}

QVariant CFWDataSource::retrieveData(const QString& mimeType, QMetaType type) const
{
    // A list stored with setData() wins over the download. The base class's formats() tells the
    // two apart, since the override here names the type in both cases.
    if (mimeType == QLatin1String(UriList) && OffersUriList() && !QMimeData::formats().contains(mimeType)) {
        QVariantList urls;
        for (const QUrl& url : renderUriList())
            urls << url;
        return urls;
    }
    return QMimeData::retrieveData(mimeType, type);
}

QList<QUrl> CFWDataSource::renderUriList() const
{
    // The result is kept for the whole drag: a target may ask again (and a request
    // coming while the download's own event loop runs gets nothing yet).
    if (m_downloaded || m_downloading)
        return m_urls;
    CFWLog::Log(CFWLog::INFO, u"CFWDataSource::renderUriList(): downloading the dragged items...");
    m_downloading = true;
    ++m_downloadCount;
    QList<QUrl> urls = m_download();
    m_downloading = false;
    m_downloaded = true;
    // Only local files are kept: one file: URL and one http: URL leave a single entry. An empty
    // result still counts as downloaded, so a failed download is not tried again.
    for (const QUrl& url : std::as_const(urls)) {
        if (url.isLocalFile())
            m_urls << url;
    }
    return m_urls;
}

// ---- CFWDropSource ----

CFWDropSource::CFWDropSource(QObject* dragSource) : m_source(dragSource) {}

QDrag* CFWDropSource::OnBeginDrag(CFWDataSource* data, const QPixmap& image, const QPoint& hotSpot)
{
    // A null return leaves `data` with the caller; once setMimeData() has run, the drag owns it.
    if (!m_source || !data)
        return nullptr;
    m_dragWindow = m_source;
    auto* drag = new QDrag(m_source);
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(hotSpot);
    }
    return drag;
}

Qt::DropAction CFWDropSource::Exec(QDrag& drag) const
{
    if (m_exec)
        return m_exec(drag);
    return drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}
