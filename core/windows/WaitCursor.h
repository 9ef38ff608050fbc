#pragma once

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

// Shows the wait cursor for a scope. Only on the GUI thread of a GUI application:
// elsewhere (workers, console programs) it does nothing.
class WaitCursor {
public:
    WaitCursor()
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        m_active = app && QThread::currentThread() == app->thread();
        if (m_active)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (m_active)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_active = false;
};
