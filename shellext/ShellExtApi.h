#pragma once

#include "shellext/ShellExtCom.h"

// The module's entry points as C++ functions: the plug-in exports them with C
// linkage (ShellExtExports.cpp); tests call them in-process.
namespace shellext::api {

int InitInstance(const char* host);
int ExitInstance();
HRESULT GetClassObject(const Guid* classId, const Guid* iid, void** object);
HRESULT CanUnloadNow();
HRESULT RegisterServer();
HRESULT UnregisterServer();
HRESULT UpdateRegistration();
int CanClose(int prompt);
void StopReceiving();

} // namespace shellext::api
