#pragma once

#include "core/windows/TvnComnManagerFrame.h"
#include "platform/WindowMessage.h"
#include "shellext/TvnExtRequest.h"

#include <memory>

namespace platform {
class LocalChannel;
}

namespace shellext {

class CTorvaneShellExtApp;

// The extension's hidden window, one per process: the receiver of every request of
// the context menu, the search entry and the drop handler, and the owner of the
// action managers that run uploads from the file manager. The first host of a user
// listens under "VelmoraExt"; a later host's window hands its requests to that one
// (and handles them itself only when they cannot be handed over).
class CTorvaneShellExtWnd : public CTvnComnManagerFrame {
public:
    explicit CTorvaneShellExtWnd(CTorvaneShellExtApp& app);
    ~CTorvaneShellExtWnd() override;

    // True while this window is the user's receiver of requests.
    bool IsReceiver() const;
    // Posts the request to the receiving window: this one, or the first host's.
    void PostRequest(uint message, CTvnExtRequest request);
    const platform::WindowHandle& Handle() const { return m_self; }

    // Stops the file monitor (without waiting) and has it replaced on the next use.
    void OnDestroy();

    // Error slots: a warning box with the core string of the error (engine
    // thread; asked on the window's thread), then the base frame's slot.
    void OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action) override;

    // Stops listening (the host is about to quit), delivering what already arrived.
    void StopReceiving();

protected:
    bool event(QEvent* event) override;

private:
    void warn(const char* slot, int stringId);
    void handle(uint message, const CTvnExtRequest& request);

    CTorvaneShellExtApp& m_app;
    platform::WindowHandle m_self;
    std::unique_ptr<platform::LocalChannel> m_channel;
};

} // namespace shellext
