/* qv-webview-helper: the editor's web view, in a process of its own.

   The editor starts this program with one end of a socketpair on fd 3. The
   helper shows a WebKitWebView inside a GtkPlug, tells the editor the plug's
   X window id (the editor embeds it with XEmbed), serves juce:// requests by
   asking the editor for the file, and relays the page's events. It never
   parses JSON: page events go out as the page's own JSON text, and events for
   the page arrive as a finished script.

   While the plug is not viewable on the screen (its window or one of the
   host's windows above it unmapped) or WebKit counts the page hidden, the
   helper hides the web view, tells the page ("qvVisible") and the editor, so
   that nobody draws or pushes for a face nobody sees.

   Only juce://juce.backend/ pages are shown: every other navigation and every
   new window is refused, and responses carry a content policy that keeps the
   page from loading anything from the network. The helper ends when the
   editor closes its end of the socket, or when the editor's thread dies. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include "HelperLockdown.h"
#include "HelperProtocol.h"

#define QV_ROOT "juce://juce.backend/"
#define QV_HANDLER "qvBridge"
#define QV_VISIBILITY_HANDLER "qvPageVisibility"
/* How often the X server is asked whether the plug can be seen: often while
   it can (to stop drawing soon after a host hides it), seldom while it
   cannot; its becoming viewable again is told by a VisibilityNotify. */
#define QV_VISIBILITY_POLL_MS 100
#define QV_HIDDEN_POLL_MS 500

static int link_fd = QV_HELPER_FD;
static WebKitWebView* view = NULL;
static GHashTable* pending = NULL; /* request number -> WebKitURISchemeRequest */
static guint32 next_request = 1;
static GByteArray* inbox = NULL;
static GtkWidget* plug = NULL;
static gboolean plug_viewable = TRUE, page_visible = TRUE, visible = TRUE;

/* Clicks on links and submissions of forms whose address is not one of our
   pages do nothing; it runs before any script of the page, so its listeners
   come first. */
static const char* link_guard_script =
    "(function () {\n"
    "  var ours = function (address) { return typeof address === 'string' && address.indexOf('juce:') === 0; };\n"
    "  var refuseLink = function (e) {\n"
    "    var a = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;\n"
    "    if (a && !ours(a.href)) e.preventDefault();\n"
    "  };\n"
    "  window.addEventListener('click', refuseLink, true);\n"
    "  window.addEventListener('auxclick', refuseLink, true);\n"
    "  window.addEventListener('submit', function (e) {\n"
    "    if (e.target && !ours(e.target.action)) e.preventDefault();\n"
    "  }, true);\n"
    "})();\n";

/* The bridge the page sees as window.__JUCE__.backend. Listeners' errors are
   caught so that one failing listener never stops the stream. */
static const char* bridge_script =
    "(function () {\n"
    "  if (window.__JUCE__) return;\n"
    "  var handler = window.webkit.messageHandlers." QV_HANDLER ";\n"
    "  var listeners = new Map();\n"
    "  var backend = {\n"
    "    emitEvent: function (eventId, object) {\n"
    "      handler.postMessage(JSON.stringify({ eventId: String(eventId), payload: object }));\n"
    "    },\n"
    "    addEventListener: function (eventId, fn) {\n"
    "      if (!listeners.has(eventId)) listeners.set(eventId, new Set());\n"
    "      listeners.get(eventId).add(fn);\n"
    "      return [eventId, fn];\n"
    "    },\n"
    "    removeEventListener: function (token) {\n"
    "      var set = token && listeners.get(token[0]);\n"
    "      if (set) set.delete(token[1]);\n"
    "    },\n"
    "    __dispatch: function (eventId, object) {\n"
    "      var set = listeners.get(eventId);\n"
    "      if (!set) return;\n"
    "      Array.from(set).forEach(function (fn) { try { fn(object); } catch (e) {} });\n"
    "    }\n"
    "  };\n"
    "  Object.freeze(backend);\n"
    "  Object.defineProperty(window, '__JUCE__', {\n"
    "    value: Object.freeze({ backend: backend, initialisationData: {} }),\n"
    "    writable: false, configurable: false });\n"
    "  var seen = window.webkit.messageHandlers." QV_VISIBILITY_HANDLER ";\n"
    "  var tell = function () { seen.postMessage(document.visibilityState !== 'hidden'); };\n"
    "  document.addEventListener('visibilitychange', tell);\n"
    "  tell();\n"
    "})();\n";

/* Before the page's own style applies, the document is the face's colour. */
static const char* root_style = ":root { background-color: %s; }";

static const char* content_policy =
    "default-src juce: data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src juce: data: blob:";

static int send_all (const void* data, size_t size)
{
    const char* p = (const char*) data;
    while (size > 0)
    {
        ssize_t n = send (link_fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= (size_t) n;
    }
    return 0;
}

static void send_frame (uint32_t type, uint32_t id, int32_t arg,
                        const void* a, size_t lengthA, const void* b, size_t lengthB)
{
    QvFrameHeader h = { type, id, arg, (uint32_t) lengthA, (uint32_t) lengthB };
    if (send_all (&h, sizeof h) != 0
        || (lengthA > 0 && send_all (a, lengthA) != 0)
        || (lengthB > 0 && send_all (b, lengthB) != 0))
        exit (0); /* the editor is gone */
}

/* Shows or hides the web view and tells the page and the editor, when the
   face's visibility changed. Hiding the view is what makes WebKit stop its
   animation frames; the plug's own background (the face's colour) shows. */
static void update_visibility (void)
{
    gboolean now = plug_viewable && page_visible;
    if (plug_viewable != gtk_widget_get_visible (GTK_WIDGET (view)))
        gtk_widget_set_visible (GTK_WIDGET (view), plug_viewable);
    if (now == visible)
        return;
    visible = now;
    const char* script = now ? "window.__JUCE__&&window.__JUCE__.backend.__dispatch(\"qvVisible\",{\"visible\":true});"
                             : "window.__JUCE__&&window.__JUCE__.backend.__dispatch(\"qvVisible\",{\"visible\":false});";
    webkit_web_view_evaluate_javascript (view, script, -1, NULL, NULL, NULL, NULL, NULL);
    send_frame (qvVisibility, 0, now ? 1 : 0, NULL, 0, NULL, 0);
}

/* The X server's view: viewable means the plug and every window above it,
   the host's included, are mapped. Toolkits above us may not forward an
   unmap of their own windows, so ask the server. */
static guint poll_source = 0, poll_ms = 0;
static void schedule_visibility_poll (void);

static void check_plug_viewable (void)
{
    GdkWindow* window = gtk_widget_get_window (plug);
    gboolean viewable = FALSE;
    if (window != NULL && gtk_plug_get_embedded (GTK_PLUG (plug)))
    {
        GdkDisplay* display = gdk_window_get_display (window);
        XWindowAttributes attributes;
        gdk_x11_display_error_trap_push (display);
        if (XGetWindowAttributes (GDK_DISPLAY_XDISPLAY (display), GDK_WINDOW_XID (window), &attributes))
            viewable = attributes.map_state == IsViewable;
        gdk_x11_display_error_trap_pop_ignored (display);
    }
    plug_viewable = viewable;
    update_visibility();
    schedule_visibility_poll();
}

static gboolean on_visibility_poll (gpointer unused)
{
    poll_source = 0;
    check_plug_viewable();
    return G_SOURCE_REMOVE;
}

static void schedule_visibility_poll (void)
{
    const guint ms = plug_viewable ? QV_VISIBILITY_POLL_MS : QV_HIDDEN_POLL_MS;
    if (poll_source != 0 && poll_ms == ms)
        return;
    if (poll_source != 0)
        g_source_remove (poll_source);
    poll_ms = ms;
    poll_source = g_timeout_add (ms, on_visibility_poll, NULL);
}

static gboolean on_plug_visibility (GtkWidget* widget, GdkEvent* event, gpointer unused)
{
    check_plug_viewable();
    return FALSE;
}

static gboolean on_plug_mapping (GtkWidget* widget, GdkEvent* event, gpointer unused)
{
    check_plug_viewable();
    return FALSE;
}

static void on_embedded (GtkPlug* p, gpointer unused)
{
    check_plug_viewable();
}

static void on_page_visibility (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused)
{
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    page_visible = jsc_value_is_boolean (value) ? jsc_value_to_boolean (value) : TRUE;
    update_visibility();
}

static int is_ours (const char* uri)
{
    return uri != NULL && strncmp (uri, QV_ROOT, strlen (QV_ROOT)) == 0;
}

static void on_scheme_request (WebKitURISchemeRequest* request, gpointer unused)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    if (! is_ours (uri))
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const char* path = uri + strlen (QV_ROOT) - 1; /* keeps the leading "/" */
    guint32 id = next_request++;
    g_hash_table_insert (pending, GUINT_TO_POINTER (id), g_object_ref (request));
    send_frame (qvRequest, id, 0, path, strlen (path), NULL, 0);
}

static void finish_request (guint32 id, int status, const char* mime, size_t mimeLength,
                            const char* body, size_t bodyLength)
{
    WebKitURISchemeRequest* request = g_hash_table_lookup (pending, GUINT_TO_POINTER (id));
    if (request == NULL)
        return;
    g_hash_table_steal (pending, GUINT_TO_POINTER (id));

    if (status != 200)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
        return;
    }

    GBytes* bytes = g_bytes_new (body, bodyLength);
    GInputStream* stream = g_memory_input_stream_new_from_bytes (bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) bodyLength);
    char* type = g_strndup (mime, mimeLength);
    webkit_uri_scheme_response_set_content_type (response, type);
    webkit_uri_scheme_response_set_status (response, 200, "OK");

    SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Security-Policy", content_policy);
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers (response, headers); /* takes ownership */

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_free (type);
    g_object_unref (request);
}

static void on_script_message (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused)
{
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;
    GBytes* text = jsc_value_to_string_as_bytes (value);
    gsize size = 0;
    const void* data = g_bytes_get_data (text, &size);
    if (size > 0 && size <= QV_MAX_PAGE_MESSAGE)
        send_frame (qvEvent, 0, 0, data, size, NULL, 0);
    g_bytes_unref (text);
}

static gboolean on_decide_policy (WebKitWebView* v, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer unused)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        if (! is_ours (uri))
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
    }
    return FALSE;
}

static GtkWidget* on_create (WebKitWebView* v, WebKitNavigationAction* action, gpointer unused)
{
    return NULL; /* no new windows */
}

static gboolean on_context_menu (WebKitWebView* v, WebKitContextMenu* menu, GdkEvent* event,
                                 WebKitHitTestResult* hit, gpointer unused)
{
    return TRUE;
}

static void on_load_changed (WebKitWebView* v, WebKitLoadEvent event, gpointer unused)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    qv_report_sandbox_once();
    send_frame (qvLoaded, 0, 0, NULL, 0, NULL, 0);
    if (! visible) /* a page that loaded while hidden learns it now */
        webkit_web_view_evaluate_javascript (view, "window.__JUCE__&&window.__JUCE__.backend.__dispatch(\"qvVisible\",{\"visible\":false});",
                                             -1, NULL, NULL, NULL, NULL, NULL);
}

static void on_web_process_terminated (WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer unused)
{
    webkit_web_view_reload (v); /* the page comes back and says "ready" again */
}

static void handle_frame (const QvFrameHeader* h, const char* a, const char* b)
{
    switch (h->type)
    {
        case qvNavigate:
        {
            char* uri = g_strndup (a, h->lengthA);
            if (is_ours (uri))
                webkit_web_view_load_uri (view, uri);
            g_free (uri);
            break;
        }
        case qvEvaluate:
            webkit_web_view_evaluate_javascript (view, a, (gssize) h->lengthA, NULL, NULL, NULL, NULL, NULL);
            break;
        case qvResponse:
            finish_request (h->id, h->arg, a, h->lengthA, b, h->lengthB);
            break;
        case qvPing:
            send_frame (qvPong, h->id, 0, NULL, 0, NULL, 0);
            break;
        case qvQuit:
            gtk_main_quit(); /* main returns, and everything ends as it should */
            break;
        default:
            break;
    }
}

static gboolean on_link_readable (gint fd, GIOCondition condition, gpointer unused)
{
    char chunk[65536];
    for (;;)
    {
        ssize_t n = recv (fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
        {
            g_byte_array_append (inbox, (const guint8*) chunk, (guint) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        exit (0); /* end of stream or error: the editor is gone */
    }

    size_t offset = 0;
    while (inbox->len - offset >= sizeof (QvFrameHeader))
    {
        QvFrameHeader h;
        memcpy (&h, inbox->data + offset, sizeof h);
        uint64_t body = (uint64_t) h.lengthA + h.lengthB;
        if (body > QV_MAX_FRAME_TO_HELPER)
            exit (3); /* not a peer we understand */
        if (inbox->len - offset - sizeof h < body)
            break;
        /* Give text a terminating zero without copying: the frame is
           consumed before the buffer changes. */
        const char* a = (const char*) inbox->data + offset + sizeof h;
        const char* b = a + h.lengthA;
        char* textA = g_strndup (a, h.lengthA);
        handle_frame (&h, textA, b);
        g_free (textA);
        offset += sizeof h + (size_t) body;
    }
    if (offset > 0)
        g_byte_array_remove_range (inbox, 0, (guint) offset);
    return G_SOURCE_CONTINUE;
}

static const char* option (int argc, char** argv, const char* name)
{
    size_t n = strlen (name);
    for (int i = 1; i < argc; ++i)
        if (strncmp (argv[i], name, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return NULL;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QV_ASAN 1
#endif
#ifdef QV_ASAN
/* Whole allocation stacks: GTK's and WebKit's libraries keep no frame
   pointers, and the leak suppressions for them (fuzz/lsan.supp) must see
   past g_malloc to tell their allocations from ours. */
const char* __asan_default_options (void);
const char* __asan_default_options (void) { return "fast_unwind_on_malloc=0"; }
#endif

static int flag (int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp (argv[i], name) == 0)
            return 1;
    return 0;
}

int main (int argc, char** argv)
{
    /* End with the editor; if it is already gone, do not start. */
    pid_t parent = getppid();
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 0;
    signal (SIGPIPE, SIG_IGN);
    close_range (QV_HELPER_FD + 1, ~0u, 0);

    int flags = fcntl (link_fd, F_GETFD);
    if (flags < 0)
        return 2;
    fcntl (link_fd, F_SETFD, flags | FD_CLOEXEC); /* WebKit's own children get nothing */

    if (! gtk_init_check (&argc, &argv))
        return 2;

    /* The display is open: from here on nothing in this process, nor in
       what WebKit starts for it, can open an internet socket. */
    if (qv_forbid_internet_sockets() != 0)
        fprintf (stderr, "qv-webview-helper: the kernel refused the socket filter (%s); the page's network "
                         "requests still go nowhere\n", strerror (errno));

    const char* dataDir = option (argc, argv, "--data");
    const char* background = option (argc, argv, "--background");

    WebKitWebsiteDataManager* data = NULL;
    if (dataDir != NULL && dataDir[0] != '\0')
    {
        char* cacheDir = g_build_filename (dataDir, "cache", NULL);
        data = webkit_website_data_manager_new ("base-data-directory", dataDir,
                                                "base-cache-directory", cacheDir, NULL);
        g_free (cacheDir);
    }
    else
    {
        data = webkit_website_data_manager_new_ephemeral();
    }

    qv_close_network (data);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager (data);
    qv_enable_sandbox (context, dataDir);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, "juce", on_scheme_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::" QV_HANDLER, G_CALLBACK (on_script_message), NULL);
    webkit_user_content_manager_register_script_message_handler (content, QV_HANDLER);
    g_signal_connect (content, "script-message-received::" QV_VISIBILITY_HANDLER, G_CALLBACK (on_page_visibility), NULL);
    webkit_user_content_manager_register_script_message_handler (content, QV_VISIBILITY_HANDLER);
    {
        /* Links and forms that lead off our pages are refused in the page,
           before WebKit's navigation starts (it connects to a clicked link's
           server while it still asks whether to follow it). */
        const char* allow[] = { "juce://*/*", NULL };
        WebKitUserScript* script = webkit_user_script_new (link_guard_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, NULL);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }
    if (! flag (argc, argv, "--no-bridge"))
    {
        const char* allow[] = { "juce://*/*", NULL };
        WebKitUserScript* script = webkit_user_script_new (bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, NULL);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                          "web-context", context,
                                          "user-content-manager", content,
                                          NULL));
    WebKitSettings* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS /* ignored by newer WebKits; older ones look up the names of links */
    webkit_settings_set_enable_dns_prefetching (settings, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    /* The face is a few small 2D canvases: painted by WebKit itself it costs a
       few % of a core; composited through GL it costs many times that where
       the GL is software (no GPU, remote desktops, VMs), even at rest.
       QV_WEBVIEW_ACCELERATION=default keeps WebKit's own choice. */
    const char* acceleration = g_getenv ("QV_WEBVIEW_ACCELERATION");
    if (acceleration == NULL || strcmp (acceleration, "default") != 0)
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GdkRGBA colour = { 5.0 / 255.0, 5.0 / 255.0, 6.0 / 255.0, 1.0 };
    if (background != NULL)
        gdk_rgba_parse (&colour, background);
    webkit_web_view_set_background_color (view, &colour);
    char* colourText = gdk_rgba_to_string (&colour);
    {
        const char* allow[] = { "juce://*/*", NULL };
        char* css = g_strdup_printf (root_style, colourText);
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new (css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_STYLE_LEVEL_USER, allow, NULL);
        webkit_user_content_manager_add_style_sheet (content, sheet);
        webkit_user_style_sheet_unref (sheet);
        g_free (css);
    }

    g_signal_connect (view, "decide-policy", G_CALLBACK (on_decide_policy), NULL);
    g_signal_connect (view, "create", G_CALLBACK (on_create), NULL);
    g_signal_connect (view, "context-menu", G_CALLBACK (on_context_menu), NULL);
    g_signal_connect (view, "load-changed", G_CALLBACK (on_load_changed), NULL);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (on_web_process_terminated), NULL);

    pending = g_hash_table_new (g_direct_hash, g_direct_equal);
    inbox = g_byte_array_new();
    g_unix_fd_add (link_fd, G_IO_IN | G_IO_HUP | G_IO_ERR, on_link_readable, NULL);

    /* The plug is the face's colour from its first frame: GTK's own window
       colour would show until WebKit paints. The X window's background is
       what the server fills before GTK draws anything at all. */
    plug = gtk_plug_new (0);
    {
        GtkCssProvider* provider = gtk_css_provider_new();
        char* css = g_strdup_printf ("window, plug { background-color: %s; }", colourText);
        gtk_css_provider_load_from_data (provider, css, -1, NULL);
        gtk_style_context_add_provider (gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (provider),
                                        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref (provider);
        g_free (css);
    }
    g_free (colourText);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    g_signal_connect (plug, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    gtk_widget_add_events (plug, GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect (plug, "map-event", G_CALLBACK (on_plug_mapping), NULL);
    g_signal_connect (plug, "unmap-event", G_CALLBACK (on_plug_mapping), NULL);
    g_signal_connect (plug, "visibility-notify-event", G_CALLBACK (on_plug_visibility), NULL);
    g_signal_connect (plug, "embedded", G_CALLBACK (on_embedded), NULL);
    gtk_widget_realize (plug);
    {
        GdkWindow* window = gtk_widget_get_window (plug);
        XSetWindowBackground (GDK_WINDOW_XDISPLAY (window), GDK_WINDOW_XID (window),
                              ((unsigned long) (colour.red * 255.0 + 0.5) << 16)
                                  | ((unsigned long) (colour.green * 255.0 + 0.5) << 8)
                                  | (unsigned long) (colour.blue * 255.0 + 0.5));
    }
    gtk_widget_show_all (plug);
    schedule_visibility_poll();

    send_frame (qvHello, (uint32_t) gtk_plug_get_id (GTK_PLUG (plug)), 0, NULL, 0, NULL, 0);
    gtk_main();
    return 0;
}
