/*
 * Tells the shell whether a path carries a given overlay and which icon file draws it. The three
 * classes differ only in the kind and icon name they hand to the base, which does the work:
 * IsMemberOf passes the path to the object's connector, and GetOverlayInfo builds the icon's path
 * from the library's own location.
 */
#include "pshelloverlay.h"

#include "pcomcreate.h"

PShellOverlayBase::PShellOverlayBase(int kind, const char *iconFile, std::atomic<LONG> *objectCount,
                                     const QString &modulePath)
    : m_modulePath(modulePath)
    , m_iconFile(QString::fromLatin1(iconFile))
    , m_connector(new PConnector(kind))
{
    if (objectCount)
        ++*objectCount;
    m_connector->init();
}

HRESULT PShellOverlayBase::QueryInterface(REFIID riid, void **ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    // Both interface ids yield the same pointer, and each success adds a reference that the caller
    // must release.
    if (riid == IID_IUnknown || riid == IID_IShellIconOverlayIdentifier) {
        *ppvObject = static_cast<IShellIconOverlayIdentifier *>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG PShellOverlayBase::AddRef()
{
    return ++m_refs;
}

ULONG PShellOverlayBase::Release()
{
    // The count is kept in a local because the members are gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT PShellOverlayBase::IsMemberOf(LPCWSTR pwszPath, DWORD)
{
    // A null or empty path is answered at once, without waiting for the worker.
    if (!pwszPath || !*pwszPath)
        return S_FALSE;
    return m_connector->query(QFileInfo(QString::fromUtf16(pwszPath))) ? S_OK : S_FALSE;
}

QString PShellOverlayBase::iconPath(const QString &modulePath, const QString &iconFile)
{
    // The later of the two separators counts, so mixed paths work: "C:\Pelto\ext.dll" is cut at 8
    // and gives "C:/Pelto/perror.ico". With no separator the result is "/perror.ico".
    const int cut = qMax(modulePath.lastIndexOf(QLatin1Char('\\')), modulePath.lastIndexOf(QLatin1Char('/')));
    QString folder = cut < 0 ? QString() : modulePath.left(cut);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder + QLatin1Char('/') + iconFile;
}

HRESULT PShellOverlayBase::GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int *pIndex, DWORD *pdwFlags)
{
    const QString path = iconPath(m_modulePath, m_iconFile);
    // cchMax counts UTF-16 units including the closing zero: a path of 19 needs a buffer of at
    // least 20. A refusal leaves all outputs untouched.
    if (!pwszIconFile || !pIndex || !pdwFlags || cchMax < 0 || path.size() + 1 > cchMax)
        return S_FALSE;
    std::copy(path.utf16(), path.utf16() + path.size(), pwszIconFile);
    pwszIconFile[path.size()] = 0;
    *pIndex = 0;
    *pdwFlags = ISIOI_ICONFILE;
    return S_OK;
}

HRESULT PShellOverlayBase::GetPriority(int *pPriority)
{
    if (pPriority)
        *pPriority = 0;
    return S_OK;
}


PShellOverlayUpdated::PShellOverlayUpdated(std::atomic<LONG> *objectCount, const QString &modulePath)
    : PShellOverlayBase(OverlayKind::UpdatedOverlay, "pupdated.ico", objectCount, modulePath)
{
}

HRESULT PShellOverlayUpdated::create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath)
{
    return createAndQuery<PShellOverlayUpdated>(riid, ppv, objectCount, modulePath);
}

PShellOverlayWorking::PShellOverlayWorking(std::atomic<LONG> *objectCount, const QString &modulePath)
    : PShellOverlayBase(OverlayKind::WorkingOverlay, "pworking.ico", objectCount, modulePath)
{
}

HRESULT PShellOverlayWorking::create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath)
{
    return createAndQuery<PShellOverlayWorking>(riid, ppv, objectCount, modulePath);
}

PShellOverlayError::PShellOverlayError(std::atomic<LONG> *objectCount, const QString &modulePath)
    : PShellOverlayBase(OverlayKind::ErrorOverlay, "perror.ico", objectCount, modulePath)
{
}

HRESULT PShellOverlayError::create(REFIID riid, void **ppv, std::atomic<LONG> *objectCount, QString modulePath)
{
    return createAndQuery<PShellOverlayError>(riid, ppv, objectCount, modulePath);
}
