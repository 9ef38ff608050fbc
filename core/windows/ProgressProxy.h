#pragma once

#include "core/windows/DlgProgress.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <functional>
#include <memory>

// The progress window as worker threads hold it: every operation returns at once.
// Setters, show, hide, setFocus, enableCancel and the marquee calls are posted to
// the dialog's (GUI) thread and run there in the order they were made; isVisible is
// what the last show/hide call asked for (set at call time); isWindow turns false
// when the dialog is destroyed, after which every call does nothing. So a worker
// never waits for the GUI thread, and the GUI thread may wait for a worker, or
// delete the dialog, while the worker still reports.
//
// Made on the dialog's thread; usable from any thread; may outlive the dialog.
class VELMORA_CORE_EXPORT ProgressProxy : public CTvnSyncProgressDlg {
public:
    explicit ProgressProxy(CDlgProgress* dialog);
    ~ProgressProxy() override;

    // On the dialog's thread: creates the window at once. Elsewhere: posted; the
    // answer is whether the dialog still exists.
    bool create() override;
    void setTitle(const QString& title) override;
    void setText(const QString& text) override;
    void setSpeed(const QString& speed) override;
    void setRatio(const QString& ratio) override;
    void setMaxOfAmount(int amount) override;
    void setMaxOfSingle(int maximum) override;
    void setPosOfSingle(int position) override;
    void setPosOfAmount(int index) override;
    void startIndefiniteProgress() override;
    void stopIndefiniteProgress() override;
    void show(bool cancelable) override;
    void hide() override;
    void setFocus() override;
    void enableCancel(bool enable) override;
    void setEnded() override;
    bool isVisible() override;
    bool isWindow() override;

private:
    // Runs `operation` on the dialog's thread later, unless the dialog is gone.
    void post(std::function<void(CDlgProgress&)> operation);

    CDlgProgress* m_dialog; // dereferenced only on its own thread, while it exists
    platform::WindowHandle m_handle;
    std::shared_ptr<ProgressWindowState> m_state;
};
