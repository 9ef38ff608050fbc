/*
 * Asks for a ticket's title, address and password, and stores them as a node once the Theater API
 * has accepted the code and password. A save runs in a fixed order: required inputs, the code cut
 * out of the address, the check through RunBusy, then SaveEdited or SaveCreated of the base class.
 * Any step that fails leaves the input page up, so the person can correct the input and save
 * again.
 */
#include "app/dialogs/DlgNewAccessTicket.h"

#include "app/explorer/TvnShellViewNode.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnTheaterApiBase.h"

#include <QLineEdit>
#include <QUrl>

CDlgNewAccessTicket::CDlgNewAccessTicket(QWidget* parent, CTvnNodeList* nodes, int mode,
                                         std::shared_ptr<CTvnNode> edited, CommandPoster postAppCommand)
    : CDlgNewItem(IDD, parent, nodes, mode, std::move(edited), std::move(postAppCommand))
{
    const std::shared_ptr<CTvnNode> node = GetEditedNode();
    // Edit mode without a node fills the page as for a new ticket, but OnButtonSave still takes
    // its edit branch and ends there with the failure message.
    const bool edit = IsEditMode() && node;
    setWindowTitle(PageText(edit ? 754 : 753));
    SetIntro(PageText(8720));
    m_title = AddInput(8710, false);
    m_address = AddInput(8711, false);
    m_address->setPlaceholderText(QStringLiteral("https://…/ticketgate/ABCD1234"));
    m_password = AddInput(8701, true);
    if (edit) {
        m_accessCode = node->GetLogin();
        m_address->setText(CTvnShellViewNode::NodeUrl(*node));
        // Without a URL for the node the bare code is shown; AccessCodeFromAddress returns text
        // without a '/' unchanged, so it can be saved again as it stands.
        if (m_address->text().isEmpty())
            m_address->setText(m_accessCode);
        m_password->setText(node->GetPassword());
        // The title is the node's key: it changes through Rename.
        m_title->setText(node->GetTitle());
        m_title->setReadOnly(true);
    } else {
        m_title->setText(nodes ? UniqueTitle(*nodes, PageText(755)) : PageText(755));
    }
    FocusFirstInput();
}

CDlgNewAccessTicket::~CDlgNewAccessTicket() = default;

int CDlgNewAccessTicket::RequiredInputAlert() const
{
    if (m_title->text().isEmpty())
        return 8712;
    if (m_address->text().isEmpty())
        return 8713;
    return 0;
}

QString CDlgNewAccessTicket::AccessCodeFromAddress(const QString& address)
{
    QString text = address;
    const QUrl url(address, QUrl::StrictMode);
    // Taking the path drops a query or fragment: a URL with the path "/ticketgate/ABCD1234" and a
    // query "?a=1" gives "ABCD1234". A trailing '/' leaves an empty code.
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        text = url.path();
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

int CDlgNewAccessTicket::MessageForStatus(int status)
{
    return status == 401 ? IDS_WRONG_PASSWORD : IDS_WRONG_TICKET;
}

int CDlgNewAccessTicket::OnButtonSave()
{
    if (!UpdateData())
        return 0;
    const QString code = AccessCodeFromAddress(m_address->text());
    const QString password = m_password->text();
    // An address that names no code is not asked about.
    platform::LocalFailure local;
    // The 0 for an empty code is a status, not an empty optional, so it passes the next test and
    // ends in the message for a wrong ticket.
    const std::optional<int> status = code.isEmpty() ? 0 : RunBusy([&] {
        CTvnTheaterApiBase theater;
        const int verified = theater.VerifyAccessCode(code, password);
        local = theater.TokenLocalFailure();
        return verified;
    });
    // No result means the dialog ended or may already be deleted, so no member may be touched from
    // here on.
    if (!status)
        return 0;
    if (*status != 200) {
        ShowCheckFailure(MessageForStatus(*status), TEXT_CHECK_FAILED_HERE, local);
        return 0;
    }
    m_accessCode = code;

    const QString owner = QStringLiteral("CDlgNewAccessTicket");
    if (IsEditMode()) {
        const std::shared_ptr<CTvnNode> node = GetEditedNode();
        CFWLog::Log(CFWLog::INFO, u"CDlgNewAccessTicket::OnButtonSave() saving edited access ticket...");
        if (!node) {
            ShowMessage(IDS_OPERATION_FAILED);
            return 0;
        }
        // The node's own address, name and folders are passed back unchanged; the code and the
        // password are what an edit replaces.
        return SaveEdited({node->GetBaseAddress(), node->GetNodeName(), node->GetRootDir(), node->GetSyncRootDir(), code,
                           password},
                          owner);
    }
    CFWLog::Log(CFWLog::INFO, u"CDlgNewAccessTicket::OnButtonSave() saving created access ticket...");
    const QString title = m_title->text();
    const int result = SaveCreated(
        std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                   QStringLiteral("https://") + CNetwork::DiskApiHost(), QString(), code, password,
                                   QStringLiteral("/"), QString(), title, CTvnNode::DEFAULT_SORT_STYLE,
                                   CTvnNode::DEFAULT_VIEW_STYLE, CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_THUMB_SIZE,
                                   CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0),
        title, owner);
    // The stored title can carry a suffix such as " (2)", so the input is brought in line with it.
    if (GetResultNode())
        m_title->setText(GetResultNode()->GetTitle());
    return result;
}
