/*
 * Runs transfers for a node by choosing one of four back ends it holds as members, building the
 * address in the form that back end expects and passing on the node's credentials. Whole-file
 * calls do this in a single step. Streamed sessions span several calls: an open remembers the
 * route, reads and writes find the back end again from it without a node, and the close forgets
 * it, so the order is open, then blocks, then close. Windows and aborts are handed to the four
 * back ends and to the service's own base, because a back end works with its own copies of them.
 */
#include "core/transfer/TvnFileTransferService.h"

#include "core/foundation/Network.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnFsWebDav.h"

#include <vector>

namespace {

using BackEnd = CTvnNode::BackEnd;

// A null node counts as BackEnd::None. The switches and routes below rely on this: a branch that
// dereferences `node` is reached only for a real one.
BackEnd backEndOf(const CTvnNode* node)
{
    return node ? node->GetBackEnd() : BackEnd::None;
}

QString encoded(const QString& path)
{
    return CTvnFileSystemService::EncodePath(path);
}

// "<tvn_proxy>/<node name><encoded path>".
QString nodeUrl(const CTvnNode* node, const QString& path)
{
    return CTvnFileSystemService::WebDavAddress(node, path);
}

// The server API takes the upload's folder and name from a URL whose path is the
// plain text: "<tvn_proxy>/<node name><path>".
QString plainNodeUrl(const CTvnNode* node, const QString& path)
{
    // The three-argument arg() fills the place markers in one pass, so a '%' in the path stays as
    // it is: base B, node "PC" and path "/a%2.txt" give "B/PC/a%2.txt". Chained arg() calls could
    // take that "%2" for a marker.
    return QStringLiteral("%1/%2%3").arg(node->GetBaseAddress(), node->GetNodeName(), path);
}

// An existence test on the node's own server with the node's credentials: 200
// when it answers 200 (or 207 to a PROPFIND), else 400.
int askOwnServer(const char* operation, const char* method, const QString& url, const CTvnNode* node,
                 const QString& body, std::vector<std::pair<QString, QString>> headers,
                 platform::LocalFailure* local = nullptr)
{
    return CTvnFtWebDav::AskExistence(QStringLiteral("CTvnFileTransferService::") + QLatin1String(operation),
                                      QLatin1String(method), url, node->GetLogin(), node->GetPassword(), body,
                                      std::move(headers), local);
}

} // namespace

CTvnFileTransferService::CTvnFileTransferService() = default;

CTvnFileTransferService::~CTvnFileTransferService() = default;

// Keeps plain values and not the node's pointer, so the later calls of a session do not depend on
// the node still existing. A null node sets all three to 0.
void CTvnFileTransferService::RememberRoute(const CTvnNode* node)
{
    m_routeNodeType = node ? node->GetNodeType() : 0;
    m_routeDeviceType = node ? node->GetDeviceType() : 0;
    m_routeWebDav = node && node->IsWebDav() ? 1 : 0;
}

// Finds the session's back end again from the remembered values. The result points to a member, so
// the caller must not delete it, and it is null when the values lead to no back end. The
// const_cast lets const and non-const callers share this one lookup.
CTvnFileTransferInterface* CTvnFileTransferService::RoutedBackEnd() const
{
    auto* self = const_cast<CTvnFileTransferService*>(this);
    // This choice has to agree with GetBackEnd(), by which Route() picks the back end of the open.
    // If they differed, blocks and the close would reach an object that holds no session.
    switch (CTvnNode::BackEndFor(m_routeNodeType, m_routeDeviceType, m_routeWebDav != 0)) {
    case BackEnd::DiskApi:
        return &self->m_diskApi;
    case BackEnd::WebDav:
        return &self->m_webDav;
    case BackEnd::ServerApi:
        return &self->m_tvnApi;
    case BackEnd::TheaterApi:
        return &self->m_theaterApi;
    case BackEnd::None:
        break;
    }
    return nullptr;
}

// Pairs the back end with its address. `pathAsGiven` is true for uploads: the Disk and Theater
// APIs then get the raw path, and the server API a URL with a plain path. WebDAV gets the encoded
// URL either way. Without a back end the pair is empty, which callers must test before they use
// `node`.
CTvnFileTransferService::Routed CTvnFileTransferService::Route(const CTvnNode* node, const QString& path,
                                                                 bool pathAsGiven)
{
    switch (backEndOf(node)) {
    case BackEnd::TheaterApi:
        return {&m_theaterApi, pathAsGiven ? path : encoded(path)};
    case BackEnd::DiskApi:
        return {&m_diskApi, pathAsGiven ? path : encoded(path)};
    case BackEnd::WebDav:
        return {&m_webDav, nodeUrl(node, path)};
    case BackEnd::ServerApi:
        return {&m_tvnApi, pathAsGiven ? plainNodeUrl(node, path) : nodeUrl(node, path)};
    case BackEnd::None:
        break;
    }
    return {};
}

// ---- routed whole-file operations ----

int CTvnFileTransferService::_CHECK_ONLINE(const CTvnNode* node)
{
    // A WebDAV server need not answer HEAD or GET of a collection: its root is
    // asked with a Depth-0 PROPFIND, as the existence test does.
    if (backEndOf(node) == BackEnd::WebDav) {
        return CTvnFtWebDav::AskServer(QStringLiteral("CTvnFileTransferService::_CHECK_ONLINE"), QStringLiteral("PROPFIND"),
                                       nodeUrl(node, node->GetRootDir()), node->GetLogin(), node->GetPassword(),
                                       CTvnFsWebDav::PROPFIND_BODY, {{QStringLiteral("Depth"), QStringLiteral("0")}});
    }
    // A null node gets an empty path and no back end, so the call ends with 400 before the node's
    // credentials are read.
    const Routed routed = Route(node, node ? node->GetRootDir() : QString(), false);
    return routed.backEnd ? routed.backEnd->_CHECK_ONLINE(routed.address, node->GetLogin(), node->GetPassword())
                          : TVN_FT_FAILED;
}

int CTvnFileTransferService::_EXIST(const QString& path, const CTvnNode* node)
{
    // Each node is asked on its own server with its own credentials; nothing of a
    // device or a ticket goes to the Disk web API. What the check met on this
    // computer is kept (LastLocalFailure), as for every transfer.
    ForgetLocalFailure();
    platform::LocalFailure local;
    switch (backEndOf(node)) {
    case BackEnd::DiskApi:
        // The qualified name runs the base class's own _EXIST on this object, without virtual
        // dispatch.
        return CTvnFileTransferInterface::_EXIST(encoded(path), node->GetLogin(), node->GetPassword());
    case BackEnd::WebDav:
        LogEntry(QStringLiteral("CTvnFileTransferService::_EXIST() with arg: \"%1\" invoked...").arg(path));
        // KeepFailure takes `local` by reference and reads it only once the request has returned.
        // What the request writes there is therefore seen, whichever argument is evaluated first.
        return KeepFailure(askOwnServer("_EXIST", "PROPFIND", nodeUrl(node, path), node, CTvnFsWebDav::PROPFIND_BODY,
                                        {{QStringLiteral("Depth"), QStringLiteral("0")}}, &local),
                           local);
    case BackEnd::ServerApi:
        LogEntry(QStringLiteral("CTvnFileTransferService::_EXIST() with arg: \"%1\" invoked...").arg(path));
        return KeepFailure(askOwnServer("_EXIST", "HEAD", nodeUrl(node, path), node, QString(), {}, &local), local);
    case BackEnd::TheaterApi:
        // The online check may return other statuses, but an existence test knows two answers: a
        // 404, for example, becomes 400.
        return KeepLocalFailure(&m_theaterApi, [&] {
            return m_theaterApi._CHECK_ONLINE(encoded(path), node->GetLogin(), node->GetPassword()) == 200
                       ? TVN_FT_OK
                       : TVN_FT_FAILED;
        });
    case BackEnd::None:
        break;
    }
    return TVN_FT_FAILED;
}

int CTvnFileTransferService::_DOWNLOAD(const QString& path, const QString& local, const CTvnNode* node, int checkOnly)
{
    return Download(path, local, -1, node, checkOnly);
}

// `folderFd` must stay open until this returns. The check-only argument is fixed at 0, so this
// overload asks for a real download.
int CTvnFileTransferService::_DOWNLOAD(const QString& path, const QString& local, int folderFd, const CTvnNode* node)
{
    return Download(path, local, folderFd, node, 0);
}

int CTvnFileTransferService::Download(const QString& path, const QString& local, int folderFd, const CTvnNode* node,
                                      int checkOnly)
{
    const Routed routed = Route(node, path, false);
    // The lambda runs only when there is a back end, which also means `node` is not null. The
    // dereferences inside rest on that.
    return KeepLocalFailure(routed.backEnd, [&] {
        routed.backEnd->SetDestinationFolder(folderFd);
        const int result =
            routed.backEnd->_DOWNLOAD(routed.address, local, node->GetLogin(), node->GetPassword(), checkOnly);
        // The folder is a setting of the back end that outlasts the call. Left in place, it would
        // send a later download to a descriptor the caller may have closed by then.
        routed.backEnd->SetDestinationFolder(-1);
        return result;
    });
}

int CTvnFileTransferService::_UPLOAD(const QString& local, const QString& path, const CTvnNode* node,
                                     const QDateTime* modified)
{
    const Routed routed = Route(node, path, true);
    return KeepLocalFailure(routed.backEnd, [&] {
        return routed.backEnd->_UPLOAD(local, routed.address, node->GetLogin(), node->GetPassword(), modified);
    });
}

// Runs one back-end operation and copies the local failure it met to the service, where callers
// look for it. An operation returning -4, for example, still returns -4, but LastLocalFailure() of
// the service then tells the cause the back end kept.
int CTvnFileTransferService::KeepLocalFailure(CTvnFileTransferInterface* backEnd, const std::function<int()>& operation)
{
    // Cleared before the null test, so a 400 for want of a back end does not carry the failure of
    // an earlier operation.
    ForgetLocalFailure();
    if (!backEnd)
        return TVN_FT_FAILED;
    // The back end keeps its failure between calls. Without this, a successful operation could
    // hand on an old one.
    backEnd->ForgetLocalFailure();
    // LastLocalFailure() returns a reference to the back end's member, so KeepFailure reads the
    // state after the operation even if this argument is evaluated first.
    return KeepFailure(operation(), backEnd->LastLocalFailure());
}

int CTvnFileTransferService::_HISTORY_DOWNLOAD(const QString& path, const QString& local, const CTvnNode* node,
                                               const QString& historyKey)
{
    const Routed routed = Route(node, path, false);
    return routed.backEnd ? routed.backEnd->_HISTORY_DOWNLOAD(routed.address, local, node->GetLogin(),
                                                              node->GetPassword(), historyKey)
                          : TVN_FT_FAILED;
}

std::unique_ptr<CBitmap> CTvnFileTransferService::_GET_THUMBNAIL(const QString& path, const CTvnNode* node, int cx,
                                                                 int cy)
{
    // A lambda, so the URL is built only in the cases where `node` is known to be real. arg()
    // applies to the query literal alone, before the '+', so an escape such as "%20" in the path
    // is not taken for a place marker. 96 by 64 gives "?cx=96&cy=64".
    const auto deviceUrl = [&] { return nodeUrl(node, path) + QStringLiteral("?cx=%1&cy=%2").arg(cx).arg(cy); };
    const bool pc = node && node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_PC;
    switch (backEndOf(node)) {
    case BackEnd::TheaterApi:
        // Only the width goes into the address here. Both sides are still passed as arguments.
        return m_theaterApi._GET_THUMBNAIL(encoded(path) + QStringLiteral("&cx=%1").arg(cx), node->GetLogin(),
                                           node->GetPassword(), cx, cy);
    case BackEnd::DiskApi:
        return m_diskApi._GET_THUMBNAIL(encoded(path) + QStringLiteral("&cx=%1").arg(cx), node->GetLogin(),
                                        node->GetPassword(), cx, cy);
    case BackEnd::WebDav:
        // On nodes reached by WebDAV or the server API, only a PC is asked for thumbnails; other
        // devices give null without a request.
        return pc ? m_webDav._GET_THUMBNAIL(deviceUrl(), node->GetLogin(), node->GetPassword(), cx, cy) : nullptr;
    case BackEnd::ServerApi:
        return pc ? m_tvnApi._GET_THUMBNAIL(deviceUrl(), node->GetLogin(), node->GetPassword(), cx, cy) : nullptr;
    case BackEnd::None:
        break;
    }
    return nullptr;
}

// ---- session-opening operations ----

int CTvnFileTransferService::_GET_CONTENT_LENGHT(const QString& path, const CTvnNode* node, quint64* length)
{
    // The route stays remembered after this call, since only the back end's session is closed
    // below. GetSessionVersion() can then still ask the back end used here.
    RememberRoute(node);
    if (length)
        *length = 0;
    // Gets the length by opening a download session and dropping it unread. The time bound lives
    // until the lambda returns, so it covers the open and the close.
    const auto openAndClose = [&](CTvnFileTransferInterface& backEnd) {
        const ProbeTime bound(backEnd);
        const int result = backEnd._DOWNLOAD_SESSION_OPEN(nodeUrl(node, path), node->GetLogin(), node->GetPassword(), length);
        // Runs after a failed open too. The 0 abandons the session, and the result returned stays
        // that of the open.
        backEnd._SESSION_CLOSE(0);
        return result;
    };
    switch (backEndOf(node)) {
    case BackEnd::DiskApi:
        return m_diskApi._GET_CONTENT_LENGHT(encoded(path), node->GetLogin(), node->GetPassword(), length);
    case BackEnd::WebDav:
        return openAndClose(m_webDav);
    case BackEnd::ServerApi:
        return openAndClose(m_tvnApi);
    // The Theater API has no length request here, so it ends with 400 and a length of 0, like a
    // node without a back end.
    case BackEnd::TheaterApi:
    case BackEnd::None:
        break;
    }
    return TVN_FT_FAILED;
}

int CTvnFileTransferService::_DOWNLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64* length)
{
    RememberRoute(node);
    const Routed routed = Route(node, path, false);
    if (length)
        *length = 0;
    return KeepLocalFailure(routed.backEnd, [&] {
        return routed.backEnd->_DOWNLOAD_SESSION_OPEN(routed.address, node->GetLogin(), node->GetPassword(), length);
    });
}

int CTvnFileTransferService::_DOWNLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64* length,
                                                       quint64 offset)
{
    // The Disk API takes the offset in its open, so nothing has to be read and dropped.
    if (backEndOf(node) == BackEnd::DiskApi) {
        RememberRoute(node);
        return m_diskApi._DOWNLOAD_SESSION_OPEN_EX(encoded(path), node->GetLogin(), node->GetPassword(), length, offset);
    }
    const int opened = _DOWNLOAD_SESSION_OPEN(path, node, length);
    if (opened != TVN_FT_OK || offset == 0)
        return opened;
    // The source starts at byte 0: what lies before the offset is read and dropped,
    // so the bytes land where the caller writes them.
    CTvnFileTransferInterface* backEnd = RoutedBackEnd();
    std::vector<char> buffer(std::size_t(CNetwork::HTTP_BUFFER_LEN));
    quint64 skipped = 0;
    while (skipped < offset) {
        // The minimum is taken in 64 bits and only then narrowed, so a large offset is not cut
        // off. With a buffer of B bytes and an offset of 2B + 10, full reads ask for B, B and 10,
        // never past the offset.
        const quint32 ask = quint32(std::min<quint64>(buffer.size(), offset - skipped));
        quint32 got = 0;
        const int result = backEnd->_DOWNLOAD_SESSION_READ(buffer.data(), ask, &got);
        if (result != TVN_FT_OK)
            return result;
        // A successful read of 0 bytes means the source ended before the offset: with 100 bytes
        // and an offset of 150, the first 100 are skipped and the next read gives 0. Without this
        // test the loop would not end.
        if (got == 0) {
            backEnd->_SESSION_CLOSE(0);
            return TVN_FT_FAILED;
        }
        // Counts what arrived and not what was asked for, since a read may return less.
        skipped += got;
    }
    return TVN_FT_OK;
}

int CTvnFileTransferService::_UPLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64 size)
{
    RememberRoute(node);
    const Routed routed = Route(node, path, true);
    return KeepLocalFailure(routed.backEnd, [&] {
        return routed.backEnd->_UPLOAD_SESSION_OPEN(routed.address, node->GetLogin(), node->GetPassword(), size);
    });
}

int CTvnFileTransferService::_UPLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64 size,
                                                     quint64* offset)
{
    if (backEndOf(node) == BackEnd::DiskApi) {
        RememberRoute(node);
        // The path goes in unencoded, as Route() passes it for other uploads to this back end.
        return m_diskApi._UPLOAD_SESSION_OPEN_EX(path, node->GetLogin(), node->GetPassword(), size, offset);
    }
    // Here the upload starts at its first byte and `*offset` is not written, so it keeps the value
    // the caller gave it.
    return _UPLOAD_SESSION_OPEN(path, node, size);
}

// ---- remembered route ----

QString CTvnFileTransferService::GetSessionVersion() const
{
    // _SESSION_CLOSE() of the service resets the route, so the version has to be asked for before
    // that.
    const CTvnFileTransferInterface* backEnd = RoutedBackEnd();
    return backEnd ? backEnd->GetSessionVersion() : QString();
}

int CTvnFileTransferService::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    // Zeroed before the back end is looked up, so a read without an open session reports 0 bytes
    // along with its 400.
    if (read)
        *read = 0;
    CTvnFileTransferInterface* backEnd = RoutedBackEnd();
    // The kept failure is forgotten at each block, so LastLocalFailure() speaks of the latest one
    // only.
    return KeepLocalFailure(backEnd, [&] { return backEnd->_DOWNLOAD_SESSION_READ(buffer, size, read); });
}

int CTvnFileTransferService::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written)
{
    if (written)
        *written = 0;
    CTvnFileTransferInterface* backEnd = RoutedBackEnd();
    return KeepLocalFailure(backEnd, [&] { return backEnd->_UPLOAD_SESSION_WRITE(data, length, written); });
}

int CTvnFileTransferService::_SESSION_CLOSE(int finish)
{
    // Looked up before the route is forgotten below. In the other order the back end's session
    // could not be found and would stay open.
    CTvnFileTransferInterface* backEnd = RoutedBackEnd();
    const int result = backEnd ? backEnd->_SESSION_CLOSE(finish) : TVN_FT_FAILED;
    // Forgotten even when the close failed, so a session gets one close through the service.
    RememberRoute(nullptr);
    return result;
}

// ---- API bases ----

int CTvnFileTransferService::_GET_TOKEN(const CTvnNode* node, QString& token, uint32_t length, void* reserved)
{
    switch (backEndOf(node)) {
    case BackEnd::TheaterApi:
        // The qualified names in this switch call the API base's own version directly, without
        // virtual dispatch.
        return m_theaterApi.CTvnTheaterApiBase::_GET_TOKEN(node->GetLogin(), node->GetPassword(), token, length, reserved);
    case BackEnd::DiskApi:
        return m_diskApi.CTvnDiskApiBase::_GET_TOKEN(node->GetLogin(), node->GetPassword(), token, length, reserved);
    case BackEnd::WebDav:
    case BackEnd::ServerApi:
        // WebDAV and the server API share this one base implementation, so m_webDav serves for
        // both.
        return m_webDav.CTvnNotImplBase::_GET_TOKEN(node->GetLogin(), node->GetPassword(), token, length, reserved);
    case BackEnd::None:
        break;
    }
    // No back end gives -1 here and not the 400 of the transfers. It is the same number as
    // TVN_FT_OPEN_ERROR, though no file is involved.
    return -1;
}

int CTvnFileTransferService::_GET_PROPERTY(const CTvnNode* node, CTvnBaseInfo* info)
{
    ForgetLocalFailure();
    // Unlike in the routed transfers, a null node is not refused here but goes to the Disk API, by
    // the same call as a Disk node, whose own login is not passed either.
    if (!node)
        return m_diskApi.CTvnDiskApiBase::_GET_PROPERTY(QString(), QString(), info);
    switch (backEndOf(node)) {
    case BackEnd::DiskApi:
        return m_diskApi.CTvnDiskApiBase::_GET_PROPERTY(QString(), QString(), info);
    case BackEnd::TheaterApi:
        return KeepFailure(m_theaterApi.CTvnTheaterApiBase::_GET_PROPERTY(node->GetLogin(), node->GetPassword(), info),
                           m_theaterApi.PropertyLocalFailure());
    case BackEnd::WebDav:
    case BackEnd::ServerApi:
        return m_webDav.CTvnNotImplBase::_GET_PROPERTY(node->GetLogin(), node->GetPassword(), info);
    case BackEnd::None:
        break;
    }
    return -1;
}

// ---- node-less slots ----

int CTvnFileTransferService::_DOWNLOAD(const QString&, const QString&, const QString&, const QString&, int)
{
    // The interface requires these overloads, but without a node there is nothing to choose a back
    // end by. They refuse without sending anything.
    return TVN_FT_FAILED;
}

int CTvnFileTransferService::_UPLOAD(const QString&, const QString&, const QString&, const QString&, const QDateTime*)
{
    return TVN_FT_FAILED;
}

int CTvnFileTransferService::_DOWNLOAD_SESSION_OPEN(const QString&, const QString&, const QString&, quint64* length)
{
    if (length)
        *length = 0;
    return TVN_FT_FAILED;
}

int CTvnFileTransferService::_UPLOAD_SESSION_OPEN(const QString&, const QString&, const QString&, quint64)
{
    return TVN_FT_FAILED;
}

std::unique_ptr<CBitmap> CTvnFileTransferService::_GET_THUMBNAIL(const QString&, const QString&, const QString&, int,
                                                                 int)
{
    return nullptr;
}

int CTvnFileTransferService::_HISTORY_DOWNLOAD(const QString&, const QString&, const QString&, const QString&,
                                               const QString&)
{
    return TVN_FT_FAILED;
}

// ---- fan-out ----

void CTvnFileTransferService::SetControlWindow(QObject* window)
{
    // The base keeps a copy for operations that run on the service itself. A further back end
    // would have to be added to each of these setters, to Abort() and to IsAborted().
    CTvnFileTransferInterface::SetControlWindow(window);
    m_webDav.SetControlWindow(window);
    m_tvnApi.SetControlWindow(window);
    m_diskApi.SetControlWindow(window);
    m_theaterApi.SetControlWindow(window);
}

void CTvnFileTransferService::SetControlWindow(const platform::WindowHandle& window)
{
    CTvnFileTransferInterface::SetControlWindow(window);
    m_webDav.SetControlWindow(window);
    m_tvnApi.SetControlWindow(window);
    m_diskApi.SetControlWindow(window);
    m_theaterApi.SetControlWindow(window);
}

void CTvnFileTransferService::SetProgressDialog(CTvnComnProgressDlg* dialog)
{
    CTvnFileTransferInterface::SetProgressDialog(dialog);
    m_webDav.SetProgressDialog(dialog);
    m_tvnApi.SetProgressDialog(dialog);
    m_diskApi.SetProgressDialog(dialog);
    m_theaterApi.SetProgressDialog(dialog);
}

// May be called from another thread while a transfer runs. That transfer watches its own back
// end's flag, so setting only the service's would not stop it. Since the flags stay set, later
// transfers through this service fail as well.
void CTvnFileTransferService::Abort()
{
    m_webDav.Abort();
    m_tvnApi.Abort();
    m_diskApi.Abort();
    m_theaterApi.Abort();
    CTvnFileTransferInterface::Abort();
}

// Also true when a single back end was aborted on its own. The base's IsAborted() is not virtual,
// so a caller holding a base pointer reads only the service's own flag, which Abort() sets too.
bool CTvnFileTransferService::IsAborted() const
{
    return CTvnFileTransferInterface::IsAborted() || m_webDav.IsAborted() || m_tvnApi.IsAborted()
        || m_diskApi.IsAborted() || m_theaterApi.IsAborted();
}
