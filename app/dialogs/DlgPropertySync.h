#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

class CDlgNodeProperty;
class QComboBox;

// The Sync page: the whole node or only its sync folder is synchronised (a local
// setting of the node).
class CDlgPropertySync : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertySync(CDlgNodeProperty* owner);

    bool IsModified() const override;
    void StartLoad() override;
    bool Apply() override;

    QComboBox* ModeBox() const { return m_mode; }

private:
    int choiceOfNode() const;

    CDlgNodeProperty* m_node;
    QComboBox* m_mode = nullptr;
    int m_loaded = 0;
};
