/*
 * Puts the question in a modal warning box through GuiCall and turns the button pressed into an
 * Answer, Abort standing for everything but Retry and Ignore.
 */
#include "core/actions/ArchiveInUseBox.h"

#include "platform/GuiCall.h"
#include "platform/Paths.h"

#include <QMessageBox>
#include <QWidget>

IArchiveInUseQuestion::Answer CArchiveInUseBox::Ask(const QString& text)
{
    // Copied so that the lambda holds its own handle and text and needs nothing of this object.
    const platform::WindowHandle window = m_window;
    return platform::GuiCall::ask<Answer>(
        m_window,
        [window, text] {
            QMessageBox box(QMessageBox::Warning, QString::fromLatin1(platform::Paths::ProductName), text,
                            QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
                            qobject_cast<QWidget*>(window.get()));
            switch (box.exec()) {
            case QMessageBox::Retry: return Retry;
            case QMessageBox::Ignore: return Ignore;
            default: return Abort; // Abort, or the box closed otherwise
            }
        },
        Abort);
}
