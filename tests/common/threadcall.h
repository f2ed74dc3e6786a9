// Runs a function on the thread of an object that lives on another thread, and waits for it:
// how a test reads or drives a component there without racing it. The object's thread must
// be running and must not be the caller's.
#pragma once

#include <QObject>

#include <type_traits>

template <typename F>
auto callOnThreadOf(QObject *object, F function) -> decltype(function())
{
    using Result = decltype(function());
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(object, function, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(object, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}
