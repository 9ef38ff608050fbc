/*
 * Takes the extension's requests, raised in this process or sent by another host over the local
 * channel, and turns each into one call on the app. Both routes meet in PostRequest(), which
 * forwards the request as bytes to the listening host or posts it to this window, where event()
 * picks it up and handle() chooses the app call. Whether m_channel exists and listens decides
 * which of the two happens. The error slots form a separate path: each shows a message box and
 * then passes the error on to the base frame.
 */
#include "shellext/TorvaneShellExtWnd.h"

#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"
#include "platform/LocalChannel.h"
#include "shellext/TorvaneShellExtApp.h"

#include <QCoreApplication>

namespace shellext {

namespace {

void logInvoked(const char* function)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTorvaneShellExtWnd::%1() invoked...").arg(QLatin1String(function)));
}

} // namespace

CTorvaneShellExtWnd::CTorvaneShellExtWnd(CTorvaneShellExtApp& app)
    : CTvnComnManagerFrame(nullptr), m_app(app), m_self(this), m_channel(std::make_unique<platform::LocalChannel>())
{
    setObjectName(QStringLiteral("CTorvaneShellExtWnd"));
    if (!m_channel->listen(QString::fromLatin1(ExtChannelName))) {
        // Another host of this user receives the requests.
        m_channel.reset();
        // With no channel IsReceiver() stays false for the life of this window, as listening is
        // tried only here. PostRequest() then tries to forward first.
        return;
    }
    // Passing this as the context object ends the connection when the window is destroyed, so the
    // captured pointer cannot be used after that.
    QObject::connect(m_channel.get(), &platform::LocalChannel::messageReceived, this,
                     [this](const platform::ChannelMessage& message) {
                         std::optional<CTvnExtRequest> request = CTvnExtRequest::decode(message.data);
                         // The message number comes from the peer just like the bytes, and
                         // decode() looks only at the bytes, so both need a check before anything
                         // is posted.
                         if (!CTvnExtRequest::isRequestMessage(message.message) || !request) {
                             CFWLog::Log(CFWLog::WARNING, u"CTorvaneShellExtWnd: a malformed request was refused");
                             return;
                         }
                         PostRequest(message.message, std::move(*request));
                     });
}

CTorvaneShellExtWnd::~CTorvaneShellExtWnd() = default;

bool CTorvaneShellExtWnd::IsReceiver() const
{
    // StopReceiving() closes the channel but keeps the object, so a non-null pointer alone does
    // not prove that requests still arrive.
    return m_channel && m_channel->isListening();
}

void CTorvaneShellExtWnd::PostRequest(uint message, CTvnExtRequest request)
{
    // A request that came in over the channel finds this window listening and goes straight to the
    // post below, so it is not sent round again. An empty block from encode() means the request is
    // too large, and it falls through to the local post as well.
    if (!IsReceiver()) {
        const QByteArray bytes = request.encode();
        platform::ChannelMessage forwarded;
        forwarded.message = message;
        forwarded.data = bytes;
        if (!bytes.isEmpty() && platform::LocalChannel::send(QString::fromLatin1(ExtChannelName), forwarded))
            return;
        // Too large to hand over, or the other host just went: done here.
        CFWLog::Log(CFWLog::WARNING, u"CTorvaneShellExtWnd::PostRequest(): the request is handled in this host");
    }
    m_self.post(platform::WindowMessage::withValue(message, std::move(request)));
}

void CTorvaneShellExtWnd::StopReceiving()
{
    if (!IsReceiver())
        return;
    // Whatever a peer already wrote is read and posted before the receiver goes.
    QCoreApplication::processEvents();
    // The first pass can turn channel data into newly posted requests; this second pass gives
    // those their turn before the channel closes.
    QCoreApplication::processEvents();
    m_channel->close();
}

bool CTorvaneShellExtWnd::event(QEvent* event)
{
    // The pointer from value() is borrowed from the event, so handle() must finish with the
    // request before this returns. A request number without a value is swallowed here and does not
    // reach the base frame.
    if (auto* message = platform::MessageEvent::from(event)) {
        const platform::WindowMessage& m = message->message();
        if (CTvnExtRequest::isRequestMessage(m.message)) {
            if (const CTvnExtRequest* request = m.value<CTvnExtRequest>())
                handle(m.message, *request);
            return true; // the event frees the request
        }
    }
    return CTvnComnManagerFrame::event(event);
}

void CTorvaneShellExtWnd::handle(uint message, const CTvnExtRequest& request)
{
    // A new kind of request needs a case here and an entry in CTvnExtRequest::isRequestMessage();
    // without the latter neither event() nor the channel lets it through.
    switch (message) {
    case WM_TVN_EXT_SEARCH:
        logInvoked("OnFileSearch");
        m_app.OpenSearchWindow(request);
        break;
    case WM_TVN_EXT_BACKUP:
        logInvoked("OnFileBackup");
        m_app.OpenBackupWindow(request);
        break;
    case WM_TVN_EXT_UPLOAD:
        logInvoked("OnFileUpload");
        m_app.OnFileUpload(request);
        break;
    default:
        break;
    }
}

void CTorvaneShellExtWnd::OnDestroy()
{
    logInvoked("OnDestroy");
    m_app.StopMonitorForRestart();
}

// Common part of the error slots. The slot name goes only to the log, and the answer is dropped
// because OK is the sole button.
void CTorvaneShellExtWnd::warn(const char* slot, int stringId)
{
    logInvoked(slot);
    m_app.AskOnGuiThread(CTorvaneShellExtApp::Icon::Warning, CoreStrings::text(stringId),
                         CTorvaneShellExtApp::Buttons::Ok, CTorvaneShellExtApp::IDOK);
}

// The box comes first: the base frame's slot runs once AskOnGuiThread() has returned. The slots
// below keep the same order and differ in their string id.
void CTorvaneShellExtWnd::OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionError", 2015);
    CTvnComnManagerFrame::OnComnActionError(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorOversize", 2008);
    CTvnComnManagerFrame::OnComnActionErrorOversize(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorLocalDiskFull", 2009);
    CTvnComnManagerFrame::OnComnActionErrorLocalDiskFull(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorRemoteDiskFull", 2010);
    CTvnComnManagerFrame::OnComnActionErrorRemoteDiskFull(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorLocalOpen", 2012);
    CTvnComnManagerFrame::OnComnActionErrorLocalOpen(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorLocalRead", 2013);
    CTvnComnManagerFrame::OnComnActionErrorLocalRead(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorLocalWrite", 2014);
    CTvnComnManagerFrame::OnComnActionErrorLocalWrite(manager, action);
}

void CTorvaneShellExtWnd::OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action)
{
    warn("OnComnActionErrorUnauthorized", 2002);
    CTvnComnManagerFrame::OnComnActionErrorUnauthorized(manager, action);
}

} // namespace shellext
