/*
 * Forwards each call to the application object, the module's class table or the registration code,
 * and keeps no state of its own. Registering first reads the nodes together with their stamp, then
 * writes the entries for that stamp. A later update compares the stamp it reads with the one
 * registered and writes only when they differ or the host or language has changed.
 */
#include "shellext/ShellExtApi.h"

#include "shellext/Registration.h"
#include "shellext/ShellExtModule.h"
#include "shellext/TorvaneShellExtApp.h"
#include "shellext/TorvaneShellExtWnd.h"

namespace shellext::api {

int InitInstance(const char* host)
{
    return CTorvaneShellExtApp::GetApp()->InitInstance(host);
}

int ExitInstance()
{
    return CTorvaneShellExtApp::GetApp()->ExitInstance();
}

HRESULT GetClassObject(const Guid* classId, const Guid* iid, void** object)
{
    // Both identifiers are dereferenced below, so null must stop here; a null `object` gets its
    // E_POINTER from the module.
    if (!classId || !iid)
        return E_POINTER;
    return CTorvaneShellExtModule::Instance().GetClassObject(*classId, *iid, object);
}

HRESULT CanUnloadNow()
{
    return CTorvaneShellExtApp::GetApp()->DllCanUnloadNow();
}

HRESULT RegisterServer()
{
    quint64 stamp = 0;
    const std::vector<Registration::NodeEntry> nodes = Registration::CurrentNodes(stamp);
    return Registration::Register(Registration::DefaultLocations(), nodes, stamp);
}

HRESULT UnregisterServer()
{
    return Registration::Unregister(Registration::DefaultLocations());
}

HRESULT UpdateRegistration()
{
    quint64 stamp = 0;
    const std::vector<Registration::NodeEntry> nodes = Registration::CurrentNodes(stamp);
    const Registration::Locations where = Registration::DefaultLocations();
    // S_FALSE counts as success for Succeeded(), so only a comparison with S_OK tells that entries
    // were written.
    if (Registration::IsCurrent(where, stamp))
        return S_FALSE;
    return Registration::Register(where, nodes, stamp);
}

int CanClose(int prompt)
{
    return CTorvaneShellExtApp::GetApp()->CanCloseExplorerWindow(prompt != 0) ? 1 : 0;
}

void StopReceiving()
{
    if (CTorvaneShellExtWnd* window = CTorvaneShellExtApp::GetApp()->ExistingExtWnd())
        window->StopReceiving();
}

} // namespace shellext::api
