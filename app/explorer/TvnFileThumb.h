#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class CBitmap;
class CTvnFileTransferService;
class CTvnNode;
namespace platform {
class StopToken;
}

// One thumbnail request of the folder view: the 96 x 96 picture of a remote image
// file, fetched on the frame's thumbnail engine through the node's back end (its
// thumbnail operation) and put on a white square. The request keeps its own copy
// of the node and makes its own transfer service when it is fetched, so queuing
// one costs the GUI thread nothing. Abort() may come from any thread.
class CTvnFileThumb {
public:
    static constexpr int THUMB_SIZE = 96;

    CTvnFileThumb(const QString& path, std::shared_ptr<const CTvnNode> node);
    virtual ~CTvnFileThumb();
    CTvnFileThumb(const CTvnFileThumb&) = delete;
    CTvnFileThumb& operator=(const CTvnFileThumb&) = delete;

    // A fetch in progress returns early; a later one does not start.
    void Abort();
    bool IsAborted() const { return m_aborted.load(); }
    // Fetches and normalises the picture (engine thread). True when there is one.
    bool Download();

    const std::shared_ptr<const CTvnNode>& GetNode() const { return m_node; }
    const QString& GetPath() const { return m_path; }
    // The 96 x 96 picture after a successful Download(); null otherwise.
    const QImage& GetBitmap() const { return m_bitmap; }

    // A fetched picture as the views show it: 96 x 96 kept; otherwise each side
    // capped at 96 and the picture centred on a white 96 x 96 canvas.
    static QImage Normalize(const QImage& fetched);

protected:
    // The fetch through the node's back end (tests put their own in).
    virtual std::unique_ptr<CBitmap> Fetch();

private:
    const QString m_path;
    const std::shared_ptr<const CTvnNode> m_node;
    std::atomic<bool> m_aborted{false};
    std::mutex m_serviceMutex;
    std::unique_ptr<CTvnFileTransferService> m_service;
    QImage m_bitmap;
};

// What the thumbnail engine reports, on its own thread. The object stays callable
// after its view is gone (it reaches the view only through a weak handle).
class IFileThumbManagerCallback {
public:
    virtual ~IFileThumbManagerCallback() = default;
    virtual void OnFileThumbDownloadStart() = 0;
    virtual void OnFileThumbDownloadFinish() = 0;
    // A picture arrived; returns once the view has taken it (or the view is gone,
    // or the engine is being stopped).
    virtual void OnFileThumbDownloaded(const CTvnFileThumb& thumb) = 0;
};

// Which files get thumbnails.
namespace FileThumbs {
// Nodes whose back ends serve thumbnails: PCs (device type 6), the online disk (9)
// and access tickets.
bool OffersThumbnails(const CTvnNode& node);
// ".jpg", ".jpeg", ".bmp", ".gif" and ".png" files, in any case.
bool IsThumbnailImage(const QString& name);
// The key of a file's thumbnail in a view's caches: "/" + the node's node name +
// the path when the node has a node name, else the path.
QString CacheKey(const CTvnNode& node, const QString& path);
} // namespace FileThumbs
