#include "core/windows/LocalFileOpener.h"

#include "core/actions/TvnFileMonitor.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/res/CoreStrings.h"
#include "core/windows/CoreMessageBox.h"
#include "platform/Shell.h"
#include "platform/WindowMessage.h"

#include <QFileInfo>
#include <QWidget>

#include <thread>

namespace LocalFileOpener {

void Open(QObject* asker, const QString& localPath, const QString& caller, Opening open, Telling tell)
{
    if (!open)
        open = [localPath] { return Utils::CreateProcessCommand(localPath); };
    if (!tell) {
        tell = [asker](const QString& text) {
            auto* widget = qobject_cast<QWidget*>(asker);
            CoreMessageBox::Show(widget ? widget->window() : nullptr, text, CoreMessageBox::Ok,
                                 CoreMessageBox::Exclamation);
        };
    }
    // The thread holds copies and a weak handle only: the window may close and the
    // program may end while it waits. The log is never destroyed.
    platform::WindowHandle self(asker);
    std::thread([self, localPath, caller, open = std::move(open), tell = std::move(tell)] {
        if (open())
            return;
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1: no program opened \"%2\"").arg(caller, localPath));
        // A window gone by then drops the closure unrun.
        self.invoke([localPath, tell] { tell(NoProgramText(localPath)); });
    }).detach();
}

void ShowAgain(QObject* asker, std::shared_ptr<CTvnFileMonitor> monitor, const QString& caller)
{
    if (!monitor)
        return;
    const QString localPath = monitor->GetDstFile();
    Open(asker, localPath, caller, [monitor = std::move(monitor)] {
        monitor->ActivateApp();
        return !monitor->ActivationFailed();
    });
}

QString NoProgramText(const QString& localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    return CoreStrings::Format(TEXT_NO_PROGRAM, {name, platform::Shell::typeName(name)});
}

} // namespace LocalFileOpener
