/*
 * Fills a combo box with an "All nodes" row and the nodes that pass a content filter, and reads
 * the selection back as titles. NodesOf flattens the host's node list into plain records, Entries
 * filters them and picks an image index for each, and InitContent turns every entry into a row
 * whose kind and title are stored under two item roles. The selection queries read those roles
 * through entryAt, not the displayed text, so a row added without them counts as neither kind.
 */
#include "core/windows/NodeSelectBox.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

namespace {

// Both roles start at Qt::UserRole, clear of the ones Qt uses for the text and icon that addItem
// sets.
constexpr int kKindRole = Qt::UserRole;
constexpr int kTitleRole = Qt::UserRole + 1;

struct IconChoice {
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

// Index 0 "All nodes", 1 shared folder, 2 access ticket, 3.. device types 1..11.
constexpr IconChoice kIcons[] = {
    {"network-workgroup", QStyle::SP_DriveNetIcon},
    {"folder-remote", QStyle::SP_DirLinkIcon},
    {"emblem-shared", QStyle::SP_FileLinkIcon},
    {"phone", QStyle::SP_ComputerIcon},          // 1 phone
    {"pda", QStyle::SP_ComputerIcon},            // 2 PDA
    {"phone", QStyle::SP_ComputerIcon},          // 3 mobile
    {"network-server", QStyle::SP_DriveNetIcon}, // 4 NAS
    {"network-server", QStyle::SP_DriveNetIcon}, // 5 virtual server
    {"computer", QStyle::SP_ComputerIcon},       // 6 PC
    {"computer", QStyle::SP_ComputerIcon},       // 7 tablet
    {"image-x-generic", QStyle::SP_FileIcon},    // 8 picture frame
    {"folder-cloud", QStyle::SP_DriveNetIcon},   // 9 online disk
    {"phone", QStyle::SP_ComputerIcon},          // 10 Quillmere phone
    {"computer", QStyle::SP_ComputerIcon},       // 11 Quillmere desktop
};
// The bound that ImageIndex and IconFor check against: 14 entries, so device types 1 to 11 land on
// indexes 3 to 13.
constexpr int kIconCount = static_cast<int>(sizeof(kIcons) / sizeof(kIcons[0]));

} // namespace

CNodeSelectBox::CNodeSelectBox(QWidget* parent) : QComboBox(parent)
{
    setIconSize(QSize(16, 16));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

CNodeSelectBox::~CNodeSelectBox() = default;

// An online disk is a device too, so it passes both CONTENT_DEVICES and CONTENT_ONLINE_DISK.
bool CNodeSelectBox::Accepts(int contentType, int nodeType, int deviceType)
{
    switch (contentType) {
    case CONTENT_DEVICES:
        return nodeType == CTvnNode::TVN_NODE_TYPE_DEVICE;
    case CONTENT_ONLINE_DISK:
        return nodeType == CTvnNode::TVN_NODE_TYPE_DEVICE && deviceType == CTvnNode::TVN_DEVICE_TYPE_DISK;
    default:
        return true;
    }
}

int CNodeSelectBox::ImageIndex(int nodeType, int deviceType)
{
    switch (nodeType) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE:
        // Type 1 gives index 3 and type 11 gives 13; types 0 and 12 give -1, which IconFor turns
        // into an empty icon, so such a device is still listed, just without a picture.
        return deviceType >= 1 && deviceType + 2 < kIconCount ? deviceType + 2 : -1;
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return 1;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return 2;
    default:
        return -1;
    }
}

QIcon CNodeSelectBox::IconFor(int image)
{
    if (image < 0 || image >= kIconCount)
        return QIcon();
    const IconChoice& choice = kIcons[image];
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(choice.themeName));
    // The style is asked only when the theme has no such icon and an application object exists;
    // otherwise the icon stays null.
    if (icon.isNull() && qApp != nullptr)
        icon = QApplication::style()->standardIcon(choice.fallback);
    return icon;
}

std::vector<CNodeSelectBox::Entry> CNodeSelectBox::Entries(int contentType, const std::vector<Node>& nodes)
{
    std::vector<Entry> entries;
    // Added whatever the filter says, so the box has this row even without nodes, and
    // GetSelectedAll can look for it at index 0.
    entries.push_back(Entry{KIND_ALL, CoreStrings::text(IDS_ALL_NODES), 0});
    for (const Node& node : nodes)
        if (Accepts(contentType, node.nodeType, node.deviceType))
            entries.push_back(Entry{KIND_NODE, node.title, ImageIndex(node.nodeType, node.deviceType)});
    return entries;
}

std::vector<CNodeSelectBox::Node> CNodeSelectBox::NodesOf(const CTvnNodeList& list)
{
    std::vector<Node> nodes;
    CTvnNodeList::Position pos = list.GetStartPosition();
    QString title;
    CTvnNodeList::NodePtr node;
    // Null nodes are skipped. The record takes the node's own title; the one the walk fills in is
    // not used.
    while (list.GetNextNode(pos, title, node))
        if (node)
            nodes.push_back(Node{node->GetTitle(), node->GetNodeType(), node->GetDeviceType()});
    return nodes;
}

void CNodeSelectBox::InitContent(int contentType)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CNodeSelectBox::InitContent() invoked..."));
    std::vector<Node> nodes;
    ITvnShellCoreClientInterface* host = TvnShellCoreConf().pClientInterface;
    // Without a host or a list, nodes stays empty and the box still gets its "All nodes" row.
    if (CTvnNodeList* list = host != nullptr ? host->GetTvnNodeList() : nullptr)
        nodes = NodesOf(*list);
    InitContent(contentType, nodes);
}

void CNodeSelectBox::InitContent(int contentType, const std::vector<Node>& nodes)
{
    // Clearing first makes a repeated call replace the rows instead of appending to them.
    ResetContent();
    for (const Entry& entry : Entries(contentType, nodes)) {
        addItem(IconFor(entry.image), entry.title);
        // addItem appends, so count() - 1 is the row just added.
        setItemData(count() - 1, entry.kind, kKindRole);
        setItemData(count() - 1, entry.title, kTitleRole);
    }
    setCurrentIndex(0);
}

void CNodeSelectBox::ResetContent()
{
    clear();
}

CNodeSelectBox::Entry CNodeSelectBox::entryAt(int index) const
{
    Entry entry;
    const QVariant kind = itemData(index, kKindRole);
    // An invalid QVariant converts to 0, which is KIND_NODE, so a missing kind is turned into -1
    // explicitly.
    entry.kind = kind.isValid() ? kind.toInt() : -1;
    entry.title = itemData(index, kTitleRole).toString();
    return entry;
}

bool CNodeSelectBox::GetSelectedAll() const
{
    // In an empty box the current index is -1, so this is false.
    return currentIndex() == 0 && entryAt(0).kind == KIND_ALL;
}

void CNodeSelectBox::GetSelectedNodeTitles(std::vector<QString>& titles) const
{
    titles.clear();
    const int selected = currentIndex();
    if (selected < 0)
        return;
    if (GetSelectedAll()) {
        // Titles come from the rows, so a box filtered to online disks yields just those disks.
        for (int i = 0; i < count(); ++i)
            if (entryAt(i).kind == KIND_NODE)
                titles.push_back(entryAt(i).title);
        return;
    }
    const Entry entry = entryAt(selected);
    if (entry.kind == KIND_NODE)
        titles.push_back(entry.title);
}

QLineEdit* CNodeSelectBox::GetEditControl() const
{
    return lineEdit();
}

void CNodeSelectBox::keyPressEvent(QKeyEvent* event)
{
    // The parent gets a new event because postEvent takes ownership and deletes it after delivery.
    // A box without a parent handles Enter itself.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && parentWidget() != nullptr) {
        // Enter belongs to the window around the box (its default action).
        QCoreApplication::postEvent(parentWidget(),
                                    new QKeyEvent(QEvent::KeyPress, event->key(), event->modifiers(), event->text()));
        // Keeps the original event from propagating to the parent, which would then see Enter
        // twice.
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}
