/*
 * Moves files over HTTP in two ways: one call that transfers a whole local file, or a session that
 * the caller opens, reads or writes block by block, and closes. In both, a callback fills a
 * SessionState by way of OpenRequest, and the HTTP status, a thrown CWHXInternetException or a
 * local file error ends up as one int result. The abort flag is shared by these paths: it is
 * handed to the request and also polled between blocks. ReportBlock counts the bytes, and those
 * counts later decide whether a transfer was complete. An upload session must be closed with
 * finish set, because that step sends the closing bytes and reads the server's answer.
 */
#include "core/transfer/TvnFileTransferInterface.h"

#include "core/transfer/PartialFile.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnBaseInterface.h"
#include "core/foundation/shared/WHXClient.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsListFilter.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Clock.h"
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"
#include "platform/TextCodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// Unit for reading, writing and progress reports. The download loops also take a read shorter than
// they asked for as the end of the data.
constexpr std::size_t kBlock = std::size_t(CNetwork::HTTP_BUFFER_LEN);

// One decimal count of at most 64 bits; the same count repeated ("5, 5") is one.
bool ParseCount(const QString& text, quint64& value)
{
    // Tells the first number from its repeats. "5, 5" gives 5, while "5, 6", "5," and an empty
    // text are refused. After a refusal value may still hold the first number, so the caller must
    // not use it.
    bool any = false;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString digits = part.trimmed();
        bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        // The digit test has already refused signs and inner spaces, so what can still fail here
        // is overflow: a count above 18446744073709551615 clears ok.
        const quint64 n = ok ? digits.toULongLong(&ok) : 0;
        if (!ok || (any && n != value))
            return false;
        value = n;
        any = true;
    }
    return any;
}

// Ended by the transfer's Abort, or by the stop of its thread (or the process's end).
bool Cancelled(const CWHXInternetException& error, bool aborted)
{
    // Both halves are needed. A cancellation code with neither the flag raised nor a stop reached
    // is treated as an ordinary failure, and so is any other error that happens to arrive after an
    // abort.
    return (aborted || platform::HttpCancel::stopReached()) && error.GetErrorCode() == WHX_ERROR_OPERATION_CANCELLED;
}

} // namespace

const QString CTvnFileTransferInterface::kPartialSuffix = QStringLiteral(".velmora-part");

// ---- session state ----

CTvnFileTransferInterface::SessionState::SessionState() = default;

CTvnFileTransferInterface::SessionState::~SessionState()
{
    // Whole-file transfers keep their state on the stack, so each of their early returns ends here
    // and drops an unfinished request without clean-up code of its own.
    Release(true);
}

void CTvnFileTransferInterface::SessionState::ResetCounters()
{
    // Leaves length, head and tail alone: UploadSessionOpen calls this after the opener has filled
    // head and tail, and clearing them here would lose the form around the file.
    transferred = 0;
    sinceSpeedText = 0;
    intervalStarted = false;
    intervalStart = 0;
    lastTick = 0;
    averageSpeed = 0;
    samples = 0;
}

void CTvnFileTransferInterface::SessionState::DropRequest()
{
    // Keeps the session and the connection, so the second attempt after a 401 gets a new request
    // on the same connection object.
    if (request)
        request->Abort();
    request.reset();
}

void CTvnFileTransferInterface::SessionState::Release(bool abortRequest)
{
    // Goes from the inside out, since the connection was made from the session and the request
    // from the connection. Each pointer is null afterwards, so a second call does nothing.
    if (request) {
        if (abortRequest)
            request->Abort();
        else
            request->Close();
    }
    request.reset();
    if (connection)
        connection->Close();
    connection.reset();
    if (session)
        session->Close();
    session.reset();
}

// ---- the interface ----

CTvnFileTransferInterface::CTvnFileTransferInterface() = default;

// Written by hand because the atomic flag can't be copied as a member. A raised abort is carried
// over to the copy; the session version, the probe deadline and the last local failure are not.
CTvnFileTransferInterface::CTvnFileTransferInterface(const CTvnFileTransferInterface& other)
    : m_controlWindow(other.m_controlWindow), m_pProgressDlg(other.m_pProgressDlg), m_bAbort(other.m_bAbort.load())
{
}

CTvnFileTransferInterface& CTvnFileTransferInterface::operator=(const CTvnFileTransferInterface& other)
{
    m_controlWindow = other.m_controlWindow;
    m_pProgressDlg = other.m_pProgressDlg;
    m_bAbort.store(other.m_bAbort.load());
    return *this;
}

CTvnFileTransferInterface::~CTvnFileTransferInterface() = default;

void CTvnFileTransferInterface::SetControlWindow(QObject* window)
{
    // A null window gives an empty handle, and ReportBlock tests for that before it posts
    // progress.
    m_controlWindow = window ? platform::WindowHandle(window) : platform::WindowHandle();
}

void CTvnFileTransferInterface::SetControlWindow(const platform::WindowHandle& window)
{
    m_controlWindow = window;
}

void CTvnFileTransferInterface::SetProgressDialog(CTvnComnProgressDlg* dialog)
{
    m_pProgressDlg = dialog;
}

void CTvnFileTransferInterface::Abort()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnFileTransferInterface::Abort() invoked..."));
    // Just raises the flag and returns without waiting. A running transfer notices it at its next
    // check between blocks, or through the cancel flag that OpenRequest gave to the request.
    m_bAbort.store(true);
}

QString CTvnFileTransferInterface::ConvertSpeedToString(float bytesPerSecond)
{
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    float value = bytesPerSecond;
    int steps = 0;
    // Moves to the next unit from 700 on, not 1000, so 650 gives "650.00 B/s" but 750 gives "0.75
    // KB/s". The limit of three steps keeps the index inside units: faster rates stay in GB/s with
    // a larger number.
    while (steps < 3 && (value / 1000 > 1 || value > 700)) {
        value /= 1000;
        ++steps;
    }
    return QString::asprintf("%.2f %s", double(value), units[steps]);
}

QString CTvnFileTransferInterface::PartialPathFor(const QString& destination)
{
    return PartialFile::PathFor(destination);
}

CTvnFileTransferInterface::ProbeTime::ProbeTime(CTvnFileTransferInterface& transfer)
    : m_transfer(transfer), m_outer(transfer.m_probeDeadline)
{
    // Zero means that no probe is running. Only the outermost ProbeTime sets the deadline; a
    // nested one, as when ProbeUpload calls _CHECK_ONLINE, keeps it, so the two together get one
    // HTTP_PROBE_TIMEOUT instead of a fresh one each.
    if (m_outer == 0) {
        platform::Clock& clock = platform::Clock::instance();
        m_transfer.m_probeDeadline = clock.ticks() + clock.timeout(milliseconds(CNetwork::HTTP_PROBE_TIMEOUT)).count();
    }
}

CTvnFileTransferInterface::ProbeTime::~ProbeTime()
{
    // A nested object puts back the deadline it found, so the outer one can still ask Expired
    // after the inner call has returned. The outermost puts back zero.
    m_transfer.m_probeDeadline = m_outer;
}

bool CTvnFileTransferInterface::ProbeTime::Expired() const
{
    return platform::Clock::instance().ticks() >= m_transfer.m_probeDeadline;
}

int CTvnFileTransferInterface::_CHECK_ONLINE(const QString& url, const QString& login, const QString& password)
{
    LogEntry(QStringLiteral("CTvnFileTransferInterface::_CHECK_ONLINE() invoked..."));
    // Must live across the call below: each request that OpenRequest sets up in that time takes
    // its deadline from m_probeDeadline.
    const ProbeTime bound(*this);
    return _DOWNLOAD(url, QString(), login, password, 1);
}

int CTvnFileTransferInterface::_EXIST(const QString& path, const QString& login, const QString& password)
{
    LogEntry(QStringLiteral("CTvnFileTransferInterface::_EXIST() with arg: \"%1\" invoked...").arg(path));
    // One trailing slash is cut, so "/a/b/" is asked for as "/a/b". A second slash would stay.
    QString shortened = path;
    if (shortened.endsWith(QLatin1Char('/')))
        shortened.chop(1);
    platform::LocalFailure local;
    const int status = CTvnDiskApiRequest::Exist(shortened, login, password, &local);
    // Only 200 counts as existing; every other status becomes TVN_FT_FAILED. KeepFailure runs on
    // success too, so a local failure left by an earlier call is replaced.
    return KeepFailure(status == 200 ? TVN_FT_OK : TVN_FT_FAILED, local);
}

// ---- request set-up ----

bool CTvnFileTransferInterface::SplitUrl(const QString& url, Target& target)
{
    int scheme = 0;
    uint16_t port = 0;
    target = Target();
    if (!WhxParseURL(url, scheme, target.host, target.object, port))
        return false;
    if (scheme != WHX_SCHEME_HTTP && scheme != WHX_SCHEME_HTTPS)
        return false;
    target.secure = scheme == WHX_SCHEME_HTTPS;
    target.port = port;
    // A request needs a path, so a URL that names just the host asks for the root.
    if (target.object.isEmpty())
        target.object = QStringLiteral("/");
    return true;
}

bool CTvnFileTransferInterface::SplitRawUrl(const QString& url, Target& target)
{
    target = Target();
    const qsizetype separator = url.indexOf(QStringLiteral("://"));
    if (separator <= 0)
        return false;
    const qsizetype slash = url.indexOf(QLatin1Char('/'), separator + 3);
    if (slash < 0 || !SplitUrl(url.left(slash) + QLatin1Char('/'), target))
        return false;
    target.object = url.mid(slash);
    return true;
}

void CTvnFileTransferInterface::OpenRequest(SessionState& state, const Target& target, const QString& verb,
                                            const QString& object, const QString& login, const QString& password,
                                            bool basic, const QString& extraHeaders)
{
    // Clears what an earlier request left, so that LastLocalFailure speaks of this one.
    ForgetLocalFailure();
    // On a second attempt both objects exist already and are reused. The target must then name the
    // same host and port, because an existing connection is not replaced.
    if (!state.session)
        state.session = std::make_unique<CWHXInternetSession>(CNetwork::TVN_SHELL_USER_AGENT);
    // The credentials travel only in the header below, to this host.
    if (!state.connection)
        state.connection = state.session->GetHttpConnection(target.host, target.port);
    state.request = state.connection->OpenRequest(verb, object, target.secure ? WHX_FLAG_SECURE : 0);
    const milliseconds timeout = platform::Clock::instance().timeout(milliseconds(CNetwork::HTTP_RECV_TIMEOUT));
    state.request->SetTimeouts(milliseconds(0), timeout, timeout, timeout);
    // The request gets the address of the flag, not its value, so an Abort that comes later is
    // visible to it. This object must therefore outlive the request.
    state.request->SetCancelFlag(&m_bAbort);
    // Zero outside a ProbeTime scope, where the timeouts above are the limits set here.
    state.request->SetDeadline(m_probeDeadline);
    QString headers;
    if (basic)
        headers += QStringLiteral("Authorization: %1\r\n").arg(CTvnBaseInterface::BasicAuthorizationValue(login, password));
    // Bodies are stored as they come: no coding but the identity is accepted.
    headers += QStringLiteral("Connection: close\r\nCache-Control: no-cache\r\nAccept-Encoding: identity\r\n");
    // Appended as it is, so it must consist of complete header lines, each with its own line end.
    headers += extraHeaders;
    if (!state.request->AddRequestHeaders(headers))
        throw CWHXInternetException(WHX_ERROR_INVALID_PARAMETER);
}

uint32_t CTvnFileTransferInterface::SendWithoutBody(CWHXHttpFile& request)
{
    request.SendRequest();
    request.ReceiveResponse();
    uint32_t status = 0;
    // A reply without a status is thrown, so it takes the same path as a broken connection.
    // Statuses such as 404 are returned for the caller to judge.
    if (!request.QueryInfoStatusCode(status))
        throw CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE);
    return status;
}

CTvnFileTransferInterface::BodyState CTvnFileTransferInterface::ReadBodyState(const CWHXHttpFile& request,
                                                                               quint64& length,
                                                                               const EncodedBodyCheck& encodedBody)
{
    // Length stays zero unless the result is Announced. Unannounced means that the end of the
    // connection is the sole mark of the body's end; Untrusted means that the headers can't be
    // used to tell where the body ends or how it is stored.
    length = 0;
    bool coded = false;
    QString encoding;
    if (request.QueryInfoHeader(QStringLiteral("Content-Encoding"), encoding)) {
        // One coding other than identity is enough: "identity, gzip" counts as coded. So does a
        // header that is present but empty, since its single empty part differs from "identity".
        for (const QString& coding : encoding.split(QLatin1Char(',')))
            coded = coded || coding.trimmed().compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0;
    }
    QString text;
    // A coded body without a length is refused outright, because encodedBody judges by the length
    // and there is none to give it.
    if (!request.QueryContentLength(text))
        return coded ? BodyState::Untrusted : BodyState::Unannounced;
    // The order matters: ParseCount fills length before encodedBody receives it. With no
    // encodedBody given, every coded reply is refused. Length is set back to zero because "5, 6"
    // would leave 5 in it.
    if (!ParseCount(text, length) || (coded && !(encodedBody && encodedBody(length)))) {
        length = 0;
        return BodyState::Untrusted;
    }
    return BodyState::Announced;
}

bool CTvnFileTransferInterface::ReplyLength(const CWHXHttpFile& request, quint64& length,
                                            const EncodedBodyCheck& encodedBody)
{
    // Turns the three states into two for callers that can't go on with an untrusted reply. False
    // means that no length was announced, so the caller has nothing to compare its byte count
    // with.
    const BodyState state = ReadBodyState(request, length, encodedBody);
    if (state == BodyState::Untrusted)
        throw CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE);
    return state == BodyState::Announced;
}

bool CTvnFileTransferInterface::PauseUnlessAborted(std::chrono::milliseconds duration) const
{
    // Watches the same two ways of ending as Cancelled does: the stop of the current thread and
    // the abort flag.
    return platform::Clock::instance().sleep(duration, platform::StoppableThread::current(), &m_bAbort);
}

// ---- reporting ----

void CTvnFileTransferInterface::InitProgress() const
{
    if (m_pProgressDlg && m_pProgressDlg->isWindow()) {
        // The scale is fixed at 100 because ReportBlock sends percentages, not bytes.
        m_pProgressDlg->setMaxOfSingle(100);
        m_pProgressDlg->setPosOfSingle(0);
        m_pProgressDlg->setSpeed(QString());
    }
}

void CTvnFileTransferInterface::StartInterval(SessionState& state) const
{
    // Leaves transferred alone: it restarts the speed measurement, not the byte count that is
    // compared with the length at the end.
    state.intervalStarted = true;
    state.intervalStart = platform::Clock::instance().ticks();
    state.lastTick = state.intervalStart;
    state.sinceSpeedText = 0;
    state.averageSpeed = 0;
    state.samples = 0;
}

void CTvnFileTransferInterface::ReportBlock(SessionState& state, quint64 block, quint64 total, const OpNames& names,
                                            bool post, qint64 lParam) const
{
    if (!state.intervalStarted)
        StartInterval(state);
    // Counted before the early return below, so blocks that arrive within one clock tick still add
    // to the total and to the next speed sample.
    state.transferred += block;
    state.sinceSpeedText += block;
    const std::int64_t now = platform::Clock::instance().ticks();
    // Once per clock change at most.
    if (now <= state.intervalStart || now <= state.lastTick)
        return;
    state.lastTick = now;
    ++state.samples;
    // The return above leaves now greater than intervalStart, so the divisor can't be zero. Ticks
    // are milliseconds: 50000 bytes in 250 ms give 200000 bytes per second.
    const float rate = float(double(state.sinceSpeedText) / (double(now - state.intervalStart) / 1000.0));
    // Running mean without a stored list: rates of 100, 200 and 300 give 100, then 150, then 200.
    // The sample count was raised just before, so it is at least 1.
    state.averageSpeed += (rate - state.averageSpeed) / float(state.samples);
    const QString speed = ConvertSpeedToString(state.averageSpeed);
    const bool window = m_pProgressDlg && m_pProgressDlg->isWindow();
    // The start and the byte count must be reset together, or the next rate would divide the bytes
    // of one interval by the time of another. The mean goes on across intervals, so the shown
    // speed is smoothed.
    if (now - state.intervalStart >= CNetwork::HTTP_SPEED_UPDATE_INTERVAL) {
        state.intervalStart = now;
        state.sinceSpeedText = 0;
        if (window)
            m_pProgressDlg->setSpeed(speed);
    }
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("%1(): %2: %3 / %4 Speed: %5")
                                   .arg(names.inner, names.progress)
                                   .arg(state.transferred)
                                   .arg(total)
                                   .arg(speed));
    // Rounded down, so 999 of 1000 bytes show 99. An unknown or zero total shows 0 throughout. The
    // multiplication is done in double so that large files don't overflow.
    const int percent = total > 0 ? int(double(state.transferred) * 100.0 / double(total)) : 0;
    // Streamed sessions pass post as false and update just the dialog. The last value carries the
    // file size for whole-file uploads and zero for downloads.
    if (post && !m_controlWindow.isNull())
        m_controlWindow.post(platform::WindowMessage::withValue(WM_TVN_TRANSFER_PROGRESS,
                                                                QStringLiteral("%1%").arg(percent), 0, lParam));
    if (window)
        m_pProgressDlg->setPosOfSingle(percent);
}

void CTvnFileTransferInterface::LogWinHttpFailure(const QString& op, const CWHXInternetException& error)
{
    QString message;
    error.GetErrorMessage(message);
    LogError(QStringLiteral("%1() failed with error code: %2 and error msg: \"%3\"").arg(op).arg(error.GetErrorCode()).arg(message));
}

void CTvnFileTransferInterface::LogAborted(const OpNames& names)
{
    LogEntry(QStringLiteral("%1(): %2::IsAborted() returned TRUE.").arg(names.inner, names.cls));
}

void CTvnFileTransferInterface::LogEntry(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

void CTvnFileTransferInterface::LogError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

int CTvnFileTransferInterface::FailureResult(const OpNames& names, const CWHXInternetException& error,
                                             int networkResult)
{
    // Tested first, so a cancelled transfer is logged as information and leaves no local failure
    // behind. Other errors give the caller's networkResult, which differs between a check and a
    // real transfer.
    if (Cancelled(error, IsAborted())) {
        LogAborted(names);
        return TVN_FT_ABORTED;
    }
    LogWinHttpFailure(names.op, error);
    if (const platform::LocalFailure& local = error.GetLocalFailure()) {
        LogError(QStringLiteral("%1(): the request failed on this computer: %2").arg(names.op, local.ForLog()));
        return KeepFailure(networkResult, local);
    }
    return networkResult;
}

int CTvnFileTransferInterface::ItemFailure(int result, int error)
{
    return KeepFailure(result, platform::LocalFailure::item(error));
}

int CTvnFileTransferInterface::KeepFailure(int result, const platform::LocalFailure& failure)
{
    // Replaces the earlier failure even when the new one is empty. Handing the result back lets
    // callers record and return in one statement.
    m_localFailure = failure;
    return result;
}

int CTvnFileTransferInterface::SessionFailure(SessionState& state, const OpNames& names,
                                              const CWHXInternetException& error)
{
    // With the request gone, a later read or write on this state returns TVN_FT_FAILED at once
    // instead of using a broken connection.
    state.Release(true);
    state.length = 0;
    return FailureResult(names, error, TVN_FT_NETWORK_ERROR);
}

bool CTvnFileTransferInterface::SplitOrLog(const OpNames& names, const QString& url, Target& target)
{
    if (SplitUrl(url, target))
        return true;
    LogError(QStringLiteral("%1(): WhxParseURL() failed with arg: \"%2\"").arg(names.inner, url));
    return false;
}

int CTvnFileTransferInterface::ProbeUpload(const QString& prefix, const QString& url, const QString& login,
                                           const QString& password)
{
    const ProbeTime bound(*this);
    ForgetLocalFailure();
    // The class name in the call bypasses any override of _CHECK_ONLINE in a derived class, so the
    // probe is this one. Its nested ProbeTime shares the deadline set above.
    const int probe = CTvnFileTransferInterface::_CHECK_ONLINE(url, login, password);
    // Trust anchors that refused the probe refuse the upload alike: it is not sent,
    // and the probe's failure is the upload's.
    if (LastLocalFailure().IsFinal())
        return TVN_FT_FAILED;
    // Separates silence from refusal: a failed probe whose time has run out is a network error,
    // while one that failed sooner falls through to the offline case.
    if (probe == TVN_FT_FAILED && bound.Expired()) {
        LogError(QStringLiteral("%1(): CTvnFileTransferInterface::_CHECK_ONLINE() got no answer in time!").arg(prefix));
        return TVN_FT_NETWORK_ERROR;
    }
    // Any answer below 500 shows that a server is there, so 401 or 404 lets the upload go on and
    // 503 stops it. Zero here means go ahead, not a finished upload.
    if (probe < 500 && probe >= 0)
        return 0;
    LogError(QStringLiteral("%1(): CTvnFileTransferInterface::_CHECK_ONLINE() returned offline!").arg(prefix));
    return TVN_FT_FAILED;
}

// ---- whole-file transfers ----

int CTvnFileTransferInterface::OpenPartial(const OpNames& names, const QString& destination, PartialFile& part,
                                           bool resume)
{
    if (destination.isEmpty()) {
        LogError(QStringLiteral("%1(): CFile::Open() failed with arg: \"%2\"").arg(names.inner, destination));
        return TVN_FT_OPEN_ERROR;
    }
    // Zero tells the caller to go on. Busy has a result of its own and records no item failure,
    // since no system error number belongs to it; Failed leaves the switch and reports the error
    // number of the file.
    switch (resume ? part.openForResume() : part.open()) {
    case PartialFile::Opened::Ok:
        return 0;
    case PartialFile::Opened::Busy:
        LogError(QStringLiteral("%1(): \"%2\" is being downloaded already").arg(names.inner, destination));
        return TVN_FT_LOCAL_BUSY;
    case PartialFile::Opened::Failed:
        break;
    }
    LogError(QStringLiteral("%1(): CFile::Open() failed with arg: \"%2\" (%3)").arg(names.inner, destination, part.error()));
    return ItemFailure(TVN_FT_OPEN_ERROR, part.errorNumber());
}

int CTvnFileTransferInterface::WholeFileDownload(const OpNames& names, const QString& destination, bool checkOnly,
                                                 const RequestOpener& open, const RefusalHandler& retry, bool post,
                                                 const EncodedBodyCheck& encodedBody)
{
    // Lives outside the loop so that a second attempt can reuse the connection, while the partial
    // file belongs to one attempt.
    SessionState state;
    std::vector<char> buffer;
    for (int attempt = 0;; ++attempt) {
        // At most one retry, and none when the caller passed an empty handler.
        const bool mayRetry = attempt == 0 && retry;
        std::unique_ptr<PartialFile> part;
        try {
            // The opener must leave a request in state when it returns zero. Any other value ends
            // the transfer before the request is sent and becomes the result.
            if (const int refused = open(state))
                return refused;
            CWHXHttpFile& request = *state.request;
            if (!checkOnly) {
                // Opened before the request goes out, so a destination that is busy or can't be
                // written is found before the server starts to send a body.
                part = std::make_unique<PartialFile>(destination, DestinationFolder());
                if (const int refused = OpenPartial(names, destination, *part, false))
                    return refused;
            }
            request.SendRequest();
            request.ReceiveResponse();
            uint32_t status = 0;
            if (!request.QueryInfoStatusCode(status)) {
                // No status line: nothing the server said can count as success.
                LogWinHttpFailure(names.op, CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE));
                return checkOnly ? TVN_FT_FAILED : TVN_FT_NETWORK_ERROR;
            }
            if (status == 401 && mayRetry && retry()) {
                // The continue also destroys this attempt's partial file, before the next attempt
                // opens one for the same destination.
                state.DropRequest();
                continue;
            }
            if (checkOnly)
                return int(status);
            // Other success codes, such as 204 or 206, are not accepted either, because the code
            // below stores the body as the complete file.
            if (status != 200) {
                LogError(QStringLiteral("%1(): %2 failed with error: \"%3\"").arg(names.inner, names.sendCall).arg(status));
                return int(status);
            }
            quint64 length = 0;
            // Done before the first read, so a reply whose length or coding can't be used throws
            // before any byte reaches the partial file.
            const bool announced = ReplyLength(request, length, encodedBody);
            InitProgress();
            state.ResetCounters();
            StartInterval(state);
            buffer.resize(kBlock);
            for (;;) {
                const std::size_t n = request.Read(buffer.data(), buffer.size());
                if (n == 0)
                    break;
                if (IsAborted()) {
                    LogAborted(names);
                    return TVN_FT_ABORTED;
                }
                if (!part->write(buffer.data(), n)) {
                    LogError(QStringLiteral("%1() failed with error msg: \"%2\"").arg(names.op, part->error()));
                    return ItemFailure(TVN_FT_WRITE_ERROR, part->errorNumber());
                }
                ReportBlock(state, n, length, names, post, 0);
                // Relies on Read filling the buffer until the body ends. A body of exactly two
                // blocks takes a third read, which returns zero and ends the loop above.
                if (n < buffer.size())
                    break;
            }
            // A short read is the end only when the connection ended cleanly and the
            // body has its announced length; anything else is a dropped connection.
            request.Read(buffer.data(), 1);
            // With 1000 bytes announced and 900 received this is a connection error, although the
            // reads themselves ended quietly. Without an announced length there is nothing to
            // compare, and the extra read is the only test.
            if (announced && state.transferred != length)
                throw CWHXInternetException(WHX_ERROR_CONNECTION_ERROR);
            // Comes last on purpose: a body that was cut short, aborted or not written in full has
            // left the function before this point.
            if (!part->commit()) {
                LogError(QStringLiteral("%1() failed with error msg: \"%2\"").arg(names.op, part->error()));
                return ItemFailure(TVN_FT_WRITE_ERROR, part->errorNumber());
            }
            return TVN_FT_OK;
        } catch (const CWHXInternetException& error) {
            // A failed check gives TVN_FT_FAILED, the value ProbeUpload looks for when it tests
            // whether the probe ran out of time.
            return FailureResult(names, error, checkOnly ? TVN_FT_FAILED : TVN_FT_NETWORK_ERROR);
        }
    }
}

int CTvnFileTransferInterface::UploadMultiStatus(const OpNames& names, CWHXHttpFile& reply)
{
    QByteArray body;
    std::vector<char> buffer(kBlock);
    while (const std::size_t n = reply.Read(buffer.data(), buffer.size())) {
        body.append(buffer.data(), qsizetype(n));
        // Tested after each append, so memory use goes at most one block beyond the limit before
        // the reply is given up.
        if (body.size() > kMaxMultiStatusBytes) {
            LogError(QStringLiteral("%1(): the multistatus reply is larger than %2 bytes").arg(names.inner).arg(kMaxMultiStatusBytes));
            return -1;
        }
    }
    QString contentType;
    reply.QueryInfoHeader(QStringLiteral("Content-Type"), contentType);
    QString failedHref;
    // An empty reply is unreadable, not a success: it says nothing about the members. The charset
    // comes from the Content-Type header, which may be missing and then leaves an empty text.
    const int members = body.trimmed().isEmpty()
        ? -1
        : TvnFsListParsers::MultiStatusResult(body, platform::TextCodec::charsetOf(contentType.toUtf8()), failedHref);
    if (members == -1)
        LogError(QStringLiteral("%1(): the multistatus reply can't be read").arg(names.inner));
    else if (members != TVN_FT_OK)
        LogError(QStringLiteral("%1(): failed with status: \"%2\" for \"%3\" in the multistatus reply")
                     .arg(names.inner)
                     .arg(members)
                     .arg(TvnFsListFilter::ForLog(failedHref)));
    return members;
}

int CTvnFileTransferInterface::WholeFileUpload(const OpNames& names, const QString& source, const RequestOpener& open,
                                               const ReplyMapper& mapReply, const RefusalHandler& retry)
{
    SessionState state;
    std::vector<char> buffer(kBlock);
    for (int attempt = 0;; ++attempt) {
        const bool mayRetry = attempt == 0 && retry;
        // Opened anew in each attempt, so a retry sends the file from its first byte.
        QFile file(source);
        if (source.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            // Read straight after the failed open, before logging or other calls can change it. An
            // empty source was never opened, so it has no error number.
            const int error = source.isEmpty() ? 0 : errno;
            LogError(QStringLiteral("%1(): CFile::Open() failed with arg: \"%2\"").arg(names.inner, source));
            return ItemFailure(TVN_FT_OPEN_ERROR, error);
        }
        // Fixed once for the attempt, because it is announced to the server. Bytes appended to the
        // file later are not sent, and a file that shrinks ends in a read error.
        const quint64 size = quint64(std::max<qint64>(file.size(), 0));
        try {
            // The opener may fill head and tail. They are not cleared between attempts, so it must
            // assign them rather than append, or a retry would send them twice.
            if (const int refused = open(state))
                return refused;
            CWHXHttpFile& request = *state.request;
            InitProgress();
            state.ResetCounters();
            state.length = size;
            StartInterval(state);
            // The announced length covers the form parts as well: a head of 200, a file of 1000
            // and a tail of 50 give 1250. Progress and state.length count just the 1000.
            request.SendRequest(quint64(state.head.size()) + size + quint64(state.tail.size()));
            if (!state.head.isEmpty())
                request.Write(state.head.constData(), std::size_t(state.head.size()));
            quint64 sent = 0;
            while (sent < size) {
                const qint64 n = file.read(buffer.data(), qint64(std::min<quint64>(buffer.size(), size - sent)));
                if (n <= 0) {
                    // A read error, or a file that shrank below the length announced.
                    LogError(QStringLiteral("%1() failed with error msg: \"%2\"")
                                 .arg(names.inner, n < 0 ? file.errorString() : QStringLiteral("unexpected end of file")));
                    return TVN_FT_READ_ERROR;
                }
                if (IsAborted()) {
                    LogAborted(names);
                    return TVN_FT_ABORTED;
                }
                request.Write(buffer.data(), std::size_t(n));
                sent += quint64(n);
                ReportBlock(state, quint64(n), size, names, true, qint64(size));
            }
            // The one abort check here for an empty file, whose loop doesn't run. It stands before
            // the tail, so an aborted form is left without its closing boundary.
            if (IsAborted()) {
                LogAborted(names);
                return TVN_FT_ABORTED;
            }
            if (!state.tail.isEmpty())
                request.Write(state.tail.constData(), std::size_t(state.tail.size()));
            request.Flush();
            request.ReceiveResponse();
            uint32_t status = 0;
            if (!request.QueryInfoStatusCode(status)) {
                LogWinHttpFailure(names.op, CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE));
                return TVN_FT_NETWORK_ERROR;
            }
            if (status == 401 && mayRetry && retry()) {
                state.DropRequest();
                continue;
            }
            // The mapper also gets the request, so it can read the body of the reply, as
            // UploadMultiStatus does, before the result is settled.
            return mapReply(int(status), request);
        } catch (const CWHXInternetException& error) {
            // A time-out after the whole body was sent is a failure too: the server
            // never said it stored the file.
            return FailureResult(names, error, TVN_FT_NETWORK_ERROR);
        }
    }
}

int CTvnFileTransferInterface::PlainDownload(const OpNames& names, const QString& url, const QString& destination,
                                             const QString& login, const QString& password, int checkOnly,
                                             const EncodedBodyCheck& encodedBody)
{
    Target target;
    if (!SplitOrLog(names, url, target))
        return TVN_FT_FAILED;
    const QString verb = checkOnly ? QStringLiteral("HEAD") : QStringLiteral("GET");
    return WholeFileDownload(
        names, destination, checkOnly != 0,
        [&](SessionState& state) {
            // The captures are references to this call's arguments and target, which is enough
            // because WholeFileDownload runs the opener before it returns. The login goes out with
            // the first request, so no handler for a 401 is passed.
            OpenRequest(state, target, verb, target.object, login, password, true);
            return 0;
        },
        {}, true, encodedBody);
}

// ---- streamed sessions ----

int CTvnFileTransferInterface::DownloadSessionOpen(SessionState& state, const OpNames& names, const RequestOpener& open,
                                                   const RefusalHandler& retry, quint64* length,
                                                   const EncodedBodyCheck& encodedBody)
{
    if (length)
        *length = 0;
    // Cleared up front, so a failed open doesn't leave the version of an earlier file behind.
    m_sessionVersion.clear();
    // A session still open is abandoned first.
    state.Release(true);
    state.ResetCounters();
    state.length = 0;
    for (int attempt = 0;; ++attempt) {
        try {
            if (const int refused = open(state)) {
                state.Release(true);
                return refused;
            }
            CWHXHttpFile& request = *state.request;
            const uint32_t status = SendWithoutBody(request);
            if (status == 401 && attempt == 0 && retry && retry()) {
                state.DropRequest();
                continue;
            }
            quint64 announced = 0;
            // The check for coded bodies is consulted for a 200 only. For other statuses the body
            // state doesn't matter: the status is returned before an untrusted body could throw.
            const BodyState body = ReadBodyState(request, announced, status == 200 ? encodedBody : EncodedBodyCheck());
            state.ResetCounters();
            state.length = announced;
            InitProgress();
            if (length)
                *length = announced;
            if (status != 200) {
                LogError(QStringLiteral("%1(): %2 failed with error: \"%3\"").arg(names.inner, names.sendCall).arg(status));
                state.Release(true);
                state.length = 0;
                return int(status);
            }
            if (body == BodyState::Untrusted)
                throw CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE);
            QString modified, tag;
            request.QueryInfoHeader(QStringLiteral("Last-Modified"), modified);
            request.QueryInfoHeader(QStringLiteral("ETag"), tag);
            // A server may call a tag weak only while the file is fresh (modified in
            // the last second) and strong later: the same file either way.
            if (tag.startsWith(QLatin1String("W/")))
                tag.remove(0, 2);
            // Either header is enough, and the bar keeps the two apart. With neither the version
            // stays empty, so two downloads can't be compared by it.
            if (!modified.isEmpty() || !tag.isEmpty())
                m_sessionVersion = modified + QLatin1Char('|') + tag;
            return TVN_FT_OK;
        } catch (const CWHXInternetException& error) {
            return SessionFailure(state, names, error);
        }
    }
}

int CTvnFileTransferInterface::PlainDownloadSessionOpen(SessionState& state, const OpNames& names, const QString& url,
                                                        const QString& login, const QString& password, quint64* length,
                                                        const EncodedBodyCheck& encodedBody)
{
    Target target;
    if (!SplitOrLog(names, url, target)) {
        // DownloadSessionOpen, which would clear this, is not reached on this path.
        if (length)
            *length = 0;
        return TVN_FT_FAILED;
    }
    return DownloadSessionOpen(
        state, names,
        [&](SessionState& s) {
            OpenRequest(s, target, QStringLiteral("GET"), target.object, login, password, true);
            return 0;
        },
        {}, length, encodedBody);
}

int CTvnFileTransferInterface::DownloadSessionRead(SessionState& state, const OpNames& names, void* buffer,
                                                   quint32 size, quint32* read)
{
    if (read)
        *read = 0;
    LogEntry(QStringLiteral("%1() invoked...").arg(names.op));
    if (!state.request || !buffer)
        return TVN_FT_FAILED;
    if (!state.intervalStarted)
        StartInterval(state);
    try {
        const std::size_t n = state.request->Read(buffer, size);
        // TVN_FT_OK with a count of zero is how the caller learns of the end. The length test is
        // skipped when the caller asked for zero bytes, or when length is zero because none was
        // announced.
        if (n == 0) {
            // The end of the data: short of the announced length, the connection dropped.
            if (size > 0 && state.length > 0 && state.transferred != state.length)
                throw CWHXInternetException(WHX_ERROR_CONNECTION_ERROR);
            return TVN_FT_OK;
        }
        if (read)
            *read = quint32(n);
        if (IsAborted()) {
            LogAborted(names);
            state.Release(true);
            return TVN_FT_ABORTED;
        }
        ReportBlock(state, n, state.length, names, false, 0);
        return TVN_FT_OK;
    } catch (const CWHXInternetException& error) {
        if (read)
            *read = 0;
        return SessionFailure(state, names, error);
    }
}

int CTvnFileTransferInterface::UploadSessionOpen(SessionState& state, const OpNames& names, const RequestOpener& open,
                                                 quint64 size)
{
    // The order matters: old form parts are cleared before the opener, which may set new ones, and
    // the counters are reset after it.
    state.Release(true);
    state.head.clear();
    state.tail.clear();
    try {
        if (const int refused = open(state)) {
            state.Release(true);
            return refused;
        }
        state.ResetCounters();
        // The size of the file data alone. SessionClose compares the written bytes with it, so the
        // writes must add up to exactly this number.
        state.length = size;
        InitProgress();
        CWHXHttpFile& request = *state.request;
        request.SendRequest(quint64(state.head.size()) + size + quint64(state.tail.size()));
        if (!state.head.isEmpty())
            request.Write(state.head.constData(), std::size_t(state.head.size()));
        return TVN_FT_OK;
    } catch (const CWHXInternetException& error) {
        return SessionFailure(state, names, error);
    }
}

int CTvnFileTransferInterface::UploadSessionWrite(SessionState& state, const OpNames& names, const void* data,
                                                  quint32 length, quint32* written)
{
    if (written)
        *written = 0;
    LogEntry(QStringLiteral("%1() invoked...").arg(names.op));
    // A write of zero bytes may come with a null pointer; it sends nothing and still succeeds.
    if (!state.request || (length > 0 && !data))
        return TVN_FT_FAILED;
    if (!state.intervalStarted)
        StartInterval(state);
    try {
        if (length > 0)
            state.request->Write(data, length);
        if (written)
            *written = length;
        // Tested after the write, so the block may have gone out already. The request is dropped,
        // and the caller must open a new session to try again.
        if (IsAborted()) {
            LogAborted(names);
            state.Release(true);
            return TVN_FT_ABORTED;
        }
        ReportBlock(state, length, state.length, names, false, 0);
        return TVN_FT_OK;
    } catch (const CWHXInternetException& error) {
        return SessionFailure(state, names, error);
    }
}

int CTvnFileTransferInterface::SessionClose(SessionState& state, const OpNames& names, int finish,
                                            const ReplyMapper& mapReply)
{
    LogEntry(QStringLiteral("%1() invoked...").arg(names.op));
    int result = TVN_FT_OK;
    // Downloads and abandoned uploads are closed with finish zero: no reply is awaited, and the
    // result is TVN_FT_OK.
    if (state.request && finish) {
        if (IsAborted()) {
            // An aborted upload is not complete: never report it as stored.
            result = TVN_FT_ABORTED;
        } else {
            try {
                CWHXHttpFile& request = *state.request;
                // Fewer bytes than announced: the server would wait for the rest.
                if (state.transferred != state.length)
                    throw CWHXInternetException(WHX_ERROR_INVALID_PARAMETER);
                if (!state.tail.isEmpty())
                    request.Write(state.tail.constData(), std::size_t(state.tail.size()));
                // Sends what is still buffered before waiting; a reply awaited with part of the
                // body unsent might not come.
                request.Flush();
                request.ReceiveResponse();
                uint32_t status = 0;
                if (!request.QueryInfoStatusCode(status))
                    throw CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE);
                result = mapReply(int(status), request);
            } catch (const CWHXInternetException& error) {
                result = FailureResult(names, error, TVN_FT_NETWORK_ERROR);
            }
        }
    }
    // Reached on success, failure and abort alike, so the state is empty and ready for the next
    // open.
    state.Release(true);
    state.head.clear();
    state.tail.clear();
    state.ResetCounters();
    state.length = 0;
    return result;
}

// ---- thumbnails ----

std::unique_ptr<CBitmap> CTvnFileTransferInterface::FetchThumbnail(const SessionOps& ops, int cx, int cy)
{
    // Thumbnails are fetched without visible progress. The dialog is not put back afterwards, so a
    // caller that wants it must set it again.
    SetProgressDialog(nullptr);
    quint64 length = 0;
    if (ops.open(&length) != TVN_FT_OK) {
        ops.close();
        return nullptr;
    }
    // The server names the length: refuse an absurd one before allocating anything.
    if (length == 0 || length > kMaxThumbnailBytes) {
        ops.close();
        return nullptr;
    }
    QByteArray data;
    quint64 got = 0;
    // Continues from got, so it can be called again with a larger end. The data must already be
    // resized to end. A read shorter than asked for counts as a failure, because the length is
    // known.
    const auto readUpTo = [&](quint64 end) {
        while (got < end) {
            const quint32 ask = quint32(std::min<quint64>(kBlock, end - got));
            quint32 n = 0;
            if (ops.read(data.data() + got, ask, &n) != TVN_FT_OK)
                return false;
            got += n;
            if (n < ask)
                return false;
        }
        return true;
    };
    // The first block tells whether the reply is a picture at all: the body of one
    // that is not is neither read on nor held.
    data.resize(qsizetype(std::min<quint64>(kBlock, length)));
    bool whole = readUpTo(quint64(data.size()));
    if (whole) {
        QBuffer head(&data);
        head.open(QIODevice::ReadOnly);
        if (QImageReader::imageFormat(&head).isEmpty())
            whole = false;
    }
    if (whole) {
        // Growing may move the bytes, so readUpTo asks for the data pointer anew on each read. A
        // picture that fitted in the first block needs no further reading.
        data.resize(qsizetype(length));
        whole = readUpTo(length);
    }
    ops.close();
    if (!whole || got != length)
        return nullptr;
    QBuffer body(&data);
    body.open(QIODevice::ReadOnly);
    QImageReader reader(&body);
    // With cx and cy of 200, a picture of 400 by 100 is scaled to 200 by 100. A limit of zero or
    // less, or a size the reader can't tell beforehand, leaves the picture at full size.
    const QSize size = reader.size();
    // Each side capped on its own (a wide picture is squeezed in that direction
    // only); a reader that can decodes no more than that.
    if (size.isValid() && cx > 0 && cy > 0 && (size.width() > cx || size.height() > cy))
        reader.setScaledSize(QSize(std::min(size.width(), cx), std::min(size.height(), cy)));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return nullptr;
    return std::make_unique<CBitmap>(std::move(image));
}

// ---- multipart forms ----

QString CTvnFileTransferInterface::MakeBoundary()
{
    // The wire shows the low 32 bits of the tick count as a signed number.
    const auto ticks = qint32(quint32(quint64(platform::Clock::instance().ticks())));
    // A tick count of 4294967295 gives -1 at the end of the text. The value changes with time, so
    // make one boundary per form and pass it to every part.
    return QStringLiteral("---TvNsHeLlBoUnDaRy%1").arg(ticks);
}

bool CTvnFileTransferInterface::FormSafe(const QString& fileName, const QString& folder)
{
    // A line break or NUL would end a form line early. The file name may not hold a quote either,
    // because FormFileHead puts it between quotes; the folder is not tested for quotes.
    auto breaksLine = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0); };
    for (const QChar c : fileName) {
        if (breaksLine(c) || c == QLatin1Char('"'))
            return false;
    }
    return std::none_of(folder.begin(), folder.end(), breaksLine);
}

QByteArray CTvnFileTransferInterface::FormField(const QString& boundary, const QString& name, const QString& value)
{
    // All three values are filled in by a single call, so a "%1" inside the value stays as it is;
    // chained calls would replace it. The empty line separates the part's header from its value.
    return QStringLiteral("--%1\r\nContent-Disposition: form-data; name=\"%2\"\r\n\r\n%3\r\n")
        .arg(boundary, name, value)
        .toUtf8();
}

QByteArray CTvnFileTransferInterface::FormFileHead(const QString& boundary, const QString& fileName)
{
    // Stops after the empty line, because the bytes of the file follow directly.
    return QStringLiteral("--%1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%2\"\r\n\r\n")
        .arg(boundary, fileName)
        .toUtf8();
}

QByteArray CTvnFileTransferInterface::FormTail(const QString& boundary)
{
    // The leading line break ends the file data, which has none of its own, and the two dashes
    // after the boundary close the whole form.
    return QStringLiteral("\r\n--%1--\r\n").arg(boundary).toUtf8();
}

QString CTvnFileTransferInterface::FormTimestamp(const QDateTime& moment)
{
    // Fourteen digits in local time without separators, with the year first, so that sorting the
    // texts sorts by local time.
    return platform::LocalZone::toLocal(moment).toString(QStringLiteral("yyyyMMddHHmmss"));
}
