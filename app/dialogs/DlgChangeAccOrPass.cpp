#include "app/dialogs/DlgChangeAccOrPass.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"
#include "platform/WindowMessage.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

CDlgChangeAccOrPass::CDlgChangeAccOrPass(CTvnNode* node, QWidget* parent, int mode, QObject* mainWindow)
    : CDlgModalNativeDialog(parent), m_node(node), m_mode(mode), m_mainWindow(mainWindow)
{
    const QString login = m_node ? m_node->GetLogin() : QString();
    setWindowTitle(ExplorerText::Format(1089, {login}));
    setStyleSheet(QStringLiteral("CDlgChangeAccOrPass { background: white; }"
                                 "QLabel#header, QLabel#link { background: rgb(239,239,239); padding: 3px; }"
                                 "QLabel[row=\"true\"] { background: rgb(215,238,242); padding: 3px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* header = new QLabel(ExplorerText::Format(1118).trimmed(), this);
    header->setObjectName(QStringLiteral("header"));
    layout->addWidget(header);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    const int labels[3] = {1130, 1119, 354};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(ExplorerText::Format(labels[i]), this);
        label->setProperty("row", true);
        label->setMinimumWidth(100);
        m_inputs[i] = new QLineEdit(this);
        m_inputs[i]->setMinimumWidth(150);
        // The account name is plain; the passwords are masked.
        if (i > 0)
            m_inputs[i]->setEchoMode(QLineEdit::Password);
        form->addRow(label, m_inputs[i]);
    }
    layout->addLayout(form);

    if (CTvnShellSettings(true).GetEnablePasswordReset()) {
        m_link = new QLabel(ExplorerText::Format(1129), this);
        m_link->setObjectName(QStringLiteral("link"));
        m_link->setCursor(Qt::PointingHandCursor);
        m_link->installEventFilter(this);
        layout->addWidget(m_link);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgChangeAccOrPass::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgChangeAccOrPass::reject);
    layout->addWidget(buttons);
}

CDlgChangeAccOrPass::~CDlgChangeAccOrPass() = default;

QLineEdit* CDlgChangeAccOrPass::Input(int row) const
{
    return row >= 0 && row < 3 ? m_inputs[row] : nullptr;
}

bool CDlgChangeAccOrPass::FailsBlankCheck(const QString& text)
{
    return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
}

CDlgChangeAccOrPass::Check CDlgChangeAccOrPass::Validate(int mode, const QString& first, const QString& second,
                                                         const QString& third)
{
    Q_UNUSED(mode);
    if (!first.isEmpty() && FailsBlankCheck(first))
        return {204};
    if ((!second.isEmpty() && FailsBlankCheck(second)) || (!third.isEmpty() && FailsBlankCheck(third)))
        return {212};
    if (second != third)
        return {975};
    if (second.isEmpty())
        return {977};
    if (second.size() < 6 || second.size() > 16)
        return {1012};
    return {};
}

void CDlgChangeAccOrPass::showRule(int textId)
{
    if (m_sink) {
        m_sink(textId, windowTitle());
        return;
    }
    QMessageBox::critical(this, windowTitle(), ExplorerText::Format(textId));
}

void CDlgChangeAccOrPass::accept()
{
    const QString first = m_inputs[0]->text();
    const QString second = m_inputs[1]->text();
    const QString third = m_inputs[2]->text();
    const Check check = Validate(m_mode, first, second, third);
    if (check.textId) {
        showRule(check.textId);
        return;
    }
    m_password = second;
    m_accountName = first.isEmpty() && m_node ? m_node->GetLogin() : first;
    done(IDOK);
}

bool CDlgChangeAccOrPass::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_link->rect().contains(mouse->position().toPoint()) && m_mainWindow)
            platform::postCommand(m_mainWindow, ID_RESET_PASSWORD);
        return true;
    }
    if (watched == m_link && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        QFont font = m_link->font();
        font.setUnderline(event->type() == QEvent::Enter);
        m_link->setFont(font);
        m_link->setStyleSheet(event->type() == QEvent::Enter ? QStringLiteral("color: blue;") : QString());
    }
    return CDlgModalNativeDialog::eventFilter(watched, event);
}
