/*
 * Builds the common page of a list and four buttons and keeps the button states in step with the
 * selection. Signals are forwarded to virtual methods, so a derived page only supplies the texts,
 * the button actions and the load job. A derived constructor has to call StartLoad itself once it
 * is ready. The controls go off before a load and come back through EnableControls, which works
 * out each state afresh from the rows.
 */
#include "app/dialogs/DlgPropertyList.h"

#include "app/dialogs/DlgFileProperty.h"
#include "app/explorer/ExplorerText.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CDlgPropertyList::CDlgPropertyList(CDlgFileProperty* owner) : CDlgPropertyChildlen(owner), m_item(owner)
{
    m_subTitle = MakeSubTitle(QString());
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setUniformRowHeights(true);
    m_list->setMinimumHeight(200);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { EnableControls(true); });
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    auto* buttons = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = new QPushButton(this);
        // Filled column by column: buttons 1 and 2 go on the left, 3 and 4 on the right. The
        // third, with i = 2, lands in row 0, column 1.
        buttons->addWidget(m_buttons[i], i % 2, i / 2);
    }
    m_buttons[2]->setEnabled(false);
    connect(m_buttons[0], &QPushButton::clicked, this, [this] { OnButton1(); });
    connect(m_buttons[1], &QPushButton::clicked, this, [this] {
        // An empty selection returns before the controls go off, so they are not left disabled
        // with no action started.
        const QList<int> rows = SelectedRows();
        if (rows.isEmpty())
            return;
        // Disabled before the action runs, so a second click cannot start it again while it is
        // under way.
        EnableControls(false);
        OnButton2(rows.first());
    });
    connect(m_buttons[2], &QPushButton::clicked, this, [this] {
        EnableControls(false);
        OnButton3();
    });
    connect(m_buttons[3], &QPushButton::clicked, this, [this] {
        EnableControls(false);
        OnButton4();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_subTitle);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
}

void CDlgPropertyList::SetSubTitle(const QString& text)
{
    m_subTitle->setText(text.trimmed());
}

void CDlgPropertyList::SetButtonTexts(int one, int two, int three, int four)
{
    const int ids[4] = {one, two, three, four};
    for (int i = 0; i < 4; ++i)
        m_buttons[i]->setText(ExplorerText::Format(ids[i]));
}

QList<int> CDlgPropertyList::SelectedRows() const
{
    QList<int> rows;
    // Going through the rows in order makes the indexes ascending, whatever order they were
    // selected in.
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        if (m_list->topLevelItem(row)->isSelected())
            rows << row;
    return rows;
}

void CDlgPropertyList::EnableControls(bool enable)
{
    const int selected = static_cast<int>(SelectedRows().size());
    m_buttons[0]->setEnabled(enable && selected == 1);
    m_buttons[1]->setEnabled(enable && selected == 1);
    m_buttons[2]->setEnabled(enable && selected >= 1);
    m_buttons[3]->setEnabled(enable && m_list->topLevelItemCount() > 0);
    m_list->setEnabled(enable);
}

void CDlgPropertyList::StartLoad()
{
    m_list->clear();
    EnableControls(false);
    // LoadJob itself runs right here, after the list is emptied, and may reset the page's own
    // data; only the job it returns goes to the loader.
    StartLoader(LoadJob());
}
