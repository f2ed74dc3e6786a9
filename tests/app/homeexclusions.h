// The test's home may lie in a folder the program's first run excludes from backup (a build
// below /tmp): the rules that cover it are dropped, so that its folders back up as a user's
// home would.
#pragma once

#include "pexcludelist.h"
#include "pndao.h"
#include "systemutils.h"

#include <QString>

inline bool dropExclusionsCovering(const QString &home)
{
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        if (rule.type == QLatin1String("path") && isAtOrBelowPath(rule.string, home)) {
            if (!PNDAO::deleteExcludeByPath(rule.string))
                return false;
            PExcludeList::instance()->removeExclusion(rule.string);
        }
    }
    return true;
}
