#pragma once

#include "core/actions/TvnComnAction.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class CTvnComnProgressDlg;
struct CTvnStorageInfo;

// An action that shows itself in the progress window (its display text is the item
// line) and may report transfer progress to a control window; it carries the size
// and free-space checks of transfers.
class VELMORA_CORE_EXPORT CTvnComnProgressAction : public CTvnComnAction {
public:
    // Size limits of a node, in bytes; a size at or above a limit is too large.
    static constexpr quint64 LIMIT_4_GIB = 4294967296ULL;
    static constexpr quint64 LIMIT_2_GIB = 2147483648ULL;
    static constexpr quint64 LIMIT_TICKET_UPLOAD = 524288000ULL; // 500 MiB

    CTvnComnProgressAction(const QString& displayText, const QString& sourcePath, const CTvnNode* sourceNode,
                           const QString& destinationPath, const CTvnNode* destinationNode);
    ~CTvnComnProgressAction() override;

    // Set by the engine before the run (null when the manager is silent). The
    // manager's StopTransfer clears it from the GUI thread while the action runs.
    void SetProgressDialog(CTvnComnProgressDlg* dialog) { m_progress.store(dialog, std::memory_order_release); }
    CTvnComnProgressDlg* GetProgressDialog() const { return m_progress.load(std::memory_order_acquire); }
    // Set by the engine when the manager has a control window that still exists.
    void SetControlWindow(const platform::WindowHandle& window) { m_controlWindow = window; }
    const platform::WindowHandle& GetControlWindow() const { return m_controlWindow; }
    const QString& GetDisplayText() const { return m_displayText; }

    // Checks before a download: size 0 passes at once; then the node's download
    // limit (4); then, with a local path, the free space of its folder's volume (5;
    // a failed query passes). The remote path is not used.
    TvnCaResult CanDownloadFile(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                                quint64 size);
    // Checks before an upload: with a local path its file size replaces `size` (0
    // when not found); then the node's upload limit (4); then the node's storage
    // figures through the manager's service (6 when full or over quota; 501 passes
    // silently, other failures are logged and pass).
    TvnCaResult CanUploadFile(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                              quint64 size);
    // CanUploadFile measuring a local file or a whole folder tree (links not followed).
    TvnCaResult CanUploadFileEx(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                                quint64 size);

    // ---- the decisions, as plain functions ----
    // The node's limits; nullopt: none (a shared folder on the online disk).
    static std::optional<quint64> DownloadLimit(const CTvnNode* node);
    static std::optional<quint64> UploadLimit(const CTvnNode* node);
    // 4 when `size` is at or above `limit`, else 0.
    static TvnCaResult CheckLimit(quint64 size, const std::optional<quint64>& limit);
    // The storage verdict for a storage query's status and figures: on 200, 6 when
    // the account is full or over quota (used >= maximum) or `size` is at or above
    // maximum minus used; any other status passes (0).
    static TvnCaResult JudgeStorage(int status, const CTvnStorageInfo& info, quint64 size);
    // Free bytes available to the user on the volume of `folder`; nullopt when the
    // query fails.
    static std::optional<quint64> FreeBytes(const QString& folder);
    // 5 when `size` does not fit the free space of the volume of `folder` (a failed
    // query passes), else 0.
    static TvnCaResult CheckLocalRoom(const QString& folder, quint64 size);
    // Replaces the free-space query of FreeBytes (tests); an empty one restores it.
    using FreeBytesQuery = std::function<std::optional<quint64>(const QString& folder)>;
    static void SetFreeBytesQuery(FreeBytesQuery query);

private:
    TvnCaResult CanUpload(const char* name, quint64 size, const CTvnNode* node);

    QString m_displayText;
    std::atomic<CTvnComnProgressDlg*> m_progress{nullptr};
    platform::WindowHandle m_controlWindow;
};
