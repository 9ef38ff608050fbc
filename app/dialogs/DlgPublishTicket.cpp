/*
 * Creates a ticket for a path or shows and changes an existing one, switching between an edit mode
 * and a view mode. OnInitDialog fills the widgets, and UpdateModeLayout shows those that fit
 * m_editMode. OnOK copies the inputs to members, checks them and registers an action with the
 * manager; the buttons stay disabled until the action's callback posts a message and OnMessage
 * takes over the result. Subclasses supply the limit or permission row and their own input checks
 * through virtual methods.
 */
#include "app/dialogs/DlgPublishTicket.h"

#include "app/application/AppMessages.h"
#include "app/application/AppUtils.h"
#include "app/dialogs/LinkOpener.h"
#include "app/dialogs/SecondaryText.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/shared/Utils.h"
#include "core/res/CoreStrings.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace {

// The entries of the download-limit box after "No Limit".
constexpr int kLimits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50};

QString noLimitText()
{
    return ExplorerText::Format(958);
}

bool isPasswordCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

} // namespace

// Stands in for a password that is set but not shown. An asterisk is not an accepted password
// character, so the mask can't be confused with a typed password.
const QString CDlgPublishTicket::PasswordMask = QStringLiteral("************");

CDlgPublishTicket::CDlgPublishTicket(const QString& remotePath, std::shared_ptr<CTvnNode> node, QWidget* parent,
                                     ITvnShellCoreClientInterface* client)
    : CTvnComnManagerDialog(DIALOG_ID, parent, client), m_path(remotePath), m_editMode(true), m_node(std::move(node))
{
    build();
}

CDlgPublishTicket::CDlgPublishTicket(std::shared_ptr<CTvnTicket> ticket, std::shared_ptr<CTvnNode> node,
                                     QWidget* parent, ITvnShellCoreClientInterface* client)
    : CTvnComnManagerDialog(DIALOG_ID, parent, client), m_editMode(false), m_ticket(std::move(ticket)),
      m_node(std::move(node))
{
    LoadTicketFields();
    build();
}

CDlgPublishTicket::~CDlgPublishTicket() = default;

// Creates the widgets only. Whatever depends on the kind waits for OnInitDialog, since virtual
// calls from this constructor would not reach the subclass.
void CDlgPublishTicket::build()
{
    setStyleSheet(QStringLiteral("CDlgPublishTicket { background: white; }"
                                 "QLabel[row=\"true\"] { background: rgb(215,238,242); padding: 3px; }"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(10, 10, 10, 10);
    m_grid->setHorizontalSpacing(10);
    m_grid->setVerticalSpacing(6);
    auto rowLabel = [this]() {
        auto* label = new QLabel(this);
        label->setProperty("row", true);
        return label;
    };
    m_nameLabel = rowLabel();
    m_pathEdit = new QLineEdit(m_path, this);
    m_pathEdit->setReadOnly(true);
    m_pathEdit->setMinimumWidth(260);
    m_nameLabel->setBuddy(m_pathEdit);

    m_passwordLabel = rowLabel();
    m_passwordEdit = new QLineEdit(this);
    m_shownPassword = new QLabel(this);
    m_confirmLabel = rowLabel();
    m_confirmEdit = new QLineEdit(this);
    for (QLineEdit* edit : {m_passwordEdit, m_confirmEdit}) {
        edit->setEchoMode(QLineEdit::Password);
        // The mask has 12 characters, so up to 20 can be typed. A password that is too long thus
        // reaches CheckPasswordText and gets a message instead of being cut off silently.
        edit->setMaxLength(PasswordMask.size() + 8);
        edit->installEventFilter(this);
    }
    m_passwordLabel->setBuddy(m_passwordEdit);
    m_confirmLabel->setBuddy(m_confirmEdit);

    m_limitLabel = rowLabel();
    m_limitBox = new QComboBox(this);
    m_limitBox->setEditable(true);
    // A typed number is used as the limit but does not become a new entry of the list.
    m_limitBox->setInsertPolicy(QComboBox::NoInsert);
    m_limitBox->addItem(noLimitText());
    for (int limit : kLimits)
        m_limitBox->addItem(QString::number(limit));
    connect(m_limitBox->lineEdit(), &QLineEdit::textEdited, this, &CDlgPublishTicket::onLimitEdited);
    m_permissionBox = new QComboBox(this);
    // The order matters: the index plus one is the ticket's share kind, so the third entry stands
    // for kind 3.
    for (int id : {959, 960, 961})
        m_permissionBox->addItem(ExplorerText::Format(id));
    m_shownLimit = new QLabel(this);

    m_expiryLabel = rowLabel();
    m_expiryLabel->setText(ExplorerText::Format(957));
    m_expiryRow = new QWidget(this);
    auto* expiryLayout = new QHBoxLayout(m_expiryRow);
    expiryLayout->setContentsMargins(0, 0, 0, 0);
    m_expiryCheck = new QCheckBox(m_expiryRow);
    m_expiryEdit = new QDateEdit(m_expiryRow);
    m_expiryEdit->setCalendarPopup(true);
    m_expiryEdit->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    expiryLayout->addWidget(m_expiryCheck);
    expiryLayout->addWidget(m_expiryEdit, 1);
    connect(m_expiryCheck, &QCheckBox::toggled, m_expiryEdit, &QWidget::setEnabled);
    m_expiryLabel->setBuddy(m_expiryCheck);
    m_shownExpiry = new QLabel(this);

    m_statusLine = new QLabel(this);
    m_statusLine->setWordWrap(true);
    m_urlRowLabel = rowLabel();
    m_urlRowLabel->setText(ExplorerText::Format(15160));
    m_urlEdit = new QLineEdit(this);
    m_urlEdit->setReadOnly(true);
    m_urlRowLabel->setBuddy(m_urlEdit);
    m_urlLabel = new QLabel(ExplorerText::Format(962), this);
    m_copy = new QPushButton(ExplorerText::Format(963), this);
    m_mail = new QPushButton(ExplorerText::Format(964), this);
    m_status = new QPushButton(ExplorerText::Format(965), this);
    connect(m_copy, &QPushButton::clicked, this, &CDlgPublishTicket::OnCopyUrl);
    connect(m_mail, &QPushButton::clicked, this, &CDlgPublishTicket::OnSendMail);
    connect(m_status, &QPushButton::clicked, this, &CDlgPublishTicket::OnShareStatus);
    m_ok = new QPushButton(this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CDlgPublishTicket::OnOK);
    // Ends the dialog in every mode; Escape first drops an edit of an existing ticket.
    m_close = new QPushButton(ExplorerText::Format(8717), this);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, [this] { done(IDCANCEL); });

    auto* passwordCell = new QHBoxLayout;
    passwordCell->addWidget(m_passwordEdit);
    passwordCell->addWidget(m_shownPassword);
    auto* limitCell = new QHBoxLayout;
    limitCell->addWidget(m_limitBox);
    limitCell->addWidget(m_permissionBox);
    limitCell->addWidget(m_shownLimit);
    auto* expiryCell = new QHBoxLayout;
    expiryCell->addWidget(m_expiryRow);
    expiryCell->addWidget(m_shownExpiry);
    auto* urlButtons = new QHBoxLayout;
    urlButtons->addWidget(m_copy);
    urlButtons->addWidget(m_mail);
    urlButtons->addWidget(m_status);
    urlButtons->addStretch(1);
    auto* okRow = new QHBoxLayout;
    okRow->addStretch(1);
    okRow->addWidget(m_ok);
    okRow->addWidget(m_close);

    m_grid->addWidget(m_nameLabel, 0, 0);
    m_grid->addWidget(m_pathEdit, 0, 1);
    m_grid->addWidget(m_passwordLabel, 1, 0);
    m_grid->addLayout(passwordCell, 1, 1);
    m_grid->addWidget(m_confirmLabel, 2, 0);
    m_grid->addWidget(m_confirmEdit, 2, 1);
    m_grid->addWidget(m_limitLabel, 3, 0);
    m_grid->addLayout(limitCell, 3, 1);
    m_grid->addWidget(m_expiryLabel, 4, 0);
    m_grid->addLayout(expiryCell, 4, 1);
    m_grid->addWidget(m_statusLine, 5, 0, 1, 2);
    m_grid->addWidget(m_urlRowLabel, 6, 0);
    m_grid->addWidget(m_urlEdit, 6, 1);
    m_grid->addWidget(m_urlLabel, 7, 0, 1, 2);
    m_grid->addLayout(urlButtons, 8, 0, 1, 2);
    m_grid->addLayout(okRow, 9, 0, 1, 2);
    m_grid->setColumnStretch(1, 1);
    // The dialog follows the size of its contents as rows are shown and hidden with the mode.
    m_grid->setSizeConstraint(QLayout::SetFixedSize);
    // The link buttons open addresses through this function object, so the opener can be replaced.
    m_open = [this](const QUrl& url) { return LinkOpener::Open(url, this); };
}

// InitKindControls enables or disables the kind's own boxes first, then the values go in, and the
// layout for the current mode comes last because it shows those values.
bool CDlgPublishTicket::OnInitDialog()
{
    CTvnComnManagerDialog::OnInitDialog();
    m_nameLabel->setText(ExplorerText::Format(952, {KindWord()}));
    InitKindControls();
    FillControls();
    SetExpiryPicker();
    UpdateModeLayout();
    return true;
}

QString CDlgPublishTicket::KindWord() const
{
    return GetFileFolderFlag() == CTvnTicket::FLAG_FOLDER ? ExplorerText::Format(951) : CoreStrings::text(2057);
}

bool CDlgPublishTicket::TicketHasPassword() const
{
    return m_ticket && m_ticket->isPasswordSet();
}

QString CDlgPublishTicket::EffectivePassword() const
{
    // Covers a retry after a failed creation. The edit has started over with an empty m_password
    // and the mask in the field, so the password comes from the ticket built for the first
    // attempt. Once the mask is replaced, the typed text counts.
    if (m_password.isEmpty() && !TicketExists() && TicketHasPassword() && m_passwordEdit->text() == PasswordMask)
        return m_ticket->getAccessPassword();
    return m_password;
}

QString CDlgPublishTicket::StatusText() const
{
    // Asks isHidden and not isVisible, because isVisible is also false while the dialog itself is
    // not on screen.
    return m_statusLine->isHidden() ? QString() : m_statusLine->text();
}

void CDlgPublishTicket::LoadTicketFields()
{
    if (!m_ticket)
        return;
    m_path = m_ticket->getFilePath();
    m_url = m_ticket->getAccessUrl();
    m_limitText = m_ticket->getAccessCountLimit() == 0 ? QString() : QString::number(m_ticket->getAccessCountLimit());
    m_expiry = m_ticket->getAccessDateLimit();
    // Share kinds count from 1 and box entries from 0. Kind 3 becomes index 2, and kind 0 is
    // raised from -1 to 0.
    m_permission = std::max(0, m_ticket->getShareKind() - 1);
}

void CDlgPublishTicket::FillControls()
{
    m_pathEdit->setText(m_path);
    if (m_limitText.isEmpty() || LimitNumber(m_limitText) == 0) {
        m_limitText = noLimitText();
        m_limitBox->setCurrentIndex(0);
    } else {
        // The selection is cleared before the text is set, since clearing it also empties the edit
        // field. A limit such as 15, which is not in the list, can be shown this way.
        m_limitBox->setCurrentIndex(-1);
        m_limitBox->setEditText(m_limitText);
    }
    m_permissionBox->setCurrentIndex(std::clamp(m_permission, 0, m_permissionBox->count() - 1));
}

// Keeps the first ten characters and accepts '-', '.' or '/' between the parts: "2030-01-31
// 12:00:00" becomes "2030/01/31". Text that does not fit gives an invalid date.
QDate CDlgPublishTicket::ParseExpiry(const QString& text)
{
    QString normal = text.trimmed().left(10);
    normal.replace(QLatin1Char('-'), QLatin1Char('/')).replace(QLatin1Char('.'), QLatin1Char('/'));
    return QDate::fromString(normal, QStringLiteral("yyyy/MM/dd"));
}

void CDlgPublishTicket::SetExpiryPicker()
{
    // No date before today can be picked.
    const QDate today = platform::LocalZone::now().date();
    m_expiryEdit->setMinimumDate(today);
    const QDate expiry = ParseExpiry(m_expiry);
    if (!m_expiry.isEmpty() && expiry.isValid()) {
        // A date already passed stays visible as it is.
        if (expiry < today)
            m_expiryEdit->setMinimumDate(expiry);
        m_expiryEdit->setDate(expiry);
        m_expiryCheck->setChecked(true);
    } else {
        m_expiryEdit->setDate(DefaultExpiry(today));
        m_expiryCheck->setChecked(false);
    }
    // Set directly because the toggled signal is sent only when the box changes, not when it
    // already had this state.
    m_expiryEdit->setEnabled(m_expiryCheck->isChecked());
}

// Disables a hidden input as well, which matters because OnOK uses isEnabled to decide whether a
// box's value counts. Either pointer may be null.
void CDlgPublishTicket::SetRowVisible(QLabel* label, QWidget* input, bool visible)
{
    if (label)
        label->setVisible(visible);
    if (input) {
        input->setVisible(visible);
        input->setEnabled(visible);
    }
}

// Brings every common widget in line with m_editMode and the ticket's state, and is called after
// each change of either. Each call in edit mode also resets both password inputs, so typed
// passwords do not survive it.
void CDlgPublishTicket::UpdateModeLayout()
{
    const bool edit = m_editMode;
    const bool file = GetFileFolderFlag() != CTvnTicket::FLAG_FOLDER;
    const QString need = ExplorerText::Format(file ? 980 : 979);
    m_passwordLabel->setText(edit ? ExplorerText::Format(954) + QLatin1Char(' ') + need : ExplorerText::Format(954));
    m_confirmLabel->setText(ExplorerText::Format(354) + QLatin1Char(' ') + need);
    if (edit) {
        // Entering the edit: the inputs start over, masked when a password exists.
        m_password.clear();
        m_confirm.clear();
        m_passwordEdit->setText(TicketHasPassword() ? PasswordMask : QString());
        m_confirmEdit->setText(TicketHasPassword() ? PasswordMask : QString());
    }
    SetRowVisible(nullptr, m_passwordEdit, edit);
    SetRowVisible(m_confirmLabel, m_confirmEdit, edit);
    m_shownPassword->setVisible(!edit);
    m_shownPassword->setText(TicketHasPassword() ? PasswordMask : ExplorerText::Format(993));
    SetRowVisible(nullptr, m_expiryRow, edit);
    // The row is enabled as a whole above, but the date field must still follow its check box.
    if (edit)
        m_expiryEdit->setEnabled(m_expiryCheck->isChecked());
    m_shownExpiry->setVisible(!edit);
    m_shownExpiry->setText(SecondaryText::ExpiryText(m_expiry));
    if (edit) {
        m_statusLine->setText(TicketHasPassword() ? ExplorerText::Format(994).trimmed() : QString());
        m_statusLine->setVisible(TicketHasPassword());
    } else {
        m_statusLine->setText(m_statusText);
        m_statusLine->setVisible(true);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_urlLabel), static_cast<QWidget*>(m_copy),
                       static_cast<QWidget*>(m_mail), static_cast<QWidget*>(m_status)})
        w->setVisible(!edit);
    // The URL once the ticket exists, in a field its text can be selected from.
    m_urlEdit->setText(m_url);
    for (QWidget* w : {static_cast<QWidget*>(m_urlRowLabel), static_cast<QWidget*>(m_urlEdit)})
        w->setVisible(!edit && TicketExists());
    m_ok->setText(ExplorerText::Format(edit ? (TicketExists() ? 984 : 967) : 983));
    // Creating until the ticket exists, checking and updating after.
    const QString product = QString::fromLatin1(platform::Paths::ProductName);
    setWindowTitle(ExplorerText::Format(TicketExists() ? 971 : 970, {product, KindWord()}));
    if (edit)
        m_passwordEdit->setFocus();
    else
        m_ok->setFocus();
}

// Decides without touching any widget. The mask is accepted with an empty value, meaning no new
// password. Otherwise up to 12 ASCII letters and digits pass: 12 characters are accepted, 13 give
// error 976, and a space gives 978. Empty text is accepted too, and showMask then asks for the
// mask back if the ticket has a password.
CDlgPublishTicket::PasswordCheck CDlgPublishTicket::CheckPasswordText(const QString& text, bool ticketHasPassword)
{
    PasswordCheck check;
    if (text == PasswordMask) {
        check.accepted = true; // the password stays as it is
        return check;
    }
    if (text.size() > 12) {
        check.errorId = 976;
        return check;
    }
    for (const QChar c : text) {
        if (!isPasswordCharacter(c)) {
            check.errorId = 978;
            return check;
        }
    }
    check.accepted = true;
    check.value = text;
    check.showMask = text.isEmpty() && ticketHasPassword;
    return check;
}

// Applies the result to one field and its member. A rejected text clears both, so a later
// comparison can't use the old value.
bool CDlgPublishTicket::CheckPassword(QLineEdit* edit, QString& member)
{
    const PasswordCheck check = CheckPasswordText(edit->text(), TicketHasPassword());
    if (!check.accepted) {
        ShowMessage(check.errorId, 0);
        edit->setFocus();
        edit->clear();
        member.clear();
        return false;
    }
    member = check.value;
    if (check.showMask)
        edit->setText(PasswordMask);
    return true;
}

// Removes everything but digits and limits the number to 100, leaving the widget to onLimitEdited.
// "1a2" becomes "12" with error 972 and the caret at 1, where the letter was. From three digits on
// the value is normalised: "007" becomes "7", "150" becomes "100" and "000" selects "No Limit".
// One or two digits stay as typed.
CDlgPublishTicket::LimitEdit CDlgPublishTicket::CleanLimitText(const QString& text)
{
    LimitEdit edit;
    int lastRemoved = -1;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            edit.text += c;
        else
            lastRemoved = static_cast<int>(edit.text.size());
    }
    if (lastRemoved >= 0) {
        edit.errorId = 972;
        edit.caret = lastRemoved;
    }
    if (edit.text.size() >= 3 && edit.text != QLatin1String("100")) {
        // Digits only: a long run is above 100 whatever it reads as.
        const QString digits = edit.text;
        qsizetype first = 0;
        while (first < digits.size() && digits.at(first) == u'0')
            ++first;
        const QString significant = digits.mid(first);
        if (significant.isEmpty()) {
            edit.selectNoLimit = true;
        } else if (significant.size() > 3 || significant.toInt() > 100) {
            edit.text = QStringLiteral("100");
            edit.caret = 3;
        } else {
            edit.text = significant;
            edit.caret = std::min(3, static_cast<int>(significant.size()));
        }
    }
    return edit;
}

// Reads the leading digits, so "12 times" gives 12. Text without leading digits, or a number too
// large for int, gives 0, which stands for no limit.
int CDlgPublishTicket::LimitNumber(const QString& text)
{
    if (text == noLimitText())
        return 0;
    qsizetype end = 0;
    while (end < text.size() && text.at(end) >= u'0' && text.at(end) <= u'9')
        ++end;
    bool ok = false;
    const int value = text.left(end).toInt(&ok);
    return ok ? value : 0;
}

// Connected to textEdited, which reports only the user's typing, so the corrections made here do
// not call it again.
void CDlgPublishTicket::onLimitEdited(const QString& text)
{
    const LimitEdit edit = CleanLimitText(text);
    if (edit.errorId)
        ShowMessage(edit.errorId, 0);
    if (edit.selectNoLimit) {
        m_limitBox->setCurrentIndex(0);
        return;
    }
    if (edit.text != text)
        m_limitBox->setEditText(edit.text);
    // The caret is placed last because setting the text moves it.
    if (edit.caret >= 0 && m_limitBox->lineEdit())
        m_limitBox->lineEdit()->setCursorPosition(edit.caret);
}

// Compares the members filled by CheckPassword, so both fields must have been checked before. Two
// untouched masks are both empty and count as equal.
bool CDlgPublishTicket::CheckInput()
{
    if (m_password != m_confirm) {
        ShowMessage(975, 0);
        return false;
    }
    return true;
}

void CDlgPublishTicket::setButtonsEnabled(bool enabled)
{
    // The close button is left out, so the dialog can still be closed while an action is running.
    for (QPushButton* button : {m_copy, m_mail, m_status, m_ok})
        button->setEnabled(enabled);
}

void CDlgPublishTicket::OnOK()
{
    // The button is disabled while an action is pending, so a second call can't send the same
    // request twice.
    if (!m_ok->isEnabled())
        return;
    // In view mode the button only opens the edit; nothing is sent until it is pressed again.
    if (!m_editMode) {
        m_editMode = true;
        UpdateModeLayout();
        return;
    }
    if (!CheckPassword(m_passwordEdit, m_password) || !CheckPassword(m_confirmEdit, m_confirm))
        return;
    // The inputs are copied before CheckInput because the subclasses' checks read the members, not
    // the widgets.
    if (m_limitBox->isEnabled())
        m_limitText = m_limitBox->currentText();
    m_permission = m_permissionBox->isEnabled() ? m_permissionBox->currentIndex() : -1;
    m_expiry = m_expiryCheck->isChecked() ? m_expiryEdit->date().toString(QStringLiteral("yyyy/MM/dd")) : QString();
    if (!CheckInput())
        return;

    // Disabled before the action is registered; OnMessage enables the buttons again whatever the
    // outcome.
    setButtonsEnabled(false);
    CTvnComnManager* manager = GetTvnComnManager();
    manager->SetSilentMode(true);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    const int limit = LimitNumber(m_limitText);
    if (TicketExists()) {
        // The change is made on a copy; the record takes it once the service has it,
        // so a failed change can be sent again.
        auto changed = std::make_shared<CTvnTicket>(*m_ticket);
        if (changed->checkChanged(m_password, limit, m_expiry, m_permission + 1)) {
            m_statusText = ExplorerText::Format(986);
            m_pending = changed;
            manager->RegisterComnAction(new CTvnComnActionTicketModify(m_path, m_node.get(), changed));
        } else {
            // Nothing differs from the ticket, so no action is sent and no message will follow;
            // the buttons must be enabled here.
            m_statusText.clear();
            setButtonsEnabled(true);
        }
    } else {
        m_statusText = ExplorerText::Format(985);
        m_ticket = std::make_shared<CTvnTicket>(m_path, EffectivePassword(), GetFileFolderFlag(), limit, m_expiry, m_permission + 1);
        // The create action works on m_ticket itself, which is why OnMessage can read the new URL
        // from it.
        m_pending = m_ticket;
        manager->RegisterComnAction(new CTvnComnActionTicketCreate(m_path, m_node.get(), m_ticket));
    }
    // View mode shows the progress text while the action runs; a failure brings the edit back.
    m_editMode = false;
    UpdateModeLayout();
}

// Reached with Escape. In view mode, or while no ticket exists yet, it ends the dialog.
void CDlgPublishTicket::reject()
{
    if (!m_editMode || !TicketExists()) {
        done(IDCANCEL);
        return;
    }
    // Editing an existing ticket: the edit is dropped, the ticket shown again.
    FillControls();
    SetExpiryPicker();
    m_statusText.clear();
    m_editMode = false;
    UpdateModeLayout();
}

void CDlgPublishTicket::OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*)
{
    // The result is posted, so the widgets are updated later in OnMessage and not inside the
    // manager's callback. 1 means success; the other three callbacks send 0.
    Handle().post(platform::WindowMessage(WM_TVN_TICKET_ACTION_DONE, 1));
}

void CDlgPublishTicket::OnComnActionAborted(CTvnComnManager*, CTvnComnAction*)
{
    Handle().post(platform::WindowMessage(WM_TVN_TICKET_ACTION_DONE, 0));
}

void CDlgPublishTicket::OnComnActionError(CTvnComnManager*, CTvnComnAction*)
{
    Handle().post(platform::WindowMessage(WM_TVN_TICKET_ACTION_DONE, 0));
}

void CDlgPublishTicket::OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*)
{
    Handle().post(platform::WindowMessage(WM_TVN_TICKET_ACTION_DONE, 0));
}

bool CDlgPublishTicket::OnMessage(platform::WindowMessage& message)
{
    if (message.message != WM_TVN_TICKET_ACTION_DONE)
        return false;
    // Read before m_ticket and m_url change below, so that it still tells whether the action was a
    // change or a creation.
    const bool modified = TicketExists();
    if (message.wParam == 1) {
        if (modified) {
            // Copies the values into the existing object instead of replacing the pointer, so
            // other holders of this ticket see the change too.
            if (m_pending && m_ticket)
                *m_ticket = *m_pending;
            LoadTicketFields();
            FillControls();
            SetExpiryPicker();
            m_statusText = ExplorerText::Format(982);
        } else {
            m_url = m_ticket ? m_ticket->getAccessUrl() : QString();
            m_statusText = ExplorerText::Format(981);
            // A new ticket makes the parent window refresh; a change to an existing one does not.
            if (parent())
                platform::postCommand(parent(), ID_TVN_REFRESH);
        }
        m_editMode = false;
    } else {
        ShowMessage(modified ? 987 : 974, 0);
        // Back to the edit so the user can try again. m_ticket is kept: unchanged after a failed
        // change, and as the source of the password after a failed creation.
        m_editMode = true;
    }
    m_pending.reset();
    UpdateModeLayout();
    setButtonsEnabled(true);
    return true;
}

// Swaps the mask for an empty field on entry and checks the text on leaving. If nothing was typed,
// CheckPassword puts the mask back.
bool CDlgPublishTicket::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && (edit == m_passwordEdit || edit == m_confirmEdit) && m_editMode) {
        if (event->type() == QEvent::FocusIn && m_ticket) {
            QString& member = edit == m_passwordEdit ? m_password : m_confirm;
            // The mask gives way to a new password.
            if (TicketHasPassword() && member.isEmpty() && edit->text() == PasswordMask)
                edit->clear();
            else
                edit->selectAll();
        } else if (event->type() == QEvent::FocusOut && !m_checkingPassword && edit->isVisible()) {
            // The message box opened by a failed check moves the focus as well; the flag keeps
            // that from starting another check.
            m_checkingPassword = true;
            CheckPassword(edit, edit == m_passwordEdit ? m_password : m_confirm);
            m_checkingPassword = false;
        }
    }
    return CTvnComnManagerDialog::eventFilter(watched, event);
}

// With a sink set, the text number and icon go there and no box opens. Icon 1 is a warning, and
// other values are shown as errors.
void CDlgPublishTicket::ShowMessage(int textId, int icon)
{
    if (m_sink) {
        m_sink(textId, icon);
        return;
    }
    if (icon == 1)
        QMessageBox::warning(this, windowTitle(), ExplorerText::Format(textId));
    else
        QMessageBox::critical(this, windowTitle(), ExplorerText::Format(textId));
}

void CDlgPublishTicket::OnCopyUrl()
{
    Utils::CopyTextToClipboard(m_url);
}

// An address containing "a?b&c" goes into text 1007 as "a%3Fb%26c".
QUrl CDlgPublishTicket::MailtoUrl(const QString& accessUrl)
{
    // The URL is one query value: its '&', '?' and '#' never start a field of their own.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(accessUrl));
    return QUrl(ExplorerText::Format(1007, {encoded}), QUrl::TolerantMode);
}

QString CDlgPublishTicket::StatusUrl(const QString& host, const QString& accessUrl)
{
    const QString text = ExplorerText::Format(1008, {accessUrl});
    QString base = host;
    // Trailing slashes are removed so that exactly one separates the host from the path added
    // below.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/home/?status=") + Utils::UrlSafe(Utils::UrlEncode(text));
}

void CDlgPublishTicket::OnSendMail()
{
    if (m_url.isEmpty())
        return;
    if (m_open)
        m_open(MailtoUrl(m_url));
}

void CDlgPublishTicket::OnShareStatus()
{
    if (m_url.isEmpty())
        return;
    const QString host = platform::Settings::value(QStringLiteral("StatusShareHost"), QStringLiteral("https://twitter.com"));
    // The host comes from the settings and may hold anything. Strict parsing makes a malformed
    // address invalid instead of repairing it, and the check below then stops it.
    const QUrl url(StatusUrl(host, m_url), QUrl::StrictMode);
    // Only a web address is opened.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        CFWLog::Log(CFWLog::WARNING, u"CDlgPublishTicket::OnShareStatus(): the status address is not a web address");
        return;
    }
    if (m_open)
        m_open(url);
}
