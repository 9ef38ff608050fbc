/*
 * Runs the shell extension from a command line, playing the part of the file manager.
 * ParseHostCommand turns the arguments into a HostCommand, LoadModule fills a ModuleApi with the
 * module's entry points, and RunHostCommand needs both. It creates the matching extension object
 * through the module's class factory and makes the calls a file manager would make in the same
 * order. The exit codes are 0 for done, 1 for a failure and 2 for a command that could not be
 * understood; some failures are also explained through `tell`.
 */
#include "shellext/host/ExtHostCommand.h"

#include "core/foundation/TvnNodeKey.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/Paths.h"
#include "shellext/res/ShellExtStrings.h"

#include <QDir>

#include <dlfcn.h>

namespace exthost {

using namespace shellext;

namespace {

// The node-kind word, '/' or '-' before it allowed.
int kindOf(QString word)
{
    // One mark at most is removed, so a word written with "--" keeps a '-' and is looked up with
    // it.
    if (word.startsWith(QLatin1Char('/')) || word.startsWith(QLatin1Char('-')))
        word.remove(0, 1);
    return TvnNodeKey::KindOfWord(word);
}

// The paths after "--" at `at`, read against the working folder; false when "--" is
// not there or no path follows.
bool readPaths(const QStringList& arguments, qsizetype at, const QString& workingFolder, QStringList& paths)
{
    if (at >= arguments.size() || arguments.at(at) != QLatin1String("--") || at + 1 >= arguments.size())
        return false;
    const QDir base(workingFolder);
    for (qsizetype i = at + 1; i < arguments.size(); ++i) {
        // An empty argument would resolve to the working folder itself and so send the whole
        // folder.
        if (arguments.at(i).isEmpty())
            return false;
        paths << base.absoluteFilePath(arguments.at(i));
    }
    return true;
}

QString textOf(int id, const QString& value = {})
{
    QString text = ShellExtStrings::text(id);
    // Just the first "%s" is filled in; a text without one comes back unchanged, and with the
    // default value the mark is simply removed.
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, value);
    return text;
}

// Goes the COM way: the module hands out the class factory, and the factory makes the object with
// the wanted interface. The factory is needed for this one call alone.
template <class Interface>
bool create(const ModuleApi& api, const Guid& classId, const Guid& iid, ComPtr<Interface>& object)
{
    ComPtr<IClassFactory> factory;
    if (!Succeeded(api.getClassObject(&classId, &IID_IClassFactory, factory.out())))
        return false;
    return Succeeded(factory->CreateInstance(nullptr, iid, object.out()));
}

// Builds the real context menu in memory, finds the node's item by its title and invokes it, so
// the extension's own rules about which nodes are offered apply here too.
int contextMenuCommand(const HostCommand& command, const QString& title, const ModuleApi& api, const Tell& tell)
{
    ComPtr<IShellExtInit> init;
    if (!create(api, CLSID_TvnShellContextMenuExt, IID_IShellExtInit, init))
        return 1;
    FileListDataObject data(command.paths);
    // Passing the selection is what separates this from searchCommand, which leaves Initialize
    // out.
    if (!Succeeded(init->Initialize(nullptr, &data, nullptr)))
        return 1;
    ComPtr<IContextMenu3> menu;
    if (!Succeeded(init->QueryInterface(IID_IContextMenu3, menu.out())))
        return 1;
    Menu shellMenu;
    constexpr unsigned idFirst = 1;
    if (!Succeeded(menu->QueryContextMenu(&shellMenu, 0, idFirst, 0x7FFF, CMF_NORMAL)))
        return 1;
    const MenuItem* root = nullptr;
    // The extension's item is recognised by its submenu and by carrying the first id offered to
    // it.
    for (const MenuItem& item : shellMenu.items())
        if (item.popup && item.id == idFirst)
            root = &item;
    const bool backup = command.form == HostCommand::Backup || command.form == HostCommand::BackupKey;
    // The submenus are found by position: 0 holds the upload nodes, 1 the backup nodes. A
    // different order in QueryContextMenu would send files to the wrong command.
    MenuItem* sub = root ? root->popup->at(backup ? 1 : 0) : nullptr;
    if (!sub || !sub->popup)
        return 1;
    const MenuItem* chosen = nullptr;
    // The text must match exactly; among items with the same text the last one is taken.
    for (const MenuItem& item : sub->popup->items())
        if (item.text == title)
            chosen = &item;
    if (!chosen) {
        tell(textOf(220));
        return 1;
    }
    // A greyed item is not invoked, as a file manager would not.
    if (!sub->enabled() || !chosen->enabled()) {
        tell(textOf(223));
        return 1;
    }
    InvokeCommandInfo info;
    // InvokeCommand expects an offset from the first id, not the menu id: with idFirst 1, item 5
    // is sent as 4.
    info.offset = chosen->id - idFirst;
    return Succeeded(menu->InvokeCommand(info)) ? 0 : 1;
}

int searchCommand(const ModuleApi& api)
{
    ComPtr<IContextMenu> menu;
    if (!create(api, CLSID_TvnShellContextMenuExt, IID_IContextMenu, menu))
        return 1;
    // No Initialize call comes before this: an object without a selection is the search entry, and
    // the default command info starts the search.
    return Succeeded(menu->InvokeCommand(InvokeCommandInfo{})) ? 0 : 1;
}

int dropCommand(const HostCommand& command, const ModuleApi& api, const Tell& tell)
{
    ComPtr<IPersistFile> file;
    if (!create(api, CLSID_TvnShellDropHandlerExt, IID_IPersistFile, file))
        return 1;
    // Load has to come first: the handler learns its node there, and a file that is no node
    // shortcut fails here.
    if (!Succeeded(file->Load(command.shortcut, STGM_READ))) {
        tell(textOf(222, command.shortcut));
        return 1;
    }
    ComPtr<IDropTarget> target;
    if (!Succeeded(file->QueryInterface(IID_IDropTarget, target.out())))
        return 1;
    FileListDataObject data(command.paths);
    // A drop is played with the left button held; Shift is what makes the handler choose a move
    // over a copy.
    const unsigned keys = MK_LBUTTON | (command.move ? MK_SHIFT : 0u);
    unsigned effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    if (!Succeeded(target->DragEnter(&data, keys, Point{}, &effect)) || effect == DROPEFFECT_NONE) {
        // Ends the drag on the handler's side, as a file manager does when the drop will not
        // follow.
        target->DragLeave();
        return 1;
    }
    // DragEnter has overwritten this with its choice, so the allowed effects are set again for
    // Drop.
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    if (!Succeeded(target->Drop(&data, keys, Point{}, &effect)) || effect == DROPEFFECT_NONE)
        return 1;
    return 0;
}

int copyHookCommand(const HostCommand& command, const ModuleApi& api,
                    const std::function<void(const QString&)>& answer)
{
    ComPtr<ICopyHookW> hook;
    if (!create(api, CLSID_TvnShellCopyHookExt, IID_ICopyHookW, hook))
        return 1;
    constexpr unsigned directory = 0x10;
    const unsigned result =
        hook->CopyCallback(nullptr, command.operation, 0, command.folder, directory, command.destination, directory);
    // The hook's decision is reported as text; the exit code is 0 for either answer, as both mean
    // that the hook ran.
    if (answer)
        answer(result == IDNO ? QStringLiteral("IDNO") : QStringLiteral("IDYES"));
    return 0;
}

} // namespace

// Reads the first argument as the form and checks the rest against it. A form that does not fit
// returns a fresh command, so half-read fields never reach the caller.
HostCommand ParseHostCommand(const QStringList& arguments, const QString& workingFolder)
{
    HostCommand command;
    if (arguments.isEmpty())
        return command;
    const QString& form = arguments.first();
    const qsizetype n = arguments.size();
    // The form is set last, once the other fields have been read and accepted.
    auto done = [&command](HostCommand::Form parsed) {
        command.form = parsed;
        return command;
    };
    if (n == 1 && form == QLatin1String("--register"))
        return done(HostCommand::Register);
    if (n == 1 && form == QLatin1String("--unregister"))
        return done(HostCommand::Unregister);
    if (n == 1 && form == QLatin1String("--search"))
        return done(HostCommand::Search);
    // Four is the shortest complete line: --upload TITLE -- PATH. The key form below needs five,
    // as a kind and a key replace the title.
    if ((form == QLatin1String("--upload") || form == QLatin1String("--backup")) && n >= 4) {
        command.title = arguments.at(1);
        if (!readPaths(arguments, 2, workingFolder, command.paths))
            return {};
        return done(form == QLatin1String("--upload") ? HostCommand::Upload : HostCommand::Backup);
    }
    if ((form == QLatin1String("--upload-key") || form == QLatin1String("--backup-key")) && n >= 5) {
        command.kind = kindOf(arguments.at(1));
        command.key = arguments.at(2);
        if (command.kind == 0 || command.key.isEmpty() || !readPaths(arguments, 3, workingFolder, command.paths))
            return {};
        return done(form == QLatin1String("--upload-key") ? HostCommand::UploadKey : HostCommand::BackupKey);
    }
    if (form == QLatin1String("--drop") && n >= 4) {
        command.shortcut = QDir(workingFolder).absoluteFilePath(arguments.at(1));
        qsizetype at = 2;
        // Index 2 exists because n is at least 4. After "--move" the "--" is expected at index 3,
        // and readPaths refuses the line if no path is left behind it.
        if (arguments.at(at) == QLatin1String("--move")) {
            command.move = true;
            ++at;
        }
        // The raw argument is tested, since the absolute path made from an empty one is the
        // working folder and no longer empty.
        if (arguments.at(1).isEmpty() || !readPaths(arguments, at, workingFolder, command.paths))
            return {};
        return done(HostCommand::Drop);
    }
    if (form == QLatin1String("--copyhook") && (n == 3 || n == 4)) {
        const QString& operation = arguments.at(1);
        if (operation == QLatin1String("copy"))
            command.operation = FO_COPY;
        else if (operation == QLatin1String("move"))
            command.operation = FO_MOVE;
        else if (operation == QLatin1String("delete"))
            command.operation = FO_DELETE;
        else
            return {};
        if (arguments.at(2).isEmpty())
            return {};
        command.folder = QDir(workingFolder).absoluteFilePath(arguments.at(2));
        if (n == 4)
            command.destination = QDir(workingFolder).absoluteFilePath(arguments.at(3));
        return done(HostCommand::CopyHook);
    }
    return {};
}

// RunHostCommand calls these pointers without testing them, so a new entry point has to be added
// here as well as in LoadModule.
bool ModuleApi::complete() const
{
    return init && exit && getClassObject && canUnloadNow && registerServer && unregisterServer && updateRegistration &&
           canClose && stopReceiving;
}

bool LoadModule(const QString& hostFolder, ModuleApi& api, QString& error)
{
    const QString path = QDir(hostFolder).filePath(QLatin1String(ModuleFileName));
    // RTLD_NOW resolves the module's symbols at once, so an unresolved function fails here with a
    // message and not in the middle of a command. RTLD_LOCAL keeps its symbols out of the lookup
    // of libraries loaded later.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror() may return null, hence the fixed text as a fallback.
        const char* why = ::dlerror();
        error = QString::fromLocal8Bit(why ? why : "dlopen failed");
        return false;
    }
    auto resolve = [module](const char* name) { return ::dlsym(module, name); };
    api.init = reinterpret_cast<InitInstanceFn>(resolve(ExportInitInstance));
    api.exit = reinterpret_cast<ExitInstanceFn>(resolve(ExportExitInstance));
    api.getClassObject = reinterpret_cast<DllGetClassObjectFn>(resolve(ExportGetClassObject));
    api.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(resolve(ExportCanUnloadNow));
    api.registerServer = reinterpret_cast<DllRegisterServerFn>(resolve(ExportRegisterServer));
    api.unregisterServer = reinterpret_cast<DllUnregisterServerFn>(resolve(ExportUnregisterServer));
    api.updateRegistration = reinterpret_cast<DllUpdateRegistrationFn>(resolve(ExportUpdateRegistration));
    api.canClose = reinterpret_cast<DllCanCloseFn>(resolve(ExportCanClose));
    api.stopReceiving = reinterpret_cast<DllStopReceivingFn>(resolve(ExportStopReceiving));
    if (!api.complete()) {
        error = QStringLiteral("%1 lacks an entry point").arg(path);
        return false;
    }
    // The module stays loaded for the host's life.
    return true;
}

// An empty result stands both for a list that could not be loaded and for a key without a node;
// RunHostCommand reports an empty title as an unknown node either way.
QString ResolveKeyFromDatabase(int kind, const QString& key)
{
    CTvnNodeList nodes(false);
    if (!nodes.LoadListFromDB())
        return {};
    return TvnNodeKey::LookupTitle(nodes, kind, key);
}

int RunHostCommand(const HostCommand& command, const ModuleApi& api, const Tell& tell, const ResolveKey& resolve,
                   const std::function<void(const QString&)>& answer)
{
    // These forms are settled before updateRegistration() runs: refreshing the registration around
    // an unregister would work against it, and an invalid command should change nothing.
    switch (command.form) {
    case HostCommand::Register:
        if (api.registerServer() != S_OK) {
            tell(textOf(227));
            return 1;
        }
        return 0;
    case HostCommand::Unregister:
        return api.unregisterServer() == S_OK ? 0 : 1;
    case HostCommand::Invalid:
        return 2;
    default:
        break;
    }
    // The menus follow the nodes even when the main program could not say so.
    api.updateRegistration();
    switch (command.form) {
    case HostCommand::Upload:
    case HostCommand::Backup:
        return contextMenuCommand(command, command.title, api, tell);
    case HostCommand::UploadKey:
    case HostCommand::BackupKey: {
        // The menu is searched by title, so a key is turned into the node's current title first.
        // Without a resolver the command ends like one with an unknown key.
        const QString title = resolve ? resolve(command.kind, command.key) : QString();
        if (title.isEmpty()) {
            tell(textOf(220));
            return 1;
        }
        return contextMenuCommand(command, title, api, tell);
    }
    case HostCommand::Search:
        return searchCommand(api);
    case HostCommand::Drop:
        return dropCommand(command, api, tell);
    case HostCommand::CopyHook:
        return copyHookCommand(command, api, answer);
    default:
        return 2;
    }
}

} // namespace exthost
