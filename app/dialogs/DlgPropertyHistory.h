#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

class CDlgNodeProperty;
class QComboBox;

// The File History Limit page: how many versions of each file the service keeps
// ("Disable History" or 1 to 10), read from the service by the loader.
class CDlgPropertyHistory : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertyHistory(CDlgNodeProperty* owner);

    bool IsModified() const override;
    void StartLoad() override;
    bool Apply() override;

    // A count from the service as the page shows it (more than 10 shows 10).
    static int ShownCount(int count) { return count > 10 ? 10 : (count < 0 ? 0 : count); }
    QComboBox* CountBox() const { return m_count; }
    int LoadedCount() const { return m_loaded; }

private:
    CDlgNodeProperty* m_node;
    QComboBox* m_count = nullptr;
    int m_loaded = 0;
};
