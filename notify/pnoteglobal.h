// Export control of the notification library: only what carries PNOTE_EXPORT is visible
// outside libpnote; everything else is hidden.
#pragma once

#include <QtGlobal>

#if defined(PNOTE_BUILD_SHARED)
#define PNOTE_EXPORT Q_DECL_EXPORT
#elif defined(PNOTE_BUILD_STATIC)
#define PNOTE_EXPORT
#else
#define PNOTE_EXPORT Q_DECL_IMPORT
#endif
