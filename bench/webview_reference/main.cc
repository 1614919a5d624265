// webview-reference: the smallest WebKitGTK window that shows a page, for
// comparison with vesk-launcher. Prints "reference: first paint after N ms"
// on standard error once the page has been painted, then keeps running until
// it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {
const auto kStart = std::chrono::steady_clock::now();
const char* kPage =
    "<!doctype html><html><body style='background:#0d1117;color:#e6edf6'><p>Hello</p><script>"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>window.webkit.messageHandlers.ref.postMessage('p')));"
    "</script></body></html>";
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 860, 560);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ref",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - kStart)
                                   .count();
                     std::fprintf(stderr, "reference: first paint after %lld ms\n", static_cast<long long>(ms));
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ref");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
