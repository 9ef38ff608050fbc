/*
 * Runs one dialog with three input rows in four modes, where the mode decides the labels, the
 * masking, the rules and the meaning of the results. LayoutOf, Validate and Results are static and
 * work on plain values; the constructor and accept connect them to the widgets. On OK the three
 * texts go through Validate: a broken rule is shown and the dialog stays open, otherwise Results
 * picks the password and account name and the dialog ends with IDOK. The three switch on the same
 * mode, so a new mode has to be added to them together.
 */
#include "app/dialogs/DlgChangeAccOrPass.h"

#include "app/dialogs/DialogLook.h"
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
#include <QRegularExpression>
#include <QVBoxLayout>

// A mode outside 0 to 3 becomes MODE_RELOGIN, so the rest of the class can rely on a known mode. A
// null node is accepted and stands for an empty login and an empty stored password.
CDlgChangeAccOrPass::CDlgChangeAccOrPass(CTvnNode* node, QWidget* parent, int mode, QObject* mainWindow)
    : CDlgModalNativeDialog(parent), m_node(node), m_mode(mode < MODE_PASSWORD || mode > MODE_CONFIRM ? MODE_RELOGIN : mode),
      m_mainWindow(mainWindow)
{
    const Layout look = LayoutOf(m_mode);
    const QString login = m_node ? m_node->GetLogin() : QString();
    setWindowTitle(ExplorerText::Format(look.caption, {login}));
    setWindowIcon(DialogLook::DiskIcon());
    setStyleSheet(QStringLiteral("CDlgChangeAccOrPass { background: white; }"
                                 "QLabel#header, QLabel#link { background: rgb(239,239,239); padding: 3px; }"
                                 "QLabel[row=\"true\"] { background: rgb(215,238,242); padding: 3px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* header = new QLabel(ExplorerText::Format(look.header).trimmed(), this);
    header->setObjectName(QStringLiteral("header"));
    layout->addWidget(header);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    // The three inputs exist in every mode, because accept reads them without a check for null.
    for (int i = 0; i < 3; ++i) {
        m_inputs[i] = new QLineEdit(this);
        m_inputs[i]->setMinimumWidth(150);
        if (look.masked[i])
            m_inputs[i]->setEchoMode(QLineEdit::Password);
        // Hidden rows take no room; their inputs stay empty.
        if (!look.labels[i]) {
            m_inputs[i]->hide();
            continue;
        }
        auto* label = new QLabel(ExplorerText::Format(look.labels[i]), this);
        label->setProperty("row", true);
        label->setMinimumWidth(100);
        label->setBuddy(m_inputs[i]);
        form->addRow(label, m_inputs[i]);
    }
    layout->addLayout(form);

    // Without this setting no link is created: ResetLink() returns null and the event filter has
    // nothing to watch.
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CDlgChangeAccOrPass::~CDlgChangeAccOrPass() = default;

QLineEdit* CDlgChangeAccOrPass::Input(int row) const
{
    return row >= 0 && row < 3 ? m_inputs[row] : nullptr;
}

// The values stand in the order of Layout's fields: header, three labels, caption, three masks.
// The label 0 hides a row, so MODE_CONFIRM shows just the first one.
CDlgChangeAccOrPass::Layout CDlgChangeAccOrPass::LayoutOf(int mode)
{
    switch (mode) {
    case MODE_PASSWORD:
        return {1075, {1128, 1063, 354}, 1053, {true, true, true}};
    case MODE_ACCOUNT_NAME:
        return {1127, {1128, 1126, 356}, 1125, {true, false, false}};
    case MODE_CONFIRM:
        return {1084, {1128, 0, 0}, 808, {true, true, true}};
    default:
        return {1118, {1130, 1119, 354}, 1089, {false, true, true}};
    }
}

bool CDlgChangeAccOrPass::FailsBlankCheck(const QString& text)
{
    // " abc" and "abc " fail, "a b" and the empty text pass. The test for empty comes first
    // because front() and back() need at least one character.
    return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
}

// Returns the first broken rule, so the order of the checks decides which message the user sees.
// The first row is the account name in MODE_RELOGIN and the node's present password in the other
// modes; the second and third rows are the new value and its repetition.
CDlgChangeAccOrPass::Check CDlgChangeAccOrPass::Validate(int mode, const QString& storedPassword,
                                                         const QString& first, const QString& second,
                                                         const QString& third)
{
    const bool accountName = mode == MODE_ACCOUNT_NAME;
    // Text 204 goes with a row that holds an account name, 212 with one that holds a password.
    // Inputs of hidden rows are empty and pass.
    if (FailsBlankCheck(first))
        return {mode == MODE_RELOGIN ? 204 : 212};
    if (FailsBlankCheck(second) || FailsBlankCheck(third))
        return {accountName ? 204 : 212};
    if (mode != MODE_RELOGIN && first != storedPassword)
        return {1111};
    // The confirmation is complete once the stored password matches; the rules below concern rows
    // it does not show.
    if (mode == MODE_CONFIRM)
        return {};
    // Comparing first means that one filled and one empty row count as different; the test for
    // empty below then covers both rows at once.
    if (second != third)
        return {accountName ? 1010 : 975};
    if (second.isEmpty())
        return {accountName ? 1011 : 977};
    if (accountName) {
        static const QRegularExpression mail(QStringLiteral("^[^@]+@[^@]+\\.[^@]+$"));
        if (!mail.match(second).hasMatch())
            return {1013};
    } else if (second.size() < 6 || second.size() > 16) {
        // Passwords of 6 to 16 characters pass, both ends included; 5 or 17 are refused. This
        // holds for MODE_RELOGIN as well as for a new password.
        return {1012};
    }
    return {};
}

std::pair<QString, QString> CDlgChangeAccOrPass::Results(int mode, const QString& first, const QString& second,
                                                         const QString& nodeLogin)
{
    // The pair is (password, account name), and an empty text means that the mode does not set
    // that value. MODE_CONFIRM hands back two empty texts, so there IDOK itself is the answer.
    switch (mode) {
    case MODE_PASSWORD:
        return {second, QString()};
    case MODE_ACCOUNT_NAME:
        return {QString(), second};
    case MODE_RELOGIN:
        return {second, first.isEmpty() ? nodeLogin : first};
    default:
        return {};
    }
}

// Shows the message through the sink if one is set, otherwise in a box that blocks until it is
// answered. The return value is IDCANCEL if the user gave up, otherwise IDOK.
int CDlgChangeAccOrPass::showRule(int textId)
{
    const bool okCancel = m_mode == MODE_CONFIRM;
    if (m_sink)
        return m_sink(textId, windowTitle(), okCancel);
    const QMessageBox::StandardButton answer =
        QMessageBox::critical(this, windowTitle(), ExplorerText::Format(textId),
                              okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    return answer == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

void CDlgChangeAccOrPass::accept()
{
    const QString first = m_inputs[0]->text();
    const QString second = m_inputs[1]->text();
    const QString third = m_inputs[2]->text();
    const QString stored = m_node ? m_node->GetPassword() : QString();
    const Check check = Validate(m_mode, stored, first, second, third);
    if (check.textId) {
        // In the confirmation the user may give up instead of trying again.
        if (showRule(check.textId) == IDCANCEL && m_mode == MODE_CONFIRM)
            done(IDCANCEL);
        return;
    }
    // Both members are assigned together and only after the checks passed, so a refused input
    // leaves them as they were.
    std::tie(m_password, m_accountName) = Results(m_mode, first, second, m_node ? m_node->GetLogin() : QString());
    done(IDOK);
}

bool CDlgChangeAccOrPass::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_link) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A press with another button clears the flag, so a click counts only if it began on
            // the link with the left button.
            m_linkPressed = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The release also arrives when the pointer has left the label during the press, so
            // the position is tested: dragging off the link cancels the click.
            const bool over = m_link->rect().contains(mouse->position().toPoint());
            if (mouse->button() == Qt::LeftButton && over && m_linkPressed) {
                // The QPointer reads null once the main window is destroyed, and the parent's
                // window takes its place. With neither, the click does nothing. The dialog stays
                // open after the command is posted.
                QObject* target = m_mainWindow ? m_mainWindow.data() : (parentWidget() ? parentWidget()->window() : nullptr);
                if (target)
                    platform::postCommand(target, ID_RESET_PASSWORD);
            }
            m_linkPressed = false;
            return true;
        }
        case QEvent::Enter:
        case QEvent::Leave: {
            QFont font = m_link->font();
            font.setUnderline(event->type() == QEvent::Enter);
            m_link->setFont(font);
            // On Leave the empty sheet removes the link's own colour, and the dialog's style sheet
            // applies alone again.
            m_link->setStyleSheet(event->type() == QEvent::Enter ? QStringLiteral("color: blue;") : QString());
            break;
        }
        default:
            break;
        }
    }
    return CDlgModalNativeDialog::eventFilter(watched, event);
}
