#pragma once

#include "app/dialogs/DlgModalHtmlDialog.h"
#include "platform/LocalFailure.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class WaitedWork;
}
class CTvnNode;
class CTvnNodeList;
struct CTvnDiskOemInfo;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// Base of the three dialogs that add a node or edit one: an input page with Save
// and Cancel, a finish page with Close. Save checks the required inputs (an alert
// names the first one missing, nothing is sent), then the subclass checks the
// input against the service and stores the node; only then does the finish page
// show. The dialog stays "save-armed" until a save succeeded: IDOK (Enter) saves
// while armed and closes afterwards.
class CDlgNewItem : public CDlgModalHtmlDialog {
    Q_OBJECT
public:
    static constexpr int MODE_CREATE = 0;
    static constexpr int MODE_EDIT = 1;
    // The application's reset-password command, posted by "Forgot Password".
    static constexpr int ID_RESET_PASSWORD = 33111;
    // Core string shown when the node list refuses a node for another reason than a
    // taken title.
    static constexpr int IDS_OPERATION_FAILED = 2015;

    // Posts a command to the application's main window.
    using CommandPoster = std::function<void(int id)>;

    ~CDlgNewItem() override;

    // The node the save stored (added, or the edited node itself); null before.
    std::shared_ptr<CTvnNode> GetResultNode() const { return m_resultNode; }
    std::shared_ptr<CTvnNode> GetEditedNode() const { return m_editedNode; }
    // 1 until a save succeeded; the caller reads 0 as "a node was stored".
    int GetSaveArmed() const { return m_saveArmed; }
    int GetFormValid() const { return m_formValid; }
    // "edit" (mode 1) or "create".
    const QString& GetStartPage() const { return m_startPage; }
    bool IsEditMode() const { return m_startPage == QLatin1String("edit"); }
    // "visible" or "hidden", from the client settings.
    const QString& GetForgotPasswordVisibility() const { return m_forgotPasswordVisibility; }

    // Save: the required-input check, the service check and the store. Returns 0.
    virtual int OnButtonSave();
    // Posts the reset-password command to the application's main window.
    void OnButtonForgotPassword();
    // New client options arrived while the dialog is open.
    void ShowForgotPassword(const CTvnDiskOemInfo& info);

    // Where alerts and messages go: a message box with the exclamation icon and the
    // product name by default; tests record them. `textId` is the string's number.
    using MessageSink = std::function<void(int textId, const QString& text)>;
    void SetMessageSink(MessageSink sink) { m_sink = std::move(sink); }
    // The box ShowCheckFailure gives for `local`; empty when it is not worded.
    static QString LocalCheckFailureText(int localTextId, const platform::LocalFailure& local);

    // Stores `node` under `title`, or when that title is taken under "%s (%d)" with
    // `title` and 2, 3 and so on. The title is tried again only while the node list
    // holds a node of the refused title; any other refusal returns null. `owner`
    // names the saving class in the log lines.
    static std::shared_ptr<CTvnNode> AddNodeWithUniqueTitle(CTvnNodeList& nodes, std::shared_ptr<CTvnNode> node,
                                                            const QString& title, const QString& owner);
    // The connection fields an edit changes.
    struct ConnectionInfo {
        QString baseAddress, nodeName, rootDir, syncRootDir, login, password;
    };
    // Changes the node titled `title` in place under the node list's lock and saves
    // it; on a failed save the old values come back and false is returned. The
    // node keeps its title, view settings and every record kept for it.
    static bool StoreEditedNode(CTvnNodeList& nodes, const QString& title, const ConnectionInfo& info);
    // "title" when no node has it, else "title (2)", "title (3)"... (the first free one).
    static QString UniqueTitle(const CTvnNodeList& nodes, const QString& title);

public slots:
    // IDOK: saves while the save is armed, else ends the dialog with IDOK.
    void accept() override;
    // IDCANCEL.
    void reject() override;
    // Every end of the dialog (Cancel, its close, the view's) stops a check that
    // runs.
    void done(int result) override;

protected:
    CDlgNewItem(int dialogId, QWidget* parent, CTvnNodeList* nodes, int mode, std::shared_ptr<CTvnNode> edited,
                CommandPoster postAppCommand);

    // Reads the inputs and runs the required-input check: false (form-valid 0,
    // the alert shown) when an input is missing.
    bool UpdateData();
    // The page text of the alert for the first missing required input; 0 for none.
    virtual int RequiredInputAlert() const = 0;

    // A program string as a message box.
    void ShowMessage(int textId);
    void ShowAlert(int pageTextId);
    // A check that failed: what its request met on this computer (its trust
    // anchors' file, the server's certificate, a socket) under `localTextId` (an
    // app string "...: %s"), never blamed on the person's input or network; else
    // `textId`, the failure as the server's answer or the network's.
    void ShowCheckFailure(int textId, int localTextId, const platform::LocalFailure& local);

    // Page building for subclasses: an intro text, one input row, the link.
    void SetIntro(const QString& text);
    QLineEdit* AddInput(int labelTextId, bool password);
    QLabel* AddInfoRow(const QString& text);
    QPushButton* ForgotPasswordButton() const { return m_forgotButton; }
    // Focuses the first input.
    void FocusFirstInput();
    void OnFinishPageShown() override;

    CTvnNodeList* NodeList() const { return m_nodes; }
    void SetResultNode(std::shared_ptr<CTvnNode> node) { m_resultNode = std::move(node); }

    // The ends of a save whose input was checked: store the new node under `title`
    // (made unique), or the edited node's new connection in place. On success the
    // stored node is the result and the finish page shows; otherwise core string
    // 2015 and the input page stays. `owner` names the class in the log lines.
    // Both return 0, as OnButtonSave does.
    int SaveCreated(std::shared_ptr<CTvnNode> node, const QString& title, const QString& owner);
    int SaveEdited(const ConnectionInfo& info, const QString& owner);

    // Runs a service check with a wait cursor while the dialog's events go on
    // (platform::WaitedWork): meanwhile Save is off and the dialog's end stops the
    // check. Returns its result; nothing when the wait ended for good (the dialog
    // ended or is gone, or the program ends): the caller then returns at once,
    // touching nothing of the dialog, and says and asks nothing more.
    std::optional<int> RunBusy(const std::function<int()>& check);

private:
    void report(int textId, const QString& text);

    CTvnNodeList* m_nodes;
    std::shared_ptr<CTvnNode> m_editedNode;
    std::shared_ptr<CTvnNode> m_resultNode;
    CommandPoster m_postAppCommand;
    int m_formValid = 0;
    QString m_startPage;
    QString m_forgotPasswordVisibility;
    int m_saveArmed = 1;
    MessageSink m_sink;
    // The check that runs (RunBusy's, on its stack).
    platform::WaitedWork* m_busy = nullptr;

    QLabel* m_intro = nullptr;
    QFormLayout* m_form = nullptr;
    QPushButton* m_forgotButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLineEdit* m_firstInput = nullptr;
};
