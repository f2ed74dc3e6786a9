// The library's own lenient JSON reader: one text to Qt variant values, failure through a
// flag. Objects become QVariantMap, arrays QVariantList, numbers double / qlonglong /
// qulonglong by their form, null an invalid QVariant.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace PNote {

// Nesting deeper than this fails the parse instead of growing the stack without bound.
constexpr int kMaxJsonDepth = 64;

QVariant parseJson(const QString &text, bool &ok);
bool containsKeyIgnoringCase(const QString &key, const QVariantMap &map);

}
