#include "ui/qt_ui_event_loop_pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(QtUiEventLoopPump, RunsQueuedCallsAndDueTimersAndReturns) {
  int argc = 1;
  char name[] = "qt_ui_event_loop_pump_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QObject receiver;

  int queued = 0;
  int timers = 0;
  QMetaObject::invokeMethod(&receiver, [&] { ++queued; }, Qt::QueuedConnection);
  QTimer::singleShot(0, &receiver, [&] { ++timers; });
  EXPECT_EQ(queued, 0) << "nothing runs before the pump";

  ui::QtUiEventLoopPump pump;
  session::IUiEventLoopPump& asInterface = pump;
  asInterface.pumpEvents();
  EXPECT_EQ(queued, 1);
  // A zero timer is due at once but may need the next pass to be dispatched.
  if (timers == 0) asInterface.pumpEvents();
  EXPECT_EQ(timers, 1);

  // With nothing pending it returns instead of waiting for events.
  asInterface.pumpEvents();
  EXPECT_EQ(queued, 1);
}

} // namespace
