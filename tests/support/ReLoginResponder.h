#pragma once

// Answers the next modal re-login dialog (CDlgChangeAccOrPass) once it opens:
// fills the account and the password twice and presses OK, or cancels.

#include "app/dialogs/DlgChangeAccOrPass.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

namespace testsupport {

inline void answerReLogin(const QString& account, const QString& password, bool ok, int attempts = 2000)
{
    QTimer::singleShot(1, [=] {
        auto* dialog = qobject_cast<CDlgChangeAccOrPass*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attempts > 0)
                answerReLogin(account, password, ok, attempts - 1);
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
