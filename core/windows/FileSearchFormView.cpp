/*
 * Runs the search window: a query field, a node chooser, a button that is Search or Stop, and a
 * tab of results for each search. OnBnClickedSearch() prepares a tab and hands the search to the
 * manager; the engine's reports come back through Sink's queue, and DeliverReports() feeds them to
 * the result view on the GUI thread in short slices. m_current is the view on show and m_running
 * the one being filled; they differ once the user changes tabs during a search. The controls
 * return to their idle state only when the Finish report is delivered, also after a Stop. m_pages
 * and the tab widget must keep the same order, as an index is used for both.
 */
#include "core/windows/FileSearchFormView.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/TvnFileSearch.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <deque>
#include <mutex>
#include <optional>

namespace {

// May be null, so callers test the result before using it.
ITvnShellCoreClientInterface* host()
{
    return TvnShellCoreConf().pClientInterface;
}

void logInvoked(const char* name)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CFileSearchFormView::%1() invoked...").arg(QLatin1String(name)));
}

} // namespace

// The window's side of the engine: each report becomes an owned copy in a queue,
// and the first report after an empty queue asks the window to take them. Only the
// newest checked entry is kept (it only names itself in the status bar). The
// engine never waits for the window; a report for a window that is gone is dropped.
class CFileSearchFormView::Sink : public IFileSearchManagerCallback {
public:
    // The texts for the second status bar field, formatted in DeliverReports().
    struct Check {
        QString nodeTitle;
        QString path;
    };

    explicit Sink(platform::WindowHandle window) : m_window(std::move(window)) {}

    void OnFileSearchStart() override { push(Report{Report::Start, {}, {}}); }
    void OnFileSearchFinish() override { push(Report{Report::Finish, {}, {}}); }
    void OnFileSearchNodeStart(const CTvnNode& node) override { push(Report{Report::NodeStart, node.GetTitle(), {}}); }
    void OnFileSearchNodeFinish(const CTvnNode& node) override { push(Report{Report::NodeFinish, node.GetTitle(), {}}); }
    void OnFileSearchCheck(const CTvnNode& node, const CTvnFile&, const QString& path) override
    {
        // Overwrites the last check instead of queueing it, so the queue does not grow with the
        // number of entries looked at.
        std::lock_guard lock(m_mutex);
        m_check = Check{node.GetTitle(), path};
        scheduleLocked();
    }
    void OnFileSearchMatch(const CTvnNode& node, const CTvnFile& entry, const QString& path) override
    {
        // The entry is copied before push() takes the lock, which keeps the locked part short.
        push(Report{Report::Match, node.GetTitle(), CFileSearchResultView::FoundEntry::Of(entry, path)});
    }
    void OnFileSearchNodeOffline(const CTvnNode& node) override { push(Report{Report::Offline, node.GetTitle(), {}}); }
    void OnFileSearchNodeNoMatch(const CTvnNode& node) override { push(Report{Report::NoMatch, node.GetTitle(), {}}); }
    void OnFileSearchNodeStopped(const CTvnNode& node) override { push(Report{Report::Stopped, node.GetTitle(), {}}); }

    // GUI thread: up to `max` reports and the newest check. False when nothing was
    // left; the next report then asks again.
    bool Take(std::vector<Report>& reports, std::optional<Check>& check, size_t max)
    {
        reports.clear();
        std::lock_guard lock(m_mutex);
        // The exchange must leave m_check empty. A plain move would leave the optional engaged,
        // and Take() would then never report that nothing is left.
        check = std::exchange(m_check, std::nullopt);
        while (!m_queue.empty() && reports.size() < max) {
            reports.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        // Emptiness is found and m_posted cleared under one lock, so a report pushed right
        // afterwards posts a new request and cannot be left lying in the queue.
        if (reports.empty() && !check) {
            m_posted = false;
            return false;
        }
        return true;
    }
    // GUI thread: `reports` from `from` on go back to the front of the queue.
    void PutBack(std::vector<Report>& reports, size_t from)
    {
        if (from >= reports.size())
            return;
        std::lock_guard lock(m_mutex);
        // Goes in front of what arrived meanwhile, so order is kept: of a batch of 5 with 2
        // delivered, reports 2 to 4 precede any newer one.
        m_queue.insert(m_queue.begin(), std::make_move_iterator(reports.begin() + qsizetype(from)),
                       std::make_move_iterator(reports.end()));
    }
    // GUI thread: the window takes a break; the rest comes with the next delivery.
    void Continue() { post(); }

private:
    void push(Report report)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(report));
        scheduleLocked();
    }
    // The caller must hold m_mutex. While m_posted is set a delivery is already due, so a burst of
    // reports leads to one request, not one each.
    void scheduleLocked()
    {
        if (m_posted)
            return;
        m_posted = true;
        post();
    }
    // The lambda holds the window handle and not the sink, so it stays valid if the sink goes
    // first. invoke() must return without waiting for the lambda: scheduleLocked() calls this with
    // m_mutex held, and DeliverReports() takes that mutex again in Take().
    void post()
    {
        m_window.invoke([window = m_window] {
            if (auto* view = qobject_cast<CFileSearchFormView*>(window.get()))
                view->DeliverReports();
        });
    }

    // Constant, so Continue() can read it without the lock.
    const platform::WindowHandle m_window;
    // Guards m_queue, m_check and m_posted.
    std::mutex m_mutex;
    std::deque<Report> m_queue;
    std::optional<Check> m_check;
    // Set from the first request until Take() finds nothing; it stays set while a delivery is put
    // off by Continue() or by the pace timer.
    bool m_posted = false;
};

// Builds the controls first, then starts the engine, then adds the first tab.
CFileSearchFormView::CFileSearchFormView(CFileSearchFrame* frame, QWidget* parent)
    : QWidget(parent), m_frame(frame), m_handle(this)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(CoreStrings::text(2970), this);
    auto* row = new QHBoxLayout(group);
    m_query = new QLineEdit(group);
    m_query->setAccessibleName(CoreStrings::text(2971));
    m_query->setPlaceholderText(CoreStrings::text(2971));
    m_query->setClearButtonEnabled(true);
    m_chooser = new CNodeSelectBox(group);
    m_chooser->setAccessibleName(CoreStrings::text(2975));
    m_chooser->setMinimumWidth(225);
    m_searchButton = new QPushButton(CoreStrings::text(2036), group);
    m_searchButton->setIcon(QIcon::fromTheme(QStringLiteral("system-search")));
    row->addWidget(m_query, 1);
    row->addSpacing(15);
    row->addWidget(m_chooser);
    row->addSpacing(15);
    row->addWidget(m_searchButton);
    layout->addWidget(group);

    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(false);
    m_tabs->setUsesScrollButtons(true);
    layout->addWidget(m_tabs, 1);
    setTabOrder(m_query, m_chooser);
    setTabOrder(m_chooser, m_searchButton);
    setTabOrder(m_searchButton, m_tabs);

    // Started only by DeliverReports(), when a delivery comes before the pause after the last
    // layout is over.
    m_pace = new QTimer(this);
    m_pace->setSingleShot(true);
    connect(m_pace, &QTimer::timeout, this, [this] { DeliverReports(); });
    connect(m_searchButton, &QPushButton::clicked, this, [this] { OnBnClickedSearch(); });
    // Covers tab changes by the user. Code that adds or removes tabs blocks this signal and calls
    // SwitchTabView() itself once m_pages and the tabs agree.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { SwitchTabView(index); });

    // The engine starts with the window and reports to it.
    m_sink = std::make_shared<Sink>(m_handle);
    // Set before the manager starts, so that its first report already has a receiver.
    m_manager.SetManagerCallback(m_sink);
    m_manager.StartFileSearchManager();

    // One empty "Files found" tab to begin with.
    InsertTabView(CoreStrings::text(2021), false);
    m_placeholder = true;
    SwitchTabView(0);
    m_query->setFocus();
}

CFileSearchFormView::~CFileSearchFormView()
{
    // The engine hears nothing more from here and stops; it never waits for this
    // window, so the wait below ends as soon as its listing notices the abort.
    m_manager.SetManagerCallback(nullptr);
    m_manager.StopFileSearchManager(std::chrono::milliseconds(0));
}

// Builds the widgets of one tab. They all belong to p.page, so deleting that frees the rest;
// p.page itself gets a parent when InsertTabView() adds it to the tabs.
CFileSearchFormView::Page CFileSearchFormView::MakePage()
{
    Page p;
    p.page = new QWidget;
    auto* layout = new QVBoxLayout(p.page);
    layout->setContentsMargins(1, 4, 3, 3);
    auto* header = new QGridLayout;
    header->setContentsMargins(6, 0, 5, 0);
    p.queryLine = new QLabel(p.page);
    p.nodesLine = new QLabel(p.page);
    p.resultLine = new QLabel(p.page);
    for (QLabel* line : {p.queryLine, p.nodesLine, p.resultLine}) {
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The query is the user's text: as plain text "<b>" is shown as typed and not taken as
        // markup.
        line->setTextFormat(Qt::PlainText);
        line->setMinimumWidth(0);
    }
    p.close = new QToolButton(p.page);
    QIcon icon = QIcon::fromTheme(QStringLiteral("window-close"));
    // Not every icon theme has this icon; the style's own close symbol stands in.
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_TitleBarCloseButton);
    p.close->setIcon(icon);
    p.close->setAutoRaise(true);
    p.close->setToolTip(CoreStrings::text(2972));
    p.close->setAccessibleName(CoreStrings::text(2972));
    header->addWidget(p.queryLine, 0, 0);
    header->addWidget(p.nodesLine, 0, 1);
    header->addWidget(p.resultLine, 1, 0, 1, 2);
    header->addWidget(p.close, 0, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
    header->setColumnStretch(0, 1);
    header->setColumnStretch(1, 1);
    layout->addLayout(header);
    p.view = new CFileSearchResultView(p.page);
    p.view->SetFrame(m_frame);
    layout->addWidget(p.view, 1);
    // The handler closes the current tab, which is the right one because only the visible page's
    // button can be clicked.
    connect(p.close, &QToolButton::clicked, this, [this] { OnBnClickedCloseTab(); });
    return p;
}

CFileSearchResultView* CFileSearchFormView::ResultView(int tab) const
{
    // The sign is tested before the cast, as a negative index would turn into a huge size_t.
    return tab >= 0 && size_t(tab) < m_pages.size() ? m_pages[size_t(tab)].view : nullptr;
}

// Returns null for an unknown or null view, so it can be asked about m_running while idle. The
// pointer goes into m_pages and is invalid after a page is inserted or erased.
const CFileSearchFormView::Page* CFileSearchFormView::PageOf(const CFileSearchResultView* view) const
{
    for (const Page& p : m_pages)
        if (p.view == view)
            return &p;
    return nullptr;
}

QToolButton* CFileSearchFormView::CloseTabButton() const
{
    const Page* page = PageOf(m_current);
    return page ? page->close : nullptr;
}

// Reads the labels, not the view, so it returns what was last put on show.
QStringList CFileSearchFormView::InfoLines() const
{
    const Page* page = PageOf(m_current);
    if (!page)
        return {};
    return {page->queryLine->text(), page->nodesLine->text(), page->resultLine->text()};
}

// Puts a new search at the front. If only the unused placeholder page exists, that page is renamed
// and used instead of adding a second one.
void CFileSearchFormView::InsertTabView(const QString& title, bool noSelect)
{
    // Inserting or selecting a tab would emit currentChanged and run SwitchTabView() halfway
    // through; the direct call below does it at the end.
    const QSignalBlocker blocker(m_tabs);
    if (m_placeholder && m_pages.size() == 1) {
        m_tabs->setTabText(0, title);
        m_tabs->setTabToolTip(0, title);
        m_placeholder = false;
    } else {
        Page page = MakePage();
        // Both inserts use position 0, which keeps the index in m_pages equal to the tab index.
        m_pages.insert(m_pages.begin(), page);
        m_tabs->insertTab(0, page.page, title);
        m_tabs->setTabToolTip(0, title);
        // True only for the very first page, which has no search of its own yet.
        m_placeholder = m_pages.size() == 1;
    }
    if (!noSelect) {
        m_tabs->setCurrentIndex(0);
        SwitchTabView(0);
    }
}

void CFileSearchFormView::SwitchTabView(int index)
{
    // currentChanged reports -1 when no tab is left.
    if (index < 0 || size_t(index) >= m_pages.size())
        return;
    const Page& page = m_pages[size_t(index)];
    m_current = page.view;
    RefreshInfo(page);
    ShowPageParts(page);
    if (m_frame)
        m_frame->SetActivityIndicatorMouseEventWindow(page.view);
}

void CFileSearchFormView::RefreshInfo(const Page& page)
{
    page.queryLine->setText(page.view->GetSearchQueryString());
    page.nodesLine->setText(page.view->GetSearchNodesString());
    page.resultLine->setText(page.view->GetSearchResultString());
}

// Reads m_placeholder and m_running, so it has to be called again after either changes. The page
// of the running search has no close button, because reports are still written to its view.
void CFileSearchFormView::ShowPageParts(const Page& page)
{
    const bool placeholder = m_placeholder && m_pages.size() == 1;
    const bool running = page.view == m_running;
    page.close->setVisible(!placeholder && !running);
    for (QLabel* line : {page.queryLine, page.nodesLine, page.resultLine})
        line->setVisible(!placeholder);
}

void CFileSearchFormView::OnBnClickedCloseTab()
{
    const int index = m_tabs->currentIndex();
    if (index < 0 || size_t(index) >= m_pages.size())
        return;
    // A copy, since the erase below would leave a reference dangling while page.page is still
    // needed.
    const Page page = m_pages[size_t(index)];
    // The button is hidden in these cases; the test also holds for a call by another way.
    if (page.view != m_current || page.view == m_running || (m_placeholder && m_pages.size() == 1))
        return;
    // The last tab is never removed: it is emptied and becomes the placeholder that the next
    // search takes over.
    if (m_pages.size() == 1) {
        m_tabs->setTabText(0, CoreStrings::text(2021));
        m_tabs->setTabToolTip(0, QString());
        page.view->ClearView();
        // Set before ShowPageParts(), which hides the button and the lines on the strength of it.
        m_placeholder = true;
        ShowPageParts(page);
        RefreshInfo(page);
        return;
    }
    {
        // The page leaves m_pages and the tabs with signals blocked, so SwitchTabView() never sees
        // lists of different length.
        const QSignalBlocker blocker(m_tabs);
        m_pages.erase(m_pages.begin() + index);
        m_tabs->removeTab(index);
    }
    // removeTab() does not delete the page. Deletion is put off because the click being handled
    // may come from the button on this very page.
    page.page->deleteLater();
    // Shows the left neighbour: closing tab 2 shows tab 1, and closing tab 0 shows the one that
    // moved into its place.
    const int next = std::max(index - 1, 0);
    {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(next);
    }
    // Also needed to replace m_current, which still points to the view of the closed page.
    SwitchTabView(next);
}

void CFileSearchFormView::SetSearchQuery(const QString& query)
{
    // The field shows the query of the running search, so it is left alone until that ends.
    if (!m_inProgress && m_query->isEnabled())
        m_query->setText(query);
}

void CFileSearchFormView::SetSearchNode(const QString& nodeTitle)
{
    if (m_inProgress || !m_chooser->isEnabled())
        return;
    const int found = nodeTitle.isEmpty() ? -1 : m_chooser->findText(nodeTitle, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // An empty or unknown title selects entry 0; the match is exact and case-sensitive.
    m_chooser->setCurrentIndex(found > 0 ? found : 0);
}

void CFileSearchFormView::ReloadNodeList()
{
    m_chooser->InitContent(CNodeSelectBox::CONTENT_ALL);
}

bool CFileSearchFormView::StartSearch()
{
    // Needed because the click handler would stop a running search instead of starting one.
    if (m_inProgress)
        return false;
    OnBnClickedSearch();
    // The handler declines an empty query or a choice without known nodes, and m_inProgress tells
    // whether it went ahead.
    return m_inProgress;
}

void CFileSearchFormView::OnBnClickedSearch()
{
    logInvoked("OnBnClickedSearch");
    if (m_inProgress) {
        // The button is Stop while a search runs.
        m_stopped = true;
        // Only asks for the stop. The controls stay as they are until the Finish report arrives,
        // and m_stopped then selects the "stopped" texts.
        m_manager.StopFileSearch();
        return;
    }
    const QString query = m_query->text();
    if (query.isEmpty()) {
        m_query->setFocus();
        return;
    }
    std::vector<QString> titles;
    m_chooser->GetSelectedNodeTitles(titles);
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    std::vector<QString> folders;
    std::vector<QString> found;
    // nodes, folders and found grow together, so one index means the same node in each. Titles the
    // node list does not know are left out.
    if (ITvnShellCoreClientInterface* client = host(); client && client->GetTvnNodeList()) {
        for (const QString& title : titles) {
            if (std::shared_ptr<CTvnNode> node = client->GetTvnNodeList()->LookupNode(title)) {
                // Read before the move below, which empties the pointer.
                folders.push_back(node->GetRootDir());
                found.push_back(title);
                nodes.push_back(std::move(node));
            }
        }
    }
    // Tested before a tab is made, so a declined search leaves the window unchanged.
    if (nodes.empty()) {
        m_query->setFocus();
        return;
    }

    // Holds back painting until the tab, its texts and its groups are complete.
    setUpdatesEnabled(false);
    // Must come before DisableUiOnSearchStart(), which takes the now current view as the one to
    // fill.
    InsertTabView(query, false);
    DisableUiOnSearchStart();
    // Names all nodes with a fixed text, a single node by its title, and several by their count,
    // such as "3" put into string 2030.
    const QString nodesLine = m_chooser->GetSelectedAll() ? CoreStrings::text(CNodeSelectBox::IDS_ALL_NODES)
                              : nodes.size() == 1         ? found.front()
                                                          : CoreStrings::Format(2030, {QString::number(nodes.size())});
    m_running->SetSearchQueryString(query);
    m_running->SetSearchNodesString(nodesLine);
    m_running->InitializeGroups(found);
    // The labels were filled when the tab was selected, before the view had these strings.
    if (const Page* page = PageOf(m_running))
        RefreshInfo(*page);
    setUpdatesEnabled(true);

    if (m_frame) {
        m_frame->ShowActivityIndicator(2011);
        m_frame->SetActivityIndicatorMouseEventWindow(m_current);
    }
    std::vector<const CTvnNode*> raw;
    for (const auto& node : nodes)
        raw.push_back(node.get());
    // Comes last, when m_running and its groups are ready for reports. The manager takes ownership
    // of the search.
    m_manager.RegisterFileSearch(std::make_unique<CTvnFileSearch>(raw, folders, query, false));
}

// Puts the window into its searching state. The button stays enabled, as it now means Stop.
void CFileSearchFormView::DisableUiOnSearchStart()
{
    m_searchButton->setText(CoreStrings::text(2037));
    m_searchButton->setIcon(QIcon::fromTheme(QStringLiteral("process-stop")));
    m_query->setEnabled(false);
    m_chooser->setEnabled(false);
    // Set before ShowPageParts() below, which hides the close button of the running page.
    m_running = m_current;
    m_inProgress = true;
    m_stopped = false;
    if (const Page* page = PageOf(m_running))
        ShowPageParts(*page);
    if (m_frame) {
        m_frame->SetStatusBarMessage(2017, 0);
        m_frame->SetStatusBarMessage(QString(), 1);
    }
    if (ITvnShellCoreClientInterface* client = host())
        client->PostMessageToAllFrames(WM_TVN_FILESEARCH_START, 0, 0);
}

void CFileSearchFormView::EnableUiOnSearchFinish()
{
    if (m_frame) {
        m_frame->HideActivityIndicator();
        // Has to read m_stopped before it is reset further down.
        m_frame->SetStatusBarMessage(m_stopped ? 2018 : 2019, 0);
        m_frame->SetStatusBarMessage(QString(), 1);
    }
    // Kept aside because m_running must be null before ShowPageParts() is called, or the page
    // would not get its close button back.
    const CFileSearchResultView* finished = m_running;
    m_running = nullptr;
    m_inProgress = false;
    m_stopped = false;
    m_searchButton->setText(CoreStrings::text(2036));
    m_searchButton->setIcon(QIcon::fromTheme(QStringLiteral("system-search")));
    m_query->setEnabled(true);
    m_chooser->setEnabled(true);
    if (const Page* page = PageOf(finished))
        ShowPageParts(*page);
    m_query->setFocus();
    if (ITvnShellCoreClientInterface* client = host())
        client->PostMessageToAllFrames(WM_TVN_FILESEARCH_FINISH, 0, 0);
}

// Runs on the GUI thread, called by the sink's request or by m_pace. It delivers reports until the
// queue is empty or the time slice is used up, then updates the list on show and sets the pause
// before the next delivery.
void CFileSearchFormView::DeliverReports()
{
    // The budget is looked at after every report: a single report can cost more
    // than a small one (a result lays out its row), so a batch is never handed
    // over whole.
    if (const qint64 wait = m_paced.remainingTime(); wait > 0) {
        // m_posted stays set meanwhile, so new reports only queue up and the timer brings the next
        // delivery.
        m_pace->start(int(wait));
        return;
    }
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t start = clock.ticks();
    std::vector<Report> reports;
    std::optional<Sink::Check> check;
    bool finished = false;
    bool spent = false;
    // Once the slice is spent, Take() is not called again; m_posted therefore stays set and
    // Continue() posts the next round. A check is shown only if no Finish in the same batch ended
    // the search, as that has already blanked the status field.
    while (!spent && m_sink->Take(reports, check, DELIVERY_BATCH)) {
        size_t done = 0;
        while (done < reports.size() && !spent) {
            finished |= DeliverReport(reports[done++]);
            spent = clock.ticks() - start >= DELIVERY_SLICE_MS;
        }
        // What the slice left over comes first next time.
        m_sink->PutBack(reports, done);
        // Checks are only news while the search runs.
        if (check && m_frame && m_inProgress)
            m_frame->SetStatusBarMessage(CoreStrings::Format(2020, {check->nodeTitle, check->path}), 1);
    }
    // The rest after the window's own events.
    if (spent)
        m_sink->Continue();
    // After a Finish this is skipped, since DeliverReport() has already scrolled and refreshed the
    // page.
    if (!finished && m_running) {
        // Showing the new lines lays the whole list out, which costs more the longer
        // it grows: the next delivery waits so that this takes no more than its
        // share of the GUI thread.
        QElapsedTimer layout;
        layout.start();
        m_running->ScrollToEndIfUnselected();
        if (const Page* page = PageOf(m_running))
            page->resultLine->setText(m_running->GetSearchResultString());
        // A layout of t ms is followed by a pause of t * (LAYOUT_SHARE - 1) ms, so layout takes
        // about one part in LAYOUT_SHARE of the time. A layout under 1 ms causes no pause.
        m_paced = QDeadlineTimer(layout.elapsed() * (LAYOUT_SHARE - 1));
    }
}

// Passes one report to the view of the running search, whichever tab is on show. Returns true only
// for Finish; without a running view the node and match reports are dropped.
bool CFileSearchFormView::DeliverReport(const Report& report)
{
    CFileSearchResultView* running = m_running;
    switch (report.kind) {
    // Only logged: OnBnClickedSearch() has already switched the controls.
    case Report::Start:
        logInvoked("OnFileSearchStartMsg");
        break;
    case Report::NodeStart:
        if (running)
            running->AddStartNode(report.nodeTitle);
        break;
    case Report::Match:
        if (running)
            running->AddFileFound(report.nodeTitle, report.entry);
        break;
    case Report::Offline:
        if (running)
            running->AddOfflineNode(report.nodeTitle);
        break;
    case Report::NoMatch:
        if (running)
            running->AddNoMatchNode(report.nodeTitle);
        break;
    case Report::Stopped:
        if (running)
            running->AddStoppedNode(report.nodeTitle);
        break;
    case Report::NodeFinish:
        if (running)
            running->AddFinishNode(report.nodeTitle);
        break;
    case Report::Finish:
        logInvoked("OnFileSearchFinishMsg");
        if (running) {
            // The view has to know of the stop before RefreshInfo() reads its result text.
            if (m_stopped)
                running->SetStopped();
            running->ScrollToEndIfUnselected();
            if (const Page* page = PageOf(running))
                RefreshInfo(*page);
        }
        // Last, because it clears m_running and m_stopped, which the steps above depend on.
        EnableUiOnSearchFinish();
        return true;
    }
    return false;
}

// Enter counts only in the search row, not in the result list. An editable chooser gives the focus
// to its line edit, hence the extra test. On the button during a search, Enter stops it, just as a
// click does.
void CFileSearchFormView::OnKeyEnterPressed()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == m_query || focus == m_searchButton || focus == m_chooser ||
        (m_chooser->lineEdit() && focus == m_chooser->lineEdit()))
        OnBnClickedSearch();
}

void CFileSearchFormView::keyPressEvent(QKeyEvent* event)
{
    // Receives the Enter keys that the focused child did not use up. They end here even when
    // OnKeyEnterPressed() does nothing; other keys take the default path.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnKeyEnterPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}
