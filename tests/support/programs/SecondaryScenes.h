#pragma once

// Scenes of the program's secondary windows and dialogs (the About box, the
// account and plan dialogs, property dialogs, tickets, the event log, the opened
// files and the ticket list) for the screenshot program.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

struct SecondaryScene {
    QString file;
    std::function<std::unique_ptr<QWidget>()> make;
};

const std::vector<SecondaryScene>& SecondaryScenes();
