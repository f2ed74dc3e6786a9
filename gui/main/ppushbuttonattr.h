// The button of the remote file table's share column: "Share" for a file without a public
// link, "Unshare" for a shared one, fixed when it is made; the text follows a change of the
// program's language. GUI thread only.
#pragma once

#include <QPushButton>

class PPushButtonAttr : public QPushButton
{
    Q_OBJECT

public:
    PPushButtonAttr(bool shared, QWidget *parent = nullptr);

    bool isShared() const { return m_shared; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setLabel();

    bool m_shared;
};
