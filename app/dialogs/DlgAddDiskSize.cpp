/*
 * Sorts the service's plans around the node's current size, shows them in two lists and leads the
 * user through two presses of OK. Arrange does the sorting without widgets, and the rows carry the
 * plan's index in the provider's list, which is how a selected row leads back to its plan. The
 * first OK stores the plan's code and turns the dialog into its confirmation, the second ends it.
 * The provider is read in the constructor and again at the first OK, so it must live at least
 * until then.
 */
#include "app/dialogs/DlgAddDiskSize.h"

#include "app/dialogs/DialogLook.h"
#include "app/dialogs/PlansListCtrl.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnProviders.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CDlgAddDiskSize::CDlgAddDiskSize(const CTvnPlanProvider* plans, const QString& login, quint64 currentSize,
                                 QWidget* parent)
    : CDlgModalNativeDialog(parent), m_plans(plans)
{
    setWindowTitle(ExplorerText::Format(1055, {login}));
    setWindowIcon(DialogLook::DiskIcon());
    setStyleSheet(QStringLiteral("CDlgAddDiskSize { background: white; }"
                                 "QLabel#header { background: rgb(239,239,239); padding: 3px; }"));
    m_header = new QLabel(ExplorerText::Format(1077).trimmed(), this);
    m_header->setObjectName(QStringLiteral("header"));
    m_currentLabel = new QLabel(ExplorerText::Format(1067), this);
    m_current = new CPlansListCtrl(this);
    // Shown, not chosen from.
    m_current->setFocusPolicy(Qt::NoFocus);
    m_current->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_newLabel = new QLabel(ExplorerText::Format(1068), this);
    m_newLabel->setWordWrap(true);
    m_offered = new CPlansListCtrl(this);

    // Without a provider the current row shows the bare size with index -1, and both the offered
    // list and the note stay empty. The new-plan label then becomes blank and OK stays disabled.
    const Arrangement arrangement = plans ? Arrange(*plans, currentSize) : Arrangement{{SizeText(currentSize), {}, -1}, {}, {}};
    m_current->AddRow(arrangement.current.size, arrangement.current.price, arrangement.current.plan);
    // One row plus the frame on both sides and a small margin, so the single row shows without
    // scrolling.
    m_current->setFixedHeight(m_current->RowHeight() + 2 * m_current->frameWidth() + 4);
    for (const Row& row : arrangement.offered)
        m_offered->AddRow(row.size, row.price, row.plan);
    if (arrangement.offered.empty()) {
        m_newLabel->setText(arrangement.note);
        m_offered->hide();
    } else {
        m_offered->setFixedHeight(static_cast<int>(arrangement.offered.size()) * m_offered->RowHeight() +
                                  2 * m_offered->frameWidth() + 4);
    }
    m_newLabel->setBuddy(m_offered);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(ExplorerText::Format(1072), QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    buttons->addButton(ExplorerText::Format(352), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgAddDiskSize::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgAddDiskSize::reject);
    connect(m_offered, &QListWidget::itemSelectionChanged, this, &CDlgAddDiskSize::updateOk);
    // Nothing is selected yet, so this first call sets the state of OK before a selection signal
    // arrives.
    updateOk();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(m_header);
    layout->addSpacing(10);
    layout->addWidget(m_currentLabel);
    layout->addWidget(m_current);
    layout->addSpacing(10);
    layout->addWidget(m_newLabel);
    layout->addWidget(m_offered);
    layout->addSpacing(10);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(360);
    if (m_offered->count() > 0)
        m_offered->setFocus();
}

CDlgAddDiskSize::~CDlgAddDiskSize() = default;

QString CDlgAddDiskSize::SizeText(quint64 bytes)
{
    // The shift divides by 2^30 and drops the remainder: 107374182400 bytes give "100GB", and one
    // and a half GiB give "1GB".
    return QStringLiteral("%1GB").arg(bytes >> 30);
}

CDlgAddDiskSize::Arrangement CDlgAddDiskSize::Arrange(const CTvnPlanProvider& plans, quint64 currentSize)
{
    Arrangement arrangement;
    bool currentFound = false;
    // With plans of 50, 100 and 200 GiB and a current size of 100 GiB, the first is skipped, the
    // second becomes the current row with index 1 and the third is offered with index 2. The index
    // counts skipped plans too, so it stays valid for GetPlanAt. If two plans have exactly the
    // current size, the later one fills the current row.
    for (int i = 0; i < plans.GetPlanCount(); ++i) {
        const CTvnPlan* plan = plans.GetPlanAt(i);
        if (plan->getSize() < currentSize)
            continue;
        const Row row{SizeText(plan->getSize()), plan->getPriceInfo(), i};
        if (plan->getSize() == currentSize) {
            arrangement.current = row;
            currentFound = true;
        } else {
            arrangement.offered.push_back(row);
        }
    }
    // A size that matches no plan to the byte still gets a row, without a price and with index -1.
    if (!currentFound)
        arrangement.current = Row{SizeText(currentSize), QString(), -1};
    if (arrangement.offered.empty())
        arrangement.note = plans.GetInfoMsg().isEmpty() ? ExplorerText::Format(1064) : plans.GetInfoMsg();
    return arrangement;
}

void CDlgAddDiskSize::updateOk()
{
    m_ok->setEnabled(!m_offered->selectedItems().isEmpty());
}

void CDlgAddDiskSize::accept()
{
    // Second OK: the code was stored at the first one, so nothing is read from the lists or the
    // provider again.
    if (m_confirming) {
        done(IDOK);
        return;
    }
    const QList<QListWidgetItem*> selected = m_offered->selectedItems();
    // OK is disabled without a selection, but accept is a public slot and can be called directly.
    if (selected.isEmpty())
        return;
    const int row = m_offered->row(selected.first());
    const int plan = m_offered->PlanIndex(row);
    const CTvnPlan* chosen = m_plans ? m_plans->GetPlanAt(plan) : nullptr;
    if (!chosen)
        return;
    // The second step: the chosen plan stands where the current one stood.
    m_header->setText(ExplorerText::Format(1065).trimmed());
    m_currentLabel->setText(ExplorerText::Format(1068));
    m_current->SetRow(0, m_offered->SizeText(row), m_offered->PriceText(row), plan);
    m_current->item(0)->setSelected(true);
    m_newLabel->setText(ExplorerText::Format(1079));
    // Hiding the list keeps its selection, so OK stays enabled for the second press.
    m_offered->hide();
    m_ok->setText(ExplorerText::Format(1073));
    // Set before the purchase is confirmed and not cleared by Cancel, so a caller may use
    // GetPlanCode only after IDOK.
    m_planCode = chosen->getCode();
    m_confirming = true;
    m_ok->setFocus();
}
