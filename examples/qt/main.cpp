// One running instance of a plain Qt Widgets program, on the guard.
//
// The guard decides before QApplication is made: a later start forwards
// its arguments and ends without opening a display. The first instance
// lists its own arguments; each later start's replace them, and the window
// comes to the front with the activation that start's launcher gave it
// (uniqueinstance::Present).
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "guard/guard.h"
#include "guard/qt.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
  // Set once the window is there; requests reach the handler only from
  // the Qt loop, which runs after that.
  MainWindow* window = nullptr;
  uniqueinstance::Guard guard("io.github.uniqueinstance.qt-example", [&window](const uniqueinstance::Request& request) {
    window->List(request.arguments);
    uniqueinstance::Present(*window, request);
    return uniqueinstance::Reply{0, "listed " + std::to_string(request.arguments.size())};
  });
  // Before QApplication takes Qt's own options (-style, say) out of argv:
  // the arguments are forwarded as the start had them.
  const uniqueinstance::Request thisStart = uniqueinstance::ThisStart(argc, argv);
  const uniqueinstance::StartResult start = guard.Start(thisStart);
  if (start.outcome == uniqueinstance::Outcome::Delivered) return start.reply.status;
  if (start.outcome != uniqueinstance::Outcome::First) {
    std::cerr << start.error << std::endl;
    return EXIT_FAILURE;
  }

  QApplication app(argc, argv);
  MainWindow main;
  window = &main;
  main.List(thisStart.arguments);
  main.show();
  uniqueinstance::QtServer server(guard);
  return app.exec();
}
