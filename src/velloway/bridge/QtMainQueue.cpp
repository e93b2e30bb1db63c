#include "bridge/QtMainQueue.h"

#include <QCoreApplication>

namespace velloway {

QtMainQueue::QtMainQueue() {
    context_.moveToThread(QCoreApplication::instance()->thread());
}

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

} // namespace velloway
