/*
 * Maps each result kind to a fixed, untranslated English text, with one common fallback for
 * everything else.
 */
#include "uploaderrorkind.h"

QString uploadErrorName(Pn::UploadError error)
{
    switch (error) {
    case Pn::AccountLocked:
        return QStringLiteral("Account locked");
    case Pn::AuthError:
        return QStringLiteral("Auth error");
    case Pn::NoError:
        return QStringLiteral("No Error");
    case Pn::CapacityError:
        return QStringLiteral("Capacity Error");
    case Pn::OtherError:
        return QStringLiteral("Other Error");
    case Pn::ExcludedError:
        return QStringLiteral("Excluded Error");
    case Pn::MissingFileError:
        return QStringLiteral("Missing file Error");
    case Pn::LockedFileError:
        return QStringLiteral("Locked file Error");
    case Pn::MountpointDeletedError:
        return QStringLiteral("Mountpoint deleted Error");
    case Pn::PausedError:
        return QStringLiteral("Paused Error");
    case Pn::Quitting:
        return QStringLiteral("Quitting");
    case Pn::ScheduleChangeError:
        return QStringLiteral("Schedule change Error");
    // Leaves the switch for the fallback below, which also serves numbers outside the enumeration,
    // such as 99 cast to the type. There is no default label, so a compiler that checks switches
    // over enumerations can report an enumerator added without a text.
    case Pn::InvalidError:
        break;
    case Pn::FakedError:
        return QStringLiteral("Faked Error");
    case Pn::UnreadableNameError:
        return QStringLiteral("The name is not valid UTF-8, the file is not backed up");
    }
    return QStringLiteral("Invalid Error");
}
