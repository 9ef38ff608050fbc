// The automatic-backup settings dialog: the checks of Add with their messages,
// what is stored, the node's kept versions, the list and its order, Delete, and
// what the runner hears.
#include "RunnerWindow.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileAutoBackupDlg.h"
#include "core/windows/SListView.h"
#include "platform/WindowRegistry.h"
#include "support/TestActions.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class AutoBackupDialogTest : public ::testing::Test {
protected:
    AutoBackupDialogTest()
    {
        // The tests compare with English texts, so the locale is fixed before the dialog is built.
        CoreStrings::setLocale(QLocale(QLocale::English));
        host.setFileMonitorManager(testsupport::placeholderFileMonitor());
        host.setNodeList(&nodes);
        host.setShellSettings(&settings);
        // The configuration is taken after the host has been given its monitor, nodes and
        // settings. The library must be initialised with it before the dialog is constructed.
        const CTvnShellCoreConf conf = host.conf();
        InitTorvaneShellCoreLib(&conf);
        // Answers at once where a real box would wait for a user. Yes/No questions follow
        // answerYes as it stands at that moment, others get OK; the text is kept for the test to
        // compare.
        CoreMessageBox::SetHook([this](const CoreMessageBox::Request& request) {
            boxes << request.text;
            return request.buttons == CoreMessageBox::YesNo ? int(answerYes ? CoreMessageBox::AnswerYes
                                                                              : CoreMessageBox::AnswerNo)
                                                            : int(CoreMessageBox::AnswerOk);
        });
        // The dialog is opened for "Disk"; "Other" is there for settings that belong to a
        // different node but count towards the common limit.
        for (const char* title : {"Disk", "Other"}) {
            EXPECT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
                1, 9, QStringLiteral("https://disk"), QString(), QString::fromLatin1(title) + "@example.com",
                QStringLiteral("pw"), QStringLiteral("/"), QStringLiteral("/Sync/"), QString::fromLatin1(title), 0, 4,
                48, 48, 0, 0, 0, 0)));
        }
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QDir().mkpath(documents + QStringLiteral("/Photos"));
        writeFile(documents + QStringLiteral("/report.txt"), 12);
        // The runner is registered under the title the messages go to, so what the dialog reports
        // ends up in runner.received.
        EXPECT_TRUE(platform::WindowRegistry::registerWindow(&runner,
                                                             QString::fromLatin1(AutoBackupMessages::RUNNER_TITLE),
                                                             QString::fromLatin1(AutoBackupMessages::RUNNER_TITLE)));
        dialog = std::make_unique<CFileAutoBackupDlg>(nullptr, QStringLiteral("Disk"));
        dialog->show();
    }
    ~AutoBackupDialogTest() override
    {
        // The dialog goes first, while the nodes, the settings and the library it works with are
        // still in place.
        dialog.reset();
        for (const auto& [title, node] : nodes.GetNodes())
            nodes.RemoveNode(title);
        // The hook captures this fixture, so it must be removed before the object is gone.
        CoreMessageBox::SetHook({});
        // An empty configuration replaces the one that refers to the fixture's members.
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        CoreStrings::resetLocale();
    }

    static void writeFile(const QString& path, qint64 size)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing any data, which keeps the files of 2 GiB quick
        // to make.
        ASSERT_TRUE(file.resize(size));
    }
    // Fills the controls and presses Add; the box it showed ("" for none).
    QString add(const QString& path, int weekday, int hourSlot, bool daily = false)
    {
        // Emptied first, so the text returned can only come from this press of Add.
        boxes.clear();
        dialog->SourceEdit()->setText(path);
        (daily ? dialog->DailyRadio() : dialog->WeeklyRadio())->setChecked(true);
        // Both numbers are indexes in the boxes, where 0 is the prompt. Weekday 1 is Monday and 7
        // is Sunday; hour slot 14 stands for 13:00 to 14:00.
        dialog->WeekdayBox()->setCurrentIndex(weekday);
        dialog->HourBox()->setCurrentIndex(hourSlot);
        dialog->OnBnClickedAutoBackupInfoAdd();
        // The condition is never true, so this handles events for the full 20 ms and gives queued
        // work a chance to run.
        testsupport::pumpUntil([] { return false; }, 20ms);
        return boxes.isEmpty() ? QString() : boxes.last();
    }
    std::vector<CFileBackupInfo> stored(const QString& title = QStringLiteral("Disk"))
    {
        // Reads the database anew instead of asking the dialog, so the tests see what was really
        // stored. The records are copied out of the list, which holds pointers.
        CFileBackupInfoList list;
        CDBFileBackupInfo().GetFileBackupInfoFromDBByTitle(&list, title);
        std::vector<CFileBackupInfo> records;
        for (const auto& record : list)
            records.push_back(*record);
        return records;
    }
    QStringList lines(int column = 0) const
    {
        // The text of one column for every row, including the node and computer rows that stand
        // above the settings.
        QStringList texts;
        for (int r = 0; r < dialog->List()->GetItemCount(); ++r)
            texts << dialog->List()->GetItemText(r, column);
        return texts;
    }

    TestHost host;
    CTvnNodeList nodes{false};
    CTvnShellSettings settings{false};
    RunnerWindow runner;
    QStringList boxes;
    bool answerYes = true;
    QString documents;
    std::unique_ptr<CFileAutoBackupDlg> dialog;
};

TEST_F(AutoBackupDialogTest, AddChecksItsInputInOrder)
{
    const QString report = documents + QStringLiteral("/report.txt");
    // The cases run in order on the same database, so the later ones depend on the settings that
    // earlier ones stored.
    struct Case {
        QString path;
        int weekday;
        int hour;
        bool daily;
        const char* box;
    };
    // One byte over 2 GiB (2^31 + 1) is refused, while the file of exactly 2^31 bytes below is
    // accepted.
    writeFile(documents + QStringLiteral("/huge.bin"), 2147483649LL);
    writeFile(documents + QStringLiteral("/exact.bin"), 2147483648LL);
    // The daily setting at slot 14 is refused because it would meet the Friday one stored just
    // before it at the same hour. Monday at slot 14 shares no day with Friday, and the daily one
    // at slot 10 finds its hour free. A daily setting ignores the weekday prompt but still needs a
    // time.
    const Case cases[] = {
        {QString(), 5, 14, false, "Please select a file."},
        {QStringLiteral("/etc/passwd"), 5, 14, false, "The selected file or folder cannot be backed up."},
        {documents + QStringLiteral("/huge.bin"), 5, 14, false, "The size of the backup file exceeds 2G bytes. "},
        {report, 0, 14, false, "Please select a day of the week."},
        {report, 5, 0, false, "Please select a time of day."},
        {report, 0, 0, true, "Please select a time of day."},
        {report, 5, 14, false, "Success"},
        {report, 0, 14, true, "The same time of day has already been set.\nPlease choose another time of day."},
        {report, 1, 14, false, "Success"},
        {documents + QStringLiteral("/exact.bin"), 0, 10, true, "Success"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(add(c.path, c.weekday, c.hour, c.daily), QString::fromUtf8(c.box)) << c.path.toStdString();

    const std::vector<CFileBackupInfo> records = stored();
    // Three of the ten cases end in "Success"; the refused ones must leave nothing behind.
    ASSERT_EQ(records.size(), 3u);
    const CFileBackupInfo& friday = records.front();
    EXPECT_EQ(friday.fileName, QStringLiteral("report.txt"));
    EXPECT_EQ(friday.fileDir, documents + QLatin1Char('/'));
    EXPECT_EQ(friday.executeDate, 5);
    // Slot 14 is stored as hour 13, because index 0 of the box is the prompt. The weekday needs no
    // such shift, as 0 means daily.
    EXPECT_EQ(friday.executeTime, 13);
    EXPECT_EQ(friday.backupDevice, settings.GetComputerNameW());
    EXPECT_EQ(friday.backupStatus, QStringLiteral("Preparing"));
    EXPECT_EQ(friday.finishDate, QStringLiteral("-"));
    EXPECT_EQ(friday.sizeInBytes, 12u);
    EXPECT_EQ(friday.backupType, 1);

    // The runner heard of each added setting.
    testsupport::pumpUntil([&] { return runner.received.size() >= 3; }, 60s);
    // Exactly three, so the refused attempts told the runner nothing.
    ASSERT_EQ(runner.received.size(), 3u);
    EXPECT_EQ(runner.received.front().first, WM_TVN_AUTOBACKUP_ADD);
    EXPECT_EQ(runner.received.front().second.startDate, friday.startDate);

    // Five settings over all nodes at most.
    {
        // Two records are written straight to the database under the other node, bringing the
        // total from three to five.
        CFileBackupInfo other = friday;
        other.nodeTitle = QStringLiteral("Other");
        other.fileName = QStringLiteral("a");
        ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupInfoToDB(other));
        other.fileName = QStringLiteral("b");
        ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupInfoToDB(other));
    }
    // Wednesday at 2:00 is free and the file is valid, so only the count can refuse this one.
    EXPECT_EQ(add(report, 3, 3), QStringLiteral("Only 5 backup settings can be set."));
}

TEST_F(AutoBackupDialogTest, AFolderIsStoredUnderItsParentAndTheListShowsTheSchedule)
{
    EXPECT_EQ(dialog->SortColumn(), CFileAutoBackupDlg::COL_TIME);
    EXPECT_FALSE(dialog->SortAscending());
    // Without settings the list still has the node's row and one line that says so.
    EXPECT_EQ(lines(), (QStringList{"Disk", "There are no automatic backup settings."}));
    // Replaces the choosing of a folder by a fixed answer, so no file dialog opens.
    dialog->SetSourceChooser([&] { return documents + QStringLiteral("/Photos"); });
    dialog->OnBnClickedAutoBackupFileSel();
    // A chosen folder gets a slash at its end. When it is stored, the slash is dropped and the
    // last part becomes the name: ".../Photos/" gives "Photos" in the documents folder.
    EXPECT_EQ(dialog->SourceEdit()->text(), documents + QStringLiteral("/Photos/"));
    EXPECT_EQ(add(dialog->SourceEdit()->text(), 1, 10), QStringLiteral("Success"));
    EXPECT_EQ(add(documents + QStringLiteral("/report.txt"), 0, 14, true), QStringLiteral("Success"));
    const std::vector<CFileBackupInfo> records = stored();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.front().fileName, QStringLiteral("Photos"));
    EXPECT_EQ(records.front().fileDir, documents + QLatin1Char('/'));

    // Execute time descending: the Monday setting (day 1) before the daily one (0).
    const QString computer = settings.GetComputerNameW();
    EXPECT_EQ(lines(), (QStringList{"Disk", computer, "Photos", "report.txt"}));
    // mid(2) skips the node and computer rows. The day counts before the hour: sorted by hour
    // alone, 13:00 would stand above 9:00 here.
    EXPECT_EQ(lines(CFileAutoBackupDlg::COL_TIME).mid(2),
              (QStringList{"Every Monday 9:00 ~ 10:00", "Every day 13:00 ~ 14:00"}));
    EXPECT_EQ(lines(CFileAutoBackupDlg::COL_LOCATION).at(3), documents + QLatin1Char('/'));
    // A click on the sorted column reverses it; another column starts ascending.
    dialog->OnColumnClick(CFileAutoBackupDlg::COL_TIME);
    EXPECT_EQ(lines(CFileAutoBackupDlg::COL_TIME).mid(2),
              (QStringList{"Every day 13:00 ~ 14:00", "Every Monday 9:00 ~ 10:00"}));
    // The time column was ascending after the click above, but a newly chosen column sets its own
    // direction.
    dialog->OnColumnClick(CFileAutoBackupDlg::COL_NAME);
    EXPECT_TRUE(dialog->SortAscending());
    EXPECT_EQ(lines().at(1), computer) << "the heading stays first";
}

TEST_F(AutoBackupDialogTest, DeleteTakesOnlySettingsAndAsksFirst)
{
    ASSERT_EQ(add(documents + QStringLiteral("/report.txt"), 2, 5), QStringLiteral("Success"));
    SListView* list = dialog->List();
    // The node, the computer and the one setting, which is therefore row 2.
    ASSERT_EQ(list->GetItemCount(), 3);
    // Nothing selected.
    boxes.clear();
    dialog->OnBnClickedAutoBackupInfoDelete();
    EXPECT_EQ(boxes, QStringList{"Please select a setting from the list."});
    // A computer heading cannot be selected at all.
    EXPECT_FALSE(list->SetSelectedItem(1));
    // No keeps the setting.
    ASSERT_TRUE(list->SetSelectedItem(2));
    answerYes = false;
    dialog->OnBnClickedAutoBackupInfoDelete();
    EXPECT_EQ(stored().size(), 1u);
    answerYes = true;
    // Drops the message of the Add above, so that the count below is for the deletion alone.
    runner.received.clear();
    dialog->OnBnClickedAutoBackupInfoDelete();
    EXPECT_TRUE(stored().empty());
    // The wait covers two things, the runner's message and the list falling back to its two rows,
    // because either may come after Delete has returned.
    testsupport::pumpUntil([&] { return !runner.received.empty() && lines().size() == 2; }, 60s);
    ASSERT_EQ(runner.received.size(), 1u);
    // A deletion makes the runner reload, whereas an added setting is announced with its own
    // message.
    EXPECT_EQ(runner.received.front().first, WM_TVN_AUTOBACKUP_RELOAD);
    EXPECT_EQ(lines(), (QStringList{"Disk", "There are no automatic backup settings."}));
}

TEST_F(AutoBackupDialogTest, TheNodesKeptVersionsRoundTrip)
{
    // 0 means that nothing is stored for the node yet; the box then offers 2.
    EXPECT_EQ(CDBFileBackupInfo().GetBackupHistoryNum(QStringLiteral("Disk")), 0u);
    EXPECT_EQ(dialog->HistoryBox()->currentText(), QStringLiteral("2"));
    // Index 0 is one version and index 1 is two. Add saves the choice with the new setting and
    // also for the node.
    dialog->HistoryBox()->setCurrentIndex(0);
    ASSERT_EQ(add(documents + QStringLiteral("/report.txt"), 0, 1, true), QStringLiteral("Success"));
    EXPECT_EQ(stored().front().historyNum, 1);
    EXPECT_EQ(CDBFileBackupInfo().GetBackupHistoryNum(QStringLiteral("Disk")), 1u);
    dialog->HistoryBox()->setCurrentIndex(1);
    boxes.clear();
    // This button saves the number for the node without adding a setting.
    dialog->OnBnClickedHistorySetting();
    EXPECT_EQ(boxes, QStringList{"Success"});
    EXPECT_EQ(CDBFileBackupInfo().GetBackupHistoryNum(QStringLiteral("Disk")), 2u);
    // Opened again, the dialog shows the node's number.
    CDBFileBackupInfo().UpdateBackupHistoryNum(QStringLiteral("Disk"), 1);
    // The number was changed in the database behind the open dialog, so a new one must read it
    // from there.
    CFileAutoBackupDlg again(nullptr, QStringLiteral("Disk"));
    EXPECT_EQ(again.HistoryBox()->currentText(), QStringLiteral("1"));
    // The dialog of a node that does not exist lists nothing.
    CFileAutoBackupDlg nobody(nullptr, QStringLiteral("Nobody"));
    // For an unknown node even the heading and the line about missing settings are absent.
    EXPECT_EQ(nobody.List()->GetItemCount(), 0);
}

TEST_F(AutoBackupDialogTest, SlotsAndSizesFollowTheirRules)
{
    // Hours below ten are padded with a blank so the entries line up in the box. ScheduleText,
    // checked below, leaves the padding out.
    EXPECT_EQ(CFileAutoBackupDlg::SlotText(0), QStringLiteral(" 0:00 ~  1:00"));
    EXPECT_EQ(CFileAutoBackupDlg::SlotText(23), QStringLiteral("23:00 ~ 24:00"));
    // 24 one-hour slots and the prompt at index 0.
    EXPECT_EQ(dialog->HourBox()->count(), 25);
    EXPECT_EQ(dialog->WeekdayBox()->itemText(0), QStringLiteral("Day of the week"));
    EXPECT_EQ(dialog->HourBox()->itemText(0), QStringLiteral("Time of day"));
    EXPECT_EQ(dialog->WeekdayBox()->itemText(5), QStringLiteral("Friday"));
    EXPECT_EQ(CFileAutoBackupDlg::ScheduleText(0, 9), QStringLiteral("Every day 9:00 ~ 10:00"));
    EXPECT_EQ(CFileAutoBackupDlg::ScheduleText(7, 23), QStringLiteral("Every Sunday 23:00 ~ 24:00"));
    dialog->DailyRadio()->setChecked(true);
    EXPECT_FALSE(dialog->WeekdayBox()->isEnabled());
    dialog->WeeklyRadio()->setChecked(true);
    EXPECT_TRUE(dialog->WeekdayBox()->isEnabled());

    // Links are not followed (a loop ends) and names are no patterns.
    const QString tree = documents + QStringLiteral("/loop*?");
    QDir().mkpath(tree + QStringLiteral("/inner"));
    writeFile(tree + QStringLiteral("/inner/a.bin"), 1000);
    // The link inside "inner" points back to the top of the tree, so following it would go round
    // in circles or count a.bin again.
    QFile::link(tree, tree + QStringLiteral("/inner/back"));
    // The 1000 bytes of a.bin are counted once, and the * and ? in the folder's name are taken
    // literally.
    EXPECT_EQ(CFileAutoBackupDlg::GetFileLength(tree), 1000u);
    // A path that does not exist has length 0.
    EXPECT_EQ(CFileAutoBackupDlg::GetFileLength(documents + QStringLiteral("/missing")), 0u);
}

} // namespace
