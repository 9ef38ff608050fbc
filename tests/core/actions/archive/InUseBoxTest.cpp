// The file-in-use question, asked from a worker thread on the GUI thread.
#include "core/actions/ArchiveInUseBox.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"
#include "support/TestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using Answer = IArchiveInUseQuestion::Answer;

// Clicks `button` on the next message box shown, remembering its texts.
struct BoxClicker {
    // Polls for the box with a timer, since the box opens at a moment the test doesn't control.
    // Without a button the box stays open and stopHere, if set, runs on each tick.
    explicit BoxClicker(std::optional<QMessageBox::StandardButton> button) : button(button)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The texts are read before the click, which closes the box.
            caption = box->windowTitle();
            text = box->text();
            // Inside the lambda the member needs this->, because the constructor's parameter has
            // the same name and isn't captured.
            if (this->button)
                box->button(*this->button)->click();
            else if (stopHere)
                stopHere(); // answer nothing; the asker is stopped meanwhile
        });
        // Repeats every 5 ms, so a tick that finds no message box is simply followed by another.
        timer.start(5);
    }
    QTimer timer;
    std::optional<QMessageBox::StandardButton> button;
    std::function<void()> stopHere;
    QString caption;
    QString text;
};

// Asks on a worker thread; the answer once it is there.
struct Asker {
    // The text is copied into the thread's function but the box is held by reference, so the box
    // must outlive the asker.
    explicit Asker(CArchiveInUseBox& box, const QString& text)
    {
        // The answer is stored before done is set, so whoever sees done as true reads the final
        // answer.
        thread.start([&box, text, this](const platform::StopToken&) { answer = box.Ask(text); done = true; });
    }
    // Declared before the thread, which is stopped and joined first.
    std::atomic<bool> done{false};
    // Starts as Retry, so a test that expects Abort can't pass on the initial value.
    std::atomic<Answer> answer{Answer::Retry};
    platform::StoppableThread thread{QStringLiteral("restore")};
};

} // namespace

TEST(InUseBox, AnswersWhatTheUserClicks)
{
    QWidget window;
    CArchiveInUseBox question{platform::WindowHandle(&window)};
    const struct {
        QMessageBox::StandardButton button;
        Answer answer;
    } cases[] = {{QMessageBox::Abort, Answer::Abort},
                 {QMessageBox::Retry, Answer::Retry},
                 {QMessageBox::Ignore, Answer::Ignore}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        BoxClicker clicker(c.button);
        Asker asker(question, QStringLiteral("/home/u/a.txt can't be restored because it is in use."));
        // Pumping keeps the GUI thread's events going while the worker waits; both the box and the
        // clicker's timer depend on them.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return asker.done.load(); }));
        EXPECT_EQ(asker.answer.load(), c.answer);
        EXPECT_EQ(clicker.caption, QString::fromLatin1(platform::Paths::ProductName));
        EXPECT_EQ(clicker.text, QStringLiteral("/home/u/a.txt can't be restored because it is in use."));
    }
}

TEST(InUseBox, StoppedOrWithoutWindowItIsAbort)
{
    {
        auto window = std::make_unique<QWidget>();
        CArchiveInUseBox question{platform::WindowHandle(window.get())};
        // The widget goes before the question is asked, while the handle to it remains. No clicker
        // runs in this block, so a box shown here would stay unanswered.
        window.reset();
        Asker asker(question, QStringLiteral("x"));
        ASSERT_TRUE(testsupport::pumpUntil([&] { return asker.done.load(); }));
        EXPECT_EQ(asker.answer.load(), Answer::Abort) << "the window is gone";
    }
    // This window stays alive to the end, so here Abort has to come from the stop request.
    QWidget window;
    CArchiveInUseBox question{platform::WindowHandle(&window)};
    BoxClicker clicker(std::nullopt);
    Asker asker(question, QStringLiteral("x"));
    // Set after the asker exists, because it refers to it. Ticks come only while this thread pumps
    // events, so none is missed in between.
    clicker.stopHere = [&] {
        asker.thread.requestStop();
        // Right after the stop request the worker may not have answered yet; a later tick then
        // finds done set. The click is on Ignore, so the expected Abort can't come from it.
        if (asker.done.load()) {
            // The worker has its answer; the box still shown is closed unanswered.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Ignore)->click();
        }
    };
    // Waits for the box to go as well, so the window isn't destroyed beneath a box that is still
    // open.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return asker.done.load() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(asker.answer.load(), Answer::Abort) << "a stopped restore aborts";
}

TEST(InUseBox, QuestionTextFillsInThePath)
{
    // The restore sets the question once; every file in use fills in its path.
    const QString question = CoreStrings::text(2500, QLocale(QLocale::English));
    ASSERT_EQ(question, QStringLiteral("%s can't be restored because it is in use."));
    // The translations are checked only for the placeholder, without which the path would have no
    // place in the text.
    for (const QLocale& locale : {QLocale(QLocale::Japanese), QLocale(QLocale::Chinese)})
        EXPECT_TRUE(CoreStrings::text(2500, locale).contains(QStringLiteral("%s")));
    EXPECT_EQ(CoreStrings::text(2066, QLocale(QLocale::English)), QStringLiteral("Uploading..."));
    EXPECT_EQ(CoreStrings::text(2067, QLocale(QLocale::English)), QStringLiteral("Compressing..."));
}
