#pragma once

#include "app/dialogs/DlgPropertyList.h"

#include <memory>
#include <vector>

class CTvnHistory;

// The File Histories page: the stored versions of a file, with save, rewind,
// delete the selected and older ones, and delete all.
class CDlgPropertyHistoryList : public CDlgPropertyList {
    Q_OBJECT
public:
    explicit CDlgPropertyHistoryList(CDlgFileProperty* owner);

    void EnableControls(bool enable) override;
    bool IsLoaded() const { return m_loaded; }
    const std::vector<std::shared_ptr<CTvnHistory>>& Versions() const { return m_versions; }

protected:
    void OnButton1() override;
    void OnButton2(int row) override;
    void OnButton3() override;
    void OnButton4() override;
    Job LoadJob() override;

private:
    std::shared_ptr<CTvnHistory> versionAt(int row) const;

    std::vector<std::shared_ptr<CTvnHistory>> m_versions;
    bool m_loaded = false;
};
