/*
 * Fetches the thumbnail of one remote image and turns it into a square picture of fixed size;
 * small helpers decide which nodes and file names get one and under which key it is cached.
 * Download() runs Fetch() and then Normalize(). Abort() may cut in from another thread, through
 * the atomic flag and the service pointer that the mutex guards.
 */
#include "app/explorer/TvnFileThumb.h"

#include "core/foundation/TvnNode.h"
#include "core/transfer/Bitmap.h"
#include "core/transfer/TvnFileTransferService.h"

#include <QPainter>

CTvnFileThumb::CTvnFileThumb(const QString& path, std::shared_ptr<const CTvnNode> node)
    : m_path(path), m_node(std::move(node))
{
}

CTvnFileThumb::~CTvnFileThumb() = default;

void CTvnFileThumb::Abort()
{
    // Set before the lock is taken: a Fetch() that locks later sees the flag and makes no service,
    // and one that locked earlier has left a service here to abort.
    m_aborted = true;
    std::lock_guard lock(m_serviceMutex);
    if (m_service)
        m_service->Abort();
}

std::unique_ptr<CBitmap> CTvnFileThumb::Fetch()
{
    CTvnFileTransferService* service = nullptr;
    {
        std::lock_guard lock(m_serviceMutex);
        if (m_aborted)
            return nullptr;
        m_service = std::make_unique<CTvnFileTransferService>();
        service = m_service.get();
    }
    // Runs without the lock, so that Abort() can get in and reach the running operation.
    return service->_GET_THUMBNAIL(m_path, m_node.get(), THUMB_SIZE, THUMB_SIZE);
}

bool CTvnFileThumb::Download()
{
    m_bitmap = QImage();
    if (!m_node || m_aborted)
        return false;
    const std::unique_ptr<CBitmap> fetched = Fetch();
    if (!fetched || fetched->image().isNull() || m_aborted)
        return false;
    m_bitmap = Normalize(fetched->image());
    return !m_bitmap.isNull();
}

QImage CTvnFileThumb::Normalize(const QImage& fetched)
{
    if (fetched.isNull())
        return {};
    if (fetched.width() == THUMB_SIZE && fetched.height() == THUMB_SIZE)
        return fetched.convertToFormat(QImage::Format_RGB32);
    // Each side capped on its own: a wide picture is squeezed in that direction only.
    const int width = std::min(fetched.width(), THUMB_SIZE);
    const int height = std::min(fetched.height(), THUMB_SIZE);
    QImage canvas(THUMB_SIZE, THUMB_SIZE, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 200 x 50 picture is drawn 96 wide and 50 high at (0, 23); a smaller one keeps its size and
    // gets a white border.
    painter.drawImage(QRect((THUMB_SIZE - width) / 2, (THUMB_SIZE - height) / 2, width, height), fetched);
    painter.end();
    return canvas;
}

namespace FileThumbs {

bool OffersThumbnails(const CTvnNode& node)
{
    if (node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return true;
    return node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
           (node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_PC || node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK);
}

bool IsThumbnailImage(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString extension = name.mid(dot).toLower();
    return extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg") ||
           extension == QLatin1String(".bmp") || extension == QLatin1String(".gif") ||
           extension == QLatin1String(".png");
}

QString CacheKey(const CTvnNode& node, const QString& path)
{
    const QString name = node.GetNodeName();
    // The node name keeps equal paths on different nodes apart: node "pc1" and "/a/b.jpg" give
    // "/pc1/a/b.jpg".
    return name.isEmpty() ? path : QLatin1Char('/') + name + path;
}

} // namespace FileThumbs
