/*
 * Builds the list of places for the address bar and shows it in an editable combo box. With a node
 * shown, Entries puts the node list at index 0, the node at 1, then its fixed folders and path,
 * then the other nodes, and reports which index is the shown place. FillAddress copies that result
 * into m_entries and the rows in the same order, so a row number also finds its entry. Picks and
 * Enter leave as signals; the bar does not change place by itself.
 */
#include "app/explorer/AddressBar.h"

#include "app/explorer/ExplorerIcons.h"
#include "app/res/AppStrings.h"
#include "core/foundation/TvnNode.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

constexpr int IndentRole = Qt::UserRole + 1;
// Pixels for one indent level: an entry at indent 2 is drawn 24 pixels to the right.
constexpr int IndentStep = 12;

// The program pictures behind the entry images (index 1, the folder, is the theme's).
constexpr int kImageResources[] = {128, 0,   270, 340, 378, 379, 380, 381, 384, 383, 196, 415,
                                   191, 193, 187, 188, 192, 189, 190, 194, 231, 241, 242};

int nodeKind(const CTvnNode& node)
{
    switch (node.GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return AddressEntry::SHARED_NODE;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return AddressEntry::TICKET_NODE;
    default:
        return AddressEntry::DEVICE_NODE;
    }
}

AddressEntry nodeEntry(const CTvnNode& node)
{
    return {nodeKind(node), node.GetTitle(), AddressBar::NodeImage(node), 1};
}

bool isOnlineDisk(const CTvnNode& node)
{
    return node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
           node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
}

// Inserts, right after `anchor`, an entry for every '/' of `path` from `from` on
// (the path up to and including it); the index of the last one, or `anchor`.
int insertPathEntries(std::vector<AddressEntry>& entries, int anchor, const QString& path, int from, int kind,
                      const std::function<int(const QString&)>& image)
{
    // Example: with "/Photos/" at index 5, the path "/Photos/a/b/" and from = 8, "/Photos/a/" goes
    // in at 6 and "/Photos/a/b/" at 7, and 7 is returned. With no '/' left after `from`, nothing
    // is inserted and the anchor itself is the result.
    int at = anchor;
    for (int i = from; i < path.size(); ++i) {
        if (path.at(i) != QLatin1Char('/'))
            continue;
        const QString folder = path.left(i + 1);
        entries.insert(entries.begin() + ++at, AddressEntry{kind, folder, image(folder), 2});
    }
    return at;
}

// Draws an entry of the drop-down list at its indent.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem shifted(option);
        // Only the left edge moves, so the row becomes narrower and still ends where it did.
        shifted.rect.setLeft(option.rect.left() + index.data(IndentRole).toInt() * IndentStep);
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += index.data(IndentRole).toInt() * IndentStep;
        return size;
    }
};

} // namespace

namespace AddressBar {

QIcon Image(int index)
{
    if (index == 1) {
        const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"));
        return folder.isNull() ? QApplication::style()->standardIcon(QStyle::SP_DirIcon) : folder;
    }
    const int count = int(std::size(kImageResources));
    // An index outside the table gets the same picture as index 0, so callers need no range check.
    return ExplorerIcons::Program(index >= 0 && index < count ? kImageResources[index] : 128);
}

int NodeImage(const CTvnNode& node)
{
    switch (node.GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE: {
        const int device = node.GetDeviceType();
        // Device type 3 gives picture 14; a type outside 1 to 11 falls back to the program
        // picture.
        return device >= 1 && device <= 11 ? 11 + device : 0;
    }
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return 10;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return 11;
    default:
        return 0;
    }
}

QString NormalisePath(const QString& rootDir, const QString& path)
{
    const QString root = rootDir.isEmpty() ? QStringLiteral("/") : rootDir;
    if (path.isEmpty())
        return root;
    QString folder = path;
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // A path outside the root is taken as relative to it: root "/team/" and path "docs" become
    // "/docs/", then "/team/docs/". The join drops the path's leading '/', so it relies on the
    // root ending in one.
    if (!folder.startsWith(root))
        folder = root + folder.mid(1);
    return folder;
}

Fill Entries(const CTvnNode* current, const std::vector<std::shared_ptr<CTvnNode>>& nodes, const QString& path,
             bool trash, const std::function<bool(const QString& folder)>& isSyncFolder)
{
    Fill fill;
    std::vector<AddressEntry>& entries = fill.entries;
    entries.push_back({AddressEntry::NODE_LIST, AppStrings::text(851), 0, 0});
    // Without a shown node, `selected` keeps its initial 0, the node list entry.
    if (!current) {
        for (const auto& node : nodes)
            if (node)
                entries.push_back(nodeEntry(*node));
        return fill;
    }
    entries.push_back(nodeEntry(*current));
    // The same rule for an empty root as in NormalisePath, so that the comparison of folder and
    // root below holds.
    const QString root = current->GetRootDir().isEmpty() ? QStringLiteral("/") : current->GetRootDir();
    const QString folder = NormalisePath(root, path);
    const auto folderImage = [&](const QString& text) { return isSyncFolder && isSyncFolder(text) ? 2 : 1; };

    // Fixed folders of a device: the anchor is the one the path lies in; a path
    // under none of them hangs below the last fixed entry.
    const auto anchored = [&](int first, int last) {
        // The root has no folder entry of its own; the node at index 1 stands for it.
        if (folder == root) {
            fill.selected = 1;
            return;
        }
        for (int i = first; i <= last; ++i) {
            // The trash entry holds a display name, not a path, so it cannot serve as a prefix. A
            // path equal to a fixed folder adds nothing and selects that folder.
            if (entries[i].kind != AddressEntry::TRASH && folder.startsWith(entries[i].text)) {
                fill.selected = insertPathEntries(entries, i, folder, int(entries[i].text.size()),
                                                  AddressEntry::DEVICE_FOLDER, folderImage);
                return;
            }
        }
        // Starting at 1 skips the leading '/'. On the online disk, "/Work/x/" gives "/Work/" at
        // index 8 and "/Work/x/" at 9, after the trash at 7.
        fill.selected = insertPathEntries(entries, last, folder, 1, AddressEntry::DEVICE_FOLDER, folderImage);
    };

    const int type = current->GetNodeType();
    if (isOnlineDisk(*current)) {
        const QString trashName = AppStrings::text(612);
        // The order is fixed by the index numbers used below: these six entries take indexes 2 to
        // 7, with the trash last. Adding or moving one means changing those numbers too.
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/Documents/"), 4, 2});
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/Movies/"), 5, 2});
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/Music/"), 6, 2});
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/Photos/"), 7, 2});
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/Sync/"), 2, 2});
        entries.push_back({AddressEntry::TRASH, trashName, 3, 2});
        // Both the flag and the path must match; without the flag, a folder of the same name is
        // listed as an ordinary path.
        if (trash && folder == QLatin1Char('/') + trashName + QLatin1Char('/'))
            fill.selected = 7;
        else
            anchored(2, 7);
    } else if (type == CTvnNode::TVN_NODE_TYPE_DEVICE) {
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/MyStorage/"), 8, 2});
        entries.push_back({AddressEntry::DEVICE_FOLDER, QStringLiteral("/public_html/"), 9, 2});
        anchored(2, 3);
    } else if (type == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER || type == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET) {
        const int kind =
            type == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER ? AddressEntry::SHARED_FOLDER : AddressEntry::TICKET_FOLDER;
        const int image = NodeImage(*current);
        // Scanning starts behind the root, so only folders below it get entries: root "/team/" and
        // path "/team/x/" add one entry at index 2. At the root itself the node at index 1 stays
        // selected.
        fill.selected =
            insertPathEntries(entries, 1, folder, int(root.size()), kind, [image](const QString&) { return image; });
    } else {
        fill.selected = 1;
    }
    // These go in after the path, so the selected index stays valid. Comparing titles as well as
    // pointers keeps another object for the shown node from being listed twice.
    for (const auto& node : nodes)
        if (node && node.get() != current && node->GetTitle() != current->GetTitle())
            entries.push_back(nodeEntry(*node));
    return fill;
}

} // namespace AddressBar

CAddressBar::CAddressBar(QWidget* parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("addressBar"));
    setEditable(true);
    // Enter must not add the typed text as a row, or the rows would no longer match m_entries.
    setInsertPolicy(QComboBox::NoInsert);
    // A typed address is the user's: no completion from the entries.
    setCompleter(nullptr);
    setItemDelegate(new IndentDelegate(this));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaxVisibleItems(24);
    // Keys reach the line directly or, while the combo box holds the focus, through
    // the box, which hands them on without the line's filters.
    lineEdit()->installEventFilter(this);
    installEventFilter(this);
    // Qt emits this signal for a user's choice only, so setting the index in code does not count
    // as a pick.
    connect(this, &QComboBox::activated, this, [this](int index) { emit entryPicked(index); });
}

void CAddressBar::DeleteAllEntries()
{
    const QSignalBlocker block(this);
    clear();
    m_entries.clear();
}

void CAddressBar::FillAddress(const AddressBar::Fill& fill)
{
    // Clearing and adding rows changes the current index, which listeners must not take for a
    // user's action. The blocker inside DeleteAllEntries restores the state it found, so signals
    // stay blocked until this method returns.
    const QSignalBlocker block(this);
    DeleteAllEntries();
    m_entries = fill.entries;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const AddressEntry& entry = m_entries[i];
        addItem(AddressBar::Image(entry.image), entry.text, int(i));
        setItemData(int(i), entry.indent, IndentRole);
    }
    // An index without a row leaves nothing selected: with 8 rows, 7 is kept and 8 becomes -1.
    setCurrentIndex(fill.selected >= 0 && fill.selected < count() ? fill.selected : -1);
}

AddressEntry CAddressBar::Entry(int index) const
{
    return index >= 0 && index < int(m_entries.size()) ? m_entries[std::size_t(index)] : AddressEntry{};
}

bool CAddressBar::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == lineEdit() || watched == this) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit addressTyped(lineEdit()->text());
            // Consuming the key keeps the combo box from also acting on it, so one press emits one
            // signal.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Back to the shown place's text.
            setEditText(itemText(currentIndex()));
        }
    }
    return QComboBox::eventFilter(watched, event);
}
