#pragma once

#include <QString>

#include <memory>

class CTvnNode;
class ITvnBackupTransfer;
class ITvnShellCoreClientInterface;

// What the automatic-backup scheduler and its runners need of the application:
// the node list, the user's answer to the abnormal-end question, the program's
// utilities and the random source. Main thread only.
class IAutoBackupHost {
public:
    virtual ~IAutoBackupHost() = default;

    // The node of that title in the application's node list, or null.
    virtual std::shared_ptr<CTvnNode> LookupNode(const QString& title) = 0;
    // Asks core string 2247 (Yes/No); true for Yes.
    virtual bool AskContinueAbnormalBackup() = 0;
    // Deletes the backup archives left in the private temporary folder.
    virtual void DeleteTempBackupArchives() = 0;
    // This computer's name, as the backup folders file it.
    virtual QString ComputerName() = 0;
    // A non-negative random number (the start countdowns).
    virtual unsigned Random() = 0;
    // The core binding the runners' managers use (file monitor, running transfers).
    virtual ITvnShellCoreClientInterface* CoreClient() = 0;
    // The transfer a backup uploads with.
    virtual std::unique_ptr<ITvnBackupTransfer> MakeBackupTransfer() = 0;
};
