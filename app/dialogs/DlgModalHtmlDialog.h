#pragma once

#include "core/windows/DlgModalNativeDialog.h"

#include <QLocale>
#include <QString>

class QStackedWidget;
class QWidget;

// Base of the dialogs that show an input page and, once the input was stored, a
// finish page. Their texts come from the program's string table in the dialog's
// own language ("zh", "ja", or "en" for any other), chosen once when the dialog is
// made. A WM_TVN_MODAL_DIALOG_CLOSE from the program ends the dialog with the
// result it carries (8 when the program closes its windows).
class CDlgModalHtmlDialog : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    ~CDlgModalHtmlDialog() override;

    // "zh" for Chinese, "ja" for Japanese, "en" for every other language.
    static QString LanguageCode(const QLocale& locale);
    const QString& GetLanguageCode() const { return m_language; }
    int DialogId() const { return m_dialogId; }

    // A page text in the dialog's language (English where the table has no translation).
    QString PageText(int id) const;

    // Hides the input page and shows the finish page.
    void gotoFinishPage();
    bool IsFinishPageShown() const;
    // "visible" shows the dialog's forgot-password link, anything else hides it;
    // dialogs without one ignore it.
    virtual void showForgotPassword(const QString& visible);

protected:
    CDlgModalHtmlDialog(int dialogId, QWidget* parent);

    QWidget* InputPage() const { return m_inputPage; }
    QWidget* FinishPage() const { return m_finishPage; }
    // Called when the finish page has been shown (focus its button).
    virtual void OnFinishPageShown() {}

private:
    const int m_dialogId;
    const QString m_language;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_inputPage = nullptr;
    QWidget* m_finishPage = nullptr;
};
