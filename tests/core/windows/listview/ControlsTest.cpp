/*
 * Exercises a node combo box, a resize helper, a status bar with a slider and a document class,
 * mostly on live Qt widgets. The combo box tests share the kNodes table and a fixture that adds
 * English strings to the node database setup, because they compare localized texts such as "All
 * nodes". InitContent filters the nodes by kind and fills the box, and the selection getters then
 * answer from what was filled. The resize helper needs its owner before it accepts a control, and
 * OnSize then places the controls from their stored rectangles.
 */
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/nodes/NodeDbFixture.h"
#include "core/res/CoreStrings.h"
#include "core/windows/FenwoldDoc.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/ResizeControl.h"
#include "core/windows/StatusBarEx.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the Enter keys that reach it.
class EnterCounter : public QWidget {
public:
    int enters = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Takes the main Return key and the keypad's Enter alike. The base class still gets the
        // event afterwards, so counting does not change how the key is handled.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            ++enters;
        QWidget::keyPressEvent(event);
    }
};

// Title, node type and device type. Type 1 is a device, where device type 9 is an online disk; 2
// is a shared folder and 3 an access ticket. The tests rely on this order, both for the expected
// lists and when they index the entries.
const std::vector<CNodeSelectBox::Node> kNodes = {
    {QStringLiteral("Ann's disk"), 1, 9},
    {QStringLiteral("Office PC"), 1, 6},
    {QStringLiteral("Team share"), 2, 0},
    {QStringLiteral("Ticket 42"), 3, 0},
    {QStringLiteral("Backup disk"), 1, 9},
    {QStringLiteral("Phone"), 1, 1},
};

class NodeSelectBoxTest : public NodeDbTest {
protected:
    void SetUp() override
    {
        NodeDbTest::SetUp();
        CoreStrings::setLocale(QLocale(QLocale::English));
    }
    // Undoes SetUp in reverse order. The locale is shared by the whole process, so leaving it set
    // would reach later tests.
    void TearDown() override
    {
        CoreStrings::resetLocale();
        NodeDbTest::TearDown();
    }

    static QStringList texts(const CNodeSelectBox& box)
    {
        QStringList all;
        for (int i = 0; i < box.count(); ++i)
            all << box.itemText(i);
        return all;
    }
};

TEST_F(NodeSelectBoxTest, KindsFilterTheNodesAfterAllNodes)
{
    struct Case {
        int kind;
        QStringList texts;
    };
    // The online disk kind keeps type 1 with device type 9, and the devices kind keeps type 1
    // whatever the device. The bare 7 gives the same list as CONTENT_ALL.
    const Case cases[] = {
        {CNodeSelectBox::CONTENT_ONLINE_DISK, {"All nodes", "Ann's disk", "Backup disk"}},
        {CNodeSelectBox::CONTENT_DEVICES, {"All nodes", "Ann's disk", "Office PC", "Backup disk", "Phone"}},
        {CNodeSelectBox::CONTENT_ALL,
         {"All nodes", "Ann's disk", "Office PC", "Team share", "Ticket 42", "Backup disk", "Phone"}},
        {7, {"All nodes", "Ann's disk", "Office PC", "Team share", "Ticket 42", "Backup disk", "Phone"}},
    };
    CNodeSelectBox box;
    // One box serves the four cases, so InitContent must also clear the previous rows and go back
    // to row 0.
    for (const Case& c : cases) {
        box.InitContent(c.kind, kNodes);
        EXPECT_EQ(texts(box), c.texts) << c.kind;
        EXPECT_EQ(box.currentIndex(), 0);
        EXPECT_TRUE(box.GetSelectedAll());
        EXPECT_FALSE(box.itemIcon(0).isNull());
    }
}

TEST_F(NodeSelectBoxTest, SelectedTitles)
{
    CNodeSelectBox box;
    // The old entry shows that the getter empties the vector before filling it, even when it has
    // nothing to add.
    std::vector<QString> titles{QStringLiteral("stale")};
    box.GetSelectedNodeTitles(titles); // empty box: nothing selected
    EXPECT_TRUE(titles.empty());

    box.InitContent(CNodeSelectBox::CONTENT_ONLINE_DISK, kNodes);
    box.GetSelectedNodeTitles(titles);
    // With "All nodes" selected the getter returns the titles of the nodes in the box, without the
    // "All nodes" row itself and without nodes the filter left out.
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Ann's disk"), QStringLiteral("Backup disk")}));
    // Row 0 is "All nodes", so row 2 is the second disk.
    box.setCurrentIndex(2);
    EXPECT_FALSE(box.GetSelectedAll());
    box.GetSelectedNodeTitles(titles);
    EXPECT_EQ(titles, std::vector<QString>{QStringLiteral("Backup disk")});
    box.ResetContent();
    EXPECT_EQ(box.count(), 0);
    EXPECT_FALSE(box.GetSelectedAll());
    box.GetSelectedNodeTitles(titles);
    EXPECT_TRUE(titles.empty());
    EXPECT_EQ(box.GetEditControl(), nullptr);
}

TEST_F(NodeSelectBoxTest, ImagesByNodeAndDeviceType)
{
    EXPECT_EQ(CNodeSelectBox::ImageIndex(2, 0), 1);
    EXPECT_EQ(CNodeSelectBox::ImageIndex(3, 0), 2);
    // Images 0 to 2 belong to all nodes, shared folders and tickets, so device types 1 to 11
    // follow as images 3 to 13. An online disk, type 9, gets 9 + 2 = 11. Other types give -1,
    // which has no icon.
    for (int device = 1; device <= 11; ++device) {
        EXPECT_EQ(CNodeSelectBox::ImageIndex(1, device), device + 2);
        EXPECT_FALSE(CNodeSelectBox::IconFor(device + 2).isNull()) << device;
    }
    EXPECT_EQ(CNodeSelectBox::ImageIndex(1, 12), -1);
    EXPECT_EQ(CNodeSelectBox::ImageIndex(1, 0), -1);
    EXPECT_EQ(CNodeSelectBox::ImageIndex(4, 1), -1);
    EXPECT_TRUE(CNodeSelectBox::IconFor(-1).isNull());
    const auto entries = CNodeSelectBox::Entries(CNodeSelectBox::CONTENT_ALL, kNodes);
    // The leading "All nodes" entry shifts the rest by one: entries[i + 1] is kNodes[i]. ASSERT,
    // because the lines below index the vector.
    ASSERT_EQ(entries.size(), kNodes.size() + 1);
    EXPECT_EQ(entries[0].kind, CNodeSelectBox::KIND_ALL);
    EXPECT_EQ(entries[0].image, 0);
    EXPECT_EQ(entries[1].image, 11); // online disk
    EXPECT_EQ(entries[3].image, 1);  // shared folder
    EXPECT_EQ(entries[4].image, 2);  // access ticket
}

TEST_F(NodeSelectBoxTest, NodesComeFromTheNodeListInItsOrder)
{
    CTvnNodeList list;
    // Added with Zeta first, yet expected after Alpha: the order is the node list's own, not that
    // of the calls. The shared folder drops out through the devices filter.
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Zeta disk"), 1, 9)), nullptr);
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Alpha PC"), 1, 6)), nullptr);
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Mid share"), 2, 0)), nullptr);
    CNodeSelectBox box;
    box.InitContent(CNodeSelectBox::CONTENT_DEVICES, CNodeSelectBox::NodesOf(list));
    EXPECT_EQ(texts(box), QStringList({"All nodes", "Alpha PC", "Zeta disk"}));
}

TEST_F(NodeSelectBoxTest, EnterGoesToTheParent)
{
    EnterCounter parent;
    auto* box = new CNodeSelectBox(&parent);
    box->InitContent(CNodeSelectBox::CONTENT_ALL, kNodes);
    parent.show();
    QTest::keyClick(box, Qt::Key_Return);
    // Lets an Enter that was posted instead of sent arrive before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(parent.enters, 1);
    EXPECT_EQ(box->currentIndex(), 0);
    QTest::keyClick(box, Qt::Key_Down); // other keys stay with the box
    EXPECT_EQ(box->currentIndex(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(parent.enters, 1);
}

TEST(ResizeControl, AnchorsMoveCornersFromTheStoredRectangle)
{
    struct Case {
        int topLeft;
        int bottomRight;
        QRect result;
    };
    const QRect stored(10, 20, 100, 50); // right 110, bottom 70 as exclusive edges
    // Each corner takes 0 for fixed, 1 for x, 2 for y and 3 for both, here with a change of 30 and
    // 40. For {0, 3} the right edge goes from 110 to 140 and the bottom from 70 to 110, which
    // makes 130 by 90.
    const Case cases[] = {
        {0, 0, QRect(10, 20, 100, 50)},
        {0, 3, QRect(10, 20, 130, 90)}, // grows
        {3, 3, QRect(40, 60, 100, 50)}, // moves
        {1, 1, QRect(40, 20, 100, 50)},
        {2, 2, QRect(10, 60, 100, 50)},
        {0, 1, QRect(10, 20, 130, 50)},
        {0, 2, QRect(10, 20, 100, 90)},
        {2, 3, QRect(10, 60, 130, 50)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CResizeControl::Resized(stored, c.topLeft, c.bottomRight, 30, 40), c.result)
            << c.topLeft << "," << c.bottomRight;
}

TEST(ResizeControl, PlacesControlsWhenTheOwnerIsResized)
{
    QWidget owner;
    owner.resize(300, 200);
    auto* list = new QWidget(&owner);
    list->setGeometry(10, 10, 280, 150);
    auto* button = new QWidget(&owner);
    button->setGeometry(220, 170, 70, 20);
    auto* gone = new QWidget(&owner);
    gone->setGeometry(0, 0, 5, 5);
    QWidget outside;

    CResizeControl resize;
    EXPECT_FALSE(resize.SetResize(list, 0, 3)); // no owner yet
    // The owner's present size, 300 by 200, becomes the base that later sizes are measured
    // against.
    resize.SetOwner(&owner);
    EXPECT_TRUE(resize.SetResize(list, 0, 3));
    EXPECT_TRUE(resize.SetResize(button, 3, 3));
    EXPECT_TRUE(resize.SetResize(gone, 3, 3));
    // Refused because the widget is not a child of the owner.
    EXPECT_FALSE(resize.SetResize(&outside, 3, 3));
    // Deleted while still registered: OnSize has to pass over it without touching the dead widget.
    delete gone;

    // The change is 100 by 60, so the list grows from 280 by 150 to 380 by 210 and the button
    // moves by the same amounts.
    resize.OnSize(400, 260);
    EXPECT_EQ(list->geometry(), QRect(10, 10, 380, 210));
    EXPECT_EQ(button->geometry(), QRect(320, 230, 70, 20));
    // Always from the stored rectangles: going back restores them.
    resize.OnSize(300, 200);
    EXPECT_EQ(list->geometry(), QRect(10, 10, 280, 150));
    EXPECT_EQ(button->geometry(), QRect(220, 170, 70, 20));
}

TEST(StatusBarEx, SliderMovesReachTheParent)
{
    QWidget frame;
    auto* bar = new CStatusBarEx(&frame);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(16, 256);
    bar->AddScrollControl(slider);
    QSignalSpy spy(bar, &CStatusBarEx::hScroll);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), static_cast<int>(QAbstractSlider::SliderPageStepAdd));
    // During a triggered action Qt has already moved sliderPosition, so that is the position the
    // signal carries.
    EXPECT_EQ(spy.at(0).at(1).toInt(), slider->sliderPosition());
    EXPECT_EQ(spy.at(0).at(2).value<QAbstractSlider*>(), slider);

    CStatusBarEx orphan; // no parent: nothing to tell
    QSignalSpy none(&orphan, &CStatusBarEx::hScroll);
    orphan.OnHScroll(QAbstractSlider::SliderMove, 3, nullptr);
    EXPECT_EQ(none.count(), 0);
}

TEST(FenwoldDoc, NewDocumentSucceeds)
{
    CFenwoldDoc doc;
    EXPECT_TRUE(doc.OnNewDocument());
}

} // namespace
