/*
 * Checks an address against a short list of schemes, then has a detached thread run the desktop's
 * opener and wait for its result. The result is judged back on the application object's thread,
 * where widgets may be used. The fallback handler and the failure message run there too. Callers
 * thus learn at once just whether the address was accepted, not whether a program opened it.
 */
#include "app/dialogs/LinkOpener.h"

#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/shared/SystemUtils.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/WindowMessage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace LinkOpener {

bool IsOpenable(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // Accepted before the host test, since a mailto address has no host part.
    if (scheme == QLatin1String("mailto"))
        return true;
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool IsWebAddress(const QString& address)
{
    // StrictMode makes a malformed address invalid, where the default tolerant mode would try to
    // repair it.
    const QUrl url(address, QUrl::StrictMode);
    return IsOpenable(url) && url.scheme().toLower() != QLatin1String("mailto");
}

QWidget* FailureOwner(QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : window;
}

bool Open(const QUrl& url, QWidget* owner)
{
    if (!IsOpenable(url)) {
        CFWLog::Log(CFWLog::WARNING, u"LinkOpener::Open(): not a web or mail address, not opened");
        return false;
    }
    const QString address = url.toString(QUrl::FullyEncoded);
    // The answer comes back through the application object; the message goes over
    // the owner's window while that is still there.
    const platform::WindowHandle application(QCoreApplication::instance());
    const platform::WindowHandle window(owner ? owner->window() : nullptr);
    // Nothing joins this thread, so it captures by value and must not touch widgets; the wait
    // would otherwise freeze the window.
    std::thread([address, application, window] {
        int status = -1;
        const platform::Processes::RunOutcome outcome = platform::Processes::run(
            QStringLiteral("xdg-open"), {address}, platform::Clock::instance().timeout(Utils::OPEN_WAIT), &status);
        application.invoke([address, window, outcome, status] {
            // Still running after the wait counts as success, and so does exit status 0; an exit
            // with status 3 is a failure.
            bool opened = outcome == platform::Processes::RunOutcome::Running
                          || (outcome == platform::Processes::RunOutcome::Exited && status == 0);
            // Asked just when the opener could not be started, so an address it has tried and
            // failed on isn't tried twice.
            if (outcome == platform::Processes::RunOutcome::NotStarted)
                opened = QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
            if (opened)
                return;
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("LinkOpener::Open(): xdg-open failed with status %1").arg(status));
            // The owner is picked now, not at the time of the click; a window closed meanwhile
            // gives null, and the message then stands alone unless a modal dialog is open.
            ShowFailure(address, FailureOwner(qobject_cast<QWidget*>(window.get())));
        });
    }).detach();
    return true;
}

QDialog* ShowFailure(const QString& address, QWidget* owner)
{
    auto* box = new QDialog(owner);
    box->setObjectName(QStringLiteral("linkFailed"));
    // The dialog frees itself on closing, so a caller must not keep the returned pointer beyond
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromLatin1(platform::Paths::ProductName));

    auto* icon = new QLabel(box);
    const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    icon->setPixmap(box->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, box).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(AppStrings::text(9961), box);
    text->setWordWrap(true);
    auto* field = new QLineEdit(address, box);
    field->setObjectName(QStringLiteral("address"));
    field->setReadOnly(true);
    field->setMinimumWidth(360);
    field->setCursorPosition(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);

    auto* column = new QVBoxLayout;
    column->addWidget(text);
    column->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addLayout(column, 1);
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(row);
    layout->addWidget(buttons);

    // show() returns at once, unlike exec(), so the caller is not held up.
    box->show();
    box->raise();
    box->activateWindow();
    // With the field focused and its text selected, the address can be copied straight away.
    field->setFocus();
    field->selectAll();
    return box;
}

} // namespace LinkOpener
