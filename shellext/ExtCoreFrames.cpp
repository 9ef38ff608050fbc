#include "shellext/ExtCoreFrames.h"

#include "core/windows/FileBackupFrame.h"
#include "core/windows/FileSearchFrame.h"

namespace shellext {

namespace {

// The process's search window; the window goes with the last holder (the host's exit).
class SearchFrame final : public IExtSearchFrame {
public:
    ~SearchFrame() override { CFileSearchFrame::DestroyInstance(); }
    CTvnComnManagerFrame* Frame() override { return CFileSearchFrame::ExistingInstance(); }
    void SetSearchNode(const QString& nodeTitle) override
    {
        if (CFileSearchFrame* frame = CFileSearchFrame::ExistingInstance())
            frame->SetSearchNode(nodeTitle);
    }
};

class BackupFrame final : public IExtBackupFrame {
public:
    ~BackupFrame() override { CFileBackupFrame::DestroyInstance(); }
    CTvnComnManagerFrame* Frame() override { return CFileBackupFrame::ExistingInstance(); }
    void SetBackupNode(const QString& nodeTitle) override
    {
        if (CFileBackupFrame* frame = CFileBackupFrame::ExistingInstance())
            frame->SetBackupNode(nodeTitle);
    }
    void BackupFile(const QString& localPath) override
    {
        if (CFileBackupFrame* frame = CFileBackupFrame::ExistingInstance())
            frame->BackupFile(localPath);
    }
    bool IsBackingup() override
    {
        const CFileBackupFrame* frame = CFileBackupFrame::ExistingInstance();
        return frame && frame->IsBackingup();
    }
};

} // namespace

ExtCoreFrameFactory CoreWindowFrames()
{
    ExtCoreFrameFactory factory;
    factory.search = []() -> std::unique_ptr<IExtSearchFrame> {
        if (!CFileSearchFrame::Instance())
            return nullptr;
        return std::make_unique<SearchFrame>();
    };
    factory.backup = []() -> std::unique_ptr<IExtBackupFrame> {
        if (!CFileBackupFrame::Instance())
            return nullptr;
        return std::make_unique<BackupFrame>();
    };
    return factory;
}

} // namespace shellext
