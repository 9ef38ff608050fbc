#include "app/explorer/TvnReLogin.h"

#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"

#include <QPointer>

namespace TvnReLogin {

namespace {
bool g_open = false;
}

int Run(ITvnShellViewHost& host, QWidget* parent)
{
    const std::shared_ptr<CTvnNode> node = host.GetCurrentNode();
    if (!node || g_open)
        return 0;
    g_open = true;
    int result = 0;
    QString password, login;
    // On the heap: the parent may go away while the dialog runs its own loop.
    QPointer<CDlgChangeAccOrPass> dialog = new CDlgChangeAccOrPass(node.get(), parent, CDlgChangeAccOrPass::MODE_RELOGIN);
    result = dialog->exec();
    g_open = false;
    if (!dialog)
        return 8; // destroyed with its parent: nothing of it is used
    password = dialog->GetPassword();
    login = dialog->GetAccountName();
    delete dialog.data();
    if (result == CDlgModalNativeDialog::IDOK) {
        node->SetPassword(password);
        if (!login.isEmpty() && login != node->GetLogin() && !host.ChangeNodeLogin(node, login))
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellFrame::ReLogin(): the login could not be changed!"));
        host.PostRefresh();
    } else if (result == 8) {
        host.PostCloseFrame();
    } else {
        host.OnReLoginCancelled();
    }
    return result;
}

} // namespace TvnReLogin
