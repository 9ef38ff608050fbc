// A box over a modal dialog that has no parent, the scene in which some window
// managers and Qt's relay of the focus to the modal window pass the focus back and
// forth without end, in a process whose termination signals are handled as the
// programs handle them (platform::OnTerminationSignals). For the tests of how a
// signal ends such a process.
//   ModalBoxPeer     shows the dialog "Peer dialog" and over it the box "Peer box",
//                    prints "box" when the box is up; a termination signal ends every
//                    loop, and the program prints "ended <signal>" and exits 0
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int ended = 0;
    platform::OnTerminationSignals(&app, [&ended](int signal) {
        ended = signal;
        // Ends the box's loop, the dialog's and the application's.
        QCoreApplication::exit(0);
    });
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Peer dialog"));
    dialog.resize(400, 300);
    QTimer::singleShot(0, &dialog, [&dialog] {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Peer box"), QStringLiteral("Over a dialog without parent."),
                        QMessageBox::Ok, &dialog);
        QTimer::singleShot(0, &box, [] {
            std::puts("box");
            std::fflush(stdout);
        });
        box.exec();
    });
    dialog.exec();
    std::printf("ended %d\n", ended);
    return ended != 0 ? 0 : 1;
}
