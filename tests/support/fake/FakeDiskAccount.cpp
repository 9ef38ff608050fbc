/*
 * Answers the account requests of a fake disk service from state kept in memory for each login, so
 * a test can seed it, send requests and look at the result. The constructor routes the paths to
 * handle(), which records breaches of the wire rules, then uses a queued scripted reply if there
 * is one, then finds the login, and only then lets handleFor() read or change the state. Folder
 * trees belong to FakeDiskFiles and change here when a version or trash item is restored. The
 * FakeDiskApi's mutex guards the state: public methods that touch it and handle() lock, private
 * helpers expect it held.
 */
#include "support/fake/FakeDiskAccount.h"

#include <QRegularExpression>

#include <algorithm>

namespace testsupport {

namespace {

QString normalized(const QString& path)
{
    return FakeFileTree::normalize(path);
}

// The account name comes from the caller because a ticket does not store it; after a rename, older
// tickets therefore show the new name too.
QJsonObject ticketJson(const FakeDiskAccount::Ticket& t, const QString& accountName)
{
    QJsonObject o{{QStringLiteral("accessCode"), t.accessCode},
                  {QStringLiteral("accountName"), accountName},
                  {QStringLiteral("filePath"), t.filePath},
                  {QStringLiteral("accessUrl"), QStringLiteral("https://share.example/") + t.accessCode},
                  {QStringLiteral("fileFolderFlag"), t.fileFolderFlag},
                  {QStringLiteral("accessCount"), t.accessCount},
                  {QStringLiteral("accessCountLimit"), t.accessCountLimit},
                  {QStringLiteral("accessDateLimit"), t.accessDateLimit},
                  {QStringLiteral("shareKind"), t.shareKind},
                  {QStringLiteral("createDate"), t.createDate},
                  {QStringLiteral("updateDate"), t.updateDate}};
    // Left out rather than sent empty, so a client sees a ticket without a password as one lacking
    // the member.
    if (!t.accessPassword.isEmpty())
        o.insert(QStringLiteral("accessPassword"), t.accessPassword);
    return o;
}

} // namespace

// The operations and the ticket counter capture this object, so no request may reach these paths
// once it is gone.
FakeDiskAccount::FakeDiskAccount(FakeDiskApi& api, FakeDiskFiles& files)
    : m_api(api)
    , m_files(files)
{
    for (const char* path : {TicketListAllPath, TicketDetailPath, TicketReleasePath, TicketRemovePath, HistoryListPath,
                             HistoryDeletePath, HistoryRewindPath, HistoryNumberPath, HistorySetNumberPath,
                             AccountNamePath, PasswordPath, PlanListPath, NewPlanPath, OperationLogPath, TrashListPath,
                             TrashDeletePath, TrashRestorePath}) {
        // The lambda keeps its own copy of the path, which is how the shared handle() knows which
        // operation was called.
        const QByteArray p(path);
        m_api.addOperation(p, [this, p](const FakeRequest& request) { return handle(p, request); });
    }
    // Published items show as such in listings.
    files.setTicketCounter([this](const QString& login, const QString& path) {
        std::lock_guard lock(m_api.mutex());
        // Uses find() and not account(), so that listing a folder does not create account state
        // for a login that has none.
        const auto it = m_accounts.find(login);
        if (it == m_accounts.end())
            return 0;
        // Only the ticket's side is normalized here, so the caller must pass a path that is
        // already normalized. Two tickets on one file count as 2.
        return int(std::count_if(it->second.tickets.begin(), it->second.tickets.end(), [&path](const Ticket& t) {
            return FakeFileTree::normalize(t.filePath) == path;
        }));
    });
}

FakeDiskAccount::~FakeDiskAccount()
{
    // The counter reads m_accounts, so it has to be taken away before the members are destroyed.
    m_files.setTicketCounter({});
}

// Finds or creates the state of a login, and does not lock: the caller must hold the API's mutex.
// The reference stays valid while other accounts are added, since std::map does not move its
// elements.
FakeDiskAccount::Account& FakeDiskAccount::account(const QString& login)
{
    auto [it, inserted] = m_accounts.try_emplace(login);
    // Only a new account gets its login as its name; doing this on each call would undo a rename.
    if (inserted)
        it->second.accountName = login;
    return it->second;
}

void FakeDiskAccount::addTicket(const QString& login, const Ticket& ticket)
{
    std::lock_guard lock(m_api.mutex());
    account(login).tickets.push_back(ticket);
}

// Returns a copy made under the lock, so a test can go through it while requests go on changing
// the account. An unknown login gives an empty list and is not created.
std::vector<FakeDiskAccount::Ticket> FakeDiskAccount::tickets(const QString& login) const
{
    std::lock_guard lock(m_api.mutex());
    auto it = m_accounts.find(login);
    return it == m_accounts.end() ? std::vector<Ticket>{} : it->second.tickets;
}

void FakeDiskAccount::addVersion(const QString& login, const QString& path, const Version& version)
{
    std::lock_guard lock(m_api.mutex());
    // Versions stay in the order they were added, and that order counts: a rewind without a
    // history key takes the first one.
    account(login).versions[normalized(path)].push_back(version);
}

std::vector<FakeDiskAccount::Version> FakeDiskAccount::versions(const QString& login, const QString& path) const
{
    std::lock_guard lock(m_api.mutex());
    auto it = m_accounts.find(login);
    if (it == m_accounts.end())
        return {};
    auto v = it->second.versions.find(normalized(path));
    return v == it->second.versions.end() ? std::vector<Version>{} : v->second;
}

void FakeDiskAccount::setHistoryNumber(const QString& login, const QString& path, int number)
{
    std::lock_guard lock(m_api.mutex());
    account(login).historyNumbers[normalized(path)] = number;
}

// Gives -1 both for an unknown login and for a file whose number was never set.
int FakeDiskAccount::historyNumber(const QString& login, const QString& path) const
{
    std::lock_guard lock(m_api.mutex());
    auto it = m_accounts.find(login);
    if (it == m_accounts.end())
        return -1;
    auto n = it->second.historyNumbers.find(normalized(path));
    return n == it->second.historyNumbers.end() ? -1 : n->second;
}

QString FakeDiskAccount::accountName(const QString& login) const
{
    std::lock_guard lock(m_api.mutex());
    auto it = m_accounts.find(login);
    return it == m_accounts.end() ? login : it->second.accountName;
}

void FakeDiskAccount::setPlans(const std::vector<Plan>& plans, const QString& decideInfo, const QString& notes,
                               const QJsonObject& info)
{
    // Replaces the whole offer, which all accounts share. A plan that an account has already
    // chosen stays as it is, even when the new list lacks it.
    std::lock_guard lock(m_api.mutex());
    m_plans = plans;
    m_decideInfo = decideInfo;
    m_notes = notes;
    m_info = info;
}

// Empty until a plan change request has named a code from the list.
QString FakeDiskAccount::currentPlan(const QString& login) const
{
    std::lock_guard lock(m_api.mutex());
    auto it = m_accounts.find(login);
    return it == m_accounts.end() ? QString() : it->second.plan;
}

void FakeDiskAccount::setOperationLog(const QJsonArray& items)
{
    std::lock_guard lock(m_api.mutex());
    m_operationLog = items;
}

void FakeDiskAccount::setOperationLog(const QString& login, const QJsonArray& items)
{
    std::lock_guard lock(m_api.mutex());
    // An entry here wins over the shared log even when its array is empty, so one account can be
    // given an empty log while the others still show the shared items.
    m_accountLogs[login] = items;
}

void FakeDiskAccount::addTrashItem(const QString& login, const TrashItem& item)
{
    std::lock_guard lock(m_api.mutex());
    account(login).trash.push_back(item);
}

std::vector<FakeDiskAccount::TrashItem> FakeDiskAccount::trash(const QString& login) const
{
    std::lock_guard lock(m_api.mutex());
    auto it = m_accounts.find(login);
    return it == m_accounts.end() ? std::vector<TrashItem>{} : it->second.trash;
}

void FakeDiskAccount::script(const QByteArray& path, std::vector<FakeResponse> replies)
{
    std::lock_guard lock(m_api.mutex());
    // Replies are added behind those still waiting, so a second call for the same path extends the
    // queue and does not replace it.
    auto& queue = m_scripts[path];
    for (FakeResponse& r : replies)
        queue.push_back(std::move(r));
}

QStringList FakeDiskAccount::violations() const
{
    std::lock_guard lock(m_api.mutex());
    return m_violations;
}

FakeResponse FakeDiskAccount::success(const QJsonObject& members)
{
    QJsonObject all = members;
    // Inserted after the copy, so it replaces a "resultCode" that the caller may have put in the
    // members.
    all.insert(QStringLiteral("resultCode"), 100);
    return FakeWebApi::statusReply(200, QStringLiteral("OK"), all);
}

FakeResponse FakeDiskAccount::refusal(int code, const QString& message)
{
    return FakeWebApi::statusReply(code, message, {{QStringLiteral("resultCode"), code}});
}

// Only notes breaches in m_violations and never refuses: the request is still answered, and a test
// finds the breaches through violations(). One request can add several entries.
void FakeDiskAccount::checkWriteRequest(const QByteArray& path, const FakeRequest& request,
                                        const QStringList& leadingKeys)
{
    const QString where = QString::fromUtf8(path) + QStringLiteral(": ");
    const QStringList keys = FakeDiskFiles::queryKeys(request);
    if (keys.mid(0, leadingKeys.size()) != leadingKeys)
        m_violations << where + QStringLiteral("query starts %1, expected %2").arg(keys.join(u','), leadingKeys.join(u','));
    // An optional closing "retry" is dropped before the end is compared. For
    // "path,opesrc,businessCode,retry" the last two keys left are "opesrc,businessCode", which
    // pass; "path,businessCode,opesrc" is reported.
    QStringList tail = keys;
    if (!tail.isEmpty() && tail.last() == QStringLiteral("retry"))
        tail.removeLast();
    // The plan list request is the one write path that carries no operation source, so only the
    // business code must close its query.
    const QStringList expectedTail = path == PlanListPath ? QStringList{QStringLiteral("businessCode")}
                                                          : QStringList{QStringLiteral("opesrc"), QStringLiteral("businessCode")};
    if (tail.mid(tail.size() - expectedTail.size()) != expectedTail)
        m_violations << where + QStringLiteral("query ends %1").arg(keys.join(u','));

    const QMap<QString, QString> items = FakeWebApi::queryItems(request);
    // At least one upper-case hex digit must come before the ten closing decimal digits.
    // "WIN0X1A0123456789" matches, while "WIN0X0123456789" does not, because its ten digits leave
    // none for the hex part.
    static const QRegularExpression code(QStringLiteral("^WIN0X[0-9A-F]+[0-9]{10}$"));
    if (!code.match(items.value(QStringLiteral("businessCode"))).hasMatch())
        m_violations << where + QStringLiteral("business code \"%1\"").arg(items.value(QStringLiteral("businessCode")));
    // The key order check above sees names only, so an "opesrc" that is present but empty is
    // caught here.
    if (path != PlanListPath && items.value(QStringLiteral("opesrc")).isEmpty())
        m_violations << where + QStringLiteral("no operation source");
    // The flag is either absent or exactly "true"; "retry=false" or "retry=1" is a breach.
    if (items.contains(QStringLiteral("retry")) && items.value(QStringLiteral("retry")) != QStringLiteral("true"))
        m_violations << where + QStringLiteral("retry=%1").arg(items.value(QStringLiteral("retry")));
}

// The lock is held for the whole request, so checks, scripted replies and state changes of
// parallel requests do not mix.
FakeResponse FakeDiskAccount::handle(const QByteArray& path, const FakeRequest& request)
{
    std::lock_guard lock(m_api.mutex());
    if (request.method != "GET" || !request.body.isEmpty())
        m_violations << QString::fromUtf8(path) + QStringLiteral(": not a GET with an empty body");

    // The keys each write query must begin with, in order. An empty list means that only the end
    // of the query and its values are checked. A new write path needs an entry here, or its
    // business code is reported as that of a read request.
    static const std::map<QByteArray, QStringList> writes = {
        {TicketRemovePath, {QStringLiteral("accessCode")}},
        {HistoryDeletePath, {QStringLiteral("path")}},
        {HistoryRewindPath, {QStringLiteral("path")}},
        {HistorySetNumberPath, {QStringLiteral("path"), QStringLiteral("historyNumber")}},
        {AccountNamePath, {QStringLiteral("oldAccountName"), QStringLiteral("newAccountName")}},
        {PasswordPath, {QStringLiteral("password")}},
        {PlanListPath, {}},
        {NewPlanPath, {QStringLiteral("planCode")}},
        {TrashDeletePath, {QStringLiteral("path")}},
        {TrashRestorePath, {QStringLiteral("path")}},
    };
    // This path is not in the table because its second key depends on the use: "accessCode" when
    // an existing ticket is changed, "fileFolderFlag" when one is made. With fewer than two keys
    // value(1) is empty, and the second form is expected.
    if (path == TicketReleasePath) {
        const QStringList keys = FakeDiskFiles::queryKeys(request);
        checkWriteRequest(path, request,
                          {QStringLiteral("filePath"),
                           keys.value(1) == QStringLiteral("accessCode") ? QStringLiteral("accessCode")
                                                                         : QStringLiteral("fileFolderFlag")});
    } else if (auto w = writes.find(path); w != writes.end()) {
        checkWriteRequest(path, request, w->second);
    } else if (!request.query.isEmpty()
               && (FakeDiskFiles::queryKeys(request).contains(QStringLiteral("businessCode"))
                   || FakeDiskFiles::queryKeys(request).contains(QStringLiteral("opesrc")))) {
        m_violations << QString::fromUtf8(path) + QStringLiteral(": a read request with a business code or source");
    }

    // Taken after the wire rules were checked but before the login is looked up: a scripted
    // request can still add violations, yet it needs no credentials and changes no account.
    if (auto scripted = FakeDiskFiles::takeScripted(m_scripts, path))
        return std::move(*scripted);

    const QString login = m_api.authorizedLogin(request);
    if (login.isEmpty()) {
        FakeResponse r = FakeWebApi::statusReply(401, QStringLiteral("unauthorized"));
        // The refusal is put in the HTTP status as well as in the status object of the body.
        r.status = 401;
        return r;
    }
    // The first authorized request of a login creates its account state with the defaults.
    return handleFor(path, login, account(login), request);
}

// Tries the paths in turn, and whatever no branch has answered goes to trashChange() at the end. A
// newly registered path must get its branch before that, or it would be handled as a deletion from
// the trash.
FakeResponse FakeDiskAccount::handleFor(const QByteArray& path, const QString& login, Account& acc,
                                        const FakeRequest& request)
{
    const QMap<QString, QString> q = FakeWebApi::queryItems(request);

    if (path == TicketListAllPath || path == TicketDetailPath) {
        QJsonArray list;
        // The full list takes every ticket, the detail request only those on the given path, with
        // both sides normalized. No match is still a success with an empty list.
        for (const Ticket& t : acc.tickets)
            if (path == TicketListAllPath || normalized(t.filePath) == normalized(q.value(QStringLiteral("path"))))
                list.append(ticketJson(t, acc.accountName));
        return success({{QStringLiteral("resultDatas"), list}});
    }
    if (path == TicketReleasePath)
        return ticketRelease(login, acc, request);
    if (path == TicketRemovePath) {
        const QString code = q.value(QStringLiteral("accessCode"));
        for (auto it = acc.tickets.begin(); it != acc.tickets.end(); ++it) {
            if (it->accessCode == code) {
                // Erasing makes the iterator invalid, so the loop must be left at once.
                acc.tickets.erase(it);
                return success();
            }
        }
        return refusal(404, QStringLiteral("no such ticket"));
    }

    if (path == HistoryListPath) {
        QJsonArray list;
        for (const Version& v : acc.versions[normalized(q.value(QStringLiteral("path")))])
            list.append(QJsonObject{{QStringLiteral("historyKey"), v.historyKey},
                                    {QStringLiteral("updateDate"), v.updateDate},
                                    {QStringLiteral("fileSize"), QString::number(v.size)},
                                    {QStringLiteral("opeSrc"), v.opeSrc}});
        return success({{QStringLiteral("resultDatas"), list}});
    }
    if (path == HistoryDeletePath || path == HistoryRewindPath) {
        const QString file = normalized(q.value(QStringLiteral("path")));
        auto& versions = acc.versions[file];
        const bool keyed = q.contains(QStringLiteral("historyKey"));
        const QString key = q.value(QStringLiteral("historyKey"));
        // Without a history key a deletion drops all versions of the file, and it succeeds even if
        // there were none.
        if (path == HistoryDeletePath && !keyed) {
            versions.clear();
            return success();
        }
        for (auto it = versions.begin(); it != versions.end(); ++it) {
            // With versions k1, k2 and k3, the key k2 selects the second; a rewind without a key
            // stops at k1.
            if (keyed && it->historyKey != key)
                continue;
            if (path == HistoryDeletePath) {
                versions.erase(it);
            } else {
                // The version becomes the current file.
                if (!m_files.tree(login).exists(FakeFileTree::parentOf(file)))
                    return refusal(404, QStringLiteral("no such folder"));
                // The version's size goes into the file tree, while the version itself stays in
                // the history.
                m_files.tree(login).addFile(file, it->size);
            }
            return success();
        }
        // Also reached by a rewind without a key when the file has no versions.
        return refusal(404, QStringLiteral("no such version"));
    }
    if (path == HistoryNumberPath) {
        auto n = acc.historyNumbers.find(normalized(q.value(QStringLiteral("path"))));
        // A number that was never set is shown by leaving the member out, not by sending -1 or 0.
        if (n == acc.historyNumbers.end())
            return success();
        return success({{QStringLiteral("historyNumber"), n->second}});
    }
    if (path == HistorySetNumberPath) {
        bool ok = false;
        const int n = q.value(QStringLiteral("historyNumber")).toInt(&ok);
        // Text that is missing, not a number or too large for an int clears ok. Zero is accepted.
        if (!ok || n < 0)
            return refusal(400, QStringLiteral("bad number"));
        acc.historyNumbers[normalized(q.value(QStringLiteral("path")))] = n;
        return success();
    }

    if (path == AccountNamePath) {
        // The client must name the current account name, which is the login until the first
        // rename. After a refusal the name is unchanged.
        if (q.value(QStringLiteral("oldAccountName")) != acc.accountName)
            return refusal(400, QStringLiteral("old account name does not match"));
        acc.accountName = q.value(QStringLiteral("newAccountName"));
        return success();
    }
    if (path == PasswordPath) {
        const QString newPassword = q.value(QStringLiteral("password"));
        // A rejected password is a successful reply with "changeResult" NG, so a client must look
        // beyond the result code. "abc" is rejected, "abcd" accepted.
        if (newPassword.size() < 4)
            return success({{QStringLiteral("changeResult"), QStringLiteral("NG")},
                            {QStringLiteral("notes"), QStringLiteral("password too short")}});
        // The password is not kept in this class; it goes to the API object, which also resolves
        // the login of each request.
        m_api.addAccount(login, newPassword);
        return success({{QStringLiteral("changeResult"), QStringLiteral("OK")}});
    }
    if (path == PlanListPath) {
        QJsonArray plans;
        // The capacity is sent as text, since a JSON number cannot hold every 64-bit value
        // exactly. The price is widened to qint64 because QJsonValue has no constructor for
        // quint32.
        for (const Plan& p : m_plans)
            plans.append(QJsonObject{{QStringLiteral("planCode"), p.code},
                                     {QStringLiteral("planName"), p.name},
                                     {QStringLiteral("planCapacityInfo"), QString::number(p.capacity)},
                                     {QStringLiteral("planPriceInfo"), static_cast<qint64>(p.price)},
                                     {QStringLiteral("planPriceCurrency"), p.currency}});
        QJsonObject members{{QStringLiteral("plan"), plans}, {QStringLiteral("decideInfo"), m_decideInfo}};
        if (!m_notes.isEmpty())
            members.insert(QStringLiteral("notes"), m_notes);
        if (!m_info.isEmpty())
            members.insert(QStringLiteral("info"), m_info);
        return success(members);
    }
    if (path == NewPlanPath) {
        const QString code = q.value(QStringLiteral("planCode"));
        for (const Plan& p : m_plans) {
            if (p.code == code) {
                acc.plan = code;
                return success({{QStringLiteral("changeResult"), QStringLiteral("OK")}});
            }
        }
        // An unknown code leaves the account's plan as it was and, as with the password, is
        // reported as NG inside a successful reply.
        return success({{QStringLiteral("changeResult"), QStringLiteral("NG")},
                        {QStringLiteral("notes"), QStringLiteral("unknown plan")}});
    }

    if (path == OperationLogPath) {
        const auto own = m_accountLogs.find(login);
        // Built without success(), so this reply has no "resultCode" member.
        return FakeWebApi::statusReply(200, QStringLiteral("OK"),
                                       {{QStringLiteral("items"), own != m_accountLogs.end() ? own->second : m_operationLog}});
    }

    if (path == TrashListPath) {
        QJsonArray items;
        for (const TrashItem& t : acc.trash) {
            QJsonObject item{{QStringLiteral("href"), t.path},
                             {QStringLiteral("prop"),
                              QJsonObject{{QStringLiteral("actualsize"), QString::number(t.size)},
                                          {QStringLiteral("contenttype"), t.folder ? QStringLiteral("httpd/unix-directory")
                                                                                   : QStringLiteral("text/plain")},
                                          {QStringLiteral("datetime"), t.datetime}}},
                             {QStringLiteral("ticketcount"), 0}};
            // An item without a key is listed without the member; it can then be addressed by its
            // path alone.
            if (!t.fileKey.isEmpty())
                item.insert(QStringLiteral("fileKey"), t.fileKey);
            items.append(item);
        }
        return success({{QStringLiteral("items"), items}});
    }
    return trashChange(login, acc, request, path == TrashRestorePath);
}

// Serves two uses: a query with an access code changes that ticket, one without makes a new
// ticket.
FakeResponse FakeDiskAccount::ticketRelease(const QString&, Account& acc, const FakeRequest& request)
{
    const QMap<QString, QString> q = FakeWebApi::queryItems(request);
    if (q.contains(QStringLiteral("accessCode"))) {
        for (Ticket& t : acc.tickets) {
            if (t.accessCode != q.value(QStringLiteral("accessCode")))
                continue;
            // Each member is changed only if its key was sent. An empty "accessPassword" therefore
            // removes the password, while a query without that key keeps it.
            if (q.contains(QStringLiteral("accessPassword")))
                t.accessPassword = q.value(QStringLiteral("accessPassword"));
            if (q.contains(QStringLiteral("accessCountLimit")))
                t.accessCountLimit = q.value(QStringLiteral("accessCountLimit")).toInt();
            if (q.contains(QStringLiteral("shareKind")))
                t.shareKind = q.value(QStringLiteral("shareKind")).toInt();
            if (q.contains(QStringLiteral("accessDateLimit")))
                t.accessDateLimit = q.value(QStringLiteral("accessDateLimit"));
            // A fixed time, so the reply to a change is the same in each run.
            t.updateDate = QStringLiteral("2024-06-07 08:09:10.5");
            QJsonObject echo = ticketJson(t, acc.accountName);
            return success({{QStringLiteral("resultDatas"), QJsonArray{echo}}});
        }
        return refusal(404, QStringLiteral("no such ticket"));
    }
    Ticket t;
    t.filePath = q.value(QStringLiteral("filePath"));
    t.fileFolderFlag = q.value(QStringLiteral("fileFolderFlag")).toInt();
    t.accessPassword = q.value(QStringLiteral("accessPassword"));
    t.accessCountLimit = q.value(QStringLiteral("accessCountLimit")).toInt();
    t.shareKind = q.value(QStringLiteral("shareKind")).toInt();
    t.accessDateLimit = q.value(QStringLiteral("accessDateLimit"));
    // A missing or non-numeric flag reads as 0 and is refused here. Whether the path exists in the
    // file tree is not checked.
    if (t.filePath.isEmpty() || (t.fileFolderFlag != 1 && t.fileFolderFlag != 2))
        return refusal(400, QStringLiteral("bad ticket"));
    if (t.fileFolderFlag == 2 && (t.accessPassword.isEmpty() || t.shareKind == 0))
        return refusal(400, QStringLiteral("folder ticket needs a password and a share kind"));
    // The number is padded to at least four digits: 1 gives AC0001, 12 gives AC0012, 10000 gives
    // AC10000. Each account counts for itself, and removed codes are not used again. addTicket()
    // does not advance the counter, so seeded tickets need codes of another form.
    t.accessCode = QStringLiteral("AC%1").arg(acc.nextCode++, 4, 10, QLatin1Char('0'));
    acc.tickets.push_back(t);
    return success({{QStringLiteral("resultDatas"),
                     QJsonArray{QJsonObject{{QStringLiteral("accessCode"), t.accessCode},
                                            {QStringLiteral("accessUrl"), QStringLiteral("https://share.example/") + t.accessCode},
                                            {QStringLiteral("createDate"), t.createDate}}}}});
}

FakeResponse FakeDiskAccount::trashChange(const QString& login, Account& acc, const FakeRequest& request, bool restore)
{
    const QMap<QString, QString> q = FakeWebApi::queryItems(request);
    const QString path = normalized(q.value(QStringLiteral("path")));
    const bool keyed = q.contains(QStringLiteral("fileKey"));
    for (auto it = acc.trash.begin(); it != acc.trash.end(); ++it) {
        // The same path can be in the trash more than once, and a file key tells such items apart.
        // Without a key the first item with that path is taken.
        if (normalized(it->path) != path || (keyed && it->fileKey != q.value(QStringLiteral("fileKey"))))
            continue;
        if (restore) {
            FakeFileTree& tree = m_files.tree(login);
            // Both conditions are checked before anything changes, so a refused restore leaves the
            // item in the trash and the tree untouched.
            if (!tree.isFolder(FakeFileTree::parentOf(path)))
                return refusal(409, QStringLiteral("the item's folder no longer exists"));
            if (tree.exists(path))
                return refusal(405, QStringLiteral("an item of that name exists"));
            if (it->folder)
                tree.addFolder(path);
            else
                tree.addFile(path, it->size);
        }
        // Shared by both operations: a deletion does nothing more, a restore has put the item back
        // in the tree first. Repeating the request finds no item and gets 404.
        acc.trash.erase(it);
        return success();
    }
    return refusal(404, QStringLiteral("no such item in the trash"));
}

} // namespace testsupport
