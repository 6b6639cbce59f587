/*
 * Runs Qt's event processing without waiting, user input included.
 */
#include "event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

void PumpEvents() {
    if (!QCoreApplication::instance()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
