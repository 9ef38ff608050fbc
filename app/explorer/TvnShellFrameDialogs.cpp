// The explorer frame's own dialogs: the About box.
#include "app/dialogs/DlgAbout.h"
#include "app/explorer/TvnShellFrame.h"

void CTvnShellFrame::ShowAbout()
{
    if (m_about) {
        m_about->raise();
        m_about->activateWindow();
        return;
    }
    // On the heap: the frame may go while the box runs its own loop.
    QPointer<CDlgAbout> dialog = new CDlgAbout(this);
    m_about = dialog.data();
    const int result = dialog->exec();
    if (!dialog)
        return;
    delete dialog.data();
    if (result == 8)
        PostCloseFrame();
}
