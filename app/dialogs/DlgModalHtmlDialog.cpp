/*
 * Builds a two-page dialog: a stacked widget holds an input page and a finish page, both created
 * empty for subclasses to fill. The language code is fixed in the constructor from the string
 * table's current locale, and page texts are looked up by it afterwards. Nothing here switches
 * back once the finish page is shown.
 */
#include "app/dialogs/DlgModalHtmlDialog.h"

#include "app/res/AppStrings.h"
#include "platform/StringTable.h"

#include <QStackedWidget>
#include <QVBoxLayout>

CDlgModalHtmlDialog::CDlgModalHtmlDialog(int dialogId, QWidget* parent)
    : CDlgModalNativeDialog(parent), m_dialogId(dialogId),
      m_language(LanguageCode(platform::StringTable::currentLocale()))
{
    auto* layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    m_inputPage = new QWidget(m_pages);
    m_finishPage = new QWidget(m_pages);
    m_pages->addWidget(m_inputPage);
    m_pages->addWidget(m_finishPage);
    m_pages->setCurrentWidget(m_inputPage);
    layout->addWidget(m_pages);
}

CDlgModalHtmlDialog::~CDlgModalHtmlDialog() = default;

QString CDlgModalHtmlDialog::LanguageCode(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::Chinese:
        return QStringLiteral("zh");
    case QLocale::Japanese:
        return QStringLiteral("ja");
    default:
        return QStringLiteral("en");
    }
}

QString CDlgModalHtmlDialog::PageText(int id) const
{
    // Goes by the stored code, not the current locale, so a language change while the dialog is
    // open cannot mix two languages on its pages.
    const QLocale locale = m_language == QLatin1String("zh")   ? QLocale(QLocale::Chinese)
                           : m_language == QLatin1String("ja") ? QLocale(QLocale::Japanese)
                                                               : QLocale(QLocale::English);
    return AppStrings::text(id, locale);
}

void CDlgModalHtmlDialog::gotoFinishPage()
{
    // The page is made current before the hook runs, so an override can focus a button that is
    // already on the visible page.
    m_pages->setCurrentWidget(m_finishPage);
    OnFinishPageShown();
}

bool CDlgModalHtmlDialog::IsFinishPageShown() const
{
    return m_pages->currentWidget() == m_finishPage;
}

void CDlgModalHtmlDialog::showForgotPassword(const QString&) {}
