// One shared copy of each text that recurs from event to event of a connection (user,
// actor, device, operation): a burst of a hundred thousand events names the same few, and
// each record would otherwise keep copies of its own.
#pragma once

#include <QString>
#include <QStringView>
#include <QVector>

namespace PNote {

class TextPool
{
public:
    // A connection sees a handful of these texts; a server that sends ever new ones gets
    // its texts all the same, the pool starting over once it holds this many.
    static constexpr int kMaxTexts = 64;

    // The pool's copy of `text` (the null text for an empty one).
    QString text(QStringView text)
    {
        if (text.isEmpty())
            return QString();
        for (const QString &known : qAsConst(m_texts)) {
            if (known.size() == text.size() && QStringView(known) == text)
                return known;
        }
        if (m_texts.size() >= kMaxTexts)
            m_texts.clear();
        m_texts.append(text.toString());
        return m_texts.constLast();
    }

    int size() const { return m_texts.size(); }

private:
    QVector<QString> m_texts;
};

}
