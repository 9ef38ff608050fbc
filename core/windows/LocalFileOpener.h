#pragma once

#include "platform/Export.h"

#include <QString>

#include <functional>
#include <memory>

class CTvnFileMonitor;
class QObject;

// Hands a local file to its program for a window. Starting it may watch the
// desktop's opener ("xdg-open") for up to a minute (Utils::CreateProcessCommand),
// so it runs on a thread of its own that holds only a weak handle to the window
// that asked: the window keeps answering meanwhile, and neither that window's end
// nor the program's waits for the thread.
namespace LocalFileOpener {

// Core string: a file no program opened ("%s": its name, then its type's name).
inline constexpr int TEXT_NO_PROGRAM = 2114;

// Starts the program; true when one took the file. Runs on the opening thread.
using Opening = std::function<bool()>;
// Tells the user that no program took the file; runs on the asking window's thread,
// only while that window exists.
using Telling = std::function<void(const QString& text)>;

// Runs `open` (by default Utils::CreateProcessCommand(localPath)) off the calling
// thread and returns at once. When it fails, an ERROR line names `caller`, and while
// `asker` still exists `tell` gets NoProgramText(localPath) on the asker's thread
// (by default a box over the asker's window).
VELMORA_CORE_EXPORT void Open(QObject* asker, const QString& localPath, const QString& caller, Opening open = {},
                              Telling tell = {});

// Shows a watched copy again (its monitor's ActivateApp) the same way.
VELMORA_CORE_EXPORT void ShowAgain(QObject* asker, std::shared_ptr<CTvnFileMonitor> monitor, const QString& caller);

// The no-program text of `localPath`: its name and its type's name.
VELMORA_CORE_EXPORT QString NoProgramText(const QString& localPath);

} // namespace LocalFileOpener
