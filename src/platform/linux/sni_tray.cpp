// The tray on Linux desktops: our own StatusNotifierItem on the session bus (its Activate is the
// left click) with the menu exported by libdbusmenu, registered with the StatusNotifierWatcher
// whenever one is present.
#include <cstdio>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "platform/tray.h"

namespace hinto::platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves both as the bus name to watch and as the interface name of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus answers for what is declared here, so a property added to this text also needs a value of
// the same type from on_get_property.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/><signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// argb holds width * height * 4 bytes, rows from the top with no padding between them.
struct Pixmap {
  int width = 0, height = 0;
  std::vector<guint8> argb;  // ARGB32, network byte order, as the item protocol wants
};

// Returns false for data that does not load or is not 8 bits per sample; out is filled only on
// success.
bool decode_png(const std::string& png, Pixmap& out) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Close comes first in the expression so that it runs even after a failed write; a loader must
  // be closed before its last reference goes.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const guint8* px = gdk_pixbuf_read_pixels(pb);
    out.width = w;
    out.height = h;
    // The cast makes the product size_t from the first factor on, so a large image does not
    // overflow int.
    out.argb.resize(static_cast<size_t>(w) * h * 4);
    guint8* o = out.argb.data();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows may be padded, so the offset uses the stride: with 3 channels, width 3 and stride
        // 12, pixel x=1, y=2 starts at 2*12 + 1*3 = 27. Without an alpha channel there is no p[3],
        // and the pixel is written as opaque: red 255,0,0 becomes 255,255,0,0.
        const guint8* p = px + y * stride + x * n;
        *o++ = alpha ? p[3] : 255;
        *o++ = p[0];
        *o++ = p[1];
        *o++ = p[2];
      }
  } else {
    ok = false;
  }
  // The pixbuf belongs to the loader, so this must stay after the pixel copy.
  g_object_unref(loader);
  return ok;
}

// The bytes are copied into the variant, so the list may go afterwards. The result is a floating
// reference that the consumer takes over; an empty list still gives a correctly typed empty array.
GVariant* pixmaps_variant(const std::vector<Pixmap>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& p : list) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

// With no children to infer it from, the element type has to be named.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Owns everything the tray puts on the bus: the item object, the menu server and the watch for a
// watcher. GLib callbacks carry a raw pointer to this object, so it must stay at one address until
// the destructor has detached them. Hosts pull the look through on_get_property; clicks come back
// through on_method and the menu items' signal.
class SniTray final : public Tray {
 public:
  SniTray(TrayLook look, TrayHandlers handlers, std::vector<Pixmap> icons)
      : look_(std::move(look)), handlers_(std::move(handlers)), icons_(std::move(icons)) {}

  // Undoes start in an order that stops callbacks first: the name watch, then a pending
  // registration call, then the exported object. The connection goes last because the earlier
  // steps use it. Each step tests its field, so a start that failed halfway is cleaned up too.
  ~SniTray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (cancel_) {
      g_cancellable_cancel(cancel_);
      g_object_unref(cancel_);
    }
    if (conn_ && object_id_) g_dbus_connection_unregister_object(conn_, object_id_);
    if (menu_server_) g_object_unref(menu_server_);
    if (conn_) g_object_unref(conn_);
  }

  // Exports the item and fills the menu before watching for the watcher, because a host may read
  // both as soon as registration arrives. A missing session bus counts as success with nothing
  // exported; later failures return an error and leave the cleanup to the destructor.
  Status start() {
    GError* e = nullptr;
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!conn_) {
      // A desktop without a session bus has no tray either; the program runs on without one.
      std::fprintf(stderr, "hinto: no tray icon: %s\n", e ? e->message : "no session bus");
      g_clear_error(&e);
      return ok_status();
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, &e);
    if (!info) return fail(e);
    static const GDBusInterfaceVTable vtable = {&SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
    // Registration keeps its own reference to the interface description, so the parsed node can be
    // released right after. An id of 0 means failure.
    object_id_ = g_dbus_connection_register_object(conn_, kItemPath, info->interfaces[0], &vtable, this, nullptr, &e);
    g_dbus_node_info_unref(info);
    if (!object_id_) return fail(e);

    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const TrayMenuItem& m : look_.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      // An entry with an empty id becomes a separator, without label or signal, so its label is
      // ignored.
      if (m.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, m.label.c_str());
        // The item carries its own copy of the id, freed with it, and the signal handler reads the
        // id back from there to tell which entry was chosen.
        g_object_set_data_full(G_OBJECT(item), "hinto-id", g_strdup(m.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* it, guint, gpointer self) {
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "hinto-id"));
                           if (id) static_cast<SniTray*>(self)->handlers_.chosen(id);
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(root, item);
      // The parent took its own reference on append, so ours is dropped; the root is treated the
      // same way below.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);

    // Must exist before the watch starts, since on_watcher_appeared passes it to the registration
    // call.
    cancel_ = g_cancellable_new();
    // Called at once when a watcher runs, and again each time one (re)starts.
    watch_id_ = g_bus_watch_name_on_connection(conn_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &SniTray::on_watcher_appeared, &SniTray::on_watcher_vanished, this,
                                               nullptr);
    return ok_status();
  }

 private:
  // Takes over e and frees it, after copying the message; null is accepted.
  Status fail(GError* e) {
    std::string why = e ? e->message : "unknown D-Bus error";
    g_clear_error(&e);
    return err("tray icon: " + why);
  }

  // Registers by the connection's unique bus name, which leaves the watcher to look for the item
  // at its standard path. The call is asynchronous, so a slow watcher does not hold up the main
  // loop.
  static void on_watcher_appeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    self->watcher_seen_ = true;
    g_dbus_connection_call(conn, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(conn)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, self->cancel_,
                           +[](GObject* src, GAsyncResult* res, gpointer) {
                             GError* e = nullptr;
                             GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                             if (r) g_variant_unref(r);
                             // Cancellation comes from the destructor and is not worth a message.
                             // This callback gets no pointer to the tray, since it can run after
                             // the tray is gone.
                             if (e && !g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                               std::fprintf(stderr, "hinto: tray icon not registered: %s\n", e->message);
                             g_clear_error(&e);
                           },
                           nullptr);
  }

  // Also called right after start when no watcher is running. Once one has been seen, a later
  // disappearance is taken for a restart and stays silent.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    // Said once: a watcher that starts later gets the icon without any retry of ours.
    if (self->watcher_seen_ || self->said_missing_) return;
    self->said_missing_ = true;
    std::fprintf(stderr, "hinto: no StatusNotifierWatcher on the session bus; the tray icon appears when one starts\n");
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    // The empty reply is sent before the handler runs, so the caller does not wait for it. This
    // call also consumes inv, so every method must pass here exactly once.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Only the primary click acts; the menu comes from the Menu property, the rest is ignored.
    if (g_strcmp0(method, "Activate") == 0 && self->handlers_.activate) self->handlers_.activate();
  }

  // Answers from look_ and icons_, which stay as constructed; that is why none of the declared
  // change signals is emitted.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(self->look_.id.c_str());
    if (n == "Title") return g_variant_new_string(self->look_.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps_variant(self->icons_);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant(self->icons_), self->look_.tooltip.c_str(), "");
    // False tells the host that a left click should call Activate rather than open the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Must be the path given to dbusmenu_server_new, or the host finds no menu.
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // Fits only because each property that gets here is declared as a string; one of another type
    // needs its own branch above.
    return g_variant_new_string("");  // the remaining names and paths are empty
  }

  TrayLook look_;
  TrayHandlers handlers_;
  std::vector<Pixmap> icons_;
  GDBusConnection* conn_ = nullptr;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  GCancellable* cancel_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  bool watcher_seen_ = false;
  bool said_missing_ = false;
};

}  // namespace

// Icons that fail to decode are dropped: with one bad PNG out of three, two sizes are offered.
// Only when none is left does this fail. A tray is also returned when there is no session bus; it
// just shows nothing.
Result<std::unique_ptr<Tray>> make_tray(TrayLook look, TrayHandlers handlers) {
  std::vector<Pixmap> icons;
  for (const std::string& png : look.icon_pngs) {
    Pixmap p;
    if (decode_png(png, p)) icons.push_back(std::move(p));
  }
  if (icons.empty()) return err("tray icon: the application icon cannot be decoded");
  auto tray = std::make_unique<SniTray>(std::move(look), std::move(handlers), std::move(icons));
  HINTO_CHECK(tray->start());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace hinto::platform
