/*
 * Checks that a start of the program and each burst of node changes lead to one start of the host
 * program with "--register", and only from the event loop. A ScopedSpawner records the starts
 * instead of running them, so each step looks at the record before and after processEvents() lets
 * the queued work run.
 */
#include "app/application/ShellExtHooks.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/Processes.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

TEST(ShellExtHooks, TheStartAndEachBurstOfNodeChangesRegisterTheMenusOnce)
{
    std::vector<QStringList> started;
    platform::ScopedSpawner spawner([&](const QString& program, const QStringList& arguments, qint64*) {
        started.push_back(QStringList{program} + arguments);
        return true;
    });
    ShellExtHooks::RegisterMenusOnNodeChanges();
    // Nodes written while the program was not running get their entries at its start.
    EXPECT_TRUE(started.empty()) << "on the event loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (QStringList{ShellExtHooks::HostProgram(), QStringLiteral("--register")}));
    started.clear();
    {
        CTvnNodeList nodes(true);
        for (const char* title : {"one", "two"})
            ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
                CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0, QStringLiteral("http://127.0.0.1:9"), QLatin1String(title),
                QString(), QString(), QStringLiteral("/"), QString(), QLatin1String(title), 0, 0, 48, 48, 0, 0, 0, 0)));
        ASSERT_TRUE(nodes.RemoveNode(QStringLiteral("one")));
    }
    EXPECT_TRUE(started.empty()) << "after the writes, on the event loop";
    QCoreApplication::processEvents();
    // Two additions and one removal came before this turn of the event loop: three changes, one
    // start.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first(), ShellExtHooks::HostProgram());
    EXPECT_EQ(started[0].mid(1), QStringList{QStringLiteral("--register")});
    // The next change registers again.
    {
        CTvnNodeList nodes(true);
        ASSERT_TRUE(nodes.RemoveNode(QStringLiteral("two")));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(started.size(), 2u);
    // The observer is set through a static call and would outlast this test, so an empty one takes
    // its place before later tests write nodes.
    CSQLiteCom::SetNodeChangeObserver({});
}

} // namespace
