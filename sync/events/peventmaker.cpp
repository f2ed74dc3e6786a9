#include "peventmaker.h"

#include "pabstractevent.h"
#include "plocalmoveevent.h"
#include "puploadevent.h"

namespace PSync {

PEventMaker::~PEventMaker() = default;

PUploadEvent *PEventMaker::upload(const QFileInfo &file) const
{
    return new PUploadEvent(file);
}

PUploadEvent *PEventMaker::upload(bool fromBlockIndex) const
{
    return new PUploadEvent(fromBlockIndex);
}

PLocalMoveEvent *PEventMaker::localMove(const QString &source, const QString &target, bool isFolder) const
{
    return new PLocalMoveEvent(source, target, isFolder);
}

std::shared_ptr<const PEventMaker> defaultEventMaker()
{
    static const std::shared_ptr<const PEventMaker> maker = std::make_shared<const PEventMaker>();
    return maker;
}

const PEventMaker &eventMaker()
{
    const std::shared_ptr<const PEventMaker> &maker = eventContext()->maker;
    return maker ? *maker : *defaultEventMaker();
}

}
