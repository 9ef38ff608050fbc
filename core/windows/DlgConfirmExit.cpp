/*
 * Builds the question asked before exit and fills its list from the file monitors. SetMonitors
 * copies the monitors' details through RowsOf, shows them with SetRows and installs a double-click
 * handler that finds the monitor again by its id. The list is a snapshot and does not follow
 * monitors that change while the dialog is open. Both buttons and reject() end in done(), which
 * sets what exec() returns.
 */
#include "core/windows/DlgConfirmExit.h"

#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/windows/LocalFileOpener.h"
#include "core/windows/SListView.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Monitor states (TvnFmState) the Modified column reads.
constexpr int kOpenUnchanged = 10;
// These values have to match what GetLastState() returns, because RowsOf passes the state on as a
// plain int.
constexpr int kOpenModified = 100;
constexpr int kClosedUnchanged = 1000;
constexpr int kClosedModified = 10000;

} // namespace

CDlgConfirmExit::CDlgConfirmExit(QWidget* parent) : CDlgModalNativeDialog(parent)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CDlgConfirmExit::CDlgConfirmExit() invoked..."));
    setWindowTitle(QString::fromLatin1(platform::Paths::ProductName));
    // Replaces the whole set of window flags, so only the title, system menu and close button are
    // asked for.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* intro = new QLabel(CoreStrings::text(IDS_FILES_OPEN), this);
    m_list = new SListView(this);
    m_list->SetViewStyle(SListView::VIEW_REPORT);
    m_list->SetSingleSelection(true);
    m_list->setAccessibleName(CoreStrings::text(IDS_LIST_NAME));
    m_list->InsertColumn(0, CoreStrings::text(IDS_COLUMN_FILE_NAME), 170);
    m_list->InsertColumn(1, CoreStrings::text(IDS_COLUMN_DEVICE), 100);
    m_list->InsertColumn(2, CoreStrings::text(IDS_COLUMN_MODIFIED), 100);
    intro->setBuddy(m_list);
    // The file name takes the width the other columns leave, so names show whole.
    m_list->ReportView()->header()->setStretchLastSection(false);
    m_list->ReportView()->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Room for the three columns with a longer name column, and a few lines.
    m_list->setMinimumSize(170 + 100 + 100 + 100, fontMetrics().lineSpacing() * 7);
    // The handler is looked up at the time of the click, so it may be set or replaced after
    // construction. The item data is the monitor id that SetRows stored with the line.
    connect(m_list, &SListView::itemDoubleClicked, this, [this](int row) {
        if (m_activate && row >= 0)
            m_activate(static_cast<quint64>(m_list->GetItemData(row)));
    });

    auto* question = new QLabel(CoreStrings::text(IDS_EXIT_QUESTION), this);
    auto* buttons = new QDialogButtonBox(this);
    m_yes = buttons->addButton(CoreStrings::text(IDS_BUTTON_YES), QDialogButtonBox::YesRole);
    m_no = buttons->addButton(CoreStrings::text(IDS_BUTTON_NO), QDialogButtonBox::NoRole);
    // Enter answers Yes.
    m_yes->setDefault(true);
    m_yes->setAutoDefault(true);
    connect(m_yes, &QPushButton::clicked, this, [this] { done(IDOK); });
    // Not QDialog::Rejected, which is 0: a No has to come back as 2.
    connect(m_no, &QPushButton::clicked, this, [this] { done(IDCANCEL); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_list, 1);
    layout->addWidget(question);
    layout->addWidget(buttons);
    // Without this the list could take the initial focus.
    m_yes->setFocus();
}

CDlgConfirmExit::~CDlgConfirmExit() = default;

std::vector<CDlgConfirmExit::Row> CDlgConfirmExit::RowsOf(CTvnFileMonitorManager& monitors)
{
    std::vector<Row> rows;
    // The array stays acquired for the whole loop, and each row copies what it needs, so no row
    // refers to a monitor afterwards.
    for (const auto& monitor : monitors.AcquireMonitorArray()) {
        if (!monitor)
            continue;
        const CTvnNode* node = monitor->GetSrcNode();
        // A monitor without a source node still gets a row; its device name is empty and shows as
        // a bare "@".
        rows.push_back({monitor->GetDstFile(), node ? node->GetDeviceName() : QString(),
                        static_cast<int>(monitor->GetLastState()), monitor->GetUniqueId()});
    }
    // Pairs with the acquire in the loop header; an early return from the loop would skip it.
    monitors.ReleaseMonitorArray();
    return rows;
}

void CDlgConfirmExit::SetMonitors(CTvnFileMonitorManager& monitors)
{
    SetRows(RowsOf(monitors));
    CTvnFileMonitorManager* manager = &monitors;
    SetActivateHandler([this, manager](quint64 id) {
        // The id is narrowed back to 32 bits for the lookup. A monitor that is no longer found
        // makes the double-click do nothing.
        if (auto monitor = manager->GetFileMonitorById(static_cast<quint32>(id)))
            LocalFileOpener::ShowAgain(this, std::move(monitor), QStringLiteral("CDlgConfirmExit::OnActivate()"));
    });
}

void CDlgConfirmExit::SetRows(const std::vector<Row>& rows)
{
    m_list->DeleteAllItems();
    QList<QIcon> icons;
    QHash<QString, int> iconOf; // one icon per file type
    for (const Row& row : rows) {
        const QString name = FileNameText(row.localCopyPath);
        const QString type = platform::Shell::mimeTypeName(name);
        // Files of types A, B, A produce two icons and the indices 0, 1, 0.
        auto it = iconOf.constFind(type);
        if (it == iconOf.cend()) {
            icons.append(platform::Shell::icon(name));
            it = iconOf.insert(type, static_cast<int>(icons.size()) - 1);
        }
        // The monitor id travels as item data, so activation does not depend on the row's
        // position.
        const int line = m_list->InsertItem(m_list->GetItemCount(), name, it.value(),
                                            static_cast<qintptr>(row.monitorId));
        m_list->SetItemText(line, 1, DeviceText(row.deviceName));
        m_list->SetItemText(line, 2, ModifiedText(row.state));
    }
    // Comes after the loop because the icon list is complete only now; the items hold just indices
    // into it.
    m_list->SetImageList(icons);
}

void CDlgConfirmExit::SetActivateHandler(std::function<void(quint64)> handler)
{
    m_activate = std::move(handler);
}

// Esc and the close box arrive here. The base version would finish with 0 instead of the 2 that No
// gives.
void CDlgConfirmExit::reject()
{
    done(IDCANCEL);
}

QString CDlgConfirmExit::FileNameText(const QString& localCopyPath)
{
    // "/tmp/x/report.txt" gives "report.txt"; a path ending in a slash gives an empty name.
    return QFileInfo(localCopyPath).fileName();
}

QString CDlgConfirmExit::DeviceText(const QString& deviceName)
{
    return QLatin1Char('@') + deviceName;
}

QString CDlgConfirmExit::ModifiedText(int state)
{
    switch (state) {
    case kOpenUnchanged:
    case kClosedUnchanged:
        return CoreStrings::text(IDS_MODIFIED_NO);
    case kOpenModified:
    case kClosedModified:
        return CoreStrings::text(IDS_MODIFIED_YES);
    // An unlisted state leaves the cell blank rather than claiming the file is unchanged.
    default:
        return QString();
    }
}
