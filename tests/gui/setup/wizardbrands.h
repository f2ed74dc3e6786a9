#pragma once

// What the wizards' tests put in place of this build's choices: a brand that offers the
// tour, and the program's real modal boxes with a scripted folder chooser (for pictures of
// the boxes).

#include "dialogs.h"
#include "wl_tovena.h"

#include <QStringList>

// This build's brand with its tour offered.
class TouringBrand : public wl_tovena
{
public:
    bool skipSetupTour() const override { return false; }
};

class RealBoxes : public Pelto::MessageBoxDialogs
{
public:
    QString chooseFolder(const Pelto::FolderRequest &) override
    {
        ++asked;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QStringList answers;
    int asked = 0;
};
