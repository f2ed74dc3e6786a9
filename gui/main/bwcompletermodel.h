// The model behind a bandwidth entry: the two unit texts offered for the number being typed
// (larger unit first), the validator's pattern, and the conversions between the entry text
// and bytes per second. It follows the settings' choice of units: useBytes true means
// kilobits (Kbit/s, Mbit/s), false kilobytes (KB/s, MB/s); the key's name is kept for the
// stored settings' sake.
//
// Owned by its BandwidthLineEdit (made without parent); works on that widget's entry field,
// which it does not own. GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>

class PNSettings;
class QLineEdit;

class bwcompletermodel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The smallest rate a K entry may ask for, in KB/s (64 Kbit/s in kilobit mode).
    static constexpr int kMinimumKiloBytes = 8;

    explicit bwcompletermodel(QObject *parent = nullptr);

    void setLineEdit(QLineEdit *lineEdit) { m_lineEdit = lineEdit; }
    QLineEdit *lineEdit() const { return m_lineEdit; }
    bool usesKiloBits() const { return m_kbit; }
    qint64 bytes() const { return m_bytes; }
    QStringList units() const { return m_rows; }
    QString pattern() const { return m_pattern; }

    // Always the two units.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // "<number typed> <unit of the row>" for the display role of column 0.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Rebuilds the unit texts ("Mbit/<suffix>", "Kbit/<suffix>" or "MB/<suffix>", "KB/<suffix>")
    // and the pattern, then emits regexpChanged().
    void setUnit(const QString &suffix);
    // Stores the rate and writes it into the entry in the current units, normalised.
    void setBytes(qint64 bytes);
    // A K value is raised to the minimum and loses its decimals; any other number loses its
    // trailing zeros after the separator.
    void normalizeText();
    // The entry as bytes per second; 0 without a unit or a number.
    qint64 parseBytes();

    // The names the main window's form knows them by.
    void rebuildUnits(const QString &suffix) { setUnit(suffix); }
    void setRate(qint64 bytes) { setBytes(bytes); }
    void normaliseText() { normalizeText(); }

    // "(c1(c2(...)?)?)?": the pattern of any prefix of the text, the empty one included.
    static QString prefixPattern(const QString &text);
    // Any prefix of one of two texts of the same length; "ERROR" when the lengths differ.
    static QString alternativePattern(const QString &a, const QString &b);

signals:
    void regexpChanged(const QString &pattern);

public slots:
    // A change of the unit setting rebuilds the units and the pattern and rewrites a filled
    // entry in the other units; an empty entry stays empty, other settings change nothing.
    void settingsChanged(PNSettings *const settings);

private:
    bool m_kbit = false;
    qint64 m_bytes = 0;
    QString m_suffix;
    QStringList m_rows;
    QString m_pattern;
    QPointer<QLineEdit> m_lineEdit;
    int m_minimum = kMinimumKiloBytes;
};
