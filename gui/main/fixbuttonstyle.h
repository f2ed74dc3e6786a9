// The style of the page buttons' pictures: Fusion as it is, whatever style the application
// runs with, so that a desktop theme draws no frame or focus mark around them. Each tool
// button gets an instance of its own (a style sheet on it wraps the style it was given).
#pragma once

#include <QProxyStyle>

class fixButtonStyle : public QProxyStyle
{
    Q_OBJECT

public:
    fixButtonStyle();
};
