#pragma once

#include <QString>

#include <functional>
#include <memory>

class CTvnComnManagerFrame;

namespace shellext {

// The core library's tool windows as the extension opens them (once per process):
// what it calls of them beyond the frame itself.
class IExtCoreFrame {
public:
    virtual ~IExtCoreFrame() = default;
    // The frame window: the host's counters know it by this pointer; its manager
    // pool runs the uploads of a modified file.
    virtual CTvnComnManagerFrame* Frame() = 0;
};

class IExtSearchFrame : public IExtCoreFrame {
public:
    virtual void SetSearchNode(const QString& nodeTitle) = 0;
};

class IExtBackupFrame : public IExtCoreFrame {
public:
    virtual void SetBackupNode(const QString& nodeTitle) = 0;
    virtual void BackupFile(const QString& localPath) = 0;
    virtual bool IsBackingup() = 0;
};

// Makes the frames (the per-process factory of the core windows); a maker that
// returns null, or none, means the window cannot be opened.
struct ExtCoreFrameFactory {
    std::function<std::unique_ptr<IExtSearchFrame>()> search;
    std::function<std::unique_ptr<IExtBackupFrame>()> backup;
};

// The core library's own search and backup windows.
ExtCoreFrameFactory CoreWindowFrames();

} // namespace shellext
