#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"
#include "platform/WindowMessage.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class CTvnComnProgressDlg;
class CTvnNode;

// The file transfers a sync step makes, by node and plain remote path: the
// download (written beside the destination as
// ".<name>.velmora-part" and renamed over it only on success) and the upload with
// its modification time. Results are TvnFtResult values (200 done, 0 aborted).
// One object per step; Abort() may come from any thread.
class VELMORA_CORE_EXPORT ITvnSyncTransfer {
public:
    ITvnSyncTransfer() = default;
    ITvnSyncTransfer(const ITvnSyncTransfer&) = delete;
    ITvnSyncTransfer& operator=(const ITvnSyncTransfer&) = delete;
    virtual ~ITvnSyncTransfer();

    virtual int _DOWNLOAD(const QString& path, const QString& local, const CTvnNode* node) = 0;
    // `modified`: the local file's modification moment in the service's zone (may be null).
    virtual int _UPLOAD(const QString& local, const QString& path, const CTvnNode* node,
                        const QDateTime* modified) = 0;
    // This computer's own failure the last transfer met (what its request could not
    // do here, or a file or a rename it could not make); none when none.
    virtual platform::LocalFailure LastLocalFailure() const = 0;
    virtual void SetControlWindow(const platform::WindowHandle& window) = 0;
    virtual void SetProgressDialog(CTvnComnProgressDlg* dialog) = 0;
    virtual void Abort() = 0;

    // Where steps get their transfer object: the transfer service by default; tests
    // install their own (an empty factory restores the default).
    using Factory = std::function<std::unique_ptr<ITvnSyncTransfer>()>;
    static void SetFactory(Factory factory);
    static std::unique_ptr<ITvnSyncTransfer> Create();
};
