/*
 * The common frame of the property dialogs: a header, tabbed pages, and OK, Cancel and Apply. One
 * operation is tracked at a time in m_pending. QueueAction hands it to the manager, the callbacks
 * count successes, and the finish callback posts a message that leads to OnActionDone, which
 * reports the result and reloads the pages. Local changes enter OnActionDone directly. Closing is
 * put off while an operation or a page load is running, and the frame is then told by message that
 * the dialog has closed.
 */
#include "app/dialogs/DlgProperty.h"

#include "app/dialogs/DlgPropertyChildlen.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnAction.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

CDlgProperty::CDlgProperty(const QString& key, std::shared_ptr<CTvnNode> node, QWidget* parentFrame,
                           IPropertyDialogHost* host, ITvnShellCoreClientInterface* client)
    : CTvnComnManagerDialog(DIALOG_ID, parentFrame, client), m_node(std::move(node)), m_host(host), m_key(key)
{
    // Modeless beside its frame; closing only asks to close when idle.
    setModal(false);
    setStyleSheet(QStringLiteral("CDlgProperty { background: white; }"
                                 "QLabel[row=\"true\"] { background: rgb(215,238,242); padding: 2px 4px; }"));
    m_icon = new QLabel(this);
    m_nameCaption = new QLabel(ExplorerText::Format(15111), this);
    m_accountCaption = new QLabel(ExplorerText::Format(15112), this);
    // The style sheet's QLabel[row="true"] selector matches this property. Without it the captions
    // lose their tinted background.
    for (QLabel* caption : {m_nameCaption, m_accountCaption})
        caption->setProperty("row", true);
    m_name = new QLabel(this);
    m_account = new QLabel(this);
    for (QLabel* text : {m_name, m_account})
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_changePassword = new QPushButton(this);
    m_changeAccount = new QPushButton(this);
    m_tabs = new QTabWidget(this);
    m_ok = new QPushButton(ExplorerText::Format(15113), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(ExplorerText::Format(352), this);
    m_apply = new QPushButton(ExplorerText::Format(1108), this);
    // Stays off until SetApplyEnabled or EnableOperationControls turns it on.
    m_apply->setEnabled(false);
    connect(m_ok, &QPushButton::clicked, this, &CDlgProperty::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgProperty::CloseWhenIdle);
    connect(m_apply, &QPushButton::clicked, this, &CDlgProperty::OnApply);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CDlgProperty::onTabChanged);

    auto* header = new QGridLayout;
    header->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);
    header->addWidget(m_nameCaption, 0, 1);
    header->addWidget(m_name, 0, 2);
    header->addWidget(m_accountCaption, 1, 1);
    header->addWidget(m_account, 1, 2);
    header->setColumnStretch(2, 1);
    auto* accountButtons = new QHBoxLayout;
    accountButtons->addStretch(1);
    accountButtons->addWidget(m_changeAccount);
    accountButtons->addWidget(m_changePassword);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(accountButtons);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
}

CDlgProperty::~CDlgProperty()
{
    // The pages go first: their loaders stop before the dialog's parts go.
    for (CDlgPropertyChildlen* page : m_pages)
        page->AbortLoad();
    // Set only while DoModalChild runs a child. Otherwise the pointer is null and the delete does
    // nothing.
    delete m_child.data();
}

// Rebuilds the pages on every call, so a dialog opened again starts with fresh ones on the first
// tab.
void CDlgProperty::Open()
{
    CreateModeless();
    // Removing and adding tabs emits currentChanged. Unblocked, onTabChanged would run while the
    // page list is being rebuilt.
    const QSignalBlocker quiet(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    // removeTab only takes a page out of the widget and does not delete it, so the pages are
    // deleted here.
    for (CDlgPropertyChildlen* page : m_pages)
        delete page;
    m_pages.clear();
    CreatePages();
    m_currentPage = 0;
    if (!m_pages.empty())
        m_tabs->setCurrentIndex(0);
    show();
}

// The list and the tabs must keep the same order, because m_currentPage is used as an index into
// both.
void CDlgProperty::AddPage(CDlgPropertyChildlen* page, const QString& title)
{
    m_pages.push_back(page);
    m_tabs->addTab(page, title.trimmed());
}

CTvnShellSettings* CDlgProperty::Settings() const
{
    ITvnShellCoreClientInterface* core = Client();
    return core ? core->GetTvnShellSettings() : nullptr;
}

CDlgPropertyChildlen* CDlgProperty::Page(int index) const
{
    // An index out of range gives null, so callers can pass m_currentPage even when there are no
    // pages.
    return index >= 0 && index < PageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

// ---- reports ----

CDlgProperty::Report CDlgProperty::ReportOf(int pending, int successCount, int lastResult)
{
    // One success is enough: if two of three actions succeed, the operation counts as successful.
    const bool success = successCount > 0;
    switch (pending) {
    case PENDING_ACCOUNT_NAME:
        return {success ? 1124 : 1123, success};
    case PENDING_PASSWORD:
        // The service refused the new password itself.
        return {success ? 1087 : (lastResult == CTvnComnAction::TVN_CA_RESULT_REFUSED ? 15110 : 1088), success};
    case PENDING_PLAN:
    case PENDING_CONFIG:
        return {success ? 1085 : 1086, success};
    case PENDING_HISTORY_SAVE:
        return {success ? 358 : 359, success};
    case PENDING_HISTORY_REWIND:
        return {success ? 362 : 363, success};
    case PENDING_HISTORY_DELETE:
        return {success ? 360 : 361, success};
    case PENDING_HISTORY_DELETE_ALL:
        return {success ? 367 : 361, success};
    case PENDING_TICKET_DELETE:
        return {success ? 1000 : 1001, success};
    default:
        // Text 0 means that no message is shown. PENDING_DECLINED ends up here.
        return {0, success};
    }
}

QString CDlgProperty::ReportText(const Report& report, int successCount)
{
    // Text 1000 is the only one that takes a value, the number of successful actions.
    if (report.textId == 1000)
        return ExplorerText::Format(1000, {QString::number(successCount)});
    return ExplorerText::Format(report.textId);
}

void CDlgProperty::OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*)
{
    ++m_successCount;
}

void CDlgProperty::OnAsyncOperationStart(CTvnComnManager* manager)
{
    // Reset at the start of each run, so successes of an earlier operation do not make this one
    // look successful.
    m_successCount = 0;
    CTvnComnManagerDialog::OnAsyncOperationStart(manager);
}

void CDlgProperty::OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra)
{
    // Posted rather than handled here, so OnActionDone, which may open a message box, runs from
    // OnMessage and not inside the manager's callback. The manager's result travels in wParam, or
    // 0 without a manager.
    Handle().post(platform::WindowMessage(WM_TVN_PROPERTY_ACTION_DONE,
                                          static_cast<quintptr>(manager ? manager->GetTvnCaResult() : 0)));
    CTvnComnManagerDialog::OnAsyncOperationFinish(manager, param, extra);
}

bool CDlgProperty::OnMessage(platform::WindowMessage& message)
{
    if (message.message != WM_TVN_PROPERTY_ACTION_DONE)
        return false;
    OnActionDone(static_cast<int>(message.wParam));
    return true;
}

// Ends every operation, queued or local. The order is: update the data, show the message, clear
// m_pending, then close or reload.
void CDlgProperty::OnActionDone(int lastResult)
{
    const int pending = m_pending;
    const int successes = m_successCount.load();
    const Report report = ReportOf(pending, successes, lastResult);
    OnOperationFinished(pending, report.success);
    // Completes a tab switch that onTabChanged left open after a Yes. With m_currentPage 1 and tab
    // 2 selected, m_currentPage becomes 2 here.
    if (pending == PENDING_PLAN || pending == PENDING_CONFIG)
        ShowCurrentPage();
    if (report.textId)
        Ask(ReportText(report, successes), BUTTONS_OK, report.success ? ICON_INFORMATION : ICON_ERROR);
    // Cleared only after the message has been answered. A close request made while it is shown
    // still finds the dialog busy, sets m_closing, and is carried out just below.
    m_pending = PENDING_NONE;
    if (m_closing) {
        CloseWhenIdle();
        return;
    }
    if (report.success) {
        ReloadPages();
    } else {
        // Puts the tab back to the page in use. Signals are blocked so that this does not count as
        // a tab change by the user.
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(m_currentPage);
    }
    EnableOperationControls(true);
}

// A local change is already done, so it counts as one success and OnActionDone runs within this
// call. Its effects, closing included, have happened by the time this returns.
void CDlgProperty::ReportLocalChange(int pending)
{
    m_pending = pending;
    m_successCount = 1;
    OnActionDone(0);
}

void CDlgProperty::ReportDeclined()
{
    // Counts as a success without a text: no message appears, but the pages are reloaded and the
    // controls enabled.
    ReportLocalChange(PENDING_DECLINED);
}

void CDlgProperty::QueueAction(CTvnComnAction* action, int pending, bool showProgress)
{
    CTvnComnManager* manager = GetTvnComnManager();
    manager->SetSilentMode(!showProgress);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    // The callbacks and m_pending are set before the action is registered, since the finish path
    // depends on them and can start from then on.
    m_pending = pending;
    manager->RegisterComnAction(action);
}

// ---- the controls ----

void CDlgProperty::EnableOperationControls(bool enable, bool withApply)
{
    // Covers the page in use, the tab bar, OK and Cancel. Apply follows only when withApply is
    // set, so enabling the rest need not turn it on.
    if (CDlgPropertyChildlen* page = Page(m_currentPage))
        page->EnableControls(enable);
    m_tabs->tabBar()->setEnabled(enable);
    m_ok->setEnabled(enable);
    m_cancel->setEnabled(enable);
    if (withApply)
        m_apply->setEnabled(enable);
}

void CDlgProperty::SetApplyEnabled(bool enabled)
{
    m_apply->setEnabled(enabled);
}

void CDlgProperty::ShowCurrentPage()
{
    // currentIndex() is -1 without tabs. The index is then kept at 0, for which Page() returns
    // null.
    m_currentPage = std::max(0, m_tabs->currentIndex());
    if (CDlgPropertyChildlen* page = Page(m_currentPage))
        page->setFocus();
}

void CDlgProperty::ReloadPages()
{
    for (CDlgPropertyChildlen* page : m_pages)
        page->StartLoad();
}

// When this runs the widget already shows the new tab, while m_currentPage still names the page
// being left. An unmodified page is left at once, a modified one asks first.
void CDlgProperty::onTabChanged(int index)
{
    if (m_switchingTab || index == m_currentPage)
        return;
    CDlgPropertyChildlen* left = Page(m_currentPage);
    if (!left || !left->IsModified()) {
        ShowCurrentPage();
        return;
    }
    const int answer = Ask(1082, BUTTONS_YES_NO_CANCEL, ICON_QUESTION);
    if (answer == ANSWER_YES) {
        // The new page shows once the change has been reported.
        if (!left->Apply()) {
            // Setting the tab back emits currentChanged again. The flag makes that nested call
            // return at once.
            m_switchingTab = true;
            m_tabs->setCurrentIndex(m_currentPage);
            m_switchingTab = false;
        }
        return;
    }
    if (answer == ANSWER_NO) {
        // The page is loaded again, so the edits the user gave up do not stay in it.
        left->StartLoad();
        m_apply->setEnabled(false);
        ShowCurrentPage();
        return;
    }
    // Cancel: the tab goes back and the page keeps its edits.
    m_switchingTab = true;
    m_tabs->setCurrentIndex(m_currentPage);
    m_switchingTab = false;
}

void CDlgProperty::OnApply()
{
    CDlgPropertyChildlen* page = Page(m_currentPage);
    if (!page || !page->IsModified()) {
        // OK on an unmodified page has nothing to apply and goes straight to closing. Apply does
        // nothing in that case.
        if (m_closing)
            CloseWhenIdle();
        return;
    }
    // Disabled before Apply() is called, because a local change finishes inside that call and
    // enables the controls itself. Disabling them afterwards would leave them off.
    EnableOperationControls(false, true);
    if (!page->Apply()) {
        // Nothing was started (a confirmation declined): the dialog stays open.
        m_closing = false;
        EnableOperationControls(true);
    }
}

void CDlgProperty::OnOK()
{
    // Set before OnApply, since a local change reaches OnActionDone within that call and reads the
    // flag there.
    m_closing = true;
    OnApply();
}

// Hides the dialog at once but reports it closed only when nothing is running. After a pending
// operation OnActionDone calls this again, because m_closing stays set.
void CDlgProperty::CloseWhenIdle()
{
    m_closing = true;
    bool busy = m_pending != PENDING_NONE;
    // The loop does not end at the first busy page, so each page that is still loading is told to
    // stop.
    for (CDlgPropertyChildlen* page : m_pages) {
        if (!page->IsIdle()) {
            busy = true;
            page->AbortLoad();
        }
    }
    if (busy) {
        hide();
        return;
    }
    if (m_closed)
        return;
    // Keeps repeated calls from posting the closed message to the frame more than once.
    m_closed = true;
    hide();
    QObject* frame = m_host ? m_host->PropertyFrameWindow() : nullptr;
    if (frame)
        platform::postMessage(frame, platform::WindowMessage::withValue(WM_TVN_PROPERTY_DIALOG_CLOSED, m_key));
}

void CDlgProperty::closeEvent(QCloseEvent* event)
{
    // The event is refused so that Qt does not close the window itself. CloseWhenIdle decides when
    // it goes.
    event->ignore();
    CloseWhenIdle();
}

// ---- children and questions ----

int CDlgProperty::DoModalChild(QPointer<QDialog>& child, bool deleteAfter)
{
    // Only one child is kept at a time: an earlier one still recorded is deleted first. The record
    // lets the destructor remove a child that is open when the dialog goes.
    if (m_child && m_child != child)
        delete m_child.data();
    m_child = child;
    const int result = m_childHook ? m_childHook(child.data()) : child->exec();
    m_child.clear();
    // Result 8 deletes the child even when the caller wanted to keep it. The pointer is passed by
    // reference and cleared, so callers have to test it before reading from the child.
    if (result == 8 || deleteAfter) {
        delete child.data();
        child.clear();
    }
    return result;
}

int CDlgProperty::Ask(int textId, int buttons, int icon)
{
    return Ask(ExplorerText::Format(textId), buttons, icon);
}

int CDlgProperty::Ask(const QString& text, int buttons, int icon)
{
    // A hook, when set, answers in place of the message box.
    if (m_askHook)
        return m_askHook(text, buttons, icon);
    QMessageBox box(this);
    box.setWindowTitle(windowTitle());
    box.setText(text);
    // The order must match the ICON_ values, which index this array. The clamp keeps other values
    // inside it: -1 gives Information and 7 gives Question.
    const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Critical, QMessageBox::Warning,
                                       QMessageBox::Question};
    box.setIcon(icons[std::clamp(icon, 0, 3)]);
    switch (buttons) {
    case BUTTONS_YES_NO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case BUTTONS_YES_NO_CANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case BUTTONS_OK_CANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return ANSWER_YES;
    case QMessageBox::No:
        return ANSWER_NO;
    case QMessageBox::Cancel:
        return ANSWER_CANCEL;
    default:
        return ANSWER_OK;
    }
}
