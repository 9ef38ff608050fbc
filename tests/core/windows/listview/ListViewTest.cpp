/*
 * Drives the list widget through its public calls and through simulated mouse and key input, then
 * checks that model, details view, icon view and selection still agree. Tests usually fill the
 * fixture's list first; those that watch the virtual hooks swap in a recording subclass before
 * filling, because replaceList deletes the old list with its rows. Item data 100 to 104 identifies
 * a row after it has moved. An edit ended with Enter or opened by a click is finished from the
 * event loop, so those tests call processEvents before checking. The last test needs no fixture
 * and only builds and destroys top-level lists.
 */
#include "ListViewFixture.h"

#include "core/windows/SListEdit.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <set>

namespace {

// Records what the hooks of the base are told.
class RecordingListView : public SListView {
public:
    using SListView::SListView;
    // The new row comes first, then the one before it, with -1 for none: selecting row 3 and then
    // row 1 in a fresh list gives {3, -1}, {1, 3}.
    std::vector<std::pair<int, int>> selectChanges;
    std::vector<std::pair<int, int>> begun;
    std::vector<std::tuple<int, int, QString>> ended;
    std::vector<std::pair<int, int>> cancelled;
    // While this is true the commit hook does not reach the base, so the cell keeps its text.
    bool keepOldText = false;

protected:
    // The base version is not called, yet a test still expects selectItemChanged once per change,
    // so the signal must not depend on the base body of this hook.
    void OnSelectItemChange(int item, int previous) override { selectChanges.emplace_back(item, previous); }
    void OnBeginlabeleditEx(int item, int column) override { begun.emplace_back(item, column); }
    void OnEndlabeleditEx(int item, int column, const QString& text) override
    {
        // Recorded before the decision below, so a refused edit counts here as well.
        ended.emplace_back(item, column, text);
        // The base call is what writes the text into the cell; skipping it is how a subclass turns
        // a new name down.
        if (!keepOldText)
            SListView::OnEndlabeleditEx(item, column, text);
    }
    void OnCancellabeleditEx(int item, int column) override { cancelled.emplace_back(item, column); }
};

// The selection holds one index per selected cell, so a selected row with three columns comes up
// three times; the set reduces that to one row number.
std::set<int> selectedRows(const SListView& list)
{
    std::set<int> rows;
    for (const QModelIndex& index : list.SelectionModel()->selectedIndexes())
        rows.insert(index.row());
    return rows;
}

using SListViewTest = ListViewFixture;

TEST_F(SListViewTest, EveryModeSwitchKeepsSelectionAndCurrentRow)
{
    fill();
    // SetSelectedItem adds to the selection and does not replace it, which is why both rows are
    // expected below.
    ASSERT_TRUE(list->SetSelectedItem(1));
    ASSERT_TRUE(list->SetSelectedItem(3));
    const std::set<int> expected{1, 3};
    ASSERT_EQ(selectedRows(*list), expected);

    // Starting from the report mode, the sequence leaves it for the icon and the list mode and
    // comes back from both. Steps between the three label modes stay in one view, while steps to
    // or from the report mode change the view object.
    const int sequence[] = {SListView::VIEW_ICON, SListView::VIEW_SMALLICON, SListView::VIEW_LIST,
                            SListView::VIEW_REPORT, SListView::VIEW_LIST, SListView::VIEW_ICON,
                            SListView::VIEW_REPORT};
    for (int style : sequence) {
        list->SetViewStyle(style);
        EXPECT_EQ(list->GetViewStyle(), style);
        const bool report = style == SListView::VIEW_REPORT;
        // The three label modes share the icon view. The casts give both branches the common base
        // type that the conditional expression needs.
        EXPECT_EQ(list->CurrentView(), report ? static_cast<QAbstractItemView*>(list->ReportView())
                                              : static_cast<QAbstractItemView*>(list->IconView()));
        EXPECT_TRUE(list->CurrentView()->isVisible()) << style;
        EXPECT_EQ(selectedRows(*list), expected) << style;
        EXPECT_EQ(list->CurrentView()->currentIndex().row(), 3) << style;
        // With rows 1 and 3 selected this is 3 whichever was selected last, while SelectedItem
        // follows the latest selection; here the two happen to agree.
        EXPECT_EQ(list->GetSelectedItem(), 3) << style;
        EXPECT_EQ(list->SelectedItem(), 3) << style;
        // What a user selects in this mode is what the next mode shows.
        list->CurrentView()->selectionModel()->select(list->Model()->index(4, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Row 4 is taken out again so that the next round finds rows 1 and 3; left in, the later
        // comparisons would see {1, 3, 4}. select() does not move the current index, so row 3
        // stays current.
        list->CurrentView()->selectionModel()->select(list->Model()->index(4, 0),
                                                      QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
}

TEST_F(SListViewTest, ModesSetTheirIconViewLayout)
{
    fill();
    list->SetViewStyle(SListView::VIEW_ICON);
    EXPECT_EQ(list->IconView()->viewMode(), QListView::IconMode);
    EXPECT_EQ(list->IconView()->iconSize(), QSize(32, 32));
    list->SetIconViewSize(QSize(96, 96)); // the thumbnail hook
    EXPECT_EQ(list->IconView()->iconSize(), QSize(96, 96));
    list->SetViewStyle(SListView::VIEW_SMALLICON);
    EXPECT_EQ(list->IconView()->viewMode(), QListView::ListMode);
    // Small icons run across the view and the list mode runs down it, wrapping into a further
    // column when one is full.
    EXPECT_EQ(list->IconView()->flow(), QListView::LeftToRight);
    EXPECT_EQ(list->IconView()->iconSize(), QSize(16, 16));
    list->SetViewStyle(SListView::VIEW_LIST);
    EXPECT_EQ(list->IconView()->flow(), QListView::TopToBottom);
    EXPECT_TRUE(list->IconView()->isWrapping());
    list->SetViewStyle(SListView::VIEW_ICON);
    // The 96x96 set earlier survives the two 16x16 modes in between: the size given to the hook
    // belongs to the icon mode, and its starting 32x32 does not come back.
    EXPECT_EQ(list->IconView()->iconSize(), QSize(96, 96));
}

TEST_F(SListViewTest, SmallIconLabelsStayInsideTheirCells)
{
    fill();
    // 200 wide letters need far more room than the 640 pixel window, so this row fails the check
    // below unless its cell is limited to the grid.
    list->InsertItem(list->GetItemCount(), QString(200, QLatin1Char('w')));
    list->SetViewStyle(SListView::VIEW_SMALLICON);
    // Lets pending layout work run before the grid and the item rectangles are read.
    QApplication::processEvents();
    const int grid = list->IconView()->gridSize().width();
    // Without a positive grid width there is no cell to compare against, so the test stops here.
    ASSERT_GT(grid, 0);
    for (int row = 0; row < list->GetItemCount(); ++row)
        EXPECT_LE(list->IconView()->visualRect(list->Model()->index(row, 0)).width(), grid) << row;
}

TEST_F(SListViewTest, OtherViewStylesAreIgnored)
{
    // These values run against the starting mode, which is the report mode.
    for (int style : {4, -1, 0xFFFF}) {
        list->SetViewStyle(style);
        EXPECT_EQ(list->GetViewStyle(), SListView::VIEW_REPORT) << style;
    }
    // Repeated from another mode, because a fallback to the report mode would look the same as an
    // ignored call in the loop above.
    list->SetViewStyle(SListView::VIEW_LIST);
    list->SetViewStyle(4);
    EXPECT_EQ(list->GetViewStyle(), SListView::VIEW_LIST);
}

TEST_F(SListViewTest, SortByEachColumnBothWays)
{
    fill();
    struct Case {
        int column;
        SListCompareFunc compare;
        QStringList ascending;
    };
    // Names ignore case: by character code Epsilon.zip would come before beta.txt. Sizes go by
    // magnitude across units, so 1 TB is last, where plain text order would put it before 512 B.
    // The empty date sorts before the real ones.
    const Case cases[] = {
        {0, &SListView::Compare, {"Alpha.doc", "beta.txt", "delta", "Epsilon.zip", "gamma.png"}},
        {1, &SListView::CompareSize, {"512 B", "1.5 KB", "2 MB", "3 GB", "1 TB"}},
        {2, &SListView::CompareDate,
         {"", "2024/07/04 12:00:00", "2025/12/31 23:59:59", "2026/01/15 08:00:00", "2026/03/01 10:00:00"}},
    };
    for (const Case& c : cases) {
        // A direction of -1 asks for ascending order whatever was sorted before.
        ASSERT_TRUE(list->ItemSortCustom(c.column, -1, c.compare));
        EXPECT_EQ(column(c.column), c.ascending) << c.column;
        EXPECT_EQ(list->ItemSortGetLastColumn(), c.column);
        EXPECT_TRUE(list->ItemSortGetLastOrder());
        EXPECT_EQ(list->ReportView()->header()->sortIndicatorSection(), c.column);
        EXPECT_EQ(list->ReportView()->header()->sortIndicatorOrder(), Qt::AscendingOrder);

        ASSERT_TRUE(list->ItemSortCustom(c.column, 0, c.compare)); // same column: toggles
        QStringList descending = c.ascending;
        // The mirror image is the right expectation only because the five values in each column
        // differ; equal rows would keep their order and not be reversed.
        std::reverse(descending.begin(), descending.end());
        EXPECT_EQ(column(c.column), descending) << c.column;
        EXPECT_FALSE(list->ItemSortGetLastOrder());
        EXPECT_EQ(list->ReportView()->header()->sortIndicatorOrder(), Qt::DescendingOrder);

        // Rows travel whole: name, size, date and item data stay together.
        for (int row = 0; row < list->GetItemCount(); ++row) {
            // Turns the item data back into the index in kLines. After the ascending name sort,
            // row 0 holds 101, so added is 1 and the row must be Alpha.doc.
            const int added = static_cast<int>(list->GetItemData(row)) - 100;
            // Both bounds are asserted because added indexes kLines below; a wrong value has to
            // end the test before that read.
            ASSERT_GE(added, 0);
            ASSERT_LT(added, 5);
            EXPECT_EQ(list->GetItemText(row, 0), QString::fromUtf8(kLines[added].name));
            EXPECT_EQ(list->GetItemText(row, 2), QString::fromUtf8(kLines[added].date));
        }
    }
}

TEST_F(SListViewTest, HeaderClicksToggleAndAnotherColumnStartsAscending)
{
    fill();
    QHeaderView* header = list->ReportView()->header();
    // Aims 10 pixels into the section, away from the edge where a press would resize it, and at
    // half the header's height. Section positions are viewport coordinates, so the click goes to
    // the viewport.
    const auto click = [&](int section) {
        const QPoint at(header->sectionViewportPosition(section) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // The first click on a column sorts it ascending and the next one on the same column reverses
    // it. The top row is enough to tell the two: Alpha.doc, then gamma.png.
    click(0);
    EXPECT_EQ(list->ItemSortGetLastColumn(), 0);
    EXPECT_TRUE(list->ItemSortGetLastOrder());
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("Alpha.doc"));
    click(0);
    EXPECT_FALSE(list->ItemSortGetLastOrder());
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("gamma.png"));
    click(1); // text comparison of the size column, as ItemSort does in the base
    EXPECT_EQ(list->ItemSortGetLastColumn(), 1);
    EXPECT_TRUE(list->ItemSortGetLastOrder());
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(SListViewTest, SortingRefusesBadColumnsAndRemembersOnAnEmptyList)
{
    // The accepted range ends at 31 and does not depend on the columns present: 32 and -1 are
    // refused without touching the history, while 31 sorts at the end of this test with only three
    // columns in the list.
    EXPECT_FALSE(list->ItemSort(32));
    EXPECT_FALSE(list->ItemSort(-1));
    EXPECT_EQ(list->ItemSortGetLastColumn(), -1);
    EXPECT_FALSE(list->ItemSort(2)); // empty: false, but remembered
    EXPECT_EQ(list->ItemSortGetLastColumn(), 2);
    EXPECT_TRUE(list->ItemSortGetLastOrder());
    // The false result does not mean the call had no effect: a repeat on the same column flips the
    // remembered order even without rows.
    EXPECT_FALSE(list->ItemSort(2));
    EXPECT_FALSE(list->ItemSortGetLastOrder());
    // Back to the state of a new list: no column, and ascending as the next order.
    list->ItemSortClearHistory();
    EXPECT_EQ(list->ItemSortGetLastColumn(), -1);
    EXPECT_TRUE(list->ItemSortGetLastOrder());
    fill();
    EXPECT_TRUE(list->ItemSort(31)); // an empty column sorts (all equal)
}

TEST_F(SListViewTest, SortKeepsSelectionOnItsRows)
{
    fill();
    list->SetSelectedItem(2); // gamma.png
    // A sort by name puts gamma.png at one end of the list in either direction, so it leaves row 2
    // and the checks have to look its row up by text.
    list->ItemSortCustom(0, 1, &SListView::Compare);
    EXPECT_EQ(list->GetItemText(list->GetSelectedItem(), 0), QStringLiteral("gamma.png"));
    EXPECT_EQ(list->GetItemText(list->SelectedItem(), 0), QStringLiteral("gamma.png"));
    // A count of one shows that old row 2 did not stay selected beside the moved row.
    EXPECT_EQ(selectedRows(*list).size(), 1u);
}

TEST_F(SListViewTest, LongTextsKeepTheirOrderWhenSorted)
{
    // Texts of 256 characters and more compare equal, so equal rows keep their order.
    const QString longZ = QStringLiteral("z") + QString(300, QLatin1Char('a'));
    // One character plus 255 makes exactly 256, the shortest length that the rule covers; longZ
    // has 301.
    const QString longA = QStringLiteral("a") + QString(255, QLatin1Char('a'));
    list->InsertItem(0, longZ);
    list->InsertItem(1, longA);
    // A real comparison would put longA first here, so the unchanged order shows that the two
    // count as equal and that the sort is stable.
    ASSERT_TRUE(list->ItemSortCustom(0, -1, &SListView::Compare));
    EXPECT_EQ(column(0), QStringList({longZ, longA}));
    // The other direction must keep the order too, so it cannot be made by reversing an ascending
    // result.
    ASSERT_TRUE(list->ItemSortCustom(0, 1, &SListView::Compare));
    EXPECT_EQ(column(0), QStringList({longZ, longA}));
    // Mixed with short texts every row stays in the list.
    list->InsertItem(2, QStringLiteral("b"));
    list->InsertItem(3, QStringLiteral("a"));
    ASSERT_TRUE(list->ItemSort(0));
    QStringList names = column(0);
    // Sorting the copy removes the row order from the check; what counts is that no row was lost
    // or doubled.
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("a"), longA, QStringLiteral("b"), longZ}));
}

TEST_F(SListViewTest, ReInsertItemMovesTheRowWithItsGroup)
{
    struct Case {
        // Passing 0 or 2 leaves the moved row in its own group 7; -1 takes it out of its group.
        int group;
        // Counted before the row is taken out: moving row 1 to 3 puts it in front of the old row
        // 3, so it ends up at row 2. Moving row 1 to 2 therefore changes nothing, and both 5 and
        // 99 mean the end of five rows.
        int newIndex;
        int oldIndex;
        QStringList order;
        int movedGroup;
    };
    const Case cases[] = {
        {0, 0, 3, {"delta", "beta.txt", "Alpha.doc", "gamma.png", "Epsilon.zip"}, 7},
        {2, 5, 1, {"beta.txt", "gamma.png", "delta", "Epsilon.zip", "Alpha.doc"}, 7},
        {0, 3, 1, {"beta.txt", "gamma.png", "Alpha.doc", "delta", "Epsilon.zip"}, 7},
        {0, 2, 1, {"beta.txt", "Alpha.doc", "gamma.png", "delta", "Epsilon.zip"}, 7},
        {-1, 0, 4, {"Epsilon.zip", "beta.txt", "Alpha.doc", "gamma.png", "delta"}, SListModel::NO_GROUP},
        {0, 99, 0, {"Alpha.doc", "gamma.png", "delta", "Epsilon.zip", "beta.txt"}, 7},
    };
    for (const Case& c : cases) {
        // Every case needs the same start; emptying the list also makes fill() count its item data
        // from 100 again.
        list->DeleteAllItems();
        fill();
        // The moved row gets group 7 and the others 1, so a mix-up shows. Neither group has a
        // heading here, so the rows are not gathered into runs and keep the positions given to
        // them.
        for (int row = 0; row < list->GetItemCount(); ++row)
            list->Model()->SetItemGroup(row, row == c.oldIndex ? 7 : 1);
        // Differs from the image 0 that fill() passes, so a row rebuilt with default values would
        // be noticed.
        list->Model()->SetItemImage(c.oldIndex, 4);
        const QString name = list->GetItemText(c.oldIndex, 0);
        const QString size = list->GetItemText(c.oldIndex, 1);
        const qintptr value = list->GetItemData(c.oldIndex);
        list->SetSelectedItem(c.oldIndex);

        list->ReInsertItem(c.group, c.newIndex, c.oldIndex);

        EXPECT_EQ(column(0), c.order) << c.newIndex << "<-" << c.oldIndex;
        // Finds the row by its label, since a large newIndex is limited to the end and is not the
        // final row number.
        const int at = list->FindLabelNoCase(name, -1);
        ASSERT_GE(at, 0);
        EXPECT_EQ(list->GetItemText(at, 1), size);
        EXPECT_EQ(list->GetItemData(at), value);
        EXPECT_EQ(list->Model()->GetItemImage(at), 4);
        EXPECT_EQ(list->GetItemGroup(at), c.movedGroup);
        EXPECT_EQ(list->GetSelectedItem(), at);
        for (int row = 0; row < list->GetItemCount(); ++row) {
            if (row != at) {
                EXPECT_EQ(list->GetItemGroup(row), 1);
            }
        }
    }
    // Equal indexes and a missing row change nothing.
    const QStringList before = column(0);
    list->ReInsertItem(0, 2, 2);
    list->ReInsertItem(0, 0, 9);
    EXPECT_EQ(column(0), before);
}

TEST_F(SListViewTest, FindLabelNoCaseSkipsTheGivenRow)
{
    fill();
    // A second label that matches beta.txt apart from case, so the search has another row to find
    // when row 0 is skipped.
    list->InsertItem(5, QStringLiteral("BETA.TXT"));
    // The second argument is the row to leave out, and -1 leaves out none. With row 0 skipped the
    // answer is 5; delta stands only in row 3, so skipping that row gives -1.
    EXPECT_EQ(list->FindLabelNoCase(QStringLiteral("Beta.txt"), -1), 0);
    EXPECT_EQ(list->FindLabelNoCase(QStringLiteral("Beta.txt"), 0), 5);
    EXPECT_EQ(list->FindLabelNoCase(QStringLiteral("delta"), 3), -1);
    EXPECT_EQ(list->FindLabelNoCase(QStringLiteral("nothing"), -1), -1);
}

TEST_F(SListViewTest, SelectedItemsAndTheSelectionHook)
{
    // The returned pointer and list are the same object: calls go through list, and the records
    // are read through the subclass type. The new list is empty, so fill() has to follow.
    auto* recording = replaceList<RecordingListView>();
    fill();
    QSignalSpy spy(list, &SListView::selectItemChanged);

    // Five rows make 0 to 4 valid; -1 and 5 are refused and leave nothing selected.
    EXPECT_FALSE(list->SetSelectedItem(-1));
    EXPECT_FALSE(list->SetSelectedItem(5));
    EXPECT_EQ(list->GetSelectedItem(), -1);
    EXPECT_EQ(list->SelectedItem(), -1);
    EXPECT_TRUE(list->SetSelectedItem(3));
    EXPECT_TRUE(list->SetSelectedItem(1)); // row 3 stays selected
    EXPECT_EQ(list->GetSelectedItem(), 3);
    EXPECT_EQ(list->SelectedItem(), 1);
    const std::vector<std::pair<int, int>> expected{{3, -1}, {1, 3}};
    EXPECT_EQ(recording->selectChanges, expected);
    EXPECT_EQ(spy.count(), 2);
    list->SetSelectedItem(1); // already the selected item: no report
    EXPECT_EQ(recording->selectChanges.size(), 2u);

    // A click selects the row under it and reports it.
    list->ReportView()->scrollToTop();
    // visualRect is in viewport coordinates, so the click below is sent to the viewport and not to
    // the view.
    const QRect cell = list->ReportView()->visualRect(list->Model()->index(4, 0));
    QTest::mouseClick(list->ReportView()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    // The previous item is 1, the latest one selected, although row 3 was still selected too.
    EXPECT_EQ(recording->selectChanges.back(), std::make_pair(4, 1));
    // A plain click replaces the selection, unlike SetSelectedItem, so rows 1 and 3 are gone.
    EXPECT_EQ(selectedRows(*list), std::set<int>{4});

    list->DeleteAllItems();
    EXPECT_EQ(list->SelectedItem(), -1);
    EXPECT_EQ(list->GetSelectedItem(), -1);
}

TEST_F(SListViewTest, LabelEditCommitWritesTheCell)
{
    auto* recording = replaceList<RecordingListView>();
    fill();
    EXPECT_FALSE(list->EditLabel(0, 0)); // editing is off
    list->SetLabelEditing(true);
    list->SetSelectedItem(2);
    QSignalSpy edited(list, &SListView::labelEdited);

    ASSERT_TRUE(list->EditLabel(2, 1));
    SListEdit* editor = list->Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("1.5 KB"));
    // The whole text starts out selected, so the typed keys below replace it and are not appended.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("1.5 KB"));
    EXPECT_EQ(editor->maxLength(), 256);
    // Over the cell, as wide as its text plus the margin; it grows with the text.
    const QRect cell = list->ReportView()->visualRect(list->Model()->index(2, 1));
    EXPECT_EQ(editor->geometry().topLeft(), cell.topLeft());
    // Measured with the editor's own font, so the expected width holds whatever font the platform
    // supplies.
    EXPECT_EQ(editor->width(), SListEdit::WidthForText(editor->fontMetrics().horizontalAdvance(QStringLiteral("1.5 KB"))));
    QTest::keyClicks(editor, QStringLiteral("a much longer replacement text"));
    EXPECT_EQ(editor->width(), SListEdit::WidthForText(editor->fontMetrics().horizontalAdvance(editor->text())));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // Enter commits through a queued call

    EXPECT_EQ(list->GetItemText(2, 1), QStringLiteral("a much longer replacement text"));
    // The list gives up its editor once the edit has ended, so the local pointer is not used
    // beyond this point.
    EXPECT_EQ(list->Editor(), nullptr);
    EXPECT_EQ(recording->begun, (std::vector<std::pair<int, int>>{{2, 1}}));
    ASSERT_EQ(recording->ended.size(), 1u);
    EXPECT_EQ(recording->ended[0], std::make_tuple(2, 1, QStringLiteral("a much longer replacement text")));
    EXPECT_TRUE(recording->cancelled.empty());
    EXPECT_EQ(edited.count(), 1);

    // A subclass that refuses the name keeps the old text.
    recording->keepOldText = true;
    ASSERT_TRUE(list->EditLabel(0, 0));
    QTest::keyClicks(list->Editor(), QStringLiteral("refused"));
    // The keypad's Enter has its own key code and must commit just as Return does above.
    QTest::keyClick(list->Editor(), Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("beta.txt"));
    // The hook was told of the refused text as well; only the write to the cell was left out.
    EXPECT_EQ(recording->ended.size(), 2u);
}

TEST_F(SListViewTest, LabelEditCancelKeepsTheCell)
{
    auto* recording = replaceList<RecordingListView>();
    fill();
    list->SetLabelEditing(true);
    QSignalSpy cancelled(list, &SListView::labelEditCanceled);

    ASSERT_TRUE(list->EditLabel(3, 0));
    QTest::keyClicks(list->Editor(), QStringLiteral("renamed"));
    // Escape ends the edit at once, so unlike Enter it needs no turn of the event loop before the
    // checks.
    QTest::keyClick(list->Editor(), Qt::Key_Escape);
    EXPECT_EQ(list->GetItemText(3, 0), QStringLiteral("delta"));
    EXPECT_EQ(list->Editor(), nullptr);
    EXPECT_TRUE(recording->ended.empty());
    EXPECT_EQ(recording->cancelled, (std::vector<std::pair<int, int>>{{3, 0}}));
    // The signal arrives although the recording hook does not call its base, so it has to be sent
    // outside that hook.
    EXPECT_EQ(cancelled.count(), 1);

    // EndLabelEdit(false) cancels too; (true) commits.
    ASSERT_TRUE(list->EditLabel(1, 1));
    list->Editor()->setText(QStringLiteral("x"));
    list->EndLabelEdit(false);
    EXPECT_EQ(list->GetItemText(1, 1), QStringLiteral("3 GB"));
    ASSERT_TRUE(list->EditLabel(1, 1));
    list->Editor()->setText(QStringLiteral("x"));
    list->EndLabelEdit(true);
    EXPECT_EQ(list->GetItemText(1, 1), QStringLiteral("x"));
    // Escape and EndLabelEdit(false) make two; the commit just before adds none.
    EXPECT_EQ(recording->cancelled.size(), 2u);
}

TEST_F(SListViewTest, ASecondClickOnTheSelectedRowEditsTheClickedCell)
{
    fill();
    list->SetLabelEditing(true);
    // The editor opens once the double-click time has passed; with no such time
    // it opens at the next turn of the event loop.
    const int saved = QApplication::doubleClickInterval();
    // This interval is shared by the whole application, so the old value must be put back.
    QApplication::setDoubleClickInterval(0);
    QWidget* viewport = list->ReportView()->viewport();
    const QRect size = list->ReportView()->visualRect(list->Model()->index(3, 1));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, size.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetSelectedItem(), 3);
    EXPECT_EQ(list->Editor(), nullptr); // the first click only selects
    // The row is already selected now, so this click starts the edit, which processEvents then
    // opens.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, size.center());
    QCoreApplication::processEvents();
    // Restored before the assertion, which would leave the test on failure and pass the zero
    // interval on to later tests.
    QApplication::setDoubleClickInterval(saved);
    ASSERT_NE(list->Editor(), nullptr);
    EXPECT_EQ(list->Editor()->selectedText(), QStringLiteral("1 TB"));
    EXPECT_EQ(list->Editor()->geometry().topLeft(), size.topLeft());
    list->Editor()->setText(QStringLiteral("2 TB"));
    QTest::keyClick(list->Editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetItemText(3, 1), QStringLiteral("2 TB"));
}

TEST_F(SListViewTest, F2EditsTheCurrentCellAndAModeSwitchCommits)
{
    fill();
    list->SetLabelEditing(true);
    list->SetSelectedItem(4);
    // Moves the current cell to the date column without touching the selection. F2 opens the
    // current cell, so this decides which text is edited.
    list->SelectionModel()->setCurrentIndex(list->Model()->index(4, 2), QItemSelectionModel::NoUpdate);
    QTest::keyClick(list->ReportView(), Qt::Key_F2);
    ASSERT_NE(list->Editor(), nullptr);
    list->Editor()->setText(QStringLiteral("2026/12/14 18:00:00"));
    // The switch ends the edit and stores the text before it returns, so no processEvents is
    // needed here.
    list->SetViewStyle(SListView::VIEW_LIST);
    EXPECT_EQ(list->Editor(), nullptr);
    EXPECT_EQ(list->GetItemText(4, 2), QStringLiteral("2026/12/14 18:00:00"));

    // The label modes edit labels only.
    EXPECT_FALSE(list->EditLabel(4, 1));
    ASSERT_TRUE(list->EditLabel(4, 0));
    list->Editor()->setText(QStringLiteral("epsilon-2.zip"));
    QTest::keyClick(list->Editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetItemText(4, 0), QStringLiteral("epsilon-2.zip"));
}

TEST_F(SListViewTest, ColumnsComeAndGoWithTheirCells)
{
    fill();
    EXPECT_EQ(list->ReportView()->header()->count(), 3);
    // Existing cells shift with their columns: the sizes move from column 1 to 2 and the new
    // column starts empty.
    list->InsertColumn(1, QStringLiteral("Type"), 120);
    EXPECT_EQ(list->GetColumnCount(), 3 + 1);
    EXPECT_EQ(list->ReportView()->header()->count(), 4);
    EXPECT_EQ(list->GetItemText(0, 1), QString());
    EXPECT_EQ(list->GetItemText(0, 2), QStringLiteral("2 MB"));
    EXPECT_EQ(list->GetColumnWidth(1), 120);
    ASSERT_TRUE(list->DeleteColumn(1));
    EXPECT_EQ(list->GetItemText(0, 1), QStringLiteral("2 MB"));
    // Three columns are left, numbered 0 to 2, so 3 is refused.
    EXPECT_FALSE(list->DeleteColumn(3));
    ASSERT_TRUE(list->DeleteColumn(2));
    ASSERT_TRUE(list->DeleteColumn(1));
    ASSERT_TRUE(list->DeleteColumn(0));
    // Without columns the labels stay, for the icon modes.
    EXPECT_EQ(list->GetColumnCount(), 0);
    // The model goes on reporting one column when the list has none; with zero columns the labels
    // would have no index to be shown through.
    EXPECT_EQ(list->Model()->columnCount(), 1);
    EXPECT_EQ(list->ReportView()->header()->count(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("beta.txt"));
    list->InsertColumn(0, QStringLiteral("Name"), 150);
    // The first real column takes over that remaining one and does not add a second.
    EXPECT_EQ(list->ReportView()->header()->count(), 1);
    EXPECT_EQ(list->Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_GE(list->GetColumnWidth(0), 150); // the last column fills the view
}

TEST_F(SListViewTest, ImagesAndRowIconsDecorateTheLabel)
{
    fill();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    // fill() gives its rows image 0, the only entry here, so each label gets an icon without
    // further calls.
    list->SetImageList({QIcon(red)});
    const QModelIndex label = list->Model()->index(0, 0);
    EXPECT_FALSE(list->Model()->data(label, Qt::DecorationRole).value<QIcon>().isNull());
    // Only the label column carries the icon.
    EXPECT_FALSE(list->Model()->data(list->Model()->index(0, 1), Qt::DecorationRole).isValid());
    list->Model()->SetItemImage(0, 5); // not in the list: no icon
    EXPECT_FALSE(list->Model()->data(label, Qt::DecorationRole).isValid());
    ASSERT_TRUE(list->SetItemIcon(0, QIcon(blue))); // a thumbnail wins over the image
    const QImage shown = list->Model()->data(label, Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::blue));
}

TEST_F(SListViewTest, CutRowsAreDimmedAndKeepTheirMarkWhenSorted)
{
    fill();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    list->SetImageList({QIcon(red)});
    SListModel* model = list->Model();
    for (int row = 0; row < model->GetItemCount(); ++row)
        model->SetItemImage(row, 0);
    // Sorting changes row numbers, so the label is kept to recognise the cut row later.
    const QString cutLabel = model->GetItemText(0, 0);
    ASSERT_TRUE(model->SetItemCut(0, true));
    EXPECT_FALSE(model->SetItemCut(model->GetItemCount(), true));

    const QImage dimmed = model->data(model->index(0, 0), Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    EXPECT_NE(dimmed.pixelColor(8, 8), QColor(Qt::red));
    // The changed text colour reaches the other columns too; an uncut row returns no colour and
    // leaves the choice to the view.
    EXPECT_TRUE(model->data(model->index(0, 1), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model->data(model->index(1, 0), Qt::ForegroundRole).isValid());
    const QImage plain = model->data(model->index(1, 0), Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    EXPECT_EQ(plain.pixelColor(8, 8), QColor(Qt::red));

    // The mark travels with its row.
    ASSERT_TRUE(list->ItemSortCustom(0, 1, &SListView::Compare));
    // Checks both directions at once: beta.txt is still marked and no other row has picked the
    // mark up.
    for (int row = 0; row < model->GetItemCount(); ++row)
        EXPECT_EQ(model->IsItemCut(row), model->GetItemText(row, 0) == cutLabel) << row;

    // beta.txt is not last in either sort direction, so this clears a row without a mark and still
    // returns true: the result says that the row exists, not that something changed.
    ASSERT_TRUE(model->SetItemCut(model->GetItemCount() - 1, false));
    for (int row = 0; row < model->GetItemCount(); ++row)
        model->SetItemCut(row, false);
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::ForegroundRole).isValid());
}

} // namespace

TEST_F(SListViewTest, GroupsStandUnderTheirHeadingsThroughInsertsSortsAndDeletes)
{
    EXPECT_EQ(list->InsertGroup(0, QStringLiteral("Disk")), 0);
    EXPECT_EQ(list->InsertGroup(1, QStringLiteral("Home pc")), 1);
    // A group number can be used once, and NO_GROUP cannot have a heading; both attempts return -1
    // and add nothing.
    EXPECT_EQ(list->InsertGroup(1, QStringLiteral("again")), -1);
    EXPECT_EQ(list->InsertGroup(SListModel::NO_GROUP, QStringLiteral("none")), -1);
    // Rows go into their group's run whatever index they are given.
    list->InsertItem(99, QStringLiteral("pc-b"), 0, 11, 1);
    // The index is limited to the group's run: 0 means its first row, ahead of pc-b, and 99 its
    // end.
    list->InsertItem(0, QStringLiteral("pc-a"), 0, 12, 1);
    list->InsertItem(99, QStringLiteral("disk-b"), 0, 21, 0);
    list->InsertItem(99, QStringLiteral("disk-a"), 0, 22, 0);
    list->InsertItem(99, QStringLiteral("loose"), 0, 31);
    // Rows without a group stand above the first heading, so loose lands on top although it was
    // given index 99.
    EXPECT_EQ(column(0), (QStringList{"loose", "Disk", "disk-b", "disk-a", "Home pc", "pc-a", "pc-b"}));
    const SListModel* model = list->Model();
    // A run starts just after its heading and its end is one past the last row: group 0 has its
    // heading at 1 and covers rows 2 and 3, group 1 has its heading at 4 and covers rows 5 and 6.
    EXPECT_EQ(model->GroupHeadingRow(0), 1);
    EXPECT_EQ(model->GroupBegin(1), 5);
    EXPECT_EQ(model->GroupEnd(1), 7);
    EXPECT_EQ(model->GroupEnd(0), 4);
    EXPECT_EQ(model->GetGroupHeader(1), QStringLiteral("Home pc"));
    EXPECT_EQ(model->GroupHeadingRow(5), -1);

    // Headings span the details view, are left out of the icon modes and are no items.
    const int heading = model->GroupHeadingRow(1);
    EXPECT_TRUE(list->ReportView()->isFirstColumnSpanned(heading, QModelIndex()));
    EXPECT_TRUE(list->IconView()->isRowHidden(heading));
    EXPECT_FALSE(list->SetSelectedItem(heading));
    EXPECT_EQ(list->GetSelectedItem(), -1);
    // The text matches a heading apart from case, so -1 shows that headings are not searched.
    EXPECT_EQ(list->FindLabelNoCase(QStringLiteral("home PC"), -1), -1);
    EXPECT_FALSE(list->DeleteItem(heading));

    // Sorting orders each group below its heading; the comparison sees one group at a time.
    ASSERT_TRUE(list->ItemSortCustom(0, -1, [](int a, int b, const SListSortContext& context) {
        // A heading or a row from another group must not reach the comparison, since a swap
        // between groups would break the runs.
        EXPECT_EQ(context.view->GetItemGroup(a), context.view->GetItemGroup(b));
        EXPECT_FALSE(context.view->IsGroupHeading(a) || context.view->IsGroupHeading(b));
        return SListView::Compare(a, b, context);
    }));
    EXPECT_EQ(column(0), (QStringList{"loose", "Disk", "disk-a", "disk-b", "Home pc", "pc-a", "pc-b"}));
    // Same column again, so the order turns to descending. Only the rows inside each run are
    // reversed; Disk stays above Home pc.
    list->ItemSort(0);
    EXPECT_EQ(column(0), (QStringList{"loose", "Disk", "disk-b", "disk-a", "Home pc", "pc-b", "pc-a"}));
    // Spanning is kept by the view and not by the model, so it has to hold again after rows were
    // reordered.
    EXPECT_TRUE(list->ReportView()->isFirstColumnSpanned(model->GroupHeadingRow(1), QModelIndex()));

    // A row changes group at the end of its new run; moves stay inside the run.
    list->Model()->SetItemGroup(6, 0);
    EXPECT_EQ(column(0), (QStringList{"loose", "Disk", "disk-b", "disk-a", "pc-a", "Home pc", "pc-b"}));
    // pc-b is alone in its run, so target 0 is limited to row 6 where it already stands; the move
    // succeeds without changing anything.
    EXPECT_TRUE(list->Model()->MoveItem(6, 0));
    EXPECT_EQ(column(0), (QStringList{"loose", "Disk", "disk-b", "disk-a", "pc-a", "Home pc", "pc-b"}));
    // Removes disk-b, so the second heading moves up from 5 to 4.
    EXPECT_TRUE(list->DeleteItem(2));
    EXPECT_EQ(model->GroupHeadingRow(1), 4);

    // Deleting every row keeps the headings; removing the groups leaves plain rows.
    list->DeleteAllItems();
    EXPECT_EQ(column(0), (QStringList{"Disk", "Home pc"}));
    list->InsertItem(0, QStringLiteral("x"), 0, 1, 1);
    EXPECT_TRUE(list->ReportView()->isFirstColumnSpanned(model->GroupHeadingRow(0), QModelIndex()));
    list->RemoveAllGroups();
    EXPECT_EQ(column(0), (QStringList{"x"}));
    EXPECT_EQ(model->GetGroupCount(), 0);

    // Rows given a group before its heading exists move below it.
    list->InsertItem(0, QStringLiteral("y"), 0, 2, 4);
    // y was inserted above x with no heading for group 4; adding the heading moves y below it and
    // leaves x on top.
    list->InsertGroup(4, QStringLiteral("Later"));
    EXPECT_EQ(column(0), (QStringList{"x", "Later", "y"}));
}

// A shown top-level list destroyed while its details view still has a layout
// pending: closing the window lays the rows out once more, and nothing of that
// may reach the list once its own destructor has begun (the sanitizers catch a
// call into a half-destroyed list).
TEST(SListViewLifetime, ATopLevelListDestroyedWithALayoutPendingIsNeverCalledBack)
{
    // There are no expectations in the loop: a round passes if it neither crashes nor makes a
    // sanitizer report an error.
    for (int round = 0; round < 50; ++round) {
        auto list = std::make_unique<SListView>();
        list->resize(480, 300);
        list->InsertColumn(0, QStringLiteral("Name"), 120);
        list->InsertColumn(1, QStringLiteral("Type"), 40);
        list->show();
        for (int row = 0; row < 20; ++row) {
            list->InsertItem(row, QStringLiteral("file %1.txt").arg(row));
            // Far wider than the 40 pixel column, so fitting the column below really changes the
            // layout.
            list->SetItemText(row, 1, QStringLiteral("A rather long type name %1").arg(row));
        }
        list->FitColumnToContents(1);
        // A row added after the fit gives the visible view new layout work, and the loop never
        // runs events that could finish it.
        list->InsertItem(20, QStringLiteral("last.txt"));
        // The list has no parent, so this destroys it on the spot, while its window is still
        // shown.
        list.reset();
    }
}
