// The backup window and its settings dialog in a process of their own, as the
// file-manager extension's host shows them, for the tests of the automatic-backup
// messages between processes. It inherits the caller's XDG folders (database,
// runtime folder) and service settings.
//   BackupWindowPeer <node title> <source path> <hour>
// Lists the node in its backup window, adds a daily setting of the source at that
// hour through the settings dialog and prints "added <start date>". When a runner's
// report on the setting reaches the window it prints "status <progress> <text>",
// deletes the setting's row (which stops the setting in the runner), prints
// "deleted" and exits 0. Exits 2 when nothing came within 60 seconds.
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileAutoBackupDlg.h"
#include "core/windows/FileBackupFormView.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/SListView.h"
#include "support/TestActions.h"
#include "support/ExtHost.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Watches the frame for the runner's reports.
class ReportWatch : public QObject {
public:
    std::function<void(const CFileBackupInfo&)> onReport;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* message = platform::MessageEvent::from(event);
            message && message->message().message == WM_TVN_AUTOBACKUP_STATUS) {
            if (const auto record = AutoBackupMessages::RecordOf(message->message()); record && onReport)
                onReport(*record);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 64;
    const QString title = args[1];
    const QString source = args[2];
    const int hour = args[3].toInt();

    CTvnNodeList nodes(true);
    CTvnShellSettings settings(false);
    ExtHost host; // the extension's binding
    host.setNodeList(&nodes);
    host.setShellSettings(&settings);
    host.setFileMonitorManager(testsupport::placeholderFileMonitor());
    const CTvnShellCoreConf conf = host.conf();
    if (InitTorvaneShellCoreLib(&conf) != 1)
        return 3;
    CoreMessageBox::SetHook([](const CoreMessageBox::Request& request) {
        return request.buttons == CoreMessageBox::YesNo ? int(CoreMessageBox::AnswerYes)
                                                        : int(CoreMessageBox::AnswerOk);
    });

    CFileBackupFrame* frame = CFileBackupFrame::Instance();
    frame->show();
    frame->SetBackupNode(title);
    // The node is listed before the setting is made, so its report finds the node.
    for (int i = 0; i < 30000 && (frame->FormView()->List()->GetItemCount() == 0 || frame->FormView()->IsBrowsing());
         ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    ReportWatch watch;
    frame->installEventFilter(&watch);

    // The frame owns the dialog, as the backup window's Auto button makes it.
    auto* dialog = new CFileAutoBackupDlg(frame, title);
    dialog->SourceEdit()->setText(source);
    dialog->DailyRadio()->setChecked(true);
    dialog->HourBox()->setCurrentIndex(hour + 1);
    dialog->OnBnClickedAutoBackupInfoAdd();
    CFileBackupInfoList stored;
    CDBFileBackupInfo().GetFileBackupInfoFromDBByTitle(&stored, title);
    if (stored.empty())
        return 4;
    const QString startDate = stored.back()->startDate;
    printLine(QStringLiteral("added ") + startDate);

    bool done = false;
    watch.onReport = [&](const CFileBackupInfo& record) {
        if (done || record.startDate != startDate)
            return;
        printLine(QStringLiteral("status %1 %2").arg(record.backupProgress).arg(record.progressText));
        // After the frame has shown the report: the setting's row goes.
        QTimer::singleShot(0, &app, [&] {
            CFileBackupFormView* view = frame->FormView();
            SListView* list = view->List();
            for (int row = 0; row < list->GetItemCount(); ++row) {
                const FileBackupRows::Row* r = view->RowAt(row);
                if (r && r->date == startDate && list->SetSelectedItem(row)) {
                    view->OnBnClickedDelete();
                    done = true;
                    printLine(QStringLiteral("deleted"));
                    QTimer::singleShot(200, &app, [&] { app.exit(0); });
                    return;
                }
            }
        });
    };
    QTimer::singleShot(60000, &app, [&] { app.exit(2); });
    const int result = app.exec();
    CFileBackupFrame::DestroyInstance();
    return result;
}
