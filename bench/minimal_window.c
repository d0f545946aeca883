// The floor that start-up is measured against: one window of the application's size holding one web
// view that shows one heading loaded from a string. With a URI argument it shows that page instead,
// which tells the page's own cost apart from the shell's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal window");
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 880);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 1) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<h1>Stillreel</h1>", NULL);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
