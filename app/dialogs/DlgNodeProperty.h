#pragma once

#include "app/dialogs/DlgProperty.h"

class CDlgPropertyDiskSize;

// The properties of an online-disk node: its storage figures and plan, the number
// of versions kept, the sync mode and the file cache, with the account name and
// password changes. Every server change asks for the password first (and runs on
// the dialog's manager); the sync mode and the cache settings are local changes.
class CDlgNodeProperty : public CDlgProperty {
    Q_OBJECT
public:
    CDlgNodeProperty(const QString& key, std::shared_ptr<CTvnNode> node, QWidget* parentFrame,
                     IPropertyDialogHost* host, ITvnShellCoreClientInterface* client = nullptr);

    // ---- decisions ----
    // The new remote sync folder of a sync-mode choice (0 the whole node, 1 only the
    // sync folder); empty when nothing changes.
    static QString NewSyncRoot(const QString& rootDir, const QString& syncRootDir, int choice);

    // ---- the operations of the pages and buttons ----
    void OnChangeAccountName();
    void OnChangePassword();
    // Mode 3 of the account dialog; true when the password was confirmed.
    bool ConfirmPassword();
    bool ApplyHistoryLimit(int count);
    bool ApplyNewPlan(const QString& planCode);
    // The Disk Size page's button: the plan dialog, then the plan change.
    void AddDiskSize();
    bool ApplySyncMode(int choice);
    bool ApplyCacheSettings(bool useCache, bool limitSize, quint64 limitMb);
    void ClearFileCache();

    CDlgPropertyDiskSize* DiskSizePage() const { return m_diskSize; }

protected:
    int CreatePages() override;
    void OnOperationFinished(int pending, bool success) override;

private:
    void changeAccount(int mode);
    QObject* resetPasswordTarget() const;
    void showNodeTexts();

    CDlgPropertyDiskSize* m_diskSize = nullptr;
};
