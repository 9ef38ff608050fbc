#include "core/actions/TvnActionTransfer.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/transfer/TvnFtTheaterApi.h"
#include "core/transfer/TvnFtTvnApi.h"
#include "core/transfer/TvnFtWebDav.h"

namespace {

using BackEnd = CTvnNode::BackEnd;
constexpr int kFailed = CTvnFileTransferInterface::TVN_FT_FAILED;

BackEnd backEndOf(const CTvnNode* node)
{
    return node ? node->GetBackEnd() : BackEnd::None;
}

int notRouted(const char* op, BackEnd kind)
{
    if (kind == BackEnd::DiskApi)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnActionTransfer::%1(): the online disk has no transfer route here.")
                                       .arg(QLatin1String(op)));
    return kFailed;
}

} // namespace

struct CTvnActionTransfer::Impl {
    CTvnFtWebDav webDav;
    CTvnFtTvnApi serverApi;
    CTvnFtTheaterApi theater;
    // Lists folders for the existence test of WebDAV and server-API nodes.
    CTvnFileSystemService lister;
    // The back end of the open streamed session (None: no session).
    BackEnd route = BackEnd::None;

    CTvnFileTransferInterface* backEnd(BackEnd kind)
    {
        switch (kind) {
        case BackEnd::WebDav:
            return &webDav;
        case BackEnd::ServerApi:
            return &serverApi;
        case BackEnd::TheaterApi:
            return &theater;
        default:
            return nullptr;
        }
    }
};

CTvnActionTransfer::CTvnActionTransfer() : d(std::make_unique<Impl>()) {}

CTvnActionTransfer::~CTvnActionTransfer() = default;

std::unique_ptr<ITvnActionTransfer> CTvnActionTransfer::Create()
{
    return std::make_unique<CTvnActionTransfer>();
}

QString CTvnActionTransfer::NodeUrl(const CTvnNode* node, const QString& path)
{
    return QStringLiteral("%1/%2%3").arg(node->GetBaseAddress(),
                                         CTvnFileSystemService::EncodeNodeName(node->GetNodeName()), path);
}

void CTvnActionTransfer::SetProgressDialog(CTvnComnProgressDlg* dialog)
{
    d->webDav.SetProgressDialog(dialog);
    d->serverApi.SetProgressDialog(dialog);
    d->theater.SetProgressDialog(dialog);
}

void CTvnActionTransfer::Abort()
{
    d->webDav.Abort();
    d->serverApi.Abort();
    d->theater.Abort();
}

bool CTvnActionTransfer::IsAborted() const
{
    return d->webDav.IsAborted() || d->serverApi.IsAborted() || d->theater.IsAborted();
}

int CTvnActionTransfer::_EXIST(const QString& path, const CTvnNode* node)
{
    const BackEnd kind = backEndOf(node);
    const QString encoded = CTvnFileSystemService::EncodePath(path);
    switch (kind) {
    case BackEnd::DiskApi:
        return d->webDav.CTvnFileTransferInterface::_EXIST(encoded, node->GetLogin(), node->GetPassword());
    // Other nodes are asked on their own server, never on the Disk web API with their
    // credentials: a file answers a check-only request, a folder its listing.
    case BackEnd::WebDav:
    case BackEnd::ServerApi: {
        QString file = path;
        while (file.size() > 1 && file.endsWith(QLatin1Char('/')))
            file.chop(1);
        const QString fileUrl = NodeUrl(node, CTvnFileSystemService::EncodePath(file));
        if (d->backEnd(kind)->_DOWNLOAD(fileUrl, QString(), node->GetLogin(), node->GetPassword(), 1) == 200)
            return CTvnFileTransferInterface::TVN_FT_OK;
        const QString folder = file.endsWith(QLatin1Char('/')) ? file : file + QLatin1Char('/');
        return d->lister._LIST(folder, node, false) == 200 ? CTvnFileTransferInterface::TVN_FT_OK : kFailed;
    }
    case BackEnd::TheaterApi:
        return d->theater._DOWNLOAD(encoded, QString(), node->GetLogin(), node->GetPassword(), 1);
    default:
        return kFailed;
    }
}

int CTvnActionTransfer::_UPLOAD(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                                const QDateTime* modified)
{
    const BackEnd kind = backEndOf(node);
    switch (kind) {
    case BackEnd::WebDav:
        return d->webDav._UPLOAD(localPath, NodeUrl(node, CTvnFileSystemService::EncodePath(remotePath)),
                                 node->GetLogin(), node->GetPassword(), modified);
    case BackEnd::ServerApi:
        // The server-API back end takes folder and name from the plain path.
        return d->serverApi._UPLOAD(localPath, NodeUrl(node, remotePath), node->GetLogin(), node->GetPassword(),
                                    modified);
    case BackEnd::TheaterApi:
        return d->theater._UPLOAD(localPath, remotePath, node->GetLogin(), node->GetPassword(), modified);
    default:
        return notRouted("_UPLOAD", kind);
    }
}

int CTvnActionTransfer::_HISTORY_DOWNLOAD(const QString& remotePath, const QString& localPath, const CTvnNode* node,
                                          const QString& historyKey)
{
    const BackEnd kind = backEndOf(node);
    const QString encoded = CTvnFileSystemService::EncodePath(remotePath);
    switch (kind) {
    case BackEnd::WebDav:
    case BackEnd::ServerApi:
        return d->backEnd(kind)->_HISTORY_DOWNLOAD(NodeUrl(node, encoded), localPath, node->GetLogin(),
                                                   node->GetPassword(), historyKey);
    case BackEnd::TheaterApi:
        return d->theater._HISTORY_DOWNLOAD(encoded, localPath, node->GetLogin(), node->GetPassword(), historyKey);
    default:
        return notRouted("_HISTORY_DOWNLOAD", kind);
    }
}

int CTvnActionTransfer::_GET_CONTENT_LENGHT(const QString& path, const CTvnNode* node, quint64* length)
{
    const BackEnd kind = backEndOf(node);
    d->route = kind;
    if (kind != BackEnd::WebDav && kind != BackEnd::ServerApi)
        return notRouted("_GET_CONTENT_LENGHT", kind);
    CTvnFileTransferInterface* backEnd = d->backEnd(kind);
    const int result = backEnd->_DOWNLOAD_SESSION_OPEN(NodeUrl(node, CTvnFileSystemService::EncodePath(path)),
                                                       node->GetLogin(), node->GetPassword(), length);
    backEnd->_SESSION_CLOSE(0);
    return result;
}

int CTvnActionTransfer::_DOWNLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64* length,
                                                  quint64)
{
    const BackEnd kind = backEndOf(node);
    d->route = kind;
    const QString encoded = CTvnFileSystemService::EncodePath(path);
    switch (kind) {
    case BackEnd::WebDav:
    case BackEnd::ServerApi:
        return d->backEnd(kind)->_DOWNLOAD_SESSION_OPEN(NodeUrl(node, encoded), node->GetLogin(), node->GetPassword(),
                                                        length);
    case BackEnd::TheaterApi:
        return d->theater._DOWNLOAD_SESSION_OPEN(encoded, node->GetLogin(), node->GetPassword(), length);
    default:
        return notRouted("_DOWNLOAD_SESSION_OPEN_EX", kind);
    }
}

int CTvnActionTransfer::_UPLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64 size, quint64*)
{
    const BackEnd kind = backEndOf(node);
    d->route = kind;
    switch (kind) {
    case BackEnd::WebDav:
        return d->webDav._UPLOAD_SESSION_OPEN(NodeUrl(node, CTvnFileSystemService::EncodePath(path)),
                                              node->GetLogin(), node->GetPassword(), size);
    case BackEnd::ServerApi:
        return d->serverApi._UPLOAD_SESSION_OPEN(NodeUrl(node, path), node->GetLogin(), node->GetPassword(), size);
    case BackEnd::TheaterApi:
        return d->theater._UPLOAD_SESSION_OPEN(path, node->GetLogin(), node->GetPassword(), size);
    default:
        return notRouted("_UPLOAD_SESSION_OPEN_EX", kind);
    }
}

int CTvnActionTransfer::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    CTvnFileTransferInterface* backEnd = d->backEnd(d->route);
    return backEnd ? backEnd->_DOWNLOAD_SESSION_READ(buffer, size, read) : kFailed;
}

int CTvnActionTransfer::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written)
{
    CTvnFileTransferInterface* backEnd = d->backEnd(d->route);
    return backEnd ? backEnd->_UPLOAD_SESSION_WRITE(data, length, written) : kFailed;
}

int CTvnActionTransfer::_SESSION_CLOSE(int finish)
{
    CTvnFileTransferInterface* backEnd = d->backEnd(d->route);
    d->route = BackEnd::None;
    return backEnd ? backEnd->_SESSION_CLOSE(finish) : kFailed;
}
