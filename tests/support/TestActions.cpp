/*
 * Scripted actions stand in for real ones under an action manager and log their steps and deletion
 * to a shared Journal, where the manager's callbacks are logged too, so a test can check the
 * order. ScriptedSteps holds the script and decides the results; the two action classes forward
 * their Run overrides to it. The main step may stop at an ActionGate until the test releases it or
 * the action is aborted.
 */
#include "TestActions.h"

#include "TestHelpers.h"

namespace testsupport {

void Journal::add(const QString& entry)
{
    std::lock_guard lock(m_mutex);
    m_entries << entry;
}

QStringList Journal::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

bool Journal::contains(const QString& entry) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.contains(entry);
}

bool Journal::waitFor(const QString& entry, std::chrono::milliseconds limit) const
{
    // The lock is taken anew for each look and not held between looks, so other threads can add
    // entries meanwhile.
    return pumpUntil([&] { return contains(entry); }, limit);
}

bool ActionGate::pass(const std::function<bool()>& aborted)
{
    m_entered.set();
    // Release is looked at before abort in each 2 ms turn, so a gate already released passes even
    // an aborted action. With an empty `aborted` only release() ends the loop.
    while (!m_released.wait(std::chrono::milliseconds(2)))
        if (aborted && aborted())
            return false;
    return true;
}

ScriptedSteps::ScriptedSteps(ActionScript script, std::shared_ptr<Journal> journal)
    : m_script(std::move(script)), m_journal(std::move(journal))
{
}

ScriptedSteps::~ScriptedSteps()
{
    // Runs before the CTvnComnAction part is destroyed, because bases are destroyed in reverse
    // order of declaration.
    m_journal->add(QStringLiteral("deleted:") + m_script.name);
}

QString ScriptedSteps::nameOf(CTvnComnAction* action)
{
    // A cross-cast between sibling bases: it works on the complete object, so the action must
    // still be alive. A null action also gives "?".
    const auto* steps = dynamic_cast<ScriptedSteps*>(action);
    return steps ? steps->name() : QStringLiteral("?");
}

int ScriptedSteps::main(CTvnComnAction& self)
{
    m_journal->add(QStringLiteral("run:") + m_script.name);
    if (m_script.gate) {
        const auto aborted = m_script.honourAbort ? std::function<bool()>([&self] { return self.IsAborted(); })
                                                  : std::function<bool()>();
        if (!m_script.gate->pass(aborted))
            return CTvnComnAction::TVN_CA_RESULT_ABORTED;
    }
    if (m_script.body)
        return m_script.body(self);
    return m_script.mainResult;
}

int ScriptedSteps::step(quint32 bit, const char* what)
{
    m_journal->add(QStringLiteral("%1:%2").arg(QLatin1String(what), m_script.name));
    // Uses find() because operator[] would insert missing bits. With stepResults
    // {{TVN_CA_OTHER_VIEW, 5}}, the view step returns 5 and the others return success.
    const auto it = m_script.stepResults.find(bit);
    return it == m_script.stepResults.end() ? CTvnComnAction::TVN_CA_RESULT_SUCCESS : it->second;
}

ScriptedAction::ScriptedAction(ActionScript script, std::shared_ptr<Journal> journal)
    : CTvnComnAction(QString(), nullptr, QString(), nullptr), ScriptedSteps(std::move(script), std::move(journal))
{
    SetComnActionType(TVN_CA_TYPE_CREATE);
}

CTvnComnAction::TvnCaResult ScriptedAction::RunMainAction()
{
    return TvnCaResult(main(*this));
}

CTvnComnAction::TvnCaResult ScriptedAction::RunViewAction()
{
    return TvnCaResult(step(TVN_CA_OTHER_VIEW, "view"));
}

CTvnComnAction::TvnCaResult ScriptedAction::RunViewReadonlyAction()
{
    return TvnCaResult(step(TVN_CA_OTHER_VIEW_READONLY, "viewreadonly"));
}

CTvnComnAction::TvnCaResult ScriptedAction::RunViewMonitorAction()
{
    return TvnCaResult(step(TVN_CA_OTHER_VIEW_MONITOR, "viewmonitor"));
}

CTvnComnAction::TvnCaResult ScriptedAction::RunDeleteLocalSourceAction()
{
    return TvnCaResult(step(TVN_CA_OTHER_DELETE_LOCAL_SOURCE, "deletelocal"));
}

CTvnComnAction::TvnCaResult ScriptedAction::RunDeleteRemoteSourceAction()
{
    return TvnCaResult(step(TVN_CA_OTHER_DELETE_REMOTE_SOURCE, "deleteremote"));
}

CTvnComnAction::TvnCaResult ScriptedAction::RunCheckCacheSizeLimitAction()
{
    return TvnCaResult(step(TVN_CA_OTHER_CHECK_CACHE_SIZE_LIMIT, "cachelimit"));
}

// The progress base reads script.name before the script is moved into ScriptedSteps. The order of
// bases in the class declaration ensures this, so swapping them there would pass on a moved-from
// name.
ScriptedProgressAction::ScriptedProgressAction(ActionScript script, std::shared_ptr<Journal> journal,
                                               const CTvnNode* node)
    : CTvnComnProgressAction(script.name, QString(), node, QString(), nullptr),
      ScriptedSteps(std::move(script), std::move(journal))
{
    SetComnActionType(TVN_CA_TYPE_UPLOAD);
}

CTvnComnAction::TvnCaResult ScriptedProgressAction::RunMainAction()
{
    return TvnCaResult(main(*this));
}

void RecordingManagerCallbacks::OnAsyncOperationStart(CTvnComnManager*)
{
    m_journal->add(QStringLiteral("start"));
}

void RecordingManagerCallbacks::OnAsyncOperationFinish(CTvnComnManager* manager, long, unsigned long)
{
    m_journal->add(QStringLiteral("finish:%1").arg(int(manager->GetTvnCaResult())));
}

void RecordingManagerCallbacks::record(const char* slot, CTvnComnManager* manager, CTvnComnAction* action)
{
    // Logged before onResult runs, so a waiting test may see the entry while onResult is still
    // working.
    m_journal->add(QStringLiteral("%1:%2").arg(QLatin1String(slot), ScriptedSteps::nameOf(action)));
    if (onResult)
        onResult(manager, action);
}

CTvnFileMonitorManager* placeholderFileMonitor()
{
    static char stand_in;
    return reinterpret_cast<CTvnFileMonitorManager*>(&stand_in);
}

} // namespace testsupport
