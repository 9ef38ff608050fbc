#pragma once

#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <QString>
#include <QStringList>

#include <memory>

class CTvnComnManager;
class CTvnNode;
class QObject;

namespace shellext {

class CTorvaneShellExtApp;

// What an upload from the file manager hands to its thread.
struct CTvnExtUploadJob {
    CTvnComnManager* manager = nullptr; // idle manager of the extension window, busy now
    CTorvaneShellExtApp* app = nullptr;
    QObject* window = nullptr; // the extension window: compared for its counter, never used
    platform::WindowHandle windowHandle;
    int kind = 1;                     // 1 copy, 2 move
    std::shared_ptr<CTvnNode> node;   // a private copy
    QString targetFolder;             // confined to the node's area, ends in '/'
    QStringList localPaths;
};

// The upload thread: checks what exists remotely, asks once whether to overwrite,
// queues the folders' creation, the uploads and (for a move) the local deletions
// on the job's manager as one batch, names the items it left out in one message,
// then releases the window's counter. With nothing queued the manager goes back.
void TransferFilesWinToTvn(CTvnExtUploadJob& job, const platform::StopToken& stop);

} // namespace shellext
