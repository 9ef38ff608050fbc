#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CTvnNode;
class QLineEdit;

// One entry of the address bar: what picking it opens and how it is drawn.
struct AddressEntry {
    // 0 the node list; 1 a node of node type 1; 2 a folder of such a node; 3 the
    // online disk's trash; 4 a node of type 2; 5 a folder of it; 6 a node of type 3;
    // 7 a folder of it.
    enum Kind : int {
        NODE_LIST = 0,
        DEVICE_NODE = 1,
        DEVICE_FOLDER = 2,
        TRASH = 3,
        SHARED_NODE = 4,
        SHARED_FOLDER = 5,
        TICKET_NODE = 6,
        TICKET_FOLDER = 7,
    };
    int kind = NODE_LIST;
    QString text; // a node's title, a folder's path (ending in '/'), the trash's name
    int image = 0; // index into AddressBar::Image
    int indent = 0;

    bool operator==(const AddressEntry&) const = default;
};

namespace AddressBar {

// The pictures of the entries by index: 0 the program, 1 a folder, 2 the sync
// folder, 3 the trash, 4..7 Documents, Movies, Music, Photos, 8 MyStorage,
// 9 public_html, 10 a shared folder, 11 an access ticket, 12..22 the device types
// 1 to 11. Never null.
QIcon Image(int index);
// The entry picture of a node (11 + device type for node type 1, 10 for shared
// folders, 11 for access tickets, 0 otherwise).
int NodeImage(const CTvnNode& node);

// The entries for the node shown (null: the node list), the path shown and the
// trash flag, with the index of the entry of the shown place. `nodes` is the node
// list in its order; `isSyncFolder` says whether a folder path of the node is its
// remote sync folder (it may be empty: none is).
struct Fill {
    std::vector<AddressEntry> entries;
    int selected = 0;
};
Fill Entries(const CTvnNode* current, const std::vector<std::shared_ptr<CTvnNode>>& nodes, const QString& path,
             bool trash, const std::function<bool(const QString& folder)>& isSyncFolder);

// The path as the address bar shows it: "" the root folder, otherwise with a
// leading and a trailing '/', inside the root folder.
QString NormalisePath(const QString& rootDir, const QString& path);

} // namespace AddressBar

// The address bar of the explorer frame: an editable drop-down of the node list,
// the shown node with its fixed folders and the path to the shown folder, and the
// other nodes, with their pictures and indents. The frame fills it (FillAddress),
// acts on a picked entry (`entryPicked`) and on Enter in its edit field
// (`addressTyped`). GUI thread.
class CAddressBar : public QComboBox {
    Q_OBJECT
public:
    explicit CAddressBar(QWidget* parent = nullptr);

    void FillAddress(const AddressBar::Fill& fill);
    void DeleteAllEntries();
    int GetEntryCount() const { return count(); }
    // The entry at `index`; a default entry (the node list) outside the range.
    AddressEntry Entry(int index) const;
    // The selected entry's index, -1 for none.
    int SelectedIndex() const { return currentIndex(); }

signals:
    void entryPicked(int index);
    void addressTyped(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<AddressEntry> m_entries;
};
