#pragma once

#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QDialog>

// Ends an open modal dialog of the core with wParam as its result, so the main
// program can close whatever dialog is open when it must exit.
inline constexpr uint WM_TVN_MODAL_DIALOG_CLOSE = platform::WM_APP + 2050; // 0x8802

// Base of the core's modal dialogs: a posted WM_TVN_MODAL_DIALOG_CLOSE ends the
// dialog, whatever it shows, with the message's wParam as exec()'s result.
class VELMORA_CORE_EXPORT CDlgModalNativeDialog : public QDialog {
    Q_OBJECT
public:
    ~CDlgModalNativeDialog() override;

    // Results the design's dialogs end with (exec() returns them).
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

protected:
    explicit CDlgModalNativeDialog(QWidget* parent = nullptr);

    // WM_TVN_MODAL_DIALOG_CLOSE: ends the dialog with `result`. Subclasses may add
    // to it. Returns 0.
    virtual qintptr OnModalDialogClose(quintptr result, qintptr lParam);

    bool event(QEvent* event) override;
};
