/*
 * Carries the shared course of the dialogs that create or edit a node: it builds both pages, runs
 * the subclass's service check and stores the result in the node list. Save calls the subclass's
 * OnButtonSave, which is expected to go through UpdateData, RunBusy and then SaveCreated or
 * SaveEdited; these finish in the base OnButtonSave, which disarms the save and shows the finish
 * page. Two members steer the rest: m_saveArmed decides whether Enter saves or closes, and m_busy
 * points to the running check so that any end of the dialog can stop it.
 */
#include "app/dialogs/DlgNewItem.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "core/windows/WaitCursor.h"
#include "platform/Paths.h"
#include "platform/WaitedWork.h"

#include <QApplication>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

CDlgNewItem::CDlgNewItem(int dialogId, QWidget* parent, CTvnNodeList* nodes, int mode,
                         std::shared_ptr<CTvnNode> edited, CommandPoster postAppCommand)
    : CDlgModalHtmlDialog(dialogId, parent), m_nodes(nodes), m_editedNode(std::move(edited)),
      m_postAppCommand(std::move(postAppCommand)), m_startPage(mode == MODE_EDIT ? QStringLiteral("edit") : QStringLiteral("create")),
      m_forgotPasswordVisibility(CTvnShellSettings(true).GetEnablePasswordReset() ? QStringLiteral("visible")
                                                                                 : QStringLiteral("hidden"))
{
    setMinimumWidth(460);

    // Input page: intro, the inputs, the forgot-password link, Save and Cancel.
    auto* input = new QVBoxLayout(InputPage());
    input->setContentsMargins(0, 0, 0, 0);
    m_intro = new QLabel(InputPage());
    m_intro->setWordWrap(true);
    m_intro->hide();
    input->addWidget(m_intro);
    m_form = new QFormLayout;
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    input->addLayout(m_form);
    m_forgotButton = new QPushButton(PageText(8702), InputPage());
    m_forgotButton->setFlat(true);
    // Push buttons in a dialog are auto-default, so one with the focus would take Enter for
    // itself. Turning that off keeps Enter on the default button.
    m_forgotButton->setAutoDefault(false);
    m_forgotButton->setCursor(Qt::PointingHandCursor);
    m_forgotButton->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-decoration: underline;"
                                                 " border: none; padding: 0; text-align: left; }"));
    // Stays hidden until a subclass shows it through ForgotPasswordButton().
    m_forgotButton->hide();
    connect(m_forgotButton, &QPushButton::clicked, this, &CDlgNewItem::OnButtonForgotPassword);
    input->addWidget(m_forgotButton, 0, Qt::AlignLeft);
    input->addStretch(1);
    auto* inputButtons = new QHBoxLayout;
    inputButtons->addStretch(1);
    m_saveButton = new QPushButton(PageText(8715), InputPage());
    m_saveButton->setDefault(true);
    m_cancelButton = new QPushButton(PageText(8716), InputPage());
    m_cancelButton->setAutoDefault(false);
    // The call is virtual, so the click runs the subclass's check and store; the lambda just drops
    // the int result.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { OnButtonSave(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &CDlgNewItem::reject);
    inputButtons->addWidget(m_saveButton);
    inputButtons->addWidget(m_cancelButton);
    input->addLayout(inputButtons);

    // Finish page: the saved notice and Close.
    auto* finish = new QVBoxLayout(FinishPage());
    finish->setContentsMargins(0, 0, 0, 0);
    auto* saved = new QLabel(PageText(8714), FinishPage());
    QFont bold = saved->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    saved->setFont(bold);
    saved->setWordWrap(true);
    finish->addWidget(saved);
    auto* next = new QLabel(PageText(8722), FinishPage());
    next->setWordWrap(true);
    finish->addWidget(next);
    finish->addStretch(1);
    auto* finishButtons = new QHBoxLayout;
    finishButtons->addStretch(1);
    m_closeButton = new QPushButton(PageText(8717), FinishPage());
    m_closeButton->setAutoDefault(false);
    connect(m_closeButton, &QPushButton::clicked, this, &CDlgNewItem::accept);
    finishButtons->addWidget(m_closeButton);
    finish->addLayout(finishButtons);
}

CDlgNewItem::~CDlgNewItem()
{
    // Gone while its check runs (its view went): the check ends at its stop.
    if (m_busy)
        m_busy->stop();
}

// ---- page building ----

void CDlgNewItem::SetIntro(const QString& text)
{
    m_intro->setText(text);
    m_intro->setVisible(!text.isEmpty());
}

QLineEdit* CDlgNewItem::AddInput(int labelTextId, bool password)
{
    auto* label = new QLabel(PageText(labelTextId), InputPage());
    auto* edit = new QLineEdit(InputPage());
    edit->setMinimumWidth(240);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    label->setBuddy(edit);
    m_form->addRow(label, edit);
    if (!m_firstInput)
        m_firstInput = edit;
    return edit;
}

QLabel* CDlgNewItem::AddInfoRow(const QString& text)
{
    auto* label = new QLabel(text, InputPage());
    // Keeps text that happens to contain markup characters from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    m_form->addRow(label);
    return label;
}

void CDlgNewItem::FocusFirstInput()
{
    if (m_firstInput)
        m_firstInput->setFocus(Qt::OtherFocusReason);
}

void CDlgNewItem::OnFinishPageShown()
{
    // The default moves along with the page, so Enter now reaches Close, and through accept() the
    // dialog ends with IDOK.
    m_saveButton->setDefault(false);
    m_closeButton->setDefault(true);
    m_closeButton->setFocus(Qt::OtherFocusReason);
}

// ---- messages ----

void CDlgNewItem::ShowMessage(int textId)
{
    // Numbers 2000 to 2999 are core strings, the others app strings: 2015 is looked up in
    // CoreStrings, 276 in ExplorerText.
    report(textId, textId >= 2000 && textId < 3000 ? CoreStrings::text(textId) : ExplorerText::Format(textId));
}

QString CDlgNewItem::LocalCheckFailureText(int localTextId, const platform::LocalFailure& local)
{
    const QString words = SetUpFailureInWords(local);
    return words.isEmpty() ? QString() : ExplorerText::Format(localTextId, {words});
}

void CDlgNewItem::ShowCheckFailure(int textId, int localTextId, const platform::LocalFailure& local)
{
    // An empty text means the failure has no local wording, and the general message for textId is
    // shown instead.
    if (const QString told = LocalCheckFailureText(localTextId, local); !told.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CDlgNewItem: the check failed on this computer: %1").arg(local.ForLog()));
        report(localTextId, told);
        return;
    }
    ShowMessage(textId);
}

void CDlgNewItem::ShowAlert(int pageTextId)
{
    report(pageTextId, PageText(pageTextId));
}

void CDlgNewItem::report(int textId, const QString& text)
{
    if (m_sink) {
        m_sink(textId, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(platform::Paths::ProductName), text, QMessageBox::Ok,
                    this);
    box.exec();
}

std::optional<int> CDlgNewItem::RunBusy(const std::function<int()>& check)
{
    WaitCursor cursor;
    platform::WaitedWork work(QStringLiteral("CDlgNewItem"));
    // The dialog's events go on during run(), so the dialog can be deleted before it returns. The
    // guard is a local, so it can still be tested then.
    const QPointer<CDlgNewItem> self(this);
    // Points to an object on this stack frame, so it must be cleared before a normal return. While
    // it is set, accept() refuses a second check, and done() and the destructor stop this one.
    m_busy = &work;
    m_saveButton->setEnabled(false);
    const int result = work.run(check);
    // This test has to come before any member is used, including the reset of m_busy.
    if (!self)
        return std::nullopt;
    m_busy = nullptr;
    m_saveButton->setEnabled(true);
    // The dialog can still exist although its wait was ended, as after Cancel; the result is then
    // dropped so that nothing is stored or reported.
    if (work.ended())
        return std::nullopt;
    return result;
}

// ---- buttons ----

bool CDlgNewItem::UpdateData()
{
    // Cleared first, so a missing input leaves it at 0 even if an earlier attempt had set it to 1.
    m_formValid = 0;
    const int alert = RequiredInputAlert();
    if (alert) {
        ShowAlert(alert);
        return false;
    }
    m_formValid = 1;
    return true;
}

// The success end of a save, reached from SaveCreated and SaveEdited once the node is stored.
// Disarming here, and not earlier, lets Enter retry after a failed save.
int CDlgNewItem::OnButtonSave()
{
    m_saveArmed = 0;
    gotoFinishPage();
    return 0;
}

void CDlgNewItem::OnButtonForgotPassword()
{
    if (m_postAppCommand)
        m_postAppCommand(ID_RESET_PASSWORD);
}

void CDlgNewItem::ShowForgotPassword(const CTvnDiskOemInfo& info)
{
    showForgotPassword(info.m_bEnablePasswordReset ? QStringLiteral("visible") : QStringLiteral("hidden"));
}

void CDlgNewItem::accept()
{
    // Disabling the Save button does not stop Enter from getting here, so a running check is
    // tested for separately.
    if (m_busy)
        return; // one check at a time
    if (m_saveArmed) {
        OnButtonSave();
        return;
    }
    done(IDOK);
}

void CDlgNewItem::reject()
{
    done(IDCANCEL);
}

void CDlgNewItem::done(int result)
{
    // Stopping does not clear m_busy; RunBusy does that when its run() returns, and then reports
    // no result to the subclass.
    if (m_busy)
        m_busy->stop();
    CDlgModalHtmlDialog::done(result);
}

// ---- storing ----

int CDlgNewItem::SaveCreated(std::shared_ptr<CTvnNode> node, const QString& title, const QString& owner)
{
    // Without a node list nothing can be stored, which is treated like a refusal by the list: the
    // message is shown and the save stays armed.
    std::shared_ptr<CTvnNode> added = m_nodes ? AddNodeWithUniqueTitle(*m_nodes, std::move(node), title, owner) : nullptr;
    if (!added) {
        ShowMessage(IDS_OPERATION_FAILED);
        return 0;
    }
    SetResultNode(added);
    // The qualified name bypasses virtual dispatch. A plain OnButtonSave() would enter the
    // subclass's override again and repeat the check and the store.
    return CDlgNewItem::OnButtonSave();
}

int CDlgNewItem::SaveEdited(const ConnectionInfo& info, const QString& owner)
{
    const std::shared_ptr<CTvnNode> node = m_editedNode;
    // Changed in place: the node keeps its title, settings and records.
    if (!node || !m_nodes || !StoreEditedNode(*m_nodes, node->GetTitle(), info)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1::OnButtonSave(): CTvnNode::SaveNodeInfoToDB() failed with arg: "
                                                  "\"%2\"")
                                       .arg(owner, node ? node->GetTitle() : QString()));
        ShowMessage(IDS_OPERATION_FAILED);
        return 0;
    }
    SetResultNode(node);
    return CDlgNewItem::OnButtonSave();
}

// With "Disk" and "Disk (2)" taken, this gives "Disk (3)". It reserves nothing, so a title
// suggested here can be taken by the time of the save, and AddNodeWithUniqueTitle settles it then.
QString CDlgNewItem::UniqueTitle(const CTvnNodeList& nodes, const QString& title)
{
    QString candidate = title;
    for (int n = 2; nodes.LookupNode(candidate); ++n)
        candidate = QStringLiteral("%1 (%2)").arg(title).arg(n);
    return candidate;
}

std::shared_ptr<CTvnNode> CDlgNewItem::AddNodeWithUniqueTitle(CTvnNodeList& nodes, std::shared_ptr<CTvnNode> node,
                                                              const QString& title, const QString& owner)
{
    QString candidate = title;
    for (int n = 2;; ++n) {
        // The title is set before each attempt, so after a final refusal the node still carries
        // the last one tried.
        node->SetTitle(candidate);
        if (std::shared_ptr<CTvnNode> added = nodes.AddNode(node))
            return added;
        const QString line = QStringLiteral("%1::OnButtonSave(): CTvnNodeList::AddNode() failed with arg: \"%2\"")
                                 .arg(owner, candidate);
        // Only a title the list holds is worth another try: a refusal of the
        // database would refuse every title.
        if (!nodes.LookupNode(candidate)) {
            CFWLog::Log(CFWLog::ERROR, line);
            return nullptr;
        }
        CFWLog::Log(CFWLog::WARNING, line);
        // Built from the original title, not from the last candidate: after "Disk (2)" comes "Disk
        // (3)", not "Disk (2) (3)".
        candidate = QStringLiteral("%1 (%2)").arg(title).arg(n);
    }
}

bool CDlgNewItem::StoreEditedNode(CTvnNodeList& nodes, const QString& title, const ConnectionInfo& info)
{
    return nodes.EditNode(title, [&info](CTvnNode& node) {
        // Copied before the change, because a failed save must put these values back; otherwise
        // the node in memory would differ from its stored record.
        const ConnectionInfo old{node.GetBaseAddress(), node.GetNodeName(), node.GetRootDir(),
                                 node.GetSyncRootDir(), node.GetLogin(), node.GetPassword()};
        node.SetConnectionInfo(info.baseAddress, info.nodeName, info.rootDir, info.syncRootDir, info.login,
                               info.password);
        if (node.SaveNodeInfoToDB())
            return true;
        node.SetConnectionInfo(old.baseAddress, old.nodeName, old.rootDir, old.syncRootDir, old.login, old.password);
        return false;
    });
}
