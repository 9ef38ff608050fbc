// The plug-in's exported entry points: C linkage, the module's only visible symbols.
#include "shellext/ShellExtApi.h"

// Gives the loading program unmangled names to look up, each passing its arguments and result
// unchanged to shellext::api; names and signatures must stay in step with the Export constants and
// Fn types in ShellExtCom.h, because the compiler cannot check a lookup by name.
#define VELMORA_EXT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace shellext;

VELMORA_EXT_EXPORT int VelmoraExtInitInstance(const char* host)
{
    return api::InitInstance(host);
}

VELMORA_EXT_EXPORT int VelmoraExtExitInstance()
{
    return api::ExitInstance();
}

VELMORA_EXT_EXPORT HRESULT DllGetClassObject(const Guid* classId, const Guid* iid, void** object)
{
    return api::GetClassObject(classId, iid, object);
}

VELMORA_EXT_EXPORT HRESULT DllCanUnloadNow()
{
    return api::CanUnloadNow();
}

VELMORA_EXT_EXPORT HRESULT DllRegisterServer()
{
    return api::RegisterServer();
}

VELMORA_EXT_EXPORT HRESULT DllUnregisterServer()
{
    return api::UnregisterServer();
}

VELMORA_EXT_EXPORT HRESULT VelmoraExtUpdateRegistration()
{
    return api::UpdateRegistration();
}

VELMORA_EXT_EXPORT int VelmoraExtCanClose(int prompt)
{
    return api::CanClose(prompt);
}

VELMORA_EXT_EXPORT void VelmoraExtStopReceiving()
{
    api::StopReceiving();
}
