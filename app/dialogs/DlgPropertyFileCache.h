#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

class CDlgNodeProperty;

// The File Cache page: whether the node's downloads go through the offline file
// cache, whether its size is limited and to how many MB, and Delete Cache.
class CDlgPropertyFileCache : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertyFileCache(CDlgNodeProperty* owner);

    bool IsModified() const override;
    void StartLoad() override;
    bool Apply() override;
    bool ConfirmUncheck() override;
    void OnOption() override;

    QCheckBox* UseCheck() const { return m_useCheck; }
    QCheckBox* LimitCheck() const { return m_limitCheck; }
    QLineEdit* LimitInput() const { return m_limitInput; }
    QPushButton* DeleteButton() const { return m_option; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    quint64 shownLimit() const;

    CDlgNodeProperty* m_node;
    bool m_loadedUse = false;
    bool m_loadedLimit = false;
    quint64 m_loadedMb = 0;
};
