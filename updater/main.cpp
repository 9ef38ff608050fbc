#include "updater/FenwoldUpdaterApp.h"
#include "updater/shared/StopSignals.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // A logout or a kill during the update ends it through its failure path.
    install::CatchStopSignals();
    QCoreApplication app(argc, argv);
    CFenwoldUpdaterApp updater(CFenwoldUpdaterApp::FromProcessEnvironment());
    return updater.Run(app.arguments().mid(1));
}
