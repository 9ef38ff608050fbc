#pragma once

#include "core/windows/FileSearchMessages.h"
#include "core/windows/FileSearchResultView.h"
#include "core/windows/TvnFileSearchManager.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class CFileSearchFrame;
class CNodeSelectBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;

// The search window's content: the query box, the node chooser, the Search button
// (Stop while a search runs) and one tab per search with its result list and its
// information lines. New searches open at the left; the first takes over the empty
// "Files found" tab. It owns the search manager for its life; the engine's reports
// arrive as owned copies, queued and handed to the running tab in slices, so the
// window stays responsive however many results come. GUI thread only.
class VELMORA_CORE_EXPORT CFileSearchFormView : public QWidget {
    Q_OBJECT
public:
    // A result list keeps no more than this much of the GUI thread at a time (on
    // the clock seam's ticks), taking the engine's reports this many at once.
    static constexpr int DELIVERY_SLICE_MS = 15;
    static constexpr size_t DELIVERY_BATCH = 256;
    // Laying the list out after a delivery takes at most one part in this many of
    // the time between deliveries.
    static constexpr int LAYOUT_SHARE = 5;

    explicit CFileSearchFormView(CFileSearchFrame* frame, QWidget* parent = nullptr);
    ~CFileSearchFormView() override;

    // Only while no search runs and the box is enabled.
    void SetSearchQuery(const QString& query);
    // Selects the chooser entry of that title exactly ("All nodes" when empty or
    // not found); only while no search runs and the chooser is enabled.
    void SetSearchNode(const QString& nodeTitle);
    // As the Search button; false when a search runs or none could start (empty
    // query, no known node: the query box gets the focus).
    bool StartSearch();
    bool IsSerchInProgress() const { return m_inProgress; }
    // Fills the chooser again with every node and selects "All nodes".
    void ReloadNodeList();

    // The parts (tests and the frame).
    QLineEdit* QueryEdit() const { return m_query; }
    CNodeSelectBox* NodeChooser() const { return m_chooser; }
    QPushButton* SearchButton() const { return m_searchButton; }
    QTabWidget* Tabs() const { return m_tabs; }
    int TabCount() const { return int(m_pages.size()); }
    CFileSearchResultView* ResultView(int tab) const;
    CFileSearchResultView* CurrentView() const { return m_current; }
    CFileSearchResultView* RunningView() const { return m_running; }
    bool IsPlaceholder() const { return m_placeholder; }
    // The selected tab's close button and information lines.
    QToolButton* CloseTabButton() const;
    QStringList InfoLines() const;

    // Closes the selected tab (the close button): not the running one, not the
    // empty placeholder; the last one becomes the placeholder again.
    void OnBnClickedCloseTab();
    // Enter in the query box, the chooser or on the button: as the button.
    void OnKeyEnterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Sink;
    // One report of the engine, copied for the GUI thread.
    struct Report {
        enum Kind { Start, Finish, NodeStart, NodeFinish, Match, Offline, NoMatch, Stopped };
        Kind kind = Start;
        QString nodeTitle;
        CFileSearchResultView::FoundEntry entry;
    };
    struct Page {
        QWidget* page = nullptr;
        CFileSearchResultView* view = nullptr;
        QLabel* queryLine = nullptr;
        QLabel* nodesLine = nullptr;
        QLabel* resultLine = nullptr;
        QToolButton* close = nullptr;
    };

    Page MakePage();
    // A tab for a new search at the left (or the placeholder taken over).
    void InsertTabView(const QString& title, bool noSelect);
    void SwitchTabView(int index);
    void RefreshInfo(const Page& page);
    void ShowPageParts(const Page& page);
    void OnBnClickedSearch();
    void DisableUiOnSearchStart();
    void EnableUiOnSearchFinish();
    // Hands the queued reports to the running tab, a slice at a time.
    void DeliverReports();
    // One report; true when it ended the search.
    bool DeliverReport(const Report& report);
    const Page* PageOf(const CFileSearchResultView* view) const;

    CFileSearchFrame* m_frame;
    CTvnFileSearchManager m_manager;
    std::shared_ptr<Sink> m_sink;
    QLineEdit* m_query = nullptr;
    CNodeSelectBox* m_chooser = nullptr;
    QPushButton* m_searchButton = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<Page> m_pages; // in tab order
    QPointer<CFileSearchResultView> m_current;
    QPointer<CFileSearchResultView> m_running;
    bool m_inProgress = false;
    bool m_stopped = false;
    bool m_placeholder = true;
    platform::WindowHandle m_handle;
    QTimer* m_pace = nullptr;     // the next delivery, when it has to wait
    QDeadlineTimer m_paced{0};    // no delivery before this
};
