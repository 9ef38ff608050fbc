/*
 * Shows and changes the properties of an online-disk node. Server changes are queued as actions
 * through the base class, and their outcome comes back later in OnOperationFinished, which is
 * where the local node and the host are brought up to date. Changes to the sync mode and the file
 * cache are made at once and reported through ReportLocalChange, so they end on the same path. The
 * controls stay disabled from the start of a queued change until its result has been reported.
 */
#include "app/dialogs/DlgNodeProperty.h"

#include "app/dialogs/DialogLook.h"
#include "app/dialogs/DlgAddDiskSize.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/dialogs/DlgPropertyDiskSize.h"
#include "app/dialogs/DlgPropertyFileCache.h"
#include "app/dialogs/DlgPropertyHistory.h"
#include "app/dialogs/DlgPropertySync.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"

#include <QLabel>
#include <QPushButton>

#include <mutex>

CDlgNodeProperty::CDlgNodeProperty(const QString& key, std::shared_ptr<CTvnNode> node, QWidget* parentFrame,
                                   IPropertyDialogHost* host, ITvnShellCoreClientInterface* client)
    : CDlgProperty(key, std::move(node), parentFrame, host, client)
{
    setWindowIcon(DialogLook::DiskIcon());
    m_icon->setPixmap(DialogLook::DiskIcon().pixmap(32, 32));
    showNodeTexts();
    // Both buttons stay hidden when there is no client or it has no settings.
    bool accountName = false, password = false;
    if (ITvnShellCoreClientInterface* core = Client(); core && core->GetTvnShellSettings()) {
        CTvnShellSettings& settings = *core->GetTvnShellSettings();
        // The settings object is itself the lock. The two flags are copied out so that it is
        // released before any widget is touched.
        std::lock_guard lock(settings);
        accountName = settings.GetEnableAccountNameChange();
        password = settings.GetEnablePasswordChange();
    }
    m_changeAccount->setText(ExplorerText::Format(1122));
    m_changeAccount->setVisible(accountName);
    m_changePassword->setText(ExplorerText::Format(1110));
    m_changePassword->setVisible(password);
    connect(m_changeAccount, &QPushButton::clicked, this, &CDlgNodeProperty::OnChangeAccountName);
    connect(m_changePassword, &QPushButton::clicked, this, &CDlgNodeProperty::OnChangePassword);
    // Room for the pie chart under the figures.
    resize(520, 560);
}

// Also called after a login change, which can alter the node's title as well as its login.
void CDlgNodeProperty::showNodeTexts()
{
    setWindowTitle(ExplorerText::Format(1050, {m_node->GetTitle()}));
    m_name->setText(m_node->GetTitle());
    m_account->setText(m_node->GetLogin());
}

int CDlgNodeProperty::CreatePages()
{
    // Kept apart from the page list because AddDiskSize needs this page's plans. Open() deletes
    // the old pages before it calls this method again, so the pointer has to be set anew each
    // time.
    m_diskSize = new CDlgPropertyDiskSize(this);
    AddPage(m_diskSize, ExplorerText::Format(1109));
    AddPage(new CDlgPropertyHistory(this), ExplorerText::Format(1054));
    AddPage(new CDlgPropertySync(this), ExplorerText::Format(1056));
    AddPage(new CDlgPropertyFileCache(this), ExplorerText::Format(1057));
    return PageCount();
}

// ---- account name and password ----

QObject* CDlgNodeProperty::resetPasswordTarget() const
{
    // The frame passes "Forgot Password?" on to the application; this dialog has no
    // use for it.
    return m_host ? m_host->PropertyFrameWindow() : nullptr;
}

void CDlgNodeProperty::OnChangeAccountName()
{
    changeAccount(CDlgChangeAccOrPass::MODE_ACCOUNT_NAME);
}

void CDlgNodeProperty::OnChangePassword()
{
    changeAccount(CDlgChangeAccOrPass::MODE_PASSWORD);
}

// Runs the account dialog and queues the matching action. Once an action is queued the method
// returns with the controls still disabled, and OnActionDone enables them. On a cancel or a
// refusal they are enabled here.
void CDlgNodeProperty::changeAccount(int mode)
{
    const bool account = mode == CDlgChangeAccOrPass::MODE_ACCOUNT_NAME;
    EnableOperationControls(false, true);
    m_newAccountName.clear();
    m_newPassword.clear();
    // A QPointer, because the child can be destroyed while its modal loop runs. It is then null
    // and must not be read.
    QPointer<QDialog> child = new CDlgChangeAccOrPass(m_node.get(), this, mode, resetPasswordTarget());
    const int result = DoModalChild(child, false);
    if (result == CDlgModalNativeDialog::IDOK && child) {
        auto* dialog = static_cast<CDlgChangeAccOrPass*>(child.data());
        // Taken before the child is deleted below.
        const QString value = account ? dialog->GetAccountName() : dialog->GetPassword();
        // A running transfer blocks both changes, a running sync only the change of the account
        // name.
        if (m_host && m_host->IsTransferInProgress()) {
            Ask(account ? 1120 : 1094, BUTTONS_OK, ICON_EXCLAMATION);
        } else if (account && m_host && m_host->IsSyncInProgress()) {
            Ask(1121, BUTTONS_OK, ICON_EXCLAMATION);
        } else {
            if (account) {
                // Held until OnOperationFinished, which gives it to the host only if the action
                // succeeded.
                m_newAccountName = value;
                QueueAction(new CTvnComnActionConfigSetAccountName(value, m_node.get()), PENDING_ACCOUNT_NAME);
            } else {
                m_newPassword = value;
                QueueAction(new CTvnComnActionConfigSetPassword(value, m_node.get()), PENDING_PASSWORD);
            }
            delete child.data();
            return;
        }
    }
    delete child.data();
    EnableOperationControls(true);
}

// Called by OnActionDone before the result message appears, so the dialog already shows the new
// values behind it. The stored account name and password are cleared on failure too.
void CDlgNodeProperty::OnOperationFinished(int pending, bool success)
{
    switch (pending) {
    case PENDING_ACCOUNT_NAME:
        // The tests run from left to right: the host is asked to change the login only after the
        // service accepted it, and the texts are refreshed only if the host did so.
        if (success && m_host && m_host->ChangeNodeLogin(m_node, m_newAccountName))
            showNodeTexts();
        m_newAccountName.clear();
        break;
    case PENDING_PASSWORD:
        // The node keeps its old password unless the service took the new one.
        if (success)
            m_node->SetPassword(m_newPassword);
        m_newPassword.clear();
        break;
    case PENDING_PLAN:
        if (success && m_host)
            m_host->UpdateTvnNodeStorageSize(m_node->GetTitle());
        break;
    default:
        break;
    }
}

// ---- server settings ----

bool CDlgNodeProperty::ConfirmPassword()
{
    QPointer<QDialog> child =
        new CDlgChangeAccOrPass(m_node.get(), this, CDlgChangeAccOrPass::MODE_CONFIRM, resetPasswordTarget());
    // Only the result is needed, so DoModalChild is told to delete the child itself.
    return DoModalChild(child, true) == CDlgModalNativeDialog::IDOK;
}

// True means that the change was queued, not that it succeeded. False means that nothing was
// started, and the caller has to enable the controls again.
bool CDlgNodeProperty::ApplyHistoryLimit(int count)
{
    if (!ConfirmPassword())
        return false;
    QueueAction(new CTvnComnActionConfigSetHistoryNum(QStringLiteral("/"), count, m_node.get()), PENDING_CONFIG);
    return true;
}

bool CDlgNodeProperty::ApplyNewPlan(const QString& planCode)
{
    if (!ConfirmPassword())
        return false;
    QueueAction(new CTvnComnActionConfigSetNewPlan(planCode, m_node.get()), PENDING_PLAN);
    return true;
}

void CDlgNodeProperty::AddDiskSize()
{
    EnableOperationControls(false, true);
    QPointer<QDialog> child = new CDlgAddDiskSize(m_diskSize ? m_diskSize->Plans() : nullptr, m_node->GetLogin(),
                                                  m_node->GetStorageSizeMax(), this);
    const int result = DoModalChild(child, false);
    // DoModalChild deletes the child itself for result 8, so the pointer may be null here. The
    // code is copied before the delete that follows.
    const QString code = child ? static_cast<CDlgAddDiskSize*>(child.data())->GetPlanCode() : QString();
    delete child.data();
    // A queued plan change leaves the controls disabled until its result arrives. A cancelled
    // dialog or an unconfirmed password falls through to enable them.
    if (result == CDlgModalNativeDialog::IDOK && ApplyNewPlan(code))
        return;
    EnableOperationControls(true);
}

// ---- local settings ----

QString CDlgNodeProperty::NewSyncRoot(const QString& rootDir, const QString& syncRootDir, int choice)
{
    // With root "/", going from "/" to choice 1 gives "/Sync/", and going from "/Sync/" to choice
    // 0 gives "/". A node that syncs "/Docs/" keeps it under choice 1, since it already syncs only
    // a part and the result is empty.
    const bool whole = syncRootDir == rootDir;
    if (whole && choice == 1)
        return QStringLiteral("/Sync/");
    if (!whole && choice == 0)
        return rootDir;
    return {};
}

bool CDlgNodeProperty::ApplySyncMode(int choice)
{
    const QString folder = NewSyncRoot(m_node->GetRootDir(), m_node->GetSyncRootDir(), choice);
    if (!folder.isEmpty()) {
        const QString title = m_node->GetTitle();
        CTvnSyncManager* sync = m_host ? m_host->GetSyncManager() : nullptr;
        if (sync) {
            // Syncing and both monitors are halted and the node's sync cache is cleared before the
            // root changes, so none of them works with the old root and the new one at once.
            sync->StopSync();
            sync->SuspendSyncRootMonitor(title);
            sync->SuspendTvnNotifyMonitor(title);
            sync->ClearSyncCacheForNode(title);
        }
        m_node->SetSyncRoot(folder);
        if (sync) {
            // Each monitor is updated from the node before it is resumed, so it starts again on
            // the new root.
            sync->UpdateSyncRootMonitorGlobalSync(m_node.get());
            sync->ResumeSyncRootMonitor(title);
            sync->UpdateTvnNotifyMonitorGlobalSync(m_node.get());
            sync->ResumeTvnNotifyMonitor(title);
        }
        if (m_host)
            m_host->UpdateSyncFolderLink(m_node);
    }
    // Reported even when the folder stayed the same: the report is what ends the operation and
    // enables the controls that OnApply disabled.
    ReportLocalChange(PENDING_CONFIG);
    return true;
}

bool CDlgNodeProperty::ApplyCacheSettings(bool useCache, bool limitSize, quint64 limitMb)
{
    // The limit arrives in units of 1048576 bytes: 100 becomes 104857600. The multiplication is
    // done in 64 bits, so limits of 4096 and more do not wrap.
    m_node->SetCacheInfo(useCache, limitSize, limitMb * 1048576ULL);
    ReportLocalChange(PENDING_CONFIG);
    return true;
}

void CDlgNodeProperty::ClearFileCache()
{
    // An online check of the node may be writing its cache.
    if (m_host)
        m_host->CancelPendingOnlineChecks();
    const QString title = m_node->GetTitle();
    // Both calls find the cache by the node's title. Unlike the Apply methods, this one reports
    // nothing and leaves m_pending alone.
    FileSystemService().RemoveFolderFromOfflineCache(QStringLiteral("/"), title);
    FileSystemService().OfflineCacheClear(title);
}
