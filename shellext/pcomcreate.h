// The body every creation function of the class table shares: make the object (reference
// count 1), answer the requested interface through it and drop the creation reference, so
// the object lives exactly as long as the caller's reference.
#pragma once

#include "pcomtypes.h"

#include <new>
#include <utility>

template <typename Object, typename... Args>
HRESULT createAndQuery(REFIID riid, void **ppv, Args &&...args)
{
    auto *object = new (std::nothrow) Object(std::forward<Args>(args)...);
    if (!object) {
        if (ppv)
            *ppv = nullptr;
        return E_OUTOFMEMORY;
    }
    const HRESULT result = object->QueryInterface(riid, ppv);
    object->Release();
    return result;
}
