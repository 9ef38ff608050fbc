/*
 * Lets the user add, list, sort and delete one node's scheduled file backups and choose how many
 * versions are kept. Add and Delete change the database, post a refresh command to the dialog and
 * notify the runner; event() answers the command with OnRefresh(), which reloads the list from the
 * database and sorts it. Each row carries an id that m_lines maps to its record, so handlers find
 * the right record through LineAt() however the rows are ordered.
 */
#include "core/windows/FileAutoBackupDlg.h"

#include "core/actions/TvnComnActionRefresh.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/res/CoreStrings.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/CoreIcons.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileBackupRows.h"
#include "core/windows/SListView.h"
#include "core/windows/WaitCursor.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// The values are positions in the icon list the constructor gives to SetImageList(), so both must
// keep the same order: IMAGE_SETTING, 2, picks the third icon, ICON_ARCHIVE.
enum Image : int { IMAGE_INFORMATION = 0, IMAGE_OFFLINE = 1, IMAGE_SETTING = 2, IMAGE_COMPUTER = 3 };

// The result can be null, and callers must test it before use.
ITvnShellCoreClientInterface* host()
{
    return TvnShellCoreConf().pClientInterface;
}

} // namespace

// Builds the three groups, connects their buttons and then fills the list. OnRefresh() comes last
// because it needs m_list with its columns and icons in place.
CFileAutoBackupDlg::CFileAutoBackupDlg(QWidget* parent, const QString& nodeTitle)
    : QDialog(parent), m_nodeTitle(nodeTitle)
{
    setWindowTitle(CoreStrings::text(2980) + QStringLiteral(" - ") + nodeTitle);
    setWindowIcon(CoreIcons::Icon(CoreIcons::ICON_SCHEDULE));
    setMinimumSize(FS_FRAME_MIN_WIDTH, FS_FRAME_MIN_HEIGHT);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    // Adding a setting: the source, the day and the hour.
    auto* add = new QGroupBox(CoreStrings::text(2981), this);
    auto* grid = new QGridLayout(add);
    auto* sourceLabel = new QLabel(CoreStrings::text(2982), add);
    m_source = new QLineEdit(add);
    sourceLabel->setBuddy(m_source);
    auto* browse = new QPushButton(QStringLiteral("..."), add);
    browse->setAccessibleName(CoreStrings::text(2096));
    browse->setToolTip(CoreStrings::text(2096));
    grid->addWidget(sourceLabel, 0, 0);
    grid->addWidget(m_source, 0, 1, 1, 4);
    grid->addWidget(browse, 0, 5);
    auto* timeLabel = new QLabel(CoreStrings::text(2983), add);
    m_weekly = new QRadioButton(CoreStrings::text(2984), add);
    m_daily = new QRadioButton(CoreStrings::text(2985), add);
    // The two buttons exclude each other, so Add needs to test only m_weekly.
    auto* schedule = new QButtonGroup(this);
    schedule->addButton(m_weekly);
    schedule->addButton(m_daily);
    m_weekday = new QComboBox(add);
    // Entry 0 is a prompt and no day. The days follow at 1 to 7, so the index is the stored
    // executeDate: entry 3 shows string 2211 and is stored as 3.
    m_weekday->addItem(CoreStrings::text(2216));
    for (int day = 1; day <= 7; ++day)
        m_weekday->addItem(CoreStrings::text(2208 + day));
    m_weekday->setAccessibleName(CoreStrings::text(2216));
    m_hour = new QComboBox(add);
    // Entry 0 is a prompt here too, which puts each hour one place later: hour 9 is entry 10, and
    // Add subtracts the 1 again.
    m_hour->addItem(CoreStrings::text(2217));
    for (int hour = 0; hour < 24; ++hour)
        m_hour->addItem(SlotText(hour));
    m_hour->setAccessibleName(CoreStrings::text(2217));
    auto* addButton = new QPushButton(CoreStrings::text(2986), add);
    grid->addWidget(timeLabel, 1, 0);
    grid->addWidget(m_weekly, 1, 1);
    grid->addWidget(m_weekday, 1, 2);
    grid->addWidget(m_daily, 1, 3);
    grid->addWidget(m_hour, 1, 4);
    grid->addWidget(addButton, 1, 5);
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(4, 1);
    layout->addWidget(add);

    // The node's settings.
    auto* listGroup = new QGroupBox(CoreStrings::text(2987), this);
    auto* listLayout = new QVBoxLayout(listGroup);
    m_list = new SListView(listGroup);
    m_list->SetColumnClickHandler([this](int column) { OnColumnClick(column); });
    m_list->InsertColumn(COL_NAME, CoreStrings::text(2201), 180);
    // Wide enough for the longest schedule in the user's language and font.
    int timeWidth = 140;
    // Day 0 is the daily schedule and 1 to 7 are the weekdays. Hour 23 gives two digits on both
    // sides, "23:00 ~ 24:00", so no other hour needs more digits.
    for (int day = 0; day <= 7; ++day)
        timeWidth = std::max(timeWidth, m_list->fontMetrics().horizontalAdvance(ScheduleText(day, 23)) + 24);
    m_list->InsertColumn(COL_TIME, CoreStrings::text(2202), timeWidth);
    m_list->InsertColumn(COL_LOCATION, CoreStrings::text(2203), 200);
    m_list->SetImageList({CoreIcons::Icon(CoreIcons::ICON_INFORMATION), CoreIcons::Icon(CoreIcons::ICON_OFFLINE),
                          CoreIcons::Icon(CoreIcons::ICON_ARCHIVE), CoreIcons::Icon(CoreIcons::ICON_COMPUTER)});
    // There are no rows yet, so the comparison that finds everything equal has nothing to order;
    // OnRefresh() below does the real sort.
    m_list->ItemSortCustom(m_sortColumn, 1, [](int, int, const SListSortContext&) { return 0; });
    listLayout->addWidget(m_list, 1);
    auto* deleteButton = new QPushButton(CoreStrings::text(2091), listGroup);
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch(1);
    deleteRow->addWidget(deleteButton);
    listLayout->addLayout(deleteRow);
    layout->addWidget(listGroup, 1);

    // The number of versions kept of each source on this node.
    auto* historyGroup = new QGroupBox(CoreStrings::text(2988), this);
    auto* historyLayout = new QHBoxLayout(historyGroup);
    m_history = new QComboBox(historyGroup);
    // The number of versions is the index plus 1, a rule the handlers rely on.
    m_history->addItems({QStringLiteral("1"), QStringLiteral("2")});
    m_history->setAccessibleName(CoreStrings::text(2988));
    auto* settingButton = new QPushButton(CoreStrings::text(2989), historyGroup);
    auto* historyNote = new QLabel(CoreStrings::text(2990), historyGroup);
    historyNote->setWordWrap(true);
    historyLayout->addWidget(m_history);
    historyLayout->addWidget(settingButton);
    historyLayout->addWidget(historyNote, 1);
    layout->addWidget(historyGroup);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    // Enter in the source box adds the setting.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    // In a dialog a focused auto-default button takes over Enter. Switching that off leaves this
    // button in charge, and the loop has to run after the last button is made to reach Close as
    // well.
    addButton->setDefault(true);

    connect(browse, &QPushButton::clicked, this, [this] { OnBnClickedAutoBackupFileSel(); });
    connect(addButton, &QPushButton::clicked, this, [this] { OnBnClickedAutoBackupInfoAdd(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { OnBnClickedAutoBackupInfoDelete(); });
    connect(settingButton, &QPushButton::clicked, this, [this] { OnBnClickedHistorySetting(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // "Per week" offers the weekday, "Every day" does not.
    connect(m_weekly, &QRadioButton::toggled, m_weekday, &QWidget::setEnabled);

    m_weekly->setChecked(true);
    const unsigned kept = CDBFileBackupInfo().GetBackupHistoryNum(m_nodeTitle);
    // A stored 1 selects the first entry. Everything else selects 2, including 0, which means that
    // the node has no number stored yet.
    m_history->setCurrentIndex(kept == 1 ? 0 : 1);
    resize(760, 460);
    OnRefresh();
}

CFileAutoBackupDlg::~CFileAutoBackupDlg() = default;

// Add and Delete do not reload the list themselves; their posted command arrives here. Other
// events go on to QDialog.
bool CFileAutoBackupDlg::event(QEvent* event)
{
    if (CTvnComnActionRefresh::IsRefreshCommand(event)) {
        OnRefresh();
        return true;
    }
    return QDialog::event(event);
}

// Hours are padded to two places so the entries line up: 9 gives " 9:00 ~ 10:00".
QString CFileAutoBackupDlg::SlotText(int hour)
{
    return QString::asprintf("%2d:00 ~ %2d:00", hour, hour + 1);
}

// Day 0 uses string 2208 alone, while days 1 to 7 put their name into string 2404. For (3, 9) that
// is string 2211 within 2404, followed by "9:00 ~ 10:00", with no padding.
QString CFileAutoBackupDlg::ScheduleText(int executeDate, int executeTime)
{
    const QString day = executeDate == 0 ? CoreStrings::text(2208)
                                         : CoreStrings::Format(2404, {CoreStrings::text(2208 + executeDate)});
    return QStringLiteral("%1 %2:00 ~ %3:00").arg(day).arg(executeTime).arg(executeTime + 1);
}

// Serves folders as well as single files, since Add accepts either as a source.
quint64 CFileAutoBackupDlg::GetFileLength(const QString& path)
{
    return Utils::GetFolderSize(path);
}

// Looks up by the row's id and not its position, so sorting does not disturb it. The result is
// null for an unknown id and points into m_lines, so it must not be kept across a reload.
const CFileAutoBackupDlg::Line* CFileAutoBackupDlg::LineAt(int row) const
{
    const auto it = m_lines.find(m_list->GetItemData(row));
    return it != m_lines.end() ? &it->second : nullptr;
}

void CFileAutoBackupDlg::ShowBox(int stringId, int icon, const QStringList& args)
{
    CoreMessageBox::Show(this, CoreStrings::Format(stringId, args), CoreMessageBox::Ok,
                         static_cast<CoreMessageBox::Icon>(icon));
}

// Uses `choose` instead of the browse dialog when one is given. An empty path or one that does not
// exist returns an empty string. A folder comes back with a slash at its end, "/data/docs" as
// "/data/docs/", and a file unchanged.
QString CFileAutoBackupDlg::ChooseBackupSource(QWidget* owner, const std::function<QString()>& choose)
{
    QString path = choose ? choose()
                          : Utils::BrowseForBackupSource(owner, QString(), CoreStrings::text(2096),
                                                         platform::Paths::homeDir());
    const QFileInfo chosen(path);
    if (path.isEmpty() || !chosen.exists())
        return {};
    if (chosen.isDir() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

void CFileAutoBackupDlg::OnBnClickedAutoBackupFileSel()
{
    const QString path = ChooseBackupSource(this, m_chooseSource);
    // An empty result leaves the text already in the box alone.
    if (!path.isEmpty())
        m_source->setText(path);
}

// Checks the input step by step, and each refusal shows its message and returns before anything is
// stored. The runner hears of the setting only after it has been stored.
void CFileAutoBackupDlg::OnBnClickedAutoBackupInfoAdd()
{
    QString path = m_source->text();
    if (path.isEmpty()) {
        ShowBox(2242, CoreMessageBox::Warning);
        return;
    }
    if (!Utils::IsBackupSourceAllowed(path)) {
        ShowBox(2410, CoreMessageBox::Warning);
        return;
    }
    // Without this a folder such as "/data/docs/" would give an empty name. Stripped, it splits
    // into the name "docs" and the directory "/data/", which keeps its slash so that the two can
    // simply be joined. The size test keeps a lone "/" from becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    CFileBackupInfo record;
    record.fileName = path.mid(slash + 1);
    record.fileDir = path.left(slash + 1);
    record.sizeInBytes = GetFileLength(record.fileDir + record.fileName);
    // A source of exactly the maximum size is still accepted.
    if (record.sizeInBytes > FileBackupRows::MAX_SOURCE_SIZE) {
        ShowBox(2407, CoreMessageBox::Warning);
        return;
    }
    if (m_weekly->isChecked()) {
        // Covers the prompt at 0 and also -1, which a combo box reports when nothing is selected.
        if (m_weekday->currentIndex() <= 0) {
            ShowBox(2240, CoreMessageBox::Warning);
            return;
        }
        record.executeDate = m_weekday->currentIndex();
    } else {
        // 0 stands for every day, as ScheduleText() reads it.
        record.executeDate = 0;
    }
    if (m_hour->currentIndex() <= 0) {
        ShowBox(2241, CoreMessageBox::Warning);
        return;
    }
    record.executeTime = m_hour->currentIndex() - 1;
    record.startDate = platform::LocalZone::now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    record.finishDate = QStringLiteral("-");
    if (ITvnShellCoreClientInterface* client = host(); client && client->GetTvnShellSettings()) {
        // The settings object is itself the lock, held only while the computer name is read.
        // Without a host the device name stays empty.
        std::lock_guard lock(*client->GetTvnShellSettings());
        record.backupDevice = client->GetTvnShellSettings()->GetComputerNameW();
    }
    record.backupType = 1;
    record.historyNum = m_history->currentIndex() + 1;
    record.nodeTitle = m_nodeTitle;
    record.backupStatus = CoreStrings::text(2315);
    record.backupProgress = CFileBackupInfo::STATE_IDLE;

    CDBFileBackupInfo database;
    if (database.GetCount() >= MAX_SETTINGS) {
        ShowBox(2244, CoreMessageBox::Warning, {QString::number(MAX_SETTINGS)});
        return;
    }
    // Comes after the fields are filled in because it judges the finished record.
    if (!database.IsBackupDateTimeValid(record)) {
        ShowBox(2245, CoreMessageBox::Warning);
        return;
    }
    const bool stored = database.AddFileBackupInfoToDB(record);
    // The node keeps the versions chosen with its first setting until Setting.
    if (stored && database.GetBackupHistoryNum(m_nodeTitle) == 0)
        database.AddFileBackupHistoryInfoToDB(record);
    if (stored)
        ShowBox(2236, CoreMessageBox::Information);
    else
        ShowBox(2237, CoreMessageBox::Warning);
    // Posted after a failure too, so the list again shows what the database holds.
    platform::postCommand(this, CTvnComnActionRefresh::ID_TVN_REFRESH);
    if (stored)
        AutoBackupMessages::PostToRunner(WM_TVN_AUTOBACKUP_ADD, &record);
}

// One selected row that is not a setting, such as the status line, cancels the whole deletion
// without a message, even if settings are selected beside it.
void CFileAutoBackupDlg::OnBnClickedAutoBackupInfoDelete()
{
    const QModelIndexList selected = m_list->SelectionModel()->selectedRows();
    for (const QModelIndex& index : selected) {
        const Line* line = LineAt(index.row());
        if (!line || line->kind != Line::KIND_SETTING)
            return;
    }
    // An empty selection passes the loop above untouched and gets its own message here.
    if (selected.isEmpty()) {
        ShowBox(2403, CoreMessageBox::Information);
        return;
    }
    if (CoreMessageBox::Show(this, CoreStrings::text(2310), CoreMessageBox::YesNo, CoreMessageBox::Question) !=
        CoreMessageBox::AnswerYes)
        return;
    // Only the database changes in this loop. The rows stay until the refresh, so deleting one
    // setting does not shift the indexes of the others.
    for (const QModelIndex& index : selected)
        if (const Line* line = LineAt(index.row()))
            CDBFileBackupInfo::DeleteBackupInfoFromDB(line->setting);
    platform::postCommand(this, CTvnComnActionRefresh::ID_TVN_REFRESH);
    AutoBackupMessages::PostToRunner(WM_TVN_AUTOBACKUP_RELOAD, nullptr);
}

// A node without a stored number needs a new entry, and one that has a number is updated. The list
// does not show the number, so no refresh is posted.
void CFileAutoBackupDlg::OnBnClickedHistorySetting()
{
    CDBFileBackupInfo database;
    const unsigned chosen = unsigned(m_history->currentIndex() + 1);
    bool stored = false;
    if (database.GetBackupHistoryNum(m_nodeTitle) == 0) {
        CFileBackupInfo record;
        record.nodeTitle = m_nodeTitle;
        record.historyNum = int(chosen);
        stored = database.AddFileBackupHistoryInfoToDB(record);
    } else {
        stored = database.UpdateBackupHistoryNum(m_nodeTitle, chosen);
    }
    if (stored)
        ShowBox(2236, CoreMessageBox::Information);
    else
        ShowBox(2237, CoreMessageBox::Warning);
}

// Appends a row and files its record under a fresh id. The counter is not reset on a reload, so a
// new row does not reuse the id of an earlier one.
int CFileAutoBackupDlg::AddLine(const QString& label, int image, Line line)
{
    const qintptr id = m_nextLine++;
    const bool heading = line.kind == Line::KIND_COMPUTER;
    m_lines.emplace(id, std::move(line));
    const bool statusLine = line.kind == Line::KIND_NO_SETTINGS;
    const int row = m_list->InsertItem(m_list->GetItemCount(), label, image, id, 0);
    // Headings cannot be selected, which keeps them out of Delete's selection.
    m_list->Model()->SetItemSelectable(row, !heading);
    // A status line reads across the columns, which it leaves empty.
    m_list->ReportView()->setFirstColumnSpanned(row, QModelIndex(), statusLine);
    return row;
}

// Loading puts the rows in database order, so the sort must follow to bring back the column and
// direction the user chose.
void CFileAutoBackupDlg::OnRefresh()
{
    LoadFileBackupInfoToList();
    SortLines();
}

void CFileAutoBackupDlg::LoadFileBackupInfoToList()
{
    m_list->DeleteAllItems();
    m_list->RemoveAllGroups();
    // Emptied together with the rows, so no row is left with an id that has no record.
    m_lines.clear();
    ITvnShellCoreClientInterface* client = host();
    CTvnNodeList* nodes = client ? client->GetTvnNodeList() : nullptr;
    // An unnamed or unknown node leaves the list empty, without even the status line.
    if (m_nodeTitle.isEmpty() || !nodes || !nodes->LookupNode(m_nodeTitle))
        return;
    m_list->InsertGroup(0, m_nodeTitle);
    const WaitCursor wait;
    CFileBackupInfoList settings;
    const bool read = CDBFileBackupInfo().GetFileBackupInfoFromDBByTitle(&settings, m_nodeTitle);
    QString computer;
    int shown = 0;
    for (const auto& setting : settings) {
        // A heading is added whenever the device differs from the one before, so records of one
        // computer must arrive next to each other: A, A, B gives two headings, but A, B, A gives
        // three.
        if (setting->backupDevice != computer) {
            computer = setting->backupDevice;
            // The heading carries a copy of the setting because SortLines() groups rows by its
            // backupDevice.
            Line heading{Line::KIND_COMPUTER, *setting};
            AddLine(computer, IMAGE_COMPUTER, std::move(heading));
        }
        if (setting->nodeTitle != m_nodeTitle)
            continue;
        const QString full = setting->fileDir + setting->fileName;
        // A special folder shows its display name; an empty answer falls back to the file name.
        QString label = Utils::GetSpecialFolderDisplayName(full);
        if (label.isEmpty())
            label = setting->fileName;
        const int row = AddLine(label, IMAGE_SETTING, Line{Line::KIND_SETTING, *setting});
        m_list->SetItemText(row, COL_TIME, ScheduleText(setting->executeDate, setting->executeTime));
        m_list->SetItemText(row, COL_LOCATION, setting->fileDir);
        ++shown;
    }
    // A failed read adds this line too, below any settings that were still delivered.
    if (shown == 0 || !read)
        AddLine(CoreStrings::text(2405), IMAGE_INFORMATION, Line{Line::KIND_NO_SETTINGS, {}});
    if (m_list->GetSelectedItem() < 0 && m_list->GetItemCount() > 0)
        m_list->CurrentView()->scrollToBottom();
}

// A second click on the same column reverses the order, and a click on another column starts
// ascending.
void CFileAutoBackupDlg::OnColumnClick(int column)
{
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    SortLines();
}

void CFileAutoBackupDlg::SortLines()
{
    // The settings of one computer stay together under its heading, the computers in
    // the order they first appear; the column orders the settings of one computer.
    std::vector<int> rank(size_t(m_list->GetItemCount()), 0);
    std::map<QString, int> ranks;
    // emplace() keeps an existing entry, so the first row of a computer fixes its rank: the
    // devices B, A, B get 0, 1, 0. Using the names' order in the map instead would sort the
    // computers alphabetically.
    for (int r = 0; r < m_list->GetItemCount(); ++r)
        if (const Line* line = LineAt(r))
            rank[size_t(r)] = ranks.emplace(line->setting.backupDevice, int(ranks.size())).first->second;
    const int column = m_sortColumn;
    const int direction = m_sortAscending ? 1 : -1;
    // The row numbers a and b index `rank`, which was built from the rows as they stood before
    // this sort.
    m_list->ItemSortCustom(column, m_sortAscending ? -1 : 1, [&](int a, int b, const SListSortContext&) {
        if (rank[size_t(a)] != rank[size_t(b)])
            return rank[size_t(a)] < rank[size_t(b)] ? -1 : 1;
        const Line* la = LineAt(a);
        const Line* lb = LineAt(b);
        if (!la || !lb)
            return 0;
        // Returns before the direction is applied, so a heading stays above its settings in
        // descending order as well.
        if ((la->kind == Line::KIND_COMPUTER) != (lb->kind == Line::KIND_COMPUTER))
            return la->kind == Line::KIND_COMPUTER ? -1 : 1;
        const CFileBackupInfo& x = la->setting;
        const CFileBackupInfo& y = lb->setting;
        int order = 0;
        switch (column) {
        case COL_NAME:
            order = QString::compare(x.fileName.toUpper(), y.fileName.toUpper());
            break;
        case COL_TIME:
            // The day counts before the hour, and daily settings have day 0: daily at 23 comes
            // before weekday 1 at 5.
            order = x.executeDate != y.executeDate ? x.executeDate - y.executeDate : x.executeTime - y.executeTime;
            break;
        case COL_LOCATION:
            order = QString::compare(x.fileDir.toUpper(), y.fileDir.toUpper());
            break;
        default:
            break;
        }
        // Reduces the difference to its sign and then turns it for descending order: 5 becomes 1,
        // or -1 when descending, and equal rows stay 0.
        return direction * (order < 0 ? -1 : order > 0 ? 1 : 0);
    });
}
