// The thumbnail requests and the frame's thumbnail engine: the 96 x 96
// normalisation, batches with their start and end, aborts, and stops that end
// within their wait while a fetch or a delivery is under way.
#include "app/explorer/TvnFileThumb.h"
#include "app/explorer/TvnFileThumbManager.h"
#include "core/foundation/TvnNode.h"
#include "core/transfer/Bitmap.h"
#include "platform/GuiCall.h"
#include "support/TestHelpers.h"

#include <QColor>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using testsupport::pumpUntil;

namespace {

// Tests the thumbnail requests by themselves first, then the engine that works through a queue of
// them on its own thread. The engine tests use requests with a scripted fetch: one that holds a
// gate stops the engine in the middle of a batch, the test waits for the gate's counter, and then
// releases, aborts or stops. A recording callback keeps the engine's reports in order for
// comparison. The gate and the callback are shared by both threads, so their state is either
// atomic or guarded by a mutex, apart from the delivery hook, which is set before the engine
// starts.
std::shared_ptr<const CTvnNode> diskNode()
{
    return std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), QStringLiteral("ann@example.com"),
                                      QStringLiteral("pw"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                      QStringLiteral("Disk"), 0, 0, 48, 48, 0, 0, 0, 0);
}

// One solid colour, so that after scaling and centring a pixel can be told as picture or as
// background.
QImage picture(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A request whose fetch the test scripts: a picture, none, or a fetch that blocks
// until it is aborted (or released).
class ScriptedThumb : public CTvnFileThumb {
public:
    // Held by shared pointer on both sides, because the request itself is handed over to the
    // manager and the test keeps no pointer to it. The mutex guards released; blocked can be read
    // without it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        // Counts fetches that have arrived at the gate and is not lowered when they leave, so 1
        // means "has got there", not "is still waiting".
        std::atomic<int> blocked{0};
    };
    // Without a gate the fetch answers at once; a null image makes it a request that yields no
    // picture.
    ScriptedThumb(const QString& path, QImage result, std::shared_ptr<Gate> gate = nullptr)
        : CTvnFileThumb(path, diskNode()), m_result(std::move(result)), m_gate(std::move(gate))
    {
    }

protected:
    // Runs on the engine's thread. An abort does not signal the gate's condition variable, so the
    // wait is cut into 2 ms pieces and the abort flag is looked at between them; an untimed wait
    // would sleep through it.
    std::unique_ptr<CBitmap> Fetch() override
    {
        if (m_gate) {
            std::unique_lock lock(m_gate->mutex);
            // Counted with the mutex held; the wait below gives the mutex up while it sleeps,
            // which lets releaseGate in.
            ++m_gate->blocked;
            // An abort flags the request; the blocked fetch notices it soon.
            while (!m_gate->released && !IsAborted())
                m_gate->changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        // Checked again after the gate, since an abort ends the wait too and must not deliver the
        // picture.
        if (m_result.isNull() || IsAborted())
            return nullptr;
        return std::make_unique<CBitmap>(m_result);
    }

private:
    QImage m_result;
    std::shared_ptr<Gate> m_gate;
};

// Records the engine's reports (engine thread).
class RecordingCallback : public IFileThumbManagerCallback {
public:
    void OnFileThumbDownloadStart() override { add(QStringLiteral("start")); }
    void OnFileThumbDownloadFinish() override { add(QStringLiteral("finish")); }
    void OnFileThumbDownloaded(const CTvnFileThumb& thumb) override
    {
        // The hook runs before the path is recorded and outside the mutex, so a hook that blocks
        // does not keep the test from reading events().
        if (onDelivery)
            onDelivery(thumb);
        add(thumb.GetPath());
    }
    // Hands out a copy made under the lock, as the engine may append at the same moment.
    QStringList events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Read without the lock, so it has to be set before the engine starts.
    std::function<void(const CTvnFileThumb&)> onDelivery;

private:
    void add(const QString& event)
    {
        std::lock_guard lock(m_mutex);
        m_events << event;
    }
    std::mutex m_mutex;
    QStringList m_events;
};

// The flag changes under the mutex, so the waiting fetch cannot miss it between its check and its
// sleep. Notifying after the unlock lets the woken thread take the mutex at once.
void releaseGate(const std::shared_ptr<ScriptedThumb::Gate>& gate)
{
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
}

} // namespace

TEST(FileThumb, NormalisesToA96SquareOnWhite)
{
    struct Case {
        QSize fetched;
        QRect picture; // where the picture lands on the 96 x 96 square
    };
    // Each side is limited to 96 by itself and the result is centred. 200 x 50 becomes 96 x 50 and
    // starts at row (96 - 50) / 2 = 23; 30 x 200 becomes 30 x 96 and starts at column (96 - 30) /
    // 2 = 33.
    const Case cases[] = {
        {{96, 96}, {0, 0, 96, 96}},  {{40, 30}, {28, 33, 40, 30}}, {{200, 50}, {0, 23, 96, 50}},
        {{300, 300}, {0, 0, 96, 96}}, {{30, 200}, {33, 0, 30, 96}},
    };
    for (const Case& c : cases) {
        const QImage out = CTvnFileThumb::Normalize(picture(c.fetched.width(), c.fetched.height()));
        ASSERT_EQ(out.size(), QSize(96, 96)) << c.fetched.width() << "x" << c.fetched.height();
        // The middles of the left and top edges tell wide from tall: for 200 x 50 the point (0,
        // 48) is picture and (48, 0) is white, for 30 x 200 it is the other way round.
        for (const QPoint& p : {QPoint(0, 0), QPoint(95, 95), QPoint(48, 48), QPoint(0, 48), QPoint(48, 0)}) {
            const QColor expected = c.picture.contains(p) ? QColor(Qt::red) : QColor(Qt::white);
            EXPECT_EQ(out.pixelColor(p), expected) << c.fetched.width() << "x" << c.fetched.height() << " at "
                                                   << p.x() << "," << p.y();
        }
    }
    EXPECT_TRUE(CTvnFileThumb::Normalize(QImage()).isNull());
}

TEST(FileThumb, WhichFilesGetPictures)
{
    for (const char* name : {"a.jpg", "b.JPEG", "c.Png", "d.gif", "e.bmp"})
        EXPECT_TRUE(FileThumbs::IsThumbnailImage(QString::fromUtf8(name))) << name;
    // The last suffix decides, so "a.jpg.zip" is refused, and a bare "jpg" has no suffix at all.
    for (const char* name : {"a.txt", "jpg", "a.jpg.zip", "a.webp", ""})
        EXPECT_FALSE(FileThumbs::IsThumbnailImage(QString::fromUtf8(name))) << name;

    // Both numbers count: node type 1 gets pictures with device type 9 or 6, but not with 4 or 10.
    const struct {
        int nodeType, deviceType;
        bool offers;
    } nodes[] = {{1, 9, true}, {1, 6, true}, {3, 0, true}, {1, 4, false}, {2, 0, false}, {1, 10, false}};
    for (const auto& n : nodes) {
        const CTvnNode node(n.nodeType, n.deviceType, QStringLiteral("https://h"), QStringLiteral("NAS1"),
                            QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/"),
                            QStringLiteral("T"), 0, 0, 48, 48, 0, 0, 0, 0);
        EXPECT_EQ(FileThumbs::OffersThumbnails(node), n.offers) << n.nodeType << "/" << n.deviceType;
        // The fourth constructor argument becomes the first folder of the key, which keeps equal
        // paths on different devices apart. Where it is empty, as in diskNode, the key is the path
        // alone.
        EXPECT_EQ(FileThumbs::CacheKey(node, QStringLiteral("/a/b.png")), QStringLiteral("/NAS1/a/b.png"));
    }
    EXPECT_EQ(FileThumbs::CacheKey(*diskNode(), QStringLiteral("/a/b.png")), QStringLiteral("/a/b.png"));
}

TEST(FileThumbManager, ABatchDeliversOnlyPicturesBetweenOneStartAndOneFinish)
{
    CTvnFileThumbManager manager;
    auto callback = std::make_shared<RecordingCallback>();
    manager.SetCallback(callback);
    // The first request blocks, so the rest (and one queued later) join its batch.
    auto gate = std::make_shared<ScriptedThumb::Gate>();
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/1.png"), picture(10, 10), gate));
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/2.txt"), QImage()));
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/3.png"), picture(120, 80)));
    ASSERT_TRUE(manager.Start());
    // With the engine held inside "/1.png", the batch cannot finish before "/4.png" is queued.
    ASSERT_TRUE(testsupport::eventually([&] { return gate->blocked.load() == 1; }));
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/4.png"), picture(96, 96)));
    releaseGate(gate);
    ASSERT_TRUE(testsupport::eventually([&] { return callback->events().contains(QStringLiteral("finish")); }));
    // "/2.txt" fetched nothing and leaves no trace; the others come in queue order, with a single
    // start and finish around them.
    EXPECT_EQ(callback->events(), (QStringList{"start", "/1.png", "/3.png", "/4.png", "finish"}));
    EXPECT_TRUE(manager.Stop());
}

TEST(FileThumbManager, AbortDropsTheFetchAndTheRestOfTheBatch)
{
    CTvnFileThumbManager manager;
    auto callback = std::make_shared<RecordingCallback>();
    manager.SetCallback(callback);
    auto gate = std::make_shared<ScriptedThumb::Gate>();
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/old/1.png"), picture(10, 10), gate));
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/old/2.png"), picture(10, 10)));
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(testsupport::eventually([&] { return gate->blocked.load() == 1; }));
    // Another folder is shown: the fetch ends, the batch is dropped; the new
    // folder's requests come after.
    manager.AbortActive();
    // The queue is empty as soon as the abort returns, although the gate has not been released.
    EXPECT_EQ(manager.QueueSize(), 0);
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/new/1.png"), picture(10, 10)));
    ASSERT_TRUE(testsupport::eventually([&] { return callback->events().contains(QStringLiteral("/new/1.png")); }));
    // At least one, not an exact number: whether the new request joins the old batch or opens
    // another depends on timing.
    ASSERT_TRUE(testsupport::eventually([&] { return callback->events().count(QStringLiteral("finish")) >= 1; }));
    const QStringList events = callback->events();
    EXPECT_FALSE(events.contains(QStringLiteral("/old/1.png")));
    EXPECT_FALSE(events.contains(QStringLiteral("/old/2.png")));
    EXPECT_TRUE(manager.Stop());
}

// The gate is never released here, so the abort flag is what can end the fetch, and the second
// request is still queued when the stop comes.
TEST(FileThumbManager, AStopEndsABlockedFetchWithinItsWait)
{
    CTvnFileThumbManager manager;
    manager.SetCallback(std::make_shared<RecordingCallback>());
    auto gate = std::make_shared<ScriptedThumb::Gate>();
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/slow.png"), picture(10, 10), gate));
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/next.png"), picture(10, 10)));
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(testsupport::eventually([&] { return gate->blocked.load() == 1; }));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(manager.Stop());
    // elapsed() counts milliseconds, so the comparison holds as long as STOP_WAIT is a duration in
    // milliseconds.
    EXPECT_LT(timer.elapsed(), CTvnFileThumbManager::STOP_WAIT.count());
    EXPECT_FALSE(manager.IsRunning());
}

// The delivery waits on the GUI thread; the GUI thread, closing the frame, stops
// the engine meanwhile: the stop releases the delivery and nothing deadlocks.
TEST(FileThumbManager, AStopReleasesADeliveryWaitingOnTheGuiThread)
{
    // Window, flag and callback are declared before the manager and so outlive it, which the
    // hook's captured references need.
    QObject window;
    const platform::WindowHandle handle(&window);
    std::atomic<bool> delivering{false};
    auto callback = std::make_shared<RecordingCallback>();
    callback->onDelivery = [&](const CTvnFileThumb&) {
        // Set before the blocking call; set after it, the test would wait for a delivery that
        // cannot move on.
        delivering = true;
        platform::GuiCall::run(handle, [] {});
    };
    CTvnFileThumbManager manager;
    manager.SetCallback(callback);
    manager.Enqueue(std::make_unique<ScriptedThumb>(QStringLiteral("/a.png"), picture(10, 10)));
    ASSERT_TRUE(manager.Start());
    // Not pumping: the delivery cannot run on this thread until the stop lets it go.
    ASSERT_TRUE(testsupport::eventually([&] { return delivering.load(); }));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(manager.Stop());
    EXPECT_LT(timer.elapsed(), CTvnFileThumbManager::STOP_WAIT.count());
}
