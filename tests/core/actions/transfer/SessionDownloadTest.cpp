// The streamed download and its consumer: the handshake through the two events,
// the result variable block by block, the node's size limit at the open, an abort
// while the action waits for its consumer, and the cached variant.
#include "TransferActionFixture.h"

#include "platform/Event.h"

using namespace transfertest;
using Result = CTvnComnAction::TvnCaResult;

namespace {

// The action keeps pointers to these members and works on them from the engine thread. They are
// destroyed before the base destructor stops the manager, so a test that registers an action waits
// for "finish" before it returns.
class SessionDownloadTest : public TransferActionFixture {
protected:
    // The consumer's side: waits for the action's reply and reads the result.
    Result awaitReply()
    {
        // EXPECT rather than ASSERT, because a function with a return value cannot use ASSERT.
        // After a timeout the test is marked failed and the result as it then stands is returned.
        EXPECT_TRUE(reply.wait(std::chrono::seconds(60)));
        return result;
    }
    void start()
    {
        if (!manager.IsStarted())
            manager.StartComnManager(CoreModuleHandle(), nullptr, &monitors);
    }
    bool finished()
    {
        return testsupport::pumpUntil([&] { return journal->contains("finish"); }, std::chrono::seconds(60));
    }

    platform::Event request;
    platform::Event reply;
    Result result = Result(-1);
    quint64 length = 0;
    std::unique_ptr<CTvnNode> node = diskNode();
};

} // namespace

TEST_F(SessionDownloadTest, TenBytesInFourByteReads)
{
    addRemote("/Docs/ten.bin", "0123456789");
    // The raw pointer is still used after registration, but just between a reply and the next
    // request, while the action waits and does not read its parameters.
    auto* action = new CTvnComnActionSessionDownload("stream", "/Docs/ten.bin", node.get(), &request, &reply, &result);
    EXPECT_EQ(action->GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_SESSION_DOWNLOAD);
    action->SetSessionOpenParams(&length);
    manager.RegisterComnAction(action);
    start();

    ASSERT_EQ(awaitReply(), Result::TVN_CA_RESULT_MORE_DATA);
    EXPECT_EQ(length, 10u);
    std::vector<Result> results;
    std::vector<quint32> counts;
    QByteArray received;
    for (;;) {
        char buffer[4] = {};
        // 99 is more than the buffer holds, so a count the action did not write shows up in the
        // comparison below.
        quint32 count = 99;
        // The read parameters must be in place before the request is set, since the action uses
        // them as soon as it wakes. The buffer lives for one turn of the loop, so the reply is
        // awaited before the turn ends.
        action->SetSessionReadParams(buffer, sizeof buffer, &count);
        request.set();
        results.push_back(awaitReply());
        counts.push_back(count);
        received.append(buffer, int(count));
        // The bytes are appended before this check because the last block arrives together with
        // SUCCESS: ten bytes come as 4 and 4 with MORE_DATA, then 2 with SUCCESS. No further empty
        // read follows.
        if (results.back() != Result::TVN_CA_RESULT_MORE_DATA)
            break;
    }
    EXPECT_EQ(results, (std::vector<Result>{Result::TVN_CA_RESULT_MORE_DATA, Result::TVN_CA_RESULT_MORE_DATA,
                                            Result::TVN_CA_RESULT_SUCCESS}));
    EXPECT_EQ(counts, (std::vector<quint32>{4, 4, 2}));
    EXPECT_EQ(received, "0123456789");
    ASSERT_TRUE(finished());
    EXPECT_EQ(journal->entries(), (QStringList{"start", "success:stream", "finish"}));
}

TEST_F(SessionDownloadTest, AFileOverTheNodesLimitIsRefusedAtTheOpen)
{
    // 4294967296 is one more than the largest 32-bit number. Cut to 32 bits it would be 0, so the
    // length check below also shows that the full size reaches the consumer of a refused file.
    transfer.addFile(login(), "/Docs/huge.bin", testsupport::FakeDiskContent::pattern(4294967296LL));
    auto* action = new CTvnComnActionSessionDownload("huge", "/Docs/huge.bin", node.get(), &request, &reply, &result);
    action->SetSessionOpenParams(&length);
    manager.RegisterComnAction(action);
    start();
    EXPECT_EQ(awaitReply(), Result::TVN_CA_RESULT_OVERSIZE);
    EXPECT_EQ(length, 4294967296ULL);
    ASSERT_TRUE(finished());
    EXPECT_EQ(journal->entries(), (QStringList{"start", "oversize:huge", "finish"}));
}

TEST_F(SessionDownloadTest, AStopWhileWaitingForTheConsumerAborts)
{
    addRemote("/Docs/ten.bin", "0123456789");
    auto* action = new CTvnComnActionSessionDownload("waiting", "/Docs/ten.bin", node.get(), &request, &reply, &result);
    action->SetSessionOpenParams(&length);
    manager.RegisterComnAction(action);
    start();
    ASSERT_EQ(awaitReply(), Result::TVN_CA_RESULT_MORE_DATA);
    // The consumer never asks; the Stop button ends the wait.
    manager.StopTransfer();
    // The request event was never set, so this reply comes from the abort alone. A consumer
    // blocked on the reply is released in this way too.
    EXPECT_EQ(awaitReply(), Result::TVN_CA_RESULT_ABORTED);
    ASSERT_TRUE(finished());
    EXPECT_EQ(journal->entries(), (QStringList{"start", "aborted:waiting", "finish"}));
}

// These actions live on the stack and Run() is called on the test's own thread, without the
// manager.
TEST_F(SessionDownloadTest, MissingPartsOfTheHandshakeAndTheCachedVariantAnswerAnError)
{
    addRemote("/Docs/ten.bin", "0123456789");
    // No length variable: 3, and the consumer is woken.
    CTvnComnActionSessionDownload noLength("no length", "/Docs/ten.bin", node.get(), &request, &reply, &result);
    EXPECT_EQ(noLength.Run(), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(awaitReply(), Result::TVN_CA_RESULT_ERROR);
    // A request without a buffer: 3.
    CTvnComnActionSessionDownload noBuffer("no buffer", "/Docs/ten.bin", node.get(), &request, &reply, &result);
    noBuffer.SetSessionOpenParams(&length);
    // Set before Run(), because nobody else could set it while Run() occupies this thread, and the
    // action would wait for its first request.
    request.set();
    EXPECT_EQ(noBuffer.Run(), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(result, Result::TVN_CA_RESULT_ERROR);
    // A missing file: 3 at the open.
    reply.reset();
    CTvnComnActionSessionDownload missing("missing", "/Docs/none.bin", node.get(), &request, &reply, &result);
    missing.SetSessionOpenParams(&length);
    EXPECT_EQ(missing.Run(), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(awaitReply(), Result::TVN_CA_RESULT_ERROR);

    // Clears the reply event, so that the wait below ends on the signal of the cached action and
    // not on an earlier one.
    reply.reset();
    CTvnComnActionCachedSessionDownload cached("cached", "/Docs/ten.bin", node.get(), &request, &reply, &result, 0, 10);
    EXPECT_EQ(cached.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_CACHED_SESSION_DOWNLOAD);
    cached.SetSessionOpenParams(&length);
    EXPECT_EQ(cached.Run(), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(awaitReply(), Result::TVN_CA_RESULT_ERROR);
}
