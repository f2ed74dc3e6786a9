/*
 * Converts a bandwidth entry between text and bytes per second, and builds the completion rows and
 * the validator's pattern from the same two unit texts. setUnit() prepares what the others use:
 * rows, pattern and suffix. setBytes() writes a stored rate into the entry and has normalizeText()
 * tidy it; parseBytes() goes the other way. Both keep the rate in m_bytes, from which
 * settingsChanged() rewrites a filled entry when the units change. Without an entry field, data()
 * offers no text and parseBytes() answers 0.
 */
#include "bwcompletermodel.h"

#include "pnsettings.h"

#include <QLineEdit>

namespace {

constexpr double kKiloBitsPerKiloByte = 8.0;

// The number of an entry: its first blank-separated piece.
QString entryNumber(const QString &text)
{
    return text.split(QLatin1Char(' ')).value(0);
}

}

bwcompletermodel::bwcompletermodel(QObject *parent) : QAbstractListModel(parent)
{
    PNSettings *settings = PNSettings::instance();
    m_kbit = settings->useBytes();
    connect(settings, &PNSettings::settingsChanged, this, &bwcompletermodel::settingsChanged);
    // Needs m_kbit, so it follows the reading of the setting. Nobody can be connected to
    // regexpChanged() yet; the first pattern has to be fetched with pattern().
    setUnit(QStringLiteral("s"));
}

int bwcompletermodel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant bwcompletermodel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || index.column() != 0 || !m_lineEdit || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    return QStringLiteral("%1 %2").arg(entryNumber(m_lineEdit->text()), m_rows.at(index.row()));
}

void bwcompletermodel::setUnit(const QString &suffix)
{
    beginResetModel();
    if (m_kbit)
        m_rows = QStringList{QStringLiteral("Mbit/%1").arg(suffix), QStringLiteral("Kbit/%1").arg(suffix)};
    else
        m_rows = QStringList{QStringLiteral("MB/%1").arg(suffix), QStringLiteral("KB/%1").arg(suffix)};
    // The unit is optional and may be cut short anywhere, so 512, 512 K and 512 KB/s all match
    // while the user is still typing.
    m_pattern = QStringLiteral("[0-9]{1,3}[\\.|,]?([0-9]{0,2})?(\\s") + alternativePattern(m_rows.at(0), m_rows.at(1))
        + QStringLiteral(")?");
    m_suffix = suffix;
    endResetModel();
    emit regexpChanged(m_pattern);
}

void bwcompletermodel::setBytes(qint64 bytes)
{
    m_bytes = bytes;
    if (!m_lineEdit)
        return;
    QString text;
    if (m_kbit) {
        // 65536 bytes give 0.5 megabits, below 1, and are written as 512.00 Kbit/s; 131072 bytes
        // give exactly 1 and are written as 1.00 Mbit/s.
        const double megabits = double(bytes) * kKiloBitsPerKiloByte / 1024 / 1024;
        if (megabits < 1)
            text = QStringLiteral("%1 Kbit/%2").arg(QString::number(megabits * 1024, 'f', 2), m_suffix);
        else
            text = QStringLiteral("%1 Mbit/%2").arg(QString::number(megabits, 'f', 2), m_suffix);
    } else {
        const double megabytes = double(bytes) / 1024 / 1024;
        if (megabytes < 1)
            text = QStringLiteral("%1 KB/%2").arg(QString::number(megabytes * 1024, 'f', 2), m_suffix);
        else
            text = QStringLiteral("%1 MB/%2").arg(QString::number(megabytes, 'f', 2), m_suffix);
    }
    m_lineEdit->setText(text);
    normalizeText();
}

void bwcompletermodel::normalizeText()
{
    if (!m_lineEdit)
        return;
    QString text = m_lineEdit->text();
    const QString number = entryNumber(text);
    QString normal = number;
    if (text.contains(QLatin1Char('K'))) {
        // The minimum is kept in kilobytes: 8 becomes 64 in kilobit mode. With kilobytes, 3.5 is
        // raised to 8 and 12.7 is rounded to 13.
        const float minimum = m_kbit ? float(m_minimum * kKiloBitsPerKiloByte) : float(m_minimum);
        normal = QString::number(qMax(number.toFloat(), minimum), 'f', 0);
    } else {
        // Zeros go only while there is a point, so 100 stays 100. 2.50 becomes 2.5; 2.00 shrinks
        // to "2.", which then loses its point as well.
        while (normal.contains(QLatin1Char('.')) && normal.endsWith(QLatin1Char('0')))
            normal.chop(1);
        if (normal.endsWith(QLatin1Char('.')))
            normal.chop(1);
    }
    // Replacing an empty string would insert the new number around every character of the unit.
    if (!number.isEmpty())
        text.replace(number, normal);
    m_lineEdit->setText(text);
}

qint64 bwcompletermodel::parseBytes()
{
    if (!m_lineEdit)
        return 0;
    const QStringList pieces = m_lineEdit->text().split(QLatin1Char(' '));
    if (pieces.size() < 2)
        return 0;
    const bool mega = pieces.at(1).startsWith(QLatin1Char('M'));
    QString number = pieces.at(0);
    if (number.isEmpty())
        return 0;
    // QString::toFloat() reads only the point as decimal separator.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    // Single precision, as the entry has at most five significant digits.
    float value = number.toFloat();
    if (m_kbit)
        value *= 0.125f;
    // 512 Kbit/s is 512 * 0.125 * 1024 = 65536 bytes; 2,5 MB/s is 2.5 * 1048576 = 2621440.
    value *= mega ? 1024.0f * 1024.0f : 1024.0f;
    m_bytes = qint64(value);
    return m_bytes;
}

QString bwcompletermodel::prefixPattern(const QString &text)
{
    QString pattern;
    for (const QChar c : text) {
        pattern += QLatin1Char('(');
        pattern += c;
    }
    pattern += QStringLiteral(")?").repeated(text.size());
    return pattern;
}

QString bwcompletermodel::alternativePattern(const QString &a, const QString &b)
{
    // Equal lengths keep b.at() in range in the loop below, which checks only the length of a.
    if (a.size() != b.size())
        return QStringLiteral("ERROR");
    if (a == b)
        return prefixPattern(a);
    int shared = 0;
    while (shared < a.size() && a.at(shared) == b.at(shared))
        ++shared;
    QString pattern;
    for (int i = 0; i < shared; ++i) {
        pattern += QLatin1Char('(');
        pattern += a.at(i);
    }
    // The shared start is nested once and the two rests become alternatives inside it: AX and AY
    // give (A((X)?|(Y)?)?)?.
    pattern += QLatin1Char('(') + prefixPattern(a.mid(shared)) + QLatin1Char('|') + prefixPattern(b.mid(shared))
        + QStringLiteral(")?");
    pattern += QStringLiteral(")?").repeated(shared);
    return pattern;
}

void bwcompletermodel::settingsChanged(PNSettings *const settings)
{
    const bool kbit = settings ? settings->useBytes() : PNSettings::instance()->useBytes();
    if (kbit == m_kbit)
        return;
    m_kbit = kbit;
    setUnit(QStringLiteral("s"));
    // Rewritten from the stored bytes, as the text still has the old unit: 65536 turns from 64
    // KB/s into 512 Kbit/s.
    if (m_lineEdit && !m_lineEdit->text().isEmpty())
        setBytes(m_bytes);
}
