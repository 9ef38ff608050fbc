/*
 * Keeps the module's single instance and turns a class identifier into the factory for that class.
 * The factories are static, so their reference counting moves the module's lock count and never
 * deletes them. A factory handed out therefore holds one lock until the client releases it.
 */
#include "shellext/ShellExtModule.h"

#include "shellext/TvnShellContextMenuExt.h"
#include "shellext/TvnShellCopyHookExt.h"
#include "shellext/TvnShellDropHandlerExt.h"
#include "shellext/TvnShellIconOverlayExt.h"

namespace shellext {

CTorvaneShellExtModule& CTorvaneShellExtModule::Instance()
{
    static CTorvaneShellExtModule module;
    return module;
}

HRESULT CTorvaneShellExtModule::GetClassObject(const Guid& classId, const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The object map: one cached class object per class.
    static ClassFactory<CTvnShellContextMenuExt> contextMenu;
    static ClassFactory<CTvnShellCopyHookExt> copyHook;
    static ClassFactory<CTvnShellDropHandlerExt> dropHandler;
    static ClassFactory<CTvnShellIconOverlayExt> iconOverlay;
    IClassFactory* factory = nullptr;
    if (classId == CLSID_TvnShellContextMenuExt)
        factory = &contextMenu;
    else if (classId == CLSID_TvnShellCopyHookExt)
        factory = &copyHook;
    else if (classId == CLSID_TvnShellDropHandlerExt)
        factory = &dropHandler;
    else if (classId == CLSID_TvnShellIconOverlayExt)
        factory = &iconOverlay;
    // An unknown class leaves `*object` null; so does a known class asked for anything but
    // IUnknown or IClassFactory, but with E_NOINTERFACE.
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, object);
}

} // namespace shellext
