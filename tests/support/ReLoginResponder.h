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

namespace testsupport {

inline void answerReLogin(const QString& account, const QString& password, bool ok,
                          QDeadlineTimer deadline = QDeadlineTimer(60000))
{
    QTimer::singleShot(5, [=] {
        auto* dialog = qobject_cast<CDlgChangeAccOrPass*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (!deadline.hasExpired())
                answerReLogin(account, password, ok, deadline);
            return;
        }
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
