// One running instance of a plain GTK window (no GtkApplication), on the
// guard. Builds with GTK 3 or GTK 4.
//
// The guard decides before gtk_init: a later start forwards its arguments
// and ends without opening a display. The first instance lists its own
// arguments; each later start's replace them, and the window comes to the
// front with the activation that start's launcher gave it
// (uniqueinstance::Present, guard/gtk.h). It prints what its list shows
// after each change ("listing <count>", then "item: <text>" per entry),
// read back from the list, so that a script can follow the window.
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "guard/gtk.h"
#include "guard/guard.h"

namespace {

struct ListWindow {
  GtkWindow* window = nullptr;
  GtkListBox* list = nullptr;
};

void List(ListWindow& view, const std::vector<std::string>& arguments) {
#if GTK_MAJOR_VERSION >= 4
  while (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(view.list))) gtk_list_box_remove(view.list, row);
  for (const std::string& argument : arguments) gtk_list_box_append(view.list, gtk_label_new(argument.c_str()));
#else
  GList* rows = gtk_container_get_children(GTK_CONTAINER(view.list));
  for (GList* row = rows; row; row = row->next) gtk_widget_destroy(GTK_WIDGET(row->data));
  g_list_free(rows);
  for (const std::string& argument : arguments) {
    GtkWidget* label = gtk_label_new(argument.c_str());
    gtk_widget_show(label);
    gtk_container_add(GTK_CONTAINER(view.list), label);
  }
#endif
  std::vector<std::string> shown;
  for (int index = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(view.list, index); ++index) {
#if GTK_MAJOR_VERSION >= 4
    GtkWidget* label = gtk_list_box_row_get_child(row);
#else
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(row));
#endif
    shown.push_back(gtk_label_get_text(GTK_LABEL(label)));
  }
  std::cout << "listing " << shown.size() << '\n';
  for (const std::string& text : shown) std::cout << "item: " << text << '\n';
  std::cout << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  // Set once the window is there; requests reach the handler only from
  // GTK's loop, which runs after that.
  ListWindow view;
  uniqueinstance::Guard guard("io.github.uniqueinstance.gtk-example", [&view](const uniqueinstance::Request& request) {
    List(view, request.arguments);
    uniqueinstance::Present(view.window, request);
    return uniqueinstance::Reply{0, "listed " + std::to_string(request.arguments.size())};
  });
  // Before gtk_init takes GTK's own options out of argv: the arguments are
  // forwarded as the start had them.
  const uniqueinstance::Request thisStart = uniqueinstance::gtk::ThisStart(argc, argv);
  const uniqueinstance::StartResult start = guard.Start(thisStart);
  if (start.outcome == uniqueinstance::Outcome::Delivered) return start.reply.status;
  if (start.outcome != uniqueinstance::Outcome::First) {
    std::cerr << start.error << std::endl;
    return EXIT_FAILURE;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
#if GTK_MAJOR_VERSION >= 4
  gtk_init();
  view.window = GTK_WINDOW(gtk_window_new());
  view.list = GTK_LIST_BOX(gtk_list_box_new());
  gtk_window_set_child(view.window, GTK_WIDGET(view.list));
  g_signal_connect(view.window, "close-request", G_CALLBACK(+[](GtkWindow*, GMainLoop* loop) -> gboolean {
                     g_main_loop_quit(loop);
                     return FALSE;
                   }),
                   loop);
#else
  gtk_init(&argc, &argv);
  view.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  view.list = GTK_LIST_BOX(gtk_list_box_new());
  gtk_container_add(GTK_CONTAINER(view.window), GTK_WIDGET(view.list));
  g_signal_connect(view.window, "destroy", G_CALLBACK(+[](GtkWidget*, GMainLoop* loop) { g_main_loop_quit(loop); }),
                   loop);
#endif
  gtk_window_set_title(view.window, "GTK example");
  gtk_window_set_default_size(view.window, 320, 240);
  List(view, thisStart.arguments);
#if GTK_MAJOR_VERSION >= 4
  gtk_widget_show(GTK_WIDGET(view.window));
#else
  gtk_widget_show_all(GTK_WIDGET(view.window));
#endif
  const guint source = uniqueinstance::glib::Attach(guard);
  g_main_loop_run(loop);
  if (source) g_source_remove(source);
  g_main_loop_unref(loop);
  return EXIT_SUCCESS;
}
