/*
 * Runs one common test over five record lists and then checks what some of them add. A traits
 * struct per provider maps its own method names to a shared set and builds records that carry a
 * number, which id reads back to tell them apart. Records are handed over as unique_ptr and come
 * back as raw pointers that the provider still owns. Walking uses a position kept inside the
 * provider, so "first" must start a walk before "next" continues it. The later tests cover the
 * file list's search and sort and the extra fields of plans and event logs.
 */
#include "core/foundation/TvnProviders.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The five providers share one list; each is driven through its own names here.
struct FileTraits {
    using Provider = CTvnFileProvider;
    using Record = CTvnFile;
    // The number goes into the content length, which id reads. It is also in the path, but that is
    // not used to identify the record.
    static std::unique_ptr<Record> make(int n)
    {
        return std::make_unique<CTvnFile>(QStringLiteral("/f%1").arg(n), false, QString(), QString(), n);
    }
    static int id(const Record* r) { return static_cast<int>(r->getContentLen()); }
    static void add(Provider& p, std::unique_ptr<Record> r) { p.AddFile(std::move(r)); }
    static void removeAt(Provider& p, int i) { p.RemoveFileAt(i); }
    static Record* at(const Provider& p, int i) { return p.GetFileAt(i); }
    static int count(const Provider& p) { return p.GetFileCount(); }
    static Record* first(Provider& p) { return p.FindFirstFileW(); }
    static Record* next(Provider& p) { return p.FindNextFileW(); }
    static void reset(Provider& p) { p.ResetFileProvider(); }
};

struct TicketTraits {
    using Provider = CTvnTicketProvider;
    using Record = CTvnTicket;
    static std::unique_ptr<Record> make(int n)
    {
        // The access limit carries the number here; the other values are the same for every
        // ticket.
        return std::make_unique<CTvnTicket>(QStringLiteral("/t"), QString(), 1, n, QString(), 0);
    }
    static int id(const Record* r) { return r->getAccessCountLimit(); }
    static void add(Provider& p, std::unique_ptr<Record> r) { p.AddTicket(std::move(r)); }
    static void removeAt(Provider& p, int i) { p.RemoveTicketAt(i); }
    static Record* at(const Provider& p, int i) { return p.GetTicketAt(i); }
    static int count(const Provider& p) { return p.GetTicketCount(); }
    static Record* first(Provider& p) { return p.FindFirstTicket(); }
    static Record* next(Provider& p) { return p.FindNextTicket(); }
    static void reset(Provider& p) { p.ResetTicketProvider(); }
};

struct HistoryTraits {
    using Provider = CTvnHistoryProvider;
    using Record = CTvnHistory;
    static std::unique_ptr<Record> make(int n)
    {
        // The file size carries the number, so id has to narrow it back to int.
        return std::make_unique<CTvnHistory>(QStringLiteral("/h"), QStringLiteral("k"), QString(), n, QString());
    }
    static int id(const Record* r) { return static_cast<int>(r->getFileSize()); }
    static void add(Provider& p, std::unique_ptr<Record> r) { p.AddHistory(std::move(r)); }
    static void removeAt(Provider& p, int i) { p.RemoveHistoryAt(i); }
    static Record* at(const Provider& p, int i) { return p.GetHistoryAt(i); }
    static int count(const Provider& p) { return p.GetHistoryCount(); }
    static Record* first(Provider& p) { return p.FindFirstHistory(); }
    static Record* next(Provider& p) { return p.FindNextHistory(); }
    static void reset(Provider& p) { p.ResetHistoryProvider(); }
};

struct PlanTraits {
    using Provider = CTvnPlanProvider;
    using Record = CTvnPlan;
    static std::unique_ptr<Record> make(int n)
    {
        // The number is the plan's size; the 100 is the same for all plans and plays no part in
        // id.
        return std::make_unique<CTvnPlan>(QStringLiteral("c"), QStringLiteral("n"), n, 100, QStringLiteral("USD"));
    }
    static int id(const Record* r) { return static_cast<int>(r->getSize()); }
    static void add(Provider& p, std::unique_ptr<Record> r) { p.AddPlan(std::move(r)); }
    static void removeAt(Provider& p, int i) { p.RemovePlanAt(i); }
    static Record* at(const Provider& p, int i) { return p.GetPlanAt(i); }
    static int count(const Provider& p) { return p.GetPlanCount(); }
    static Record* first(Provider& p) { return p.FindFirstPlan(); }
    static Record* next(Provider& p) { return p.FindNextPlan(); }
    static void reset(Provider& p) { p.ResetPlanProvider(); }
};

struct EventLogTraits {
    using Provider = CTvnEventLogProvider;
    using Record = CTvnEventLog;
    static std::unique_ptr<Record> make(int n)
    {
        // Widened once because two arguments take it; id reads the value that getEventLogNo
        // returns.
        const quint64 no = static_cast<quint64>(n);
        return std::make_unique<CTvnEventLog>(no, 1, QString(), QString(), no, QString(), QString(), false,
                                              QString(), QString());
    }
    static int id(const Record* r) { return static_cast<int>(r->getEventLogNo()); }
    static void add(Provider& p, std::unique_ptr<Record> r) { p.AddEventLog(std::move(r)); }
    static void removeAt(Provider& p, int i) { p.RemoveEventLogAt(i); }
    static Record* at(const Provider& p, int i) { return p.GetEventLogAt(i); }
    static int count(const Provider& p) { return p.GetEventLogCount(); }
    static Record* first(Provider& p) { return p.FindFirstEventLog(); }
    static Record* next(Provider& p) { return p.FindNextEventLog(); }
    static void reset(Provider& p) { p.ResetEventLogProvider(); }
};

template <class Traits>
class ProviderTest : public ::testing::Test {};

using AllProviders = ::testing::Types<FileTraits, TicketTraits, HistoryTraits, PlanTraits, EventLogTraits>;
TYPED_TEST_SUITE(ProviderTest, AllProviders);

// TypeParam is one of the traits structs, so this body is compiled and run five times. A further
// provider needs just a traits struct with the same names and an entry in AllProviders.
TYPED_TEST(ProviderTest, KeepsOrderIteratesRemovesAndRefills)
{
    using T = TypeParam;
    typename T::Provider provider;
    EXPECT_EQ(T::count(provider), 0);
    EXPECT_EQ(T::first(provider), nullptr);
    // Asking for the next record before a walk has begun gives null on an empty list.
    EXPECT_EQ(T::next(provider), nullptr);

    for (int n = 1; n <= 4; ++n)
        T::add(provider, T::make(n));
    T::add(provider, nullptr); // nothing to take
    // The null record was dropped, not stored as a gap, so a walk can take null as its end.
    ASSERT_EQ(T::count(provider), 4);
    EXPECT_EQ(T::at(provider, -1), nullptr);
    EXPECT_EQ(T::at(provider, 4), nullptr);

    std::vector<int> seen;
    for (auto* r = T::first(provider); r; r = T::next(provider))
        seen.push_back(T::id(r));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    // Once the walk has ended it stays ended; "next" does not wrap around to the first record.
    EXPECT_EQ(T::next(provider), nullptr);

    // Index 1 holds record 2. After its removal record 3 moves down to index 1, while the indexes
    // 9 and -1 are outside the list and change nothing.
    T::removeAt(provider, 1);
    T::removeAt(provider, 9);
    T::removeAt(provider, -1);
    ASSERT_EQ(T::count(provider), 3);
    EXPECT_EQ(T::id(T::at(provider, 1)), 3);

    // "First" starts over after a partial walk.
    EXPECT_EQ(T::id(T::first(provider)), 1);
    EXPECT_EQ(T::id(T::first(provider)), 1);

    T::reset(provider);
    EXPECT_EQ(T::count(provider), 0);
    EXPECT_EQ(T::first(provider), nullptr);
    // The list is usable again after a reset. The single new record is both the start and the end
    // of the walk, so no old position or record was left behind.
    T::add(provider, T::make(7));
    EXPECT_EQ(T::id(T::first(provider)), 7);
    EXPECT_EQ(T::next(provider), nullptr);
}

TEST(FileProviderTest, DefaultsAndExtras)
{
    CTvnFileProvider provider;
    EXPECT_EQ(provider.GetSortStyle(), 0);
    EXPECT_EQ(provider.GetViewStyle(), 4);
    EXPECT_EQ(provider.GetThumbWidth(), 48);
    EXPECT_EQ(provider.GetThumbHeight(), 48);

    // The root, a path without a leading slash and a null record are refused with false. The count
    // of 2 further down shows that none of them was added.
    EXPECT_FALSE(provider.AddTrashFile(std::make_unique<CTvnFile>(QStringLiteral("/"), false, QString(), QString(), 0)));
    EXPECT_FALSE(provider.AddTrashFile(std::make_unique<CTvnFile>(QStringLiteral("a/b"), false, QString(), QString(), 0)));
    EXPECT_FALSE(provider.AddTrashFile(nullptr));
    EXPECT_TRUE(provider.AddTrashFile(std::make_unique<CTvnFile>(QStringLiteral("/Docs"), false, QString(), QString(), 0)));
    provider.AddFile(std::make_unique<CTvnFile>(QStringLiteral("/docs"), false, QString(), QString(), 0));
    EXPECT_EQ(provider.GetFileCount(), 2);

    // "/Docs" is at index 0 and "/docs" at index 1, and without the flag case matters.
    EXPECT_EQ(provider.FindByHref(QStringLiteral("/docs"), false), 1);
    // With the flag: equal ignoring case, but not the exact match.
    EXPECT_EQ(provider.FindByHref(QStringLiteral("/docs"), true), 0);
    // Both records match when case is ignored, and the lower index is returned.
    EXPECT_EQ(provider.FindByHref(QStringLiteral("/DOCS"), true), 0);
    EXPECT_EQ(provider.FindByHref(QStringLiteral("/DOCS"), false), -1);
    EXPECT_EQ(provider.FindByHref(QStringLiteral("/other"), true), -1);
}

TEST(FileProviderTest, SortPutsEarliestFirstAndUndatedLast)
{
    platform::ScopedLocalZone zone("UTC");
    CTvnFileProvider provider;
    // 40 records, every third without a modify time, dates out of order and repeated.
    for (int i = 0; i < 40; ++i) {
        QString modify;
        // The records for 0, 3, up to 39 stay undated. For the others i * 7 modulo 28 plus 1 gives
        // the days 1, 8, 15 or 22, so dates repeat. The padding to two digits is needed, since the
        // local form does not read a one-digit day.
        if (i % 3 != 0)
            modify = QStringLiteral("2020/01/%1 00:00:00").arg((i * 7) % 28 + 1, 2, 10, QLatin1Char('0'));
        provider.AddFile(std::make_unique<CTvnFile>(QStringLiteral("/f%1").arg(i), false, QString(), modify, i));
    }
    // Record 5 is dated 8 January. Its address is kept to show that sorting moves the owning
    // pointers and does not rebuild records, so pointers from GetFileAt survive a Sort although
    // indexes do not.
    CTvnFile* before = provider.GetFileAt(5);
    provider.Sort();
    ASSERT_EQ(provider.GetFileCount(), 40);

    bool undatedSeen = false;
    QDateTime last;
    std::vector<int> undatedOrder;
    for (int i = 0; i < provider.GetFileCount(); ++i) {
        const CTvnFile* f = provider.GetFileAt(i);
        if (!f->getModifyTime()) {
            undatedSeen = true;
            undatedOrder.push_back(static_cast<int>(f->getContentLen()));
            continue;
        }
        // Once one undated record has been met, a dated one may not follow.
        EXPECT_FALSE(undatedSeen) << "dated record after an undated one at " << i;
        if (last.isValid()) {
            // Equal dates are allowed, since the days repeat.
            EXPECT_LE(last, *f->getModifyTime());
        }
        last = *f->getModifyTime();
    }
    // Multiples of 3 from 0 to 39 make 14 records. They were added with rising numbers, so finding
    // the numbers still rising shows that equal records kept their order.
    EXPECT_EQ(undatedOrder.size(), 14u);
    EXPECT_TRUE(std::is_sorted(undatedOrder.begin(), undatedOrder.end())); // stable
    // The records themselves are kept.
    bool found = false;
    for (int i = 0; i < provider.GetFileCount(); ++i)
        found = found || provider.GetFileAt(i) == before;
    EXPECT_TRUE(found);
}

// The standard sorting functions need a comparison that is false for equal records and never true
// both ways round; otherwise their behaviour is undefined.
TEST(FileProviderTest, CompareIsAStrictOrder)
{
    platform::ScopedLocalZone zone("UTC");
    const CTvnFile early(QStringLiteral("/a"), false, QString(), QStringLiteral("2020/01/01 00:00:00"), 0);
    const CTvnFile late(QStringLiteral("/b"), false, QString(), QStringLiteral("2020/01/02 00:00:00"), 0);
    const CTvnFile undated(QStringLiteral("/c"), false, QString(), QString(), 0);
    // Its modify time is not null but invalid. It has to rank equal to the undated record, so
    // Compare must test validity as well as the pointer.
    const CTvnFile unreadable(QStringLiteral("/d"), false, QString(), QStringLiteral("bad"), 0);
    EXPECT_TRUE(CTvnFileProvider::Compare(&early, &late));
    EXPECT_FALSE(CTvnFileProvider::Compare(&late, &early));
    EXPECT_FALSE(CTvnFileProvider::Compare(&early, &early));
    EXPECT_TRUE(CTvnFileProvider::Compare(&late, &undated));
    EXPECT_FALSE(CTvnFileProvider::Compare(&undated, &early));
    EXPECT_FALSE(CTvnFileProvider::Compare(&undated, &unreadable));
    EXPECT_FALSE(CTvnFileProvider::Compare(&unreadable, &undated));
}

TEST(PlanAndEventLogProviderTest, Extras)
{
    CTvnPlanProvider plans;
    plans.SetPlanInfo(QStringLiteral("msg"), QStringLiteral("https://x/"));
    EXPECT_EQ(plans.GetInfoMsg(), QStringLiteral("msg"));
    EXPECT_EQ(plans.GetInfoUrl(), QStringLiteral("https://x/"));

    CTvnEventLogProvider logs;
    logs.SetEventLogLastOpeDate(QStringLiteral("2020/01/01"));
    EXPECT_EQ(logs.GetEventLogLastOpeDate(), QStringLiteral("2020/01/01"));
    // This reset clears the last date along with the list, so the date has to be set again after
    // it.
    logs.ResetEventLogProvider();
    EXPECT_TRUE(logs.GetEventLogLastOpeDate().isEmpty());
}

} // namespace
