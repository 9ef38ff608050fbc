#pragma once

// Answers the next modal re-login dialog (CDlgChangeAccOrPass) once it opens:
// fills the account and the password twice and presses OK, or cancels. It keeps
// looking until the dialog shows or the deadline passes (a loaded machine may take
// seconds to get there; a dialog left unanswered would block the test for good).

#include "app/dialogs/DlgChangeAccOrPass.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTimer>

#include <functional>

namespace testsupport {

// `beforeAnswer` runs once the dialog is open, before it is answered (a test can
// change what the server says next there, so the listing that follows the answer is
// the first to see it); it may touch only what `context` outlives: the responder
// ends with `context`.
inline void answerReLogin(const QString& account, const QString& password, bool ok,
                          std::function<void()> beforeAnswer = {}, const QObject* context = nullptr,
                          QDeadlineTimer deadline = QDeadlineTimer(60000))
{
    const QObject* receiver = context ? context : QCoreApplication::instance();
    QTimer::singleShot(5, receiver, [=] {
        auto* dialog = qobject_cast<CDlgChangeAccOrPass*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (!deadline.hasExpired())
                answerReLogin(account, password, ok, beforeAnswer, context, deadline);
            return;
        }
        if (beforeAnswer)
            beforeAnswer();
        if (!ok) {
            dialog->reject();
            return;
        }
        dialog->Input(0)->setText(account);
        dialog->Input(1)->setText(password);
        dialog->Input(2)->setText(password);
        dialog->accept();
    });
}

} // namespace testsupport
