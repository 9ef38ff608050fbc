/*
 * Hosts the shell extension module inside the test process, without a file manager or real core
 * windows. The fixture binds the module once per suite and, before each test, swaps its message
 * box and its window factories for lambdas that log the texts, hand back queued answers and
 * remember the fake windows. A test drives the module through its application object or class
 * objects, then reads the fakes and the logged texts. Teardown drains uploads and posted events
 * before it unbinds, and binds again so that the next test finds a live module.
 */
#pragma once

// An in-process host for the extension module: the module bound as a file
// manager's host binds it, fake core windows, recorded message boxes with scripted
// answers, nodes in the sandbox's database.

#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "platform/StringTable.h"
#include "shellext/ShellExtApi.h"
#include "shellext/ShellExtCom.h"
#include "shellext/TorvaneShellExtApp.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>

namespace exttest {

using namespace shellext;

// A core window the extension opens: the frame plus what was asked of it.
class FakeFrame : public CTvnComnManagerFrame {
public:
    QStringList calls;
};

// Owns the frame whose raw pointer Frame() hands out, so that pointer is good only while this
// wrapper lives.
class FakeSearchFrame : public IExtSearchFrame {
public:
    FakeSearchFrame() : frame(std::make_unique<FakeFrame>()) {}
    CTvnComnManagerFrame* Frame() override { return frame.get(); }
    // An empty title is still recorded, as a bare "node:", so a call without a node can be told
    // from no call.
    void SetSearchNode(const QString& title) override { frame->calls << QStringLiteral("node:") + title; }
    std::unique_ptr<FakeFrame> frame;
};

class FakeBackupFrame : public IExtBackupFrame {
public:
    FakeBackupFrame() : frame(std::make_unique<FakeFrame>()) {}
    CTvnComnManagerFrame* Frame() override { return frame.get(); }
    void SetBackupNode(const QString& title) override { frame->calls << QStringLiteral("node:") + title; }
    void BackupFile(const QString& path) override { frame->calls << QStringLiteral("backup:") + path; }
    bool IsBackingup() override { return backingUp; }
    std::unique_ptr<FakeFrame> frame;
    bool backingUp = false;
};

// The module bound once per test program, as the host binds it.
class ExtFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(api::InitInstance(HostFileManager), 1); }
    static void TearDownTestSuite() { api::ExitInstance(); }

    void SetUp() override
    {
        // Texts are compared and searched in the tests, so the language must not depend on the
        // machine's settings.
        platform::StringTable::setLocale(QLocale(QLocale::English));
        app = CTorvaneShellExtApp::GetApp();
        search = nullptr;
        backup = nullptr;
        app->SetMessageBox([this](QWidget*, CTorvaneShellExtApp::Icon, const QString& text,
                                  CTorvaneShellExtApp::Buttons) {
            // One lock covers both the log and the answers, so a text and the answer taken for it
            // stay in step when a box comes from another thread.
            std::lock_guard lock(m_boxMutex);
            boxes << text;
            // A box no test expected is cancelled instead of blocking the run, and its text still
            // shows up in takeBoxes().
            if (answers.empty())
                return CTorvaneShellExtApp::IDCANCEL;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        app->SetCoreFrameFactory({[this] {
                                      auto frame = std::make_unique<FakeSearchFrame>();
                                      // The pointer is taken before ownership moves to the module;
                                      // afterwards it only observes the window.
                                      search = frame.get();
                                      return std::unique_ptr<IExtSearchFrame>(std::move(frame));
                                  },
                                  [this] {
                                      auto frame = std::make_unique<FakeBackupFrame>();
                                      backup = frame.get();
                                      return std::unique_ptr<IExtBackupFrame>(std::move(frame));
                                  }});
        removeAllNodes();
    }
    void TearDown() override
    {
        // Upload threads must end first, since what they post is delivered by the next call while
        // the module is still bound.
        app->WaitForUploads();
        QCoreApplication::sendPostedEvents();
        // The windows go with the module's work; the next test binds afresh.
        api::ExitInstance();
        // Leaves the module bound, as the next SetUp() asks for the application object and
        // TearDownTestSuite() unbinds once more.
        ASSERT_EQ(api::InitInstance(HostFileManager), 1);
        removeAllNodes();
        platform::StringTable::resetLocale();
    }

    static void removeAllNodes()
    {
        CTvnNodeList nodes(true);
        for (const auto& [title, node] : nodes.GetNodes())
            nodes.RemoveNode(title);
    }

    static std::shared_ptr<CTvnNode> addNode(int type, int device, const QString& title, const QString& name,
                                             const QString& login, const QString& base = QStringLiteral("http://127.0.0.1:9"),
                                             const QString& root = QStringLiteral("/"))
    {
        CTvnNodeList nodes(true);
        return nodes.AddNode(std::make_shared<CTvnNode>(type, device, base, name, login, QStringLiteral("secret"), root,
                                                        QString(), title, 0, 0, 48, 48, 0, 0, 0, 0));
    }

    // One of the module's objects through its class object, as a file manager gets it.
    template <class Interface>
    static bool create(const Guid& classId, const Guid& iid, ComPtr<Interface>& object)
    {
        ComPtr<IClassFactory> factory;
        if (api::GetClassObject(&classId, &IID_IClassFactory, factory.out()) != S_OK)
            return false;
        return factory->CreateInstance(nullptr, iid, object.out()) == S_OK;
    }

    // Empties the log as it reads it, so each call reports only the boxes since the last one.
    QStringList takeBoxes()
    {
        std::lock_guard lock(m_boxMutex);
        QStringList taken = boxes;
        boxes.clear();
        return taken;
    }

    CTorvaneShellExtApp* app = nullptr;
    FakeSearchFrame* search = nullptr;
    FakeBackupFrame* backup = nullptr;
    // Used up from the front, one per box; set it before the step that raises the box.
    std::deque<int> answers;
    QStringList boxes;

private:
    std::mutex m_boxMutex;
};

} // namespace exttest
