#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

#include <QList>

class CDlgFileProperty;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The base of the two list pages of a file's properties: a report list with four
// buttons under it (two for one selected row, one for the selection, one for
// every row), loaded by the page's loader.
class CDlgPropertyList : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertyList(CDlgFileProperty* owner);

    // Enabling: buttons 1 and 2 for exactly one selected row, 3 for one or more,
    // 4 when the list has rows; disabling: all, and the list.
    void EnableControls(bool enable) override;
    // Empties the list and loads it again.
    void StartLoad() override;

    QTreeWidget* List() const { return m_list; }
    QPushButton* Button(int number) const { return number >= 1 && number <= 4 ? m_buttons[number - 1] : nullptr; }
    // The selected rows' indexes (their order in the list).
    QList<int> SelectedRows() const;

protected:
    virtual void OnButton1() {}
    virtual void OnButton2(int) {}
    virtual void OnButton3() {}
    virtual void OnButton4() {}
    virtual void SortByColumn(int) {}
    // The loader's job of the page (StartLoad runs it).
    virtual Job LoadJob() = 0;
    void SetSubTitle(const QString& text);
    void SetButtonTexts(int one, int two, int three, int four);

    CDlgFileProperty* m_item;
    QTreeWidget* m_list = nullptr;

private:
    QLabel* m_subTitle = nullptr;
    QPushButton* m_buttons[4] = {};
};
