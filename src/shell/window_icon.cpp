// The product's icon at its sizes up to 128 px, compiled in from
// data/icons, set on the window (_NET_WM_ICON on X11) so that the window
// list, the task switcher and the title bar show it without an installed
// icon theme. GDK leaves larger sizes out of the X11 property anyway.
#include <gtk/gtk.h>

#include <cstddef>
#include <span>

#include "shell/window_icon.h"

#define ZORVANE_ICON(size)                                                                     \
  __asm__(".section .rodata\n.balign 16\nzorvane_icon_" #size ":\n.incbin \"" ZORVANE_ICON_DIR \
          "/" #size "x" #size "/com.kestrawin.zorvane.png\"\nzorvane_icon_" #size              \
          "_end:\n.previous\n");                                                               \
  extern "C" const unsigned char zorvane_icon_##size[];                                        \
  extern "C" const unsigned char zorvane_icon_##size##_end[];

ZORVANE_ICON(16)
ZORVANE_ICON(32)
ZORVANE_ICON(48)
ZORVANE_ICON(64)
ZORVANE_ICON(128)

namespace zorvane::shell {
namespace {

std::span<const unsigned char> png(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

GdkPixbuf* decoded(std::span<const unsigned char> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void set_window_icon(GtkWindow* window) {
  const std::span<const unsigned char> sizes[] = {
      png(zorvane_icon_16, zorvane_icon_16_end), png(zorvane_icon_32, zorvane_icon_32_end),
      png(zorvane_icon_48, zorvane_icon_48_end), png(zorvane_icon_64, zorvane_icon_64_end),
      png(zorvane_icon_128, zorvane_icon_128_end)};
  GList* icons = nullptr;
  for (const auto& bytes : sizes)
    if (GdkPixbuf* pixbuf = decoded(bytes)) icons = g_list_append(icons, pixbuf);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace zorvane::shell
