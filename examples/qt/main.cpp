// One running instance of a plain Qt Widgets program, on the guard.
//
// The guard decides before QApplication is made: a later start forwards
// its arguments and ends without opening a display. One handler lists
// every start's arguments, the first instance's own too; for each later
// start the window comes to the front with the activation that start's
// launcher gave it (uniqueinstance::Present).
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "guard/guard.h"
#include "guard/qt.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
  // The handler comes once the window is there; this start's own request
  // goes to it first.
  uniqueinstance::Options options;
  options.handleThisStart = true;
  uniqueinstance::Guard guard("io.github.uniqueinstance.qt-example", options);
  // Before QApplication takes Qt's own options (-style, say) out of argv:
  // the arguments are forwarded as the start had them.
  const uniqueinstance::StartResult start = guard.Start(uniqueinstance::ThisStart(argc, argv));
  if (start.outcome == uniqueinstance::Outcome::Delivered) return start.reply.status;
  if (start.outcome != uniqueinstance::Outcome::First) {
    std::cerr << start.error << std::endl;
    return EXIT_FAILURE;
  }

  QApplication app(argc, argv);
  MainWindow window;
  // Lists this start's arguments now; Present leaves the window, hidden
  // still, as it is. It shows with the activation of this start's own
  // launcher, which Qt takes from the environment.
  guard.SetHandler([&window](const uniqueinstance::Request& request) {
    window.List(request.arguments);
    uniqueinstance::Present(window, request);
    return uniqueinstance::Reply{0, "listed " + std::to_string(request.arguments.size())};
  });
  window.show();
  uniqueinstance::QtServer server(guard);
  return app.exec();
}
