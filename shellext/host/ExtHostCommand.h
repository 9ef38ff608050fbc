#pragma once

#include "shellext/ShellExtCom.h"

#include <QString>
#include <QStringList>

#include <functional>

// The host's command forms, each calling the extension module as a file manager
// would:
//   --upload TITLE -- PATHS          the context menu's "Upload to..." item TITLE
//   --upload-key KIND KEY -- PATHS   the same, the node named by its key
//   --backup TITLE -- PATH           "Backup to..." (one path)
//   --backup-key KIND KEY -- PATH
//   --search                         the search entry (an uninitialised menu)
//   --drop SHORTCUT [--move] -- PATHS  a drop on a node shortcut (Shift for --move)
//   --copyhook copy|move|delete FOLDER [DESTINATION]
//   --register, --unregister
// KIND is the main program's node-kind word ("tvnnode", "shfolder", "acsticket",
// '/' or '-' before it allowed). Relative paths are read against the working folder.
namespace exthost {

struct HostCommand {
    enum Form { Invalid, Upload, UploadKey, Backup, BackupKey, Search, Drop, CopyHook, Register, Unregister };
    Form form = Invalid;
    QString title;
    int kind = 0;
    QString key;
    QString shortcut;
    bool move = false;
    QStringList paths;
    unsigned operation = 0; // FO_COPY, FO_MOVE, FO_DELETE
    QString folder;
    QString destination;

    bool isRegistration() const { return form == Register || form == Unregister; }
};

HostCommand ParseHostCommand(const QStringList& arguments, const QString& workingFolder);

// The module's entry points.
struct ModuleApi {
    shellext::InitInstanceFn init = nullptr;
    shellext::ExitInstanceFn exit = nullptr;
    shellext::DllGetClassObjectFn getClassObject = nullptr;
    shellext::DllCanUnloadNowFn canUnloadNow = nullptr;
    shellext::DllRegisterServerFn registerServer = nullptr;
    shellext::DllUnregisterServerFn unregisterServer = nullptr;
    shellext::DllUpdateRegistrationFn updateRegistration = nullptr;
    shellext::DllCanCloseFn canClose = nullptr;
    shellext::DllStopReceivingFn stopReceiving = nullptr;

    bool complete() const;
};

// Loads "VelmoraExt.so" from `hostFolder` (the host's own folder, never a path from
// outside) and resolves its entry points; false with `error` set when it cannot.
bool LoadModule(const QString& hostFolder, ModuleApi& api, QString& error);

// How the host tells the user something (a message box, or the error output).
using Tell = std::function<void(const QString& text)>;
// The node title a key names now; empty when no node has it.
using ResolveKey = std::function<QString(int kind, const QString& key)>;
// The title from the local database (default of RunHostCommand).
QString ResolveKeyFromDatabase(int kind, const QString& key);

// Runs the form against the bound module; the process's exit code (0 done, 1
// refused or failed). The copy hook's answer goes to `answer` ("IDYES"/"IDNO").
int RunHostCommand(const HostCommand& command, const ModuleApi& api, const Tell& tell,
                   const ResolveKey& resolve = ResolveKeyFromDatabase,
                   const std::function<void(const QString&)>& answer = {});

} // namespace exthost
