/*
 * Test doubles that log each request as text and keep just enough state to answer the next one. A
 * frame joins the application's frame list on construction and leaves it on destruction; between
 * the two, events reach event(), which sorts them into commands, messages and closes. The frame's
 * title and its received events are guarded by a mutex, while the call logs are not.
 */
#include "support/AppDoubles.h"

#include "app/application/TvnMultiTopApp.h"
#include "core/foundation/TvnNode.h"
#include "platform/WindowMessage.h"

namespace testsupport {

FakeShellFrame::FakeShellFrame(CTvnMultiTopApp& frames, QString nodeTitle, bool visible)
    : m_frames(frames), m_nodeTitle(std::move(nodeTitle)), m_visible(visible)
{
    m_frames.AddTopLevelFrame(this);
}

FakeShellFrame::~FakeShellFrame()
{
    m_frames.RemoveTopLevelFrame(this);
}

QString FakeShellFrame::GetCurrentNodeTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_nodeTitle;
}

void FakeShellFrame::setNodeTitle(const QString& title)
{
    std::lock_guard lock(m_mutex);
    m_nodeTitle = title;
}

void FakeShellFrame::ShowFrame(bool show)
{
    m_visible = show;
    m_calls.push_back(show ? QStringLiteral("show") : QStringLiteral("hide"));
}

// setNodeTitle() takes the mutex itself, so this must not be called with it held. The empty title
// stands for the node list.
void FakeShellFrame::ShowNodeList()
{
    setNodeTitle(QString());
    m_calls.push_back(QStringLiteral("list"));
}

// The request is logged even when refused, but a refusal leaves the title as it was.
bool FakeShellFrame::ShowNodeFolder(const QString& nodeTitle, const QString& remotePath)
{
    m_calls.push_back(QStringLiteral("folder:%1:%2").arg(nodeTitle, remotePath));
    if (m_refuseFolders)
        return false;
    setNodeTitle(nodeTitle);
    return true;
}

std::vector<QString> FakeShellFrame::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// onMessage runs before the entry is stored, so received() called from it does not yet show that
// message. Events of other kinds go to QObject and are not recorded.
bool FakeShellFrame::event(QEvent* event)
{
    QString entry;
    bool close = false;
    if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
        close = command->isClose();
        entry = close ? QStringLiteral("close") : QStringLiteral("cmd:%1").arg(command->id());
    } else if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
        entry = QStringLiteral("msg:%1").arg(message->message().message);
        if (onMessage)
            onMessage(message->message());
    } else {
        return QObject::event(event);
    }
    {
        // The inner scope releases the mutex before the close branch, which destroys the frame and
        // the mutex with it.
        std::lock_guard lock(m_mutex);
        m_received.push_back(entry);
    }
    if (close) {
        m_frames.OnTopLevelFrameClose(this);
        if (onClose)
            onClose(this);
        // Requires a frame made with new. No member may be touched after this.
        delete this;
    }
    return true;
}

// `others` grows even when creation fails, so it can be longer than `made`. The pointers in `made`
// do not own, and end with a frame's WM_CLOSE.
ITvnShellFrame* FakeShellFrameFactory::CreateShellFrame(ITvnShellFrame* other)
{
    others.push_back(other);
    if (fail)
        return nullptr;
    auto* frame = new FakeShellFrame(m_frames);
    frame->setRefuseFolders(refuseFolders);
    made.push_back(frame);
    return frame;
}

// Setting hasRoot makes a later HasLocalSyncRoot() succeed, as after a real repair.
bool FakeSyncControl::RepairLocalSyncRoot(const CTvnNode& node)
{
    calls.push_back(QStringLiteral("repair:") + node.GetTitle());
    hasRoot = true;
    return true;
}

void FakeSyncControl::PrepareSync(QObject* window, const QString& progressTitle)
{
    controlWindow = window;
    calls.push_back(QStringLiteral("prepare:") + progressTitle);
}

bool FakeSyncControl::StartSync(const CTvnNode& node, const QString& subPath, bool force)
{
    calls.push_back(QStringLiteral("start:%1:%2:%3").arg(node.GetTitle(), subPath).arg(force ? 1 : 0));
    return startResult;
}

} // namespace testsupport
