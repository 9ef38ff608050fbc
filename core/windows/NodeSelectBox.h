#pragma once

#include "platform/Export.h"

#include <QComboBox>
#include <QIcon>
#include <QString>

#include <vector>

class CTvnNodeList;
class QLineEdit;

// A combo box with icons offering "All nodes" and the user's storage nodes,
// filtered by kind. Each entry keeps its record (kind, title) as item data. Enter
// is not taken by the box: it goes to the parent (the dialog's default action).
class VELMORA_CORE_EXPORT CNodeSelectBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int IDS_ALL_NODES = 2029;

    enum NodeSelectContentType : int {
        CONTENT_DEVICES = 1,     // nodes of node type 1
        CONTENT_ONLINE_DISK = 2, // node type 1 and device type 9
        CONTENT_ALL = 0,         // any other value: every node
    };
    // The record an entry carries.
    enum EntryKind : int { KIND_NODE = 0, KIND_ALL = 1 };
    struct Entry {
        int kind = KIND_NODE;
        QString title;
        int image = 0;
    };
    // A node as the box needs it.
    struct Node {
        QString title;
        int nodeType = 0;
        int deviceType = 0;
    };

    explicit CNodeSelectBox(QWidget* parent = nullptr);
    ~CNodeSelectBox() override;

    // Fills the box from the host's node list (in its order) and selects "All nodes".
    virtual void InitContent(int contentType);
    // The same from the given nodes.
    void InitContent(int contentType, const std::vector<Node>& nodes);
    // Empties the box.
    virtual void ResetContent();

    bool GetSelectedAll() const;
    // With "All nodes" selected, every node title in box order; otherwise the
    // selected node's title; nothing when nothing is selected.
    void GetSelectedNodeTitles(std::vector<QString>& titles) const;
    // The box's line edit (null unless the box is editable).
    QLineEdit* GetEditControl() const;

    // ---- decisions ----
    // The entries for `nodes`, "All nodes" first.
    static std::vector<Entry> Entries(int contentType, const std::vector<Node>& nodes);
    static bool Accepts(int contentType, int nodeType, int deviceType);
    // Image index: 0 "All nodes", 1 shared folder, 2 access ticket, device type + 2
    // for a device; -1 for anything else.
    static int ImageIndex(int nodeType, int deviceType);
    // The icons behind the image indexes (theme icons with the style's as fallback).
    static QIcon IconFor(int image);
    // The nodes of a node list, in its walking order.
    static std::vector<Node> NodesOf(const CTvnNodeList& list);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Entry entryAt(int index) const;
};
