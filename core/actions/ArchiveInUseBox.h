#pragma once

#include "core/actions/XZip.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

// The restore's question about a file in use, as a message box on the GUI thread
// (Abort, Retry, Ignore; captioned with the product name) asked from the action's
// engine thread. A stopped engine, a window that is gone or a GUI shutting down
// answer Abort.
class VELMORA_CORE_EXPORT CArchiveInUseBox : public IArchiveInUseQuestion {
public:
    // `window` owns the box (its thread shows it).
    explicit CArchiveInUseBox(platform::WindowHandle window) : m_window(std::move(window)) {}
    Answer Ask(const QString& text) override;

private:
    platform::WindowHandle m_window;
};
