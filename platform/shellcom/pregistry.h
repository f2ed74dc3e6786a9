// The registry calls of the extension's registration, over a small store of keys under two
// roots (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER). A key has a default string value and named
// string values; setting a value makes the key and its parents; a key with subkeys, or a
// missing one, cannot be deleted. Key names compare without regard to letter case, as the
// shell's registry does, and keep the case they were made with.
//
// The process's store is this user's file (0600, in a private folder of the user's config
// folder), read and rewritten whole by every change, which is written to a new file and
// renamed over the old one under a lock file, so two processes never lose each other's
// change. Tests install a store in memory that fails chosen keys.
#pragma once

#include "pmenu.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using REGSAM = DWORD;
using PHKEY = HKEY *;

HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t(0x80000000u));
HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t(0x80000001u));

constexpr DWORD REG_SZ = 1;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_READ = 0x20019;

PELTO_COM_EXPORT LONG RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD cbData);
PELTO_COM_EXPORT LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
PELTO_COM_EXPORT LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                                     DWORD cbData);
PELTO_COM_EXPORT LONG RegCloseKey(HKEY hKey);
PELTO_COM_EXPORT LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// One key's values by name ("" is the default value).
using PRegistryValues = std::map<std::u16string, std::u16string>;

class PELTO_COM_EXPORT PRegistryStore
{
public:
    enum class Root { ClassesRoot, CurrentUser };
    struct Key
    {
        Root root = Root::ClassesRoot;
        std::u16string path; // "\" separated, as made
        PRegistryValues values;
    };

    virtual ~PRegistryStore() = default;

    // Each returns ERROR_SUCCESS or a Win32 error code.
    virtual LONG setValue(Root root, const std::u16string &path, const std::u16string &name,
                          const std::u16string &value) = 0;
    virtual LONG openKey(Root root, const std::u16string &path) = 0;
    virtual LONG deleteKey(Root root, const std::u16string &path) = 0;
    // Every key in the store's order (root, then key name without case).
    virtual std::vector<Key> keys() = 0;

    // Lines for a person or a test: "HKCR\<key>" then "  @=<value>" / "  <name>=<value>".
    std::vector<std::string> lines();

    // The process's store; the user's file until another is installed (not owned).
    static PRegistryStore *current();
    static void setCurrent(PRegistryStore *store);
    // The user's file: "<config>/Pelto/PShellExt.registry", where <config> is
    // $XDG_CONFIG_HOME when absolute, else ~/.config.
    static std::string userFilePath();
};

// The keys themselves, in memory; the file store keeps one of these between its reads.
class PELTO_COM_EXPORT PRegistryTable
{
public:
    using Root = PRegistryStore::Root;
    LONG setValue(Root root, const std::u16string &path, const std::u16string &name, const std::u16string &value);
    LONG openKey(Root root, const std::u16string &path) const;
    LONG deleteKey(Root root, const std::u16string &path);
    std::vector<PRegistryStore::Key> keys() const;

    std::string serialise() const;
    // False when the text is not one that serialise() writes.
    bool parse(const std::string &text);

private:
    static std::string fold(Root root, const std::u16string &path);
    std::map<std::string, PRegistryStore::Key> m_keys; // by folded "root\path"
};

// A store in memory whose chosen keys fail every operation (ERROR_ACCESS_DENIED).
class PELTO_COM_EXPORT PMemoryRegistry : public PRegistryStore
{
public:
    void failKey(Root root, const std::u16string &path);
    LONG setValue(Root root, const std::u16string &path, const std::u16string &name,
                  const std::u16string &value) override;
    LONG openKey(Root root, const std::u16string &path) override;
    LONG deleteKey(Root root, const std::u16string &path) override;
    std::vector<Key> keys() override;

private:
    bool fails(Root root, const std::u16string &path) const;
    PRegistryTable m_table;
    std::set<std::string> m_failing;
};

class PELTO_COM_EXPORT PFileRegistry : public PRegistryStore
{
public:
    explicit PFileRegistry(std::string path);
    LONG setValue(Root root, const std::u16string &path, const std::u16string &name,
                  const std::u16string &value) override;
    LONG openKey(Root root, const std::u16string &path) override;
    LONG deleteKey(Root root, const std::u16string &path) override;
    std::vector<Key> keys() override;

private:
    template <typename Change>
    LONG change(Change change);
    bool read(PRegistryTable *table) const;
    bool write(const PRegistryTable &table) const;
    std::string m_path;
};
