// The library's own lenient JSON reader: one text to Qt variant values, failure through a
// flag. Objects become QVariantMap, arrays QVariantList, numbers double / qlonglong /
// qulonglong by their form, null an invalid QVariant.
//
// JsonMembers reads the common server message (an object of objects of plain values, as
// every EVENT message is) by the same rules without building maps: the members stay in
// one flat list whose keys point into the text. It gives exactly the values parseJson
// would give; any text outside that shape it leaves to parseJson.
#pragma once

#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <QVariant>
#include <QVariantMap>

namespace PNote {

// Nesting deeper than this fails the parse instead of growing the stack without bound.
constexpr int kMaxJsonDepth = 64;

QVariant parseJson(const QString &text, bool &ok);
bool containsKeyIgnoringCase(const QString &key, const QVariantMap &map);

class JsonObjectRef;

class JsonMembers
{
public:
    // Objects of objects of objects: a message, its event and the event's data.
    static constexpr int kMaxDepth = 3;

    struct Member
    {
        QStringView key;
        // A string without escapes stays a view into the text (`plain`): most are read as
        // a view or not at all. Its QVariant, like an object's QVariantMap, is made when it
        // is first asked for.
        QStringView text;
        mutable QVariant value;
        int parent = 0;
        int object = -1; // the object that is the value, or -1 for a plain value
        bool plain = false;
    };

    // True when `text` starts with an object that holds plain values (strings, numbers,
    // true, false, null) and objects of the same kind, at most kMaxDepth deep, under keys
    // without escapes. False for every other text: arrays, escaped keys, deeper nesting and
    // any failure are parseJson's to read. The keys point into `text`, which must outlive
    // this object.
    bool read(const QString &text);
    // The outermost object of a text that read() took.
    JsonObjectRef root() const;

private:
    friend class JsonObjectRef;
    friend class JsonTextReader;

    QVarLengthArray<Member, 32> m_members;
    int m_objects = 0;
};

// One object of a text read by JsonMembers. Lookups are exact, like those of the map that
// parseJson builds, and a later member with the same key hides an earlier one, as an
// insertion into that map replaces it.
class JsonObjectRef
{
public:
    bool contains(const QString &key) const { return last(key) != nullptr; }
    // The member's value as parseJson gives it (an object as its QVariantMap); an invalid
    // value when the key is absent.
    QVariant value(const QString &key) const;
    // The value of value(key), or null when the key is absent; it lives as long as the
    // JsonMembers.
    const QVariant *find(const QString &key) const;
    // The text of value(key) as QVariant::toString gives it, false when the key is absent.
    // `view` shows it: in place for a string without escapes, else in `held`.
    bool textOf(const QString &key, QString &held, QStringView &view) const;
    // The member's object as value(key).toMap() takes it: empty for any other value.
    JsonObjectRef object(const QString &key) const;
    bool hasObject(const QString &key) const;
    bool containsKeyIgnoringCase(const QString &key) const;
    QVariantMap toMap() const;

private:
    friend class JsonMembers;
    JsonObjectRef(const JsonMembers *members, int id)
        : m_members(members)
        , m_id(id)
    {
    }
    const JsonMembers::Member *last(const QString &key) const;
    static const QVariant &valueOf(const JsonMembers *members, const JsonMembers::Member &member);

    const JsonMembers *m_members;
    int m_id; // -1: an empty object
};

inline JsonObjectRef JsonMembers::root() const
{
    return JsonObjectRef(this, m_objects > 0 ? 0 : -1);
}

}
