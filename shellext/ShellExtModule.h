#pragma once

#include "shellext/ShellExtCom.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace shellext {

// The module object: its lock count is held up by every live object of the module,
// every class object a client holds and every LockServer lock; DllCanUnloadNow
// reads it.
class CTorvaneShellExtModule {
public:
    static CTorvaneShellExtModule& Instance();

    long Lock() { return ++m_locks; }
    long Unlock() { return --m_locks; }
    long GetLockCount() const { return m_locks.load(); }

    // The class object of `classId` (a cached factory) for `iid`.
    HRESULT GetClassObject(const Guid& classId, const Guid& iid, void** object);

private:
    std::atomic<long> m_locks{0};
};

// Holds a lock on the module while it lives.
class ModuleLock {
public:
    ModuleLock() { CTorvaneShellExtModule::Instance().Lock(); }
    ~ModuleLock() { CTorvaneShellExtModule::Instance().Unlock(); }
    ModuleLock(const ModuleLock&) { CTorvaneShellExtModule::Instance().Lock(); }
    ModuleLock& operator=(const ModuleLock&) = default;
};

// Reference counting of the module's objects; the object is deleted with its last
// reference. Each class answers QueryInterface itself.
class ComRefCount {
public:
    std::uint32_t addRef() { return ++m_refs; }
    // True when this was the last reference.
    bool release(std::uint32_t& left)
    {
        left = --m_refs;
        return left == 0;
    }

private:
    std::atomic<std::uint32_t> m_refs{0};
    ModuleLock m_lock;
};

// IUnknown's reference counting for a class `T` that has a ComRefCount m_refCount.
#define VELMORA_COM_REFCOUNT(T)                                                                                 \
    std::uint32_t AddRef() override { return m_refCount.addRef(); }                                             \
    std::uint32_t Release() override                                                                            \
    {                                                                                                           \
        std::uint32_t left = 0;                                                                                 \
        if (m_refCount.release(left))                                                                           \
            delete this;                                                                                        \
        return left;                                                                                            \
    }

// Stores `self` as `object` and adds a reference.
template <class Interface, class T>
HRESULT HandOut(T* self, void** object)
{
    *object = static_cast<Interface*>(self);
    self->AddRef();
    return S_OK;
}

// A cached class factory of `T`: aggregation refused, a failed final construction
// deletes the half-made object and is the creation's result.
template <class T>
class ClassFactory : public IClassFactory {
public:
    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IClassFactory)
            return HandOut<IClassFactory>(this, object);
        return E_NOINTERFACE;
    }
    // A client holding the class object keeps the module loaded.
    std::uint32_t AddRef() override
    {
        CTorvaneShellExtModule::Instance().Lock();
        return 2;
    }
    std::uint32_t Release() override
    {
        CTorvaneShellExtModule::Instance().Unlock();
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        T* created = new (std::nothrow) T;
        if (!created)
            return E_OUTOFMEMORY;
        created->AddRef();
        HRESULT hr = created->FinalConstruct();
        if (Succeeded(hr))
            hr = created->QueryInterface(iid, object);
        created->Release(); // deletes it when the construction or the interface failed
        return hr;
    }
    HRESULT LockServer(bool lock) override
    {
        if (lock)
            CTorvaneShellExtModule::Instance().Lock();
        else
            CTorvaneShellExtModule::Instance().Unlock();
        return S_OK;
    }
};

} // namespace shellext
