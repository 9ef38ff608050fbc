#pragma once

#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <QWidget>

#include <functional>
#include <memory>

class CDlgProperty;
class CTvnNode;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A tab page of a property dialog. Pages load their data on a loader thread of
// their own and show it when it arrives; they tell the dialog whether the shown
// values differ from the loaded ones (Apply, the question on leaving the page)
// and apply them through the dialog.
//
// A loader job owns everything it uses (its own file-system service, a copy of the
// node) and hands back a closure that shows its result; the closure runs on the
// GUI thread only while the page exists. Closing the dialog stops the loader at its
// next step. GUI thread, except the jobs.
class CDlgPropertyChildlen : public QWidget {
    Q_OBJECT
public:
    explicit CDlgPropertyChildlen(CDlgProperty* owner);
    ~CDlgPropertyChildlen() override;

    // The shown values differ from the loaded ones.
    virtual bool IsModified() const { return false; }
    // (Re)loads the page's data.
    virtual void StartLoad() {}
    // Applies the shown values; true when an operation was started or done.
    virtual bool Apply() { return false; }
    virtual void EnableControls(bool) {}
    // No loader runs: the dialog may close.
    virtual bool IsIdle() const { return !m_loading; }
    // The check-box dependent enabling of the cache settings (see the .cpp).
    virtual void UpdateControls();
    // The page's option button.
    virtual void OnOption() {}
    // Asked before the "use" check box is cleared; true refuses.
    virtual bool ConfirmUncheck() { return false; }
    // Stops the loader at its next step (the dialog closes).
    void AbortLoad();

    CDlgProperty* Owner() const { return m_owner; }

protected:
    // What a job hands back: shows its result on the GUI thread (null: nothing).
    using Deliver = std::function<void()>;
    using Job = std::function<Deliver(const platform::StopToken& stop)>;
    // Starts `job` on the loader thread; false while one still runs.
    bool StartLoader(Job job);
    // Queues `work` on the GUI thread for this page (dropped once it is gone). Any thread.
    const platform::WindowHandle& Handle() const { return m_handle; }
    // The owner's Apply follows IsModified (a field left, a choice made).
    void UpdateApplyState();
    // A copy of the dialog's node for a loader (the node itself stays the GUI thread's).
    std::shared_ptr<const CTvnNode> NodeCopy() const;
    // The page's look: a sub-title bar and the row labels.
    QLabel* MakeSubTitle(const QString& text);
    QLabel* MakeRowLabel(const QString& text);

    // The controls UpdateControls works on (the cache page has them all).
    QCheckBox* m_useCheck = nullptr;   // 1077
    QCheckBox* m_limitCheck = nullptr; // 1078
    QPushButton* m_option = nullptr;   // 1105
    QLabel* m_limitLabel = nullptr;    // 1067
    QLineEdit* m_limitInput = nullptr; // 1072
    QLabel* m_limitUnit = nullptr;     // 1076

    CDlgProperty* const m_owner;

private:
    platform::WindowHandle m_handle;
    platform::StoppableThread m_loader{QStringLiteral("CDlgPropertyChildlen")};
    bool m_loading = false;
};
