/*
 * Carries the registry calls over to a store, which is a text file in the user's configuration
 * folder unless setCurrent() names another. The Reg functions check their arguments, turn a handle
 * and subkey into a root and full path, and pass these to the current store. PRegistryTable does
 * the work on a sorted map; PMemoryRegistry puts chosen failures in front of it. PFileRegistry
 * reads the file into a new table on each call and writes changes back under a file lock, so
 * nothing is cached and processes see each other's changes.
 */
#include "pregistry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// An opened key is just a root and a full path, with no tie to the store. If the key is deleted
// meanwhile, setting a value through the handle makes it anew.
struct PRegistryKey
{
    PRegistryStore::Root root;
    std::u16string path;
};

namespace {

using Root = PRegistryStore::Root;

// Guards the pointer below, not the calls made on the store.
std::mutex s_currentLock;
PRegistryStore *s_current = nullptr;

// The two roots are fixed handle values, not PRegistryKey objects, so a handle must be tested here
// before it is dereferenced or deleted.
bool rootOf(HKEY key, Root *root)
{
    if (key == HKEY_CLASSES_ROOT)
        *root = Root::ClassesRoot;
    else if (key == HKEY_CURRENT_USER)
        *root = Root::CurrentUser;
    else
        return false;
    return true;
}

// The root and full path that a key handle and a subkey name.
bool resolve(HKEY key, LPCWSTR subKey, Root *root, std::u16string *path)
{
    // A null and an empty subkey both mean the key itself. A handle opened at "A" with subkey
    // "B\C" resolves to "A\B\C".
    const std::u16string sub = subKey ? subKey : u"";
    if (rootOf(key, root)) {
        *path = sub;
        return true;
    }
    if (!key)
        return false;
    *root = key->root;
    *path = sub.empty() ? key->path : key->path + u"\\" + sub;
    return true;
}

const char *rootName(Root root)
{
    return root == Root::ClassesRoot ? "HKCR" : "HKCU";
}

// Escapes the characters that shape the file: tabs part fields and line ends part records. The
// percent sign is escaped too, so that unescaped() can undo it: a tab becomes "%09" and "50%"
// becomes "50%25".
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", unsigned(static_cast<unsigned char>(c)));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign with fewer than two characters after it is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty fields are kept, since a key's default value is written with an empty name: "value", tab,
// tab, "x" gives three fields.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// parse() refuses a text whose first line differs, so changing this makes existing files
// unreadable.
const char kFileHeader[] = "PeltoShellRegistry 1";

}

// --- Win32 calls ------------------------------------------------------------------------------

LONG RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData, DWORD)
{
    Root root;
    std::u16string path;
    // Sets the key's default value, stored under the empty name. A root itself takes no value,
    // hence the test for an empty path.
    if (dwType != REG_SZ || !lpData || !resolve(hKey, lpSubKey, &root, &path) || path.empty())
        return LONG(ERROR_INVALID_PARAMETER);
    return PRegistryStore::current()->setValue(root, path, u"", lpData);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    Root root;
    std::u16string path;
    if (!phkResult || !resolve(hKey, lpSubKey, &root, &path))
        return LONG(ERROR_INVALID_PARAMETER);
    *phkResult = nullptr;
    const LONG result = PRegistryStore::current()->openKey(root, path);
    if (result == LONG(ERROR_SUCCESS))
        *phkResult = new PRegistryKey{root, path};
    return result;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    Root root;
    std::u16string path;
    if (dwType != REG_SZ || (!lpData && cbData > 0) || !resolve(hKey, nullptr, &root, &path) || path.empty())
        return LONG(ERROR_INVALID_PARAMETER);
    // cbData counts bytes, so 8 bytes make four characters and an odd last byte is dropped.
    std::u16string value(cbData / sizeof(WCHAR), u'\0');
    if (cbData > 0)
        std::memcpy(&value[0], lpData, value.size() * sizeof(WCHAR));
    // Callers usually count the closing NUL in cbData. Without it the value is the same as one
    // stored through RegSetValueW().
    while (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return PRegistryStore::current()->setValue(root, path, lpValueName ? lpValueName : u"", value);
}

LONG RegCloseKey(HKEY hKey)
{
    Root root;
    if (!hKey)
        return LONG(ERROR_INVALID_PARAMETER);
    // The predefined roots were not allocated; closing one succeeds and does nothing.
    if (!rootOf(hKey, &root))
        delete hKey;
    return LONG(ERROR_SUCCESS);
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    Root root;
    std::u16string path;
    // An empty path would name a root, which cannot be deleted.
    if (!resolve(hKey, lpSubKey, &root, &path) || path.empty())
        return LONG(ERROR_INVALID_PARAMETER);
    return PRegistryStore::current()->deleteKey(root, path);
}

// --- Stores ---------------------------------------------------------------------------------

std::vector<std::string> PRegistryStore::lines()
{
    std::vector<std::string> out;
    for (const Key &key : keys()) {
        out.push_back(std::string(rootName(key.root)) + "\\" + PShellCom::toUtf8(key.path));
        // Values follow their key, indented by two spaces, with "@" for the default one, as in "
        // @=text".
        for (const auto &value : key.values)
            out.push_back("  " + (value.first.empty() ? std::string("@") : PShellCom::toUtf8(value.first)) + "="
                          + PShellCom::toUtf8(value.second));
    }
    return out;
}

PRegistryStore *PRegistryStore::current()
{
    std::lock_guard<std::mutex> locker(s_currentLock);
    // Made on first use. After setCurrent(nullptr) the next call comes here again and makes a new
    // file store.
    if (!s_current)
        s_current = new PFileRegistry(userFilePath());
    return s_current;
}

void PRegistryStore::setCurrent(PRegistryStore *store)
{
    std::lock_guard<std::mutex> locker(s_currentLock);
    // The store is not owned: the caller keeps it alive while it is current, and the one replaced
    // is not deleted.
    s_current = store;
}

std::string PRegistryStore::userFilePath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask; otherwise a HOME
    // of "/home/u" gives "/home/u/.config/Pelto/PShellExt.registry".
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char *home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return folder + "/Pelto/PShellExt.registry";
}

// Makes the map key under which spellings that differ in letter case meet: "CLSID" and "clsid"
// under HKCR both give "HKCR\clsid". Only ASCII letters are folded, and the bytes of longer UTF-8
// sequences lie outside A to Z, so they pass unchanged.
std::string PRegistryTable::fold(Root root, const std::u16string &path)
{
    std::string key = rootName(root);
    key += '\\';
    for (char c : PShellCom::toUtf8(path))
        key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return key;
}

LONG PRegistryTable::setValue(Root root, const std::u16string &path, const std::u16string &name,
                              const std::u16string &value)
{
    // The key and every parent come into being, as a value set on a new key makes them.
    for (size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
        // For "A\B\C" this makes "A", then "A\B". emplace() leaves a key that exists, with its
        // values, as it is.
        const std::u16string parent = path.substr(0, at);
        m_keys.emplace(fold(root, parent), PRegistryStore::Key{root, parent, {}});
    }
    // Gives the new entry or the one already there, so an existing key keeps its first spelling.
    auto it = m_keys.emplace(fold(root, path), PRegistryStore::Key{root, path, {}}).first;
    it->second.values[name] = value;
    return LONG(ERROR_SUCCESS);
}

LONG PRegistryTable::openKey(Root root, const std::u16string &path) const
{
    return m_keys.count(fold(root, path)) ? LONG(ERROR_SUCCESS) : LONG(ERROR_FILE_NOT_FOUND);
}

LONG PRegistryTable::deleteKey(Root root, const std::u16string &path)
{
    const std::string folded = fold(root, path);
    auto it = m_keys.find(folded);
    if (it == m_keys.end())
        return LONG(ERROR_FILE_NOT_FOUND);
    auto next = std::next(it);
    if (next != m_keys.end() && next->first.compare(0, folded.size() + 1, folded + "\\") == 0)
        return LONG(ERROR_ACCESS_DENIED); // a key with subkeys stays
    m_keys.erase(it);
    return LONG(ERROR_SUCCESS);
}

// Copies in map order: HKCR before HKCU, and a parent before its subkeys.
std::vector<PRegistryStore::Key> PRegistryTable::keys() const
{
    std::vector<PRegistryStore::Key> out;
    for (const auto &entry : m_keys)
        out.push_back(entry.second);
    return out;
}

// Writes a "key" line with root and path, then a "value" line for each of its values. The order
// matters, because parse() gives a value to the last key line above it.
std::string PRegistryTable::serialise() const
{
    std::string text = std::string(kFileHeader) + "\n";
    for (const auto &entry : m_keys) {
        const PRegistryStore::Key &key = entry.second;
        text += std::string("key\t") + rootName(key.root) + "\t" + escaped(PShellCom::toUtf8(key.path)) + "\n";
        for (const auto &value : key.values)
            text += "value\t" + escaped(PShellCom::toUtf8(value.first)) + "\t" + escaped(PShellCom::toUtf8(value.second))
                    + "\n";
    }
    return text;
}

// All or nothing: the keys are gathered in a local map and swapped in at the end, so after a false
// return the table is as it was.
bool PRegistryTable::parse(const std::string &text)
{
    std::map<std::string, PRegistryStore::Key> keys;
    std::istringstream in(text);
    std::string line;
    // An empty text has no header and is refused as well; a file that does not exist is handled in
    // PFileRegistry::read().
    if (!std::getline(in, line) || line != kFileHeader)
        return false;
    // Points into the map, whose entries stay in place as more are added. While it is null, a
    // value line has no key and the text is refused.
    PRegistryStore::Key *last = nullptr;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const std::vector<std::string> parts = fields(line);
        if (parts.size() == 3 && parts[0] == "key" && (parts[1] == "HKCR" || parts[1] == "HKCU")) {
            const Root root = parts[1] == "HKCR" ? Root::ClassesRoot : Root::CurrentUser;
            const std::u16string path = PShellCom::fromUtf8(unescaped(parts[2]));
            // A repeated key line leads back to the first entry, and its values join that one.
            last = &keys.emplace(fold(root, path), PRegistryStore::Key{root, path, {}}).first->second;
        } else if (parts.size() == 3 && parts[0] == "value" && last) {
            last->values[PShellCom::fromUtf8(unescaped(parts[1]))] = PShellCom::fromUtf8(unescaped(parts[2]));
        } else {
            return false;
        }
    }
    m_keys.swap(keys);
    return true;
}

void PMemoryRegistry::failKey(Root root, const std::u16string &path)
{
    // Stored as "path@HKCR" or "path@HKCU". Letter case is not folded, so the path must be spelled
    // as the later calls spell it.
    m_failing.insert(PShellCom::toUtf8(path) + (root == Root::ClassesRoot ? "@HKCR" : "@HKCU"));
}

bool PMemoryRegistry::fails(Root root, const std::u16string &path) const
{
    return m_failing.count(PShellCom::toUtf8(path) + (root == Root::ClassesRoot ? "@HKCR" : "@HKCU")) > 0;
}

LONG PMemoryRegistry::setValue(Root root, const std::u16string &path, const std::u16string &name,
                               const std::u16string &value)
{
    // Tested before the table is reached, so a refused call changes nothing.
    return fails(root, path) ? LONG(ERROR_ACCESS_DENIED) : m_table.setValue(root, path, name, value);
}

LONG PMemoryRegistry::openKey(Root root, const std::u16string &path)
{
    return fails(root, path) ? LONG(ERROR_ACCESS_DENIED) : m_table.openKey(root, path);
}

LONG PMemoryRegistry::deleteKey(Root root, const std::u16string &path)
{
    return fails(root, path) ? LONG(ERROR_ACCESS_DENIED) : m_table.deleteKey(root, path);
}

std::vector<PRegistryStore::Key> PMemoryRegistry::keys()
{
    return m_table.keys();
}

// --- The user's file ------------------------------------------------------------------------

namespace {

// Makes `folder` and its parents; the last one must be a real folder of this user, 0700.
bool privateFolder(const std::string &folder)
{
    // Starting at 1 skips the leading slash: "/a/b/c" makes "/a", then "/a/b". Results are
    // ignored, since folders that exist are the usual case; the check on the last one decides.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    struct stat info;
    // lstat() does not follow a symbolic link, so a link in place of the folder is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // Mode 0755 leaves 0055 under the mask and is narrowed to 0700; a folder already at 0700 is
    // left alone.
    return (info.st_mode & 0077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Holds an exclusive lock for as long as the object lives, waiting for it if need be. flock() ties
// the lock to the opened file, so two threads that each make a FileLock exclude one another just
// as two processes do.
class FileLock
{
public:
    explicit FileLock(const std::string &path)
    {
        // O_CLOEXEC keeps the descriptor, and the lock with it, from a program this process
        // starts.
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}

PFileRegistry::PFileRegistry(std::string path)
    : m_path(std::move(path))
{
}

bool PFileRegistry::read(PRegistryTable *table) const
{
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Other errors, such as a symbolic link refused by O_NOFOLLOW, give false, and the caller then
    // reports access denied.
    if (fd < 0)
        return errno == ENOENT; // no file yet: an empty registry
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return table->parse(text);
}

// Writes a temporary file and renames it over the old one, so a reader meets the old text or the
// new, not a mixture. This is why openKey() and keys() read without the lock.
bool PFileRegistry::write(const PRegistryTable &table) const
{
    // Placed beside the target, as rename() cannot cross file systems; mkstemp() replaces the six
    // X in this buffer.
    std::string temp = m_path + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    const std::string text = table.serialise();
    bool ok = ::fchmod(fd, 0600) == 0;
    // write() may take fewer bytes than offered, so the loop goes on from `done`.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the file's name on
    // incomplete content.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), m_path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Runs one change as read, alter and write under a single lock, so that two writers cannot lose
// each other's changes. If changeTable reports an error, nothing is written and that error is
// returned.
template <typename Change>
LONG PFileRegistry::change(Change changeTable)
{
    // Comes first because the lock file is created in this folder.
    if (!privateFolder(folderOf(m_path)))
        return LONG(ERROR_ACCESS_DENIED);
    // A separate file is locked because write() replaces the registry file: a lock on the old one
    // would not stop a process that opens the new one.
    FileLock lock(m_path + ".lock");
    PRegistryTable table;
    if (!lock.held() || !read(&table))
        return LONG(ERROR_ACCESS_DENIED);
    const LONG result = changeTable(table);
    if (result == LONG(ERROR_SUCCESS) && !write(table))
        return LONG(ERROR_ACCESS_DENIED);
    return result;
}

LONG PFileRegistry::setValue(Root root, const std::u16string &path, const std::u16string &name,
                             const std::u16string &value)
{
    return change([&](PRegistryTable &table) { return table.setValue(root, path, name, value); });
}

LONG PFileRegistry::openKey(Root root, const std::u16string &path)
{
    PRegistryTable table;
    if (!read(&table))
        return LONG(ERROR_ACCESS_DENIED);
    return table.openKey(root, path);
}

LONG PFileRegistry::deleteKey(Root root, const std::u16string &path)
{
    return change([&](PRegistryTable &table) { return table.deleteKey(root, path); });
}

std::vector<PRegistryStore::Key> PFileRegistry::keys()
{
    PRegistryTable table;
    // If the file cannot be read or parsed, the table stays empty and no keys are listed.
    read(&table);
    return table.keys();
}
