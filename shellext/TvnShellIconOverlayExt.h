/*
 * Answers the icon-overlay interface with S_FALSE throughout, which for IsMemberOf means the
 * overlay does not apply, so the class can be created and queried without marking a file.
 */
#pragma once

#include "shellext/ShellExtModule.h"

namespace shellext {

// The icon-overlay class: registered as a class only, it shows no overlay.
class CTvnShellIconOverlayExt final : public IShellIconOverlayIdentifier {
public:
    HRESULT FinalConstruct() { return S_OK; }

    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IShellIconOverlayIdentifier)
            return HandOut<IShellIconOverlayIdentifier>(this, object);
        return E_NOINTERFACE;
    }
    VELMORA_COM_REFCOUNT(CTvnShellIconOverlayExt)

    HRESULT IsMemberOf(const QString&, unsigned) override { return S_FALSE; }
    HRESULT GetOverlayInfo(QString&, int*, unsigned*) override { return S_FALSE; }
    HRESULT GetPriority(int*) override { return S_FALSE; }

private:
    // Private, so outside code can neither delete the object nor put it on the stack; its lifetime
    // follows the reference count.
    ~CTvnShellIconOverlayExt() = default;
    ComRefCount m_refCount;
};

} // namespace shellext
