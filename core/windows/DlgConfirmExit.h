#pragma once

#include "core/windows/DlgModalNativeDialog.h"
#include "platform/Export.h"

#include <QString>

#include <functional>
#include <vector>

class CTvnFileMonitorManager;
class QLabel;
class QPushButton;
class SListView;

// The exit confirmation: lists the remote files whose local copies programs still
// hold open (name, device, modified) and asks whether to exit. exec() returns IDOK
// (1) for Yes, IDCANCEL (2) for No, Esc or the close box, or the result carried by
// WM_TVN_MODAL_DIALOG_CLOSE. Callers exit only on 1.
class VELMORA_CORE_EXPORT CDlgConfirmExit : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    // Core strings.
    static constexpr int IDS_COLUMN_FILE_NAME = 2098;
    static constexpr int IDS_COLUMN_DEVICE = 2088;
    static constexpr int IDS_COLUMN_MODIFIED = 2097;
    static constexpr int IDS_MODIFIED_NO = 2102;
    static constexpr int IDS_MODIFIED_YES = 2103;
    static constexpr int IDS_BUTTON_YES = 2960;
    static constexpr int IDS_BUTTON_NO = 2961;
    static constexpr int IDS_FILES_OPEN = 2962;
    static constexpr int IDS_EXIT_QUESTION = 2963;
    static constexpr int IDS_LIST_NAME = 2965;

    // One watched file, as the opened-file monitor describes it.
    struct Row {
        QString localCopyPath;  // the local copy a program holds open
        QString deviceName;     // display name of the source node's device type
        int state = 0;          // the monitor's last state (TvnFmState)
        quint64 monitorId = 0;  // the monitor's unique id
    };

    explicit CDlgConfirmExit(QWidget* parent = nullptr);
    ~CDlgConfirmExit() override;

    // Lists the host's watched files, in the order of its monitor array (held while
    // the rows are read), each with its node's device-type name; a double-clicked
    // row's file is shown again (its monitor's ActivateApp, off the dialog's thread,
    // a file no program takes told over the dialog), unless its monitor is closed
    // or gone by then. The manager outlives the dialog.
    void SetMonitors(CTvnFileMonitorManager& monitors);
    // Fills the list, one line per row in the given order (replacing earlier rows).
    void SetRows(const std::vector<Row>& rows);
    // The rows of the files a monitor manager still watches, in its order, each
    // with its node's device-type name.
    static std::vector<Row> RowsOf(CTvnFileMonitorManager& monitors);
    // Called with a row's monitor id when the row is double-clicked (the caller
    // looks the monitor up and brings its program to the front). A row whose
    // monitor is gone by then is the caller's to ignore.
    void SetActivateHandler(std::function<void(quint64 monitorId)> handler);

    SListView* List() const { return m_list; }
    QPushButton* YesButton() const { return m_yes; }
    QPushButton* NoButton() const { return m_no; }

    // ---- decisions ----
    // The file-name part of a local path.
    static QString FileNameText(const QString& localCopyPath);
    // "@" and the device name.
    static QString DeviceText(const QString& deviceName);
    // "No" for open or closed unchanged (10, 1000), "Yes" for modified (100,
    // 10000), "" for any other state.
    static QString ModifiedText(int state);

public slots:
    void reject() override;

private:
    SListView* m_list = nullptr;
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
    std::function<void(quint64)> m_activate;
};
