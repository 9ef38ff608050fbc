/*
 * Offers two sync modes in a combo box and passes the chosen index to the owner dialog. The index
 * is derived from the node by comparing its sync root with its root directory, directly and
 * without a loader. m_loaded keeps the index last read, and the page counts as modified while the
 * box differs from it.
 */
#include "app/dialogs/DlgPropertySync.h"

#include "app/dialogs/DlgNodeProperty.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnNode.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

CDlgPropertySync::CDlgPropertySync(CDlgNodeProperty* owner) : CDlgPropertyChildlen(owner), m_node(owner)
{
    const QString title = ExplorerText::Format(1051, {ExplorerText::Format(1083)});
    auto* about = new QLabel(ExplorerText::Format(1116), this);
    about->setWordWrap(true);
    auto* choices = new QLabel(ExplorerText::Format(1117), this);
    choices->setWordWrap(true);
    m_mode = new QComboBox(this);
    m_mode->addItem(ExplorerText::Format(1114));
    m_mode->addItem(ExplorerText::Format(1115));
    // Connected after the items are added, because the first addItem moves the index from -1 to 0
    // and would already send the signal.
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { UpdateApplyState(); });
    QLabel* label = MakeRowLabel(title.trimmed());
    label->setBuddy(m_mode);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_mode, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSubTitle(title));
    layout->addWidget(about);
    layout->addLayout(row);
    layout->addWidget(choices);
    layout->addStretch(1);
    // Stored before the box is set, so a signal from setCurrentIndex finds the two equal and the
    // page unmodified.
    m_loaded = choiceOfNode();
    m_mode->setCurrentIndex(m_loaded);
}

int CDlgPropertySync::choiceOfNode() const
{
    const CTvnNode& node = *m_node->Node();
    // With both directories at "/" this gives 0; with the sync root at "/a/" and the root at "/"
    // it gives 1.
    return node.GetSyncRootDir() == node.GetRootDir() ? 0 : 1;
}

bool CDlgPropertySync::IsModified() const
{
    return m_mode->currentIndex() != m_loaded;
}

void CDlgPropertySync::StartLoad()
{
    m_loaded = choiceOfNode();
    // Blocked so that UpdateApplyState runs exactly once, by the call below, even when the index
    // stays the same and no signal would come.
    const QSignalBlocker quiet(m_mode);
    m_mode->setCurrentIndex(m_loaded);
    UpdateApplyState();
}

bool CDlgPropertySync::Apply()
{
    return m_node->ApplySyncMode(m_mode->currentIndex());
}
