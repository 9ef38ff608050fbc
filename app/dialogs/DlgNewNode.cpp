/*
 * Collects an online-disk account's e-mail and password, has the Disk web API check them against
 * the root folder, and turns them into a node. The constructor creates both inputs, and everything
 * after it relies on them being there. Saving runs in a fixed order: input checks, then the online
 * check inside RunBusy, then either an update of the edited node or the creation of a new one. A
 * step that fails returns 0 before the later ones run.
 */
#include "app/dialogs/DlgNewNode.h"

#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/transfer/TvnFtDiskApi.h"

#include <QLineEdit>
#include <QPushButton>

CDlgNewNode::CDlgNewNode(QWidget* parent, CTvnNodeList* nodes, int mode, std::shared_ptr<CTvnNode> edited,
                         CommandPoster postAppCommand)
    : CDlgNewItem(IDD, parent, nodes, mode, std::move(edited), std::move(postAppCommand))
{
    setWindowTitle(IsEditMode() ? PageText(8721) : PageText(700));
    SetIntro(PageText(8718));
    m_email = AddInput(8700, false);
    m_password = AddInput(8701, true);
    // Editing starts from the node's own login; the password is asked again.
    if (IsEditMode() && GetEditedNode())
        m_email->setText(GetEditedNode()->GetLogin());
    // The link's state goes through the override below, which takes the visibility as a string.
    showForgotPassword(GetForgotPasswordVisibility());
    FocusFirstInput();
}

CDlgNewNode::~CDlgNewNode() = default;

bool CDlgNewNode::PassesBlankCheck(const QString& text)
{
    // The empty test has to come first, because front() and back() may not be called on an empty
    // string. "a b" passes, while " a" and "a" followed by a tab fail.
    return !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
}

void CDlgNewNode::showForgotPassword(const QString& visible)
{
    // The comparison is exact and case-sensitive: a string other than "visible" hides the button.
    ForgotPasswordButton()->setVisible(visible == QLatin1String("visible"));
}

int CDlgNewNode::RequiredInputAlert() const
{
    // Gives the text number for the first empty input, e-mail before password, or 0 when both are
    // filled.
    if (m_email->text().isEmpty())
        return 8703;
    if (m_password->text().isEmpty())
        return 8704;
    return 0;
}

int CDlgNewNode::OnButtonSave()
{
    if (!UpdateData())
        return 0;
    const QString email = m_email->text();
    const QString password = m_password->text();
    if (!PassesBlankCheck(email)) {
        ShowMessage(204);
        return 0;
    }
    if (!PassesBlankCheck(password)) {
        ShowMessage(212);
        return 0;
    }

    // Filled inside the lambda because the disk object that holds the failure is gone once the
    // lambda returns.
    platform::LocalFailure local;
    const std::optional<int> checked = RunBusy([&] {
        CTvnFtDiskApi disk;
        const int status = disk._CHECK_ONLINE(CTvnFileSystemService::EncodePath(QStringLiteral("/")), email, password);
        local = disk.LastLocalFailure();
        return status;
    });
    if (!checked)
        return 0;
    if (*checked != 200) {
        CNetwork::LogFailedCall(QStringLiteral("CDlgNewNode::OnButtonSave(): CTvnFtDiskApi::_CHECK_ONLINE() failed!"));
        // 201 is a message number here, like 204 and 212 above, not an HTTP status.
        ShowCheckFailure(201, TEXT_CHECK_FAILED_HERE, local);
        return 0;
    }

    if (IsEditMode()) {
        // The checked credentials become the node's: the password at once, a new
        // e-mail through the view's login change (which may retitle the node).
        const std::shared_ptr<CTvnNode> node = GetEditedNode();
        if (!node) {
            ShowMessage(IDS_OPERATION_FAILED);
            return 0;
        }
        CFWLog::Log(CFWLog::INFO, u"CDlgNewNode::OnButtonSave() saving edited node configuration...");
        node->SetPassword(password);
        // An unchanged e-mail skips the login change. With a changed one, a missing m_changeLogin
        // counts as a failure, since calling an empty std::function would throw.
        if (email != node->GetLogin() && !(m_changeLogin && m_changeLogin(node, email))) {
            CFWLog::Log(CFWLog::ERROR, u"CDlgNewNode::OnButtonSave(): the login could not be changed!");
            ShowMessage(IDS_OPERATION_FAILED);
            return 0;
        }
        SetResultNode(node);
        return CDlgNewItem::OnButtonSave();
    }

    CFWLog::Log(CFWLog::INFO, u"CDlgNewNode::OnButtonSave() saving node configuration...");
    m_nodeName.clear();
    m_title = email;
    const int result = SaveCreated(
        std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                   QStringLiteral("https://") + CNetwork::DiskApiHost(), m_nodeName, email, password,
                                   QStringLiteral("/"), QStringLiteral("/"), m_title, CTvnNode::DEFAULT_SORT_STYLE,
                                   CTvnNode::DEFAULT_VIEW_STYLE, CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_THUMB_SIZE,
                                   CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0),
        m_title, QStringLiteral("CDlgNewNode"));
    // SaveCreated may have given the node another title to keep it unique, so GetTitle() has to
    // report the node's title and not the e-mail set above.
    if (GetResultNode())
        m_title = GetResultNode()->GetTitle();
    return result;
}
