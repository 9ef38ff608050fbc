#pragma once

#include "core/windows/CoreMessageBox.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QPointer>
#include <QString>

class CDlgActivityIndicator;

// What the core's two tool windows (backup and search) share: a frame of its own
// window class and caption that closing only hides (the host hears of it), an
// activity indicator centred over the window's view, and the error boxes of the
// frame's action results, shown from the engine thread, which waits for the
// user's answer. GUI thread, except the result callbacks.
class VELMORA_CORE_EXPORT CTvnCoreToolFrame : public CTvnComnManagerFrame {
    Q_OBJECT
public:
    // The result slots with a box of their own.
    enum ErrorSlot : int { ERROR_GENERAL, ERROR_OVERSIZE, ERROR_LOCAL_DISK_FULL, ERROR_REMOTE_DISK_FULL,
                           ERROR_LOCAL_OPEN, ERROR_LOCAL_READ, ERROR_LOCAL_WRITE, ERROR_UNAUTHORIZED };

    // `className` and `caption` also find the window (platform::WindowRegistry),
    // from other processes too; the window is at least `minimum` large.
    CTvnCoreToolFrame(const QString& className, const QString& caption, const QSize& minimum,
                      QWidget* parent = nullptr);
    ~CTvnCoreToolFrame() override;

    // Shows core string `stringId` on the indicator when it is hidden, centred over
    // the view, below every visible progress window of the frame's managers.
    void ShowActivityIndicator(int stringId);
    void HideActivityIndicator();
    void SetActivityIndicatorMouseEventWindow(QWidget* window);
    bool IsActivityIndicatorVisible() const;
    CDlgActivityIndicator* ActivityIndicator() const { return m_indicator; }
    const platform::WindowHandle& Handle() const { return m_handle; }

    // The core string shown for an error slot.
    virtual int ErrorStringId(ErrorSlot slot) const = 0;

    // The text of the box shown when an action ends (empty: none): the words of its
    // result (`resultText`: a failure's; a success and a stop have none) unless the
    // action tells its `own` instead, then what it tells `after` them, a blank line
    // apart (CTvnComnActionBackupRestore::Told).
    static QString EndBoxText(const QString& resultText, const QString& own, const QString& after);

    // A restore that has more to tell than its result says it, in a box of its own.
    void OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionAborted(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The indicator over the view again (after moves and resizes).
    void CenterActivityIndicator();

private:
    // Engine thread: the box for `slot` at the end of `action` (EndBoxText; `own`
    // the action's words when given), shown on the frame's thread.
    void ShowError(const char* name, ErrorSlot slot, const CTvnComnAction* action, const QString& own = QString());
    // Engine thread: the box of what `action` tells at its success or stop, if anything.
    void ShowTold(const CTvnComnAction* action);
    // Engine thread: a box of `text`, shown on the frame's thread; returns once it is closed.
    void ShowBox(const QString& text, CoreMessageBox::Icon icon);

    CDlgActivityIndicator* m_indicator = nullptr;
    platform::WindowHandle m_handle;
};
