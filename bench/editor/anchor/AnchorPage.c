/* The benchmark's anchor: a bare WebKitGTK 4.1 window (no plug-in, no
   bridge, no helper of ours) showing anchor.html at the face's size, with
   hardware acceleration NEVER as the editor's helper asks. The page animates
   what the face animates while sound plays, at the same rates: what any
   page costs WebKit for that picture. Never shipped.

     anchor-page PAGE.html [SECONDS]                                       */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdlib.h>

static gboolean quit (gpointer data)
{
    (void) data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        g_printerr ("usage: anchor-page PAGE.html [SECONDS]\n");
        return 2;
    }
    gtk_init (&argc, &argv);
    GtkWidget* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "Anchor page");
    gtk_window_set_default_size (GTK_WINDOW (window), 900, 560);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);

    WebKitWebView* view = WEBKIT_WEB_VIEW (webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));

    GFile* file = g_file_new_for_commandline_arg (argv[1]);
    gchar* uri = g_file_get_uri (file);
    webkit_web_view_load_uri (view, uri);
    g_free (uri);
    g_object_unref (file);

    gtk_widget_show_all (window);
    if (argc > 2)
        g_timeout_add ((guint) (atof (argv[2]) * 1000.0), quit, NULL);
    gtk_main();
    return 0;
}
