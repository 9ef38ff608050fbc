/*
 * Adds or edits a shared folder that is reached over WebDAV. Saving splits the typed address into
 * node name and path, asks the service for a base address, tests the folder there with the given
 * login and password, and stores the base that answered. The lookup and the existence tests run
 * together inside one RunBusy call and hand their outcome back through a Verification. The
 * dialog's own node name and path change only after the test has succeeded.
 */
#include "app/dialogs/DlgNewSharedFolder.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TorvaneApi.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/transfer/TvnFtWebDav.h"
#include "platform/HttpRequest.h"

#include <QLabel>
#include <QLineEdit>
#include <QUrl>

namespace {

const QString kClass = QStringLiteral("CDlgNewSharedFolder");

// "/<node><path>" with both parts percent-encoded: the user's text never shapes
// the URL's structure.
QString encodedTail(const QString& nodeName, const QString& path)
{
    // No slash is put between the two parts, because a path from SplitAddress brings its own
    // leading one.
    return QLatin1Char('/') + CTvnFileSystemService::EncodeNodeName(nodeName) + CTvnFileSystemService::EncodePath(path);
}

} // namespace

CDlgNewSharedFolder::CDlgNewSharedFolder(QWidget* parent, CTvnNodeList* nodes, int mode,
                                         std::shared_ptr<CTvnNode> edited, CommandPoster postAppCommand)
    : CDlgNewItem(IDD, parent, nodes, mode, std::move(edited), std::move(postAppCommand))
{
    const std::shared_ptr<CTvnNode> node = GetEditedNode();
    // Edit mode without a node is treated like create mode here, so the node is not read below
    // unless it exists.
    const bool edit = IsEditMode() && node;
    setWindowTitle(PageText(edit ? 751 : 750));
    SetIntro(PageText(8719));
    if (edit) {
        m_nodeName = node->GetNodeName();
        m_path = node->GetRootDir();
        m_title = node->GetTitle();
        AddInfoRow(PageText(8709) + m_nodeName);
    } else {
        m_title = PageText(752);
    }
    m_address = AddInput(8705, false);
    m_address->setPlaceholderText(QStringLiteral("mynode/Documents"));
    m_login = AddInput(8706, false);
    m_password = AddInput(8701, true);
    if (edit) {
        // Name and path joined give back an address such as "mynode/Documents/", which
        // SplitAddress takes apart into the same two values on saving.
        m_address->setText(m_nodeName + m_path);
        m_login->setText(node->GetLogin());
        m_password->setText(node->GetPassword());
    }
    FocusFirstInput();
}

CDlgNewSharedFolder::~CDlgNewSharedFolder() = default;

int CDlgNewSharedFolder::RequiredInputAlert() const
{
    // Gives the text number for the first empty input in the order shown on the page, or 0 when
    // all three are filled.
    if (m_address->text().isEmpty())
        return 8707;
    if (m_login->text().isEmpty())
        return 8708;
    if (m_password->text().isEmpty())
        return 8704;
    return 0;
}

bool CDlgNewSharedFolder::SplitAddress(const QString& address, QString& nodeName, QString& path)
{
    QString text = address;
    // The added slash guarantees that indexOf finds one. "mynode/Documents" becomes "mynode" and
    // "/Documents/", and a bare "mynode" becomes "mynode" and "/".
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    nodeName = text.left(slash);
    path = text.mid(slash);
    // An empty address or one starting with a slash, such as "/Documents", has its first slash at
    // index 0 and so leaves no node name. Both outputs are cleared, so the caller never sees half
    // a result.
    if (nodeName.isEmpty() || path.isEmpty()) {
        nodeName.clear();
        path.clear();
        return false;
    }
    return true;
}

QString CDlgNewSharedFolder::RedirectLookupUrl(const QString& nodeName, const QString& path)
{
    return QStringLiteral("http://") + CNetwork::HostWithPort(CNetwork::ServerApiHost(), 80) +
           encodedTail(nodeName, path);
}

// A lookup status of 200 makes the redirect's target the base. Other results fall back to the
// default host, unless the stop was reached: then the empty string tells OnButtonSave to skip the
// folder test.
QString CDlgNewSharedFolder::LookUpBaseAddress(const QString& nodeName, const QString& path)
{
    const QString lookup = RedirectLookupUrl(nodeName, path);
    QString base;
    if (CTorvaneApi::GetElRedirect(lookup, base) == 200) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CDlgNewSharedFolder::OnButtonSave(): proxy detected: \"%1\"").arg(base));
        return base;
    }
    // The lookup ended at the stop (and said so): no other host is asked.
    if (platform::HttpCancel::stopReached())
        return {};
    CNetwork::LogFailedCall(QStringLiteral("CDlgNewSharedFolder::OnButtonSave(): CTorvaneApi::GetElRedirect() failed "
                                           "with arg: \"%1\"")
                                .arg(CNetwork::UrlForLog(lookup)));
    // The default base carries no port of its own and is cut to at most 259 characters.
    // VerifyFolder adds the ports to try.
    base = (QStringLiteral("http://") + CNetwork::SharedFolderHost()).left(259);
    CFWLog::Log(CFWLog::INFO,
                QStringLiteral("CDlgNewSharedFolder::OnButtonSave(): using default proxy: \"%1\"").arg(base));
    return base;
}

CDlgNewSharedFolder::Verification CDlgNewSharedFolder::VerifyFolder(const QString& base, const QString& nodeName,
                                                                    const QString& path, const QString& login,
                                                                    const QString& password)
{
    Verification result;
    const QString tail = encodedTail(nodeName, path);
    // Each call overwrites status and localFailure, so after several attempts the result describes
    // the last one, while tried keeps them all.
    auto exists = [&](const QString& url) {
        result.tried << url;
        CTvnFtWebDav webDav;
        result.status = webDav._EXIST(url, login, password);
        result.localFailure = webDav.LastLocalFailure();
        return result.status == CTvnFileTransferInterface::TVN_FT_OK;
    };
    if (QUrl(base).port() != -1) {
        // A base with its own port is asked as it is.
        if (exists(base + tail))
            result.baseAddress = base;
        return result;
    }
    // The order matters: the first port that answers is the one stored, and the alternative is
    // asked only after the usual one has failed.
    for (const int port : {CNetwork::WebDavPort(), CNetwork::WebDavAltPort()}) {
        const QString withPort = base + QLatin1Char(':') + QString::number(port);
        if (exists(withPort + tail)) {
            // Port 80 is what a base without a port means.
            result.baseAddress = port == 80 ? base : withPort;
            return result;
        }
        if (platform::HttpCancel::stopReached())
            return result; // the request ended at the stop: no other port is asked
        if (result.localFailure.IsFinal())
            return result; // the trust anchors answer every port the same: none other is asked
    }
    // Both ports failed: baseAddress is still empty and status holds the answer of the second.
    return result;
}

int CDlgNewSharedFolder::OnButtonSave()
{
    if (!UpdateData())
        return 0;
    const QString address = m_address->text();
    QString nodeName, path;
    if (!SplitAddress(address, nodeName, path)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CDlgNewSharedFolder::OnButtonSave(): invalid address: \"%1\"").arg(address));
        ShowMessage(IDS_ACCESS_FAILED);
        return 0;
    }
    const QString login = m_login->text();
    const QString password = m_password->text();

    // Declared outside the lambda because more than the status is needed afterwards: the base to
    // store, the URLs tried and the local failure.
    Verification verified;
    const std::optional<int> checked = RunBusy([&] {
        const QString base = LookUpBaseAddress(nodeName, path);
        // With an empty base no test runs. The status stays 0, which is not TVN_FT_OK, so the code
        // below takes the failure path.
        if (!base.isEmpty())
            verified = VerifyFolder(base, nodeName, path, login, password);
        return verified.status;
    });
    if (!checked)
        return 0;
    if (verified.status != CTvnFileTransferInterface::TVN_FT_OK) {
        // The last URL tried is the one logged. When none was tried the index is -1, for which
        // value() returns an empty string where at() would be out of range.
        CNetwork::LogFailedCall(QStringLiteral("CDlgNewSharedFolder::OnButtonSave(): CTvnFtWebDav::_EXIST() failed "
                                               "with arg: \"%1\"")
                                    .arg(verified.tried.value(verified.tried.size() - 1)));
        ShowCheckFailure(IDS_ACCESS_FAILED, TEXT_CHECK_FAILED_HERE, verified.localFailure);
        return 0;
    }
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CDlgNewSharedFolder::OnButtonSave(): proxy verified: \"%1\"")
                                  .arg(verified.baseAddress));
    // Set only now, so a failed check leaves GetNodeName() and GetPath() with their earlier
    // values.
    m_nodeName = nodeName;
    m_path = path;

    if (IsEditMode()) {
        CFWLog::Log(CFWLog::INFO, u"CDlgNewSharedFolder::OnButtonSave() saving edited shfolder...");
        return SaveEdited({verified.baseAddress, nodeName, path, QString(), login, password}, kClass);
    }
    CFWLog::Log(CFWLog::INFO, u"CDlgNewSharedFolder::OnButtonSave() saving created shfolder...");
    const int result = SaveCreated(
        std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_NONE,
                                   verified.baseAddress, nodeName, login, password, path, QString(), m_title,
                                   CTvnNode::DEFAULT_SORT_STYLE, CTvnNode::DEFAULT_VIEW_STYLE, CTvnNode::DEFAULT_THUMB_SIZE,
                                   CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0),
        m_title, kClass);
    // The title may have been changed to keep it unique, so it is read back from the node that was
    // actually stored.
    if (GetResultNode())
        m_title = GetResultNode()->GetTitle();
    return result;
}
