// The exit confirmation in a program of its own: argv[1] is a watched file and
// argv[2] a file that appears once the desktop's opener runs. The file's row is
// double-clicked; once the opener runs, Yes is answered and the program ends.
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/windows/DlgConfirmExit.h"
#include "core/windows/SListView.h"
#include "support/LongOpenWait.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    testsupport::ScopedLongOpenWait wait;
    const QString watched = QFile::decodeName(argv[1]);
    const QString opened = QFile::decodeName(argv[2]);
    CTvnFileMonitorManager monitors;
    monitors.RegisterFileMonitor(std::make_shared<CTvnFileMonitor>(watched, QStringLiteral("/watched"), nullptr, 0));
    CDlgConfirmExit dialog;
    dialog.SetMonitors(monitors);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&dialog, opened] {
        if (QFileInfo::exists(opened))
            dialog.done(CDlgModalNativeDialog::IDOK);
    });
    QTimer::singleShot(0, &dialog, [&dialog, &poll] {
        emit dialog.List()->itemDoubleClicked(0);
        poll.start(10);
    });
    return dialog.exec() == CDlgModalNativeDialog::IDOK ? 0 : 1;
}
