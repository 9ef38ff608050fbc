/*
 * Lets the user pick how many versions the service keeps, after reading the current number from it
 * in the background. The combo index is itself the count, so the index, m_loaded and the value
 * handed to Apply are the same number. StartLoad disables the box and only a successful answer
 * enables it again; while it is disabled IsModified is false, so an unread setting never counts as
 * changed.
 */
#include "app/dialogs/DlgPropertyHistory.h"

#include "app/dialogs/DlgNodeProperty.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <stop_token>

CDlgPropertyHistory::CDlgPropertyHistory(CDlgNodeProperty* owner) : CDlgPropertyChildlen(owner), m_node(owner)
{
    const QString name = ExplorerText::Format(1054);
    auto* text = new QLabel(ExplorerText::Format(1076), this);
    text->setWordWrap(true);
    m_count = new QComboBox(this);
    m_count->addItem(ExplorerText::Format(1066));
    for (int count = 1; count <= 10; ++count)
        m_count->addItem(QString::number(count));
    m_count->setEnabled(false);
    connect(m_count, &QComboBox::currentIndexChanged, this, [this] { UpdateApplyState(); });
    QLabel* label = MakeRowLabel(name);
    label->setBuddy(m_count);
    auto* note = new QLabel(ExplorerText::Format(1078), this);
    note->setWordWrap(true);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_count);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSubTitle(ExplorerText::Format(1051, {name})));
    layout->addWidget(text);
    layout->addLayout(row);
    layout->addWidget(note);
    layout->addStretch(1);
    StartLoad();
}

bool CDlgPropertyHistory::IsModified() const
{
    return m_count->isEnabled() && m_count->currentIndex() != m_loaded;
}

void CDlgPropertyHistory::StartLoad()
{
    // The choice on show serves as the loaded one until the service answers; an index of -1,
    // meaning no selection, becomes 0.
    m_loaded = std::max(0, m_count->currentIndex());
    m_count->setEnabled(false);
    const std::shared_ptr<const CTvnNode> node = NodeCopy();
    StartLoader([this, node](const platform::StopToken& stop) -> Deliver {
        CTvnFileSystemService service;
        // Declared after the service so that it is gone first, and a late stop cannot reach a
        // destroyed service.
        const std::stop_callback abort(stop.stopToken(), [&service] { service.Abort(); });
        int count = 0;
        if (service._CONFIG_GET_HISTORY_NUM(QStringLiteral("/"), count, node.get()) != 200)
            return {}; // the box stays disabled
        return [this, count] {
            // Bounded to the indexes the box has: 25 gives 10 and -1 gives 0.
            m_loaded = ShownCount(count);
            // Without the blocker the connected signal would call UpdateApplyState while the box
            // is still disabled; it is called once below, when index and enabled state are both
            // set.
            const QSignalBlocker quiet(m_count);
            m_count->setCurrentIndex(m_loaded);
            m_count->setEnabled(true);
            UpdateApplyState();
        };
    });
}

bool CDlgPropertyHistory::Apply()
{
    return m_node->ApplyHistoryLimit(m_count->currentIndex());
}
