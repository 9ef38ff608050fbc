#pragma once

#include "shellext/ShellExtModule.h"

#include <QString>

#include <memory>

namespace platform {
class NamedMutex;
}

namespace shellext {

// The copy hook of folders: when the folder a file manager is about to copy, move
// or delete is the placeholder of remote items dragged or copied out of the main
// program, the file manager is told to skip it, the destination goes into the
// copy-hook record and the main program's explorer frame does the work (a download,
// or a deletion of the remote items).
class CTvnShellCopyHookExt final : public ICopyHookW {
public:
    CTvnShellCopyHookExt();
    HRESULT FinalConstruct();

    HRESULT QueryInterface(const Guid& iid, void** object) override;
    VELMORA_COM_REFCOUNT(CTvnShellCopyHookExt)

    unsigned CopyCallback(void* window, unsigned operation, unsigned flags, const QString& source,
                          unsigned sourceAttributes, const QString& destination,
                          unsigned destinationAttributes) override;

    // True when `folder` is the placeholder the record names (its last component
    // starts with "&&&", the main program's record exists and holds it, compared
    // exactly without a trailing '/'). On a match `window` gets the recorded frame's
    // channel id and, for a copy or move with a `destination`, the move flag and the
    // destination are written (a destination that does not fit is no match). The
    // record is touched only under `mutex`, waited for at most 1000 ms.
    static bool MatchCopyHookPlaceholder(const QString& folder, platform::NamedMutex& mutex,
                                         const QString* destination, unsigned operation, quint64* window);

private:
    ~CTvnShellCopyHookExt();

    ComRefCount m_refCount;
    std::unique_ptr<platform::NamedMutex> m_mutex;
};

} // namespace shellext
