#pragma once

#include "core/windows/DlgModalNativeDialog.h"

#include <QString>

#include <vector>

class CPlansListCtrl;
class CTvnPlanProvider;
class QLabel;
class QPushButton;

// The storage-plan upgrade: the current plan and the larger ones the service
// offers; OK ("Go to Confirm") shows the chosen plan for a second look, OK again
// ("BUY") ends the dialog with IDOK and the chosen plan's code. Cancel gives up at
// any step. Without a larger plan only Cancel is usable.
class CDlgAddDiskSize : public CDlgModalNativeDialog {
    Q_OBJECT
public:
    // `plans` (not owned) is the plan list the node's Disk Size page fetched;
    // `login` goes into the caption; `currentSize` is the node's storage maximum.
    CDlgAddDiskSize(const CTvnPlanProvider* plans, const QString& login, quint64 currentSize,
                    QWidget* parent = nullptr);
    ~CDlgAddDiskSize() override;

    // After exec() returned IDOK: the chosen plan's code.
    QString GetPlanCode() const { return m_planCode; }
    bool IsConfirming() const { return m_confirming; }

    // ---- decisions ----
    struct Row {
        QString size;  // "%dGB" of whole GiB
        QString price; // the plan's price text, empty for the current size without a plan
        int plan = -1; // index in the plan list
    };
    struct Arrangement {
        Row current;
        std::vector<Row> offered;
        QString note; // shown in place of the offered list when it is empty
    };
    // Walks the plans in list order: smaller ones are skipped, the one of the
    // current size fills the current row, larger ones are offered.
    static Arrangement Arrange(const CTvnPlanProvider& plans, quint64 currentSize);
    static QString SizeText(quint64 bytes);

    CPlansListCtrl* CurrentList() const { return m_current; }
    CPlansListCtrl* NewList() const { return m_offered; }
    QPushButton* OkButton() const { return m_ok; }
    QLabel* Header() const { return m_header; }
    QLabel* NewLabel() const { return m_newLabel; }

public slots:
    void accept() override;

private:
    void updateOk();

    const CTvnPlanProvider* m_plans;
    QLabel* m_header = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLabel* m_newLabel = nullptr;
    CPlansListCtrl* m_current = nullptr;
    CPlansListCtrl* m_offered = nullptr;
    QPushButton* m_ok = nullptr;
    QString m_planCode;
    bool m_confirming = false;
};
