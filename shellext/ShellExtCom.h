#pragma once

// The small component layer between the file-manager extension module (VelmoraExt)
// and the program that loads it (VelmoraExtHost, or a test): interfaces with
// reference counting and identifiers, result codes, a class factory, the menu model
// and data object a file manager hands in, and the module's exported entry points.
// Header only: the host needs nothing of the module but these declarations.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace shellext {

// ---- results ----
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005u);
inline constexpr HRESULT E_HANDLE = HRESULT(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);
inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
// A success code carrying a count (QueryContextMenu's answer).
inline constexpr HRESULT MakeSuccess(unsigned code) { return HRESULT(code & 0xFFFF); }

// Answers of the copy hook.
inline constexpr unsigned IDYES = 6;
inline constexpr unsigned IDNO = 7;

// ---- identifiers ----
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    bool operator==(const Guid&) const = default;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
    QString toString() const
    {
        QString text = QStringLiteral("{%1-%2-%3-").arg(data1, 8, 16, QLatin1Char('0'))
                           .arg(data2, 4, 16, QLatin1Char('0'))
                           .arg(data3, 4, 16, QLatin1Char('0'));
        for (int i = 0; i < 8; ++i) {
            if (i == 2)
                text += QLatin1Char('-');
            text += QStringLiteral("%1").arg(data4[i], 2, 16, QLatin1Char('0'));
        }
        return (text + QLatin1Char('}')).toUpper();
    }
};

// Interfaces of the layer.
inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IShellExtInit{0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IContextMenu{0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IContextMenu2{0x000214F4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IContextMenu3{0xBCFCE0A0, 0xEC17, 0x11D0, {0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};
inline constexpr Guid IID_ICopyHookW{0x000214FC, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IShellIconOverlayIdentifier{0x0C6C4200, 0xC589, 0x11D0,
                                                      {0x99, 0x9A, 0x00, 0xC0, 0x4F, 0xD6, 0x55, 0xE1}};

// The module's classes and application identifier.
inline constexpr Guid APPID_VelmoraExt{0x45A5E857, 0x787E, 0x4433, {0x94, 0xF7, 0x5E, 0x56, 0xC8, 0x8E, 0x11, 0x6B}};
inline constexpr Guid CLSID_TvnShellContextMenuExt{0xCE6C11EE, 0xFAD1, 0x487A,
                                                   {0x9F, 0x8F, 0xCB, 0xEF, 0xEB, 0xBE, 0x13, 0x5A}};
inline constexpr Guid CLSID_TvnShellCopyHookExt{0xB413812B, 0xD0D5, 0x44F5, {0x98, 0xEC, 0x9A, 0x40, 0xB1, 0x70, 0xC0, 0x1F}};
inline constexpr Guid CLSID_TvnShellDropHandlerExt{0x9AF8AA7D, 0x5092, 0x41B1,
                                                   {0x8C, 0x06, 0x3B, 0xBD, 0x82, 0x6E, 0xD2, 0x04}};
inline constexpr Guid CLSID_TvnShellIconOverlayExt{0x7AA20A42, 0x9646, 0x402B,
                                                   {0xB6, 0x52, 0x3B, 0x53, 0x58, 0x24, 0x65, 0xE0}};

// ---- base interfaces ----
class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Holds one reference; Release on destruction.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Where QueryInterface or CreateInstance stores the new reference.
    void** out()
    {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    void reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// ---- what a file manager hands in ----

// The selection or the dragged items: a list of full local paths (the file list of
// a CF_HDROP block).
class IDataObject {
public:
    // S_OK and the paths in order; E_FAIL when the object holds no file list.
    virtual HRESULT GetFileList(QStringList& paths) = 0;

protected:
    ~IDataObject() = default;
};

// A data object holding a given file list (or none).
class FileListDataObject : public IDataObject {
public:
    FileListDataObject() = default;
    explicit FileListDataObject(QStringList paths) : m_paths(std::move(paths)), m_hasList(true) {}
    HRESULT GetFileList(QStringList& paths) override
    {
        paths = m_paths;
        return m_hasList ? S_OK : E_FAIL;
    }

private:
    QStringList m_paths;
    bool m_hasList = false;
};

// Menu states and flags.
inline constexpr unsigned MFS_ENABLED = 0x0000;
inline constexpr unsigned MFS_GRAYED = 0x0003; // disabled and greyed
inline constexpr unsigned CMF_NORMAL = 0x0000;
inline constexpr unsigned CMF_DEFAULTONLY = 0x0001;

class Menu;

// One item of a menu: an id, its text, its state, a sub-menu, an icon (an index
// into the handler's image list, -1 none) or a separator.
struct MenuItem {
    unsigned id = 0;
    QString text;
    unsigned state = MFS_ENABLED;
    std::shared_ptr<Menu> popup;
    int icon = -1;
    bool separator = false;

    bool enabled() const { return (state & MFS_GRAYED) == 0; }
};

// A menu as the handler fills it (the HMENU of the file manager).
class Menu {
public:
    int count() const { return int(m_items.size()); }
    MenuItem* at(int position) { return position >= 0 && position < count() ? &m_items[size_t(position)] : nullptr; }
    const std::vector<MenuItem>& items() const { return m_items; }
    // Inserts before `position` (at the end when past it).
    bool insert(int position, MenuItem item)
    {
        const size_t at = position < 0 || position > count() ? m_items.size() : size_t(position);
        m_items.insert(m_items.begin() + std::ptrdiff_t(at), std::move(item));
        return true;
    }
    bool remove(int position)
    {
        if (position < 0 || position >= count())
            return false;
        m_items.erase(m_items.begin() + position);
        return true;
    }

private:
    std::vector<MenuItem> m_items;
};

// ---- handler interfaces ----

class IShellExtInit : public IUnknown {
public:
    virtual HRESULT Initialize(const QString* folder, IDataObject* data, void* key) = 0;

protected:
    ~IShellExtInit() = default;
};

// Which command InvokeCommand runs: an offset from the first id, or a verb text.
struct InvokeCommandInfo {
    bool verbIsText = false;
    QString verb;
    unsigned offset = 0;
};

// GetCommandString's requests.
inline constexpr unsigned GCS_VERBA = 0x0;
inline constexpr unsigned GCS_HELPTEXTA = 0x1;
inline constexpr unsigned GCS_VALIDATEA = 0x2;
inline constexpr unsigned GCS_UNICODE = 0x4;
inline constexpr unsigned GCS_HELPTEXTW = GCS_HELPTEXTA | GCS_UNICODE;

class IContextMenu : public IUnknown {
public:
    virtual HRESULT QueryContextMenu(Menu* menu, unsigned index, unsigned idFirst, unsigned idLast,
                                     unsigned flags) = 0;
    virtual HRESULT InvokeCommand(const InvokeCommandInfo& info) = 0;
    // With GCS_UNICODE `buffer` holds char16_t units, else UTF-8 bytes; at most
    // `size` units, terminated.
    virtual HRESULT GetCommandString(std::uintptr_t offset, unsigned flags, unsigned* reserved, void* buffer,
                                     unsigned size) = 0;

protected:
    ~IContextMenu() = default;
};

// Owner-drawn items, as the file manager measures and draws them.
inline constexpr unsigned WM_MEASUREITEM = 0x002C;
inline constexpr unsigned WM_DRAWITEM = 0x002B;
struct MeasureItem {
    unsigned id = 0;
    int width = 0;
    int height = 0;
};
// Drawing asks which image of the handler's list the item shows.
struct DrawItem {
    unsigned id = 0;
    int top = 0;
    int height = 0;
    int image = -1; // out
    int x = 0;      // out
    int y = 0;      // out
};

class IContextMenu2 : public IContextMenu {
public:
    // lParam points to a MeasureItem or DrawItem.
    virtual HRESULT HandleMenuMsg(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

protected:
    ~IContextMenu2() = default;
};

class IContextMenu3 : public IContextMenu2 {
public:
    virtual HRESULT HandleMenuMsg2(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                   std::intptr_t* result) = 0;

protected:
    ~IContextMenu3() = default;
};

// File operations the copy hook is asked about.
inline constexpr unsigned FO_MOVE = 1;
inline constexpr unsigned FO_COPY = 2;
inline constexpr unsigned FO_DELETE = 3;
inline constexpr unsigned FO_RENAME = 4;

class ICopyHookW : public IUnknown {
public:
    virtual unsigned CopyCallback(void* window, unsigned operation, unsigned flags, const QString& source,
                                  unsigned sourceAttributes, const QString& destination,
                                  unsigned destinationAttributes) = 0;

protected:
    ~ICopyHookW() = default;
};

class IPersist : public IUnknown {
public:
    virtual HRESULT GetClassID(Guid* classId) = 0;

protected:
    ~IPersist() = default;
};

inline constexpr unsigned STGM_READ = 0x0;

class IPersistFile : public IPersist {
public:
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(const QString& fileName, unsigned mode) = 0;
    virtual HRESULT Save(const QString& fileName, bool remember) = 0;
    virtual HRESULT SaveCompleted(const QString& fileName) = 0;
    virtual HRESULT GetCurFile(QString& fileName) = 0;

protected:
    ~IPersistFile() = default;
};

// Key states and drop effects.
inline constexpr unsigned MK_LBUTTON = 0x01;
inline constexpr unsigned MK_RBUTTON = 0x02;
inline constexpr unsigned MK_SHIFT = 0x04;
inline constexpr unsigned MK_CONTROL = 0x08;
inline constexpr unsigned MK_MBUTTON = 0x10;
inline constexpr unsigned DROPEFFECT_NONE = 0;
inline constexpr unsigned DROPEFFECT_COPY = 1;
inline constexpr unsigned DROPEFFECT_MOVE = 2;

struct Point {
    int x = 0;
    int y = 0;
};

class IDropTarget : public IUnknown {
public:
    virtual HRESULT DragEnter(IDataObject* data, unsigned keyState, Point point, unsigned* effect) = 0;
    virtual HRESULT DragOver(unsigned keyState, Point point, unsigned* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, unsigned keyState, Point point, unsigned* effect) = 0;

protected:
    ~IDropTarget() = default;
};

class IShellIconOverlayIdentifier : public IUnknown {
public:
    virtual HRESULT IsMemberOf(const QString& path, unsigned attributes) = 0;
    virtual HRESULT GetOverlayInfo(QString& iconFile, int* index, unsigned* flags) = 0;
    virtual HRESULT GetPriority(int* priority) = 0;

protected:
    ~IShellIconOverlayIdentifier() = default;
};

// ---- the module's exports ----

// Who loads the module: the file manager's host gets the full work; registration
// binds nothing (no core, no log, no window). Any other caller is refused.
inline constexpr char HostFileManager[] = "VelmoraExtHost";
inline constexpr char HostRegistration[] = "VelmoraExtRegister";

extern "C" {
// Once after loading: 1 when the module will work for this caller, 0 when it refuses.
using InitInstanceFn = int (*)(const char* host);
// Before unloading.
using ExitInstanceFn = int (*)();
using DllGetClassObjectFn = HRESULT (*)(const Guid* classId, const Guid* iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
// Registers again when the node list changed since the last registration.
using DllUpdateRegistrationFn = HRESULT (*)();
// The host is asked to quit: true when it may (nothing of ours runs), with `prompt`
// after raising the progress windows or asking about files still open.
using DllCanCloseFn = int (*)(int prompt);
// The host is about to quit: the extension window stops taking requests of later
// hosts (those that already arrived are still posted).
using DllStopReceivingFn = void (*)();
}

inline constexpr char ExportInitInstance[] = "VelmoraExtInitInstance";
inline constexpr char ExportExitInstance[] = "VelmoraExtExitInstance";
inline constexpr char ExportGetClassObject[] = "DllGetClassObject";
inline constexpr char ExportCanUnloadNow[] = "DllCanUnloadNow";
inline constexpr char ExportRegisterServer[] = "DllRegisterServer";
inline constexpr char ExportUnregisterServer[] = "DllUnregisterServer";
inline constexpr char ExportUpdateRegistration[] = "VelmoraExtUpdateRegistration";
inline constexpr char ExportCanClose[] = "VelmoraExtCanClose";
inline constexpr char ExportStopReceiving[] = "VelmoraExtStopReceiving";

// The module's file name, beside the host.
inline constexpr char ModuleFileName[] = "VelmoraExt.so";

} // namespace shellext
