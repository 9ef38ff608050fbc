#pragma once

#include "core/transfer/TvnFileTransferInterface.h"
#include "core/transfer/TvnFtDiskApi.h"
#include "core/transfer/TvnFtTheaterApi.h"
#include "core/transfer/TvnFtTvnApi.h"
#include "core/transfer/TvnFtWebDav.h"

#include <functional>

class CTvnNode;
class CTvnBaseInfo;

// The one object through which the rest of the system transfers files: it routes
// every call by the node to the back end that serves it (access tickets: Theater
// API; devices and shared folders of device type 9: Disk web API; other nodes with
// the WebDAV flag: WebDAV; the rest: the server API) and builds the address that
// back end expects. It owns the four back ends, each with its own windows, abort
// flag and session state. A streamed session keeps the route of the call that
// opened it until _SESSION_CLOSE, so reads, writes and the close reach the back
// end that opened it, also through a CTvnFileTransferInterface pointer.
// An unknown node type gives 400 (thumbnails: null). One thread uses a service at
// a time; Abort() may come from any thread.
class VELMORA_CORE_EXPORT CTvnFileTransferService : public CTvnFileTransferInterface {
public:
    CTvnFileTransferService();
    ~CTvnFileTransferService() override;
    CTvnFileTransferService(const CTvnFileTransferService&) = delete;
    CTvnFileTransferService& operator=(const CTvnFileTransferService&) = delete;

    // Remote paths are plain ('/'-separated, not encoded).
    int _CHECK_ONLINE(const CTvnNode* node);
    // 200 when the item exists on the node's own server, asked with that node's
    // credentials; else 400.
    int _EXIST(const QString& path, const CTvnNode* node);
    int _DOWNLOAD(const QString& path, const QString& local, const CTvnNode* node, int checkOnly);
    // The download into the open folder `folderFd` (not owned): `local`'s last
    // component is the destination's entry there, whatever `local` names meanwhile.
    int _DOWNLOAD(const QString& path, const QString& local, int folderFd, const CTvnNode* node);
    int _UPLOAD(const QString& local, const QString& path, const CTvnNode* node, const QDateTime* modified);
    int _GET_CONTENT_LENGHT(const QString& path, const CTvnNode* node, quint64* length);
    int _DOWNLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64* length);
    // From `offset`: on nodes other than the online disk the first `offset` bytes
    // are read and dropped, so the first read returns byte `offset` there too; the
    // length is the whole file's.
    int _DOWNLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64* length, quint64 offset);
    int _UPLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64 size);
    // Online disk: `offset` receives the point to continue from; other nodes leave it untouched.
    int _UPLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64 size, quint64* offset);
    std::unique_ptr<CBitmap> _GET_THUMBNAIL(const QString& path, const CTvnNode* node, int cx, int cy);
    int _HISTORY_DOWNLOAD(const QString& path, const QString& local, const CTvnNode* node,
                          const QString& historyKey);
    // The API base of the node; -1 for an unknown node type.
    int _GET_TOKEN(const CTvnNode* node, QString& token, uint32_t length, void* reserved = nullptr);
    int _GET_PROPERTY(const CTvnNode* node, CTvnBaseInfo* info);

    // The streamed-session slots follow the remembered route (400 without one);
    // the close forgets it whatever the result.
    int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) override;
    int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) override;
    int _SESSION_CLOSE(int finish) override;

    // The interface's node-less slots: without a node there is no route (400, null).
    int _DOWNLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                  int checkOnly) override;
    int _UPLOAD(const QString& source, const QString& destination, const QString& login, const QString& password,
                const QDateTime* modified) override;
    int _DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                               quint64* length) override;
    int _UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                             quint64 size) override;
    std::unique_ptr<CBitmap> _GET_THUMBNAIL(const QString& url, const QString& login, const QString& password, int cx,
                                            int cy) override;
    int _HISTORY_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                          const QString& password, const QString& historyKey) override;
    using CTvnFileTransferInterface::_CHECK_ONLINE;
    using CTvnFileTransferInterface::_EXIST;

    // Handed on to all four back ends.
    void SetControlWindow(QObject* window) override;
    void SetControlWindow(const platform::WindowHandle& window) override;
    void SetProgressDialog(CTvnComnProgressDlg* dialog) override;
    void Abort() override;
    // True when any back end was aborted.
    bool IsAborted() const;
    // That of the back end of the remembered route.
    QString GetSessionVersion() const override;
    // That of the online disk's open upload session (none elsewhere).
    std::optional<quint32> GetUploadCheckSum() const { return m_diskApi.GetUploadCheckSum(); }

    // The route a session-opening call remembered (0, 0, 0 when none).
    int RouteNodeType() const { return m_routeNodeType; }

private:
    struct Routed {
        CTvnFileTransferInterface* backEnd = nullptr; // null: no back end for the node
        QString address;
    };
    // The node's back end and the address it takes for `path`: the Theater and
    // Disk back ends the encoded path (or, for uploads, `pathAsGiven`, the path as
    // it is), WebDAV the node URL of the encoded path, the server API the node URL
    // of the encoded path (uploads: of the path as it is).
    Routed Route(const CTvnNode* node, const QString& path, bool pathAsGiven);
    // The back end of the remembered route; null when there is none.
    CTvnFileTransferInterface* RoutedBackEnd() const;
    void RememberRoute(const CTvnNode* node);
    // The routed download, into `folderFd` unless it is -1.
    int Download(const QString& path, const QString& local, int folderFd, const CTvnNode* node, int checkOnly);
    // `operation` on `backEnd` (400 without one), whose local failure the service
    // keeps as its own.
    int KeepLocalFailure(CTvnFileTransferInterface* backEnd, const std::function<int()>& operation);

    // Destroyed in reverse order: Theater, Disk, server API, WebDAV.
    CTvnFtWebDav m_webDav;
    CTvnFtTvnApi m_tvnApi;
    CTvnFtDiskApi m_diskApi;
    CTvnFtTheaterApi m_theaterApi;
    int m_routeNodeType = 0;
    int m_routeDeviceType = 0;
    int m_routeWebDav = 0;
};
