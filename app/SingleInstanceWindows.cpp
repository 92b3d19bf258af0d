// CSingleInstance on Windows: a named mutex in the session's namespace, as Windows programs keep one copy
// per user session. Windows releases it when the process ends, however it ends.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "app/Startup.h"

struct CSingleInstance::Impl {
    std::wstring name;
    HANDLE mutex = nullptr;
};

CSingleInstance::CSingleInstance(const QString& name) : m_impl(new Impl{name.toStdWString(), nullptr}) {}

CSingleInstance::~CSingleInstance() {
    if (m_impl->mutex) CloseHandle(m_impl->mutex);
    delete m_impl;
}

bool CSingleInstance::Acquire() {
    if (m_impl->mutex) return true;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, m_impl->name.c_str());
    if (!mutex) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    m_impl->mutex = mutex;
    return true;
}
