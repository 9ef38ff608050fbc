#pragma once

#include "core/windows/DlgModalNativeDialog.h"

#include <QString>

class QLabel;

// The About box: the product icon, its name and version, copyright, comments and
// trademarks from the program's own version texts, and OK. Modal; the program may
// end it with WM_TVN_MODAL_DIALOG_CLOSE.
class CDlgAbout : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    explicit CDlgAbout(QWidget* parent = nullptr);

    // ---- decisions ----
    // The version texts as the program has them; an empty text is missing.
    struct VersionTexts {
        QString productName, productVersion, copyright, comments, trademarks;
    };
    // What the box shows: the caption and its lines, missing texts replaced by the
    // program's fixed ones; a missing trademark stays empty, and its line hidden.
    struct Shown {
        QString caption, version, copyright, comments, trademarks;
    };
    static Shown Compose(const VersionTexts& texts);
    // The program's own version texts.
    static VersionTexts ProgramVersionTexts();

    QLabel* Line(int index) const { return index >= 0 && index < 4 ? m_lines[index] : nullptr; }

private:
    QLabel* m_lines[4] = {};
};
