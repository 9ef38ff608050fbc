#pragma once

#include "app/application/ShellFrameInterfaces.h"
#include "core/windows/TvnComnManagerFrame.h"

#include <atomic>
#include <functional>

class CTicketListFormView;
class ITvnShellCoreClientInterface;

// The end of a deletion batch: wParam the number of tickets deleted.
inline constexpr uint WM_TVN_TICKET_LIST_COUNT = platform::WM_APP + 451;

// The access-ticket list tool window ("VelmoraTicketListFrameClass"). It counts
// the tickets a deletion batch deleted and tells its view at the batch's end.
// When its publishing dialog was ended by the program's exit, the exit starts
// again (command 32979 to the application). Closing hides it; it is destroyed
// with the program's frames.
class CTicketListFrame : public CTvnComnManagerFrame, public ITicketListWindow {
    Q_OBJECT
public:
    // A dialog of the window ended with result 8.
    static constexpr uint WM_TVN_CLOSE_FRAME = platform::WM_APP + 2051;
    static constexpr int ID_EXIT_APPLICATION = 32979;

    explicit CTicketListFrame(ITvnShellCoreClientInterface* client = nullptr, QWidget* parent = nullptr);
    ~CTicketListFrame() override;

    CTicketListFormView* View() const { return m_view; }
    // The title for the file or folder list.
    void SetKindTitle(bool folder);
    void PostCloseFrame();
    // An idle manager set up for a silent deletion batch reported to this frame.
    CTvnComnManager* PrepareDeletion();
    // Where application commands go (the exit); set by the program.
    void SetAppCommandPoster(std::function<void(int)> post) { m_postAppCommand = std::move(post); }

    // ITicketListWindow
    bool CloseModalDialog() override;

    void OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnAsyncOperationStart(CTvnComnManager* manager) override;
    void OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CTicketListFormView* m_view = nullptr;
    std::atomic<int> m_deleted{0};
    platform::WindowHandle m_viewHandle;
    std::function<void(int)> m_postAppCommand;
};
