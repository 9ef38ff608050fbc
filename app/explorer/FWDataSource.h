#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <functional>

class QDrag;
class QObject;
class QPixmap;
class QPoint;

// The data of remote items dragged or put on the clipboard by a folder view: the
// program's private types (item names, source record, preferred effect) as the view
// fills them with setData, and, for a drag, "text/uri-list" rendered on request.
//
// A file manager that takes the drop asks for "text/uri-list": the first request
// runs the download function the view gave (the items are downloaded into a fresh
// staging folder while the progress window shows) and keeps its result, so a second
// request downloads nothing; a cancelled or failed download gives no URLs. The
// program's own views read only the private types, so a drop or paste inside the
// program never downloads. Formats set by a drop target are kept and read back.
class CFWDataSource : public QMimeData {
    Q_OBJECT
public:
    using DownloadFunction = std::function<QList<QUrl>()>;
    static constexpr char UriList[] = "text/uri-list";

    explicit CFWDataSource(quint64 generation = 0);
    ~CFWDataSource() override;

    quint64 Generation() const { return m_generation; }

    // Offers "text/uri-list" (drags only): `download` runs at the first request.
    void SetDownload(DownloadFunction download) { m_download = std::move(download); }
    bool OffersUriList() const { return static_cast<bool>(m_download); }
    // Whether the download ran, and how often (tests).
    bool Downloaded() const { return m_downloaded; }
    int DownloadCount() const { return m_downloadCount; }
    QList<QUrl> DownloadedUrls() const { return m_urls; }

    // The asynchronous mode of a drop is never switched on: targets take every drop
    // synchronously.
    void SetAsyncMode(bool mode) { m_asyncMode = mode; }
    bool GetAsyncMode() const { return m_asyncMode; }
    bool InOperation() const { return false; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QList<QUrl> renderUriList() const;

    quint64 m_generation;
    DownloadFunction m_download;
    mutable bool m_downloaded = false;
    mutable bool m_downloading = false;
    mutable int m_downloadCount = 0;
    mutable QList<QUrl> m_urls;
    bool m_asyncMode = false;
};

// Starts the folder view's drags: the drag image and hot spot, the window the drag
// began on, and the drag itself (copy or move offered, copy preferred, so a file
// manager copies and our own views may still move).
class CFWDropSource {
public:
    // How a drag runs; tests replace it (an offscreen drag ends at once).
    using ExecFunction = std::function<Qt::DropAction(QDrag& drag)>;

    explicit CFWDropSource(QObject* dragSource);
    // Makes the drag (owning `data`) with the image; the drag is parented to the
    // source and lives until released.
    QDrag* OnBeginDrag(CFWDataSource* data, const QPixmap& image, const QPoint& hotSpot);
    Qt::DropAction Exec(QDrag& drag) const;
    void SetExec(ExecFunction exec) { m_exec = std::move(exec); }
    QObject* DragWindow() const { return m_dragWindow.data(); }

private:
    QPointer<QObject> m_source;
    QPointer<QObject> m_dragWindow;
    ExecFunction m_exec;
};
