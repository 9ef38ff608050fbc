/*
 * Feeds the backup code answers that a test sets in public fields and counts the questions and
 * clean-ups it asks for. There is no locking, so fields and calls belong on one thread.
 */
#pragma once

// A scripted application for the automatic-backup scheduler and its runners.
// Header-only: it is used by the main program's tests, which link velmora_app.

#include "app/application/AutoBackupHost.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/foundation/TvnNode.h"

#include <QMap>

#include <deque>

namespace testsupport {

class FakeAutoBackupHost : public IAutoBackupHost {
public:
    // A title not listed here makes LookupNode() return null.
    QMap<QString, std::shared_ptr<CTvnNode>> nodes;
    bool answerYes = false;
    int asked = 0;
    int tempArchivesDeleted = 0;
    QString computerName = QStringLiteral("pc-1");
    std::deque<unsigned> randoms; // empty: 0
    // Not owned; the test keeps it alive.
    ITvnShellCoreClientInterface* client = nullptr;

    std::shared_ptr<CTvnNode> LookupNode(const QString& title) override { return nodes.value(title); }
    bool AskContinueAbnormalBackup() override
    {
        ++asked;
        return answerYes;
    }
    void DeleteTempBackupArchives() override { ++tempArchivesDeleted; }
    QString ComputerName() override { return computerName; }
    // Each call uses up one scripted value: with {5, 7} the results are 5, 7, then 0 from there
    // on.
    unsigned Random() override
    {
        if (randoms.empty())
            return 0;
        const unsigned value = randoms.front();
        randoms.pop_front();
        return value;
    }
    ITvnShellCoreClientInterface* CoreClient() override { return client; }
    // Always null, so no transfer can be run through this host.
    std::unique_ptr<ITvnBackupTransfer> MakeBackupTransfer() override { return nullptr; }
};

} // namespace testsupport
