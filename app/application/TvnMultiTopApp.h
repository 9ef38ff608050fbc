#pragma once

#include "app/application/ShellFrameInterfaces.h"
#include "platform/WindowMessage.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

// The application's top-level frames in registration order, and which of them is
// the main window. Any thread may walk the list (posting to frames, routing
// refreshes); the list's lock is recursive and is never held while a message is
// sent or a frame is asked anything on the GUI thread, so a frame's handler may
// register or remove frames.
class CTvnMultiTopApp {
public:
    CTvnMultiTopApp() = default;
    CTvnMultiTopApp(const CTvnMultiTopApp&) = delete;
    CTvnMultiTopApp& operator=(const CTvnMultiTopApp&) = delete;

    // Appends the frame; the first frame becomes the main window.
    void AddTopLevelFrame(ITvnShellFrame* frame);
    // Removes every entry of the frame. When it was the main window, the first
    // remaining frame takes its place (a frame destroyed without closing never
    // leaves a dangling main window).
    void RemoveTopLevelFrame(ITvnShellFrame* frame);
    void SetMainFrame(ITvnShellFrame* frame);
    // A closing main window hands over to the first other frame of the list.
    void OnTopLevelFrameClose(ITvnShellFrame* frame);
    int GetTopLevelFrameCount() const;
    // Exactly two frames and at least one of them hidden (GUI thread).
    bool IsSingleVisibleFrame() const;
    ITvnShellFrame* GetMainFrame() const;
    std::vector<ITvnShellFrame*> GetFrames() const;

    // Posts the message to every frame: WM_COMMAND (id in the low 16 bits of
    // wParam) and WM_CLOSE as a CommandEvent, anything else as a MessageEvent
    // without payload.
    void PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam);
    // Sends the message to every frame when called on the GUI thread (the list is
    // copied first and the lock released); from any other thread it is posted.
    void SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam);
    // Posts a message made by `make` (one owned copy per frame) to every frame.
    void PostToAllFrames(const std::function<platform::WindowMessage()>& make);
    // Posts WM_COMMAND `id` to every frame showing the node `nodeTitle` (exact).
    void PostCommandToNodeFrames(const QString& nodeTitle, int id);
    // Handles waiting events, then closes each frame other than the main window in
    // turn, handling the events each close brings before going on. Frames leaving
    // the list meanwhile are skipped. GUI thread.
    void CloseOtherFrames();

private:
    struct Entry {
        ITvnShellFrame* frame;
        platform::WindowHandle window;
    };
    bool contains(ITvnShellFrame* frame) const;

    mutable std::recursive_mutex m_mutex;
    std::vector<Entry> m_frames;
    ITvnShellFrame* m_mainFrame = nullptr;
};

// The event that carries a raw (message, wParam, lParam) to a frame.
std::unique_ptr<QEvent> MakeFrameEvent(uint message, quintptr wParam, qintptr lParam);
