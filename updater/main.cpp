#include "updater/FenwoldUpdaterApp.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CFenwoldUpdaterApp updater(CFenwoldUpdaterApp::FromProcessEnvironment());
    return updater.Run(app.arguments().mid(1));
}
