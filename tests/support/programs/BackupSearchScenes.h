#pragma once

// Scenes of the core's backup and search windows (the backup window with archives
// of two computers, the boxes of a restore that left its copy's folder, the
// automatic-backup settings dialog, the search window with results in two tabs)
// for the screenshot program. They list their content from
// the fake Disk web API on loopback, with a host of their own behind the windows.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

struct BackupSearchScene {
    QString file;
    std::function<std::unique_ptr<QWidget>()> make;
};

const std::vector<BackupSearchScene>& BackupSearchScenes();
