/*
 * Keeps the top-level frames with their window handles, tracks which one is the main window and
 * delivers messages to them. Registration, closing and removal update the list or the main frame
 * under one lock. Broadcast posts go out under that lock, while a direct send works on a copy
 * because handlers run inside it. Closing the other frames builds on these parts and asks the list
 * again before each close.
 */
#include "app/application/TvnMultiTopApp.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>

std::unique_ptr<QEvent> MakeFrameEvent(uint message, quintptr wParam, qintptr lParam)
{
    // Only the low 16 bits are the command id: wParam 0x00010005 gives id 5.
    if (message == platform::WM_COMMAND)
        return std::make_unique<platform::CommandEvent>(int(wParam & 0xFFFF), lParam);
    if (message == platform::WM_CLOSE)
        return platform::CommandEvent::close();
    if (!platform::WindowMessage::isPostable(message))
        return nullptr;
    return std::make_unique<platform::MessageEvent>(platform::WindowMessage(message, wParam, lParam));
}

// A null frame is ignored, but a frame added twice gets two entries and then receives each
// broadcast twice.
void CTvnMultiTopApp::AddTopLevelFrame(ITvnShellFrame* frame)
{
    if (!frame)
        return;
    std::lock_guard lock(m_mutex);
    m_frames.push_back({frame, platform::WindowHandle(frame->FrameWindow())});
    if (!m_mainFrame)
        m_mainFrame = frame;
}

void CTvnMultiTopApp::RemoveTopLevelFrame(ITvnShellFrame* frame)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_frames, [frame](const Entry& e) { return e.frame == frame; });
    // The entries are erased first, so front() cannot be the frame being removed.
    if (m_mainFrame == frame)
        m_mainFrame = m_frames.empty() ? nullptr : m_frames.front().frame;
}

void CTvnMultiTopApp::SetMainFrame(ITvnShellFrame* frame)
{
    std::lock_guard lock(m_mutex);
    m_mainFrame = frame;
}

void CTvnMultiTopApp::OnTopLevelFrameClose(ITvnShellFrame* frame)
{
    std::lock_guard lock(m_mutex);
    if (frame != m_mainFrame)
        return;
    // With frames A, B, C and A closing, B takes over. A sole frame finds no successor and stays
    // main until it is removed.
    for (const Entry& e : m_frames) {
        if (e.frame != frame) {
            m_mainFrame = e.frame;
            return;
        }
    }
}

int CTvnMultiTopApp::GetTopLevelFrameCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_frames.size());
}

bool CTvnMultiTopApp::IsSingleVisibleFrame() const
{
    const std::vector<ITvnShellFrame*> frames = GetFrames();
    if (frames.size() != 2)
        return false;
    return !frames[0]->IsFrameVisible() || !frames[1]->IsFrameVisible();
}

ITvnShellFrame* CTvnMultiTopApp::GetMainFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_mainFrame;
}

std::vector<ITvnShellFrame*> CTvnMultiTopApp::GetFrames() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ITvnShellFrame*> frames;
    frames.reserve(m_frames.size());
    for (const Entry& e : m_frames)
        frames.push_back(e.frame);
    return frames;
}

// Compares pointers without dereferencing the frame, so it can be asked about one that is already
// destroyed.
bool CTvnMultiTopApp::contains(ITvnShellFrame* frame) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_frames.begin(), m_frames.end(), [frame](const Entry& e) { return e.frame == frame; });
}

namespace {

// Posts a raw message; commands carry lParam 0 (as every caller passes).
void postRaw(const platform::WindowHandle& window, uint message, quintptr wParam, qintptr lParam)
{
    if (message == platform::WM_COMMAND)
        window.postCommand(int(wParam & 0xFFFF));
    else if (message == platform::WM_CLOSE)
        window.postClose();
    else
        window.post(platform::WindowMessage(message, wParam, lParam));
}

} // namespace

void CTvnMultiTopApp::PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_frames)
        postRaw(e.window, message, wParam, lParam);
}

void CTvnMultiTopApp::SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    // The lock is recursive, so a handler on this thread could change m_frames in mid-loop and
    // invalidate its iterators; the copy prevents that.
    std::vector<platform::WindowHandle> windows;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& e : m_frames)
            windows.push_back(e.window);
    }
    for (const platform::WindowHandle& window : windows) {
        if (!window.belongsToCurrentThread()) {
            // Nobody needs an answer: another thread's send becomes a post.
            postRaw(window, message, wParam, lParam);
            continue;
        }
        // sendEvent runs the handler before returning and does not take ownership, so each window
        // gets its own event, freed when the iteration ends.
        std::unique_ptr<QEvent> event = MakeFrameEvent(message, wParam, lParam);
        QObject* target = window.get();
        if (event && target)
            QCoreApplication::sendEvent(target, event.get());
    }
}

void CTvnMultiTopApp::PostToAllFrames(const std::function<platform::WindowMessage()>& make)
{
    // `make` runs under the lock, so it must not wait for another thread that needs the frame
    // list.
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_frames)
        e.window.post(make());
}

void CTvnMultiTopApp::PostCommandToNodeFrames(const QString& nodeTitle, int id)
{
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_frames) {
        if (e.frame->GetCurrentNodeTitle() == nodeTitle)
            e.window.postCommand(id);
    }
}

void CTvnMultiTopApp::CloseOtherFrames()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // GetFrames() returns a snapshot, while the events handled after each close can remove frames
    // or move the main window. Membership and main frame are therefore asked again for each one.
    for (ITvnShellFrame* frame : GetFrames()) {
        if (!contains(frame) || frame == GetMainFrame())
            continue;
        platform::WindowHandle window;
        {
            std::lock_guard lock(m_mutex);
            for (const Entry& e : m_frames)
                if (e.frame == frame)
                    window = e.window;
        }
        window.postClose();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
