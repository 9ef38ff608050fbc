#pragma once

#include "app/dialogs/DlgProperty.h"

#include <QDateTime>
#include <QIcon>

#include <memory>
#include <optional>
#include <vector>

class CDlgPropertyFileDetail;
class CTvnHistory;
class CTvnTicket;

// The listed file or folder a property dialog shows.
struct PropertyItem {
    bool folder = false;
    QString name;
    quint64 size = 0;
    std::optional<QDateTime> modifyTime;
    int ticketCount = 0;
};

// The properties of a remote file or folder: its details (a folder's size and
// counts walked in the background), a file's stored versions (save, rewind,
// delete) and the item's access tickets (add, modify, delete).
class CDlgFileProperty : public CDlgProperty {
    Q_OBJECT
public:
    enum PageKind : int { PAGE_DETAIL = 0, PAGE_HISTORY = 1, PAGE_TICKETS = 2 };

    CDlgFileProperty(const PropertyItem& item, const QString& folderPath, const QString& key,
                     std::shared_ptr<CTvnNode> node, QWidget* parentFrame, IPropertyDialogHost* host,
                     ITvnShellCoreClientInterface* client = nullptr);

    const PropertyItem& Item() const { return m_item; }
    const QString& FolderPath() const { return m_folderPath; }
    // The item's remote path (folder path + name), and a folder's listing path
    // (with a trailing '/').
    QString RemotePath() const;
    QString ListingPath() const;
    QString TypeName() const { return m_typeName; }
    QIcon ItemIcon() const { return m_itemIcon; }

    // Selects the page of that kind (the history page only for a file).
    void ShowPage(int kind);
    CDlgPropertyFileDetail* DetailPage() const { return m_detail; }

    // ---- the operations of the pages ----
    void SaveHistory(const std::shared_ptr<CTvnHistory>& version);
    void RewindHistory(const std::shared_ptr<CTvnHistory>& version);
    void DeleteSelectedHistories(const std::vector<std::shared_ptr<CTvnHistory>>& versions);
    void DeleteAllHistories(const std::shared_ptr<CTvnHistory>& newest);
    // The publishing dialog of a new ticket (null) or of a copy of `ticket`.
    void OpenTicketDialog(const std::shared_ptr<CTvnTicket>& ticket);
    void DeleteTickets(const std::vector<std::shared_ptr<CTvnTicket>>& tickets);

    // The local file a version is saved to (a save dialog by default; empty: cancelled).
    void SetSavePathHook(std::function<QString(const QString& proposed)> hook) { m_savePath = std::move(hook); }

protected:
    int CreatePages() override;
    void OnOperationFinished(int pending, bool success) override;

private:
    // Asks `textId` with Yes and No: true on Yes; a No is reported as declined.
    bool ConfirmOrDecline(int textId);

    PropertyItem m_item;
    QString m_folderPath;
    QString m_typeName;
    QIcon m_itemIcon;
    CDlgPropertyFileDetail* m_detail = nullptr;
    std::function<QString(const QString&)> m_savePath;
};
