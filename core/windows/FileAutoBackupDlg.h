#pragma once

#include "core/windows/FileBackupInfo.h"
#include "platform/Export.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <unordered_map>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class SListView;

// The automatic backups of one node: a setting backs up one local file or folder
// of this computer every week on a chosen day, or every day, in a chosen one-hour
// slot. The dialog adds settings (with their checks), lists the node's settings
// per computer, deletes them, and keeps the node's number of kept versions. The
// main program's runner hears of every change (an added setting, a reload after
// deletions), from this process or another. Modeless; GUI thread only.
class VELMORA_CORE_EXPORT CFileAutoBackupDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int FS_FRAME_MIN_WIDTH = 700;
    static constexpr int FS_FRAME_MIN_HEIGHT = 400;
    // At most this many settings over all nodes.
    static constexpr unsigned MAX_SETTINGS = 5;
    enum Column : int { COL_NAME = 0, COL_TIME = 1, COL_LOCATION = 2 };

    // A line's record.
    struct Line {
        enum Kind : int { KIND_SETTING = 0, KIND_RETRIEVING = 1, KIND_NO_SETTINGS = 3, KIND_COMPUTER = 4 };
        int kind = KIND_SETTING;
        CFileBackupInfo setting;
    };

    CFileAutoBackupDlg(QWidget* parent, const QString& nodeTitle);
    ~CFileAutoBackupDlg() override;

    // ---- commands ----
    // The "..." button: the source chosen in the backup-source browser.
    void OnBnClickedAutoBackupFileSel();
    // Add: checks the source, the size, the slot, the number of settings and the
    // slot's use, then stores the setting and tells the runner.
    void OnBnClickedAutoBackupInfoAdd();
    // Delete: the selected settings (after a Yes), then the runner reloads.
    void OnBnClickedAutoBackupInfoDelete();
    // Setting: the chosen number of versions for the node's settings.
    void OnBnClickedHistorySetting();
    // ID_TVN_REFRESH: the list again from the database.
    void OnRefresh();
    // A click on a column header.
    void OnColumnClick(int column);

    // ---- the parts (tests, screenshots) ----
    QLineEdit* SourceEdit() const { return m_source; }
    QRadioButton* WeeklyRadio() const { return m_weekly; }
    QRadioButton* DailyRadio() const { return m_daily; }
    QComboBox* WeekdayBox() const { return m_weekday; }
    QComboBox* HourBox() const { return m_hour; }
    QComboBox* HistoryBox() const { return m_history; }
    SListView* List() const { return m_list; }
    const Line* LineAt(int row) const;
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }
    // The source browser (tests): "" when cancelled.
    void SetSourceChooser(std::function<QString()> choose) { m_chooseSource = std::move(choose); }

    // The backup-source browser's choice (`choose` in its place when given): an
    // existing file or folder, a folder's path ending with '/'; "" when cancelled.
    static QString ChooseBackupSource(QWidget* owner, const std::function<QString()>& choose);

    // ---- decisions ----
    // The total size of the file or of everything below the folder; links are not
    // followed and names are not patterns.
    static quint64 GetFileLength(const QString& path);
    // "Every day 9:00 ~ 10:00" or "Every Monday 9:00 ~ 10:00", from the execute
    // date and time.
    static QString ScheduleText(int executeDate, int executeTime);
    // The slot list's entry for hour h: "%2d:00 ~ %2d:00".
    static QString SlotText(int hour);

protected:
    bool event(QEvent* event) override;

private:
    void LoadFileBackupInfoToList();
    int AddLine(const QString& label, int image, Line line);
    void SortLines();
    void ShowBox(int stringId, int icon, const QStringList& args = {});

    QString m_nodeTitle;
    QLineEdit* m_source = nullptr;
    QRadioButton* m_weekly = nullptr;
    QRadioButton* m_daily = nullptr;
    QComboBox* m_weekday = nullptr;
    QComboBox* m_hour = nullptr;
    QComboBox* m_history = nullptr;
    SListView* m_list = nullptr;
    std::unordered_map<qintptr, Line> m_lines;
    qintptr m_nextLine = 1;
    int m_sortColumn = COL_TIME;
    bool m_sortAscending = false;
    std::function<QString()> m_chooseSource;
};
