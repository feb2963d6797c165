/*
 * Lets Qt handle its pending events, while user input stays queued.
 */
#include "ui/qt_ui_event_loop_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ui {

void QtUiEventLoopPump::pumpEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

} // namespace ui
