/*
 * Lists the stored versions of a file and hands the chosen ones to the owner dialog to save,
 * rewind or delete. LoadJob fetches the versions in the background, and its delivery fills
 * m_versions and the list rows in the same order, so a row index is also an index into m_versions.
 * Anything that reorders one must reorder the other. m_loaded gates the controls, which stay off
 * until a load has succeeded.
 */
#include "app/dialogs/DlgPropertyHistoryList.h"

#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/DialogLook.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/ListHeader.h"

#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

#include <stop_token>

namespace {
using VersionList = std::vector<std::shared_ptr<CTvnHistory>>;
}

CDlgPropertyHistoryList::CDlgPropertyHistoryList(CDlgFileProperty* owner) : CDlgPropertyList(owner)
{
    SetSubTitle(ExplorerText::Format(357));
    m_list->setHeaderLabels({ExplorerText::Format(350), ExplorerText::Format(351), ExplorerText::Format(353)});
    m_list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_list->setColumnWidth(0, 130);
    m_list->setColumnWidth(1, 80);
    ListHeader::FitTitles(m_list->header());
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The titles do not react to clicks or dragging; sorting the rows alone would break their
    // match with m_versions.
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setSectionsMovable(false);
    SetButtonTexts(372, 373, 374, 375);
    // Called here and not in the base constructor, because LoadJob is still pure virtual while the
    // base is being built.
    StartLoad();
}

CDlgPropertyList::Job CDlgPropertyHistoryList::LoadJob()
{
    // Reset before the job starts, so during the load the controls stay off and versionAt gives
    // null.
    m_loaded = false;
    m_versions.clear();
    const std::shared_ptr<const CTvnNode> node = NodeCopy();
    const QString path = m_item->RemotePath();
    return [this, node, path](const platform::StopToken& stop) -> Deliver {
        CTvnFileSystemService service;
        const std::stop_callback abort(stop.stopToken(), [&service] { service.Abort(); });
        // Stays null when the call fails, which tells a failure apart from a file without
        // versions, where the vector is there but empty.
        std::shared_ptr<VersionList> versions;
        if (service._HISTORY_LIST(path, node.get()) == 200) {
            versions = std::make_shared<VersionList>();
            // The entries are copied because the service they come from is destroyed when the job
            // ends, while the page keeps the versions.
            CTvnHistoryProvider* list = service.getTvnHistoryProvider();
            for (int i = 0; i < list->GetHistoryCount(); ++i)
                versions->push_back(std::make_shared<CTvnHistory>(*list->GetHistoryAt(i)));
        } else {
            CNetwork::LogFailedCall(QStringLiteral("CDlgFileProperty::getHistoryList(): "
                                                   "CTvnFileSystemService::_HISTORY_LIST() failed with arg: \"%1\"")
                                        .arg(path));
        }
        // A stopped load delivers nothing, so a call that failed because of the abort brings up no
        // error box.
        if (stop.isStopping())
            return {};
        return [this, versions] {
            if (!versions) {
                m_item->Ask(366, CDlgProperty::BUTTONS_OK, CDlgProperty::ICON_ERROR);
                EnableControls(false);
                return;
            }
            // Has to be set before EnableControls(true) below, which would otherwise keep
            // everything disabled.
            m_loaded = true;
            m_versions = *versions;
            const QIcon icon = DialogLook::ThemeIcon("document-open-recent", QStyle::SP_FileIcon);
            for (const std::shared_ptr<CTvnHistory>& version : m_versions) {
                auto* row = new QTreeWidgetItem(m_list, {version->getUpdateDate(),
                                                         CTvnFile::CreateContentLenString(version->getFileSize()),
                                                         version->getOpeSrc()});
                row->setIcon(0, icon);
                row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            }
            // An empty list keeps the column widths it has.
            if (!m_versions.empty()) {
                m_list->resizeColumnToContents(0);
                m_list->resizeColumnToContents(1);
            }
            EnableControls(true);
        };
    };
}

void CDlgPropertyHistoryList::EnableControls(bool enable)
{
    // The base passes true on every selection change, whatever the state of the load; m_loaded
    // holds that back until there are versions to act on.
    CDlgPropertyList::EnableControls(enable && m_loaded);
}

std::shared_ptr<CTvnHistory> CDlgPropertyHistoryList::versionAt(int row) const
{
    // The sign is tested before the cast, since a negative row would turn into a huge index. A row
    // outside the list gives null.
    return row >= 0 && static_cast<size_t>(row) < m_versions.size() ? m_versions[static_cast<size_t>(row)] : nullptr;
}

void CDlgPropertyHistoryList::OnButton1()
{
    // The base forwards this button without looking at the selection or disabling the controls, so
    // both are done here.
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return;
    EnableControls(false);
    m_item->SaveHistory(versionAt(rows.first()));
}

void CDlgPropertyHistoryList::OnButton2(int row)
{
    m_item->RewindHistory(versionAt(row));
}

void CDlgPropertyHistoryList::OnButton3()
{
    std::vector<std::shared_ptr<CTvnHistory>> selected;
    // The versions are collected from top to bottom of the list, whatever order the user selected
    // them in.
    for (int row : SelectedRows())
        selected.push_back(versionAt(row));
    m_item->DeleteSelectedHistories(selected);
}

void CDlgPropertyHistoryList::OnButton4()
{
    // The button is enabled only while the list has rows, so row 0 has a version to pass.
    m_item->DeleteAllHistories(versionAt(0));
}
