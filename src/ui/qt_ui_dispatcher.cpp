/*
 * Implements IUiDispatcher with queued meta-calls on this object, so the functions run on the
 * thread it lives on. Post returns at once, Send waits for the call, and DiscardPending drops
 * queued calls not yet run.
 */
#include "ui/qt_ui_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>

namespace fw {

QtUiDispatcher::QtUiDispatcher(QObject* parent) : QObject(parent) {}

void QtUiDispatcher::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void QtUiDispatcher::Send(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::BlockingQueuedConnection);
}

void QtUiDispatcher::DiscardPending() { QCoreApplication::removePostedEvents(this, QEvent::MetaCall); }

}  // namespace fw
